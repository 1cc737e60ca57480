// One mix pass of the audio engine against OpenAL Soft, in the same run.
//
// BM_MixPass: 128 playing looping sources of one 16-bit mono buffer at
// 22,050 Hz, placed round the listener, inverse-distance clamped, mixed into
// 480 frames of 48 kHz stereo float through the main bus (the mix pass and
// the advance step, as a device thread runs them). The reference is OpenAL
// Soft rendering the same scene into its loopback device, in its own
// program (al_reference, started with an alsoft.conf this bench writes:
// linear resampler, no HRTF, the null back end). The two sides alternate in
// seven pairs of 2,000 passes; the figures are medians:
//   engine_us, reference_us   time per pass
//   ratio                     engine / reference (target: at most 1.5)
//   floor_us, floor_ratio     a plain loop written here (convert, two gains
//                             with a linear ramp, sum into the bus, no
//                             resampling) and engine / floor (the target
//                             when the reference cannot run: at most 2)
//   period_share              engine time per pass / the 10 ms a pass plays
//   allocations               memory blocks taken by one pass (at most one:
//                             the pass's list of audible sources)
//
// Figures (Release tree, a shared 15-core machine at load 7-13, OpenAL Soft
// 1.19.1): three runs gave engine 211, 210, 216 us per pass against the
// reference's 173, 163, 182 us, ratio 1.25, 1.23, 1.27 (target met); floor
// 129..136 us, engine/floor 1.55..1.66; 2.1% of the period; one allocation
// per pass. Before the mono runs converted their stretch of samples first
// the ratio was 1.75..1.85, and before the runs and the mono-on-stereo gain
// loop 4.5.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "al/al.h"
#include "al/bus.h"
#include "al/device.h"
#include "al/mixer.h"
#include "support/al_scene.h"

// Every block this program takes is counted, so a pass's allocations show.
namespace {
std::atomic<int64_t> g_blocks{0};
}  // namespace

