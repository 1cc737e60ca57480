// Pumping the main thread's pending window messages. The window system
// installs its own pump; until then (and in headless runs and tests) the null
// pump is in place, which has no messages and only counts how often it was
// asked.
#pragma once

#include <atomic>
#include <cstdint>

namespace pal {

class MessagePump {
 public:
  virtual ~MessagePump() = default;
  // Handles every message pending now and returns without waiting.
  virtual void PumpPending() = 0;
  // Queues the quit message, which a later PumpPending hands out. The null
  // pump has no queue: nothing is posted.
  virtual void PostQuit() {}
};

class NullMessagePump final : public MessagePump {
 public:
  void PumpPending() override { calls_.fetch_add(1); }
  uint64_t Calls() const { return calls_.load(); }
  void ResetCalls() { calls_.store(0); }

 private:
  std::atomic<uint64_t> calls_{0};
};

// The installed pump (the process-wide null pump unless another is installed).
MessagePump& GetMessagePump();
// The null pump that is used while nothing else is installed.
NullMessagePump& GetNullMessagePump();
// Installs a pump; null restores the null pump. Returns the previous one
// (null for the null pump). The caller keeps ownership.
MessagePump* InstallMessagePump(MessagePump* pump);

}  // namespace pal
