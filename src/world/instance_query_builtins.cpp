/*
 * Implements the script functions that find, count and test instances, by number, point, distance
 * or placement. Each one reads its arguments through Query_Arg and writes its answer into
 * `result`. Find and exists step the world iterator, which also resolves self and other; the
 * remaining ones go to the Command_ workers, the tilemap tests or the distance search here. The
 * two list forms share one routine that gathers the hits of every target before it touches the
 * script's list.
 */
#include "world/instance_query_builtins.h"

#include <vector>

#include "ds/ds_list.h"
#include "value/arg_getters.h"
#include "value/error.h"
#include "value/ref_array.h"
#include "world/instance.h"
#include "world/instance_queries.h"
#include "world/placement.h"
#include "world/query_results.h"
#include "world/room.h"
#include "world/tilemap_collision.h"

namespace {

constexpr int32_t kTargetAll = -3;
constexpr int32_t kFirstInstanceId = 100000;

bool Live(const CInstance* instance) { return (instance->m_instanceFlags & INSTANCE_FLAGS_SKIP) == 0; }

// Plain numbers and other non-reference values pass; a reference must carry the object or the
// instance tag, or the error is raised with the tag it has.
void CheckHandle(const RValue* obj, const char* message) {
  if (RValue_GetKind(obj) != VALUE_REF) return;
  const uint32_t tag = RValue_RefTag(obj);
  if (tag != kObjectRefTag && tag != kInstanceRefTag) Error_Raise(message, static_cast<int32_t>(tag));
}

// Makes the result a reference with the given 64-bit payload, so a tilemap hit gives back the same
// handle that the script passed in.
void SetPayload(RValue* result, int64_t payload) {
  result->kind = VALUE_REF;
  result->v64 = payload;
}

// The live instance of the target nearest to (furthest from) the point;
// ties keep the one met first.
CInstance* Extreme(float x, float y, int32_t target, bool nearest) {
  // An instance id as target answers null, even when that instance exists.
  if (Run_Room == nullptr || target >= kFirstInstanceId) return nullptr;
  CInstance* best = nullptr;
  // The furthest search starts below any squared distance, so an instance standing exactly on the
  // point (key 0) can still be chosen.
  float best_key = nearest ? 3.4028235e38f : -1.0f;
  auto consider = [&](CInstance* i) {
    if (!Live(i)) return;
    const float dx = i->x - x;
    const float dy = i->y - y;
    // Squared distances order the same way as distances, so no root is needed: from (0, 0),
    // instances at (3, 4) and (6, 8) have keys 25 and 100.
    const float key = dx * dx + dy * dy;
    if (nearest ? key < best_key : key > best_key) {
      best_key = key;
      best = i;
    }
  };
  if (target == kTargetAll) {
    for (CInstance* i = Run_Room->m_Active.m_pFirst; i != nullptr; i = i->m_pNext) consider(i);
    return best;
  }
  const CObjectDef* object = Object_FindByIndex(target);
  if (object == nullptr) return nullptr;
  for (const CInstanceNode* n = object->m_allInstances.first; n != nullptr; n = n->next) consider(n->instance);
  return best;
}

// The _list forms: every hit of the target forms into the given list.
enum class ListQuery { kPosition, kPlace };

// Works in three stages: read the arguments, query each target, append the hits. The result is the
// number of hits gathered.
void CollectList(RValue* result, CScriptObject* self, int32_t argc, const RValue* args, ListQuery kind) {
  int32_t list_index = -1;
  CDsList* list = Query_ListArg(Query_Arg(argc, args, 3), &list_index);
  if (list == nullptr) return;
  const float x = ZZGetFloat(Query_Arg(argc, args, 0), 0);
  const float y = ZZGetFloat(Query_Arg(argc, args, 1), 0);
  const RValue* obj = Query_Arg(argc, args, 2);
  const bool ordered = ZZGetBool(Query_Arg(argc, args, 4), 0);
  CInstance* caller = Query_AsInstance(self);
  // The position and every target are read before the first query: the
  // valueOf of a struct is script code, which may destroy the list or what a
  // query found.
  bool ran_code = Query_NumberMayHaveRunCode(Query_Arg(argc, args, 0)) ||
                  Query_NumberMayHaveRunCode(Query_Arg(argc, args, 1));
  std::vector<QueryTarget> targets;
  const auto check = [kind](const RValue* target) {
    // Only the message depends on the query; it names the script function that was called.
    CheckHandle(target, kind == ListQuery::kPosition
                            ? "instance_position_list being called with handle that isn't a tilemap, instance or "
                              "object %d\n"
                            : "instance_place_list being called with handle that isn't a tilemap, instance or "
                              "object %d\n");
  };
  if (Query_ReadTargets(obj, [](const RValue* target) { return ZZGetInt32Saturated(target, 0); }, check, &targets)) {
    ran_code = true;
  }
  // The earlier list pointer may be stale once script code has run, so the list is looked up again
  // by its index, and the call ends here if it is gone.
  if (ran_code && (list = Query_ListAgain(list_index)) == nullptr) return;

  std::vector<QueryHit> hits;
  std::vector<CInstance*> instances;
  std::vector<int64_t> handles;
  for (const QueryTarget& target : targets) {
    if (target.tilemap) {
      // The scratch vectors are reused between targets and emptied first, so that a target adds
      // only its own hits.
      handles.clear();
      if (kind == ListQuery::kPosition) {
        Tilemap_PointPlace(x, y, target.value, &handles);
      } else {
        Tilemap_InstancePlace(caller, x, y, target.value, &handles);
      }
      Query_AddHandles(&hits, handles);
      continue;
    }
    instances.clear();
    const int32_t number = static_cast<int32_t>(target.value);
    if (kind == ListQuery::kPosition) {
      // The return value is not needed: with a vector given, the hits arrive there and the answer
      // is null.
      Command_InstancePosition(x, y, number, &instances);
    } else {
      Command_InstancePlace(self, x, y, number, &instances);
    }
    Query_AddInstances(&hits, instances);
  }
  // Appending waits until all targets are queried, so the ordered form can sort the hits of
  // several targets together by the point.
  if (!hits.empty()) Query_AppendHits(list, hits, ordered, x, y);
  RValue_SetReal(result, static_cast<double>(hits.size()));
}

}  // namespace

