// libFuzzer target of damaged code: every input is a whole data file, but
// the mutator changes only the bytes of its CODE chunk (the rest stays as
// the seed games have it, so most inputs load as far as the code check).
// Each input is loaded and, when the loader takes it, run in this process
// for a few frames with a bound on the script branches (code_run.h), so an
// endless loop ends. A crash, a sanitizer report or a hang is a fault;
// refusal, a script error and the budget's end are expected answers.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "code_fuzz/code_run.h"

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t max_size);

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  codefuzz::Setup(true);
  std::atexit(codefuzz::Teardown);
  // The engine's console lines would drown the fuzzer's own report (stderr).
  if (std::freopen("/dev/null", "w", stdout) == nullptr) return 0;
  return 0;
}

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t max_size,
                                          unsigned int /*seed*/) {
  size_t start = 0;
  size_t length = 0;
  if (!codefuzz::FindChunk(data, size, "CODE", &start, &length) || length == 0) {
    return LLVMFuzzerMutate(data, size, max_size);
  }
  // The chunk keeps its size: what the mutator leaves shorter keeps the
  // seed's bytes at the end.
  std::vector<uint8_t> span(data + start, data + start + length);
  const size_t n = LLVMFuzzerMutate(span.data(), length, length);
  std::memcpy(data + start, span.data(), n < length ? n : length);
  return size;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  codefuzz::RunLimits limits;
  limits.frames = 4;
  limits.branches = uint64_t{1} << 20;
  codefuzz::RunBytes(data, size, limits);
  return 0;
}
