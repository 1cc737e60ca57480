// The depth-change queue: instances on a layer whose depth a script changed,
// each once, put on the layer of their new depth when the active lists are
// updated after the current event pass (Instance_ApplyDepthChanges,
// world/pending_instance_work.h).
#pragma once

#include "core/ptr_array.h"

class CInstance;

extern PtrArray DepthChangeQueue;

// Takes every entry of the instance out (the order of the rest is kept).
void DepthChangeQueue_Remove(CInstance* instance);
// Empties the queue and frees its storage.
void DepthChangeQueue_Reset();
