// The store discipline of the sequence containers (stack, queue, priority):
// the one place where a value is copied into a container slot.
#pragma once

#include <cstdint>

#include "ds/ds_gc_proxy.h"
#include "value/gc_write_target.h"
#include "value/rvalue.h"

// Creates the container's proxy when the value needs one, copies the value
// (kind word, flags, payload; references taken with the proxy as the write
// target) and only then releases what the slot held, so a value that is
// already in the slot survives being stored onto itself.
inline void DS_StoreInSlot(RValue* slot, const RValue* value, CDsGCProxy*& proxy, int32_t kind,
                           void* container) {
  DS_EnsureProxy(proxy, kind, container, value);
  RValue copy;
  {
    WriteTargetScope scope(proxy);
    RValue_Copy(&copy, value);
  }
  RValue_Free(slot);
  *slot = copy;
}

// Releases what the slot held and leaves the number 0 there (a slot that
// holds nothing).
inline void DS_EmptySlot(RValue* slot) {
  RValue_Free(slot);
  RValue_SetReal(slot, 0.0);
}
