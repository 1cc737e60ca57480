// Two protocol endpoints talking over loopback sockets in one process,
// with the fake clock, so every timed rule is checked without waiting.
#pragma once

#include <arpa/inet.h>

#include <memory>
#include <vector>

#include "pal/clock.h"
#include "rollback/udp.h"
#include "rollback/udp_proto.h"

namespace rollback_test {

inline uint32_t Loopback() { return htonl(INADDR_LOOPBACK); }

// One side: a transport on 127.0.0.1 and its endpoint toward the other.
struct Side : rollback::DatagramHandler {
  rollback::PollLoop loop;
  rollback::UdpTransport transport;
  rollback::UdpProtocol endpoint;
  rollback::ConnectStatus status[4];
  int join_frames[4] = {};
  int datagrams = 0;

  void Open() { transport.Open(0, &loop, this, Loopback()); }
  void OnPeerDatagram(const sockaddr_in& source, const uint8_t* bytes, int length) override {
    ++datagrams;
    if (endpoint.Accepts(source, bytes, length)) endpoint.ReceiveDatagram(bytes, length);
  }
  std::vector<rollback::UdpProtocol::Event> Events() {
    std::vector<rollback::UdpProtocol::Event> events;
    rollback::UdpProtocol::Event e;
    while (endpoint.PopEvent(&e)) events.push_back(e);
    return events;
  }
};

struct EndpointPair {
  pal::FakeClock clock{1000000000};  // starts at 1,000,000 ms
  pal::ScopedClock scoped{&clock};
  Side a, b;

  EndpointPair() {
    a.Open();
    b.Open();
    a.endpoint.Setup(&a.transport, &a.loop, 1, Loopback(), static_cast<uint16_t>(b.transport.Socket()->Port()),
                     a.status, a.join_frames, 0);
    b.endpoint.Setup(&b.transport, &b.loop, 0, Loopback(), static_cast<uint16_t>(a.transport.Socket()->Port()),
                     b.status, b.join_frames, 0);
  }
  void Pump(int rounds = 8) {
    for (int i = 0; i < rounds; ++i) {
      a.loop.RunOnce();
      b.loop.RunOnce();
    }
  }
  void Advance(int ms) { clock.Advance(static_cast<int64_t>(ms) * 1000); }
  void Synchronise() {
    a.endpoint.StartSync();
    b.endpoint.StartSync();
    for (int i = 0; i < 40 && !(a.endpoint.IsRunning() && b.endpoint.IsRunning()); ++i) Pump(1);
  }
};

}  // namespace rollback_test
