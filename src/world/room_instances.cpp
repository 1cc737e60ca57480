// stand-in: the instance store (construction from a record, the instance
// copy, the object's instance lists) is not built yet; record instances and
// live copies are not made, and an instance does not leave its object's
// list (the stand-in's nodes are freed by World_StandInReset).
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

void Object_RemoveInstance(CInstance*) {}
