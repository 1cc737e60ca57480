// Walks over the running room's instance lists for the engine's passes. The
// successor is taken before the body runs, so the body may unlink the
// instance it is given.
#pragma once

#include "world/instance.h"
#include "world/room.h"

// Instances that take part in the event loops: none of dead, deactivated
// and deferred destruction set.
inline bool Instance_IsLive(const CInstance* instance) {
  return (instance->m_instanceFlags & INSTANCE_FLAGS_SKIP) == 0;
}

template <typename Body>
void Room_ForEachActive(CRoom* room, Body body) {
  if (room == nullptr) return;
  for (CInstance* instance = room->m_Active.m_pFirst; instance != nullptr;) {
    CInstance* next = instance->m_pNext;
    body(instance);
    instance = next;
  }
}

template <typename Body>
void Room_ForEachDeactivated(CRoom* room, Body body) {
  if (room == nullptr) return;
  for (CInstance* instance = room->m_Deactive.m_pFirst; instance != nullptr;) {
    CInstance* next = instance->m_pNext;
    body(instance);
    instance = next;
  }
}
