// The async list, its records and the posting of results (see async_event.h).
// The per-frame pass is in async_event_pass.cpp.
#include "services/async_event.h"
#include "services/async_event_internal.h"

#include <cassert>
#include <cstring>
#include <string>

#include "core/mutex.h"
#include "ds/ds_families.h"
#include "ds/ds_map.h"
#include "ds/ds_native.h"
#include "ds/ds_store.h"
#include "value/rvalue.h"

int32_t AsyncLoadMapIndex = -1;

namespace {
AsyncBufferRelease g_bufferRelease = nullptr;
AsyncBufferHandOver g_bufferHandOver = nullptr;
}  // namespace

void AsyncEvent_SetBufferRelease(AsyncBufferRelease release) { g_bufferRelease = release; }
void AsyncEvent_SetBufferHandOver(AsyncBufferHandOver hand_over) { g_bufferHandOver = hand_over; }

void AsyncEvent_ForgetLoadMap() { AsyncLoadMapIndex = -1; }

namespace {

struct AsyncListState {
  CAsyncEvent* head = nullptr;
  // The last record (null when the list is empty): posts append in constant
  // time however many records wait.
  CAsyncEvent* tail = nullptr;
  std::atomic<int32_t> next_id{0};
  std::vector<QueuedCallback> callbacks;
};

AsyncListState& S() {
  static AsyncListState state;
  return state;
}

// Created on first use and never destroyed: threads still posting while the
// process exits find it in place.
Mutex& ListLock() {
  static Mutex* lock = Mutex_NewLasting();
  return *lock;
}

thread_local int32_t t_list_lock_depth = 0;

// The calling thread's open deferrals and the posts waiting for them to close.
thread_local int32_t t_post_deferral_depth = 0;
thread_local std::vector<std::function<void()>> t_deferred_posts;

char* CopyText(const char* text) {
  const size_t n = std::strlen(text);
  char* copy = new char[n + 1];
  std::memcpy(copy, text, n + 1);
  return copy;
}

void PostRecord(int32_t map_index, int32_t buffer_index, int32_t subtype) {
  if (t_post_deferral_depth > 0) {
    t_deferred_posts.emplace_back([map_index, buffer_index, subtype] { PostRecord(map_index, buffer_index, subtype); });
    return;
  }
  // A thread that holds the ds lock without the async-list lock would take
  // the two in the wrong order here and could deadlock against the pass.
  assert(AsyncEvent_LockHeldByThisThread() || !DS_LockHeldByThisThread());
  auto* data = new AsyncPostedData{map_index, subtype, buffer_index, DS_MapSerial(map_index)};
  // The buffer is the event's from now on (the record's data names it).
  if (buffer_index >= 0 && g_bufferHandOver != nullptr) g_bufferHandOver(buffer_index, nullptr, data);
  // The record is in the list once made: its state is set before the list
  // lock is let go, or a taker on another thread could free it first.
  AsyncListLockGuard list_lock;
  auto* record = new CAsyncEvent(nullptr, 0, AsyncEvent_ProcessPosted, AsyncEvent_FreePosted,
                                 data, true);
  record->m_state.store(kAsyncStateComplete);
}

}  // namespace

AsyncListLockGuard::AsyncListLockGuard() {
  ListLock().Lock();
  ++t_list_lock_depth;
}

AsyncListLockGuard::~AsyncListLockGuard() {
  --t_list_lock_depth;
  ListLock().Unlock();
}

bool AsyncEvent_LockHeldByThisThread() { return t_list_lock_depth > 0; }

void AsyncEvent_BeginPostDeferral() { ++t_post_deferral_depth; }

void AsyncEvent_EndPostDeferral() {
  if (t_post_deferral_depth <= 0) return;  // none open on this thread
  if (--t_post_deferral_depth > 0 || t_deferred_posts.empty()) return;
  // A step may open and close a deferral of its own: it queues into a fresh
  // list, which that closing runs.
  std::vector<std::function<void()>> posts;
  posts.swap(t_deferred_posts);
  for (std::function<void()>& post : posts) post();
}

void AsyncEvent_PostAfterLocks(std::function<void()> post) {
  if (!post) return;
  if (t_post_deferral_depth > 0) {
    t_deferred_posts.push_back(std::move(post));
  } else {
    post();
  }
}

bool AsyncEvent_PostsDeferred() { return t_post_deferral_depth > 0; }

// ---- Records -------------------------------------------------------------------

