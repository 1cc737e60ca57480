// The file digests and Base64 of the platform built-ins against coreutils on
// the same 64 MB file in the same run.
//
// At bench start the file is made from /dev/urandom in a scratch folder that
// serves as the save area, and read once so it sits in the page cache. Each
// pair runs the engine's side and the coreutils program (a process, so its
// start is included) one after the other, the side that goes first swapping
// from pair to pair; each side's time in a pair is its best of three wall
// times.
//   md5_file   Platform_Md5OfFile (the save-area path, 2,048-byte chunks)
//              against `md5sum`;
//   sha1_file  Platform_Sha1OfFile against `sha1sum`;
//   base64     Base64_EncodeBuffer over the file read in 48 KiB pieces (as
//              base64 reads it) against `base64 -w0` writing to /dev/null.
// Reported per benchmark: the medians of both sides (ms) and the ratio
// ours / coreutils (median, min, max). Target: each ratio at most 1.5.
// Measured (Release, the 15-core machine shared with other engineers' builds,
// load about 11; medians of 5 pairs): md5_file 159 ms against md5sum 143 ms,
// ratio 1.13; sha1_file 156 ms against sha1sum 140 ms, ratio 1.11; base64
// 57 ms against base64 -w0 72 ms, ratio 0.76.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/base64.h"
#include "ext/platform_functions.h"
#include "io/file_system.h"
#include "support/pairs.h"
#include "support/scratch_dir.h"

namespace {

constexpr size_t kFileBytes = size_t{64} << 20;
constexpr int kBestOf = 3;

struct BenchFile {
  bench::ScratchDir dir{"platform_bench"};
  std::string path;
  BenchFile() {
    path = (dir.Path() / "big.bin").string();
    const std::string make = "head -c " + std::to_string(kFileBytes) + " /dev/urandom > " + path;
    if (std::system(make.c_str()) != 0) path.clear();
    FileSystemRoots roots;
    roots.save = dir.Path().string();
    roots.bundle = dir.Path().string();
    FileSystem::Engine().SetRootsOverride(roots);
    // Warm the page cache.
    if (!path.empty() && std::system(("cat " + path + " > /dev/null").c_str()) != 0) path.clear();
  }
};

BenchFile& File() {
  static BenchFile file;
  return file;
}

double Seconds(const std::function<void()>& work) {
  double best = 1e30;
  for (int i = 0; i < kBestOf; ++i) {
    const auto start = std::chrono::steady_clock::now();
    work();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    best = std::min(best, took.count());
  }
  return best;
}

void RunPairs(benchmark::State& state, const std::function<void()>& ours, const std::string& command) {
  if (File().path.empty()) {
    state.SkipWithError("the 64 MB file could not be made");
    return;
  }
  bench::Pairs pairs;
  const std::string run = command + " " + File().path + " > /dev/null";
  auto reference = [&run] {
    if (std::system(run.c_str()) != 0) std::abort();
  };
  for (auto _ : state) {
    double a = 0, b = 0;
    if (pairs.OursFirst()) {
      a = Seconds(ours);
      b = Seconds(reference);
    } else {
      b = Seconds(reference);
      a = Seconds(ours);
    }
    pairs.AddValues(a * 1e3, b * 1e3);
    std::printf("  %s: ours %.1f ms, coreutils %.1f ms, ratio %.2f\n", command.c_str(), a * 1e3, b * 1e3, a / b);
  }
  pairs.ReportAs(state, "ours_ms", "coreutils_ms", "ratio");
}

void BM_Md5File(benchmark::State& state) {
  RunPairs(state, [] { benchmark::DoNotOptimize(Platform_Md5OfFile("big.bin")); }, "md5sum");
}

void BM_Sha1File(benchmark::State& state) {
  RunPairs(state, [] { benchmark::DoNotOptimize(Platform_Sha1OfFile("big.bin")); }, "sha1sum");
}

void BM_Base64Encode(benchmark::State& state) {
  RunPairs(
      state,
      [] {
        // Streamed as base64 does it: 48 KiB of the file at a time (a
        // multiple of three bytes) into one reused output buffer.
        std::FILE* in = std::fopen(File().path.c_str(), "rb");
        if (in == nullptr) std::abort();
        constexpr size_t kChunk = 3 * 16 * 1024;
        std::unique_ptr<char[]> bytes(new char[kChunk]);
        const size_t out_size = Base64_EncodedLength(kChunk) + 1;
        std::unique_ptr<char[]> encoded(new char[out_size]);
        size_t got = 0;
        while ((got = std::fread(bytes.get(), 1, kChunk, in)) > 0) {
          Base64_EncodeBuffer(bytes.get(), got, encoded.get(), out_size);
          benchmark::DoNotOptimize(encoded.get());
        }
        std::fclose(in);
      },
      "base64 -w0");
}

}  // namespace

BENCHMARK(BM_Md5File)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sha1File)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Base64Encode)->Iterations(5)->Unit(benchmark::kMillisecond);
