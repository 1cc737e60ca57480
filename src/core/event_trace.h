// The event trace of the debug_event built-in: a log of named events that
// this engine never switches on, so handing it an event does nothing and no
// trace file is ever written. What remains is its start value, the
// event-name map (event name -> event number), created empty with capacity 8
// by the static start values and freed at exit.
#pragma once

#include "core/hash_map.h"

// Creates the empty event-name map (capacity 8); an existing map is emptied
// and created afresh.
void EventTrace_Init();
// Frees the map (exit, tests).
void EventTrace_Shutdown();
// The event-name map, or null before EventTrace_Init.
const CHashMapTextInt* EventTrace_NameMap();
