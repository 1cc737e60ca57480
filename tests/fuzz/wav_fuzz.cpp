// libFuzzer target of the WAVE reader: every input is taken as a sound
// asset's bytes. A buffer that loads must lie inside the input and must mix
// without a read outside it; a refusal is the answer to almost every input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "al/al.h"
#include "al/device.h"
#include "al/mixer.h"

namespace {

ALCdevice_null* g_device = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_device = new ALCdevice_null();
  g_device->format = AL_FORMAT_STEREO_FLOAT32;
  g_device->InitPanning();
  alcMakeContextCurrent(alcCreateContext(g_device));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A block of exactly the input's size, so a read past it is caught.
  std::vector<uint8_t> input(data, data + size);
  const int32_t id = Audio_LoadWAV(input.data(), input.size());
  alGetError();
  if (id == 0) {
    // A refused file may leave an empty buffer behind: free every buffer.
    ALCcontext_struct* context = alcGetCurrentContext();
    while (context->bufferHead != nullptr) {
      const int32_t doomed = context->bufferHead->id;
      alDeleteBuffers(1, &doomed);
    }
    return 0;
  }
  ALCcontext_struct* context = alcGetCurrentContext();
  ALbuffer_struct* buffer = AL_FindBuffer(context, id);
  const auto* begin = static_cast<const uint8_t*>(buffer->data);
  if (begin < input.data() || begin + buffer->size > input.data() + input.size()) std::abort();
  int32_t source = 0;
  alGenSources(1, &source);
  alSourcei(source, AL_BUFFER, id);
  alSourcei(source, AL_LOOPING, size % 2 == 0 ? 1 : 0);
  alSourcePlay(source);
  ALsource_struct* s = AL_FindSource(context, source);
  s->dopplerPitch = 1.0f;
  s->pitch = 0.5f + static_cast<float>(size % 7);
  std::vector<float> out(2 * 4096);
  const MixerResampler resample = Mixer_Resampler(ALFormat_Channels(buffer->format), ALFormat_BytesPerSample(buffer->format));
  if (resample != nullptr) resample(out.data(), 4096, buffer, s, g_device);
  alSourceStop(source);
  alSourcei(source, AL_BUFFER, 0);
  alDeleteSources(1, &source);
  while (context->bufferHead != nullptr) {
    const int32_t doomed = context->bufferHead->id;
    alDeleteBuffers(1, &doomed);
  }
  return 0;
}
