/*
 * Turns a DialogRequest into a DialogAnswer by one of three routes: a queued headless answer, a
 * message box, or a zenity child whose exit code and output are parsed. The modal call and
 * DialogSession both record the request first and then look at headless mode. The async queue
 * gives each request its own session: AsyncDialog_Queue appends it and shows the front one,
 * TickDialog polls, ProcessDialog builds the result map and shows the next, and FreeDialog deletes
 * the entry. The settings, the queue and the answer buffers are shared by the whole process
 * without a lock, so calls belong on one thread.
 */
#include "input/dialogs.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>

#include "core/console.h"
#include "ds/ds_native.h"
#include "services/async_event.h"
#include "pal/desktop.h"
#include "pal/window_system.h"

namespace {

// The async dialog event's subtype.
constexpr int32_t kDialogEventSubtype = 63;
// The modal prompt buffer holds 8,194 bytes: the default text goes in with
// at most 8,193; the typed text comes back with at most 4,096 characters.
constexpr size_t kPromptDefaultMax = 8193;
constexpr size_t kPromptTypedMaxChars = 4096;

struct DialogState {
  bool headless = false;
  std::deque<DialogAnswer> answers;
  std::vector<DialogRequest> shown;
  std::string program = "zenity";
};

DialogState& S() {
  static DialogState state;
  return state;
}

DialogAnswer TakeHeadlessAnswer() {
  DialogState& s = S();
  if (s.answers.empty()) return DialogAnswer{};
  DialogAnswer answer = std::move(s.answers.front());
  s.answers.pop_front();
  return answer;
}

// Keeps empty parts, so "a||b" gives "a", "", "b" and an empty text gives one empty part.
// Dialog_FilterPairs needs this: a dropped part would shift the later descriptions onto patterns.
std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t bar = text.find(separator, start);
    parts.push_back(text.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
    if (bar == std::string::npos) return parts;
    start = bar + 1;
  }
}

// At most `count` UTF-8 characters of the text.
std::string FirstCharacters(const std::string& text, size_t count) {
  size_t characters = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    // Bytes of the form 10xxxxxx continue a character and are not counted, so the cut falls on a
    // lead byte. With count 1 and the bytes C3 A9 61, C3 is counted, A9 is skipped, and 61 ends
    // the text after two bytes.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (characters == count) return text.substr(0, i);
      ++characters;
    }
  }
  return text;
}

// After a slash, the full stop must come later than the name's first character: "/a/.rc" has slash
// 2 and dot 3, and 3 > 3 fails. A full stop in a folder name, as in "/a.b/c", fails too.
bool NameHasExtension(const std::string& path) {
  const size_t slash = path.rfind('/');
  const size_t dot = path.rfind('.');
  return dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
}

// A dialog's answer is a line or two; a program that writes on and on is
// read (so it never blocks on a full pipe) but not kept past this.
constexpr size_t kOutputKeptMax = 64 * 1024;

bool DisplayAvailable() { return pal::WindowSystem_DisplayNamed(); }

// Asked on the modal path alone; DialogSession::Start sends these kinds to zenity too, since
// RunMessageBox returns only with the answer.
bool RunsAsMessageBox(DialogKind kind) { return kind == DialogKind::kMessage || kind == DialogKind::kQuestion; }

DialogAnswer RunMessageBox(const DialogRequest& request) {
  DialogAnswer answer;
  int32_t pressed = 0;
  if (request.kind == DialogKind::kMessage) {
    const std::vector<pal::DesktopButton> ok = {{"OK", 1, true, true}};
    answer.ok = pal::Desktop_ShowMessageBox(request.caption, request.text, ok, false, &pressed);
    return answer;
  }
  const std::vector<pal::DesktopButton> buttons = {{"Yes", 1, true, false}, {"No", 0, false, true}};
  answer.ok = pal::Desktop_ShowMessageBox(request.caption, request.text, buttons, true, &pressed) && pressed == 1;
  return answer;
}

}  // namespace

