/*
 * Indexes the object table by event, so that the objects with a given event can be listed without
 * searching them all. ObjectLists_Build fills one flat list set per event type and then gathers
 * the collision pairs, all in a single static record that the query functions read. The lists are
 * a snapshot: an event added to an object later shows up only after a rebuild. Pointers from
 * EventList_Items hold only until the type is rebuilt or reset.
 */
#include "world/event_lists.h"

#include <algorithm>

#include "core/console.h"
#include "core/timing.h"
#include "world/object_def.h"

namespace {

// One event type's lists, for the subtypes from 0 to the highest one built:
// subtype s holds items [starts[s], starts[s + 1]). A type never built holds
// nothing, so the table of every type and subtype costs no memory (and no
// page of it is touched) until a type is built.
struct TypeLists {
  // With starts {0, 2, 2, 5}, subtype 0 holds items 0 and 1, subtype 1 none and subtype 2 items 2
  // to 4.
  std::vector<int32_t> starts;
  std::vector<int32_t> items;

  void Clear() {
    starts.clear();
    items.clear();
  }
  // Subtype must not be negative, since the cast would wrap it; EventList_Count checks that with
  // InTable first. A subtype past the built range gives 0.
  int32_t Count(int32_t subtype) const {
    const auto s = static_cast<size_t>(subtype);
    return s + 1 < starts.size() ? starts[s + 1] - starts[s] : 0;
  }
};

struct EventLists {
  TypeLists types[kEventListTypes];
  std::vector<uint64_t> pairs;
  bool pairs_requested = false;
};
EventLists& Lists() {
  static EventLists lists;
  return lists;
}

bool InTable(int32_t type, int32_t subtype) {
  return type >= 0 && type < kEventListTypes && subtype >= 0 && subtype < kEventListSubtypes;
}

}  // namespace

void Object_BuildEventObjectList(int32_t type, int32_t highest) {
  if (type < 0 || type >= kEventListTypes) return;
  TypeLists& lists = Lists().types[type];
  lists.Clear();
  // The highest subtype is inclusive: 12 gives 13 subtypes, and -1 gives none, leaving the type
  // empty.
  const int32_t subtypes = std::clamp(highest + 1, 0, kEventListSubtypes);
  if (subtypes == 0) return;
  // Each object's events are visited once (not looked up per subtype): a
  // count per subtype, then the items in object order within each subtype.
  const int32_t count = Object_GetCount();
  // Both passes below use this one test, because the first sizes the array that the second fills.
  auto listed = [type, subtypes](const CObjectDef& object, uint32_t slot, int32_t* subtype) {
    if (!object.m_events.IsUsedAt(slot)) return false;
    const uint64_t key = object.m_events.KeyAt(slot);
    if (Event_KeyType(key) != type) return false;
    const int32_t s = Event_KeySubtype(key);
    if (s < 0 || s >= subtypes) return false;
    const CEvent* event = object.m_events.ValueAt(slot);
    // An event without code is left out, except for type 2 (Alarm), which is listed anyway.
    if (!event || (!event->HasCode() && type != 2)) return false;
    *subtype = s;
    return true;
  };
  std::vector<int32_t>& starts = lists.starts;
  starts.assign(static_cast<size_t>(subtypes) + 1, 0);
  for (int32_t j = 0; j < count; ++j) {
    const CObjectDef* object = Object_FindByIndex(j);
    if (!object) continue;
    int32_t s = 0;
    for (uint32_t slot = 0; slot < object->m_events.SlotCount(); ++slot) {
      // Counted one place up, so that the running sum turns counts into start offsets.
      if (listed(*object, slot, &s)) ++starts[static_cast<size_t>(s) + 1];
    }
  }
  // Counts 2, 0 and 3 stand as {0, 2, 0, 3} and become {0, 2, 2, 5}. Going upwards matters, as
  // each step adds the finished sum before it.
  for (int32_t s = 0; s < subtypes; ++s) starts[static_cast<size_t>(s) + 1] += starts[static_cast<size_t>(s)];
  if (starts.back() == 0) return;
  lists.items.resize(static_cast<size_t>(starts.back()));
  // A write position per subtype, kept apart because starts must stay unchanged for the queries.
  std::vector<int32_t> next(starts.begin(), starts.end() - 1);
  for (int32_t j = 0; j < count; ++j) {
    const CObjectDef* object = Object_FindByIndex(j);
    if (!object) continue;
    int32_t s = 0;
    for (uint32_t slot = 0; slot < object->m_events.SlotCount(); ++slot) {
      if (listed(*object, slot, &s)) lists.items[static_cast<size_t>(next[static_cast<size_t>(s)]++)] = j;
    }
  }
}

