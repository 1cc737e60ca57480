// WebSocket round trips against framed TCP round trips, in the same run.
//
// 10,000 round trips of 1 KiB packets (network_send_packet) between a
// client socket and a non-raw server of the same process, each leg driven
// by Network_Poll until its data event is there: over a kind-6 WebSocket
// client (masked frames, its handshake inside binary messages) and a kind-6
// server, against the same over a kind-0 client and server. Target: the
// WebSocket side within 1.5x of the framed side's time.
//
// The two sides alternate over several pairs; the medians of both times
// and of the pairs' ratios are printed.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "io/buffer_table.h"
#include "net/socket_table.h"
#include "net/zz_server.h"
#include "net/zz_socket.h"
#include "services/async_event.h"
#include "value/builtin_registrars.h"
#include "value/builtin_table.h"
#include "value/buffer.h"
#include "value/ref_string.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRoundTrips = 10000;
constexpr size_t kPacket = 1024;

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

BuiltinHandler Handler(const char* name) {
  BuiltinHandler h = nullptr;
  BuiltinFunction_Get(BuiltinFunction_Find(name), nullptr, &h, nullptr);
  return h;
}

RValue Num(double d) {
  RValue v;
  RValue_SetReal(&v, d);
  return v;
}

double Call(const char* name, std::vector<RValue> args) {
  RValue r;
  RValue_SetUndefined(&r);
  Handler(name)(&r, nullptr, nullptr, static_cast<int32_t>(args.size()), args.data());
  const double v = r.val;
  RValue_Free(&r);
  return v;
}

// Polls until a data event is queued (bounded in count); true when one came.
bool AwaitData() {
  for (int turn = 0; turn < 1000000; ++turn) {
    Network_Poll();
    if (!AsyncEvent_Queued().empty()) {
      Run_ProcessAsyncEvents();
      return true;
    }
  }
  return false;
}

// Seconds for the round trips over sockets of the kind (0 or 6); negative
// when the connection failed.
double RoundTrips(int kind) {
  Network_Reset();
  const int server = static_cast<int>(Call("network_create_server", {Num(kind), Num(0), Num(4)}));
  if (server < 0) return -1;
  const int port = Network_Entry(server)->server->m_listen->m_port;
  const int client = static_cast<int>(Call("network_create_socket", {Num(kind)}));
  RValue host;
  RValue_SetUndefined(&host);
  const std::string target = kind == 6 ? "ws://127.0.0.1:" + std::to_string(port) : std::string("127.0.0.1");
  RValue_SetString(&host, target.c_str());
  RValue cargs[3] = {Num(client), host, Num(kind == 6 ? 0 : port)};
  RValue r;
  Handler("network_connect")(&r, nullptr, nullptr, 3, cargs);
  RValue_Free(&host);
  if (r.val != 0) return -1;
  // The server's connect event, then its client's id.
  for (int turn = 0; turn < 1000 && AsyncEvent_Queued().empty(); ++turn) Network_Poll();
  Run_ProcessAsyncEvents();
  int peer = -1;
  for (int32_t i = 0; i < kClientListSize; ++i) {
    zzSocket* s = Network_Entry(server)->server->m_clients.At(i);
    if (s != nullptr && s != Network_Entry(server)->server->m_listen) peer = s->m_id;
  }
  if (peer < 0) return -1;
  std::vector<uint8_t> bytes(kPacket, 0x5A);
  const int32_t buffer = Buffer_CreateFromBlock(bytes.data(), static_cast<int64_t>(bytes.size()), false, 3, 1);
  RValue to_server[3] = {Num(client), Num(buffer), Num(static_cast<double>(kPacket))};
  RValue to_client[3] = {Num(peer), Num(buffer), Num(static_cast<double>(kPacket))};
  BuiltinHandler send = Handler("network_send_packet");
  const auto start = Clock::now();
  bool ok = true;
  for (int i = 0; i < kRoundTrips && ok; ++i) {
    RValue out;
    send(&out, nullptr, nullptr, 3, to_server);
    ok = AwaitData();
    send(&out, nullptr, nullptr, 3, to_client);
    ok = ok && AwaitData();
  }
  const double spent = std::chrono::duration<double>(Clock::now() - start).count();
  Buffer_Free(buffer);
  Network_Reset();
  return ok ? spent : -1;
}

void BM_WebSocketRoundTrips(benchmark::State& state) {
  BuiltinFunction_Clear();
  Networking_InitFunctions();
  for (auto _ : state) {
    std::vector<double> ws, tcp, ratio;
    for (int pair = 0; pair < 5; ++pair) {
      // Alternating which side goes first.
      double w, t;
      if (pair % 2 == 0) {
        w = RoundTrips(6);
        t = RoundTrips(0);
      } else {
        t = RoundTrips(0);
        w = RoundTrips(6);
      }
      if (w < 0 || t < 0) {
        state.SkipWithError("a connection failed");
        return;
      }
      ws.push_back(w);
      tcp.push_back(t);
      ratio.push_back(w / t);
      std::printf("pair %d: WebSocket %.3f s, framed TCP %.3f s, ratio %.2f\n", pair, w, t, w / t);
    }
    state.counters["websocket_s"] = Median(ws);
    state.counters["tcp_s"] = Median(tcp);
    state.counters["ratio"] = Median(ratio);
    std::printf("%d round trips of %zu bytes: WebSocket %.3f s, framed TCP %.3f s (medians), ratio %.2f "
                "(median of pairs; target at most 1.5)\n",
                kRoundTrips, kPacket, Median(ws), Median(tcp), Median(ratio));
  }
  BuiltinFunction_Clear();
}
BENCHMARK(BM_WebSocketRoundTrips)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
