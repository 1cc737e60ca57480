#include "pal/message_pump.h"

#include <gtest/gtest.h>

#include "core/process_messages.h"

namespace {

class CountingPump final : public pal::MessagePump {
 public:
  void PumpPending() override { ++calls; }
  int calls = 0;
};

TEST(MessagePumpTest, NullPumpIsTheDefaultAndCounts) {
  pal::NullMessagePump& null_pump = pal::GetNullMessagePump();
  EXPECT_EQ(&pal::GetMessagePump(), &null_pump);
  const uint64_t before = null_pump.Calls();
  ProcessMessages();
  ProcessMessages();
  EXPECT_EQ(null_pump.Calls(), before + 2);
  null_pump.ResetCalls();
  EXPECT_EQ(null_pump.Calls(), 0u);
}

TEST(MessagePumpTest, ProcessMessagesPumpsTheInstalledPumpOnce) {
  CountingPump pump;
  pal::MessagePump* previous = pal::InstallMessagePump(&pump);
  EXPECT_EQ(previous, nullptr);
  ProcessMessages();
  EXPECT_EQ(pump.calls, 1);
  EXPECT_EQ(pal::InstallMessagePump(nullptr), &pump);
  EXPECT_EQ(&pal::GetMessagePump(), &pal::GetNullMessagePump());
}

}  // namespace
