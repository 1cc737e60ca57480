// The reference of the audio mix bench: OpenAL Soft renders the bench's
// scene into its loopback device, 480 frames of 48 kHz stereo float a pass,
// and prints its time per pass. Its own program: linked with libopenal and
// never with the engine library (both export the same al* names).
//
//   al_reference PASSES REPEATS   prints "ns_per_pass N" (median of REPEATS)
//   al_reference play_stop PAIRS REPEATS
//                                 the audio play bench's reference: PAIRS
//                                 play+stop pairs, each setting buffer, gain,
//                                 pitch, position, relative and looping on
//                                 one of 128 sources in turn, then playing
//                                 and stopping it; prints "ns_per_pair N"
// The extension prototypes (loopback device) are declared on request.
#define AL_ALEXT_PROTOTYPES 1
#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/al_scene.h"

namespace {

// The loopback device at the scene's rate with its context made current;
// null (with a line on the standard error) when either cannot be had.
ALCdevice* OpenLoopback(ALCcontext** context) {
  ALCdevice* device = alcLoopbackOpenDeviceSOFT(nullptr);
  if (device == nullptr) {
    std::fprintf(stderr, "al_reference: no loopback device\n");
    return nullptr;
  }
  const ALCint attributes[] = {ALC_FORMAT_CHANNELS_SOFT, ALC_STEREO_SOFT, ALC_FORMAT_TYPE_SOFT, ALC_FLOAT_SOFT,
                               ALC_FREQUENCY, al_scene::kDeviceRate, 0};
  *context = alcCreateContext(device, attributes);
  if (*context == nullptr || !alcMakeContextCurrent(*context)) {
    std::fprintf(stderr, "al_reference: no context\n");
    return nullptr;
  }
  return device;
}

// The AL work of one sound started on an emitter and stopped again.
int PlayStop(int pairs, int repeats) {
  ALCcontext* context = nullptr;
  ALCdevice* device = OpenLoopback(&context);
  if (device == nullptr) return 1;
  const std::vector<int16_t> samples = al_scene::BufferSamples();
  ALuint buffer = 0;
  alGenBuffers(1, &buffer);
  alBufferData(buffer, AL_FORMAT_MONO16, samples.data(), static_cast<ALsizei>(samples.size() * 2),
               al_scene::kBufferRate);
  std::vector<ALuint> sources(al_scene::kSources);
  alGenSources(al_scene::kSources, sources.data());
  auto run = [&](int n) {
    for (int i = 0; i < n; ++i) {
      const ALuint s = sources[static_cast<size_t>(i % al_scene::kSources)];
      alSourcei(s, AL_BUFFER, static_cast<ALint>(buffer));
      alSourcef(s, AL_GAIN, 1.0f);
      alSourcef(s, AL_PITCH, 1.0f);
      alSource3f(s, AL_POSITION, 3.0f, 0.0f, -4.0f);
      alSourcei(s, AL_SOURCE_RELATIVE, AL_FALSE);
      alSourcei(s, AL_LOOPING, AL_FALSE);
      alSourcePlay(s);
      alSourceStop(s);
    }
  };
  run(1000);
  if (alGetError() != AL_NO_ERROR) {
    std::fprintf(stderr, "al_reference: play and stop failed\n");
    return 1;
  }
  std::vector<double> times;
  for (int r = 0; r < repeats; ++r) {
    const auto start = std::chrono::steady_clock::now();
    run(pairs);
    const auto end = std::chrono::steady_clock::now();
    times.push_back(std::chrono::duration<double, std::nano>(end - start).count() / pairs);
  }
  std::sort(times.begin(), times.end());
  std::printf("ns_per_pair %.1f\n", times[times.size() / 2]);
  alDeleteSources(al_scene::kSources, sources.data());
  alDeleteBuffers(1, &buffer);
  alcMakeContextCurrent(nullptr);
  alcDestroyContext(context);
  alcCloseDevice(device);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "play_stop") {
    return PlayStop(argc > 2 ? std::max(1, std::atoi(argv[2])) : 10000, argc > 3 ? std::max(1, std::atoi(argv[3])) : 1);
  }
  const int passes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2000;
  const int repeats = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  ALCcontext* context = nullptr;
  ALCdevice* device = OpenLoopback(&context);
  if (device == nullptr) return 1;
  alDistanceModel(AL_INVERSE_DISTANCE_CLAMPED);
  const std::vector<int16_t> samples = al_scene::BufferSamples();
  ALuint buffer = 0;
  alGenBuffers(1, &buffer);
  alBufferData(buffer, AL_FORMAT_MONO16, samples.data(), static_cast<ALsizei>(samples.size() * 2),
               al_scene::kBufferRate);
  std::vector<ALuint> sources(al_scene::kSources);
  alGenSources(al_scene::kSources, sources.data());
  for (int i = 0; i < al_scene::kSources; ++i) {
    float p[3];
    al_scene::Position(i, p);
    alSourcei(sources[i], AL_BUFFER, static_cast<ALint>(buffer));
    alSourcei(sources[i], AL_LOOPING, AL_TRUE);
    alSource3f(sources[i], AL_POSITION, p[0], p[1], p[2]);
    alSourcef(sources[i], AL_PITCH, al_scene::Pitch(i));
  }
  alSourcePlayv(al_scene::kSources, sources.data());
  if (alGetError() != AL_NO_ERROR) {
    std::fprintf(stderr, "al_reference: scene set-up failed\n");
    return 1;
  }
  std::vector<float> out(2 * al_scene::kPassFrames);
  for (int i = 0; i < 200; ++i) alcRenderSamplesSOFT(device, out.data(), al_scene::kPassFrames);
  std::vector<double> times;
  for (int r = 0; r < repeats; ++r) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < passes; ++i) alcRenderSamplesSOFT(device, out.data(), al_scene::kPassFrames);
    const auto end = std::chrono::steady_clock::now();
    times.push_back(std::chrono::duration<double, std::nano>(end - start).count() / passes);
  }
  std::sort(times.begin(), times.end());
  std::printf("ns_per_pass %.1f\n", times[times.size() / 2]);
  alSourceStopv(al_scene::kSources, sources.data());
  alDeleteSources(al_scene::kSources, sources.data());
  alDeleteBuffers(1, &buffer);
  alcMakeContextCurrent(nullptr);
  alcDestroyContext(context);
  alcCloseDevice(device);
  return 0;
}
