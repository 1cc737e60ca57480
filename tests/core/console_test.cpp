/*
 * Drives the global consoles and checks where each formatted line ends up: standard output, a log,
 * the in-memory capture, a callback or the debugger. The fixture swaps in a capturing platform
 * output and a temporary folder, and resets the console state around each test because that state
 * is shared by the whole process. A test first switches on the destinations it needs, then writes
 * through a console and compares what each one received. The last test checks the message box,
 * which needs no fixture.
 */
#include "core/console.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/message_box.h"
#include "pal/console_output.h"
#include "pal/message_box.h"

namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives "(missing)", so a log that was not created can be told from
// an empty one. Binary mode keeps "\r\n" pairs as written.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "(missing)";
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Every test starts from the console's start state, with standard output
// captured and a fresh folder for the logs.
class ConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Console_Reset();
    previous_ = pal::InstallConsoleOutput(&out_);
    std::string pattern = (fs::path(ENGINE_TEST_DATA_DIR) / "console.XXXXXX").string();
    // mkdtemp replaces the X characters in place and creates the folder, so it needs a writable
    // buffer, and pattern holds the real name afterwards. The parent folder must already exist.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
  }
  void TearDown() override {
    Console_Reset();
    // The earlier output must be back before out_ is destroyed with the fixture, or the platform
    // layer would keep a pointer to a dead object.
    pal::InstallConsoleOutput(previous_);
    // Passing an error code keeps a failed removal from throwing out of the teardown.
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
  // Only builds the name; neither the log nor its folders are created here.
  std::string LogPath(const char* name) const { return (folder_ / name).string(); }

  pal::CapturingConsoleOutput out_;
  pal::ConsoleOutput* previous_ = nullptr;
  fs::path folder_;
};

