// The buffer's two hot paths against references measured in the same run:
// 10^7 sequential u8 writes through IBuffer::Write into a grow buffer against
// std::vector<uint8_t>::push_back, and buffer_compress's deflate of 16 MB
// against zlib's compress2 at the same level. The ratio is ours / reference
// (below 1 is faster); both times (thread CPU time) are printed as counters.
// buffer_compress returns a new buffer, so its output lands in fresh pages;
// compress2 is timed twice: into one warm block reused by every run, and
// into a new block of compressBound bytes as a caller that keeps the result
// needs (ratio_new_block). The page faults of each are printed beside them.
// A third figure is the buffer table's slot search: creating and deleting a
// buffer while 16384 others are kept, against the same with none kept
// (ratio near 1: the cost does not grow with the buffers alive).
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <zlib.h>

#include <ctime>
#include <cstdlib>
#include <cstdint>
#include <vector>

#include "core/memory_manager.h"
#include "io/buffer_table.h"
#include "value/buffer.h"

namespace {

// The thread's CPU time: the machine is shared, and wall time would count
// the other processes' turns as ours.
struct Clock {
  using time_point = double;
  static double now() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
  }
};

double Seconds(double a, double b) { return b - a; }

// The thread's minor page faults so far (fresh pages the kernel hands in).
double PageFaults() {
  rusage u{};
  getrusage(RUSAGE_THREAD, &u);
  return static_cast<double>(u.ru_minflt);
}

void BM_SequentialU8Writes(benchmark::State& state) {
  const int64_t n = state.range(0);
  double ours = 0, theirs = 0;
  for (auto _ : state) {
    {
      IBuffer b(0, BUFFER_KIND_GROW, 1);
      RValue v;
      const auto t0 = Clock::now();
      for (int64_t i = 0; i < n; ++i) {
        RValue_SetReal(&v, static_cast<double>(i & 0xFF));
        b.Write(BUFFER_TYPE_U8, &v);
      }
      const auto t1 = Clock::now();
      ours += Seconds(t0, t1);
      if (b.UsedSize() != static_cast<size_t>(n)) state.SkipWithError("lost a byte");
      benchmark::DoNotOptimize(b.DataPtr());
    }
    {
      std::vector<uint8_t> bytes;
      const auto t0 = Clock::now();
      for (int64_t i = 0; i < n; ++i) bytes.push_back(static_cast<uint8_t>(i & 0xFF));
      benchmark::DoNotOptimize(bytes.data());
      const auto t1 = Clock::now();
      theirs += Seconds(t0, t1);
    }
  }
  const auto runs = static_cast<double>(state.iterations());
  state.counters["ibuffer_ms"] = ours * 1e3 / runs;
  state.counters["vector_ms"] = theirs * 1e3 / runs;
  state.counters["ratio"] = theirs > 0 ? ours / theirs : 0;
}
BENCHMARK(BM_SequentialU8Writes)->Arg(10000000)->Unit(benchmark::kMillisecond);

// 4096 creations and deletions of a one-byte buffer, with `kept` buffers
// alive in the table meanwhile; the thread CPU seconds.
double CreateDeleteSeconds(int32_t kept, bool* ok) {
  Buffer_ResetTable();
  for (int32_t i = 0; i < kept; ++i) {
    if (Buffer_Create(1, BUFFER_KIND_FIXED, 1) != i) *ok = false;
  }
  const auto t0 = Clock::now();
  for (int i = 0; i < 4096; ++i) {
    const int32_t id = Buffer_Create(1, BUFFER_KIND_FIXED, 1);
    if (id != kept) *ok = false;
    Buffer_Delete(id);
  }
  const auto t1 = Clock::now();
  Buffer_ResetTable();
  return Seconds(t0, t1);
}

