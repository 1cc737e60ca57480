// The network layer against the plain socket calls, in the same run.
//
// (1) Framed TCP over loopback: a client socket of the socket table sends
//     64 KiB packets through network_send_packet's handler to a non-raw
//     server of the same process; each frame runs Network_Poll and the async
//     pass (whose Networking events have no listener). The reference sends
//     the same bytes (header and payload) with a blocking send() of each
//     packet and blocking recv() calls until it has arrived, on one thread
//     as the engine's frame is, over sockets with the same (default) buffer
//     sizes. Bytes per second of payload delivered; target at least 0.7x.
//     The same for 1 KiB packets, printed beside without a target.
// (2) Network_Poll over 1,000 idle UDP sockets of the table with one
//     readable, against one bare poll() over the same descriptors (each
//     side sends the one datagram and reads it back); target within 3x.
//
// Each figure alternates the two sides over several pairs and quotes the
// median of the pairs' ratios, with both sides' medians printed.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/memory_manager.h"
#include "io/buffer_table.h"
#include "net/socket_table.h"
#include "net/zz_server.h"
#include "net/zz_socket.h"
#include "pal/net_socket.h"
#include "services/async_event.h"
#include "value/builtin_registrars.h"
#include "value/builtin_table.h"
#include "value/buffer.h"
#include "value/ref_string.h"

