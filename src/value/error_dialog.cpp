/*
 * Turns an error text into the dialog's display text, keeps it in one process-wide record and runs
 * the platform dialog on it. Error_ShowDialog fills the record first; the client object then
 * answers the platform layer from that record. The record owns its text, so a new error, the Clear
 * button and the reset each free the old block. With a debugger connected, the same text goes
 * there and no dialog is run.
 */
#include "value/error_dialog.h"

#include <cstring>

#include "core/memory_manager.h"
#include "core/process_messages.h"
#include "core/timing.h"
#include "pal/dialog.h"
#include "value/error.h"
#include "value/value_hooks.h"

namespace {

ErrorDialogRecord g_record;

constexpr char kSeparator[] = "___________________________________________";  // 43
static_assert(sizeof(kSeparator) == 44, "the separator is 43 underscores");

// A text of at most capacity - 1 bytes; appends beyond that are cut, as the
// bounded snprintf steps of the dialog text cut them.
struct BoundedText {
  char* data;
  size_t capacity;
  size_t length = 0;

  void Append(const char* text, size_t n) {
    // Returning here also keeps the unsigned subtraction below from wrapping. With capacity 8 and
    // length 5, room is 2, so a 4-byte text adds 2 bytes and the terminator lands in data[7].
    if (length + 1 >= capacity) return;
    const size_t room = capacity - 1 - length;
    if (n > room) n = room;
    std::memcpy(data + length, text, n);
    length += n;
    data[length] = '\0';
  }
  void Append(const char* text) { Append(text, std::strlen(text)); }
};

// The dialog procedure's side of the platform dialog.
class DialogProc final : public pal::ErrorDialogClient {
 public:
  const char* Text() const override { return g_record.text; }
  bool IgnoreAllowed() const override { return g_record.ignore_allowed == 1; }
  bool Command(pal::ErrorDialogButton button, int32_t* result) override {
    switch (button) {
      case pal::ErrorDialogButton::kAbort:
        *result = 1;
        return true;
      case pal::ErrorDialogButton::kIgnore:
        *result = 0;
        return true;
      case pal::ErrorDialogButton::kCopy:
        if (g_record.text != nullptr) {
          pal::GetDialog().SetClipboardText(g_record.text, std::strlen(g_record.text));
        }
        // Copy and Clear leave *result unset; only Abort and Ignore give an answer.
        return false;
      case pal::ErrorDialogButton::kClear:
        // The edit control then shows one blank; Copy has nothing to copy.
        MemoryManager::Free(g_record.text);
        g_record.text = nullptr;
        return false;
    }
    return false;
  }
};

}  // namespace

ErrorDialogRecord& ErrorDialog_Record() { return g_record; }

char* ErrorDialog_BuildText(const char* text) {
  if (text == nullptr) text = "";
  // A lone line break grows from one byte to two, hence the doubling; the 256 covers the 47 bytes
  // of the separator block and the terminator. Tabs grow sevenfold, so a text with many of them
  // can be cut.
  const size_t n = 2 * std::strlen(text) + 256;
  char* display = static_cast<char*>(MemoryManager::Alloc(n, __FILE__, __LINE__, true));
  char* line_data = static_cast<char*>(MemoryManager::Alloc(n, __FILE__, __LINE__, true));
  if (display == nullptr || line_data == nullptr) {
    MemoryManager::Free(display);
    MemoryManager::Free(line_data);
    return nullptr;
  }
  BoundedText out{display, n};
  BoundedText line{line_data, n};
  out.Append("\r\n");
  out.Append(kSeparator);
  out.Append("\r\n");
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p == '\t') {
      line.Append("       ");
    } else if (*p == '\n' || *p == '\r') {
      out.Append(line.data, line.length);
      out.Append("\r\n");
      line.length = 0;
      line.data[0] = '\0';
      // Two equal breaks also count as a pair: "a\n\nb" gives two lines with no blank one between,
      // and a third break would add an empty line.
      if (p[1] == '\r' || p[1] == '\n') ++p;
    } else {
      line.Append(p, 1);
    }
  }
  out.Append(line.data, line.length);
  MemoryManager::Free(line_data);
  return display;
}

int32_t Error_ShowDialogOnly() {
  DialogProc proc;
  return pal::GetDialog().RunErrorDialog(&proc);
}

bool Error_ShowDialog(const char* text, bool ignore_allowed) {
  char* display = ErrorDialog_BuildText(text);
  // Freed only after the new text is built, so that text may point into the record's own block.
  MemoryManager::Free(g_record.text);
  g_record.text = display;
  g_record.ignore_allowed = ignore_allowed ? 1 : 0;

  if (Value_Hooks().debugger_connected()) {
    Value_Hooks().debugger_report_error(g_record.text);
    return false;
  }
  if (Error_State().break_on_error) pal::Dialog_DebuggerBreak();
  // The window stays responsive while the dialog is being opened.
  ProcessMessages();
  Timing_Sleep(100000, false);
  ProcessMessages();
  return Error_ShowDialogOnly() == 1;
}

void ErrorDialog_Reset() {
  MemoryManager::Free(g_record.text);
  g_record = ErrorDialogRecord{};
}
