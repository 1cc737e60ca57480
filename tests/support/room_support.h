// Test helper: puts an instance in a room as a test needs it: appended to
// the room's active list and to the instance lists of its object and the
// object's ancestors. The room's destruction takes it out again (it never
// deletes it), so the instance must outlive the room or leave it first.
#pragma once

#include "support/room_support.h"
#include "world/instance.h"
#include "world/object_def.h"
#include "world/room.h"

inline void TestRoom_AddActive(CRoom* room, CInstance* instance) {
  if (!room || !instance) return;
  room->m_Active.Append(instance);
  // An instance made with its object is on the object's lists already.
  if (instance->m_pObject && !instance->m_pObject->m_instances.Contains(instance)) {
    instance->m_pObject->AddInstance(instance);
  }
}