void BM_CreateDeleteAmongKeptBuffers(benchmark::State& state) {
  const auto kept = static_cast<int32_t>(state.range(0));
  double ours = 0, reference = 0;
  bool ok = true;
  for (auto _ : state) {
    ours += CreateDeleteSeconds(kept, &ok);
    reference += CreateDeleteSeconds(0, &ok);
  }
  if (!ok) state.SkipWithError("a new buffer did not take the lowest free slot");
  const auto runs = static_cast<double>(state.iterations());
  state.counters["kept_ms"] = ours * 1e3 / runs;
  state.counters["none_kept_ms"] = reference * 1e3 / runs;
  state.counters["ratio"] = reference > 0 ? ours / reference : 0;
}
BENCHMARK(BM_CreateDeleteAmongKeptBuffers)->Arg(16384)->Unit(benchmark::kMillisecond);

// Bytes that compress about as a game's save data does: runs, counters and
// some noise.
std::vector<uint8_t> SaveLikeBytes(int64_t n) {
  std::vector<uint8_t> bytes(static_cast<size_t>(n));
  uint32_t seed = 12345;
  for (int64_t i = 0; i < n; ++i) {
    seed = seed * 1103515245u + 12345u;
    bytes[static_cast<size_t>(i)] = (i % 64 < 40) ? static_cast<uint8_t>(i / 64) : static_cast<uint8_t>(seed >> 24);
  }
  return bytes;
}

void BM_Compress16MB(benchmark::State& state) {
  const int64_t n = state.range(0);
  const std::vector<uint8_t> bytes = SaveLikeBytes(n);
  IBuffer b(n, BUFFER_KIND_FIXED, 1);
  b.WriteArray(BUFFER_TYPE_U8, bytes.data(), n);
  const uLong bound = compressBound(static_cast<uLong>(n));
  std::vector<uint8_t> out(bound);
  double ours = 0, theirs = 0, theirs_new = 0;
  double our_faults = 0, their_faults = 0, their_new_faults = 0;
  for (auto _ : state) {
    // The reference first: the first deflate of a run pays for warming the
    // caches and the allocator, and it should not be ours alone.
    {
      uLongf length = static_cast<uLongf>(out.size());
      const double f0 = PageFaults();
      const auto t0 = Clock::now();
      const int r = compress2(out.data(), &length, bytes.data(), static_cast<uLong>(n), Z_DEFAULT_COMPRESSION);
      const auto t1 = Clock::now();
      theirs += Seconds(t0, t1);
      their_faults += PageFaults() - f0;
      if (r != Z_OK) state.SkipWithError("compress2 failed");
      benchmark::DoNotOptimize(out.data());
    }
    {
      uLongf length = bound;
      const double f0 = PageFaults();
      const auto t0 = Clock::now();
      auto* block = static_cast<uint8_t*>(std::malloc(bound));
      const int r = compress2(block, &length, bytes.data(), static_cast<uLong>(n), Z_DEFAULT_COMPRESSION);
      const auto t1 = Clock::now();
      theirs_new += Seconds(t0, t1);
      their_new_faults += PageFaults() - f0;
      if (r != Z_OK) state.SkipWithError("compress2 failed");
      benchmark::DoNotOptimize(block);
      std::free(block);
    }
    {
      const double f0 = PageFaults();
      const auto t0 = Clock::now();
      int64_t length = 0;
      uint8_t* z = b.Compress(0, -1, &length);
      const auto t1 = Clock::now();
      ours += Seconds(t0, t1);
      our_faults += PageFaults() - f0;
      if (z == nullptr) state.SkipWithError("compress failed");
      MemoryManager::Free(z);
    }
  }
  const auto runs = static_cast<double>(state.iterations());
  state.counters["buffer_compress_ms"] = ours * 1e3 / runs;
  state.counters["compress2_ms"] = theirs * 1e3 / runs;
  state.counters["compress2_new_block_ms"] = theirs_new * 1e3 / runs;
  state.counters["ratio"] = theirs > 0 ? ours / theirs : 0;
  state.counters["ratio_new_block"] = theirs_new > 0 ? ours / theirs_new : 0;
  state.counters["faults_ours"] = our_faults / runs;
  state.counters["faults_compress2"] = their_faults / runs;
  state.counters["faults_compress2_new_block"] = their_new_faults / runs;
}
BENCHMARK(BM_Compress16MB)->Arg(16 << 20)->Unit(benchmark::kMillisecond);

}  // namespace
