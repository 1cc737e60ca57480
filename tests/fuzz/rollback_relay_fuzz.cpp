// libFuzzer target of the rollback relay protocol's intake: the fuzzer's
// datagrams (at most 1,200 bytes each, the relay magic put in front when
// the control byte says so) handed to relay protocol objects in each
// connection phase (pinging, waiting for the answer, answered). Nothing may
// crash, assert or read outside the datagram.
#include <arpa/inet.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "pal/clock.h"
#include "rollback/udp.h"
#include "rollback/udp_relay.h"

namespace {

struct World {
  pal::FakeClock clock{1000000000};
  rollback::PollLoop loop;
  rollback::UdpTransport transport;
  std::unique_ptr<rollback::UdpRelayProtocol> phases[3];
  World() {
    pal::InstallClock(&clock);
    transport.Open(0, &loop, nullptr, htonl(INADDR_LOOPBACK));
    // The relay address is this transport's own port: what the objects send
    // comes back to a socket nobody reads.
    const uint16_t port = static_cast<uint16_t>(transport.Socket()->Port());
    for (auto& p : phases) p = std::make_unique<rollback::UdpRelayProtocol>(&transport, 1, htonl(INADDR_LOOPBACK), port, 2, true);
    phases[0]->OnPoll();            // pinging
    phases[1]->SendRequestInfo();   // waiting for the answer
    phases[2]->SendRequestInfo();
    rollback::UdpRelayMsg answer(rollback::UdpRelayMsg::ResponseInfo);
    answer.byte0 = 2;
    uint8_t buffer[1200];
    int n = answer.Write(buffer, sizeof buffer);
    phases[2]->Receive(buffer, n);  // answered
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
  rollback::UdpRelayProtocol& relay = *world.phases[control % 3];
  size_t at = 1;
  while (at + 2 <= size) {
    size_t length = (data[at] | (data[at + 1] << 8)) % (rollback::kMaxDatagram + 1);
    at += 2;
    if (length > size - at) length = size - at;
    std::vector<uint8_t> datagram;
    if (control & 4) datagram.insert(datagram.end(), rollback::kRelayMagic, rollback::kRelayMagic + 8);
    datagram.insert(datagram.end(), data + at, data + at + length);
    if (datagram.size() > rollback::kMaxDatagram) datagram.resize(rollback::kMaxDatagram);
    at += length;
    relay.Receive(datagram.data(), static_cast<int>(datagram.size()));
    rollback::RelayEvent event;
    while (relay.PopEvent(&event)) {
    }
  }
  if (control & 8) relay.OnPoll();
  return 0;
}
