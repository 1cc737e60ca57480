#include "overlay/overlay_log.h"

#include <mutex>

namespace {

std::mutex& LogLock() {
  static std::mutex lock;
  return lock;
}
std::string& Log() {
  static std::string text;
  return text;
}

}  // namespace

void DebugOverlay_TrimLog(std::string* text, size_t limit) {
  const size_t length = text->size();
  if (length <= limit) return;
  const size_t cut_before = length - limit;
  // Breaks before the run of break characters around cut_before end lines
  // that are cut whole: the walk starts at that run (or at the start), where
  // a walk from the start would also be, and so reads at most about limit
  // characters (a long line arriving in pieces is not read again from its
  // start for every piece).
  size_t i = cut_before;
  while (i > 0 && ((*text)[i - 1] == '\r' || (*text)[i - 1] == '\n')) --i;
  while (i < length) {
    const char c = (*text)[i];
    if (c != '\r' && c != '\n') {
      ++i;
      continue;
    }
    // A CR LF or LF CR pair is one break.
    size_t next = i + 1;
    if (next < length && ((*text)[next] == '\r' || (*text)[next] == '\n') && (*text)[next] != c) ++next;
    if (next > cut_before) {
      if (next < length) text->erase(0, next);
      return;
    }
    i = next;
  }
}

void DebugOverlay_CaptureLogLine(const char* text) {
  if (text == nullptr) return;
  std::lock_guard<std::mutex> hold(LogLock());
  Log().append(text);
  DebugOverlay_TrimLog(&Log(), kOverlayLogLimit);
}

std::string DebugOverlay_LogText() {
  std::lock_guard<std::mutex> hold(LogLock());
  return Log();
}

size_t DebugOverlay_LogLength() {
  std::lock_guard<std::mutex> hold(LogLock());
  return Log().size();
}

void DebugOverlay_ClearLog() {
  std::lock_guard<std::mutex> hold(LogLock());
  Log().clear();
}
