// The overlay's log text: every console line is appended (from any thread,
// under the log's lock) and whole lines are cut from the front to keep it
// near 10,240 characters. The Log window reads a copy.
#pragma once

#include <cstddef>
#include <string>

constexpr size_t kOverlayLogLimit = 10240;

void DebugOverlay_CaptureLogLine(const char* text);
// A copy of the text as it is now.
std::string DebugOverlay_LogText();
size_t DebugOverlay_LogLength();
void DebugOverlay_ClearLog();
// The cut of one text (the rule the capture applies after an append): when
// longer than `limit`, the text from the first line start past
// length - limit; whole when no line start lies there.
void DebugOverlay_TrimLog(std::string* text, size_t limit);
