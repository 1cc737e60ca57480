// The main bus's effect chain against the same filters written as plain
// loops here, in the same run; and sox running an equivalent chain over the
// same 60 s as a second point of comparison.
//
// BM_EffectChain: the main bus with 8 slots (LPF 500 Hz, HPF 100 Hz, peak
// EQ 1500 Hz, delay 0.2 s, reverb, compressor, tremolo 5 Hz, bitcrusher) on
// 48 kHz stereo noise, one 480-frame pass as the mix runs it (the slots and
// the bus gain). The reference runs the same steps as plain loops: three
// direct-form-I biquads, a ring delay with interpolated reads, the comb and
// allpass reverb, the dB-domain envelope follower, the table oscillator and
// the hold-and-quantise crusher. The sides alternate in seven pairs of 1,000
// passes; the figures are medians:
//   engine_us, reference_us   time per pass
//   ratio                     engine / reference (target: at most 1.5)
//   allocations               memory blocks taken by one engine pass (0)
//   engine_cpu_s, sox_cpu_s   CPU seconds for 60 s of audio: the engine's
//                             chain in this process, and sox's (lowpass,
//                             highpass, equalizer, echo, reverb, compand,
//                             tremolo) as a second process, user + system
//                             from /usr/bin/time -f %U+%S
//
// Figures (Release tree, GCC, a shared 15-core machine at load 12-14 while
// others compiled, so noisy): three runs gave engine 109.3, 108.8, 108.9 us
// per pass against the plain loops' 85.2, 83.4, 87.1 us, ratio 1.28, 1.30,
// 1.25 (target met); no allocation in a pass; for 60 s of audio the engine
// took 0.64..0.70 s of CPU, sox's chain 1.21..1.29 s.
#include <benchmark/benchmark.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "al/bus.h"
#include "al/effect_kinds.h"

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
void* operator new[](size_t size) { return operator new(size); }
void* operator new[](size_t size, const std::nothrow_t& t) noexcept { return operator new(size, t); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace {

constexpr int kRate = 48000;
constexpr int kChannels = 2;
constexpr int kFrames = 480;

std::vector<float> Noise(size_t frames) {
  std::mt19937 random(11);
  std::uniform_real_distribution<float> d(-0.5f, 0.5f);
  std::vector<float> v(frames * kChannels);
  for (float& f : v) f = d(random);
  return v;
}

// ---- The engine side ----------------------------------------------------------------

struct EngineChain {
  AudioBusManager manager;
  CAudioBus* bus = manager.GetMainBus();
  EngineChain() {
    const DeviceSettings s{kRate, kChannels};
    const std::vector<std::vector<double>> values = {
        {0, 500, 1.5}, {0, 100, 1.5}, {0, 1500, 1, 0.5}, {0, 0.2, 0.5, 0.35},
        {0, 0.7, 0.1, 0.35}, {0, 1, 0.125, 4, 0.05, 0.25, 1}, {0, 5, 1, 0, 2}, {0, 1, 1, 16, 0.5}};
    const int kinds[] = {4, 3, 7, 1, 5, 11, 6, 0};
    for (int i = 0; i < 8; ++i) {
      const int32_t id = manager.AddEffect(AudioEffect_Create(kinds[i], values[i].data(), s));
      bus->SetEffect(i, manager.FindEffect(id));
    }
    bus->GetBuffer().Resize(kChannels, kFrames);
  }
  void Pass(const float* in) {
    bus->GetBuffer().Resize(kChannels, kFrames);
    std::memcpy(bus->GetBuffer().GetData(), in, sizeof(float) * kChannels * kFrames);
    bus->Process(kChannels, kFrames);
  }
  float Sample() { return bus->GetBuffer().GetData()[0]; }
};

// ---- The plain loops ------------------------------------------------------------------

struct Biquad {
  float b0, b1, b2, a1, a2;
  float x1[2] = {}, x2[2] = {}, y1[2] = {}, y2[2] = {};
  static Biquad Make(int kind, double f0, double q, double gain) {
    const float w0 = static_cast<float>(f0) * 6.2831855f / kRate, c = std::cos(w0), s = std::sin(w0);
    const float alpha = s / (2.0f * static_cast<float>(q)), A = std::sqrt(static_cast<float>(gain));
    float a0, b0, b1, b2, a1, a2;
    if (kind == 4) {
      a0 = 1 + alpha, b0 = (1 - c) / 2, b1 = 1 - c, b2 = (1 - c) / 2, a1 = -2 * c, a2 = 1 - alpha;
    } else if (kind == 3) {
      a0 = 1 + alpha, b0 = (1 + c) / 2, b1 = -1 - c, b2 = (1 + c) / 2, a1 = -2 * c, a2 = 1 - alpha;
    } else {
      a0 = 1 + alpha / A, b0 = 1 + alpha * A, b1 = -2 * c, b2 = 1 - alpha * A, a1 = -2 * c, a2 = 1 - alpha / A;
    }
    return Biquad{b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0};
  }
  void Run(float* p, int frames) {
    for (int f = 0; f < frames; ++f, p += kChannels) {
      for (int k = 0; k < kChannels; ++k) {
        const float x = p[k];
        const float y = b0 * x + b1 * x1[k] + b2 * x2[k] - a1 * y1[k] - a2 * y2[k];
        x2[k] = x1[k], x1[k] = x, y2[k] = y1[k], y1[k] = y;
        p[k] = y;
      }
    }
  }
};

struct PlainChain {
  Biquad lpf = Biquad::Make(4, 500, 1.5, 1), hpf = Biquad::Make(3, 100, 1.5, 1), peak = Biquad::Make(7, 1500, 1, 0.5);
  // Delay: 5 s + 1 frame rings, time 0.2 s, feedback 0.5, mix 0.35.
  int length = kRate * 5 + 1;
  std::vector<float> ring = std::vector<float>(static_cast<size_t>(length) * kChannels, 0.0f);
  int pos[2] = {};
  // Reverb: 8 combs and 4 allpasses per channel.
  struct Comb {
    std::vector<float> buffer;
    int index = 0;
    float store = 0;
  };
  struct Allpass {
    std::vector<float> buffer;
    int index = 0;
  };
  Comb combs[2][8];
  Allpass allpasses[2][4];
  float room = 0.7f * 0.28f + 0.7f, damp = 0.04f;
  // Compressor: threshold 0.125, ratio 4, attack 0.05, release 0.25.
  float level = 0, attackC = std::exp(-1.0f / (kRate * 0.05f)), releaseC = std::exp(-1.0f / (kRate * 0.25f));
  // Tremolo: a 512-entry raised cosine at 5 Hz.
  float table[512];
  float phase[2] = {0, 0};
  // Bitcrusher: factor 1, 16 bits, mix 0.5.
  float held[2] = {};

  PlainChain() {
    const int combSizes[2][8] = {{1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617},
                                 {1139, 1211, 1300, 1379, 1445, 1514, 1580, 1640}};
    const int allpassSizes[2][4] = {{556, 441, 341, 225}, {579, 464, 364, 248}};
    for (int k = 0; k < 2; ++k) {
      for (int i = 0; i < 8; ++i) combs[k][i].buffer.assign(combSizes[k][i], 0.0f);
      for (int i = 0; i < 4; ++i) allpasses[k][i].buffer.assign(allpassSizes[k][i], 0.0f);
    }
    for (int i = 0; i < 512; ++i) table[i] = (std::sin(i / 512.0f * 6.2831855f - 1.5707964f) + 1.0f) * 0.5f;
  }

  void Pass(float* p) {
    lpf.Run(p, kFrames);
    hpf.Run(p, kFrames);
    peak.Run(p, kFrames);
    const float d = kRate * 0.2f;
    const int whole = static_cast<int>(d);
    const float frac = d - whole;
    for (int f = 0; f < kFrames; ++f) {
      float* s = p + f * kChannels;
      for (int k = 0; k < kChannels; ++k) {
        int r0 = pos[k] - whole, r1 = r0 - 1;
        if (r0 < 0) r0 += length;
        if (r1 < 0) r1 += length;
        const float a = ring[static_cast<size_t>(r0) * kChannels + k], b = ring[static_cast<size_t>(r1) * kChannels + k];
        pos[k] = (pos[k] + 1) % length;
        const float w = a + (b - a) * frac;
        ring[static_cast<size_t>(pos[k]) * kChannels + k] = 0.5f * w + s[k];
        s[k] = 0.65f * s[k] + 0.35f * w;
      }
    }
    for (int f = 0; f < kFrames; ++f) {
      float* s = p + f * kChannels;
      for (int k = 0; k < kChannels; ++k) {
        const float in = s[k] * 0.015f;
        float sum = 0;
        for (Comb& c : combs[k]) {
          const float out = c.buffer[c.index];
          c.store = out * (1 - damp) + c.store * damp;
          c.buffer[c.index] = c.store * room + in;
          if (++c.index >= static_cast<int>(c.buffer.size())) c.index = 0;
          sum += out;
        }
        for (Allpass& a : allpasses[k]) {
          const float b = a.buffer[a.index];
          a.buffer[a.index] = b * 0.5f + sum;
          if (++a.index >= static_cast<int>(a.buffer.size())) a.index = 0;
          sum = b - sum;
        }
        s[k] = 0.65f * s[k] + 0.35f * sum;
      }
    }
    const float thresholdDb = 20.0f * std::log10(0.125f);
    for (int f = 0; f < kFrames; ++f) {
      float* s = p + f * kChannels;
      const float peakLevel = std::max(std::fabs(s[0]), std::fabs(s[1]));
      float over = peakLevel > 0 ? static_cast<float>(20.0 * std::log10(double{peakLevel})) - thresholdDb : 0.0f;
      if (!(over > 0)) over = 0;
      level = over + (level - over) * (over > level ? attackC : releaseC);
      const float r = static_cast<float>(std::pow(10.0, (level / 4 - level) / 20.0));
      s[0] *= r, s[1] *= r;
    }
    for (int f = 0; f < kFrames; ++f) {
      float* s = p + f * kChannels;
      for (int k = 0; k < kChannels; ++k) {
        const float x = phase[k] * 512.0f;
        const int i = static_cast<int>(x);
        const float t0 = table[i & 511], t1 = table[(i + 1) & 511];
        const float v = t0 + (t1 - t0) * (x - i);
        phase[k] += 5.0f / kRate;
        if (phase[k] >= 1.0f) phase[k] -= 1.0f;
        s[k] = s[k] * v;
      }
    }
    for (int f = 0; f < kFrames; ++f) {
      float* s = p + f * kChannels;
      for (int k = 0; k < kChannels; ++k) {
        held[k] = std::clamp(s[k], -1.0f, 1.0f);
        const float q = held[k] > 0 ? 32767.0f : 32768.0f;
        held[k] = std::round(q * held[k]) / q;
        s[k] = 0.5f * s[k] + 0.5f * held[k];
      }
    }
  }
};

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double CpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
}

// sox's CPU seconds (user + system) for the chain over the 60 s file; -1
// when sox or /usr/bin/time is missing.
double SoxCpuSeconds(const std::string& raw) {
  if (std::system("command -v sox >/dev/null 2>&1 && test -x /usr/bin/time") != 0) return -1.0;
  const std::string times = raw + ".time";
  const std::string command = "/usr/bin/time -f %U+%S -o '" + times + "' sox -D -t f32 -r 48000 -c 2 '" + raw +
                              "' -t f32 /dev/null lowpass 500 1.5q highpass 100 1.5q equalizer 1500 1q -6 "
                              "echo 1 1 200 0.5 reverb 70 10 compand 0.05,0.25 6:-18,-18,-13.5 0 tremolo 5 100 "
                              "2>/dev/null";
  if (std::system(command.c_str()) != 0) return -1.0;
  std::ifstream in(times);
  double user = 0, system = 0;
  char plus = 0;
  in >> user >> plus >> system;
  std::remove(times.c_str());
  return user + system;
}

void BM_EffectChain(benchmark::State& state) {
  const std::vector<float> input = Noise(kFrames);
  EngineChain engine;
  PlainChain plain;
  std::vector<float> block(input.size());
  constexpr int kPasses = 1000;
  std::vector<double> engineUs, referenceUs;
  int64_t blocks = 0;
  float sink = 0;
  for (auto _ : state) {
    engineUs.clear();
    referenceUs.clear();
    for (int pair = 0; pair < 7; ++pair) {
      const int64_t before = g_blocks.load();
      auto t0 = std::chrono::steady_clock::now();
      for (int i = 0; i < kPasses; ++i) engine.Pass(input.data());
      auto t1 = std::chrono::steady_clock::now();
      blocks = g_blocks.load() - before;
      sink += engine.Sample();
      for (int i = 0; i < kPasses; ++i) {
        std::memcpy(block.data(), input.data(), sizeof(float) * block.size());
        plain.Pass(block.data());
      }
      auto t2 = std::chrono::steady_clock::now();
      sink += block[0];
      engineUs.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count() / kPasses);
      referenceUs.push_back(std::chrono::duration<double, std::micro>(t2 - t1).count() / kPasses);
    }
  }
  benchmark::DoNotOptimize(sink);
  const double e = Median(engineUs), r = Median(referenceUs);
  state.counters["engine_us"] = e;
  state.counters["reference_us"] = r;
  state.counters["ratio"] = e / r;
  state.counters["allocations"] = static_cast<double>(blocks) / kPasses;

  // 60 s of audio: the engine's chain here, sox's in its own process.
  const int passes = 60 * kRate / kFrames;
  const double c0 = CpuSeconds();
  for (int i = 0; i < passes; ++i) engine.Pass(input.data());
  state.counters["engine_cpu_s"] = CpuSeconds() - c0;
  char tmpl[] = "/tmp/bus_effects_bench_XXXXXX";
  const int fd = mkstemp(tmpl);
  if (fd >= 0) {
    const std::vector<float> minute = Noise(static_cast<size_t>(60) * kRate);
    std::ofstream(tmpl, std::ios::binary)
        .write(reinterpret_cast<const char*>(minute.data()), static_cast<std::streamsize>(minute.size() * 4));
    state.counters["sox_cpu_s"] = SoxCpuSeconds(tmpl);
    std::remove(tmpl);
    close(fd);
  }
  std::printf("engine %.1f us, plain loops %.1f us per 480-frame pass: ratio %.2f (medians of 7 pairs)\n", e, r, e / r);
}
BENCHMARK(BM_EffectChain)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
