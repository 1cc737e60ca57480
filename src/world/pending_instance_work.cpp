// stand-in: see pending_instance_work.h.
#include "world/pending_instance_work.h"

#include <algorithm>

#include "world/depth_change_queue.h"

CInstanceQueue Instance_RelinkQueue;
CInstanceQueue Instance_ActivationQueue;

void PendingWork_Reset() {
  Instance_RelinkQueue.items.clear();
  Instance_ActivationQueue.items.clear();
}

void Run_RemoveFromInstanceQueues(CInstance* instance) {
  for (CInstanceQueue* queue : {&Instance_RelinkQueue, &Instance_ActivationQueue}) {
    std::vector<CInstance*>& items = queue->items;
    items.erase(std::remove(items.begin(), items.end(), instance), items.end());
  }
  for (int32_t i = 0; i < DepthChangeQueue.count; ++i) {
    if (DepthChangeQueue.items[i] != instance) continue;
    for (int32_t j = i + 1; j < DepthChangeQueue.count; ++j) DepthChangeQueue.items[j - 1] = DepthChangeQueue.items[j];
    --DepthChangeQueue.count;
    break;
  }
}