CAsyncEvent::CAsyncEvent(const char* url, int32_t buffer_size, AsyncProcessCallback process,
                         AsyncFreeCallback free_callback, void* user_data, bool append_at_tail) {
  AsyncListLockGuard list_lock;
  DsLockGuard ds_lock;
  if (buffer_size > 0) {
    m_pReceiveBuffer.reset(new uint8_t[static_cast<size_t>(buffer_size)]);
    std::memset(m_pReceiveBuffer.get(), 0xFF, static_cast<size_t>(buffer_size));
    m_bufferSize = buffer_size;
  }
  m_pUserData = user_data;
  if (url != nullptr) m_pURL.reset(CopyText(url));
  m_pProcess = process;
  m_pFree = free_callback;
  AsyncListState& s = S();
  m_id = s.next_id.fetch_add(1);
  m_responseHeaders = DS_RegisterMap(new CDsMap());
  m_responseHeadersSerial = DS_MapSerial(m_responseHeaders);
  if (append_at_tail && s.head != nullptr) {
    s.tail->m_pNext = this;
    s.tail = this;
  } else {
    m_pNext = s.head;
    s.head = this;
    if (s.tail == nullptr) s.tail = this;
  }
}

int32_t AsyncEvent_NextId() { return S().next_id.fetch_add(1); }
std::atomic<int32_t>* AsyncEvent_IdCounter() { return &S().next_id; }

CAsyncEvent::~CAsyncEvent() {
  {
    AsyncListLockGuard list_lock;
    m_pReceiveBuffer.reset();
    m_pURL.reset();
  }
  // Only the map made for the record: a listener may have destroyed it and
  // made one of its own in the slot.
  DS_MapDestroyIfSerial(m_responseHeaders, m_responseHeadersSerial);
  m_responseHeaders = -1;
}

CDsMap* CAsyncEvent::ResponseHeaders() const {
  DsLockGuard ds_lock;
  CDsMap* map = DS_GetMap(m_responseHeaders);
  return map != nullptr && map->m_serial == m_responseHeadersSerial ? map : nullptr;
}

void CAsyncEvent::ParseResponseHeaders(const char* text) {
  if (text == nullptr) return;
  DsLockGuard ds_lock;
  CDsMap* map = ResponseHeaders();
  if (map == nullptr) return;
  const char* p = text;
  while (*p != '\0') {
    const char* end = p;
    while (*end != '\0' && *end != '\r' && *end != '\n') ++end;
    const std::string line(p, end);
    const size_t colon = line.find(": ");
    if (colon != std::string::npos) {
      const std::string key = line.substr(0, colon);
      DS_MapAddKeyValue(map, key.c_str(), 0.0, line.c_str() + colon + 2);
    }
    p = end;
    while (*p == '\r' || *p == '\n') ++p;
  }
}

// ---- Creation and posting ---------------------------------------------------------

CAsyncEvent* AsyncEvent_Create(AsyncProcessCallback process, void* user_data) {
  AsyncListLockGuard list_lock;  // as in PostRecord
  auto* record = new CAsyncEvent(nullptr, 0, process, nullptr, user_data, false);
  record->m_state.store(kAsyncStateComplete);
  return record;
}

void AsyncEvent_Post(int32_t map_index, int32_t subtype) { PostRecord(map_index, -1, subtype); }

void AsyncEvent_PostWithBuffer(int32_t map_index, int32_t buffer_index, int32_t subtype) {
  PostRecord(map_index, buffer_index, subtype);
}

int32_t AsyncEvent_ProcessPosted(CAsyncEvent*, void* user_data, int32_t* map_index) {
  const auto* data = static_cast<const AsyncPostedData*>(user_data);
  *map_index = data->map_index;
  return data->subtype;
}

void AsyncEvent_FreePosted(CAsyncEvent* record) {
  auto* data = static_cast<AsyncPostedData*>(record->m_pUserData);
  if (data == nullptr) return;
  // The listener may have destroyed the map already, and a map it made may
  // have the slot now.
  DS_MapDestroyIfSerial(data->map_index, data->map_serial);
  // Likewise the buffer: only the one still the event's.
  if (data->buffer_index >= 0 && g_bufferRelease != nullptr &&
      (g_bufferHandOver == nullptr || g_bufferHandOver(data->buffer_index, data, nullptr))) {
    g_bufferRelease(data->buffer_index);
  }
  delete data;
  record->m_pUserData = nullptr;
}

