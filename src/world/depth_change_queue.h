// The depth-change queue: instances whose depth a script changed, each once,
// re-placed by depth when the active lists are updated after the current
// event phase.
//
// stand-in: the active-list update (UpdateActiveLists) that applies and
// empties the queue is not built yet, nor the removal of dying instances
// from it; the queue only collects. Reset by DepthChangeQueue_Reset.
#pragma once

#include "core/ptr_array.h"

extern PtrArray DepthChangeQueue;

// Empties the queue and frees its storage.
void DepthChangeQueue_Reset();
