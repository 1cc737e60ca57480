// The HTTP worker-thread table: at most 8 threads, each running the transfer
// of one request record of the async list. The table is touched only on the
// main thread; a worker writes only its own request.
#pragma once

#include <cstdint>
#include <string>

class CAsyncEvent;
class HttpRequest;

// Threads that may run at once.
constexpr int32_t kHttpMaxThreads = 8;

// The body of one request's worker thread: the whole transfer. 0 when it
// went through, -1 when it failed (the request's error text says why).
using HttpThreadRoutine = int32_t (*)(HttpRequest* request);
int32_t Http_GetThread(HttpRequest* request);
int32_t Http_PostThread(HttpRequest* request);
int32_t Http_RequestThread(HttpRequest* request);

// The routine of a waiting state (8 POST, 9 GET, 10 general request); null
// for any other state.
HttpThreadRoutine Http_RoutineForState(int32_t state);

// False at once when kHttpMaxThreads threads run. Otherwise starts a thread
// on the routine with the request and appends it to the table (true). When
// the thread cannot be created, "Create Http Thread: <reason>" goes to the
// debug console and the request completes as failed (state 7, HTTP status
// 0, that text as its error), so its caller still hears of it (true).
bool Http_StartThread(HttpRequest* request, HttpThreadRoutine routine);
// The async pass: starts a record that waits (states 8, 9, 10) with the
// routine of its state, state 1 first. A waiting record that is no HTTP
// request completes at once. False when every thread is busy (the record
// keeps waiting).
bool Http_StartWaiting(CAsyncEvent* record);

// The table, by slot.
int32_t Http_ThreadCount();
// True when the slot's thread has returned from its routine.
bool Http_ThreadFinished(int32_t slot);
CAsyncEvent* Http_ThreadRequest(int32_t slot);
// The error text of the slot's request ("" when none).
const std::string& Http_ThreadErrorText(int32_t slot);
// Waits for the slot's thread, frees it, and moves the last entry into the
// slot (the count drops by one).
void Http_CloseThread(int32_t slot);

// Set while the table stops its threads: running transfers end within
// about a second (the transfer's progress check reads it).
bool Http_Stopping();

// Makes the next thread creations fail (tests of the failure report).
void Http_SetThreadCreationFails(bool fails);

// Stops every running transfer, waits for every thread and empties the
// table, then closes the session and forgets the flags (engine reset,
// shutdown, tests). Waiting requests stay in the async list.
void Http_ResetThreads();
