// A steady network pass with nothing arriving allocates nothing: the poll
// set and every per-socket record are kept between frames. The test binary's
// global operator new counts what is allocated while the count is armed.
#include <atomic>
#include <cstdlib>
#include <new>

#include "net/net_fixture.h"

namespace {
std::atomic<bool> g_counting{false};
std::atomic<long> g_allocations{0};
}  // namespace

void* operator new(std::size_t size) {
  if (g_counting.load(std::memory_order_relaxed)) g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  if (g_counting.load(std::memory_order_relaxed)) g_allocations.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(size == 0 ? 1 : size);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using net_test::NetTest;

TEST_F(NetTest, AnIdlePassAllocatesNothing) {
  auto [server, port] = Server(0);
  [[maybe_unused]] auto [udp_server, udp_port] = Server(1);  // a UDP socket polled too
  std::vector<int> sockets;
  for (int i = 0; i < 4; ++i) {
    const int c = static_cast<int>(CallNum("network_create_socket", {Num(0)}));
    ASSERT_EQ(CallNum("network_connect", {Num(c), Str("127.0.0.1"), Num(port)}), 0);
    sockets.push_back(c);
  }
  for (int i = 0; i < 4; ++i) sockets.push_back(static_cast<int>(CallNum("network_create_socket_ext", {Num(1), Num(0)})));
  CallNum("network_set_config", {Num(2), Num(sockets.back())});
  for (int i = 0; i < 5; ++i) Network_Poll();
  DropEvents();
  // The count sees what is allocated.
  g_allocations.store(0);
  g_counting.store(true);
  delete new int(1);
  g_counting.store(false);
  ASSERT_EQ(g_allocations.load(), 1);
  g_allocations.store(0);
  g_counting.store(true);
  for (int i = 0; i < 200; ++i) Network_Poll();
  g_counting.store(false);
  EXPECT_EQ(g_allocations.load(), 0);
}

}  // namespace
