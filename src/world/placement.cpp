// The placement tests. Each one puts the calling instance at the tested
// position, searches, and puts it back; the searches go through the
// collision tree with the caller's box unless a rollback game needs the
// room's list order or the target is cheaper to walk.
#include "world/placement.h"

#include <algorithm>

#include "core/console.h"
#include "value/arg_getters.h"
#include "value/error.h"
#include "value/ref_array.h"
#include "world/bounding_box.h"
#include "world/collision_tree.h"
#include "world/instance.h"
#include "world/object_def.h"
#include "world/query_results.h"
#include "world/room.h"
#include "world/shape_tests.h"
#include "world/tilemap_collision.h"

namespace {

// Handle tags: the upper 32 bits of a reference, with the id or index below.
constexpr uint32_t kRefTagObject = 0x01000000u;
constexpr uint32_t kRefTagInstance = 0x04000001u;
constexpr int32_t kTargetAll = -3;
// Targets from this value up are instance ids; smaller non-negative ones are object indices.
constexpr int32_t kFirstInstanceId = 100000;

// The query state the tree callbacks read and write; placement tests never
// nest.
struct PlaceQuery {
  CInstance* self = nullptr;
  // Starts true; the first hit clears it, so a search that meets nothing reports free.
  bool free = true;
  int32_t target = kTargetAll;
  // When set, every hit is appended and found stays null; when null, the search ends at the first
  // hit.
  std::vector<CInstance*>* list = nullptr;
  CInstance* found = nullptr;
};
PlaceQuery g_query;

CInstance* AsInstance(CScriptObject* object) {
  // The kind is checked before the cast, so null and other script objects both come back as null.
  if (object == nullptr || object->m_objectKind != OBJECT_KIND_INSTANCE) return nullptr;
  return static_cast<CInstance*>(object);
}

bool Live(const CInstance* instance) { return (instance->m_instanceFlags & INSTANCE_FLAGS_SKIP) == 0; }

bool IsInstance(const CInstance* instance) { return instance->m_objectKind == OBJECT_KIND_INSTANCE; }

// An object index matches the instance's object or any ancestor of it.
bool OfObject(const CInstance* instance, int32_t object_index) {
  if (instance->m_objectIndex == object_index) return true;
  return instance->m_pObject != nullptr && instance->m_pObject->IsChildOf(object_index);
}

int64_t InstanceHandle(const CInstance* instance) {
  // Id 100001 (0x186A1) gives 0x04000001000186A1. The cast to 32 unsigned bits keeps a negative id
  // from spreading its sign into the tag.
  return static_cast<int64_t>((static_cast<uint64_t>(kRefTagInstance) << 32) |
                              static_cast<uint32_t>(instance->m_id));
}

bool RollbackGameActive() { return Rollback_GameActive; }

// Puts self at (x, y) for the life of the scope and back afterwards.
class TrialPlacement {
 public:
  // The old position is read before the move, and the destructor restores it on every return path.
  TrialPlacement(CInstance* self, float x, float y) : self_(self), x_(self->x), y_(self->y) {
    self->SetPosition(x, y);
  }
  ~TrialPlacement() { self_->SetPosition(x_, y_); }
  // Not copyable, since each copy would put the instance back a second time.
  TrialPlacement(const TrialPlacement&) = delete;
  TrialPlacement& operator=(const TrialPlacement&) = delete;

