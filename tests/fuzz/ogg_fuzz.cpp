// libFuzzer target of the Ogg readers: every input is taken as a sound's
// compressed bytes, decoded whole (as a decode-on-load sound is) and
// streamed buffer by buffer with a loop (as a voice is), and as an
// audio-group file. The block has exactly the input's size, so a read past
// it is caught; streaming must give the bytes of whole decoding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "audio/audio_groups.h"
#include "audio/ogg_audio.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  std::vector<uint8_t> input(data, data + size);
  std::vector<uint8_t> whole;
  int32_t channels = 0, rate = 0;
  const bool decoded = Ogg_DecodeWhole(input.data(), static_cast<uint32_t>(input.size()), "fuzz", &whole, &channels,
                                       &rate);
  SOggChannel c;
  c.storage = nullptr;
  std::vector<uint8_t> storage(2 * kOggFillBytes);
  c.decodeBuffers[0] = storage.data();
  c.decodeBuffers[1] = storage.data() + kOggFillBytes;
  c.SetMemory(input.data(), static_cast<uint32_t>(input.size()));
  if (c.OpenMemory(nullptr)) {
    c.totalFrames = ov_pcm_total(c.Decoder(), -1);
    if (c.totalFrames < 0) c.totalFrames = 0;
    std::vector<uint8_t> streamed;
    for (int i = 0; i < 4096; ++i) {
      const int32_t n = c.FillBuffer(nullptr, 0, false);
      if (n <= 0) break;
      streamed.insert(streamed.end(), c.decodeBuffers[(i % 2)], c.decodeBuffers[(i % 2)] + n);
    }
    if (decoded && streamed.size() == whole.size() && streamed != whole) std::abort();
    // A looped pass over a short loop near the start.
    c.SetLoopEnd(0.01);
    c.SetLoopStart(0.0);
    ov_pcm_seek(c.Decoder(), 0);
    c.decodePosition = 0;
    for (int i = 0; i < 8; ++i) c.FillBuffer(nullptr, 0, true);
  }
  c.decodeBuffers[0] = c.decodeBuffers[1] = nullptr;
  AudioGroup_AttachFile(1, "fuzz", input.data(), input.size());
  return 0;
}
