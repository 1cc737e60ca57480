// Acknowledgements of reliable UDP against the packets kept: a reliable
// socket keeps `kept` unacknowledged packets (sent to sixteen loopback ports
// that never read), then takes acknowledgement datagrams, each naming
// 16,000 numbers it never sent, straight through ReliableUdp_Receive (as its
// receive pass hands them on). A peer can send such datagrams as fast as
// the network takes them. Reports the cost per named number with 64 packets
// kept and with 16,000, and their ratio: an acknowledgement's numbers cost
// the same however many packets are kept: target a ratio of at most 3. Each
// number once walked the whole list of kept packets, so the ratio grew with
// the list.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>

#include <chrono>
#include <string>
#include <vector>

#include "io/buffer_table.h"
#include "net/packet_framing.h"
#include "net/reliable_udp.h"
#include "net/socket_table.h"
#include "net/zz_socket.h"
#include "pal/net_socket.h"
#include "value/buffer.h"
#include "value/builtin_registrars.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kNamed = 16000;
constexpr int kAcks = 8;

// Nanoseconds per named number with `kept` packets kept.
double PerNumber(int kept) {
  Network_Reset();
  ReliableUdp_Reset();
  const int id = Network_CreateSocket(1);
  if (id < 0) return -1;
  zzSocket* s = Network_Entry(id)->socket;
  s->m_reliable = true;
  // Sixteen destinations: each keeps at most 1,024 packets.
  std::vector<int> sinks;
  for (int i = 0; i < 16; ++i) {
    const int fd = pal::net::Open(false);
    pal::net::Bind(fd, pal::net::MappedAddress(htonl(0x7F000001), 0));
    sinks.push_back(fd);
  }
  std::vector<uint8_t> byte(1, 0x5A);
  const int32_t buffer = Buffer_CreateFromBlock(byte.data(), 1, false, 3, 1);
  for (int i = 0; i < kept; ++i) {
    Network_SendUDP(id, "127.0.0.1", pal::net::LocalPort(sinks[static_cast<size_t>(i % 16)]), buffer, 1, true);
  }
  if (ReliableUdp_PendingCount() != kept) return -1;
  // The acknowledgements: numbers from 0x80000000 on, never sent.
  std::vector<uint8_t> ack(12 + 4 * kNamed);
  for (int i = 0; i < kNamed; ++i) WriteU32(ack.data() + 12 + 4 * i, 0x80000000u + static_cast<uint32_t>(i));
  WriteU32(ack.data() + 4, 2);
  double spent = 0;
  for (int a = 0; a < kAcks; ++a) {
    WriteU32(ack.data() + 8, 7000000u + static_cast<uint32_t>(a));
    WriteU32(ack.data(), ReliableUdp_Checksum(ack.data() + 4, ack.size() - 4));
    size_t start = 0;
    const auto t0 = Clock::now();
    ReliableUdp_Receive(id, ack.data(), ack.size(), "127.0.0.1", 9, &start);
    spent += std::chrono::duration<double>(Clock::now() - t0).count();
  }
  const bool kept_all = ReliableUdp_PendingCount() == kept;
  Buffer_Free(buffer);
  for (int fd : sinks) pal::net::Close(fd);
  Network_Reset();
  return kept_all ? spent / (kAcks * kNamed) * 1e9 : -1;
}

void BM_ReliableAcknowledgements(benchmark::State& state) {
  Networking_InitFunctions();
  double few = 0, many = 0;
  for (auto _ : state) {
    few = PerNumber(64);
    many = PerNumber(16000);
    if (few <= 0 || many <= 0) {
      state.SkipWithError("the kept packets changed");
      return;
    }
  }
  state.counters["ns_per_number_64"] = few;
  state.counters["ns_per_number_16k"] = many;
  state.counters["ratio"] = many / few;
}
BENCHMARK(BM_ReliableAcknowledgements)->Iterations(1);

}  // namespace
