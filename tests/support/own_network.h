// Test helper: runs this test binary again inside a network namespace of its
// own (`unshare -rn`: a user namespace maps the caller to root there, and the
// network holds only a loopback that is down until the script brings it up),
// so that a test's fixed ports and addresses meet nothing else on the
// machine. The shell script given sets the network up and ends by running
// the binary ("$0" is its path) on the inner tests.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace engine_test {

// Whether this machine lets a test make such a namespace.
inline bool OwnNetworkAllowed() { return std::system("unshare -rn true >/dev/null 2>&1") == 0; }

struct OwnNetworkRun {
  bool ran = false;     // the command could be started
  bool passed = false;  // it exited with status 0
  std::string output;   // its standard output and error
};

// The script may not hold a single quote (it is passed inside them).
inline OwnNetworkRun RunSelfInOwnNetwork(const std::string& script) {
  OwnNetworkRun run;
  char self[4096] = {};
  if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0) return run;
  if (script.find('\'') != std::string::npos) return run;
  const std::string command = "unshare -rn sh -c '" + script + "' '" + self + "' 2>&1";
  std::FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  run.ran = true;
  char buffer[4096];
  size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.output.append(buffer, n);
  const int status = pclose(pipe);
  run.passed = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return run;
}

}  // namespace engine_test
