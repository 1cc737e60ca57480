// Async events: the list of pending operations that finish outside the frame
// (HTTP transfers, loaders, dialogs, devices, extension threads), the posting
// of results from any thread, the queued script callbacks and the per-frame
// pass that fires Other (7, subtype >= 60) on the listening instances with
// async_load naming the ds_map of the result.
//
// Locks: the async list has a re-entrant lock of its own; whoever needs it and
// the ds lock takes the async-list lock first. The pass holds both while the
// events run, so a thread that posts waits until the pass ends, and scripts in
// the events may use ds_maps and post further events. A thread must never
// post while it holds the ds lock alone (it would take the two locks in the
// wrong order): build the map, let go of the ds lock, then post.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class CDsMap;
struct RValue;

// Record states.
enum : int32_t {
  kAsyncStateRunning = 1,         // a worker thread owns it
  kAsyncStateInProgress = 3,      // partial data: a progress event each pass
  kAsyncStateComplete = 7,
  kAsyncStateWaitingPost = 8,     // waiting for an HTTP thread to POST
  kAsyncStateWaitingGet = 9,      // ... to GET
  kAsyncStateWaitingRequest = 10, // ... for a general request
};

// The lowest subtype that fires an event, and the HTTP event's.
constexpr int32_t kAsyncSubtypeFirst = 60;
constexpr int32_t kAsyncSubtypeHttp = 62;
constexpr int32_t kAsyncSubtypeSystem = 75;

class CAsyncEvent;
// Called when the record completes: sets *map_index (async_load) and returns
// the subtype to fire (below 60: none).
using AsyncProcessCallback = int32_t (*)(CAsyncEvent* record, void* user_data,
                                         int32_t* map_index);
// Called after the completion event, before the record is deleted.
using AsyncFreeCallback = void (*)(CAsyncEvent* record);
// Called at every visit of the pass while set.
using AsyncTickCallback = void (*)(CAsyncEvent* record);

// One pending operation. Created on any thread; processed and deleted only on
// the main thread.
class CAsyncEvent {
 public:
  // Under the async-list lock, then the ds lock: fills the fields, creates the
  // response-header ds_map and links the record (at the tail when asked and
  // the list is not empty, else at the head). A buffer size above 0 gives a
  // receive buffer filled with 0xFF; a null URL gives none.
  CAsyncEvent(const char* url, int32_t buffer_size, AsyncProcessCallback process,
              AsyncFreeCallback free_callback, void* user_data, bool append_at_tail);
  // Frees the buffer and the URL under the async-list lock, then destroys the
  // response-header map under the ds lock. The record must be unlinked.
  virtual ~CAsyncEvent();
  CAsyncEvent(const CAsyncEvent&) = delete;
  CAsyncEvent& operator=(const CAsyncEvent&) = delete;

  // Each line (split at CR and LF) that holds ": " adds the part before it as
  // key and the part after it as a string value (an existing key stays).
  void ParseResponseHeaders(const char* text);
  // The response-header map while it is still this record's, else null: a
  // script given its index may destroy it, and a map of the script's may
  // have the slot now. Under the ds lock.
  CDsMap* ResponseHeaders() const;

  CAsyncEvent* m_pNext = nullptr;
  std::unique_ptr<uint8_t[]> m_pReceiveBuffer;
  void* m_pUserData = nullptr;
  std::unique_ptr<char[]> m_pURL;  // null: none
  AsyncProcessCallback m_pProcess = nullptr;
  AsyncFreeCallback m_pFree = nullptr;
  AsyncTickCallback m_pTick = nullptr;
  bool m_active = true;
  std::atomic<int32_t> m_state{0};
  int32_t m_id = 0;
  int32_t m_httpStatus = 200;
  int32_t m_responseHeaders = -1;  // ds_map index
  uint64_t m_responseHeadersSerial = 0;  // the map's serial when it was made
  int32_t m_reserved = 0;
  int32_t m_bufferSize = 0;
  std::atomic<int32_t> m_bytesReceived{0};
  std::atomic<int32_t> m_contentLength{-1};  // -1: no length announced
};

// The user data of a posted event.
struct AsyncPostedData {
  int32_t map_index = -1;
  int32_t subtype = 0;
  int32_t buffer_index = -1;  // -1: none
  uint64_t map_serial = 0;    // the map's serial when it was posted
};

// async_load: the ds_map of the async event being fired; -1 outside them.
extern int32_t AsyncLoadMapIndex;

