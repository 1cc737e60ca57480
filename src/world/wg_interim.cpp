// Interim placement tests until the real ones land: a brute-force walk over
// the running room's active instances with the instance overlap test.
#include <cstdint>
#include <vector>

#include "value/error.h"
#include "world/instance.h"
#include "world/object_def.h"
#include "world/placement.h"
#include "world/room.h"
#include "world/shape_tests.h"

namespace {

CInstance* AsInstance(CScriptObject* self) {
  if (self == nullptr || self->m_objectKind != OBJECT_KIND_INSTANCE) return nullptr;
  return static_cast<CInstance*>(self);
}

// Target -3 accepts any instance and 100000 or more compares ids. Other values are looked for
// along the parent chain: an instance of object 7 whose parent is object 3 matches both 7 and 3.
bool Matches(const CInstance* other, int32_t target) {
  if (target == -3) return true;
  if (target >= 100000) return other->m_id == target;
  for (const CObjectDef* o = other->m_pObject; o != nullptr; o = o->m_pParent) {
    if (o->m_index == target) return true;
  }
  return false;
}

// Visits every live active instance other than self that self, put at
// (x, y), overlaps and `wanted` accepts; stops when `visit` answers false.
template <class Wanted, class Visit>
void Overlaps(CInstance* self, float x, float y, Wanted wanted, Visit visit) {
  // With no running room nothing is visited, so Meets reports no contact and a place counts as
  // free.
  if (Run_Room == nullptr) return;
  const float ox = self->x, oy = self->y;
  // The overlap test works on self's actual position, so self is really moved there and put back
  // after the loop. The loop therefore ends with break; a return inside it would leave self at the
  // tested place.
  self->SetPosition(x, y);
  for (CInstance* i = Run_Room->m_Active.m_pFirst; i != nullptr; i = i->m_pNext) {
    if (i == self || (i->m_instanceFlags & INSTANCE_FLAGS_SKIP) != 0 || !wanted(i)) continue;
    if (Collision_Instance(self, i, true) && !visit(i)) break;
  }
  self->SetPosition(ox, oy);
}

// For a self that is no instance this raises an error and answers false, which Command_IsFree and
// Command_IsEmpty turn into true.
bool Meets(CScriptObject* who, float x, float y, bool solid_only) {
  CInstance* self = AsInstance(who);
  if (self == nullptr) {
    Error_Raise("current self is not an instance");
    return false;
  }
  bool met = false;
  // One contact settles the answer, so the visitor stops the walk at the first.
  Overlaps(self, x, y, [&](CInstance* i) { return !solid_only || i->IsSolid(); },
           [&](CInstance*) { met = true; return false; });
  return met;
}

}  // namespace

bool Command_IsFree(CScriptObject* self, float x, float y) { return !Meets(self, x, y, true); }
bool Command_IsEmpty(CScriptObject* self, float x, float y) { return !Meets(self, x, y, false); }
bool Command_IsFreeOrEmpty(CScriptObject* self, float x, float y, bool all) {
  return all ? Command_IsEmpty(self, x, y) : Command_IsFree(self, x, y);
}

CInstance* Command_InstancePlace(CScriptObject* who, float x, float y, int32_t target,
                                 std::vector<CInstance*>* list) {
  CInstance* self = AsInstance(who);
  // Unlike Meets, this gives null without raising an error.
  if (self == nullptr) return nullptr;
  CInstance* first = nullptr;
  // With a list, the matches are appended after whatever it already holds and the result stays
  // null. Without one, the walk stops at the first match and returns it.
  Overlaps(self, x, y, [&](CInstance* i) { return Matches(i, target); },
           [&](CInstance* i) {
             if (list != nullptr) {
               list->push_back(i);
               return true;
             }
             first = i;
             return false;
           });
  return first;
}

int64_t Command_PlaceTarget(CScriptObject*, float, float, const RValue&) { return kPlaceNothing; }
