// The network pass against the async pass's locks. The async pass holds the
// async-list lock and the ds lock while the game's events run, and those
// events call the network built-ins (the table lock). A network pass that
// posts its events must therefore not hold the table lock while it waits for
// the pass's locks, or the two threads wait for each other for ever.
#include <gtest/gtest.h>

#include <sys/ioctl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "net_fixture.h"
#include "support/wait_for.h"

using net_test::Event;
using net_test::NetTest;

namespace {

// Bytes of the next datagram waiting on the socket (0: none).
int Waiting(int fd) {
  int n = 0;
  return ioctl(fd, FIONREAD, &n) == 0 ? n : -1;
}

class NetworkPassLocks : public NetTest {};

TEST_F(NetworkPassLocks, ThePollLetsGoOfTheTableLockBeforeItWaitsToPost) {
  const int receiver = static_cast<int>(CallNum("network_create_socket_ext", {Num(1), Num(0)}));
  const int sender = static_cast<int>(CallNum("network_create_socket_ext", {Num(1), Num(0)}));
  ASSERT_GE(receiver, 0);
  ASSERT_GE(sender, 0);
  const int port = Network_Entry(receiver)->socket->m_port;
  const int sender_port = Network_Entry(sender)->socket->m_port;
  const int fd = Network_Entry(receiver)->socket->Fd();
  const int32_t b = Buffer("ping");
  ASSERT_EQ(CallNum("network_send_udp_raw", {Num(sender), Str("127.0.0.1"), Num(port), Num(b), Num(4)}), 4);
  ASSERT_TRUE(WaitFor([&] { return Waiting(fd) > 0; })) << "the datagram never arrived";

  std::atomic<bool> polled{false};
  std::atomic<bool> table_taken{false};
  bool read = false;
  bool table_free = false;
  std::thread poller;
  std::thread taker;
  {
    // What the async pass holds while an event calls a network built-in.
    AsyncListLockGuard list_lock;
    DsLockGuard ds_lock;
    poller = std::thread([&] {
      Network_Poll();
      polled = true;
    });
    // Once the datagram is off the socket the pass is making its event.
    read = WaitFor([&] { return Waiting(fd) == 0; });
    // The game's code in the event, taking the table lock meanwhile.
    taker = std::thread([&] {
      NetworkLockHold hold;
      table_taken = true;
    });
    table_free = WaitFor([&] { return table_taken.load(); });
    EXPECT_FALSE(polled.load()) << "the event is posted only once the pass's locks are free";
  }
  poller.join();
  taker.join();
  EXPECT_TRUE(read);
  EXPECT_TRUE(table_free) << "the poll held the table lock while it waited for the async list and ds locks";

  // The event is the one a poll without contention posts.
  const std::vector<Event> events = TakeEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].Type(), 3);
  EXPECT_EQ(events[0]["id"], std::to_string(receiver));
  EXPECT_EQ(events[0]["size"], "4");
  EXPECT_EQ(events[0]["ip"], "127.0.0.1");
  EXPECT_EQ(events[0]["port"], std::to_string(sender_port));
  EXPECT_FALSE(events[0].Has("message_type"));
  EXPECT_EQ(Text(events[0]), "ping");
}

// Events made under the table lock wait for it to be let go, then come out
// in the order they were made with every key they carried, whether the lock
// was taken once or again inside.
TEST_F(NetworkPassLocks, EventsMadeUnderTheTableLockKeepTheirOrderAndKeys) {
  const int udp = static_cast<int>(CallNum("network_create_socket_ext", {Num(1), Num(0)}));
  ASSERT_GE(udp, 0);
  const int32_t b1 = Buffer("one");
  const int32_t b2 = Buffer("three");
  {
    NetworkLockHold outer;
    Network_PostConnectResult(udp, true);
    {
      NetworkLockHold inner;
      Network_PostDataEvent(udp, b1, 3, 7);
    }
    EXPECT_TRUE(AsyncEvent_Queued().empty()) << "nothing is posted while the lock is held";
    Network_PostConnectEvent(5, 6, 7, 8, "127.0.0.9", false);
    Network_PostDataEvent(udp, b2, 5, -1);
  }
  const std::vector<AsyncPostedData> queued = AsyncEvent_Queued();
  ASSERT_EQ(queued.size(), 4u);
  std::vector<std::vector<std::string>> keys;
  for (const AsyncPostedData& d : queued) {
    EXPECT_EQ(d.subtype, kAsyncSubtypeNetworking);
    DsLockGuard guard;
    std::vector<std::string> names;
    CDsMap* m = DS_GetMap(d.map_index);
    if (m != nullptr) {
      for (CDsMapEntry* e = m->FindFirst(); e != nullptr; e = m->FindNext(&e->key)) {
        names.push_back(RValue_GetStringOrEmpty(&e->key));
      }
    }
    std::sort(names.begin(), names.end());
    keys.push_back(names);
  }
  EXPECT_EQ(queued[0].buffer_index, -1);
  EXPECT_EQ(queued[1].buffer_index, b1);
  EXPECT_EQ(queued[2].buffer_index, -1);
  EXPECT_EQ(queued[3].buffer_index, b2);
  using Names = std::vector<std::string>;
  EXPECT_EQ(keys[0], (Names{"id", "ip", "port", "socket", "succeeded", "type"}));
  EXPECT_EQ(keys[1], (Names{"buffer", "id", "ip", "message_type", "port", "size", "type"}));
  EXPECT_EQ(keys[2], (Names{"id", "ip", "other_port", "port", "socket", "type"}));
  EXPECT_EQ(keys[3], (Names{"buffer", "id", "ip", "port", "size", "type"}));

  const std::vector<Event> events = TakeEvents();
  ASSERT_EQ(events.size(), 4u);
  const std::string port = std::to_string(Network_Entry(udp)->socket->m_port);
  EXPECT_EQ(events[0]["type"], "4");
  EXPECT_EQ(events[0]["succeeded"], "1");
  EXPECT_EQ(events[0]["port"], port);
  EXPECT_EQ(events[1]["type"], "3");
  EXPECT_EQ(events[1]["message_type"], "7");
  EXPECT_EQ(Text(events[1]), "one");
  EXPECT_EQ(events[2]["type"], "2");
  EXPECT_EQ(events[2]["id"], "5");
  EXPECT_EQ(events[2]["socket"], "6");
  EXPECT_EQ(events[2]["port"], "7");
  EXPECT_EQ(events[2]["other_port"], "8");
  EXPECT_EQ(events[2]["ip"], "127.0.0.9");
  EXPECT_EQ(events[3]["size"], "5");
  EXPECT_EQ(Text(events[3]), "three");
}

}  // namespace
