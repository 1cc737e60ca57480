// The with-iteration list: one global circular doubly linked list of
// instances, threaded through a link that every CInstance carries. The
// interpreter's with-blocks gather the instances of an object through it so
// that an instance met twice (in its object's instance list and again in a
// pending queue) is counted once.
//
// Invariants:
// - The list's own head node (the sentinel) has next = first member and
//   prev = last member; an empty list has both pointing at the sentinel.
// - A link is in the list exactly when its owner is the sentinel. Outside the
//   list a link points to itself with owner null (a fresh link is so).
// - The list is emptied (WithList_Clear) by whoever filled it before it
//   returns to scripts: no script ever runs while the list holds members, so
//   with-blocks that nest never see each other's members.
#pragma once

#include <cstdint>

class CInstance;

// The with-iteration link inside an instance (and the shape of the sentinel).
struct WithLink {
  WithLink() = default;
  WithLink(const WithLink&) = delete;
  WithLink& operator=(const WithLink&) = delete;

  WithLink* next = this;
  WithLink* prev = this;
  WithLink* owner = nullptr;      // the sentinel while in the list, else null
  CInstance* instance = nullptr;  // the instance holding the link (null: sentinel)
};

// Moves the instance to the end of the list (it enters the list when it was
// not in it; it is unlinked first when it was, wherever it was).
void WithList_Append(CInstance* instance);
// As WithList_Append; returns whether the instance was in the list before.
bool WithList_AppendTest(CInstance* instance);
// Takes the instance out of the list when it is in it (its link reset).
void WithList_Remove(CInstance* instance);
// Resets every member's link and empties the list.
void WithList_Clear();

// True when the instance is in the list.
bool WithList_Contains(const CInstance* instance);
// The first member, or null for an empty list.
CInstance* WithList_First();
// The member after `instance`, or null at the end (or when it is no member).
CInstance* WithList_Next(const CInstance* instance);
// Takes the first member out of the list and returns it; null when empty.
CInstance* WithList_PopFirst();
// Number of members (walks the list).
int32_t WithList_Count();

// Gathers the instances of object `object_index` into the (emptied) list, in
// order: every instance of the object's own instance list (its instances and
// those of its child objects) that carries none of `skip_flags`, then every
// such instance waiting in the object-relink queue and in the activation
// queue whose object is that object or a descendant of it. Each instance is
// counted once. Returns the count; the members stay in the list for the
// caller, who must empty it (WithList_PopFirst, WithList_Clear). A missing
// object gives 0 and an empty list.
int32_t WithList_CollectObject(int32_t object_index, uint32_t skip_flags);
