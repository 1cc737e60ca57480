// string_length of 1 MB of UTF-8 text through the built-in handler (argument
// getter, code-point count, result store) against a plain loop counting the
// code points of a std::string, in the same run; the ratio is string_length
// / plain loop (below 1 is faster).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "builtins/string_functions.h"
#include "value/ref_string.h"
#include "value/rvalue.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// About `bytes` bytes of mixed text: ASCII, 2-, 3- and 4-byte characters.
std::string MixedText(size_t bytes) {
  static const char* const kPieces[] = {"hello world ", "\xC3\xA9t\xC3\xA9 ", "\xE2\x82\xAC\x35 ",
                                        "\xF0\x9F\x98\x80 ", "plain ascii text, "};
  std::string text;
  text.reserve(bytes + 32);
  for (size_t i = 0; text.size() < bytes; ++i) text += kPieces[i % 5];
  return text;
}

// The baseline: every byte that is not a continuation byte starts a code point.
int64_t CountCodePoints(const std::string& text) {
  int64_t n = 0;
  for (const char c : text) n += (static_cast<unsigned char>(c) & 0xC0u) != 0x80u;
  return n;
}

void BM_StringLength(benchmark::State& state) {
  const std::string text = MixedText(static_cast<size_t>(state.range(0)));
  RValue arg;
  arg.flags = 0;
  RValue_InitString(&arg, text.c_str());
  double ours = 0, theirs = 0, runs = 0;
  for (auto _ : state) {
    RValue result;
    RValue_SetUndefined(&result);
    const auto t0 = Clock::now();
    F_StringLength(&result, nullptr, nullptr, 1, &arg);
    const auto t1 = Clock::now();
    const double length = result.val;
    benchmark::DoNotOptimize(length);
    ours += Seconds(t0, t1);

    const auto t2 = Clock::now();
    const int64_t count = CountCodePoints(text);
    benchmark::DoNotOptimize(count);
    const auto t3 = Clock::now();
    theirs += Seconds(t2, t3);
    if (static_cast<int64_t>(length) != count) state.SkipWithError("lengths differ");
    runs += 1;
  }
  RValue_Free(&arg);
  state.counters["bytes"] = static_cast<double>(text.size());
  state.counters["string_length_us"] = ours * 1e6 / runs;
  state.counters["plain_loop_us"] = theirs * 1e6 / runs;
  state.counters["ratio"] = theirs > 0 ? ours / theirs : 0;
  state.SetBytesProcessed(static_cast<int64_t>(runs * static_cast<double>(text.size())));
}
BENCHMARK(BM_StringLength)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);

}  // namespace
