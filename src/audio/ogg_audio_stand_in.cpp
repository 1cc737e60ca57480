// stand-in: see ogg_audio_stand_in.h.
#include "audio/ogg_audio_stand_in.h"

#include "audio/audio_front.h"

COggAudio& OggAudio() {
  static COggAudio manager;
  return manager;
}

int32_t Ogg_DecompressToBuffer(const uint8_t*, uint32_t) { return 0; }

// Nothing can be read: the length is known to be 0.
void Audio_EnsureSoundInfo(CSoundAsset* sound) {
  if (sound != nullptr && sound->length < 0.0f) sound->length = 0.0f;
}
