// Broadcast and link-local multicast, only inside a network namespace the
// test makes (`unshare -rn`): a veth pair v0/v1 with 10.99.0.1/24 and
// 10.99.0.2/24, a default route on v0. The test binary runs itself inside
// it for the one inner test, which never runs on the host.
#include <net/if.h>

#include <cstdlib>
#include <cstring>
#include <set>

#include "net/net_fixture.h"
#include "support/own_network.h"
#include "support/test_needs.h"

namespace {

using net_test::Event;

const char* kSetup = R"SH(
set -e
ip link set lo up
ip link add v0 type veth peer name v1
ip addr add 10.99.0.1/24 dev v0
ip addr add 10.99.0.2/24 dev v1
ip link set v0 up
ip link set v1 up
ip route add default dev v0
# The broadcast leaves v0 from 10.99.0.1 and comes back in on v1.
for f in all v0 v1; do
  echo 1 > /proc/sys/net/ipv4/conf/$f/accept_local
  echo 0 > /proc/sys/net/ipv4/conf/$f/rp_filter
done
i=0
while ip -6 addr | grep -q tentative; do
  i=$((i + 1)); [ $i -lt 200 ] || exit 3; sleep 0.05
done
NET_NAMESPACE_INNER=1 exec "$0" --gtest_filter=NetNamespace.DISABLED_Inner --gtest_also_run_disabled_tests
)SH";

TEST(NetBroadcast, BroadcastAndMulticastInAPrivateNetwork) {
  if (!engine_test::OwnNetworkAllowed()) {
    ENGINE_NEEDS() << "unshare -rn is refused here: the broadcast test runs only in a namespace of its own";
  }
  const engine_test::OwnNetworkRun run = engine_test::RunSelfInOwnNetwork(kSetup);
  ASSERT_TRUE(run.ran);
  EXPECT_TRUE(run.passed) << run.output;
  EXPECT_NE(run.output.find("[  PASSED  ] 1 test"), std::string::npos) << run.output;
}

}  // namespace

// The inner test: run only inside the namespace above (disabled, so never
// on the host).
class NetNamespace : public net_test::NetTest {};

TEST_F(NetNamespace, DISABLED_Inner) {
  ASSERT_NE(std::getenv("NET_NAMESPACE_INNER"), nullptr) << "only inside the test's namespace";
  const int sender = static_cast<int>(CallNum("network_create_socket_ext", {Num(1), Num(0)}));
  const int receiver = static_cast<int>(CallNum("network_create_socket_ext", {Num(1), Num(0)}));
  ASSERT_GE(sender, 0);
  ASSERT_GE(receiver, 0);
  const int port = Network_Entry(receiver)->socket->m_port;
  const int32_t first = Buffer("broadcast one");
  EXPECT_EQ(CallNum("network_send_broadcast", {Num(sender), Num(port), Num(first), Num(13)}), 13) << Lines();
  std::vector<Event> events = EventsUntil(1, 3000);
  ASSERT_GE(events.size(), 1u) << Lines();
  EXPECT_EQ(std::string(events[0].payload.begin(), events[0].payload.end()), "broadcast one");
  EXPECT_NE(events[0]["ip"].find("10.99.0.1"), std::string::npos) << events[0]["ip"];
  EXPECT_EQ(events[0]["id"], std::to_string(receiver));
  // A port past 65535 is refused, not cut to the receiver's.
  DropEvents();
  EXPECT_EQ(CallNum("network_send_broadcast", {Num(sender), Num(port + 65536), Num(first), Num(13)}), -1);
  EXPECT_TRUE(Logged("network_send_broadcast - port " + std::to_string(port + 65536) + " is out of range"));
  PollUntil([] { return false; }, 300);
  EXPECT_TRUE(TakeEvents().empty()) << "nothing arrived";
  // Multicast on both: the receiver joins ff02::1 on v0 and v1; the sender's
  // broadcast also goes to ff02::1 on every link-local interface.
  Network_Poll();
  CallNum("network_set_config", {Num(6), Num(sender)});
  CallNum("network_set_config", {Num(6), Num(receiver)});
  const uint32_t v0 = if_nametoindex("v0");
  const uint32_t v1 = if_nametoindex("v1");
  const std::set<uint32_t>& joined = Network_Entry(receiver)->socket->m_joined;
  EXPECT_EQ(joined.count(v0), 1u);
  EXPECT_EQ(joined.count(v1), 1u);
  DropEvents();
  const int32_t second = Buffer("broadcast two");
  CallNum("network_send_broadcast", {Num(sender), Num(port), Num(second), Num(13)});
  PollUntil([] { return false; }, 500);
  std::set<std::string> sources;
  int copies = 0;
  for (const Event& e : TakeEvents()) {
    if (std::string(e.payload.begin(), e.payload.end()) != "broadcast two") continue;
    ++copies;
    sources.insert(e["ip"]);
  }
  // The IPv4 copy and at least one link-local copy (multicast loop may
  // bring each twice).
  EXPECT_GE(copies, 2);
  bool link_local = false;
  for (const std::string& s : sources) link_local |= s.rfind("fe80:", 0) == 0 && s.find('%') != std::string::npos;
  EXPECT_TRUE(link_local) << copies;
  // v1's link-local address removed: left at the next frame; back: joined again.
  char v1_address[96] = {};
  {
    std::FILE* p = popen("ip -6 -o addr show dev v1 scope link | awk '{print $4}'", "r");
    ASSERT_NE(p, nullptr);
    ASSERT_NE(std::fgets(v1_address, sizeof v1_address, p), nullptr);
    pclose(p);
    v1_address[std::strcspn(v1_address, "\n")] = '\0';
  }
  ASSERT_EQ(std::system(("ip -6 addr del " + std::string(v1_address) + " dev v1").c_str()), 0);
  ASSERT_TRUE(PollUntil([&] { return joined.count(v1) == 0; }, 3000));
  EXPECT_EQ(joined.count(v0), 1u);
  ASSERT_EQ(std::system(("ip -6 addr add " + std::string(v1_address) + " dev v1 nodad").c_str()), 0);
  EXPECT_TRUE(PollUntil([&] { return joined.count(v1) == 1; }, 3000));
}
