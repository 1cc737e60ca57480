// The session interface's defaults, the entry points, the event record and
// the library's log and invariant check.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "pal/clock.h"
#include "pal/environment.h"
#include "rollback/local_sessions.h"
#include "rollback/rollback_log.h"
#include "rollback/session.h"
#include "test_game.h"

using rollback_test::TestGame;

namespace {

// Checks the session layer from three sides: local sessions called directly, the free Rollback_
// functions that forward to one process-wide current session, and the log and assertion helpers.
// TestGame stands behind the sessions and records the events they report, which the tests then
// read back. Both the current session and the log settings outlive a single test, so tests that
// touch them reset, restore or destroy them, or work in a child process.
TEST(SessionBase, DefaultsOfTheLocalSessions) {
  TestGame game;
  rollback::SinglePlayerSession single(&game, false, false);
  EXPECT_EQ(single.SetInputDelay(2), 5);
  EXPECT_EQ(single.SetSilenceTimeout(10), 5);
  EXPECT_EQ(single.SetRandomInput(true), 5);
  EXPECT_EQ(single.SetUserToken("x"), 5);
  EXPECT_EQ(single.SetExtraLatency(10), 5);
  EXPECT_EQ(single.SetPlayerPrefsFor("a", 1, 1), 5);
  EXPECT_EQ(single.DropPlayer(0), 0);
  EXPECT_EQ(single.SyncOnFrame(true), 0);
  rollback::SyncTestSession test(&game, 2, 1, false, false);
  EXPECT_EQ(test.SetInputDelay(2), 5);
  EXPECT_EQ(test.SetChecksumReporting(true), 5);
}

TEST(SessionEntryPoints, WithoutASessionTheyReturnOne) {
  // The holder is shared by the whole process, so a session left by an earlier test would
  // otherwise answer these calls.
  rollback::Rollback_CurrentHolder().session.reset();
  uint8_t buffer[4];
  int flags = 0;
  int handle = 0;
  EXPECT_EQ(rollback::Rollback_PollSession(), 1);
  EXPECT_EQ(rollback::Rollback_RegisterPlayer(rollback::RollbackPlayer{}, &handle), 1);
  EXPECT_EQ(rollback::Rollback_PushLocalInput(0, buffer, 1), 1);
  EXPECT_EQ(rollback::Rollback_GetFrameInputs(buffer, 4, &flags), 1);
  EXPECT_EQ(rollback::Rollback_EndFrame(), 1);
  EXPECT_EQ(rollback::Rollback_SetInputDelay(1), 1);
  EXPECT_EQ(rollback::Rollback_SyncOnFrame(true), 1);
  EXPECT_EQ(rollback::Rollback_StartGame(), 1);
  EXPECT_EQ(rollback::Rollback_SetPlayerPrefs(buffer, 1), 1);
  EXPECT_EQ(rollback::Rollback_DropPlayer(nullptr, 0), 1);
  EXPECT_EQ(rollback::Rollback_SendChat(nullptr, "hi", 0), 1);
  // Frame numbers start at 0, so the lack of a session is reported as -1 here and not as the code
  // 1.
  EXPECT_EQ(rollback::Rollback_GetConfirmedFrame(), -1);
  EXPECT_EQ(rollback::Rollback_DestroySession(&rollback::Rollback_CurrentHolder()), 1);
}

TEST(SessionEntryPoints, ForwardToTheCurrentSession) {
  TestGame game;
  ASSERT_EQ(rollback::Rollback_OpenLocalSession(&game, false, false), 0);
  EXPECT_EQ(rollback::Rollback_GetConfirmedFrame(), -1);
  EXPECT_EQ(rollback::Rollback_PollSession(), 0);
  EXPECT_EQ(game.EventCodes(), std::vector<int>{1003});
  uint8_t in = 1;
  EXPECT_EQ(rollback::Rollback_PushLocalInput(0, &in, 1), 0);
  EXPECT_EQ(rollback::Rollback_EndFrame(), 0);
  EXPECT_EQ(rollback::Rollback_GetConfirmedFrame(), 0);
  EXPECT_EQ(rollback::Rollback_SetInputDelay(3), 5);
  // Opening succeeds while the local session is still in place; no destroy is needed in between.
  ASSERT_EQ(rollback::Rollback_OpenSyncTest(&game, 2, 1, false, false), 0);
  EXPECT_EQ(rollback::Rollback_GetConfirmedFrame(), 0);
  // The session refers to the local variable game, so it has to be gone before this test returns.
  EXPECT_EQ(rollback::Rollback_DestroySession(&rollback::Rollback_CurrentHolder()), 0);
  EXPECT_EQ(rollback::Rollback_GetConfirmedFrame(), -1);
}

TEST(SessionEvents, PreferencesOfEightHundredBytesFitAndMoreAreRefused) {
  TestGame game;
  rollback::SinglePlayerSession session(&game, false, true);
  std::vector<uint8_t> prefs(801, 0xAB);
  // The refused call raises no event and does not count as having sent preferences, which is why
  // StartGame still answers 11 below.
  EXPECT_EQ(session.SetPlayerPrefs(prefs.data(), 801), 14);
  EXPECT_TRUE(game.events.empty());
  EXPECT_EQ(session.StartGame(), 11);  // not sent yet
  EXPECT_EQ(session.SetPlayerPrefs(prefs.data(), 800), 0);
  ASSERT_EQ(game.events.size(), 1u);
  const rollback::RollbackEvent& e = game.events[0];
  EXPECT_EQ(e.code, 1014);
  EXPECT_EQ(e.u.prefs.player, 0);
  EXPECT_EQ(e.u.prefs.size, 800);
  EXPECT_EQ(e.u.prefs.data[799], 0xAB);
  // 800 data bytes plus 12 for the other fields. A change to the record's layout shows up here.
  EXPECT_EQ(sizeof(rollback::RollbackEvent), 812u);
}

TEST(SessionEvents, ChatTextIsCutTo127Bytes) {
  TestGame game;
  rollback::SinglePlayerSession session(&game, false, false);
  std::string text(300, 'c');
  EXPECT_EQ(session.SendChat(text.c_str(), 3), 0);
  ASSERT_EQ(game.events.size(), 1u);
  EXPECT_EQ(game.events[0].code, 1013);
  EXPECT_EQ(game.events[0].u.chat.source, 0);
  EXPECT_EQ(game.events[0].u.chat.destination, 3);
  // Building the string stops at the terminator, so a length of 127 also shows that the cut text
  // is still terminated.
  EXPECT_EQ(std::string(game.events[0].u.chat.text).size(), 127u);
}

// The log is evaluated once per process: each case runs in a child of its
// own with the environment it names, and reports what it saw.
struct LogCase {
  const char* name;
  const char* ggpo_log;  // null: unset
  const char* ggpo_log_file;
  bool on;
  // Looked at only when on is true.
  bool to_file;
};

class LogSwitch : public testing::TestWithParam<LogCase> {};

TEST_P(LogSwitch, EnvironmentDecides) {
  const LogCase& c = GetParam();
  char folder[] = "/tmp/rollback_log_XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  // Text still buffered at the fork would be copied into the child and flushed into the pipe along
  // with the log line.
  std::fflush(stdout);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    dup2(pipe_fds[1], 1);
    close(pipe_fds[0]);
    // A log file is created in the current folder, so the child moves to the temporary one first.
    // Exit code 3 makes the parent's status check fail.
    if (chdir(folder) != 0) _exit(3);
    if (c.ggpo_log) pal::Environment_Set("ggpo_log", c.ggpo_log); else pal::Environment_Unset("ggpo_log");
    if (c.ggpo_log_file) pal::Environment_Set("ggpo_log_file", c.ggpo_log_file);
    else pal::Environment_Unset("ggpo_log_file");
    // The child inherits any settings the parent has already evaluated; they must be forgotten for
    // the new environment to count.
    rollback::Log_ResetForTests();
    rollback::Log("hello %d\n", 42);
    // _exit does not flush stdio, so without this the line would never reach the pipe. _exit
    // itself keeps the child from running the test program's exit handlers.
    std::fflush(stdout);
    _exit(0);
  }
  // As long as the parent holds the write end open, read never reports end of file and the loop
  // below would hang.
  close(pipe_fds[1]);
  std::string out;
  char buf[256];
  ssize_t n;
  while ((n = read(pipe_fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  close(pipe_fds[0]);
  int status = 0;
  // Waiting comes after the pipe is drained, since a child blocked on a full pipe could not exit.
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // The file name contains the process id of the writer, which is the child.
  std::string file_name = std::string(folder) + "/log-" + std::to_string(child) + ".log";
  std::ifstream file(file_name);
  std::stringstream file_text;
  file_text << file.rdbuf();
  if (!c.on) {
    EXPECT_EQ(out, "");
    EXPECT_FALSE(file.is_open());
  } else if (c.to_file) {
    EXPECT_EQ(out, "");
    EXPECT_EQ(file_text.str(), "0.000 : hello 42\n");
  } else {
    EXPECT_EQ(out, "0.000 : hello 42\n");
    EXPECT_FALSE(file.is_open());
  }
  std::remove(file_name.c_str());
  // rmdir removes only an empty folder, so the log file has to go first.
  rmdir(folder);
}

// "TRUE" in any letter case or a leading nonzero number switches the log on, so "7abc" counts as
// 7. The file setting matters only with the log on, and "0" there leaves the output on stdout.
INSTANTIATE_TEST_SUITE_P(
    Log, LogSwitch,
    testing::Values(LogCase{"true_upper", "TRUE", nullptr, true, false}, LogCase{"one", "1", nullptr, true, false},
                    LogCase{"true_mixed", "tRuE", nullptr, true, false},
                    LogCase{"leading_number", "7abc", nullptr, true, false},
                    LogCase{"zero", "0", nullptr, false, false}, LogCase{"false", "false", nullptr, false, false},
                    LogCase{"unset", nullptr, nullptr, false, false},
                    LogCase{"file", "1", "true", true, true}, LogCase{"file_off", "1", "0", true, false}),
    [](const testing::TestParamInfo<LogCase>& info) { return std::string(info.param.name); });

TEST(LogTime, ALineAfter2345MillisecondsStartsWithItsTime) {
  pal::FakeClock clock(1000000);
  pal::ScopedClock scoped(&clock);
  std::string previous;
  bool had = pal::Environment_Get("ggpo_log", &previous);
  pal::Environment_Set("ggpo_log", "1");
  pal::Environment_Unset("ggpo_log_file");
  // Makes the log read the changed environment and count its time from the next line, which
  // therefore prints 0.000.
  rollback::Log_ResetForTests();
  testing::internal::CaptureStdout();
  rollback::Log("first\n");
  // 2345 * 1000 microseconds are 2.345 seconds, the prefix expected on the second line.
  clock.Advance(2345 * 1000);
  rollback::Log("second\n");
  std::string out = testing::internal::GetCapturedStdout();
  rollback::Log_ResetForTests();
  if (had) pal::Environment_Set("ggpo_log", previous.c_str()); else pal::Environment_Unset("ggpo_log");
  // Drops the settings used here, so that later tests evaluate the restored environment.
  rollback::Log_ResetForTests();
  EXPECT_EQ(out, "0.000 : first\n2.345 : second\n");
}

TEST(RollbackAssertDeath, EndsTheProcessWithAFailure) {
  // In this style the child starts the test program afresh and runs only this test, instead of
  // continuing from a bare fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The pattern is matched against the child's stderr. The parentheses are escaped to be taken
  // literally, and the process id, which differs on each run, is matched as digits.
  EXPECT_EXIT(rollback::RollbackAssert("x == y", "file.cpp", 12), testing::KilledBySignal(SIGABRT),
              "Assertion: x == y @ file.cpp:12 \\(pid:[0-9]+\\)");
}

}  // namespace
