// stand-in: the instance store (construction from a record, the instance
// copy, the object's instance lists) and the pending-queue removal are not
// built yet; record instances and live copies are not made, and the queue
// and object-list removals only drop what the stand-ins keep.
#include <algorithm>

#include "world/depth_change_queue.h"
#include "world/instance.h"
#include "world/pending_instance_work.h"
#include "world/room.h"
#include "world/room_internal.h"

namespace room_detail {

void CreateRecordInstances(CRoom* room, const CRoom& source) {
  room->m_createdIds.clear();
  room->m_createdIds.reserve(source.m_instanceRecords.size());
}

void CopyLiveInstances(CRoom*, const CRoom&) {}

}  // namespace room_detail

void Run_RemoveFromInstanceQueues(CInstance* instance) {
  for (CInstanceQueue* queue : {&Instance_RelinkQueue, &Instance_ActivationQueue}) {
    auto& items = queue->items;
    items.erase(std::remove(items.begin(), items.end(), instance), items.end());
  }
}

void Object_RemoveInstance(CInstance*) {}
