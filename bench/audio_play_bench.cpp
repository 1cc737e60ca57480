// Playing and stopping sounds through the audio front end against the same
// AL work on OpenAL Soft, in the same run.
//
// BM_PlayStop: 10,000 play+stop pairs through Audio_PlaySound and
// Audio_StopSound: a 22,050 Hz mono sound on an emitter at a position (the
// voices, their sources' set-up and the command queue's records; no mixing:
// the output is the offline one, which nobody pumps). The reference is
// OpenAL Soft's loopback device doing, per pair, AL_BUFFER, AL_GAIN,
// AL_PITCH, AL_POSITION, AL_SOURCE_RELATIVE, AL_LOOPING, alSourcePlay and
// alSourceStop on one of 128 sources in turn, in its own program
// (al_reference play_stop). A second reference, printed in every run, is
// the engine's own AL layer doing the same bare calls. The sides alternate
// in seven rounds; the figures are medians:
//   engine_ns, reference_ns, bare_ns   time per pair
//   ratio        engine / reference (target: at most 2)
//   bare_ratio   engine / bare AL layer (the target when the reference
//                cannot run: at most 2)
//
// Figures (the Debug sanitizer tree, the only engine tree of this worktree,
// on a shared 15-core machine at load 9-18; OpenAL Soft 1.19.1 is a release
// build, so the ratio says little): engine 25.5 us per pair, bare AL layer
// 1.3 us, reference 1.1 us; engine/reference 29, engine/bare 24. The
// engine's pair walks its 128 voices from the first (the allocation's
// reuse and stealing walks, the emitter's voice list), which the Debug
// build's unoptimised iterators make dear. Before the command queue kept a
// count of each source's pending entries (a round's pending list was
// counted on every stop) a pair took 436 us, and before the AL layer found
// sources by id in a table (a walk of the source list on every call), and
// the allocation read the sources' states under one hold of the context's
// lock, 77 us.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "al/al.h"
#include "al/audio_clock.h"
#include "al/command_queue.h"
#include "al/mixer.h"
#include "audio/audio_facade.h"
#include "audio/audio_front.h"
#include "gamekit/chunk_sounds.h"
#include "pal/playback.h"
#include "services/engine_settings.h"
#include "support/al_scene.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kPairs = 10000;
constexpr int kRounds = 7;

std::vector<uint8_t> SceneWav() {
  const std::vector<int16_t> samples = al_scene::BufferSamples();
  return gamekit::PcmWav(samples.data(), static_cast<int32_t>(samples.size()), 1, al_scene::kBufferRate);
}

struct FrontEnd {
  FrontEnd() {
    pal::Playback_Install(&offline);
    EngineSettings_Reset();
    AudioStatic_Init();
    Audio_Startup();
    SoundEntryView view;
    view.fileName = "snd_bench.wav";
    view.flags = 101;
    sound = Audio_AddSoundAsset(view);
    Audio_SetSoundData(0, 0, wav.data(), static_cast<uint32_t>(wav.size()));
    Audio_PrepareSounds();
    emitter = Audio_CreateEmitter();
    Audio_SetEmitterPosition(emitter, 3.0f, 0.0f, -4.0f);
    request.type = 2;
    request.sound = sound;
    request.emitter = emitter;
    request.priority = 1.0;
  }
  ~FrontEnd() {
    AudioStatic_Init();
    pal::Playback_Install(nullptr);
  }
  double NsPerPair(int pairs) {
    const auto start = Clock::now();
    for (int i = 0; i < pairs; ++i) Audio_StopSound(Audio_PlaySound(request));
    const double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count() / pairs;
    // A frame's tick between rounds, as the game's frames give them.
    Audio_Tick();
    AL_CommandQueue().GetStoppedEvents().clear();
    return ns;
  }

  pal::OfflinePlayback offline;
  std::vector<uint8_t> wav = SceneWav();
  int32_t sound = -1;
  int32_t emitter = -1;
  CAudioPlayParams request;
};

// The bare calls on the engine's AL layer (the front end's context).
double BareNsPerPair(int pairs, int32_t buffer) {
  static std::vector<int32_t> sources;
  if (sources.empty()) {
    sources.resize(al_scene::kSources);
    alGenSources(al_scene::kSources, sources.data());
  }
  const auto start = Clock::now();
  for (int i = 0; i < pairs; ++i) {
    const int32_t s = sources[static_cast<size_t>(i % al_scene::kSources)];
    alSourcei(s, AL_BUFFER, buffer);
    alSourcef(s, AL_GAIN, 1.0f);
    alSourcef(s, AL_PITCH, 1.0f);
    alSource3f(s, AL_POSITION, 3.0f, 0.0f, -4.0f);
    alSourcei(s, AL_SOURCE_RELATIVE, 0);
    alSourcei(s, AL_LOOPING, 0);
    alSourcePlay(s);
    alSourceStop(s);
  }
  return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / pairs;
}

double ReferenceNsPerPair(int pairs) {
#ifdef AL_REFERENCE_BINARY
  const std::string command =
      "ALSOFT_DRIVERS=null " + std::string(AL_REFERENCE_BINARY) + " play_stop " + std::to_string(pairs) + " 1";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return -1.0;
  double ns = -1.0;
  char line[128];
  while (std::fgets(line, sizeof(line), pipe) != nullptr) std::sscanf(line, "ns_per_pair %lf", &ns);
  if (pclose(pipe) != 0) return -1.0;
  return ns;
#else
  (void)pairs;
  return -1.0;
#endif
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

void BM_PlayStop(benchmark::State& state) {
  FrontEnd front;
  const int32_t buffer = Audio_GetSoundAsset(front.sound)->alBuffer;
  front.NsPerPair(1000);
  BareNsPerPair(1000, buffer);
  std::vector<double> engine_ns, reference_ns, bare_ns, ratios, bare_ratios;
  for (auto _ : state) {
    for (int round = 0; round < kRounds; ++round) {
      const double e = front.NsPerPair(kPairs);
      const double r = ReferenceNsPerPair(kPairs);
      const double b = BareNsPerPair(kPairs, buffer);
      engine_ns.push_back(e);
      bare_ns.push_back(b);
      bare_ratios.push_back(e / b);
      if (r > 0.0) {
        reference_ns.push_back(r);
        ratios.push_back(e / r);
      }
    }
  }
  state.counters["engine_ns"] = Median(engine_ns);
  state.counters["bare_ns"] = Median(bare_ns);
  state.counters["bare_ratio"] = Median(bare_ratios);
  std::printf("engine %.0f ns per play+stop pair, bare AL layer %.0f ns (engine/bare %.2f, medians of %d rounds)\n",
              Median(engine_ns), Median(bare_ns), Median(bare_ratios), kRounds);
  if (!ratios.empty()) {
    state.counters["reference_ns"] = Median(reference_ns);
    state.counters["ratio"] = Median(ratios);
    std::printf("reference %.0f ns per pair, engine/reference %.2f (medians of %zu pairs)\n", Median(reference_ns),
                Median(ratios), ratios.size());
  } else {
    std::printf("reference: al_reference could not run; the bare AL layer is the reference\n");
  }
}

BENCHMARK(BM_PlayStop)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
