// stand-in: see debug_error_stand_in.h.
#include "debug/debug_error_stand_in.h"

#include <cstring>

#include "core/memory_manager.h"
#include "value/error.h"
#include "value/text_capture_console.h"

void Debug_ReportErrorAndWait(const char* /*text*/) {}

char* Debug_GetCallStackText() {
  int32_t count = 0;
  char** lines = Error_BuildStackLines(&count, nullptr);
  TextCaptureConsole text;
  // A null line is written as an empty one, so the text keeps one line per entry.
  for (int32_t i = 0; i < count; ++i) text.Output("%s\n", lines[i] != nullptr ? lines[i] : "");
  Error_FreeStackLines(lines, count);
  char* result = text.Release();
  // Without a released text, a one-byte block holding just the terminator takes its place, so the
  // caller still has a block to free.
  if (result == nullptr) {
    result = static_cast<char*>(MemoryManager::Alloc(1, __FILE__, __LINE__, true));
    if (result != nullptr) result[0] = '\0';
  }
  return result;
}
