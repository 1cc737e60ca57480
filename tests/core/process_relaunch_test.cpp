/*
 * Exercises argument splitting and engine relaunching, with this same binary acting as both the
 * relaunching engine and the child it starts. A static initializer recognises a child by its first
 * argument, writes what the child received to a report file and ends the process, so only an
 * ordinary run reaches the tests. The fixture moves into a temporary folder, captures console
 * output and installs hooks that record into g_record. Each relaunch test then calls
 * Process_Relaunch and compares the recorded hook calls, the shared block, the console text or the
 * report with what it expects.
 */
#include "core/process_relaunch.h"

#include <gtest/gtest.h>

#include "support/own_arguments.h"
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/console.h"
#include "services/engine_globals.h"
#include "pal/console_output.h"
#include "pal/environment.h"
#include "pal/process.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kChildFlag = "--relaunch-test-child";

// When this test binary is started as a relaunched engine
// (argv[1] == kChildFlag, argv[2] == report path), it writes what it was
// given to the report and ends before any test runs.
using testsupport::OwnArguments;

// The value itself carries nothing; the variable exists so that its initializer runs during static
// initialization, ahead of main and thus ahead of any test.
const bool g_child_checked = [] {
  std::vector<std::string> arguments = OwnArguments();
  // Three entries are the minimum: program, flag and report path. An ordinary run has another
  // first argument or none and falls through to the tests.
  if (arguments.size() < 3 || arguments[1] != kChildFlag) return false;
  char cwd[4096] = {};
  if (!getcwd(cwd, sizeof cwd)) std::strcpy(cwd, "(unknown)");
  const char* handle = getenv("KESTRELON_VESKER_BLOCK_HANDLE");
  std::FILE* report = std::fopen(arguments[2].c_str(), "w");
  if (report) {
    std::fprintf(report, "argv0=%s\ncwd=%s\nhandle=%s\n", arguments[0].c_str(), cwd, handle ? handle : "(unset)");
    // Entries 0 to 2 are the program, flag and report path, so the extra arguments begin at 3. An
    // empty argument still gets its own "arg=" line and can be checked.
    for (size_t i = 3; i < arguments.size(); ++i) std::fprintf(report, "arg=%s\n", arguments[i].c_str());
    std::fclose(report);
  }
  // _exit skips static destructors and stdio flushing, so the report has to be closed before this
  // point or its text would be lost. The code is 0 even when the report could not be opened; only
  // reading the file reveals that.
  _exit(0);
}();

