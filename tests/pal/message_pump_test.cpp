/*
 * Checks that ProcessMessages() runs the current message pump once per call, falling back to the
 * counting null pump when none is installed. The last test drives a window's pump directly and
 * follows a quit message from the queue to the thread message procedure.
 */
#include "pal/message_pump.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/process_messages.h"
#include "pal/window_system.h"

namespace {

class CountingPump final : public pal::MessagePump {
 public:
  void PumpPending() override { ++calls; }
  int calls = 0;
};

TEST(MessagePumpTest, NullPumpIsTheDefaultAndCounts) {
  pal::NullMessagePump& null_pump = pal::GetNullMessagePump();
  EXPECT_EQ(&pal::GetMessagePump(), &null_pump);
  // The shared null pump may already have counted calls, so the test compares with the count
  // before.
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

// The recording procedure is a free function with no context argument, so its messages go to
// static storage. A test must clear the list before using it.
std::vector<uint32_t>& ThreadMessages() {
  static std::vector<uint32_t> messages;
  return messages;
}
void RecordThreadMessage(uint32_t message, pal::win::WParam, pal::win::LParam) {
  ThreadMessages().push_back(message);
}

TEST(MessagePumpTest, AWindowsPumpQueuesTheQuitUntilTheWindowIsDestroyed) {
  using pal::win::WM_QUIT;
  ThreadMessages().clear();
  pal::NullWindowSystem windows;
  windows.SetProcedures(nullptr, RecordThreadMessage);
  ASSERT_TRUE(windows.CreateWindow(pal::WindowDesc{}));
  pal::WindowMessagePump pump(&windows);
  pump.PostQuit();
  EXPECT_TRUE(ThreadMessages().empty()) << "queued, not handled at once";
  pump.PumpPending();
  EXPECT_EQ(ThreadMessages(), std::vector<uint32_t>{WM_QUIT}) << "handed out as a thread message";

  // A quit still queued goes with the window.
  pump.PostQuit();
  windows.DestroyWindow();
  ASSERT_TRUE(windows.CreateWindow(pal::WindowDesc{}));
  pump.PumpPending();
  // The one entry is the quit delivered earlier; a quit surviving the old window would make it
  // two.
  EXPECT_EQ(ThreadMessages().size(), 1u);

  // The null pump has no queue: nothing is posted.
  pal::GetNullMessagePump().PostQuit();
  pump.PumpPending();
  EXPECT_EQ(ThreadMessages().size(), 1u);
}

}  // namespace