// `n` counts from 0 over live instances only. With live A, dead B, live C and live D, n = 2
// answers D: A raises the count to 1, B is passed over, C raises it to 2.
void F_InstanceFind(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args) {
  const int32_t target = ZZGetInt32Saturated(Query_Arg(argc, args, 0), 0);
  const int32_t n = ZZGetInt32Saturated(Query_Arg(argc, args, 1), 0);
  CInstance* found = nullptr;
  // A negative number skips the search and leaves `found` null.
  if (n >= 0) {
    WorldInstanceIterator it;
    InstanceIterator_Init(&it, target, self, other, false);
    int32_t count = 0;
    for (CScriptObject* current = InstanceIterator_Current(&it); current != nullptr;
         InstanceIterator_Next(&it), current = InstanceIterator_Current(&it)) {
      // The iterator hands out script objects, which need not be instances; those are passed over
      // uncounted.
      CInstance* instance = Query_AsInstance(current);
      if (instance == nullptr || !Live(instance)) continue;
      if (count++ == n) {
        found = instance;
        break;
      }
    }
  }
  Query_SetInstanceResult(result, found);
}

void F_InstanceExists(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args) {
  const RValue* obj = Query_Arg(argc, args, 0);
  // Set first, so that each early return below, and a search without a hit, answers 0.
  RValue_SetReal(result, 0.0);
  const uint32_t kind = RValue_GetKind(obj);
  if (kind == VALUE_UNDEFINED || kind == VALUE_ARRAY) return;
  // A reference of another kind answers 0 here, without the error that instance_position raises
  // through CheckHandle.
  if (kind == VALUE_REF && RValue_RefTag(obj) != kObjectRefTag && RValue_RefTag(obj) != kInstanceRefTag) return;
  WorldInstanceIterator it;
  InstanceIterator_Init(&it, ZZGetInt32Saturated(obj, 0), self, other, false);
  for (CScriptObject* current = InstanceIterator_Current(&it); current != nullptr;
       InstanceIterator_Next(&it), current = InstanceIterator_Current(&it)) {
    const CInstance* instance = Query_AsInstance(current);
    if (instance != nullptr && Live(instance)) {
      RValue_SetReal(result, 1.0);
      return;
    }
  }
}

