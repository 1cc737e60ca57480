// Helpers of the memory manager's tests: console and out-of-memory capture,
// counters, byte checks and fresh buckets.
#pragma once

#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "core/console.h"
#include "core/memory_manager.h"

namespace memory_test {

// Collects the console's lines for its lifetime.
class ConsoleCapture {
 public:
  ConsoleCapture() {
    std::lock_guard<std::mutex> hold(Mutex());
    Lines().clear();
    Console_SetOutputCallback(&Record);
  }
  ~ConsoleCapture() { Console_SetOutputCallback(nullptr); }
  ConsoleCapture(const ConsoleCapture&) = delete;
  ConsoleCapture& operator=(const ConsoleCapture&) = delete;

  std::vector<std::string> lines() const {
    std::lock_guard<std::mutex> hold(Mutex());
    return Lines();
  }
  bool Contains(const std::string& text) const {
    for (const std::string& line : lines()) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }

 private:
  static std::mutex& Mutex() {
    static std::mutex mutex;
    return mutex;
  }
  static std::vector<std::string>& Lines() {
    static std::vector<std::string> lines;
    return lines;
  }
  static void Record(const char* text) {
    std::lock_guard<std::mutex> hold(Mutex());
    Lines().emplace_back(text);
  }
};

// Installs an out-of-memory callback that records its calls.
class OutOfMemoryRecorder {
 public:
  OutOfMemoryRecorder() {
    calls() = 0;
    text().clear();
    flag() = false;
    MemoryManager::SetOutOfMemoryCallback(&Record);
  }
  ~OutOfMemoryRecorder() { MemoryManager::SetOutOfMemoryCallback(nullptr); }
  OutOfMemoryRecorder(const OutOfMemoryRecorder&) = delete;
  OutOfMemoryRecorder& operator=(const OutOfMemoryRecorder&) = delete;

  static int& calls() {
    static int n = 0;
    return n;
  }
  static std::string& text() {
    static std::string t;
    return t;
  }
  static bool& flag() {
    static bool f = false;
    return f;
  }

 private:
  static void Record(const char* message, bool f) {
    ++calls();
    text() = message;
    flag() = f;
  }
};

inline MemoryStats Stats() {
  MemoryStats stats;
  MemoryManager::GetStats(&stats);
  return stats;
}

inline uint32_t Read32(const void* at) {
  uint32_t value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

inline uintptr_t Address(const void* p) { return reinterpret_cast<uintptr_t>(p); }

// True when the n bytes at p all hold value.
inline bool AllBytesAre(const void* p, size_t n, unsigned char value) {
  const auto* bytes = static_cast<const unsigned char*>(p);
  for (size_t i = 0; i < n; ++i) {
    if (bytes[i] != value) return false;
  }
  return true;
}

// A bucket must live as long as its pools stay registered, that is for the
// whole process: the tests' buckets are made fresh for each run and never
// deleted.
template <typename Bucket>
Bucket& FreshBucket() {
  return *new Bucket;
}

}  // namespace memory_test
