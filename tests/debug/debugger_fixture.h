// The debugger tests' fixture: a clean engine state below the world, the
// console lines, the link started on a free loopback port, a fake clock
// for the link and the profiler, and Drive, which runs a client script on
// its own thread while the test's thread polls the link (bounded in time).
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/console.h"
#include "debug/debug_client.h"
#include "debug/debugger.h"
#include "debug/debugger_commands.h"
#include "debug/profiler.h"
#include "ds/ds_store.h"
#include "io/buffer_table.h"
#include "net/socket_table.h"
#include "services/game_header.h"
#include "value/error.h"
#include "value/value_fixture.h"
#include "vm/debug_support.h"

namespace debug_test {

inline std::atomic<int64_t> g_fake_now{0};
inline int64_t FakeNow() { return g_fake_now.load(); }

// A port nobody listens on now (the system's pick, released).
inline int FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

// Holds a TCP port on 127.0.0.1 (listening) for the scope; fd -1 when the
// port was taken.
struct HeldPort {
  explicit HeldPort(int port) {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 1) != 0) {
      ::close(fd);
      fd = -1;
    }
  }
  ~HeldPort() {
    if (fd >= 0) ::close(fd);
  }
  HeldPort(const HeldPort&) = delete;
  HeldPort& operator=(const HeldPort&) = delete;
  int fd = -1;
};

// The first of `count` ports in a row that nothing holds now, 0 when none
// was found. They are looked for below the system's range for outgoing
// connections (/proc/sys/net/ipv4/ip_local_port_range): every connection
// the other tests make takes a port in that range, and its closed
// connections keep theirs for a minute, so a run of free ports there is
// rare while the suite runs.
inline int FreePortRun(int count) {
  int low = 32768;
  if (FILE* f = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
    if (std::fscanf(f, "%d", &low) != 1) low = 32768;
    std::fclose(f);
  }
  const int first = 20000;
  const int last = low - count;  // the run's last base
  if (last <= first) return 0;
  unsigned seed = static_cast<unsigned>(::getpid()) * 2654435761u;
  for (int attempt = 0; attempt < 200; ++attempt) {
    seed = seed * 1103515245u + 12345u;
    const int base = first + static_cast<int>((seed >> 8) % static_cast<unsigned>(last - first));
    std::vector<std::unique_ptr<HeldPort>> held;
    bool all = true;
    for (int k = 0; all && k < count; ++k) {
      held.push_back(std::make_unique<HeldPort>(base + k));
      all = held.back()->fd >= 0;
    }
    if (all) return base;
  }
  return 0;
}

class DebuggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    value_test::ResetValueSubsystem();
    value_test::TestNames().lines.clear();
    Console_SetOutputCallback(value_test::CollectLine);
    Error_ResetState();
    Error_SetShowDialogs(false);
    DS_ResetTables();
    Buffer_ResetTable();
    Network_Reset();
    Debug_ResetState();
    DebugSupport_ResetState();
    GameHeader().format2 = true;
    GameHeader().debugger_quiet = 0;
    g_fake_now = 1'000'000'000;
  }
  void TearDown() override {
    Debug_ResetState();
    DebugSupport_ResetState();
    Profiler_Shutdown();
    Profiler_SetClock(nullptr);
    Network_SetClock(nullptr);
    Network_Reset();
    DS_ResetTables();
    Buffer_ResetTable();
    GameHeader() = GameHeaderData{};
    Console_SetOutputCallback(nullptr);
    value_test::ResetValueSubsystem();
  }

  // Starts the link on a free port; its port.
  int Start(const char* ping_host = nullptr, int ping_port = 0) {
    const int port = FreePort();
    EXPECT_TRUE(Debug_StartServer(port, ping_host, ping_port, true));
    return Debug_ServerPort();
  }

  // Runs the client script on a thread while this thread ticks the link,
  // for at most timeout_ms.
  static void Drive(const std::function<void()>& script, int timeout_ms = 10000) {
    std::atomic<bool> done{false};
    std::thread t([&] {
      script();
      done = true;
    });
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!done && std::chrono::steady_clock::now() < end) {
      Debug_PollServer(2);
      Debug_Tick();
    }
    t.join();
    EXPECT_TRUE(done.load()) << "the client did not finish in time";
  }

  // Ticks the link for the time (or until the predicate holds).
  static void Pump(int ms, const std::function<bool()>& until = nullptr) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
      Debug_PollServer(2);
      Debug_Tick();
      if (until && until()) return;
    }
  }

  // Connects a client and sends the (empty) breakpoint list.
  static bool Attach(DebugClient& c, int port) {
    bool ok = false;
    Drive([&] { ok = c.Connect(port, 5000) && c.Send(9, Bytes().U32(0).data); });
    Pump(2000, [] { return Debug_IsConnected() && Debug_Link().breakpoints_received; });
    return ok && Debug_IsConnected();
  }

  // One request and its reply.
  static Reader Ask(DebugClient& c, uint32_t command, const std::vector<uint8_t>& payload = {}) {
    std::vector<uint8_t> reply;
    Drive([&] {
      if (c.Send(command, payload)) reply = c.Receive(5000);
    });
    return Reader(std::move(reply));
  }

  static bool Logged(const std::string& text) {
    for (const auto& line : value_test::TestNames().lines) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }
  static int LoggedCount(const std::string& text) {
    int n = 0;
    for (const auto& line : value_test::TestNames().lines) n += line.find(text) != std::string::npos ? 1 : 0;
    return n;
  }
};

}  // namespace debug_test