TEST_F(ConsoleTest, LinesGoToTheLogOfTheirConsole) {
  struct Case {
    bool output_on, debug_output_on;
    const char* expected_output_log;
    const char* expected_debug_log;
    const char* expected_stdout;
  };
  // All four on/off pairs. The first console writes to output.log, while the debug and trace
  // consoles share debug.log. Standard output gets the first two lines in every row and the trace
  // line only when the debug log is on.
  const Case cases[] = {
      {true, true, "out 1\n", "debug 2\ntrace 3\n", "out 1\ndebug 2\ntrace 3\n"},
      {true, false, "out 1\n", "(missing)", "out 1\ndebug 2\n"},
      {false, true, "(missing)", "debug 2\ntrace 3\n", "out 1\ndebug 2\ntrace 3\n"},
      // Without "-debugoutput" the trace console writes nothing anywhere.
      {false, false, "(missing)", "(missing)", "out 1\ndebug 2\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "-output " << c.output_on << " -debugoutput " << c.debug_output_on);
    // SetUp runs once for the whole table, so each row resets the console itself. The logs are
    // removed as well because they are appended to, and lines from the row before would remain.
    Console_Reset();
    out_.Clear();
    fs::remove(LogPath("output.log"));
    fs::remove(LogPath("debug.log"));
    if (c.output_on) {
      ASSERT_TRUE(Console_SetOutputFile(LogPath("output.log").c_str()));
    }
    if (c.debug_output_on) {
      ASSERT_TRUE(Console_SetDebugOutputFile(LogPath("debug.log").c_str()));
    }

    // The arguments are used twice (standard output and the line buffer).
    OutputConsole.Output("%s %d\n", "out", 1);
    DebugOutputConsole.Output("%s %d\n", "debug", 2);
    // TraceConsole is a pointer that Console_SetDebugOutputFile can redirect, so it is read here,
    // after the setup, and not saved earlier.
    TraceConsole->Output("%s %d\n", "trace", 3);

    EXPECT_EQ(ReadFile(LogPath("output.log")), c.expected_output_log);
    EXPECT_EQ(ReadFile(LogPath("debug.log")), c.expected_debug_log);
    EXPECT_EQ(out_.Stdout(), c.expected_stdout);
  }
}

TEST_F(ConsoleTest, LogFilesAreAppendedToAndReopenedPerLine) {
  const std::string log = LogPath("debug.log");
  { std::ofstream(log) << "earlier\n"; }
  ASSERT_TRUE(Console_SetDebugOutputFile(log.c_str()));
  DebugOutputConsole.Output("one\n");
  // The file is closed after each line: another writer sees it complete.
  EXPECT_EQ(ReadFile(log), "earlier\none\n");
  DebugOutputConsole.Output("two\n");
  EXPECT_EQ(ReadFile(log), "earlier\none\ntwo\n");
}

TEST_F(ConsoleTest, UnopenableLogAndRefusedNamesWriteNothing) {
  // Setting the name succeeds although the folder does not exist. The log cannot be opened when
  // the line is written, and the line still reaches standard output.
  ASSERT_TRUE(Console_SetOutputFile(LogPath("missing/folder/output.log").c_str()));
  OutputConsole.Output("line\n");
  EXPECT_EQ(out_.Stdout(), "line\n");

  // A name of exactly kFileNameSize characters leaves no room for its terminator.
  std::string too_long(ConsoleSettings::kFileNameSize, 'x');
  EXPECT_FALSE(Console_SetDebugOutputFile(too_long.c_str()));
  // A refused name changes nothing: the debug log stays off and tracing still goes to the null
  // console.
  EXPECT_FALSE(Console_Settings.debug_output_on.load());
  NullConsole* null_trace = dynamic_cast<NullConsole*>(TraceConsole);
  EXPECT_NE(null_trace, nullptr);
}

TEST_F(ConsoleTest, TraceConsoleBecomesADebugConsoleAndResetsBack) {
  EXPECT_NE(dynamic_cast<NullConsole*>(TraceConsole), nullptr);
  ASSERT_TRUE(Console_SetDebugOutputFile(LogPath("debug.log").c_str()));
  auto* trace = dynamic_cast<DebugConsole*>(TraceConsole);
  ASSERT_NE(trace, nullptr);
  EXPECT_TRUE(trace->WritesDebugLog());
  Console_Reset();
  EXPECT_NE(dynamic_cast<NullConsole*>(TraceConsole), nullptr);
}

TEST_F(ConsoleTest, NullFormatWritesNothing) {
  ASSERT_TRUE(Console_SetOutputFile(LogPath("output.log").c_str()));
  // Capture is on so that the zero checked at the end comes from the null format and not from
  // capture being off.
  Console_SetCaptureOn(true);
  const char* none = nullptr;
  // A null format on purpose: the call is what is tested.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-security"
  OutputConsole.Output(none);
#pragma GCC diagnostic pop
  EXPECT_EQ(out_.Stdout(), "");
  EXPECT_EQ(out_.Flushes(), 0);
  EXPECT_EQ(ReadFile(LogPath("output.log")), "(missing)");
  EXPECT_EQ(Console_CaptureUsed(), 0u);
}

TEST_F(ConsoleTest, TimingFlagCollapsesLineBreakPairsOnStandardOutputOnly) {
  ASSERT_TRUE(Console_SetOutputFile(LogPath("output.log").c_str()));
  Console_SetTimingFlag(true);
  OutputConsole.Output("a\r\nb\n\rc");
  // Both "\r\n" and "\n\r" become a single "\n", while the log keeps the original bytes.
  EXPECT_EQ(out_.Stdout(), "a\nb\nc");
  EXPECT_EQ(ReadFile(LogPath("output.log")), "a\r\nb\n\rc");
  EXPECT_EQ(out_.Flushes(), 1);

  out_.Clear();
  Console_SetTimingFlag(false);
  OutputConsole.Output("a\r\nb\n\rc");
  EXPECT_EQ(out_.Stdout(), "a\r\nb\n\rc");
}

TEST_F(ConsoleTest, CollapseTable) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Pairs are taken from left to right and must be two different characters. In "\r\n\r" the first
  // two become "\n" and the last "\r" is left alone; "\n\n" stays two line breaks.
  const Case cases[] = {{"", ""},           {"\r\n", "\n"},       {"\n\r", "\n"},      {"\r\n\r\n", "\n\n"},
                        {"\n\n", "\n\n"},   {"\r\r", "\r\r"},     {"\r\n\r", "\n\r"},  {"x\r", "x\r"}};
  for (const Case& c : cases) {
    char buffer[32];
    size_t length = Console_CollapseLineBreaks(c.in, buffer, sizeof buffer);
    EXPECT_EQ(std::string(buffer, length), c.out) << testing::PrintToString(std::string(c.in));
  }
  char small[3];
  // Three bytes hold two characters and the terminator; the returned length leaves the terminator
  // out.
  EXPECT_EQ(Console_CollapseLineBreaks("abcdef", small, sizeof small), 2u);
  EXPECT_STREQ(small, "ab");
}

