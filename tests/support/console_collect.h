// The console's output collected as text, one line per message (a message
// without its own newline gets one): install CollectConsoleLine with
// Console_SetOutputCallback and read ConsoleCollected().
#pragma once

#include <string>

inline std::string& ConsoleCollected() {
  static std::string text;
  return text;
}

inline void CollectConsoleLine(const char* text) {
  ConsoleCollected() += text;
  if (ConsoleCollected().empty() || ConsoleCollected().back() != '\n') ConsoleCollected() += '\n';
}
