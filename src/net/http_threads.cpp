/*
 * Runs each HTTP request on a thread of its own and keeps the running ones in a table reached
 * through S(). A request enters by Http_StartThread, directly or from Http_StartWaiting, and its
 * worker calls the routine stored in its entry. A caller can poll Http_ThreadFinished, read the
 * slot's request and then call Http_CloseThread, which may renumber a slot. The table points to
 * requests but does not own them.
 */
#include "net/http_threads.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "core/console.h"
#include "core/thread.h"
#include "net/http.h"
#include "services/async_event.h"

namespace {

// One running request: its thread and the request it serves.
struct HttpThreadEntry {
  std::unique_ptr<CThread> thread;
  HttpRequest* request = nullptr;
  HttpThreadRoutine routine = nullptr;
};

struct HttpThreadState {
  // Held by pointer because a running thread keeps its entry's address: growing the table or
  // filling a slot from the end must not move the entry itself.
  std::vector<std::unique_ptr<HttpThreadEntry>> entries;
  bool creation_fails = false;
};

HttpThreadState& S() {
  static HttpThreadState state;
  return state;
}

std::atomic<bool> g_stopping{false};

uint32_t HttpThreadMain(CThread* thread) {
  auto* entry = static_cast<HttpThreadEntry*>(thread->user_data);
  const int32_t code = entry->routine != nullptr ? entry->routine(entry->request) : 0;
  return static_cast<uint32_t>(code);
}

}  // namespace

HttpThreadRoutine Http_RoutineForState(int32_t state) {
  switch (state) {
    case kAsyncStateWaitingPost:
      return Http_PostThread;
    case kAsyncStateWaitingGet:
      return Http_GetThread;
    case kAsyncStateWaitingRequest:
      return Http_RequestThread;
    default:
      return nullptr;
  }
}

bool Http_StartThread(HttpRequest* request, HttpThreadRoutine routine) {
  HttpThreadState& s = S();
  if (static_cast<int32_t>(s.entries.size()) >= kHttpMaxThreads) return false;
  auto entry = std::make_unique<HttpThreadEntry>();
  entry->thread = std::make_unique<CThread>();
  entry->request = request;
  entry->routine = routine;
  if (s.creation_fails || !Thread_Start(entry->thread.get(), HttpThreadMain, entry.get())) {
    const int code = s.creation_fails ? EAGAIN : static_cast<int>(entry->thread->last_error);
    const std::string text = std::string("Create Http Thread: ") + std::strerror(code) + "\n";
    DebugOutputConsole.Output("%s", text.c_str());
    request->m_httpStatus = 0;
    request->m_errorText = text;
    // Stored last, so whoever sees the complete state also finds the status and error text set.
    request->m_state.store(kAsyncStateComplete);
    return true;
  }
  s.entries.push_back(std::move(entry));
  return true;
}

bool Http_StartWaiting(CAsyncEvent* record) {
  const int32_t state = record->m_state.load();
  HttpThreadRoutine routine = Http_RoutineForState(state);
  auto* request = dynamic_cast<HttpRequest*>(record);
  if (routine == nullptr || request == nullptr) {
    record->m_state.store(kAsyncStateComplete);
    return true;
  }
  if (Http_ThreadCount() >= kHttpMaxThreads) return false;
  // Set before the thread starts: set afterwards, it could overwrite a state the worker has
  // already stored. The count is checked first so that a refused record keeps its waiting state.
  record->m_state.store(kAsyncStateRunning);
  return Http_StartThread(request, routine);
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
  return s.entries[slot]->request->m_errorText;
}

void Http_CloseThread(int32_t slot) {
  HttpThreadState& s = S();
  if (slot < 0 || slot >= static_cast<int32_t>(s.entries.size())) return;
  Thread_Wait(s.entries[slot]->thread.get());
  // The last entry fills the gap: with 5 entries, closing slot 1 puts old slot 4 there, so a loop
  // over the slots must look at slot 1 again.
  if (slot != static_cast<int32_t>(s.entries.size()) - 1) s.entries[slot] = std::move(s.entries.back());
  s.entries.pop_back();
}

bool Http_Stopping() { return g_stopping.load(std::memory_order_relaxed); }

void Http_SetThreadCreationFails(bool fails) { S().creation_fails = fails; }

void Http_ResetThreads() {
  HttpThreadState& s = S();
  // The flag goes up before the waits so that transfers end early, and comes down last so that new
  // ones can run. The session closes only after the waits, because workers use its share.
  g_stopping.store(true);
  for (auto& entry : s.entries) Thread_Wait(entry->thread.get());
  s.entries.clear();
  s.entries.shrink_to_fit();
  Http_CloseSession();
  Http_SetPrintErrors(false);
  s.creation_fails = false;
  g_stopping.store(false);
}