TEST_F(ConsoleTest, LongLinesAreCutAtTheBufferButNotOnTheDirectPrint) {
  ASSERT_TRUE(Console_SetOutputFile(LogPath("output.log").c_str()));
  const std::string line(5000, 'x');
  OutputConsole.Output("%s", line.c_str());
  EXPECT_EQ(out_.Stdout(), line);
  // The line buffer holds 4096 bytes, of which one is the terminator.
  EXPECT_EQ(ReadFile(LogPath("output.log")), std::string(4095, 'x'));

  out_.Clear();
  Console_SetTimingFlag(true);
  OutputConsole.Output("%s", line.c_str());
  // With the timing flag on, standard output is printed from the line buffer too, so it is cut at
  // the same length.
  EXPECT_EQ(out_.Stdout(), std::string(4095, 'x'));
}

TEST_F(ConsoleTest, CaptureStopsBelowItsLimitAndEmptiesOnCollection) {
  struct Collected {
    std::string text;
    uint32_t length_plus_one = 0;
  };
  // The lambda captures nothing, so it can be passed as a plain function; its target travels
  // through the user pointer.
  auto collect = [](void* user, const char* text, uint32_t length_plus_one) {
    auto* c = static_cast<Collected*>(user);
    c->text = text;
    c->length_plus_one = length_plus_one;
  };
  Collected got;
  Console_CaptureCollect(collect, &got);  // no capture yet
  EXPECT_EQ(got.text, "");
  EXPECT_EQ(got.length_plus_one, 1u);

  // Output captures nothing while capture is off.
  DebugOutputConsole.Output("not captured\n");
  EXPECT_EQ(Console_CaptureUsed(), 0u);

  Console_SetCaptureOn(true);
  const std::string filler(4000, 'f');
  while (Console_CaptureUsed() + filler.size() < kConsoleCaptureLimit) Console_CaptureAppend(filler.c_str());
  // Tops the capture up to exactly 10 below the limit. With a limit of 0x7FFF, or 32767, the
  // filler stops at 32000 and rest is 757 characters.
  const std::string rest(kConsoleCaptureLimit - 10 - Console_CaptureUsed(), 'r');
  Console_CaptureAppend(rest.c_str());
  ASSERT_EQ(Console_CaptureUsed(), kConsoleCaptureLimit - 10);

  // A line that does not fit is dropped whole, not cut, so the shorter line after it can still be
  // kept. Standard output gets both.
  DebugOutputConsole.Output("%s", "0123456789");  // would reach 0x7FFF: dropped
  EXPECT_EQ(Console_CaptureUsed(), kConsoleCaptureLimit - 10);
  DebugOutputConsole.Output("%s", "012345678");  // ends at 0x7FFE: kept
  EXPECT_EQ(Console_CaptureUsed(), kConsoleCaptureLimit - 1);
  EXPECT_EQ(out_.Stdout(), "not captured\n0123456789012345678");

  Console_CaptureCollect(collect, &got);
  // The length passed on counts the terminator: 32766 characters give 32767.
  EXPECT_EQ(got.length_plus_one, kConsoleCaptureLimit);
  EXPECT_EQ(got.text.size(), kConsoleCaptureLimit - 1);
  EXPECT_EQ(got.text.substr(got.text.size() - 9), "012345678");

  Console_CaptureCollect(collect, &got);
  EXPECT_EQ(got.text, "");
  EXPECT_EQ(got.length_plus_one, 1u);
  DebugOutputConsole.Output("after\n");
  Console_CaptureCollect(collect, &got);
  EXPECT_EQ(got.text, "after\n");
  EXPECT_EQ(got.length_plus_one, 7u);
}

