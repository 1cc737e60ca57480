// file_text_read_real's number reader over the in-memory file of an open
// text file: the first 2,000 numbers of a file of 500,000 numbers (about
// 3.5 MB) against the same 2,000 numbers as a whole file, in alternating
// pairs. A read costs what the number takes, not what is left of the file, so
// the ratio (large file / small file) stays near 1.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "io/load_save.h"
#include "support/pairs.h"

namespace {

constexpr int kReads = 2000;

// `count` numbers, one a line, as a file read at the open.
LoadSaveFile NumbersFile(int count) {
  LoadSaveFile file;
  file.text = true;
  std::string text;
  for (int i = 0; i < count; ++i) text += std::to_string(i % 1000) + ".25\r\n";
  file.data.assign(text.begin(), text.end());
  return file;
}

// Reads kReads numbers from the start; their sum (checked by the caller).
double ReadNumbers(LoadSaveFile* file) {
  file->position = 0;
  double sum = 0;
  for (int i = 0; i < kReads; ++i) {
    double value = 0;
    LoadSave_ReadReal(file, &value);
    sum += value;
  }
  return sum;
}

void BM_FileTextReadReal(benchmark::State& state) {
  LoadSaveFile large = NumbersFile(500000);
  LoadSaveFile small = NumbersFile(kReads);
  bench::Pairs pairs;
  for (auto _ : state) {
    double a = 0, b = 0;
    bench::RunPair(
        pairs, kReads, [&] { a = ReadNumbers(&large); }, [&] { b = ReadNumbers(&small); });
    benchmark::DoNotOptimize(a);
    benchmark::DoNotOptimize(b);
    if (a != b) state.SkipWithError("the two files read differently");
  }
  state.counters["large_bytes"] = static_cast<double>(large.data.size());
  pairs.Report(state, "large_file", "small_file");
}
BENCHMARK(BM_FileTextReadReal)->Iterations(15)->Unit(benchmark::kMillisecond);

}  // namespace