// Takes the next record id without making a record: the request id of work
// whose result is posted later (any thread).
int32_t AsyncEvent_NextId();
// The counter AsyncEvent_NextId draws from (native extensions get its
// address and take ids from it themselves).
std::atomic<int32_t>* AsyncEvent_IdCounter();
// A record without URL or buffer, pushed at the head, state 7.
CAsyncEvent* AsyncEvent_Create(AsyncProcessCallback process, void* user_data);
// Any thread: hands the map (and the buffer) to the next async pass, which
// fires `subtype` with async_load = the map and then destroys both. Appended
// at the tail, so events fire in posting order.
void AsyncEvent_Post(int32_t map_index, int32_t subtype);
void AsyncEvent_PostWithBuffer(int32_t map_index, int32_t buffer_index, int32_t subtype);
// The callbacks of posted records.
int32_t AsyncEvent_ProcessPosted(CAsyncEvent* record, void* user_data, int32_t* map_index);
void AsyncEvent_FreePosted(CAsyncEvent* record);
// The progress map of an HTTP record becomes async_load; returns 62.
int32_t AsyncEvent_ProcessHttpProgress(CAsyncEvent* record);
// Appends a copy of the callable to the queued callbacks; the pass calls it
// with the global object as self and other and the argument 0.
void AsyncEvent_QueueCallback(const RValue* callable);

// Unlinks a record from the list (under the async-list lock); false when it
// was not linked.
bool AsyncEvent_Unlink(CAsyncEvent* record);
// The head of the list (under the async-list lock; main thread).
CAsyncEvent* AsyncEvent_Head();
// The number of records in the list and of queued callbacks.
int32_t AsyncEvent_Count();
int32_t AsyncEvent_QueuedCallbackCount();

// The posted records still in the list, oldest first (the user data of each).
std::vector<AsyncPostedData> AsyncEvent_Queued();
// Unlinks the posted records and hands their data over: the maps and buffers
// now belong to the caller (nothing is destroyed).
std::vector<AsyncPostedData> AsyncEvent_TakeQueued();

// The per-frame pass (update phase, after the outside and boundary events).
void Run_ProcessAsyncEvents();
// Fires Other (7, subtype) on every listening instance of the running room;
// only the subtypes 60-64, 66-75 and 80 are served.
void Run_PerformAsyncEvent(int32_t subtype);

// The async-list lock, scoped.
class AsyncListLockGuard {
 public:
  AsyncListLockGuard();
  ~AsyncListLockGuard();
  AsyncListLockGuard(const AsyncListLockGuard&) = delete;
  AsyncListLockGuard& operator=(const AsyncListLockGuard&) = delete;
};
// True while the calling thread holds the async-list lock.
bool AsyncEvent_LockHeldByThisThread();

// Posting after a lock is let go. The pass runs the game's events holding
// the async-list lock and the ds lock, and those events take the engine's
// other locks (the network's, the texture loader's); a thread that posts, or
// builds an event's ds_map, while it holds such a lock would take the locks
// in the opposite order. Such a lock opens a deferral before it is taken and
// closes it after it is let go. While a thread has a deferral open, its posts
// and the steps handed to AsyncEvent_PostAfterLocks wait; when its outermost
// deferral closes they run in the order they were made. Deferrals nest.
void AsyncEvent_BeginPostDeferral();
void AsyncEvent_EndPostDeferral();
// Runs `post` (which builds an event and posts it) now, or queues it while
// the calling thread has a deferral open.
void AsyncEvent_PostAfterLocks(std::function<void()> post);
// True while the calling thread has a deferral open.
bool AsyncEvent_PostsDeferred();

// Unlinks and deletes every record without firing events (free callbacks
// still run: posted records destroy their maps and buffers), drops the queued
// callbacks, async_load := -1, the id counter back to 0 (engine reset, tests).
void AsyncEvent_Reset();

// Frees the buffer a posted event carried when the event is dropped (the
// buffer table's delete; null: the buffer is left alone). Filled at start-up
// by the file layer, which owns the buffers.
using AsyncBufferRelease = void (*)(int32_t buffer_index);
void AsyncEvent_SetBufferRelease(AsyncBufferRelease release);
// Hands the buffer at an index from one keeper to another (null: nobody's):
// true when it was `from`'s and is now `to`'s. A posted buffer becomes its
// event's when it is posted (unless another part keeps it), and only a
// buffer still the event's is freed afterwards: a listener may delete the
// buffer and a buffer it makes take the slot. Filled at start-up by the file
// layer; without it the buffer at the index is freed.
using AsyncBufferHandOver = bool (*)(int32_t buffer_index, const void* from, const void* to);
void AsyncEvent_SetBufferHandOver(AsyncBufferHandOver hand_over);

// Forgets the async_load map without freeing it (its container is gone).
void AsyncEvent_ForgetLoadMap();
