// How the platform core reports a runtime error: to the debug console until a
// reporter is installed, to the reporter afterwards.
#include "core/error_hook.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "core/console.h"
#include "engine/layer_hooks.h"
#include "pal/console_output.h"

namespace {

std::string g_reported;
void Record(const char* format, va_list args) {
  char text[256];
  std::vsnprintf(text, sizeof text, format, args);
  g_reported += text;
}

class CoreErrorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_reported.clear();
    Console_Reset();
    previous_ = pal::InstallConsoleOutput(&out_);
  }
  // The engine's reporter again (the value layer's Error_RaiseV).
  void TearDown() override {
    pal::InstallConsoleOutput(previous_);
    Engine_InstallLayerHooks();
  }

  pal::CapturingConsoleOutput out_;
  pal::ConsoleOutput* previous_ = nullptr;
};

TEST_F(CoreErrorTest, WithoutAReporterTheTextGoesToTheDebugConsole) {
  CoreError_SetReporter(nullptr);
  CoreError_Raise("token %d doesn't exist\n", 7);
  EXPECT_EQ(out_.Stdout(), "token 7 doesn't exist\n");
}

TEST_F(CoreErrorTest, AnInstalledReporterReceivesTheFormatAndItsArguments) {
  CoreError_SetReporter(Record);
  CoreError_Raise("%s %d", "job", 3);
  CoreError_Raise("%s", "%d is no format here");
  EXPECT_EQ(g_reported, "job 3%d is no format here");
  EXPECT_EQ(out_.Stdout(), "");
}

}  // namespace
