// The desktop's program runs (output kept up to a cap, exit status, signals,
// the non-blocking start, ending a child, the detached start), the address
// families of the network rule and the operating system's name.
#include "pal/desktop.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(DesktopPrograms, RunKeepsOutputUpToTheCapAndReadsTheRest) {
  struct Case {
    const char* name;
    size_t keep_max;
    size_t kept;
  };
  // 200,000 bytes: more than a pipe holds, so a reader that stopped at the
  // cap would leave the program blocked.
  const Case cases[] = {{"nothing kept", 0, 0}, {"a little", 10, 10}, {"more than written", 1 << 20, 200000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out = "left over";
    EXPECT_EQ(pal::Desktop_RunProgram({"head", "-c", "200000", "/dev/zero"}, &out, c.keep_max), 0);
    EXPECT_EQ(out.size(), c.kept);
  }
}

TEST(DesktopPrograms, RunReportsTheExitStatus) {
  struct Case {
    std::vector<std::string> argv;
    int status;
  };
  const Case cases[] = {
      {{"sh", "-c", "exit 3"}, 3},
      {{"sh", "-c", "kill -TERM $$"}, -1},  // ended by a signal
      {{"/nonexistent/program"}, -1},
      {{}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argv.empty() ? std::string("(empty)") : c.argv.back());
    std::string out;
    EXPECT_EQ(pal::Desktop_RunProgram(c.argv, &out, 100), c.status);
    EXPECT_TRUE(out.empty());
  }
}

TEST(DesktopPrograms, CapturedStartIsPolledToItsEnd) {
  pal::ProcessId pid = 0;
  int fd = -1;
  ASSERT_EQ(pal::Desktop_StartCapturing({"sh", "-c", "printf 'one two'; exit 4"}, &pid, &fd), 0);
  std::string out;
  int exit_code = -100;
  bool ended = false;
  for (int i = 0; i < 1000 && !ended; ++i) {
    if (fd >= 0 && !pal::Desktop_ReadAvailable(fd, &out, 5)) {
      pal::Desktop_ClosePipe(fd);
      fd = -1;
    }
    ended = pal::Desktop_ProgramEnded(pid, &exit_code);
    if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (fd >= 0) {
    pal::Desktop_ReadAvailable(fd, &out, 5);
    pal::Desktop_ClosePipe(fd);
  }
  ASSERT_TRUE(ended);
  EXPECT_EQ(exit_code, 4);
  EXPECT_EQ(out, "one t");
}

TEST(DesktopPrograms, ReadOfARunningProgramDoesNotBlock) {
  pal::ProcessId pid = 0;
  int fd = -1;
  ASSERT_EQ(pal::Desktop_StartCapturing({"sleep", "30"}, &pid, &fd), 0);
  std::string out;
  EXPECT_TRUE(pal::Desktop_ReadAvailable(fd, &out, 100));  // nothing yet, not the end
  int exit_code = 0;
  EXPECT_FALSE(pal::Desktop_ProgramEnded(pid, &exit_code));
  pal::Desktop_ClosePipe(fd);
  pal::Desktop_EndProgram(pid);
  // Ended and collected: no such process any more.
  EXPECT_EQ(kill(static_cast<pid_t>(pid), 0), -1);
  EXPECT_EQ(errno, ESRCH);
}

TEST(DesktopPrograms, FailedStartsLeaveNothingBehind) {
  pal::ProcessId pid = 0;
  int fd = -1;
  EXPECT_NE(pal::Desktop_StartCapturing({"/nonexistent/program"}, &pid, &fd), 0);
  EXPECT_EQ(pal::Desktop_StartCapturing({}, &pid, &fd), EINVAL);
  EXPECT_EQ(fd, -1);
  EXPECT_EQ(pal::Desktop_StartDetached({"/nonexistent/program"}), ENOENT);
  EXPECT_EQ(pal::Desktop_StartDetached({}), EINVAL);
  EXPECT_EQ(pal::Desktop_StartDetached({"true"}), 0);
}

TEST(DesktopSystem, InternetFamiliesAndTheOsName) {
  struct Case {
    int32_t family;
    bool internet;
  };
  const Case cases[] = {{AF_INET, true}, {AF_INET6, true}, {AF_UNIX, false}, {AF_PACKET, false}, {0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.family);
    EXPECT_EQ(pal::Desktop_IsInternetFamily(c.family), c.internet);
  }
  pal::DesktopOsInfo os;
  ASSERT_TRUE(pal::Desktop_OsInfo(&os));
  EXPECT_EQ(os.name, "Linux");
  EXPECT_FALSE(os.release.empty());
  EXPECT_FALSE(os.version.empty());
}

}  // namespace
