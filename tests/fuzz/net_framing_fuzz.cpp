// libFuzzer target of the readers of received network bytes: the packet
// cutter in each of its modes over the input split into arbitrary reads,
// the client's handshake steps reading the input from a connected socket
// pair, a connected stream socket's receive of framed packets (runs of
// large packets of one size are read straight into their blocks) from
// packets the input damages and splits, and the reliable-UDP check of
// datagrams from many senders. Every
// packet must lie inside the bytes that arrived, and the bytes kept between
// reads must stay within one packet and one read.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "io/buffer_table.h"
#include "net/packet_framing.h"
#include "net/reliable_udp.h"
#include "net/socket_table.h"
#include "net/zz_socket.h"
#include "services/async_event.h"

namespace {

int64_t g_fuzz_now = 0;
volatile uint8_t g_sink = 0;  // every byte of every packet is read
int64_t FuzzNow() { return g_fuzz_now; }

void CutAll(const uint8_t* data, size_t size, CutMode mode) {
  PacketCutter cutter;
  size_t at = 0;
  while (at < size) {
    // The first byte of each read gives its length.
    size_t n = 1 + data[at] % 64;
    ++at;
    if (n > size - at) n = size - at;
    std::vector<uint8_t> read(data + at, data + at + n);  // exactly the read
    at += n;
    cutter.Begin(read.data(), read.size());
    const uint8_t* p = nullptr;
    size_t len = 0;
    bool malformed = false;
    for (size_t turn = 0; turn <= read.size() + cutter.KeptBytes() + 1; ++turn) {
      if (!cutter.Next(mode, &p, &len, &malformed)) break;
      uint8_t sum = 0;
      for (size_t i = 0; i < len; ++i) sum = static_cast<uint8_t>(sum ^ p[i]);
      g_sink = sum;
    }
    if (cutter.KeptBytes() > kPacketCap + kPacketHeaderSize + 64) std::abort();
    // A kept packet start handed to a reader that fills the packet itself.
    size_t payload = 0;
    size_t have_size = 0;
    const uint8_t* have = nullptr;
    if (cutter.KeptPacketStart(data[0], &payload, &have, &have_size)) {
      if (mode != CutMode::kFramedStream && mode != CutMode::kAnswer) std::abort();
      if (have_size >= payload || payload > kPacketCap || have_size + kPacketHeaderSize != cutter.KeptBytes()) {
        std::abort();
      }
      uint8_t sum = 0;
      for (size_t i = 0; i < have_size; ++i) sum = static_cast<uint8_t>(sum ^ have[i]);
      g_sink = sum;
    }
    if (mode == CutMode::kDatagram) cutter.Clear();
  }
}

void Handshake(const uint8_t* data, size_t size) {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return;
  zzSocket client(pair[0], 0);
  client.m_handshakeWanted = true;
  client.m_handshakeStep = 0;
  if (size > 0 && write(pair[1], data, size) < 0) {
    close(pair[1]);
    return;
  }
  shutdown(pair[1], SHUT_WR);
  for (int step = 0; step < 8; ++step) {
    g_fuzz_now += 1000;
    if (client.ProcessKZSHandshake() != 1) break;
  }
  close(pair[1]);
}

// The stream: up to eight framed packets of the size the first byte picks
// (8-64 KiB: the sizes read in runs), then bytes of the input written over
// places it gives (headers included), sent in pieces whose sizes the input
// gives, each piece followed by one receive pass and the async pass that
// frees what it delivered.
void FramedReceive(const uint8_t* data, size_t size) {
  if (size < 2) return;
  const size_t payload = static_cast<size_t>(8192) << (data[0] % 4);
  const int packets = 1 + data[1] % 8;
  std::vector<uint8_t> stream;
  for (int k = 0; k < packets; ++k) {
    uint8_t header[kPacketHeaderSize];
    Packet_WriteHeader(header, static_cast<uint32_t>(payload));
    stream.insert(stream.end(), header, header + kPacketHeaderSize);
    stream.insert(stream.end(), payload, static_cast<uint8_t>(k));
  }
  size_t at = 2;
  for (int change = 0; change < 64 && at + 4 <= size; ++change, at += 4) {
    const size_t place = (data[at] | data[at + 1] << 8 | static_cast<size_t>(data[at + 2]) << 16) % stream.size();
    stream[place] = data[at + 3];
  }
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return;
  {
    zzSocket receiver(pair[0], eSocketType_tcp);
    size_t sent = 0;
    for (int turn = 0; turn < 512 && sent < stream.size(); ++turn) {
      const uint8_t pick = at < size ? data[at + static_cast<size_t>(turn) % (size - at)] : 0xFF;
      size_t piece = 1 + (static_cast<size_t>(pick) * 1021) % (3 * payload);
      if (piece > stream.size() - sent) piece = stream.size() - sent;
      const long n = send(pair[1], stream.data() + sent, piece, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n > 0) sent += static_cast<size_t>(n);
      receiver.ReceiveStream(nullptr);
      Run_ProcessAsyncEvents();
    }
    shutdown(pair[1], SHUT_WR);
    receiver.ReceiveStream(nullptr);
    Run_ProcessAsyncEvents();
  }
  close(pair[1]);
}

void Reliable(const uint8_t* data, size_t size) {
  size_t at = 0;
  char sender[32];
  for (int datagram = 0; at + 2 <= size && datagram < 64; ++datagram) {
    const size_t n = data[at] % 48;
    const uint8_t who = data[at + 1];
    at += 2;
    const size_t take = n < size - at ? n : size - at;
    std::vector<uint8_t> d(data + at, data + at + take);
    at += take;
    std::snprintf(sender, sizeof sender, "127.0.%u.%u", who >> 4, who & 15);
    size_t start = 0;
    if (ReliableUdp_Receive(who & 3, d.data(), d.size(), sender, 4000 + (who & 7), &start)) {
      if (start > d.size()) std::abort();
    }
    g_fuzz_now += 250000;
  }
  ReliableUdp_Reset();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Network_SetClock(FuzzNow);
  // The async pass frees the buffers of the data events it drops, as the
  // engine has it do.
  AsyncEvent_SetBufferRelease([](int32_t index) { Buffer_Delete(index); });
  Network_Settings().connect_timeout_ms = 5;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t* rest = data + 1;
  const size_t n = size - 1;
  switch (data[0] % 7) {
    case 0: CutAll(rest, n, CutMode::kFramedStream); break;
    case 1: CutAll(rest, n, CutMode::kDatagram); break;
    case 2: CutAll(rest, n, CutMode::kRawStream); break;
    case 3: CutAll(rest, n, CutMode::kAnswer); break;
    case 4: Handshake(rest, n); break;
    case 5: Reliable(rest, n); break;
    default: FramedReceive(rest, n); break;
  }
  return 0;
}
