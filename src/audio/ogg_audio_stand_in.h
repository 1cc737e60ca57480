// The Ogg manager's entry points that the voices and the life cycle call:
// channel start, pause, resume and stop, the per-tick update, start-up,
// shutdown and suspend; the whole-sound decoder and the stream-information
// read.
//
// stand-in: Ogg Vorbis playback is not built yet. No sound plays through an
// Ogg channel (PlaySound answers -1), nothing is decoded (no buffer) and no
// stream information is read, so an Ogg sound keeps its record and slot but
// cannot be played and its length stays 0.
#pragma once

#include <cstdint>

struct CSoundAsset;
struct CSoundInstance;

class COggAudio {
 public:
  void Init(int32_t threads, int32_t sources) {
    (void)threads;
    (void)sources;
  }
  // The channel's index, -1 when the sound is not an Ogg sound.
  int32_t PlaySound(CSoundAsset* sound, CSoundInstance* voice, int32_t offset) {
    (void)sound;
    (void)voice;
    (void)offset;
    return -1;
  }
  void PauseSound(int32_t source) { (void)source; }
  void ResumeSound(int32_t source, CSoundInstance* voice) {
    (void)source;
    (void)voice;
  }
  void StopSound(int32_t source) { (void)source; }
  void SetStartPosition(int32_t source, float seconds) {
    (void)source;
    (void)seconds;
  }
  void SetLoopStart(int32_t source, double seconds) {
    (void)source;
    (void)seconds;
  }
  void SetLoopEnd(int32_t source, double seconds) {
    (void)source;
    (void)seconds;
  }
  void SetLooping(int32_t source, bool loop) {
    (void)source;
    (void)loop;
  }
  void Update() {}
  void Shutdown() {}
  void Suspend() {}
  void Resume() {}
  // Whether the streaming threads could not start (the main thread then
  // polls the channels).
  bool PollingMode() const { return false; }
};

COggAudio& OggAudio();

// The AL buffer holding the whole decoded stream; 0 for none.
int32_t Ogg_DecompressToBuffer(const uint8_t* data, uint32_t size);
// Fills length, rate, channels and frames of an Ogg sound when they can be
// read.
void Audio_EnsureSoundInfo(CSoundAsset* sound);
