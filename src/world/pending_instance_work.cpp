// stand-in: see pending_instance_work.h.
#include "world/pending_instance_work.h"

CInstanceQueue Instance_RelinkQueue;
CInstanceQueue Instance_ActivationQueue;

void PendingWork_Reset() {
  Instance_RelinkQueue.items.clear();
  Instance_ActivationQueue.items.clear();
}
