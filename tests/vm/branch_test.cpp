// Branches count themselves; every 4,096th pumps the window messages.
#include <gtest/gtest.h>

#include <string>

#include "interpreter_fixture.h"
#include "pal/message_pump.h"

namespace {

using interp_test::ExpectReal;
using interp_test::InterpreterTest;

// Builds listings with a chosen number of taken branches and runs them while a pump that only
// counts is installed, so a test can tell which branch caused a pump. The fixture owns the pump
// and uninstalls it before the base teardown, so the global pointer does not outlive it.
class CountingPump final : public pal::MessagePump {
 public:
  void PumpPending() override { ++calls; }
  int calls = 0;
};

class BranchTest : public InterpreterTest {
 protected:
  void SetUp() override {
    InterpreterTest::SetUp();
    pal::InstallMessagePump(&pump_);
  }
  void TearDown() override {
    pal::InstallMessagePump(nullptr);
    InterpreterTest::TearDown();
  }
  // n taken branches (b, bt and bf in turn), then the number 1.
  static std::string Branches(int n) {
    std::string source;
    for (int i = 0; i < n; ++i) {
      // The pushed 1 for bt and 0 for bf make both conditional branches taken.
      switch (i % 3) {
        case 0:
          source += "b +1\n";
          break;
        case 1:
          source += "push.i.e 1\nbt +1\n";
          break;
        default:
          source += "push.i.e 0\nbf +1\n";
          break;
      }
    }
    return source + "push.i.e 1\nconv.i.v\nret.v\n";
  }
  CountingPump pump_;
};

TEST_F(BranchTest, EveryFourThousandNinetySixthBranchPumpsOnce) {
  const int32_t short_run = Game().AddCode("short", Branches(4095));
  const int32_t one_more = Game().AddCode("one_more", Branches(1));
  Game().Commit();
  // The counter carries over between runs, so it starts from zero here: 4,095 branches leave it
  // one short, and the second run's single branch reaches 4,096.
  vm::g_interp.branches = 0;
  ExpectReal(Run(short_run), 1);
  EXPECT_EQ(pump_.calls, 0);
  ExpectReal(Run(one_more), 1);
  EXPECT_EQ(pump_.calls, 1);
  EXPECT_EQ(vm::g_interp.branches, 4096u);
}

}  // namespace
