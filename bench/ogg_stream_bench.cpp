// 32 streamed Ogg voices for 10 s of audio through the engine against 32
// bare decoder loops plus the mix of 32 plain buffers, in the same run.
//
// BM_Streams32: the engine plays 32 looping compressed voices of a 60 s
// stereo 44,100 Hz oggenc-made file on the offline output, pumped flat out
// (600 frames of 800 output frames, the audio clock moved by each frame),
// its Ogg channels refilled by the polling passes, so that the streaming,
// the tick and the mix all run on the measuring thread and its CPU clock
// counts them. The reference decodes 10 s of the same bytes 32 times with
// ov_read and mixes 32 plain 10 s PCM buffers on the same output for the
// same frames. The sides alternate in five rounds (each round a pair, the
// side that goes first in turn); the figures are medians:
//   engine_ms, reference_ms   CPU time of the thread
//   ratio                     engine / reference (target: at most 1.3)
//
// The streaming runs in the polling passes on the measuring thread, so
// that one CPU clock holds all of the engine's work (the same decoding,
// refills and mix).
//
// BM_Streams32OnThreads: the same voices refilled by the four streaming
// threads, as a game runs them; the frames go at the pace of the audio (16.7
// ms each, 10 s a round) so that the threads, which pass every 16 ms, keep
// the voices fed. The engine's CPU time is the measuring thread's (the tick
// and the mix) plus the four threads' own CPU clocks; three rounds. Each
// round prints the threads' share and the reference's decoding share, and
// the reference's mix run once more at the audio's pace (not in the ratio):
// what the sleeps between frames cost the same mix.
#include <benchmark/benchmark.h>
#include <time.h>
#include <tremor/ivorbisfile.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "al/al.h"
#include "al/audio_clock.h"
#include "al/mixer.h"
#include "audio/audio_facade.h"
#include "audio/audio_front.h"
#include "audio/ogg_audio.h"
#include "support/ogg_memory.h"
#include "pal/playback.h"
#include "services/engine_settings.h"