void F_InstanceNumber(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args) {
  const int32_t target = ZZGetInt32Saturated(Query_Arg(argc, args, 0), 0);
  int32_t count = 0;
  // Self and other are settled here because Command_InstanceNumber is given no caller to resolve
  // them with.
  if (target == -1 || target == -2) {
    const CInstance* who = Query_AsInstance(target == -1 ? self : other);
    count = who != nullptr && Live(who) ? 1 : 0;
  } else {
    count = Command_InstanceNumber(target);
  }
  RValue_SetReal(result, static_cast<double>(count));
}

void F_InstancePosition(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  const float x = ZZGetFloat(Query_Arg(argc, args, 0), 0);
  const float y = ZZGetFloat(Query_Arg(argc, args, 1), 0);
  const RValue* obj = Query_Arg(argc, args, 2);
  // The answer for no hit, -4, stands unless a branch below overwrites it.
  RValue_SetReal(result, -4.0);
  if (RValue_GetKind(obj) == VALUE_ARRAY) {
    // Elements are tried one at a time: the callback answers true once it has written a hit and
    // false when the element gave none.
    Query_ForEachElement(obj, [&](const RValue* element) {
      if (Query_IsTilemap(element)) {
        if (!Tilemap_PointPlace(x, y, element->v64, nullptr)) return false;
        SetPayload(result, element->v64);
        return true;
      }
      CInstance* found = Command_InstancePosition(x, y, ZZGetInt32Saturated(element, 0), nullptr);
      if (found == nullptr) return false;
      Query_SetInstanceResult(result, found);
      return true;
    });
    return;
  }
  if (Query_IsTilemap(obj)) {
    // Without a vector for handles, only whether the point hits the tilemap is asked; the handle
    // to answer is already known.
    if (Tilemap_PointPlace(x, y, obj->v64, nullptr)) SetPayload(result, obj->v64);
    return;
  }
  CheckHandle(obj, "instance_position being called with handle that isn't a tilemap, instance or object %d\n");
  CInstance* found = Command_InstancePosition(x, y, ZZGetInt32Saturated(obj, 0), nullptr);
  if (found != nullptr) Query_SetInstanceResult(result, found);
}

void F_InstancePositionList(RValue* result, CScriptObject* self, CScriptObject*, int32_t argc, RValue* args) {
  CollectList(result, self, argc, args, ListQuery::kPosition);
}

void F_InstanceNearest(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  const float x = ZZGetFloat(Query_Arg(argc, args, 0), 0);
  const float y = ZZGetFloat(Query_Arg(argc, args, 1), 0);
  // The flag picks the comparison in Extreme: true keeps the smallest key, false in
  // instance_furthest the largest.
  Query_SetInstanceResult(result, Extreme(x, y, ZZGetInt32Saturated(Query_Arg(argc, args, 2), 0), true));
}

void F_InstanceFurthest(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  const float x = ZZGetFloat(Query_Arg(argc, args, 0), 0);
  const float y = ZZGetFloat(Query_Arg(argc, args, 1), 0);
  Query_SetInstanceResult(result, Extreme(x, y, ZZGetInt32Saturated(Query_Arg(argc, args, 2), 0), false));
}

void F_InstancePlace(RValue* result, CScriptObject* self, CScriptObject*, int32_t argc, RValue* args) {
  const float x = ZZGetFloat(Query_Arg(argc, args, 0), 0);
  const float y = ZZGetFloat(Query_Arg(argc, args, 1), 0);
  const int64_t handle = Command_PlaceTarget(self, x, y, *Query_Arg(argc, args, 2));
  // A negative handle means that nothing was met; otherwise the handle is answered as it came,
  // whichever kind of target it names.
  if (handle >= 0) {
    SetPayload(result, handle);
  } else {
    RValue_SetReal(result, -4.0);
  }
}

void F_InstancePlaceList(RValue* result, CScriptObject* self, CScriptObject*, int32_t argc, RValue* args) {
  CollectList(result, self, argc, args, ListQuery::kPlace);
}