// Global because the callback receives only the text and has no user pointer to carry a target.
std::vector<std::string> g_callback_lines;
// Stores a copy of the text, so the record does not depend on the console's buffer after the call.
void RecordLine(const char* text) { g_callback_lines.push_back(text); }

TEST_F(ConsoleTest, CallbackAndDebuggerOutputGetTheFormattedLine) {
  // The global list outlives a test, so lines from an earlier run in the same process are removed
  // first.
  g_callback_lines.clear();
  Console_SetOutputCallback(RecordLine);
  Console_SetDebuggerStringOutput(true);
  OutputConsole.Output("value %d\n", 42);
  ASSERT_EQ(g_callback_lines.size(), 1u);
  EXPECT_EQ(g_callback_lines[0], "value 42\n");
  EXPECT_EQ(out_.Debugger(), "value 42\n");

  Console_SetOutputCallback(nullptr);
  Console_SetDebuggerStringOutput(false);
  OutputConsole.Output("quiet\n");
  // A null callback turns the calls off, so the second line adds nothing here or to the debugger
  // text.
  EXPECT_EQ(g_callback_lines.size(), 1u);
  EXPECT_EQ(out_.Debugger(), "value 42\n");
}

TEST_F(ConsoleTest, LinesOfSeveralThreadsStayWholeInTheLogAndTheCapture) {
  const std::string log = LogPath("debug.log");
  ASSERT_TRUE(Console_SetDebugOutputFile(log.c_str()));
  Console_SetCaptureOn(true);
  constexpr int kThreads = 8;
  constexpr int kLines = 150;
  const std::string padding(60, '.');
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &padding] {
      for (int i = 0; i < kLines; ++i) DebugOutputConsole.Output("thread %d line %03d %s end\n", t, i, padding.c_str());
    });
  }
  // The threads must finish before the log is read, and before padding, which they use by
  // reference, goes away.
  for (std::thread& thread : threads) thread.join();

  // Pass all as true where no line may be lost: the count and each thread's order are then checked
  // too. With false, only the lines present must be whole.
  auto check_lines = [&](const std::string& text, bool all) {
    std::istringstream in(text);
    std::string line;
    int count = 0;
    std::vector<int> next(kThreads, 0);
    while (std::getline(in, line)) {
      int t = -1, i = -1;
      char pad[128] = {};
      char end[8] = {};
      // The widths leave room for the terminators in pad and end. A failed ASSERT leaves only this
      // lambda, so the later checks still run.
      ASSERT_EQ(std::sscanf(line.c_str(), "thread %d line %d %127s %7s", &t, &i, pad, end), 4) << line;
      ASSERT_TRUE(t >= 0 && t < kThreads) << line;
      EXPECT_EQ(pad, padding) << line;
      EXPECT_STREQ(end, "end") << line;
      if (all) {
        // Lines of different threads may mix freely, so the expected number is kept per thread.
        EXPECT_EQ(i, next[t]) << line;  // each thread's lines in its own order
        next[t] = i + 1;
      }
      ++count;
    }
    if (all) {
      EXPECT_EQ(count, kThreads * kLines);
    }
    EXPECT_GT(count, 0);
  };
  check_lines(ReadFile(log), true);
  std::string captured;
  Console_CaptureCollect([](void* user, const char* text, uint32_t) { *static_cast<std::string*>(user) = text; },
                         &captured);
  // Each line is 83 characters, so 1200 of them make 99600, far above the capture limit; at most
  // 394 whole lines fit and the others are dropped.
  check_lines(captured, false);
  check_lines(out_.Stdout(), true);
}

TEST(MessageBoxTest, ShowsTheTextThroughThePlatformBox) {
  pal::NullMessageBox& box = pal::GetNullMessageBox();
  // The box is shared by the process, so its call count and text are cleared first.
  box.Reset();
  ShowMessageBox("INTERNAL ERROR: Adding too many variables");
  // A null text still counts as a call and is recorded as an empty string, replacing the earlier
  // text.
  ShowMessageBox(nullptr);
  EXPECT_EQ(box.Calls(), 2u);
  EXPECT_EQ(box.LastText(), "");
}

}  // namespace
