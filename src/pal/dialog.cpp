/*
 * Answers the runtime error dialog without a window and keeps the process-wide choice of which
 * dialog does so. Callers reach the current one through GetDialog, and InstallDialog swaps it
 * atomically. Both implementations here drive the client by sending it button commands until one
 * ends the dialog. The null dialog guards its clipboard with a mutex and counts calls atomically,
 * while the scripted one has no locking and belongs to one thread at a time.
 */
#include "pal/dialog.h"

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace pal {

namespace {
NullDialog g_null_dialog;
// The installed dialog; null means the null one.
std::atomic<Dialog*> g_dialog{nullptr};

// Presses one button on behalf of a user; true when it ended the dialog.
bool Press(ErrorDialogClient* client, ErrorDialogButton button, int32_t* result) {
  return client->Command(button, result);
}
}  // namespace

int32_t NullDialog::RunErrorDialog(ErrorDialogClient* client) {
  calls_.fetch_add(1);
  const char* text = client != nullptr ? client->Text() : nullptr;
  std::fprintf(stderr, "%s\n", text != nullptr ? text : "");
  std::fflush(stderr);
  int32_t result = 1;
  // Abort is the answer even when there is no client or the client does not end on the command, so
  // result is put back to 1.
  if (client != nullptr && !Press(client, ErrorDialogButton::kAbort, &result)) result = 1;
  return result;
}

void NullDialog::SetClipboardText(const char* text, size_t length) {
  std::lock_guard<std::mutex> hold(lock_);
  // A null text gets length 0, so no bytes are read past the empty literal. For "abc" and 2 the
  // clipboard holds "ab".
  clipboard_.assign(text != nullptr ? text : "", text != nullptr ? length : 0);
}

std::string NullDialog::Clipboard() const {
  std::lock_guard<std::mutex> hold(lock_);
  return clipboard_;
}

void NullDialog::Reset() {
  std::lock_guard<std::mutex> hold(lock_);
  clipboard_.clear();
  calls_.store(0);
}

void ScriptedDialog::Script(std::initializer_list<ErrorDialogButton> presses) {
  for (ErrorDialogButton b : presses) script_.push_back(b);
}

int32_t ScriptedDialog::RunErrorDialog(ErrorDialogClient* client) {
  Shown shown;
  if (client != nullptr) {
    shown.text = client->Text() != nullptr ? client->Text() : "";
    shown.ignore_allowed = client->IgnoreAllowed();
  }
  // Recorded before the presses, so the entry keeps the text as first shown whatever Copy or Clear
  // do later.
  shown_.push_back(shown);
  if (client == nullptr) return 1;
  int32_t result = 1;
  while (!script_.empty()) {
    const ErrorDialogButton button = script_.front();
    script_.pop_front();
    // A hidden Ignore button cannot be pressed.
    if (button == ErrorDialogButton::kIgnore && !client->IgnoreAllowed()) continue;
    // Presses left after the ending one stay queued for the next dialog.
    if (Press(client, button, &result)) return result;
  }
  Press(client, ErrorDialogButton::kAbort, &result);
  return result;
}

void ScriptedDialog::SetClipboardText(const char* text, size_t length) {
  clipboard_.emplace_back(text != nullptr ? text : "", text != nullptr ? length : 0);
}

Dialog& GetDialog() {
  Dialog* dialog = g_dialog.load(std::memory_order_acquire);
  return dialog ? *dialog : g_null_dialog;
}

NullDialog& GetNullDialog() { return g_null_dialog; }

Dialog* InstallDialog(Dialog* dialog) {
  // The null dialog is stored as null, so the returned value can be passed back later to restore
  // the previous state.
  return g_dialog.exchange(dialog == &g_null_dialog ? nullptr : dialog, std::memory_order_acq_rel);
}

void Dialog_DebuggerBreak() {
  // Only a tracing debugger takes the trap; without one SIGTRAP would end
  // the process.
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("TracerPid:", 0) == 0) {
      // The prefix is 10 characters long and strtol skips the tab after it: "TracerPid:\t1234"
      // gives 1234, and 0 means no tracer.
      const long tracer = std::strtol(line.c_str() + 10, nullptr, 10);
      if (tracer != 0) raise(SIGTRAP);
      return;
    }
  }
}

}  // namespace pal
