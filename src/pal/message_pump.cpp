#include "pal/message_pump.h"

namespace pal {

namespace {
NullMessagePump g_null_pump;
// The installed pump; null means the null pump.
std::atomic<MessagePump*> g_pump{nullptr};
}  // namespace

MessagePump& GetMessagePump() {
  MessagePump* pump = g_pump.load(std::memory_order_acquire);
  return pump ? *pump : g_null_pump;
}

NullMessagePump& GetNullMessagePump() { return g_null_pump; }

MessagePump* InstallMessagePump(MessagePump* pump) {
  return g_pump.exchange(pump == &g_null_pump ? nullptr : pump, std::memory_order_acq_rel);
}

}  // namespace pal