namespace {

using Clock = std::chrono::steady_clock;

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

BuiltinHandler Handler(const char* name) {
  BuiltinHandler h = nullptr;
  BuiltinFunction_Get(BuiltinFunction_Find(name), nullptr, &h, nullptr);
  return h;
}

double CallNum(BuiltinHandler h, std::vector<RValue> args) {
  RValue r;
  RValue_SetUndefined(&r);
  h(&r, nullptr, nullptr, static_cast<int32_t>(args.size()), args.data());
  return r.val;
}

RValue Num(double d) {
  RValue v;
  RValue_SetReal(&v, d);
  return v;
}

// The engine's side: payload bytes per second over `seconds`.
double EngineFramed(size_t packet, double seconds) {
  Network_Reset();
  BuiltinHandler create_server = Handler("network_create_server");
  BuiltinHandler create_socket = Handler("network_create_socket");
  BuiltinHandler send_packet = Handler("network_send_packet");
  const int server = static_cast<int>(CallNum(create_server, {Num(0), Num(0), Num(4)}));
  const int port = Network_Entry(server)->server->m_listen->m_port;
  const int client = static_cast<int>(CallNum(create_socket, {Num(0)}));
  RValue args[3] = {Num(client), Num(0), Num(0)};
  // A synchronous connect through the handler's own path.
  {
    RValue host;
    RValue_SetUndefined(&host);
    RValue_SetString(&host, "127.0.0.1");
    RValue cargs[3] = {Num(client), host, Num(port)};
    RValue r;
    Handler("network_connect")(&r, nullptr, nullptr, 3, cargs);
    RValue_Free(&host);
  }
  std::vector<uint8_t> bytes(packet, 0x5A);
  const int32_t buffer = Buffer_CreateFromBlock(bytes.data(), static_cast<int64_t>(bytes.size()), false, 3, 1);
  args[1] = Num(buffer);
  args[2] = Num(static_cast<double>(packet));
  zzSocket* s = Network_Entry(client)->socket;
  uint64_t delivered = 0;
  const auto start = Clock::now();
  const auto end = start + std::chrono::duration<double>(seconds);
  while (Clock::now() < end) {
    // A frame: send while the system takes it, then the pass.
    for (int i = 0; i < 64 && !s->HasQueuedSend(); ++i) {
      RValue r;
      send_packet(&r, nullptr, nullptr, 3, args);
    }
    Network_Poll();
    for (const AsyncPostedData& d : AsyncEvent_Queued()) {
      if (IBuffer* b = Buffer_Get(d.buffer_index)) delivered += b->UsedSize();
    }
    Run_ProcessAsyncEvents();
  }
  const double spent = std::chrono::duration<double>(Clock::now() - start).count();
  Buffer_Free(buffer);
  Network_Reset();
  return static_cast<double>(delivered) / spent;
}

// The reference: blocking send and recv of the same framed bytes.
double PlainFramed(size_t packet, double seconds) {
  const int listener = pal::net::Open(true);
  sockaddr_in6 loop = pal::net::MappedAddress(htonl(0x7F000001), 0);
  pal::net::Bind(listener, loop);
  pal::net::Listen(listener, 1);
  loop.sin6_port = htons(static_cast<uint16_t>(pal::net::LocalPort(listener)));
  const int a = pal::net::Open(true);
  pal::net::Connect(a, loop);
  const int b = ::accept(listener, nullptr, nullptr);
  pal::net::SetNoDelay(a, true);
  std::vector<uint8_t> message(packet + 12, 0x5A);
  std::vector<uint8_t> in(1 << 20);
  uint64_t received = 0;
  const auto start = Clock::now();
  const auto end = start + std::chrono::duration<double>(seconds);
  // One thread, as the engine's frame: a blocking send of the packet, then
  // blocking receives until it has arrived.
  while (Clock::now() < end) {
    if (pal::net::Send(a, message.data(), message.size()) != static_cast<long>(message.size())) break;
    size_t got = 0;
    while (got < message.size()) {
      const long n = ::recv(b, in.data(), std::min(in.size(), message.size() - got), 0);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    received += got;
  }
  const double spent = std::chrono::duration<double>(Clock::now() - start).count();
  pal::net::Close(b);
  pal::net::Close(a);
  pal::net::Close(listener);
  return static_cast<double>(received) * packet / (packet + 12) / spent;
}

void BM_FramedTcp(benchmark::State& state) {
  const size_t packet = static_cast<size_t>(state.range(0));
  MemoryManager::Enable();  // the pools on, as the program turns them on at start
  BuiltinFunction_Clear();
  Networking_InitFunctions();
  for (auto _ : state) {
    std::vector<double> engine, plain, ratio;
    for (int pair = 0; pair < 5; ++pair) {
      const double e = EngineFramed(packet, 2.0);
      const double p = PlainFramed(packet, 2.0);
      engine.push_back(e);
      plain.push_back(p);
      ratio.push_back(e / p);
      std::printf("  pair %d: engine %.1f MB/s, plain %.1f MB/s, ratio %.2f\n", pair + 1, e / 1e6, p / 1e6, e / p);
    }
    state.counters["engine_MBps"] = Median(engine) / 1e6;
    state.counters["plain_MBps"] = Median(plain) / 1e6;
    state.counters["ratio"] = Median(ratio);
    std::printf("framed TCP, %zu-byte packets: engine %.1f MB/s, plain %.1f MB/s, ratio %.2f%s\n", packet,
                Median(engine) / 1e6, Median(plain) / 1e6, Median(ratio),
                packet == 65536 ? " (target at least 0.7)" : " (no target)");
  }
  BuiltinFunction_Clear();
}
BENCHMARK(BM_FramedTcp)->Arg(65536)->Arg(1024)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_IdlePoll(benchmark::State& state) {
  MemoryManager::Enable();
  BuiltinFunction_Clear();
  Networking_InitFunctions();
  Network_Reset();
  BuiltinHandler create_socket = Handler("network_create_socket_ext");
  std::vector<int> fds;
  int readable_port = 0;
  for (int i = 0; i < 1000; ++i) {
    const int id = static_cast<int>(CallNum(create_socket, {Num(1), Num(0)}));
    if (id < 0) break;
    fds.push_back(Network_Entry(id)->socket->Fd());
    if (i == 500) readable_port = Network_Entry(id)->socket->m_port;
  }
  const int sender = pal::net::Open(false);
  const sockaddr_in6 to = pal::net::MappedAddress(htonl(0x7F000001), htons(static_cast<uint16_t>(readable_port)));
  std::vector<pollfd> set(fds.size());
  for (size_t i = 0; i < fds.size(); ++i) set[i] = pollfd{fds[i], POLLIN, 0};
  char byte = 'x';
  char in[16];
  const int turns = 2000;
  for (auto _ : state) {
    std::vector<double> engine, plain, ratio;
    for (int pair = 0; pair < 5; ++pair) {
      auto t0 = Clock::now();
      for (int i = 0; i < turns; ++i) {
        pal::net::SendTo(sender, &byte, 1, to);
        Network_Poll();
        Run_ProcessAsyncEvents();
      }
      const double e = std::chrono::duration<double, std::micro>(Clock::now() - t0).count() / turns;
      t0 = Clock::now();
      for (int i = 0; i < turns; ++i) {
        pal::net::SendTo(sender, &byte, 1, to);
        ::poll(set.data(), set.size(), 0);
        for (pollfd& p : set) {
          if (p.revents & POLLIN) ::recv(p.fd, in, sizeof in, MSG_DONTWAIT);
        }
      }
      const double p = std::chrono::duration<double, std::micro>(Clock::now() - t0).count() / turns;
      engine.push_back(e);
      plain.push_back(p);
      ratio.push_back(e / p);
    }
    state.counters["engine_us"] = Median(engine);
    state.counters["poll_us"] = Median(plain);
    state.counters["ratio"] = Median(ratio);
    std::printf("idle pass over %zu sockets, one readable: Network_Poll %.1f us, bare poll %.1f us, ratio %.2f "
                "(target within 3)\n",
                fds.size(), Median(engine), Median(plain), Median(ratio));
  }
  pal::net::Close(sender);
  Network_Reset();
  BuiltinFunction_Clear();
}
BENCHMARK(BM_IdlePoll)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
