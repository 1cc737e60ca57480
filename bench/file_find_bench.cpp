// The name list of file_find_first over a folder of 2,000 and of 20,000 files,
// matched by "*" with the attribute bits 0 and scanned as the save-area and
// the bundle mask (the same folder twice, so every name of the second scan
// is already listed), against a plain listing of the folder, in alternating
// pairs. The ratio (scan / listing) stays the same for both sizes when a
// name's test against the names already listed does not grow with them.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "io/file_builtins.h"
#include "io/file_system.h"
#include "support/pairs.h"
#include "support/scratch_dir.h"

namespace {

void BM_FileFindScan(benchmark::State& state) {
  bench::ScratchDir dir("file_find_bench");
  if (!dir.Ok()) {
    state.SkipWithError("no scratch folder");
    return;
  }
  const int files = static_cast<int>(state.range(0));
  for (int i = 0; i < files; ++i) {
    const std::string path = (dir.Path() / ("save_" + std::to_string(i) + ".dat")).string();
    if (FILE* f = std::fopen(path.c_str(), "wb")) std::fclose(f);
  }
  const std::string folder = dir.Path().string();
  FileSystem::Engine().AllowPath(AllowList::kRead, folder, true);
  const std::string mask = folder + "/*";
  bench::Pairs pairs;
  size_t listed = 0, found = 0;
  for (auto _ : state) {
    bench::RunPair(
        pairs, files,
        [&] {
          std::vector<std::string> names;
          FileFind_Scan(&names, mask, mask, 0);
          found = names.size();
        },
        [&] {
          std::vector<pal::BeneathEntry> entries;
          FileSystem::Engine().List(folder, &entries);
          listed = entries.size();
        });
    if (found != static_cast<size_t>(files) || listed < found) state.SkipWithError("names missing");
  }
  FileSystem::Engine().ClearAllowLists();
  pairs.Report(state, "find_scan", "listing");
}
BENCHMARK(BM_FileFindScan)->Arg(2000)->Arg(20000)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
