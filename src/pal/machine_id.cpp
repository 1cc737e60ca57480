/*
 * Answers with the override if one is set, otherwise with the first line of the identifier file,
 * and falls back to a fixed text when the result is empty. One mutex guards the override and the
 * path. The file is read again on each such call, so a new path takes effect at once.
 */
#include "pal/machine_id.h"

#include <fstream>
#include <mutex>

namespace pal {

namespace {

constexpr const char kDefaultPath[] = "/etc/machine-id";

struct MachineIdState {
  std::mutex lock;
  bool hasOverride = false;
  std::string overrideText;
  std::string path = kDefaultPath;
};

// Built on first use, so callers running during static initialisation find it ready.
MachineIdState& State() {
  static MachineIdState state;
  return state;
}

std::string ReadFirstLine(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::string();
  std::string line;
  std::getline(in, line);
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
  return line;
}

}  // namespace

std::string Platform_GetMachineGuid() {
  MachineIdState& s = State();
  std::string text;
  {
    std::lock_guard<std::mutex> guard(s.lock);
    text = s.hasOverride ? s.overrideText : ReadFirstLine(s.path);
  }
  // An empty override ends here too, without trying the file.
  if (text.empty()) text = kMachineGuidFallback;
  return text;
}

void Platform_SetMachineGuidOverride(const char* text) {
  MachineIdState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  s.hasOverride = text != nullptr;
  s.overrideText = text ? text : "";
}

void Platform_SetMachineIdPath(const char* path) {
  MachineIdState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  s.path = path ? path : kDefaultPath;
}

}  // namespace pal
