// The walk of one event pass: the objects listed for the event, each
// object's own instance list from head to tail. The successor node is read
// before the body runs; instances made after the pass took its stamp, and
// instances that are not live, are skipped.
//
// EventPass_ForEachListedEvent looks the event up once per listed object
// (again only when some event entry changed meanwhile), and its body
// dispatches with EventPass_Dispatch: what DispatchEvent(instance, instance,
// type, subtype) does, without the object and event look-up per instance.
#pragma once

#include <cstdint>

#include "world/room_walk.h"
#include "vm/interpreter.h"
#include "world/event_dispatch.h"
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

// The event of one listed object, as a pass walks that object's instances.
struct ListedEvent {
  int32_t type = 0;
  int32_t subtype = 0;
  int32_t object_index = -1;
  CEvent* event = nullptr;
  uint64_t generation = 0;  // Object_EventEntryGeneration when looked up
  // The pass's runs of event code, one after another on one stack.
  VMEventRunner runner;

  void LookUp(int32_t index) {
    object_index = index;
    const CObjectDef* object = Object_FindByIndex(index);
    event = object != nullptr ? object->GetEvent(type, subtype) : nullptr;
    generation = Object_EventEntryGeneration;
  }
};

// DispatchEvent(instance, instance, type, subtype) with the listed event.
inline void EventPass_Dispatch(CInstance* instance, ListedEvent& listed) {
  if (instance->m_objectIndex != listed.object_index) {
    // Not the listed object's own instance: the full look-up.
    DispatchEvent(instance, instance, listed.type, listed.subtype);
    return;
  }
  if (listed.generation != Object_EventEntryGeneration) listed.LookUp(listed.object_index);
  DispatchLookedUpEvent(instance, listed.event, listed.type, listed.subtype, &listed.runner);
}

// Each listed object's instances as one EventPassWalk:
// per_object(walk, listed), the object's event looked up in `listed`.
template <typename PerObject>
void EventPass_ForEachListedObject(int32_t type, int32_t subtype, int64_t stamp,
                                   PerObject per_object) {
  const int32_t count = EventList_Count(type, subtype);
  const int32_t* items = EventList_Items(type, subtype);
  ListedEvent listed;
  listed.type = type;
  listed.subtype = subtype;
  for (int32_t k = 0; k < count; ++k) {
    CObjectDef* object = Object_FindByIndex(items[k]);
    if (object == nullptr) continue;
    listed.LookUp(items[k]);
    EventPassWalk walk(object->m_instances.first, stamp);
    per_object(walk, listed);
  }
}

// EventPass_ForEachListed whose body also gets the listed object's event:
// body(instance, listed).
template <typename Body>
void EventPass_ForEachListedEvent(int32_t type, int32_t subtype, int64_t stamp, Body body) {
  EventPass_ForEachListedObject(type, subtype, stamp,
                                [&body](EventPassWalk& walk, ListedEvent& listed) {
                                  while (CInstance* instance = walk.Next()) body(instance, listed);
                                });
}

// EventPass_ForEachListedEvent with EventPass_Dispatch as its body, the
// listed object's own instances dispatched in runs (DispatchLookedUpEvents)
// that go from one instance to the next inside the interpreter's loop.
inline void EventPass_DispatchListed(int32_t type, int32_t subtype, int64_t stamp) {
  EventPass_ForEachListedObject(type, subtype, stamp, [](EventPassWalk& walk, ListedEvent& listed) {
    while (CInstance* instance = walk.Next()) {
      if (instance->m_objectIndex == listed.object_index &&
          listed.generation == Object_EventEntryGeneration) {
        DispatchLookedUpEvents(instance, listed.event, listed.type, listed.subtype, &listed.runner,
                               &walk, listed.object_index, listed.generation);
      } else {
        EventPass_Dispatch(instance, listed);
      }
    }
  });
}