void* operator new(size_t size) {
  g_blocks.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size != 0 ? size : 1)) return p;
  throw std::bad_alloc();
}
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  g_blocks.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(size != 0 ? size : 1);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace {

using Clock = std::chrono::steady_clock;

struct EngineScene {
  EngineScene() {
    AudioBusManager_Set(&manager);
    device.format = AL_FORMAT_STEREO_FLOAT32;
    device.frequency = al_scene::kDeviceRate;
    device.InitPanning();
    context = alcCreateContext(&device);
    alcMakeContextCurrent(context);
    alGenBuffers(1, &buffer);
    alBufferData(buffer, AL_FORMAT_MONO16, samples.data(), static_cast<int32_t>(samples.size() * 2),
                 al_scene::kBufferRate);
    sources.resize(al_scene::kSources);
    alGenSources(al_scene::kSources, sources.data());
    for (int i = 0; i < al_scene::kSources; ++i) {
      float p[3];
      al_scene::Position(i, p);
      alSourcei(sources[i], AL_BUFFER, buffer);
      alSourcei(sources[i], AL_LOOPING, 1);
      alSource3f(sources[i], AL_POSITION, p[0], p[1], p[2]);
      alSourcef(sources[i], AL_PITCH, al_scene::Pitch(i));
    }
    alSourcePlayv(al_scene::kSources, sources.data());
    for (int i = 0; i < 200; ++i) Pass();
  }
  ~EngineScene() {
    alcMakeContextCurrent(nullptr);
    alcDestroyContext(context);
    AudioBusManager_Set(nullptr);
  }
  void Pass() {
    Mixer_MixDevice(&device, out.data(), al_scene::kPassFrames, 1);
    Mixer_AdvanceSources(&device, al_scene::kPassFrames);
  }

  std::vector<int16_t> samples = al_scene::BufferSamples();
  AudioBusManager manager;
  ALCdevice_null device;
  ALCcontext_struct* context = nullptr;
  int32_t buffer = 0;
  std::vector<int32_t> sources;
  std::vector<float> out = std::vector<float>(2 * al_scene::kPassFrames);
};

// The plain loop: each source's samples converted, scaled by a left and a
// right gain ramping linearly over the pass, summed into a stereo bus.
struct Floor {
  std::vector<int16_t> samples = al_scene::BufferSamples();
  std::vector<float> bus = std::vector<float>(2 * al_scene::kPassFrames);
  std::vector<float> out = std::vector<float>(2 * al_scene::kPassFrames);
  int position = 0;
  void Pass() {
    std::fill(bus.begin(), bus.end(), 0.0f);
    for (int s = 0; s < al_scene::kSources; ++s) {
      const float l0 = 0.3f + 0.001f * s, l1 = l0 + 0.01f;
      const float r0 = 0.6f - 0.001f * s, r1 = r0 - 0.01f;
      const float dl = (l1 - l0) / al_scene::kPassFrames, dr = (r1 - r0) / al_scene::kPassFrames;
      const int16_t* in = samples.data() + (position + s * 37) % (al_scene::kBufferFrames - al_scene::kPassFrames);
      for (int i = 0; i < al_scene::kPassFrames; ++i) {
        const float v = static_cast<float>(in[i]) * (1.0f / 32768.0f);
        bus[2 * i] += (l0 + dl * static_cast<float>(i)) * v;
        bus[2 * i + 1] += (r0 + dr * static_cast<float>(i)) * v;
      }
    }
    for (size_t i = 0; i < bus.size(); ++i) out[i] += bus[i];
    position = (position + al_scene::kPassFrames) % (al_scene::kBufferFrames - al_scene::kPassFrames);
    benchmark::DoNotOptimize(out.data());
  }
};

template <typename Scene>
double NsPerPass(Scene& scene, int passes) {
  const auto start = Clock::now();
  for (int i = 0; i < passes; ++i) scene.Pass();
  return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / passes;
}

// The reference program's time per pass, or a negative figure when it
// cannot run.
double ReferenceNsPerPass(const std::string& config_dir, int passes) {
#ifdef AL_REFERENCE_BINARY
  const std::string command = "ALSOFT_CONF=" + config_dir + "/alsoft.conf ALSOFT_DRIVERS=null " +
                              std::string(AL_REFERENCE_BINARY) + " " + std::to_string(passes) + " 1";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return -1.0;
  double ns = -1.0;
  char line[128];
  while (std::fgets(line, sizeof(line), pipe) != nullptr) std::sscanf(line, "ns_per_pass %lf", &ns);
  if (pclose(pipe) != 0) return -1.0;
  return ns;
#else
  (void)config_dir;
  (void)passes;
  return -1.0;
#endif
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

void BM_MixPass(benchmark::State& state) {
  char dir_template[] = "/tmp/al_mix_bench_XXXXXX";
  const char* dir = mkdtemp(dir_template);
  const std::string config_dir = dir != nullptr ? dir : "/tmp";
  {
    FILE* conf = std::fopen((config_dir + "/alsoft.conf").c_str(), "w");
    if (conf != nullptr) {
      std::fputs("[general]\nresampler = linear\nhrtf = false\n", conf);
      std::fclose(conf);
    }
  }
  EngineScene engine;
  Floor floor;
  constexpr int kPasses = 2000;
  constexpr int kPairs = 7;
  std::vector<double> engine_ns, reference_ns, floor_ns, ratios, floor_ratios;
  for (auto _ : state) {
    for (int pair = 0; pair < kPairs; ++pair) {
      const double e = NsPerPass(engine, kPasses);
      const double r = ReferenceNsPerPass(config_dir, kPasses);
      const double f = NsPerPass(floor, kPasses);
      engine_ns.push_back(e);
      floor_ns.push_back(f);
      floor_ratios.push_back(e / f);
      if (r > 0.0) {
        reference_ns.push_back(r);
        ratios.push_back(e / r);
      }
    }
  }
  const int64_t before = g_blocks.load();
  engine.Pass();
  const int64_t allocations = g_blocks.load() - before;
  const double e = Median(engine_ns);
  state.counters["engine_us"] = e / 1000.0;
  state.counters["floor_us"] = Median(floor_ns) / 1000.0;
  state.counters["floor_ratio"] = Median(floor_ratios);
  state.counters["period_share"] = e / 1e7;
  state.counters["allocations"] = static_cast<double>(allocations);
  std::printf("engine %.1f us per pass, floor %.1f us (engine/floor %.2f), %.2f%% of the 10 ms period, "
              "%lld allocation(s) per pass\n",
              e / 1000.0, Median(floor_ns) / 1000.0, Median(floor_ratios), 100.0 * e / 1e7,
              static_cast<long long>(allocations));
  if (!ratios.empty()) {
    state.counters["reference_us"] = Median(reference_ns) / 1000.0;
    state.counters["ratio"] = Median(ratios);
    std::printf("reference %.1f us per pass, engine/reference %.2f (medians of %zu pairs)\n",
                Median(reference_ns) / 1000.0, Median(ratios), ratios.size());
  } else {
    std::printf("reference: al_reference could not run; the floor is the reference\n");
  }
  std::remove((config_dir + "/alsoft.conf").c_str());
  rmdir(config_dir.c_str());
}

BENCHMARK(BM_MixPass)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
