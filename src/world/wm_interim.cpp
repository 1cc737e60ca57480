// Temporary placement tests for the movement built-ins: a plain walk over
// the running room's active instances with the instance overlap test, until
// the placement tests over the collision tree land.
#include <vector>

#include "value/arg_getters.h"
#include "value/error.h"
#include "value/ref_array.h"
#include "world/instance.h"
#include "world/placement.h"
#include "world/room.h"
#include "world/shape_tests.h"

namespace {

// Upper half of the 64-bit handle that Command_PlaceTarget builds; the lower half is the instance
// id.
constexpr uint32_t kTagInstance = 0x04000001u;

CInstance* AsInstance(CScriptObject* object) {
  if (object == nullptr || object->m_objectKind != OBJECT_KIND_INSTANCE) return nullptr;
  return static_cast<CInstance*>(object);
}

bool Live(const CInstance* i) { return (i->m_instanceFlags & INSTANCE_FLAGS_SKIP) == 0; }

// Negative targets other than -3 match nothing. From 100000 up the target is an instance id, below
// that an object index, which also accepts instances whose object descends from it.
bool Matches(const CInstance* candidate, int32_t target) {
  if (target == -3) return true;
  if (target < 0) return false;
  if (target >= 100000) return candidate->m_id == target;
  return candidate->m_objectIndex == target ||
         (candidate->m_pObject != nullptr && candidate->m_pObject->IsChildOf(target));
}

// Every live instance of the room that self meets at (x, y) and that passes
// `accept`, in list order; stops at the first unless `all`.
template <typename Accept>
void Walk(CInstance* self, float x, float y, bool all, Accept accept, std::vector<CInstance*>* met) {
  // Returning here leaves `met` empty, which callers read as nothing in the way.
  if (Run_Room == nullptr) return;
  const float old_x = self->x;
  const float old_y = self->y;
  // Self stands at the tested place while `accept` and the overlap test run, and the old position
  // is restored below on both ways out of the loop.
  self->SetPosition(x, y);
  for (CInstance* i = Run_Room->m_Active.m_pFirst; i != nullptr; i = i->m_pNext) {
    // The flag and target checks come first, so the overlap test runs just for candidates that
    // could count.
    if (i == self || !Live(i) || !accept(i)) continue;
    if (!Collision_Instance(self, i, true)) continue;
    met->push_back(i);
    if (!all) break;
  }
  self->SetPosition(old_x, old_y);
}

}  // namespace

bool Command_IsFree(CScriptObject* self, float x, float y) {
  CInstance* me = AsInstance(self);
  if (me == nullptr) {
    Error_Raise("current self is not an instance");
    return true;
  }
  std::vector<CInstance*> met;
  // Passing false for `all` stops at the first solid instance, since one is enough to make the
  // place not free.
  Walk(me, x, y, false, [](CInstance* i) { return i->IsSolid(); }, &met);
  return met.empty();
}

bool Command_IsEmpty(CScriptObject* self, float x, float y) {
  // The room is checked before self, so without a running room the answer is true and no error is
  // raised, even for a self that is no instance. Command_IsFree checks self first and does raise
  // it.
  if (Run_Room == nullptr) return true;
  CInstance* me = AsInstance(self);
  if (me == nullptr) {
    Error_Raise("current self is not an instance");
    return true;
  }
  std::vector<CInstance*> met;
  Walk(me, x, y, false, [](CInstance*) { return true; }, &met);
  return met.empty();
}

bool Command_IsFreeOrEmpty(CScriptObject* self, float x, float y, bool all) {
  return all ? Command_IsEmpty(self, x, y) : Command_IsFree(self, x, y);
}

// A caller that passes a list must look there for the result, because the return value is then
// null even when instances were met.
CInstance* Command_InstancePlace(CScriptObject* self, float x, float y, int32_t target,
                                 std::vector<CInstance*>* list) {
  if (Run_Room == nullptr) return nullptr;
  CInstance* me = AsInstance(self);
  if (me == nullptr) {
    Error_Raise("current self is not an instance");
    return nullptr;
  }
  std::vector<CInstance*> met;
  Walk(me, x, y, list != nullptr, [target](CInstance* i) { return Matches(i, target); }, &met);
  if (list != nullptr) {
    // Matches go after the existing contents, so one list can gather the results of several calls.
    list->insert(list->end(), met.begin(), met.end());
    return nullptr;
  }
  return met.empty() ? nullptr : met.front();
}

int64_t Command_PlaceTarget(CScriptObject* self, float x, float y, const RValue& target) {
  // The id is cast to 32 bits unsigned before widening, so its sign cannot spill into the tag. Id
  // 100001 (0x186A1) gives 0x04000001000186A1.
  auto handle = [](const CInstance* i) {
    return i == nullptr ? kPlaceNothing
                        : static_cast<int64_t>((static_cast<uint64_t>(kTagInstance) << 32) |
                                               static_cast<uint32_t>(i->m_id));
  };
  // Array elements are tried in order and the first that meets something wins, so element order
  // matters more than room order. A null or empty array gives kPlaceNothing.
  if (RValue_GetKind(target) == VALUE_ARRAY) {
    RefArray* array = target.pRefArray;
    const int32_t length = array != nullptr && array->pElements != nullptr ? array->length : 0;
    for (int32_t n = 0; n < length; ++n) {
      const int64_t found = handle(Command_InstancePlace(self, x, y, ZZGetInt32(&array->pElements[n], 0), nullptr));
      if (found != kPlaceNothing) return found;
    }
    return kPlaceNothing;
  }
  return handle(Command_InstancePlace(self, x, y, ZZGetInt32(&target, 0), nullptr));
}