// --- Pieces of the zenity path ---------------------------------------------

std::vector<std::pair<std::string, std::string>> Dialog_FilterPairs(const std::string& filter) {
  std::vector<std::pair<std::string, std::string>> pairs;
  if (filter.empty()) return pairs;
  const std::vector<std::string> parts = Split(filter, '|');
  for (size_t i = 0; i + 1 < parts.size(); i += 2) pairs.emplace_back(parts[i], parts[i + 1]);
  return pairs;
}

std::string Dialog_DefaultExtension(const std::string& filter) {
  const size_t bar = filter.find('|');
  if (bar == std::string::npos) return std::string();
  const size_t dot = filter.find('.', bar + 1);
  if (dot == std::string::npos) return std::string();
  const size_t next_bar = filter.find('|', bar + 1);
  // The full stop found may belong to a later filter: in "All|*|Text|*.txt" the first pattern has
  // none, so there is no default extension.
  if (next_bar != std::string::npos && dot > next_bar) return std::string();
  std::string extension = filter.substr(dot + 1, next_bar == std::string::npos ? std::string::npos : next_bar - dot - 1);
  // A second pattern of the same filter ("*.png;*.jpg") ends the first.
  const size_t semicolon = extension.find(';');
  if (semicolon != std::string::npos) extension.resize(semicolon);
  if (extension.find_first_of("*?") != std::string::npos) return std::string();
  return extension;
}

std::vector<std::string> Dialog_ZenityArgv(const DialogRequest& r) {
  std::vector<std::string> argv = {S().program};
  // Every value goes in the "--option=value" form, so a text that starts with
  // '-' is never read as an option of its own.
  switch (r.kind) {
    case DialogKind::kMessage:
      // Without --no-markup zenity reads the text as Pango markup, and a message such as "a < b"
      // would not show as written.
      argv.insert(argv.end(), {"--info", "--no-markup", "--title=" + r.caption, "--text=" + r.text});
      break;
    case DialogKind::kQuestion:
      argv.insert(argv.end(), {"--question", "--no-markup", "--title=" + r.caption, "--text=" + r.text});
      break;
    case DialogKind::kPrompt: {
      std::string default_text = r.default_text;
      if (default_text.size() > kPromptDefaultMax) default_text.resize(kPromptDefaultMax);
      argv.insert(argv.end(), {"--entry", "--title=" + r.caption, "--text=" + r.text, "--entry-text=" + default_text});
      break;
    }
    case DialogKind::kLogin:
      // zenity's forms take no default values: the defaults are not offered.
      argv.insert(argv.end(), {"--forms", "--title=" + r.caption, "--text=" + r.caption, "--add-entry=User name",
                               "--add-password=Password", "--separator=\n"});
      break;
    case DialogKind::kOpenFile:
    case DialogKind::kSaveFile: {
      argv.push_back("--file-selection");
      if (r.kind == DialogKind::kSaveFile) {
        argv.push_back("--save");
        argv.push_back("--confirm-overwrite");
      }
      if (!r.title.empty()) argv.push_back("--title=" + r.title);
      std::string start = r.folder;
      // Without the empty check a bare name "a.txt" would become "/a.txt", in the root. Folder
      // "/home/u" and name "a.txt" give "/home/u/a.txt".
      if (!start.empty() && start.back() != '/') start += '/';
      start += r.default_text.substr(0, 259);
      if (!start.empty()) argv.push_back("--filename=" + start);
      for (const auto& [description, patterns] : Dialog_FilterPairs(r.filter)) {
        std::string list;
        for (const std::string& p : Split(patterns, ';')) {
          if (p.empty()) continue;
          if (!list.empty()) list += ' ';
          list += p;
        }
        argv.push_back("--file-filter=" + description + " | " + list);
      }
      break;
    }
  }
  return argv;
}

