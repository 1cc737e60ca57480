// The main of the engine's benchmarks: the engine's start values first, as in
// the program, then Google Benchmark.
#include <benchmark/benchmark.h>

#include "engine/static_init.h"

int main(int argc, char** argv) {
  StaticInit_Run();
  ::benchmark::Initialize(&argc, argv);
  if (::benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  ::benchmark::RunSpecifiedBenchmarks();
  ::benchmark::Shutdown();
  return 0;
}
