// A packet that arrives in many small reads: a debugger-form packet (which
// is delivered whole, so it is kept until its last byte) fed in 4 KiB
// reads (1) to the packet cutter alone, as a kind-6 server's client feeds
// it the messages of a peer, and (2) to a framed TCP socket's receive over
// a socket pair. A peer decides the sizes. Reports the cost per byte for a
// 1 MiB packet and a 16 MiB one, and their ratio: a read costs its own
// bytes, however much of the packet came before it: target a ratio of at
// most 3. Each read once copied the whole kept part of the packet again
// (twice on a socket), so the ratio grew with the packet.
#include <benchmark/benchmark.h>

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <vector>

#include "ds/ds_store.h"
#include "io/buffer_table.h"
#include "net/packet_framing.h"
#include "net/zz_socket.h"
#include "pal/net_socket.h"
#include "services/async_event.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kRead = 4096;

std::vector<uint8_t> DebuggerForm(size_t total) {
  std::vector<uint8_t> p(total, 0x5A);
  WriteU32(p.data(), kDebuggerTag);
  WriteU32(p.data() + 4, kDebuggerHeaderSize);
  WriteU32(p.data() + 8, static_cast<uint32_t>(total));
  return p;
}

// Nanoseconds a byte through the cutter; -1 when the packet did not come out.
double CutterPerByte(size_t total) {
  const std::vector<uint8_t> packet = DebuggerForm(total);
  PacketCutter cutter;
  size_t out = 0;
  const auto t0 = Clock::now();
  for (size_t at = 0; at < total; at += kRead) {
    const size_t n = std::min(kRead, total - at);
    cutter.Begin(packet.data() + at, n);
    const uint8_t* p = nullptr;
    size_t size = 0;
    bool malformed = false;
    while (cutter.Next(CutMode::kFramedStream, &p, &size, &malformed)) out += size;
  }
  const double spent = std::chrono::duration<double>(Clock::now() - t0).count();
  return out == total ? spent / static_cast<double>(total) * 1e9 : -1;
}

// The same through a framed TCP socket's receive, over a socket pair.
double SocketPerByte(size_t total) {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return -1;
  const std::vector<uint8_t> packet = DebuggerForm(total);
  double spent = 0;
  bool delivered = false;
  {
    zzSocket reader(fds[0], eSocketType_tcp);
    for (size_t at = 0; at < total; at += kRead) {
      const size_t n = std::min(kRead, total - at);
      if (::write(fds[1], packet.data() + at, n) != static_cast<long>(n)) break;
      const auto t0 = Clock::now();
      reader.ReceiveStream(nullptr);
      spent += std::chrono::duration<double>(Clock::now() - t0).count();
    }
    delivered = AsyncEvent_Count() == 1;
  }
  ::close(fds[1]);
  AsyncEvent_Reset();
  Buffer_ResetTable();
  DS_ResetTables();
  return delivered ? spent / static_cast<double>(total) * 1e9 : -1;
}

void BM_LongPacketInSmallReads(benchmark::State& state) {
  double cut_small = 0, cut_large = 0, sock_small = 0, sock_large = 0;
  for (auto _ : state) {
    cut_small = CutterPerByte(1 << 20);
    cut_large = CutterPerByte(16 << 20);
    sock_small = SocketPerByte(1 << 20);
    sock_large = SocketPerByte(16 << 20);
    if (cut_small <= 0 || cut_large <= 0 || sock_small <= 0 || sock_large <= 0) {
      state.SkipWithError("the packet did not arrive whole");
      return;
    }
  }
  state.counters["cutter_ns_per_byte_1m"] = cut_small;
  state.counters["cutter_ns_per_byte_16m"] = cut_large;
  state.counters["cutter_ratio"] = cut_large / cut_small;
  state.counters["socket_ns_per_byte_1m"] = sock_small;
  state.counters["socket_ns_per_byte_16m"] = sock_large;
  state.counters["socket_ratio"] = sock_large / sock_small;
}
BENCHMARK(BM_LongPacketInSmallReads)->Iterations(1);

}  // namespace
