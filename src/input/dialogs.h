// The dialogs of the interaction built-ins: message boxes, questions, text
// prompts, the login dialog and the open and save file dialogs, modal or
// asynchronous (the async dialog queue).
//
// Modal messages and questions are SDL message boxes. Prompts, the login
// dialog, the file dialogs and every asynchronous dialog run zenity, started
// with posix_spawn from an argument vector (never a shell) and read back
// through a pipe; an asynchronous one is polled by the async pass, so the
// game runs on while it is open. Without a display (neither DISPLAY nor
// WAYLAND_DISPLAY set), or when zenity cannot be started, a dialog answers
// as cancelled at once.
//
// Headless answers: with headless mode on, no dialog is shown; each takes the
// next queued answer (cancelled when none is queued) and every request is
// recorded. Tests use it, and so may a run that must never block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// The kinds; the first four are the async dialog queue's numbers.
enum class DialogKind : int32_t {
  kPrompt = 0,
  kQuestion = 1,
  kMessage = 2,
  kLogin = 3,
  kOpenFile = 4,
  kSaveFile = 5,
};

struct DialogRequest {
  DialogKind kind = DialogKind::kMessage;
  std::string caption;           // the window title (message, question, prompt, login)
  std::string text;              // the message, question or prompt
  std::string default_text;      // prompt default, login user name, file dialogs' file name
  std::string default_password;  // login
  std::string filter;            // file dialogs: "description|pattern|description|pattern..."
  std::string folder;            // file dialogs' start folder (empty: none)
  std::string title;             // file dialogs' title (empty: none)
};

struct DialogAnswer {
  bool ok = false;       // OK or the first button
  std::string text;      // the typed text, the chosen path, or the login user name
  std::string password;  // login
};

// --- Pieces of the zenity path (pure) --------------------------------------

// The filter's description/pattern pairs: the text split at every vertical
// bar, taken two by two (a description without a pattern is dropped).
std::vector<std::pair<std::string, std::string>> Dialog_FilterPairs(const std::string& filter);
// The save dialog's default extension: the text after the first full stop
// that follows the first vertical bar, up to the next bar ("Text|*.txt" gives
// "txt"); empty when there is none (or it is a wildcard).
std::string Dialog_DefaultExtension(const std::string& filter);
// The argument vector (argv[0] the program) for the request.
std::vector<std::string> Dialog_ZenityArgv(const DialogRequest& request);
// The answer from zenity's exit code and standard output.
DialogAnswer Dialog_ZenityAnswer(const DialogRequest& request, int exit_code, const std::string& output);

// Runs the program of the argument vector (searched along PATH) and waits:
// its standard output into *output, the exit code as result; -1 when it
// could not be started.
int Dialog_RunProgram(const std::vector<std::string>& argv, std::string* output);

// --- Running dialogs -------------------------------------------------------

// Shows the dialog and waits for the answer.
DialogAnswer Dialog_RunModal(const DialogRequest& request);

// One dialog shown without blocking (an async dialog).
class DialogSession {
 public:
  DialogSession() = default;
  ~DialogSession();
  DialogSession(const DialogSession&) = delete;
  DialogSession& operator=(const DialogSession&) = delete;

  // Shows the dialog (headless: takes its answer now).
  void Start(const DialogRequest& request);
  // True once the dialog has been answered; *answer then holds the answer.
  bool Poll(DialogAnswer* answer);
  // Closes a dialog still open (its answer is dropped).
  void Close();
  // Zeroes the program's output kept and the answer's password.
  void WipeOutput();

 private:
  DialogRequest request_;
  int pid_ = -1;
  int fd_ = -1;
  std::string output_;
  bool done_ = false;
  DialogAnswer answer_;
};

// --- The async dialog queue ------------------------------------------------

// Queues the request as an async record and returns its id. The oldest
// request is shown; the others wait until the ones before them are answered.
// An answer posts the dialog event (63) whose async_load holds "id" and
// "status" (1 OK or the first button, 0 otherwise), and for prompts and
// questions "result" (the typed text; a question's "1" or empty) and
// "value" (that text as a number), for the login dialog "username" and
// "password".
int32_t AsyncDialog_Queue(const DialogRequest& request);
// A prompt request with the dialog caption.
int32_t AsyncDialog_QueueInputQuery(const char* caption, const char* prompt, const char* default_text);
// The number of queued requests (the shown one included).
int32_t AsyncDialog_Count();

// The size of each of the dialogs' two answer buffers (the terminator
// included).
constexpr size_t kDialogBufferSize = 8194;
// Copies the text into a buffer of kDialogBufferSize bytes, cut at the last
// whole UTF-8 character that fits with the terminator (a text that is no
// UTF-8 is cut at most three bytes earlier); the length copied.
size_t Dialog_CopyToBuffer(char* buffer, const std::string& text);
// Tests: whether the answer buffers or a queued request still hold the text.
bool Dialog_BuffersHold(const std::string& text);

// --- Headless answers ------------------------------------------------------

void Dialog_SetHeadless(bool on);
bool Dialog_IsHeadless();
// Appends an answer for the next dialog.
void Dialog_QueueAnswer(const DialogAnswer& answer);
// The requests shown since the last reset, in order (headless or not).
const std::vector<DialogRequest>& Dialog_Shown();
// Headless off, no queued answers, nothing recorded, the program "zenity".
void Dialog_ResetForTests();
// Tests: another program in place of zenity (argv[0] of every zenity run).
void Dialog_SetZenityProgram(const char* program);

// The leading decimal number of a text (sign, digits, fraction, exponent);
// 0 when it starts with none.
double Dialog_LeadingNumber(const char* text);
