// stand-in: see http_threads_stand_in.h.
#include "net/http_threads_stand_in.h"

#include <cstring>
#include <memory>
#include <vector>

#include "core/console.h"
#include "core/thread.h"
#include "services/async_event.h"

namespace {

// One running request: its thread, the request it serves and the error text
// its routine left.
struct HttpThreadEntry {
  std::unique_ptr<CThread> thread;
  CAsyncEvent* request = nullptr;
  HttpThreadRoutine routine = nullptr;
  // Lives in the entry, not in the request, so closing the slot destroys it; copy the text before
  // Http_CloseThread.
  std::string error_text;
};

struct HttpThreadState {
  // The thread holds its entry's address, so entries are stored by pointer and stay put when the
  // vector grows or a slot is filled from the end.
  std::vector<std::unique_ptr<HttpThreadEntry>> entries;
  HttpThreadRoutine routines[3] = {nullptr, nullptr, nullptr};  // states 8, 9, 10
  bool script_used = false;
  bool creation_fails = false;
};

HttpThreadState& S() {
  static HttpThreadState state;
  return state;
}

// The worker lets the routine write the entry's error text; with no routine it returns at once.
// The text is settled only when the thread has ended, so check Http_ThreadFinished before reading
// it.
uint32_t HttpThreadMain(CThread* thread) {
  auto* entry = static_cast<HttpThreadEntry*>(thread->user_data);
  if (entry->routine != nullptr) entry->routine(entry->request, &entry->error_text);
  return 0;
}

// The HTTP error report: the text and the system's message for the code.
void ReportError(uint32_t code, const char* text) {
  DebugOutputConsole.Output("%s: %s\n", text, std::strerror(static_cast<int>(code)));
}

}  // namespace

HttpThreadRoutine Http_RoutineForState(int32_t state) {
  // The waiting states are consecutive, so the distance from the POST state is the index: state 9
  // gives 9 - 8 = 1, the GET routine.
  if (state < kAsyncStateWaitingPost || state > kAsyncStateWaitingRequest) return nullptr;
  return S().routines[state - kAsyncStateWaitingPost];
}

void Http_SetRoutine(int32_t state, HttpThreadRoutine routine) {
  if (state < kAsyncStateWaitingPost || state > kAsyncStateWaitingRequest) return;
  S().routines[state - kAsyncStateWaitingPost] = routine;
}

bool Http_StartThread(CAsyncEvent* request, HttpThreadRoutine routine) {
  HttpThreadState& s = S();
  if (static_cast<int32_t>(s.entries.size()) >= kHttpMaxThreads) return false;
  auto entry = std::make_unique<HttpThreadEntry>();
  entry->thread = std::make_unique<CThread>();
  entry->request = request;
  entry->routine = routine;
  if (s.creation_fails || !Thread_Start(entry->thread.get(), HttpThreadMain, entry.get())) {
    ReportError(s.creation_fails ? 11u : entry->thread->last_error, "Create Http Thread");
    // Unlinked before the delete, so the list does not keep a freed record. The caller gets true
    // here as well and must not take true as proof that the request still exists.
    AsyncEvent_Unlink(request);
    delete request;
    return true;
  }
  s.entries.push_back(std::move(entry));
  return true;
}

int32_t Http_ThreadCount() { return static_cast<int32_t>(S().entries.size()); }

bool Http_ThreadFinished(int32_t slot) {
  HttpThreadState& s = S();
  if (slot < 0 || slot >= static_cast<int32_t>(s.entries.size())) return false;
  return !s.entries[slot]->thread->running.load();
}

CAsyncEvent* Http_ThreadRequest(int32_t slot) {
  HttpThreadState& s = S();
  if (slot < 0 || slot >= static_cast<int32_t>(s.entries.size())) return nullptr;
  return s.entries[slot]->request;
}

const std::string& Http_ThreadErrorText(int32_t slot) {
  static const std::string none;
  HttpThreadState& s = S();
  if (slot < 0 || slot >= static_cast<int32_t>(s.entries.size())) return none;
  return s.entries[slot]->error_text;
}

// Slots are not stable: closing slot 0 of 3 puts the entry of slot 2 into slot 0. The request is
// neither freed nor changed here.
void Http_CloseThread(int32_t slot) {
  HttpThreadState& s = S();
  if (slot < 0 || slot >= static_cast<int32_t>(s.entries.size())) return;
  Thread_Wait(s.entries[slot]->thread.get());
  if (slot != static_cast<int32_t>(s.entries.size()) - 1) s.entries[slot] = std::move(s.entries.back());
  s.entries.pop_back();
}

bool Http_ScriptUsed() { return S().script_used; }
void Http_SetScriptUsed(bool used) { S().script_used = used; }
void Http_SetThreadCreationFails(bool fails) { S().creation_fails = fails; }

// Each running routine has to end by itself, since nothing here tells it to stop. The waits come
// first because a worker still uses its entry.
void Http_ResetThreads() {
  HttpThreadState& s = S();
  for (auto& entry : s.entries) Thread_Wait(entry->thread.get());
  s.entries.clear();
  s.entries.shrink_to_fit();
  for (HttpThreadRoutine& routine : s.routines) routine = nullptr;
  s.script_used = false;
  s.creation_fails = false;
}
