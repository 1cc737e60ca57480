// Alternating pairs: the engine's side and its reference measured one after
// the other, the side that goes first swapping from pair to pair, so a burst
// of load on the shared machine lands on both; each side's time is the
// thread's CPU time. Each pair gives a ratio
// (ours / reference; below 1 is faster); the report is the median time of
// each side and the minimum, median and maximum ratio over the pairs.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <string>
#include <vector>

namespace bench {

class Pairs {
 public:
  // True when the engine's side runs first in the next pair.
  bool OursFirst() const { return (ours_.size() & 1u) == 0; }

  // One pair: the seconds each side took for `ops` operations.
  void Add(double ours_seconds, double reference_seconds, double ops) {
    AddValues(ours_seconds * 1e9 / ops, reference_seconds * 1e9 / ops);
  }
  // One pair of any two figures (milliseconds, kilobytes ...).
  void AddValues(double ours, double reference) {
    ours_.push_back(ours);
    reference_.push_back(reference);
    ratios_.push_back(reference > 0 ? ours / reference : 0);
  }

  // Counters <ours>_ns and <reference>_ns (medians, per operation) and
  // ratio_min / ratio (the median) / ratio_max.
  void Report(benchmark::State& state, const std::string& ours, const std::string& reference) const {
    ReportAs(state, ours + "_ns", reference + "_ns", "ratio");
  }
  // The same under the names given: the two medians, and the ratio's median,
  // <ratio>_min and <ratio>_max.
  void ReportAs(benchmark::State& state, const std::string& ours, const std::string& reference,
                const std::string& ratio) const {
    if (ratios_.empty()) return;
    state.counters[ours] = Median(ours_);
    state.counters[reference] = Median(reference_);
    state.counters[ratio] = Median(ratios_);
    state.counters[ratio + "_min"] = *std::min_element(ratios_.begin(), ratios_.end());
    state.counters[ratio + "_max"] = *std::max_element(ratios_.begin(), ratios_.end());
    state.counters["pairs"] = static_cast<double>(ratios_.size());
  }

  // One size of a bench that scales a count: ReportAs under <ours>_<size>,
  // <reference>_<size> and ratio_<size>; gives the engine side's median (0
  // with no pairs).
  double ReportSize(benchmark::State& state, const std::string& ours, const std::string& reference,
                    const std::string& size) const {
    ReportAs(state, ours + "_" + size, reference + "_" + size, "ratio_" + size);
    return ratios_.empty() ? 0.0 : Median(ours_);
  }

  static double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
  }

 private:
  std::vector<double> ours_;
  std::vector<double> reference_;
  std::vector<double> ratios_;
};

// The calling thread's CPU time in seconds: on a shared machine wall time
// would also count the other processes' turns (the kernel's work for the
// thread, page faults included, is counted).
inline double ThreadSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Runs the two sides of one pair in the order the pairs give and records
// their thread CPU times.
template <class Ours, class Reference>
void RunPair(Pairs& pairs, double ops, Ours&& ours, Reference&& reference) {
  auto time = [](auto&& side) {
    const double t0 = ThreadSeconds();
    side();
    return ThreadSeconds() - t0;
  };
  double a = 0, b = 0;
  if (pairs.OursFirst()) {
    a = time(ours);
    b = time(reference);
  } else {
    b = time(reference);
    a = time(ours);
  }
  pairs.Add(a, b, ops);
}

}  // namespace bench
