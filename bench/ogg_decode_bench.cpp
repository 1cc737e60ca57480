// Decoding an Ogg Vorbis sound whole through the engine against the
// decoder's own read loop over the same bytes, in the same run.
//
// BM_DecodeWhole: a 60 s stereo 44,100 Hz file made by sox and oggenc,
// decoded whole by Ogg_DecodeWhole (the path of a decode-on-load sound: the
// memory callbacks, the size check, the read loop) against a bare
// ov_open_callbacks + ov_read loop into a block of the same size. The sides
// alternate in seven rounds; the figures are medians:
//   engine_ms, reference_ms   time per decode
//   ratio                     engine / reference (target: at most 1.1)
//
// Figures (Release tree, shared 15-core machine at load 8-12, two runs):
// engine 175 and 135 ms, reference 174 and 156 ms; ratio 1.01 and 0.99.
// Both sides run the same decoder; the engine adds its memory callbacks and
// the size check.
#include <benchmark/benchmark.h>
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
#include <vector>

#include "audio/ogg_audio.h"
#include "support/ogg_memory.h"

namespace {

std::vector<uint8_t> MakeFile() {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / "ogg_decode_bench";
  fs::create_directories(dir);
  const std::string wav = (dir / "long.wav").string();
  const std::string ogg = (dir / "long.ogg").string();
  const std::string make = "sox -q -n -r 44100 -c 2 -b 16 " + wav + " synth 60 sine 200-2000 sine 300 vol 0.4";
  std::vector<uint8_t> bytes;
  if (std::system(make.c_str()) == 0 && std::system(("oggenc -Q -o " + ogg + " " + wav).c_str()) == 0) {
    std::ifstream in(ogg, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::error_code ignored;
  fs::remove_all(dir, ignored);
  return bytes;
}

using ogg_bench::Memory;

// The decoder's own loop: the bytes decoded.
size_t Reference(const std::vector<uint8_t>& bytes, std::vector<uint8_t>* out) {
  Memory m{&bytes, 0};
  OggVorbis_File vf;
  if (ov_open_callbacks(&m, &vf, nullptr, 0, ogg_bench::Callbacks()) != 0) return 0;
  const int64_t frames = ov_pcm_total(&vf, -1);
  out->resize(static_cast<size_t>(frames) * 4);
  size_t n = 0;
  int bitstream = 0;
  while (n < out->size()) {
    const long got = ov_read(&vf, reinterpret_cast<char*>(out->data() + n),
                             static_cast<int>(std::min<size_t>(out->size() - n, 1u << 20)), &bitstream);
    if (got <= 0) break;
    n += static_cast<size_t>(got);
  }
  ov_clear(&vf);
  return n;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void BM_DecodeWhole(benchmark::State& state) {
  static const std::vector<uint8_t> bytes = MakeFile();
  if (bytes.empty()) {
    state.SkipWithError("sox or oggenc failed");
    return;
  }
  using Clock = std::chrono::steady_clock;
  for (auto _ : state) {
    std::vector<double> engine, reference, ratios;
    for (int round = 0; round < 7; ++round) {
      std::vector<uint8_t> a, b;
      int32_t channels = 0, rate = 0;
      const auto t0 = Clock::now();
      const bool ok = Ogg_DecodeWhole(bytes.data(), static_cast<uint32_t>(bytes.size()), "bench", &a, &channels, &rate);
      const auto t1 = Clock::now();
      const size_t n = Reference(bytes, &b);
      const auto t2 = Clock::now();
      if (!ok || n != a.size() || a != b) {
        state.SkipWithError("the two decodes differ");
        return;
      }
      engine.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
      reference.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
      ratios.push_back(engine.back() / reference.back());
    }
    state.counters["engine_ms"] = Median(engine);
    state.counters["reference_ms"] = Median(reference);
    state.counters["ratio"] = Median(ratios);
  }
}
BENCHMARK(BM_DecodeWhole)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
