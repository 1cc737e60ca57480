// What the async pass takes from the list's owner (async_event.cpp).
#pragma once

#include <vector>

#include "value/rvalue.h"

// One queued script callback: the callable and its one argument.
struct QueuedCallback {
  RValue callable;
  RValue argument;
};

class CAsyncEvent;

// Unlinks `record`, which follows `previous` in the list (null: it is the
// head). Under the async-list lock.
void AsyncEvent_UnlinkAfter(CAsyncEvent* previous, CAsyncEvent* record);

// Empties the queued callbacks and hands them over, oldest first; the caller
// releases both values of each. Called under the async-list lock.
std::vector<QueuedCallback> AsyncEvent_TakeCallbacks();
