// stand-in: the instance store (construction from a record, the instance
// copy) is not built yet; record instances and
// live copies are not made. An instance leaves its object's instance
// list.
#include <algorithm>

#include "world/depth_change_queue.h"
#include "world/instance.h"
#include "world/object_def.h"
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

void Object_RemoveInstance(CInstance* instance) {
  // A definition a world reset freed unbound its instances as it went.
  if (instance->m_pObject && Object_Holds(instance->m_pObject)) instance->m_pObject->RemoveInstance(instance);
  if (instance->m_pPreviousObject && Object_Holds(instance->m_pPreviousObject)) {
    instance->m_pPreviousObject->RemoveInstance(instance);
  }
  instance->m_pPreviousObject = nullptr;
}
