// The HTTP worker-thread table: at most 8 threads, each running one request
// record of the async list, and the error report of a request that failed.
//
// stand-in: HTTP transfers (sockets, the POST, GET and general request
// routines, the http_* built-ins) are not built yet. The table, the start of
// a thread for a waiting request and the reaping of finished threads are
// real; the routine a request runs is whatever was installed for its kind
// (tests install their own), and without one the thread ends at once with
// nothing transferred. The table is touched only on the main thread.
#pragma once

#include <cstdint>
#include <string>

class CAsyncEvent;
class CThread;

// Threads that may run at once.
constexpr int32_t kHttpMaxThreads = 8;

// The body of one request's worker thread. It may set the request's state
// (3 while data arrives) and an error text the async pass prints.
using HttpThreadRoutine = void (*)(CAsyncEvent* request, std::string* error_text);

// The routine of a waiting state (8 POST, 9 GET, 10 general request); null
// for any other state or when none is installed.
HttpThreadRoutine Http_RoutineForState(int32_t state);
void Http_SetRoutine(int32_t state, HttpThreadRoutine routine);

// False at once when kHttpMaxThreads threads run. Otherwise starts a thread
// on the routine with the request and appends it to the table; when the
// thread cannot be created the failure is reported ("Create Http Thread")
// and the request is unlinked from the async list and deleted. Both of these
// last outcomes return true.
bool Http_StartThread(CAsyncEvent* request, HttpThreadRoutine routine);

// The table, by slot.
int32_t Http_ThreadCount();
// True when the slot's thread has returned from its routine.
bool Http_ThreadFinished(int32_t slot);
CAsyncEvent* Http_ThreadRequest(int32_t slot);
// The slot's error text ("" when none).
const std::string& Http_ThreadErrorText(int32_t slot);
// Waits for the slot's thread, frees it, and moves the last entry into the
// slot (the count drops by one).
void Http_CloseThread(int32_t slot);

// Whether the game has used a script HTTP built-in (errors of requests are
// printed only then).
bool Http_ScriptUsed();
void Http_SetScriptUsed(bool used);

// Makes the next thread creations fail (tests of the failure report).
void Http_SetThreadCreationFails(bool fails);

// Waits for every thread and empties the table; forgets the routines and the
// flags (engine reset, tests). The requests stay where they are.
void Http_ResetThreads();
