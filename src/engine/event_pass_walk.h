// The walk of one event pass: the objects listed for the event, each
// object's own instance list from head to tail. The successor node is read
// before the body runs; instances made after the pass took its stamp, and
// instances that are not live, are skipped.
#pragma once

#include <cstdint>

#include "engine/room_walk.h"
#include "world/event_lists.h"
#include "world/instance.h"
#include "world/object_def.h"

inline int64_t EventPass_TakeStamp() { return EventPass_Take(); }
inline bool EventPass_IsNewer(const CInstance* instance, int64_t stamp) {
  return instance->m_eventPassStamp > stamp;
}

template <typename Body>
void EventPass_ForEachListed(int32_t type, int32_t subtype, int64_t stamp, Body body) {
  const int32_t count = EventList_Count(type, subtype);
  const int32_t* items = EventList_Items(type, subtype);
  for (int32_t k = 0; k < count; ++k) {
    CObjectDef* object = Object_FindByIndex(items[k]);
    if (object == nullptr) continue;
    for (CInstanceNode* node = object->m_instances.first; node != nullptr;) {
      CInstanceNode* next = node->next;
      CInstance* instance = node->instance;
      if (instance != nullptr && Instance_IsLive(instance) && !EventPass_IsNewer(instance, stamp)) {
        body(instance);
      }
      node = next;
    }
  }
}