namespace {

constexpr int kVoices = 32;
constexpr int kFrames = 600;
constexpr int kPump = 800;
constexpr int kRounds = 5;

double CpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

class StepClock : public AudioClock {
 public:
  int64_t NowNanoseconds() override { return now; }
  void SleepUntil(int64_t deadline) override { now = std::max(now, deadline); }
  int64_t now = 1000000000;
};

std::vector<uint8_t> MakeFile() {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / "ogg_stream_bench";
  fs::create_directories(dir);
  const std::string wav = (dir / "long.wav").string();
  const std::string ogg = (dir / "long.ogg").string();
  std::vector<uint8_t> bytes;
  if (std::system(("sox -q -n -r 44100 -c 2 -b 16 " + wav + " synth 60 sine 200-2000 sine 300 vol 0.4").c_str()) == 0 &&
      std::system(("oggenc -Q -o " + ogg + " " + wav).c_str()) == 0) {
    std::ifstream in(ogg, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::error_code ignored;
  fs::remove_all(dir, ignored);
  return bytes;
}

struct World {
  explicit World(bool threads = false) {
    Ogg_RefuseThreadsForTests(!threads);
    previous = AudioClock_Install(&clock);
    pal::Playback_Install(&offline);
    EngineSettings_Reset();
    AudioStatic_Init();
    Mixer_ResetTiming();
    Audio_Startup();
  }
  ~World() {
    AudioStatic_Init();
    pal::Playback_Install(nullptr);
    AudioClock_Install(previous);
    Ogg_RefuseThreadsForTests(false);
  }
  void Frame() {
    offline.Render(kPump);
    offline.ClearOutput();
    clock.now += static_cast<int64_t>(kPump) * 1000000000 / 48000;
  }
  StepClock clock;
  AudioClock* previous = nullptr;
  pal::OfflinePlayback offline;
};

using ogg_bench::Memory;

double EngineMs(const std::vector<uint8_t>& bytes, bool threads = false, double* threads_part = nullptr) {
  World world(threads);
  SoundEntryView view;
  view.fileName = "stream.ogg";
  view.flags = 102;
  const int32_t sound = Audio_AddSoundAsset(view);
  Audio_SetSoundData(0, 0, bytes.data(), static_cast<uint32_t>(bytes.size()));
  Audio_PrepareSounds();
  const double start = CpuMs();
  const double threads_start = OggAudio().ThreadsCpuSeconds() * 1e3;
  const auto wall = std::chrono::steady_clock::now();
  for (int v = 0; v < kVoices; ++v) {
    CAudioPlayParams p;
    p.sound = sound;
    p.loop = true;
    Audio_PlaySound(p);
  }
  for (int f = 0; f < kFrames; ++f) {
    world.Frame();
    Audio_Tick();
    if (threads) std::this_thread::sleep_until(wall + std::chrono::microseconds(static_cast<int64_t>(f + 1) * kPump * 1000000 / 48000));
  }
  const double threads_ms = OggAudio().ThreadsCpuSeconds() * 1e3 - threads_start;
  if (threads_part != nullptr) *threads_part = threads_ms;
  return CpuMs() - start + threads_ms;
}

// With `paced_mix`, the reference's mix runs a second time at the audio's
// pace (a sleep after each frame, as the engine's rounds on threads go) and
// its CPU time lands there, outside the reference's figure.
double ReferenceMs(const std::vector<uint8_t>& bytes, double* decode_part = nullptr, double* paced_mix = nullptr) {
  World world;
  const size_t tenSeconds = 441000 * 4;
  std::vector<uint8_t> pcm(tenSeconds);
  const double start = CpuMs();
  for (int v = 0; v < kVoices; ++v) {
    Memory m{&bytes, 0};
    OggVorbis_File vf;
    if (ov_open_callbacks(&m, &vf, nullptr, 0, ogg_bench::Callbacks()) != 0) return -1.0;
    size_t n = 0;
    int bitstream = 0;
    while (n < pcm.size()) {
      const long got = ov_read(&vf, reinterpret_cast<char*>(pcm.data() + n), static_cast<int>(std::min<size_t>(pcm.size() - n, 16384)), &bitstream);
      if (got <= 0) break;
      n += static_cast<size_t>(got);
    }
    ov_clear(&vf);
  }
  if (decode_part != nullptr) *decode_part = CpuMs() - start;
  std::vector<int32_t> buffers(kVoices), sources(kVoices);
  alGenBuffers(kVoices, buffers.data());
  alGenSources(kVoices, sources.data());
  for (int v = 0; v < kVoices; ++v) {
    alBufferData(buffers[static_cast<size_t>(v)], AL_FORMAT_STEREO16, pcm.data(), static_cast<int32_t>(pcm.size()), 44100);
    alSourcei(sources[static_cast<size_t>(v)], AL_BUFFER, buffers[static_cast<size_t>(v)]);
    alSourcei(sources[static_cast<size_t>(v)], AL_LOOPING, 1);
    alSourcePlay(sources[static_cast<size_t>(v)]);
  }
  for (int f = 0; f < kFrames; ++f) world.Frame();
  const double ms = CpuMs() - start;
  if (paced_mix != nullptr) {
    const double paced = CpuMs();
    const auto wall = std::chrono::steady_clock::now();
    for (int f = 0; f < kFrames; ++f) {
      world.Frame();
      std::this_thread::sleep_until(wall + std::chrono::microseconds(static_cast<int64_t>(f + 1) * kPump * 1000000 / 48000));
    }
    *paced_mix = CpuMs() - paced;
  }
  alDeleteSources(kVoices, sources.data());
  alDeleteBuffers(kVoices, buffers.data());
  return ms;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Rounds of both sides; the medians go to the counters. On threads each
// round is also printed with the threads' share.
void RunRounds(benchmark::State& state, bool threads, int rounds) {
  static const std::vector<uint8_t> bytes = MakeFile();
  if (bytes.empty()) {
    state.SkipWithError("sox or oggenc failed");
    return;
  }
  for (auto _ : state) {
    std::vector<double> engine, reference, ratios;
    for (int round = 0; round < rounds; ++round) {
      double threads_ms = 0, decode_ms = 0, paced_ms = 0;
      // The side that goes first alternates from round to round.
      if (round % 2 == 0) engine.push_back(EngineMs(bytes, threads, &threads_ms));
      reference.push_back(ReferenceMs(bytes, &decode_ms, threads ? &paced_ms : nullptr));
      if (round % 2 != 0) engine.push_back(EngineMs(bytes, threads, &threads_ms));
      ratios.push_back(engine.back() / reference.back());
      if (threads) {
        std::printf("round %d: engine %.1f ms (the four threads %.1f ms, the tick and mix %.1f ms), reference %.1f ms "
                    "(decoding %.1f ms, mix %.1f ms; the same mix at the audio's pace %.1f ms), ratio %.3f\n",
                    round, engine.back(), threads_ms, engine.back() - threads_ms, reference.back(), decode_ms,
                    reference.back() - decode_ms, paced_ms, ratios.back());
      }
    }
    state.counters["engine_ms"] = Median(engine);
    state.counters["reference_ms"] = Median(reference);
    state.counters["ratio"] = Median(ratios);
  }
}

void BM_Streams32(benchmark::State& state) { RunRounds(state, false, kRounds); }
BENCHMARK(BM_Streams32)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_Streams32OnThreads(benchmark::State& state) { RunRounds(state, true, 3); }
BENCHMARK(BM_Streams32OnThreads)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
