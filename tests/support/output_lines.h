// The lines of a captured console output that start with a prefix, in order.
#pragma once

#include <string>
#include <vector>

inline std::vector<std::string> OutputLinesStartingWith(const std::string& output, const char* prefix) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < output.size()) {
    size_t end = output.find('\n', start);
    if (end == std::string::npos) end = output.size();
    std::string line = output.substr(start, end - start);
    if (line.rfind(prefix, 0) == 0) lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}
