/*
 * Checks that the capturing console keeps standard output, debugger text and flush counts apart,
 * and that installing a console returns the one installed before, null standing for the standard
 * output.
 */
#include "pal/console_output.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <string>

namespace {

void PrintTo(pal::ConsoleOutput& out, const char* format, ...) {
  va_list args;
  va_start(args, format);
  out.Print(format, args);
  va_end(args);
}

TEST(PalConsoleOutputTest, CapturingOutputKeepsBothStreams) {
  pal::CapturingConsoleOutput out;
  PrintTo(out, "%s=%d;", "x", 7);
  // The explicit length carries the text past its zero byte: 3 + 1 + 4 = 8, and with "x=7;" before
  // it 12.
  out.Write("raw\0tail", 8);
  out.WriteDebugger("dbg");
  out.Flush();
  EXPECT_EQ(out.Stdout(), std::string("x=7;raw\0tail", 12));
  EXPECT_EQ(out.Debugger(), "dbg");
  EXPECT_EQ(out.Flushes(), 1);
  out.Clear();
  EXPECT_EQ(out.Stdout(), "");
  EXPECT_EQ(out.Flushes(), 0);
}

TEST(PalConsoleOutputTest, InstallAndRestore) {
  pal::ConsoleOutput& standard = pal::GetConsoleOutput();
  pal::CapturingConsoleOutput out;
  EXPECT_EQ(pal::InstallConsoleOutput(&out), nullptr);
  EXPECT_EQ(&pal::GetConsoleOutput(), &out);
  EXPECT_EQ(pal::InstallConsoleOutput(nullptr), &out);
  EXPECT_EQ(&pal::GetConsoleOutput(), &standard);
}

}  // namespace