 private:
  CInstance* self_;
  float x_;
  float y_;
};

// The normalised box of self: the rectangle of its tree search.
CollisionTreeRect QueryRect(const CInstance* self) {
  // Reads the stored box as it stands, so callers refresh it after moving self.
  return CollisionTreeRect_FromBox(self->bbox_left, self->bbox_top, self->bbox_right, self->bbox_bottom);
}

bool IsFreeCallback(CInstance* candidate, void*) {
  // Callbacks return true to go on and false to end the search. The cheap tests come first, so the
  // shape test runs on real candidates only; self is left out or it would block its own place.
  if (!Live(candidate) || !IsInstance(candidate) || candidate->m_id == g_query.self->m_id) return true;
  if (!candidate->IsSolid() || !Collision_Instance(g_query.self, candidate, false)) return true;
  g_query.free = false;
  return false;
}

bool TargetMatches(const CInstance* candidate, int32_t target) {
  // Target -3 accepts any candidate, 100005 only that id, 12 an instance of object 12 or a
  // descendant; other negative targets match nothing.
  if (target == kTargetAll) return true;
  if (target >= kFirstInstanceId) return candidate->m_id == target;
  return target >= 0 && OfObject(candidate, target);
}

bool IsEmptyCallback(CInstance* candidate, void*) {
  if (!Live(candidate) || !IsInstance(candidate) || candidate->m_id == g_query.self->m_id) return true;
  // Unlike IsFreeCallback this does not ask for a solid candidate.
  if (!TargetMatches(candidate, g_query.target) || !Collision_Instance(g_query.self, candidate, false)) return true;
  g_query.free = false;
  return false;
}

bool InstancePlaceCallback(CInstance* candidate, void*) {
  if (candidate == g_query.self || !Live(candidate) || !IsInstance(candidate)) return true;
  const int32_t target = g_query.target;
  if (target < 0 && target != kTargetAll) {
    DebugOutputConsole.Output("Not sure if this should happen");
    return true;
  }
  if (!TargetMatches(candidate, target) || !Collision_Instance(g_query.self, candidate, false)) return true;
  // Collecting goes on to the next candidate, so the list gets every match the tree offers.
  if (g_query.list != nullptr) {
    g_query.list->push_back(candidate);
    return true;
  }
  g_query.found = candidate;
  return false;
}

// A tree search with self's trial box: dirty boxes first, then self's own
// (with its tree entry following the trial position).
bool TreeSearchFreeOrEmpty(CInstance* self, float x, float y, CollisionTreeCallback callback, int32_t target) {
  // Self must move before the boxes are refreshed, or the search would use its old rectangle.
  TrialPlacement trial(self, x, y);
  Collision_UpdateDirtyBBoxes();
  Compute_BoundingBoxWhenDirty(self);
  g_query = PlaceQuery{};
  g_query.self = self;
  g_query.target = target;
  const CollisionTreeRect r = QueryRect(self);
  Collision_QueryRect(r.minx, r.miny, r.maxx, r.maxy, callback, nullptr);
  // Copied out before the reset, which drops the pointer to self so that none outlives the call.
  const bool free = g_query.free;
  g_query = PlaceQuery{};
  return free;
}

// The list walk of Command_InstancePlace (targets the tree does not serve).
CInstance* WalkPlace(CInstance* self, float x, float y, int32_t target, CObjectDef* object,
                     std::vector<CInstance*>* list) {
  // This walk refreshes no boxes beforehand and passes true to Collision_Instance, where the tree
  // callbacks pass false.
  TrialPlacement trial(self, x, y);
  // Returns true only for a hit that should end the walk. With a list the hit is stored and false
  // returned, so WalkPlace then gives null and the caller reads the list.
  auto test = [&](CInstance* candidate) -> bool {
    if (candidate == nullptr || !Live(candidate) || !Collision_Instance(self, candidate, true)) return false;
    if (list != nullptr) {
      list->push_back(candidate);
      return false;
    }
    return true;
  };
  if (target < kFirstInstanceId) {
    // The caller's object may be null, so the index is looked up here; an unknown index finds
    // nothing.
    if (object == nullptr) object = Object_FindByIndex(target);
    if (object == nullptr) return nullptr;
    for (CInstanceNode* n = object->m_allInstances.first; n != nullptr; n = n->next) {
      if (test(n->instance)) return n->instance;
    }
    return nullptr;
  }
  // A null result is allowed, as the test rejects it.
  CInstance* instance = Instance_FindByID(target);
  return test(instance) ? instance : nullptr;
}

}  // namespace

bool Command_IsFree(CScriptObject* self_object, float x, float y) {
  CInstance* self = AsInstance(self_object);
  if (RollbackGameActive()) {
    // The room's list order keeps the answer the same on every peer.
    if (self == nullptr || Run_Room == nullptr) return true;
    TrialPlacement trial(self, x, y);
    for (CInstance* i = Run_Room->m_Active.m_pFirst; i != nullptr; i = i->m_pNext) {
      if (i->IsSolid() && Collision_Instance(self, i, true)) return false;
    }
    return true;
  }
  if (self == nullptr) {
    Error_Raise("current self is not an instance");
    return true;
  }
  return TreeSearchFreeOrEmpty(self, x, y, IsFreeCallback, kTargetAll);
}

bool Command_IsEmpty(CScriptObject* self_object, float x, float y) {
  // Checked before self, so without a room the place counts as empty and no error is raised.
  if (Run_Room == nullptr) return true;
  CInstance* self = AsInstance(self_object);
  if (self == nullptr) {
    Error_Raise("current self is not an instance");
    return true;
  }
  Collision_PrepareTarget(kTargetAll, nullptr);
  return TreeSearchFreeOrEmpty(self, x, y, IsEmptyCallback, kTargetAll);
}

