// The arguments this test binary was started with, read from
// /proc/self/cmdline: the relaunch tests start the binary again as a child
// engine and tell it its part through them.
#pragma once

#include <fstream>
#include <string>
#include <vector>

namespace testsupport {

inline std::vector<std::string> OwnArguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::vector<std::string> arguments;
  std::string argument;
  while (std::getline(in, argument, '\0')) arguments.push_back(argument);
  return arguments;
}

}  // namespace testsupport
