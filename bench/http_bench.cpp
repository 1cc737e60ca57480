// HTTP GETs through Http_Get and the async pass against Debian's curl
// program, in the same run, on the same in-memory server
// (support/http_bench_server.h): 64 GETs of 1 MiB each, at most 8 at a time.
// The engine side starts all 64 in one frame (eight threads, the rest
// waiting) and runs async passes back to back, without a frame sleep, until
// every request has completed; the reference runs
// `curl --parallel --parallel-max 8 -s` with the same 64 URLs, each
// `-o /dev/null`. Both run pinned to the same cores (the process's first
// four allowed ones; the curl child inherits them). Wall time of the whole
// batch; target within 1.25x of curl. The sides alternate over several pairs
// and the median of the pairs' ratios is quoted with both sides' medians.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "net/http.h"
#include "net/http_threads.h"
#include "services/async_event.h"
#include "support/http_bench_server.h"

namespace {

constexpr int kRequests = 64;
constexpr size_t kBodySize = 1 << 20;
constexpr int kPairs = 7;

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

void PinToFirstCores(int count) {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof(allowed), &allowed) != 0) return;
  cpu_set_t pinned;
  CPU_ZERO(&pinned);
  int taken = 0;
  for (int cpu = 0; cpu < CPU_SETSIZE && taken < count; ++cpu) {
    if (CPU_ISSET(cpu, &allowed)) {
      CPU_SET(cpu, &pinned);
      ++taken;
    }
  }
  sched_setaffinity(0, sizeof(pinned), &pinned);
}

std::atomic<int> g_done{0};
std::atomic<int64_t> g_bytes{0};

int32_t CountDone(CAsyncEvent* record, void*, int32_t* map_index) {
  *map_index = -1;
  g_bytes.fetch_add(record->m_bytesReceived.load());
  g_done.fetch_add(1);
  return -1;
}

// Seconds for the batch through the engine.
double EngineBatch(const bench_http::MemoryHttpServer& server) {
  g_done.store(0);
  g_bytes.store(0);
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kRequests; ++i) Http_Get(server.Url(i).c_str(), -1, CountDone, nullptr, nullptr);
  while (g_done.load() < kRequests) Run_ProcessAsyncEvents();
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (g_bytes.load() != static_cast<int64_t>(kRequests) * static_cast<int64_t>(kBodySize)) {
    std::fprintf(stderr, "http_bench: the engine received %lld bytes\n", static_cast<long long>(g_bytes.load()));
  }
  return s;
}

// Seconds for the batch through the curl program.
double CurlBatch(const bench_http::MemoryHttpServer& server) {
  std::vector<std::string> args = {"/usr/bin/curl", "--parallel", "--parallel-max", "8", "-s"};
  for (int i = 0; i < kRequests; ++i) {
    args.push_back(server.Url(i));
    args.push_back("-o");
    args.push_back("/dev/null");
  }
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    // Its parallel progress meter (shown even with -s) goes nowhere.
    const int null_fd = open("/dev/null", O_WRONLY);
    if (null_fd >= 0) {
      dup2(null_fd, STDOUT_FILENO);
      dup2(null_fd, STDERR_FILENO);
    }
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::fprintf(stderr, "http_bench: curl failed (%d)\n", status);
  return s;
}

void BM_HttpGetBatch(benchmark::State& state) {
  PinToFirstCores(4);
  bench_http::MemoryHttpServer server(kBodySize);
  EngineBatch(server);  // the library loaded, the session open
  for (auto _ : state) {
    std::vector<double> engine, curl, ratio;
    for (int pair = 0; pair < kPairs; ++pair) {
      double e, c;
      if (pair % 2 == 0) {
        e = EngineBatch(server);
        c = CurlBatch(server);
      } else {
        c = CurlBatch(server);
        e = EngineBatch(server);
      }
      engine.push_back(e * 1e3);
      curl.push_back(c * 1e3);
      ratio.push_back(e / c);
    }
    state.counters["engine_ms"] = Median(engine);
    state.counters["curl_ms"] = Median(curl);
    state.counters["ratio"] = Median(ratio);
    std::printf("64 GETs of 1 MiB, 8 at a time: engine %.1f ms, curl %.1f ms, ratio %.2f (target <= 1.25)\n",
                Median(engine), Median(curl), Median(ratio));
    for (int pair = 0; pair < kPairs; ++pair) {
      std::printf("  pair %d: engine %.1f ms, curl %.1f ms\n", pair, engine[pair], curl[pair]);
    }
  }
  Http_ResetThreads();
  AsyncEvent_Reset();
}
BENCHMARK(BM_HttpGetBatch)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