DialogAnswer Dialog_ZenityAnswer(const DialogRequest& request, int exit_code, const std::string& output) {
  DialogAnswer answer;
  // Cancel and the -1 of a program that did not start both arrive as a nonzero code, and any
  // output is then ignored.
  if (exit_code != 0) return answer;
  answer.ok = true;
  std::string text = output;
  // Removes one newline only. A login with an empty password prints "bob" and two newlines, and
  // the one left over still parts the two fields.
  if (!text.empty() && text.back() == '\n') text.pop_back();
  switch (request.kind) {
    case DialogKind::kMessage:
    case DialogKind::kQuestion:
      break;
    case DialogKind::kPrompt:
      answer.text = FirstCharacters(text, kPromptTypedMaxChars);
      break;
    case DialogKind::kLogin: {
      const size_t line = text.find('\n');
      answer.text = text.substr(0, line);
      if (line != std::string::npos) answer.password = text.substr(line + 1);
      break;
    }
    case DialogKind::kOpenFile:
      answer.text = text;
      break;
    case DialogKind::kSaveFile: {
      answer.text = text;
      const std::string extension = Dialog_DefaultExtension(request.filter);
      if (!answer.text.empty() && !extension.empty() && !NameHasExtension(answer.text)) {
        answer.text += "." + extension;
      }
      break;
    }
  }
  if ((request.kind == DialogKind::kOpenFile || request.kind == DialogKind::kSaveFile) && answer.text.empty()) {
    answer.ok = false;
  }
  return answer;
}

int Dialog_RunProgram(const std::vector<std::string>& argv, std::string* output) {
  return pal::Desktop_RunProgram(argv, output, kOutputKeptMax);
}

// --- Running dialogs -------------------------------------------------------

namespace {

// The order matters: the request is recorded before any return, and the headless check precedes
// the display check so that queued answers work without a display. The zenity path at the end
// blocks until the program has ended.
DialogAnswer RunModalDialog(const DialogRequest& request) {
  DialogState& s = S();
  s.shown.push_back(request);
  if (s.headless) return TakeHeadlessAnswer();
  if (!DisplayAvailable()) {
    if (request.kind == DialogKind::kMessage) DebugOutputConsole.Output("%s\n", request.text.c_str());
    return DialogAnswer{};
  }
  if (RunsAsMessageBox(request.kind)) return RunMessageBox(request);
  std::string output;
  const int exit_code = Dialog_RunProgram(Dialog_ZenityArgv(request), &output);
  return Dialog_ZenityAnswer(request, exit_code, output);
}

void LogQuestionAnswer(const DialogRequest& request, const DialogAnswer& answer) {
  if (request.kind != DialogKind::kQuestion) return;
  DebugOutputConsole.Output(answer.ok ? "Finished dialog - IDOK\n" : "Finished dialog - IDCANCEL\n");
}

}  // namespace

DialogAnswer Dialog_RunModal(const DialogRequest& request) {
  DialogAnswer answer = RunModalDialog(request);
  LogQuestionAnswer(request, answer);
  return answer;
}

DialogSession::~DialogSession() { Close(); }

// A session can be started again: Close ends a program still running, whose pid and pipe would
// otherwise be overwritten below, and the resets keep Poll from returning the old answer.
void DialogSession::Start(const DialogRequest& request) {
  Close();
  request_ = request;
  output_.clear();
  done_ = false;
  answer_ = DialogAnswer{};
  DialogState& s = S();
  s.shown.push_back(request);
  if (s.headless) {
    answer_ = TakeHeadlessAnswer();
    done_ = true;
    return;
  }
  pal::ProcessId pid = 0;
  int fd = -1;
  if (!DisplayAvailable() || pal::Desktop_StartCapturing(Dialog_ZenityArgv(request), &pid, &fd) != 0) {
    done_ = true;  // cancelled
    return;
  }
  pid_ = static_cast<int>(pid);
  fd_ = fd;
}

