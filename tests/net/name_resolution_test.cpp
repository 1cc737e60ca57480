// Host names that resolve to IPv6 and IPv4 addresses, only inside a network
// and mount namespace the test makes (`unshare -rmn`): the loopback up and a
// hosts file of the test's own bound over /etc/hosts, so every name is
// answered from the file and nothing leaves the namespace. The test binary
// runs itself inside it for the one inner test, which never runs on the host.
#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "net/net_fixture.h"
#include "pal/net_socket.h"
#include "support/test_needs.h"

namespace {


// "localhost" listed as the IPv6 loopback only; "dual.test" as both
// loopbacks, the IPv6 one first; "six.test" as the IPv6 loopback only.
const char* kResolveSetup = R"SH(
set -e
ip link set lo up
dir=$(mktemp -d)
printf "::1 localhost\n::1 dual.test\n127.0.0.1 dual.test\n::1 six.test\n" > "$dir/hosts"
mount --bind "$dir/hosts" /etc/hosts
NET_RESOLVE_INNER=1 exec "$0" --gtest_filter=NameResolutionInner.DISABLED_Inner --gtest_also_run_disabled_tests
)SH";

bool ResolveNamespacesAllowed() { return std::system("unshare -rmn true >/dev/null 2>&1") == 0; }

TEST(NameResolution, IPv4AddressesWinAndLocalhostIsTheIPv4Loopback) {
  if (!ResolveNamespacesAllowed()) {
    ENGINE_NEEDS() << "unshare -rmn is refused here: the resolution test runs only in namespaces of its own";
  }
  char self[4096] = {};
  ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
  const std::string command = std::string("unshare -rmn sh -c '") + kResolveSetup + "' '" + self + "' 2>&1";
  std::FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[4096];
  size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  const int status = pclose(pipe);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
  EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}

}  // namespace

// The inner test: run only inside the namespaces above (disabled, so never
// on the host).
class NameResolutionInner : public net_test::NetTest {};

TEST_F(NameResolutionInner, DISABLED_Inner) {
  ASSERT_NE(std::getenv("NET_RESOLVE_INNER"), nullptr) << "only inside the test's namespaces";
  const struct {
    const char* host;
    const char* text;
  } cases[] = {
      {"localhost", "127.0.0.1"},         // whatever the hosts file says
      {"dual.test", "127.0.0.1"},         // the IPv4 address, though listed second
      {"six.test", "::1"},                // no IPv4 address: the IPv6 one
      {"::ffff:127.0.0.1", "127.0.0.1"},  // a mapped address is an IPv4 one
      {"::1", "::1"},
      {"127.0.0.1", "127.0.0.1"},
      {"no-such-host.invalid", ""},       // in no file, and no name server reachable
  };
  for (const auto& c : cases) {
    const RValue r = Call("network_resolve", {Str(c.host)});
    EXPECT_STREQ(RValue_GetStringOrEmpty(&r), c.text) << c.host;
  }

  // A peer listening on the IPv4 loopback only is reached by those names.
  const int listener = pal::net::Open(true);
  ASSERT_GE(listener, 0);
  ASSERT_EQ(pal::net::Bind(listener, pal::net::MappedAddress(htonl(0x7F000001), 0)), 0);
  ASSERT_EQ(pal::net::Listen(listener, 4), 0);
  const int tcp_port = pal::net::LocalPort(listener);
  for (const char* host : {"localhost", "dual.test"}) {
    const int s = static_cast<int>(CallNum("network_create_socket", {Num(0)}));
    EXPECT_EQ(CallNum("network_connect_raw", {Num(s), Str(host), Num(tcp_port)}), 0) << host << Lines();
    EXPECT_STREQ(Network_Entry(s)->socket->m_addressText, ("127.0.0.1:" + std::to_string(tcp_port)).c_str()) << host;
    Call("network_destroy", {Num(s)});
  }
  pal::net::Close(listener);

  const int receiver = pal::net::Open(false);
  ASSERT_GE(receiver, 0);
  ASSERT_EQ(pal::net::Bind(receiver, pal::net::MappedAddress(htonl(0x7F000001), 0)), 0);
  const int udp_port = pal::net::LocalPort(receiver);
  const int udp = static_cast<int>(CallNum("network_create_socket", {Num(1)}));
  const int32_t b = Buffer("to the IPv4 loopback");
  EXPECT_EQ(CallNum("network_send_udp_raw", {Num(udp), Str("dual.test"), Num(udp_port), Num(b), Num(20)}), 20)
      << Lines();
  pollfd p{receiver, POLLIN, 0};
  ASSERT_EQ(pal::net::Poll(&p, 1, 3000), 1);
  char got[64] = {};
  EXPECT_EQ(::recv(receiver, got, sizeof got, 0), 20);
  EXPECT_STREQ(got, "to the IPv4 loopback");
  pal::net::Close(receiver);
}
