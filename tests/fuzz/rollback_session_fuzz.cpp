// libFuzzer target of a running peer-to-peer session's intake: two players
// of the rollback tests' small game seated by the tests' relay and running,
// then the fuzzer's datagrams handed to one of them as if they came from
// the relay (peer datagrams, whose byte 0 picks the endpoint, and relay
// messages), each followed by the session's poll and a frame. Whatever a
// peer or the relay sends, the session must not crash or assert.
#include <arpa/inet.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "peer_fixture.h"

namespace {

struct World {
  rollback_test::TestRelay relay{2, 9};
  rollback_test::Peer a, b;
  sockaddr_in relay_address{};
  World() {
    a.Build(relay.Port());
    b.Build(relay.Port());
    rollback_test::RunPeers(relay, {&a, &b}, 40, 20);
    relay_address = rollback::MakeAddress(htonl(INADDR_LOOPBACK), relay.Port());
  }
};

World& TheWorld() {
  static World* world = new World;
  return *world;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  World& world = TheWorld();
  if (size < 1) return 0;
  const uint8_t control = data[0];
  size_t at = 1;
  while (at + 2 <= size) {
    size_t length = (data[at] | (data[at + 1] << 8)) % (rollback::kMaxDatagram + 1);
    at += 2;
    if (length > size - at) length = size - at;
    std::vector<uint8_t> datagram;
    const bool relay_message = (control & 1) != 0;
    if (relay_message) datagram.insert(datagram.end(), rollback::kRelayMagic, rollback::kRelayMagic + 8);
    datagram.insert(datagram.end(), data + at, data + at + length);
    if (datagram.size() > rollback::kMaxDatagram) datagram.resize(rollback::kMaxDatagram);
    at += length;
    // With bit 2 the peer datagram names the remote player's endpoint and
    // carries its magic and the next sequence number, so the handlers
    // behind the checks are reached.
    if (!relay_message && (control & 4) && datagram.size() >= 9) {
      const int remote = 1 - world.a.session->LocalPlayer();
      const rollback::UdpProtocol* endpoint = world.a.session->Endpoint(remote);
      if (endpoint != nullptr) {
        datagram[0] = static_cast<uint8_t>(remote);
        const uint16_t magic = endpoint->RemoteMagic();
        std::memcpy(datagram.data() + 5, &magic, 2);
        const uint16_t next = static_cast<uint16_t>(endpoint->LastReceivedSequence() + 1);
        std::memcpy(datagram.data() + 7, &next, 2);
      }
    }
    if (relay_message) {
      world.a.session->OnRelayDatagram(world.relay_address, datagram.data(), static_cast<int>(datagram.size()));
    } else {
      world.a.session->OnPeerDatagram(world.relay_address, datagram.data(), static_cast<int>(datagram.size()));
    }
  }
  world.a.Turn();
  if (control & 2) {
    world.relay.Poll();
    world.b.Turn();
  }
  return 0;
}