void CreateColPairs() {
  EventLists& lists = Lists();
  const int64_t start = Timing_Microseconds();
  // Decides only whether pairs are stored; the collision flags below are set either way.
  bool wanted = Object_AnyManaged() || lists.pairs_requested;
  Object_ForEach([&wanted](CObjectDef* object) { wanted = wanted || object->m_usesPhysics; });
  lists.pairs.clear();
  int32_t collision_objects = 0;
  const int32_t count = Object_GetCount();
  for (int32_t i = 0; i < count; ++i) {
    CObjectDef* object = Object_FindByIndex(i);
    if (!object) continue;
    bool holds = false;
    for (uint32_t slot = 0; slot < object->m_events.SlotCount(); ++slot) {
      if (!object->m_events.IsUsedAt(slot)) continue;
      const uint64_t key = object->m_events.KeyAt(slot);
      if (Event_KeyType(key) != 4) continue;
      holds = true;
      object->SetCollisionFlag(true);
      // A collision event's subtype is the index of the other object.
      const int32_t j = Event_KeySubtype(key);
      CObjectDef* other = Object_FindByIndex(j);
      if (!other) continue;
      other->SetCollisionFlag(true);
      if (wanted) {
        // Larger index in the high half, so 3 against 7 and 7 against 3 give the same key and are
        // stored once.
        const uint64_t pair = (static_cast<uint64_t>(std::max(i, j)) << 32) | static_cast<uint32_t>(std::min(i, j));
        if (std::find(lists.pairs.begin(), lists.pairs.end(), pair) == lists.pairs.end()) lists.pairs.push_back(pair);
      }
    }
    if (holds && wanted) ++collision_objects;
  }
  std::sort(lists.pairs.begin(), lists.pairs.end());
  const int64_t elapsed = Timing_Microseconds() - start;
  // The whole division drops the part below a millisecond: 12345 usecs prints as 0.012 seconds.
  OutputConsole.Output(
      "CreateColPairs took %lfs %lld usecs for %d object types obj_col_numb=%d physobjcount=%d resizes %d final size %d\n",
      static_cast<double>(elapsed / 1000) / 1000.0, static_cast<long long>(elapsed), count, 0, collision_objects, 0,
      static_cast<int32_t>(lists.pairs.size()));
}

void ObjectLists_Build() {
  Object_BuildEventObjectList(0, 0);
  Object_BuildEventObjectList(1, 0);
  Object_BuildEventObjectList(2, 12);
  Object_BuildEventObjectList(3, 16);
  // Collision events get no list here; CreateColPairs handles them.
  Lists().types[4].Clear();
  Object_BuildEventObjectList(5, 128);
  Object_BuildEventObjectList(6, 128);
  Object_BuildEventObjectList(7, 128);
  Object_BuildEventObjectList(8, 77);
  Object_BuildEventObjectList(9, 128);
  Object_BuildEventObjectList(10, 128);
  Object_BuildEventObjectList(13, 128);
  Object_BuildEventObjectList(14, 0);
  CreateColPairs();
}

int32_t EventList_Count(int32_t type, int32_t subtype) {
  return InTable(type, subtype) ? Lists().types[type].Count(subtype) : 0;
}

const int32_t* EventList_Items(int32_t type, int32_t subtype) {
  // Also covers a type or subtype outside the table, whose count is 0.
  if (EventList_Count(type, subtype) == 0) return nullptr;
  const TypeLists& lists = Lists().types[type];
  return lists.items.data() + lists.starts[static_cast<size_t>(subtype)];
}

const std::vector<uint64_t>& CollisionPairs() { return Lists().pairs; }
// Takes effect at the next CreateColPairs; pairs already gathered stay as they are.
void CollisionPairs_SetRequested(bool on) { Lists().pairs_requested = on; }

void EventLists_Reset() {
  EventLists& lists = Lists();
  for (TypeLists& type : lists.types) type.Clear();
  lists.pairs.clear();
  lists.pairs_requested = false;
}