// Meant to be called repeatedly: each call takes what output there is and checks whether the
// program has ended. Once done, later calls give the same answer again. Before Start, or after
// Close on an unanswered dialog, the result stays false.
bool DialogSession::Poll(DialogAnswer* answer) {
  if (!done_ && pid_ > 0) {
    if (fd_ >= 0 && !pal::Desktop_ReadAvailable(fd_, &output_, kOutputKeptMax)) {
      pal::Desktop_ClosePipe(fd_);
      fd_ = -1;
    }
    int exit_code = -1;
    if (pal::Desktop_ProgramEnded(static_cast<pal::ProcessId>(pid_), &exit_code)) {
      if (fd_ >= 0) {
        // The program may have written more between the read above and its end, so the pipe is
        // read once more; otherwise the end of the answer could be missing.
        pal::Desktop_ReadAvailable(fd_, &output_, kOutputKeptMax);
        pal::Desktop_ClosePipe(fd_);
        fd_ = -1;
      }
      // Cleared so that a later Close does not try to end a process that is gone, whose id the
      // system may have reused.
      pid_ = -1;
      answer_ = Dialog_ZenityAnswer(request_, exit_code, output_);
      done_ = true;
    }
  }
  if (done_ && answer != nullptr) *answer = answer_;
  return done_;
}

// clear() alone leaves the bytes in memory, and explicit_bzero is a write the compiler may not
// drop. It must run first, while size() still gives the bytes to cover.
void DialogSession::WipeOutput() {
  if (!output_.empty()) explicit_bzero(output_.data(), output_.size());
  output_.clear();
  if (!answer_.password.empty()) explicit_bzero(answer_.password.data(), answer_.password.size());
  answer_.password.clear();
}

// Sets both handles to -1, so a second call does nothing. done_ is left as it is, so an answer
// already received can still be polled.
void DialogSession::Close() {
  if (fd_ >= 0) {
    pal::Desktop_ClosePipe(fd_);
    fd_ = -1;
  }
  if (pid_ > 0) {
    pal::Desktop_EndProgram(static_cast<pal::ProcessId>(pid_));
    pid_ = -1;
  }
}

// --- The async dialog queue ------------------------------------------------

