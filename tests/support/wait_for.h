// Polls a condition every 200 us until it holds or the time limit (5 s by
// default) has passed; true when it held. For tests that wait on another
// thread: every wait is bounded.
#pragma once

#include <chrono>
#include <thread>

template <typename F>
bool WaitFor(F done, std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return done();
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}
