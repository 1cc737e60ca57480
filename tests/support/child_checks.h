// Test helper: runs a test's checks in a child process that ends with _exit,
// for code whose libraries keep allocations the leak checker cannot place
// (the desktop GL and display libraries). The child's failed checks print
// there; the parent expects it to end cleanly. With `alarm_seconds`, a child
// still running then ends by SIGALRM (a hang fails instead of stalling).
#pragma once

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>

inline void ExpectChildChecksPass(const std::function<void()>& checks, unsigned alarm_seconds = 0) {
  std::fflush(nullptr);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (alarm_seconds != 0) alarm(alarm_seconds);
    checks();
    std::fflush(nullptr);
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the child's checks failed (see above)";
}