namespace {

// Held through the record's m_pUserData until FreeDialog deletes it; the queue only points to it.
// An entry can outlive its place in the queue, because ProcessDialog removes it there without
// deleting it.
struct QueuedDialog {
  CAsyncEvent* record = nullptr;
  DialogRequest request;
  DialogSession session;
  bool shown = false;
  DialogAnswer answer;
};

// Oldest first; the front one is the one shown.
std::deque<QueuedDialog*>& Queue() {
  static std::deque<QueuedDialog*> queue;
  return queue;
}

// Does nothing for an empty queue or a front entry already shown. Without the shown flag, each new
// request would restart the dialog that is open.
void ShowFront() {
  std::deque<QueuedDialog*>& queue = Queue();
  if (queue.empty() || queue.front()->shown) return;
  queue.front()->shown = true;
  queue.front()->session.Start(queue.front()->request);
}

// Stores the answer and marks the record complete; the map is left to ProcessDialog. Entries
// waiting behind the front one leave at the first test.
void TickDialog(CAsyncEvent* record) {
  auto* entry = static_cast<QueuedDialog*>(record->m_pUserData);
  if (!entry->shown) return;
  if (!entry->session.Poll(&entry->answer)) return;
  LogQuestionAnswer(entry->request, entry->answer);
  record->m_state.store(kAsyncStateComplete);
}

// The process-wide answer buffers of the dialogs: the text buffer (the
// typed text, a question's "1", the login's user name "#" password) and the
// second buffer (the login's password on its way in).
char g_text_buffer[kDialogBufferSize];
char g_second_buffer[kDialogBufferSize];

void Wipe(std::string* text) {
  if (text->empty()) return;
  explicit_bzero(text->data(), text->size());
  text->clear();
}

int32_t ProcessDialog(CAsyncEvent* record, void* user_data, int32_t* map_index) {
  auto* entry = static_cast<QueuedDialog*>(user_data);
  DialogAnswer& a = entry->answer;
  const double status = a.ok ? 1.0 : 0.0;
  const double id = static_cast<double>(record->m_id);
  switch (entry->request.kind) {
    case DialogKind::kLogin: {
      // The buffer reads user name "#" password; the status is the user
      // name's length + 1, or 0 for an empty name and for Cancel.
      std::string combined;
      if (a.ok) combined = a.text + "#" + a.password;
      const size_t length = Dialog_CopyToBuffer(g_text_buffer, combined);
      Wipe(&combined);
      // n is the part of the user name that fitted the buffer. For "bob" and "pw" the buffer holds
      // "bob#pw", length 6 and n 3, so the status is 4 and the password is the 2 bytes from index
      // 4. Splitting by length, not by searching for "#", lets the name contain that sign.
      const size_t n = a.ok ? std::min(a.text.size(), length) : 0;
      const double login_status = n != 0 ? static_cast<double>(n + 1) : 0.0;
      std::string username(g_text_buffer, n);
      std::string password = n < length ? std::string(g_text_buffer + n + 1, length - n - 1) : std::string();
      *map_index = DS_CreateMap(4, "id", id, nullptr, "username", 0.0, username.c_str(), "password", 0.0,
                                password.c_str(), "status", login_status, nullptr);
      // The password stays nowhere once the map holds it.
      Wipe(&password);
      Wipe(&a.password);
      Wipe(&entry->request.default_password);
      entry->session.WipeOutput();
      explicit_bzero(g_text_buffer, sizeof g_text_buffer);
      explicit_bzero(g_second_buffer, sizeof g_second_buffer);
      break;
    }
    case DialogKind::kPrompt:
    case DialogKind::kQuestion: {
      const std::string answer = entry->request.kind == DialogKind::kQuestion ? (a.ok ? "1" : "") : a.text;
      const size_t length = Dialog_CopyToBuffer(g_text_buffer, answer);
      const std::string result(g_text_buffer, length);
      *map_index = DS_CreateMap(4, "id", id, nullptr, "result", 0.0, result.c_str(), "value",
                                Dialog_LeadingNumber(result.c_str()), nullptr, "status", status, nullptr);
      break;
    }
    default:
      *map_index = DS_CreateMap(2, "id", id, nullptr, "status", status, nullptr);
      break;
  }
  // The next request is shown once this one is answered.
  std::deque<QueuedDialog*>& queue = Queue();
  // The entry has to leave the queue before ShowFront: it is marked shown, so while it stood in
  // front the next dialog would not start.
  if (!queue.empty() && queue.front() == entry) queue.pop_front();
  ShowFront();
  return kDialogEventSubtype;
}

// ProcessDialog may have taken the entry out already, so not finding it is normal. One still
// queued is erased before the delete, or the queue would keep a dangling pointer.
void FreeDialog(CAsyncEvent* record) {
  auto* entry = static_cast<QueuedDialog*>(record->m_pUserData);
  record->m_pUserData = nullptr;
  std::deque<QueuedDialog*>& queue = Queue();
  for (auto it = queue.begin(); it != queue.end(); ++it) {
    if (*it == entry) {
      queue.erase(it);
      break;
    }
  }
  delete entry;  // closes a dialog still open
}

}  // namespace

int32_t AsyncDialog_Queue(const DialogRequest& request) {
  auto* entry = new QueuedDialog;
  entry->request = request;
  CAsyncEvent* record = AsyncEvent_Create(ProcessDialog, entry);
  // Not complete until answered; the pass polls it.
  record->m_state.store(kAsyncStateRunning);
  record->m_pTick = TickDialog;
  record->m_pFree = FreeDialog;
  entry->record = record;
  Queue().push_back(entry);
  // If nothing else was waiting, the session starts here, so in headless mode a queued answer is
  // taken during this call. A request further back takes its answer when its turn comes.
  ShowFront();
  return record->m_id;
}