int32_t AsyncEvent_ProcessHttpProgress(CAsyncEvent* record) {
  const char* url = record->m_pURL ? record->m_pURL.get() : "";
  AsyncLoadMapIndex = DS_CreateMap(5, "id", static_cast<double>(record->m_id), nullptr,
                                   "status", 1.0, nullptr, "url", 0.0, url, "contentLength",
                                   static_cast<double>(record->m_contentLength.load()), nullptr,
                                   "sizeDownloaded",
                                   static_cast<double>(record->m_bytesReceived.load()), nullptr);
  return kAsyncSubtypeHttp;
}

void AsyncEvent_QueueCallback(const RValue* callable) {
  if (callable == nullptr) return;
  AsyncListLockGuard list_lock;
  QueuedCallback node;
  RValue_SetUndefined(&node.callable);
  RValue_Copy(&node.callable, callable);
  RValue_SetReal(&node.argument, 0.0);
  S().callbacks.push_back(node);
}

// ---- The list -----------------------------------------------------------------------

bool AsyncEvent_Unlink(CAsyncEvent* record) {
  AsyncListLockGuard list_lock;
  CAsyncEvent* previous = nullptr;
  for (CAsyncEvent* r = S().head; r != nullptr; previous = r, r = r->m_pNext) {
    if (r == record) {
      AsyncEvent_UnlinkAfter(previous, record);
      return true;
    }
  }
  return false;
}

void AsyncEvent_UnlinkAfter(CAsyncEvent* previous, CAsyncEvent* record) {
  AsyncListState& s = S();
  if (previous != nullptr) {
    previous->m_pNext = record->m_pNext;
  } else {
    s.head = record->m_pNext;
  }
  if (s.tail == record) s.tail = previous;
  record->m_pNext = nullptr;
}

CAsyncEvent* AsyncEvent_Head() {
  AsyncListLockGuard list_lock;
  return S().head;
}

int32_t AsyncEvent_Count() {
  AsyncListLockGuard list_lock;
  int32_t count = 0;
  for (CAsyncEvent* r = S().head; r != nullptr; r = r->m_pNext) ++count;
  return count;
}

int32_t AsyncEvent_QueuedCallbackCount() {
  AsyncListLockGuard list_lock;
  return static_cast<int32_t>(S().callbacks.size());
}

std::vector<AsyncPostedData> AsyncEvent_Queued() {
  AsyncListLockGuard list_lock;
  std::vector<AsyncPostedData> queued;
  for (CAsyncEvent* r = S().head; r != nullptr; r = r->m_pNext) {
    if (r->m_pProcess == AsyncEvent_ProcessPosted && r->m_pUserData != nullptr) {
      queued.push_back(*static_cast<const AsyncPostedData*>(r->m_pUserData));
    }
  }
  return queued;
}

std::vector<AsyncPostedData> AsyncEvent_TakeQueued() {
  std::vector<AsyncPostedData> taken;
  AsyncListLockGuard list_lock;
  CAsyncEvent* previous = nullptr;
  for (CAsyncEvent* r = S().head; r != nullptr;) {
    CAsyncEvent* next = r->m_pNext;
    if (r->m_pProcess != AsyncEvent_ProcessPosted || r->m_pUserData == nullptr) {
      previous = r;
      r = next;
      continue;
    }
    AsyncEvent_UnlinkAfter(previous, r);
    std::unique_ptr<AsyncPostedData> data(static_cast<AsyncPostedData*>(r->m_pUserData));
    r->m_pUserData = nullptr;
    if (data->buffer_index >= 0 && g_bufferHandOver != nullptr) g_bufferHandOver(data->buffer_index, data.get(), nullptr);
    taken.push_back(*data);
    delete r;
    r = next;
  }
  return taken;
}

std::vector<QueuedCallback> AsyncEvent_TakeCallbacks() {
  std::vector<QueuedCallback> taken;
  taken.swap(S().callbacks);
  return taken;
}

void AsyncEvent_Reset() {
  AsyncListLockGuard list_lock;
  AsyncListState& s = S();
  while (s.head != nullptr) {
    std::unique_ptr<CAsyncEvent> record(s.head);
    s.head = record->m_pNext;
    record->m_pNext = nullptr;
    if (record->m_pFree != nullptr) record->m_pFree(record.get());
  }
  s.tail = nullptr;
  for (QueuedCallback& node : s.callbacks) {
    RValue_Free(&node.callable);
    RValue_Free(&node.argument);
  }
  s.callbacks.clear();
  s.callbacks.shrink_to_fit();
  s.next_id.store(0);
  AsyncLoadMapIndex = -1;
}