bool Command_IsFreeOrEmpty(CScriptObject* self, float x, float y, bool all) {
  // With all set, any instance blocks the place; otherwise only solid ones do.
  return all ? Command_IsEmpty(self, x, y) : Command_IsFree(self, x, y);
}

CInstance* Command_InstancePlace(CScriptObject* self_object, float x, float y, int32_t target,
                                 std::vector<CInstance*>* list) {
  if (Run_Room == nullptr) return nullptr;
  CInstance* self = AsInstance(self_object);
  if (self == nullptr) {
    Error_Raise("current self is not an instance");
    return nullptr;
  }
  CObjectDef* object = nullptr;
  const int32_t how = Collision_PrepareTarget(target, &object);
  // -1 ends with no hit and 2 asks for the list walk; other results go on to the tree search.
  if (how == -1) return nullptr;
  if (how == 2) return WalkPlace(self, x, y, target, object, list);

  // The tree search: self's box follows the trial position without moving
  // its tree entry, and its four values come back afterwards.
  Collision_UpdateDirtyBBoxes();
  const float left = self->bbox_left;
  const float top = self->bbox_top;
  const float right = self->bbox_right;
  const float bottom = self->bbox_bottom;
  CInstance* found = nullptr;
  {
    TrialPlacement trial(self, x, y);
    if (self->IsBBoxDirty()) Compute_BoundingBox(self, false);
    g_query = PlaceQuery{};
    g_query.self = self;
    g_query.target = target;
    g_query.list = list;
    const CollisionTreeRect r = QueryRect(self);
    Collision_QueryRect(r.minx, r.miny, r.maxx, r.maxy, InstancePlaceCallback, nullptr);
    // Stays null when a list was given, even if the list was filled.
    found = g_query.found;
    g_query = PlaceQuery{};
  }
  // The trial has ended with its block, so the position is back already; it does not restore the
  // box, which is done here.
  self->bbox_left = left;
  self->bbox_top = top;
  self->bbox_right = right;
  self->bbox_bottom = bottom;
  return found;
}

int64_t Command_PlaceTargets(CScriptObject* self, float x, float y, const std::vector<QueryTarget>& targets) {
  // Targets are tried in order and the first hit wins. A tilemap hit returns the tilemap's own
  // value, an instance hit the handle of the instance found, which for an object target is not the
  // target itself.
  for (const QueryTarget& target : targets) {
    if (target.tilemap) {
      if (Tilemap_InstancePlace(AsInstance(self), x, y, target.value, nullptr)) return target.value;
      continue;
    }
    CInstance* found = Command_InstancePlace(self, x, y, static_cast<int32_t>(target.value), nullptr);
    if (found != nullptr) return InstanceHandle(found);
  }
  return kPlaceNothing;
}

int64_t Command_PlaceTarget(CScriptObject* self, float x, float y, const RValue& target) {
  // Turns any value that is not a tilemap into an integer target, so plain numbers and object or
  // instance references share one search.
  const auto place_number = [&](const RValue* value) -> int64_t {
    CInstance* found = Command_InstancePlace(self, x, y, ZZGetInt32(value, 0), nullptr);
    return found != nullptr ? InstanceHandle(found) : kPlaceNothing;
  };
  if (RValue_GetKind(target) == VALUE_ARRAY) {
    int64_t hit = kPlaceNothing;
    Query_ForEachElement(&target, [&](const RValue* element) {
      if (RValue_GetKind(element) == VALUE_REF && RValue_RefTag(element) == kTilemapRefTag) {
        if (Tilemap_InstancePlace(AsInstance(self), x, y, element->v64, nullptr)) hit = element->v64;
      } else {
        hit = place_number(element);
      }
      // Asks the walk to stop once something is hit; otherwise a miss on a later element would
      // overwrite the result.
      return hit != kPlaceNothing;
    });
    return hit;
  }
  if (RValue_GetKind(target) == VALUE_REF) {
    const uint32_t tag = RValue_RefTag(&target);
    if (tag == kTilemapRefTag) {
      return Tilemap_InstancePlace(AsInstance(self), x, y, target.v64, nullptr) ? target.v64 : kPlaceNothing;
    }
    // Only the two known tags pass without an error; tilemaps have returned above.
    if (tag != kRefTagObject && tag != kRefTagInstance) {
      Error_Raise("Collision test being called with handle that isn't a tilemap, instance or object %d\n",
                  static_cast<int32_t>(tag));
    }
  }
  return place_number(&target);
}
