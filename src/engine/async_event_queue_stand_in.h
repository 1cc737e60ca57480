// The queue of asynchronous events: each entry names the ds_map that
// async_load gives while the event runs, an optional buffer freed with the
// map, and the event subtype (7, 60 and up).
//
// stand-in: the async pass of the frame (delivering the queued events to
// every instance, freeing the maps and buffers after them) is not built yet.
// Posting only appends to the queue; AsyncEvent_TakeQueued hands the entries
// over for whoever delivers them. Posting may come from extension threads, so
// the queue has its own lock.
#pragma once

#include <cstdint>
#include <vector>

struct AsyncEventEntry {
  int32_t map_index = -1;
  int32_t buffer_index = -1;  // -1: none
  int32_t subtype = 0;
};

// Queues an async event whose async_load is the map; delivered in the next
// async pass.
void AsyncEvent_Post(int32_t map_index, int32_t subtype);
// The same, with a buffer freed together with the map after the event.
void AsyncEvent_PostWithBuffer(int32_t map_index, int32_t buffer_index, int32_t subtype);
// A copy of the queued entries, oldest first.
std::vector<AsyncEventEntry> AsyncEvent_Queued();
// Empties the queue and returns what it held, oldest first.
std::vector<AsyncEventEntry> AsyncEvent_TakeQueued();
// Empties the queue (tests, engine restarts).
void AsyncEvent_StandInReset();
