// libFuzzer target of the rollback peer protocol's intake: the fuzzer's
// datagrams (at most 1,200 bytes each) handed to an endpoint that is
// synchronising, one that is running and one that is disconnected, the
// magic and sequence number optionally made right so the handlers behind
// the checks are reached. Nothing may crash, assert or read outside the
// datagram.
#include <arpa/inet.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "pal/clock.h"
#include "rollback/udp.h"
#include "rollback/udp_proto.h"

namespace {

// Link hands the endpoint pointers to its own side's loop, transport and arrays, so a Side must
// stay at one address while it is in use.
struct Side : rollback::DatagramHandler {
  rollback::PollLoop loop;
  rollback::UdpTransport transport;
  rollback::UdpProtocol endpoint;
  rollback::ConnectStatus status[4];
  int join_frames[4] = {};
  void OnPeerDatagram(const sockaddr_in& source, const uint8_t* bytes, int length) override {
    if (endpoint.Accepts(source, bytes, length)) endpoint.ReceiveDatagram(bytes, length);
  }
};

uint32_t Loopback() { return htonl(INADDR_LOOPBACK); }

// Both transports open before either Setup, since each endpoint is given the port the other side's
// socket got.
void Link(Side& a, Side& b) {
  a.transport.Open(0, &a.loop, &a, Loopback());
  b.transport.Open(0, &b.loop, &b, Loopback());
  a.endpoint.Setup(&a.transport, &a.loop, 1, Loopback(), static_cast<uint16_t>(b.transport.Socket()->Port()),
                   a.status, a.join_frames, 0);
  b.endpoint.Setup(&b.transport, &b.loop, 0, Loopback(), static_cast<uint16_t>(a.transport.Socket()->Port()),
                   b.status, b.join_frames, 0);
}

// Runs the two loops in turn until both endpoints are running; the limit of 40 rounds keeps a
// handshake that never completes from hanging the start.
void Synchronise(Side& a, Side& b) {
  a.endpoint.StartSync();
  b.endpoint.StartSync();
  for (int i = 0; i < 40 && !(a.endpoint.IsRunning() && b.endpoint.IsRunning()); ++i) {
    a.loop.RunOnce();
    b.loop.RunOnce();
  }
}

struct World {
  pal::FakeClock clock{1000000000};
  Side syncing, syncing_peer, running, running_peer, closing, closing_peer;
  World() {
    pal::InstallClock(&clock);
    Link(syncing, syncing_peer);
    // The loop of syncing_peer is never run, so no answer from it moves this endpoint on.
    syncing.endpoint.StartSync();
    Link(running, running_peer);
    Synchronise(running, running_peer);
    Link(closing, closing_peer);
    Synchronise(closing, closing_peer);
    closing.endpoint.BeginShutdown();
  }
};

World& TheWorld() {
  // Built once and kept for the whole process, so what one input does to an endpoint carries over
  // to the next.
  static World* world = new World;
  return *world;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  World& world = TheWorld();
  if (size < 1) return 0;
  const uint8_t control = data[0];
  Side* sides[] = {&world.syncing, &world.running, &world.closing};
  // Values 0, 1 and 2 pick syncing, running and closing; 3 wraps round to syncing.
  Side& side = *sides[(control & 3) % 3];
  Side& peer = &side == &world.syncing ? world.syncing_peer : &side == &world.running ? world.running_peer
                                                                                      : world.closing_peer;
  size_t at = 1;
  // A control byte of 5 picks the running side with patching on, and its first patched datagram
  // carries 0x0501.
  uint16_t sequence = static_cast<uint16_t>(control << 8);
  while (at + 2 <= size) {
    // The length is little-endian: with a 1,200-byte limit, bytes B1 04 give 1201, which wraps to
    // 0. The loop condition keeps at within size, so the subtraction below can't underflow.
    size_t length = (data[at] | (data[at + 1] << 8)) % (rollback::kMaxDatagram + 1);
    at += 2;
    if (length > size - at) length = size - at;
    std::vector<uint8_t> datagram(data + at, data + at + length);  // exactly the datagram
    at += length;
    // The magic fills bytes 5 and 6 and the sequence bytes 7 and 8, hence the minimum of 9;
    // shorter datagrams go in unpatched and use up no number.
    if ((control & 4) && datagram.size() >= 9) {
      const uint16_t magic = peer.endpoint.Magic();
      std::memcpy(datagram.data() + 5, &magic, 2);
      ++sequence;
      std::memcpy(datagram.data() + 7, &sequence, 2);
    }
    // Called directly, so the Accepts test in OnPeerDatagram is bypassed.
    side.endpoint.ReceiveDatagram(datagram.data(), static_cast<int>(datagram.size()));
    rollback::UdpProtocol::Event event;
    while (side.endpoint.PopEvent(&event)) {
    }
  }
  if (control & 8) side.endpoint.OnPoll();
  return 0;
}