int32_t AsyncDialog_QueueInputQuery(const char* caption, const char* prompt, const char* default_text) {
  DialogRequest request;
  request.kind = DialogKind::kPrompt;
  request.caption = caption != nullptr ? caption : "";
  request.text = prompt != nullptr ? prompt : "";
  request.default_text = default_text != nullptr ? default_text : "";
  return AsyncDialog_Queue(request);
}

int32_t AsyncDialog_Count() { return static_cast<int32_t>(Queue().size()); }

size_t Dialog_CopyToBuffer(char* buffer, const std::string& text) {
  size_t length = std::min(text.size(), kDialogBufferSize - 1);
  if (length < text.size()) {
    // Back to the start of the character that would not fit whole.
    size_t back = 0;
    // text[length] is the first byte left out; if it continues a character, that character
    // straddles the cut. With a two-byte character at 8192 and 8193, length goes from 8193 to
    // 8192, where the lead byte ends the loop.
    while (length > 0 && back < 3 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) {
      --length;
      ++back;
    }
  }
  std::memcpy(buffer, text.data(), length);
  buffer[length] = '\0';
  return length;
}

bool Dialog_BuffersHold(const std::string& text) {
  // std::search finds an empty pattern at once, so an empty text would otherwise be reported as
  // held.
  if (text.empty()) return false;
  auto holds = [&text](const char* data, size_t size) {
    return std::search(data, data + size, text.begin(), text.end()) != data + size;
  };
  if (holds(g_text_buffer, sizeof g_text_buffer) || holds(g_second_buffer, sizeof g_second_buffer)) return true;
  for (const QueuedDialog* entry : Queue()) {
    const std::string& password = entry->request.default_password;
    if (holds(password.data(), password.size())) return true;
    if (holds(entry->answer.password.data(), entry->answer.password.size())) return true;
  }
  return false;
}

// --- Headless answers ------------------------------------------------------

void Dialog_SetHeadless(bool on) { S().headless = on; }
bool Dialog_IsHeadless() { return S().headless; }
void Dialog_QueueAnswer(const DialogAnswer& answer) { S().answers.push_back(answer); }
// Refers to the live list: a later dialog may move its elements, and Dialog_ResetForTests empties
// it.
const std::vector<DialogRequest>& Dialog_Shown() { return S().shown; }

void Dialog_ResetForTests() {
  DialogState& s = S();
  s.headless = false;
  s.answers.clear();
  s.shown.clear();
  s.program = "zenity";
}

void Dialog_SetZenityProgram(const char* program) { S().program = program != nullptr ? program : "zenity"; }

// Finds the end of the number by hand and gives strtod only that part, because strtod alone would
// also take hexadecimal, "inf" and "nan": here "0x1A" gives 0. " -12.5e3abc" gives -12500.
double Dialog_LeadingNumber(const char* text) {
  if (text == nullptr) return 0.0;
  const char* p = text;
  while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r') ++p;
  const char* start = p;
  if (*p == '+' || *p == '-') ++p;
  const char* digits = p;
  while (*p >= '0' && *p <= '9') ++p;
  bool any = p != digits;
  if (*p == '.') {
    ++p;
    const char* fraction = p;
    while (*p >= '0' && *p <= '9') ++p;
    any = any || p != fraction;
  }
  if (!any) return 0.0;
  if (*p == 'e' || *p == 'E') {
    // p moves past the "e" only when a digit follows, so "7e" and "7e+" are read as 7.
    const char* exponent = p + 1;
    if (*exponent == '+' || *exponent == '-') ++exponent;
    if (*exponent >= '0' && *exponent <= '9') {
      p = exponent;
      while (*p >= '0' && *p <= '9') ++p;
    }
  }
  return std::strtod(std::string(start, p).c_str(), nullptr);
}
