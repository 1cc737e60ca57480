/*
 * Keeps one global list of instances, and removal compacts it in place without giving up the
 * array's storage.
 */
#include "world/depth_change_queue.h"

PtrArray DepthChangeQueue;

void DepthChangeQueue_Remove(CInstance* instance) {
  PtrArray& queue = DepthChangeQueue;
  int32_t kept = 0;
  for (int32_t i = 0; i < queue.count; ++i) {
    // kept never passes i, so no unread item is overwritten.
    if (queue.items[i] != instance) queue.items[kept++] = queue.items[i];
  }
  queue.count = kept;
}

void DepthChangeQueue_Reset() { PtrArray_Free(&DepthChangeQueue); }
