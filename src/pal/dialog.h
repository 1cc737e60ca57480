// The platform's modal dialogs: the "Code Error" dialog of runtime errors and
// the clipboard it copies to.
//
// The windowed implementation comes with the window system. Until then, and
// in headless runs and tests, the null dialog is in place: it writes the text
// to standard error and answers Abort. Tests install a scripted dialog, which
// answers from a queue of scripted actions (Copy and Clear included, as a user
// would press them before closing the dialog) and records what it was shown.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace pal {

// The buttons of the "Code Error" dialog (their control ids).
enum class ErrorDialogButton : int32_t {
  kAbort = 3,
  kIgnore = 4,
  kCopy = 1063,
  kClear = 1064,
};

// The dialog's layout, for the windowed implementation ("IDD_ERROR_CODE", in
// dialog units): caption "Code Error", 399 x 307, font 8 "MS Shell Dlg";
// Copy at 291,286, Clear at 342,286, Abort at 7,286, Ignore at 65,286 (each
// 50 x 14); a read-only multi-line edit control (id 1001, scrolling both
// ways) at 7,7 of 385 x 273 shows the text; Clear leaves one blank in it.
struct ErrorDialogLayout {
  static constexpr const char* kCaption = "Code Error";
  static constexpr int32_t kWidth = 399;
  static constexpr int32_t kHeight = 307;
  static constexpr int32_t kEditControl = 1001;
};

// What the dialog procedure offers its platform dialog: the record's text
// and ignore byte, and the commands the buttons send.
class ErrorDialogClient {
 public:
  virtual ~ErrorDialogClient() = default;
  // The text to show (UTF-8; null when cleared).
  virtual const char* Text() const = 0;
  // True when the Ignore button is shown.
  virtual bool IgnoreAllowed() const = 0;
  // A button was pressed: returns true when the dialog ends, with *result 1
  // (Abort) or 0 (Ignore).
  virtual bool Command(ErrorDialogButton button, int32_t* result) = 0;
};

class Dialog {
 public:
  virtual ~Dialog() = default;
  // Runs the modal "Code Error" dialog (no owner window) until a command ends
  // it; returns the end result (1 Abort, 0 Ignore).
  virtual int32_t RunErrorDialog(ErrorDialogClient* client) = 0;
  // Puts text bytes on the clipboard as plain text.
  virtual void SetClipboardText(const char* text, size_t length) = 0;
};

// Standard error and Abort; the clipboard is a text it keeps.
class NullDialog final : public Dialog {
 public:
  int32_t RunErrorDialog(ErrorDialogClient* client) override;
  void SetClipboardText(const char* text, size_t length) override;
  uint64_t Calls() const { return calls_.load(); }
  std::string Clipboard() const;
  void Reset();

 private:
  std::atomic<uint64_t> calls_{0};
  mutable std::mutex lock_;
  std::string clipboard_;
};

// Answers from a script of button presses; with the script empty it presses
// Abort. Records every dialog shown.
class ScriptedDialog final : public Dialog {
 public:
  struct Shown {
    std::string text;
    bool ignore_allowed = false;
  };
  // Appends presses (performed in order, until one ends the dialog).
  void Script(std::initializer_list<ErrorDialogButton> presses);
  int32_t RunErrorDialog(ErrorDialogClient* client) override;
  void SetClipboardText(const char* text, size_t length) override;

  const std::vector<Shown>& ShownDialogs() const { return shown_; }
  // Every clipboard write, in order.
  const std::vector<std::string>& ClipboardWrites() const { return clipboard_; }

 private:
  std::deque<ErrorDialogButton> script_;
  std::vector<Shown> shown_;
  std::vector<std::string> clipboard_;
};

// The installed dialog (the process-wide null one unless another is
// installed).
Dialog& GetDialog();
NullDialog& GetNullDialog();
// Installs a dialog; null restores the null one. Returns the previous one
// (null for the null one). The caller keeps ownership.
Dialog* InstallDialog(Dialog* dialog);

// A debugger break when a debugger traces the process; nothing otherwise (a
// break without a debugger would end the process).
void Dialog_DebuggerBreak();

}  // namespace pal