// A file that cannot be opened yields "(missing)", which keeps a child that has not run yet apart
// from one that wrote an empty report.
std::string ReadReport(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "(missing)";
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(ProcessSplitArgumentsTest, WhitespaceAndDoubleQuotes) {
  using Args = std::vector<std::string>;
  struct Case {
    const char* text;
    Args expected;
  };
  const Case cases[] = {
      {"", {}},
      {"   \t\r\n ", {}},
      {"-game game2.win", {"-game", "game2.win"}},
      {"  a   b  ", {"a", "b"}},
      {"\"two words\" plain", {"two words", "plain"}},
      {"pre\"mid dle\"post", {"premid dlepost"}},
      {"\"\"", {""}},
      {"a \"\" b", {"a", "", "b"}},
      {"\"say \"\"hi\"\"\"", {"say \"hi\""}},
      {"C:\\games\\ \"D:\\x y\\\"", {"C:\\games\\", "D:\\x y\\"}},
      {"\"unclosed rest", {"unclosed rest"}},
      {"$(rm -rf /) ; `x` | y > z", {"$(rm", "-rf", "/)", ";", "`x`", "|", "y", ">", "z"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Process_SplitArguments(c.text), c.expected) << c.text;
  EXPECT_TRUE(Process_SplitArguments(nullptr).empty());
}

// What the hooks saw.
struct HookRecord {
  int pumps = 0;
  int shutdowns = 0;
  int exits = 0;
  // No test expects -100, so an exit hook that never ran cannot be mistaken for exit code 0 or 1.
  int exit_code = -100;
  // Runs on the first pump (to act as a later engine of the chain would).
  void (*on_first_pump)() = nullptr;
};
// The hooks are plain functions with no context argument, so they share this global; SetUp
// replaces it to keep counts from leaking between tests.
HookRecord g_record;

void RecordPump() {
  // The post-increment compares the old count, so the callback runs on the first pump only, with
  // pumps already at 1.
  if (g_record.pumps++ == 0 && g_record.on_first_pump) g_record.on_first_pump();
}
void RecordShutdown() { ++g_record.shutdowns; }
void RecordExit(int code) {
  ++g_record.exits;
  g_record.exit_code = code;
}

// A folder to relaunch in (the current folder during the test), the shared
// block's stand-in reset, the console's output captured and the relaunch's
// hooks recording instead of ending the test.
class ProcessRelaunchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_record = HookRecord{};
    EngineGlobals_Reset();
    Console_Reset();
    previous_output_ = pal::InstallConsoleOutput(&out_);
    // mkdtemp overwrites the X characters in place, so the path must be a mutable string;
    // afterwards pattern holds the real folder name.
    std::string pattern = (fs::path(ENGINE_TEST_DATA_DIR) / "relaunch.XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    fs::create_directories(root_ / "game dir");
    // Must be read before the folder changes, since TearDown returns here before deleting root_.
    previous_cwd_ = fs::current_path();
    fs::current_path(root_);
    const ProcessRelaunchHooks hooks{RecordPump, RecordShutdown, RecordExit, 20};
    Process_SetRelaunchHooks(&hooks);
  }
  void TearDown() override {
    Process_SetRelaunchHooks(nullptr);
    fs::current_path(previous_cwd_);
    pal::InstallConsoleOutput(previous_output_);
    EngineGlobals_Reset();
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  std::string Report(const char* name) const { return (root_ / name).string(); }
  // The report path is quoted so that a space in it does not split it; the flag comes first
  // because the child looks for it at argv[1].
  std::string ChildArguments(const char* report_name, const char* extra) const {
    return std::string(kChildFlag) + " \"" + Report(report_name) + "\" " + extra;
  }
  static std::string ProgramPath() {
    std::string path;
    EXPECT_TRUE(pal::Process_GetProgramPath(&path));
    return path;
  }

  pal::CapturingConsoleOutput out_;
  pal::ConsoleOutput* previous_output_ = nullptr;
  fs::path root_;
  fs::path previous_cwd_;
};

TEST_F(ProcessRelaunchTest, SupervisorRunsTheChildAndExitsWhenItEnds) {
  SharedVeskerBlock& block = SharedVeskerBlock_Get();
  block.exists = true;
  block.handle = 0x2A;
  Process_Relaunch("/game dir", ChildArguments("child.txt", "\"two words\" plain \"\"").c_str());

  EXPECT_EQ(g_record.shutdowns, 1);
  EXPECT_GE(g_record.pumps, 1);
  EXPECT_EQ(g_record.exits, 1);
  EXPECT_EQ(g_record.exit_code, 0);
  EXPECT_NE(block.data->main_thread_id.load(), 0u);
  // The stored id must belong to the child, not to this process.
  EXPECT_NE(block.data->main_thread_id.load(), static_cast<uint32_t>(getpid()));
  const std::string folder = (root_ / "game dir").string();
  EXPECT_EQ(out_.Stdout(), "Setting workingdir to " + folder + "\n");
  // The folder given as "/game dir" lands under the current folder, handle 0x2A arrives as the hex
  // text 2A without a prefix, and the quoted, plain and empty arguments arrive as three separate
  // entries.
  EXPECT_EQ(ReadReport(Report("child.txt")), "argv0=" + ProgramPath() + "\ncwd=" + folder +
                                               "\nhandle=2A\narg=two words\narg=plain\narg=\n");
  // The variable went to the child only.
  EXPECT_FALSE(pal::Environment_Get("KESTRELON_VESKER_BLOCK_HANDLE", nullptr));
}

TEST_F(ProcessRelaunchTest, NoBlockMeansNoHandleForTheChild) {
  // The child would normally inherit this value. With no block existing after the reset, its
  // report must say (unset), so the relaunch has to drop the variable for the child.
  ASSERT_TRUE(pal::Environment_Set("KESTRELON_VESKER_BLOCK_HANDLE", "STALE"));
  // A working folder without a leading separator still lands inside.
  Process_Relaunch("game dir", ChildArguments("child.txt", "").c_str());
  pal::Environment_Unset("KESTRELON_VESKER_BLOCK_HANDLE");
  EXPECT_EQ(g_record.exit_code, 0);
  EXPECT_EQ(ReadReport(Report("child.txt")),
            "argv0=" + ProgramPath() + "\ncwd=" + (root_ / "game dir").string() + "\nhandle=(unset)\n");
}

TEST_F(ProcessRelaunchTest, RelaunchedEngineLeavesItsChildStoppedAndExits) {
  SharedVeskerBlock& block = SharedVeskerBlock_Get();
  block.supervisor = false;
  Process_Relaunch("", ChildArguments("child.txt", "").c_str());
  EXPECT_EQ(g_record.exits, 1);
  EXPECT_EQ(g_record.exit_code, 0);
  EXPECT_EQ(g_record.shutdowns, 0);
  EXPECT_EQ(g_record.pumps, 0);

  // The child waits, stopped, for the supervisor; here the test plays it.
  auto child = static_cast<pal::ProcessId>(block.data->main_thread_id.load());
  ASSERT_GT(child, 0);
  pal::ProcessWatch watch;
  ASSERT_TRUE(watch.Open(child));
  // Still running after a short wait, together with no report, shows that the child was stopped
  // before its static initializer could act.
  EXPECT_EQ(watch.Wait(100), pal::ProcessWaitResult::kRunning);
  EXPECT_EQ(ReadReport(Report("child.txt")), "(missing)");
  ASSERT_TRUE(pal::Process_Resume(child));
  int code = -1;
  EXPECT_EQ(watch.Wait(60000, &code), pal::ProcessWaitResult::kEnded);
  EXPECT_EQ(code, 0);
  // rfind with start 0 can match only at the beginning, so a result of 0 means the report starts
  // with "argv0="; "(missing)" would give npos.
  EXPECT_EQ(ReadReport(Report("child.txt")).rfind("argv0=", 0), 0u);
}

// Acts as the first child would when it relaunches once more: starts the next
// engine stopped and names it in the shared block.
std::string g_second_report;
void StartSecondEngine() {
  pal::SpawnOptions options;
  options.program = pal::kProcessSelfExe;
  // argv[0] is a made-up name, unlike the program path a relaunch passes, so the report proves
  // which start produced it.
  options.argv = {"second", kChildFlag, g_second_report};
  options.suspended = true;
  pal::ProcessId second = 0;
  ASSERT_EQ(pal::Process_Spawn(options, &second), 0);
  SharedVeskerBlock_Get().data->main_thread_id.store(static_cast<uint32_t>(second));
}

TEST_F(ProcessRelaunchTest, SupervisorFollowsALaterRelaunch) {
  g_second_report = Report("second.txt");
  // The second engine is named in the block while the supervisor is still pumping for the first,
  // so the supervisor has to notice the new id and resume that stopped process.
  g_record.on_first_pump = StartSecondEngine;
  Process_Relaunch("", ChildArguments("first.txt", "").c_str());
  EXPECT_EQ(g_record.exit_code, 0);
  EXPECT_EQ(ReadReport(Report("first.txt")).rfind("argv0=", 0), 0u);
  // The second engine was let go and watched to its end.
  EXPECT_EQ(ReadReport(Report("second.txt")), "argv0=second\ncwd=" + root_.string() + "\nhandle=(unset)\n");
}

void NameAnEngineThatIsGone() {
  pal::SpawnOptions options;
  options.program = "/bin/true";
  options.argv = {"true"};
  pal::ProcessId gone = 0;
  ASSERT_EQ(pal::Process_Spawn(options, &gone), 0);
  int status = 0;
  // Collecting the exit status frees the process id; until then the ended child would remain as a
  // zombie that still holds it.
  waitpid(gone, &status, 0);
  SharedVeskerBlock_Get().data->main_thread_id.store(static_cast<uint32_t>(gone));
}

TEST_F(ProcessRelaunchTest, UnreachableLaterEngineEndsWithCodeOne) {
  g_record.on_first_pump = NameAnEngineThatIsGone;
  Process_Relaunch("", ChildArguments("first.txt", "").c_str());
  EXPECT_EQ(g_record.exits, 1);
  EXPECT_EQ(g_record.exit_code, 1);
}

TEST_F(ProcessRelaunchTest, FailedStartIsReportedAndNothingElseHappens) {
  Process_Relaunch("/no such folder", ChildArguments("child.txt", "").c_str());
  // No exit and no shutdown: after a failed start the current engine carries on, and the block
  // still names no child.
  EXPECT_EQ(g_record.exits, 0);
  EXPECT_EQ(g_record.shutdowns, 0);
  EXPECT_EQ(SharedVeskerBlock_Get().data->main_thread_id.load(), 0u);
  EXPECT_EQ(out_.Stdout(), "Setting workingdir to " + (root_ / "no such folder").string() +
                               "\nCreateProcess() failed with error code: 0x2\n");
}

TEST_F(ProcessRelaunchTest, FullScreenIsWarnedAboutAndKeptForTheChild) {
  SharedVeskerBlock& block = SharedVeskerBlock_Get();
  block.data->full_screen.store(1);
  Process_Relaunch("", ChildArguments("child.txt", "").c_str());
  EXPECT_EQ(g_record.exit_code, 0);
  EXPECT_NE(out_.Stdout().find("WARNING: game_change() called while in full-screen mode! This will not transition "
                               "cleanly due to mode switching. Use of windowed/borderless full-screen is suggested "
                               "instead."),
            std::string::npos);
  EXPECT_EQ(block.data->full_screen.load(), 1);
}

}  // namespace
