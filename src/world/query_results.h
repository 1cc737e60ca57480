// What the collision and instance query built-ins share: reading an
// argument that may be missing, the ds_list a _list form fills, and turning
// the collected hits (instances and tilemap handles) into the values the
// list receives, nearest first when ordered.
#pragma once

#include <cstdint>
#include <vector>

#include "value/ref_array.h"
#include "value/rvalue.h"
#include "world/tilemap_collision.h"

class CDsList;
class CInstance;
class CScriptObject;

constexpr uint32_t kObjectRefTag = 0x01000000u;
constexpr uint32_t kInstanceRefTag = 0x04000001u;

// One hit of a _list query: an instance, or (instance null) the payload of
// a tilemap handle.
struct QueryHit {
  CInstance* instance = nullptr;
  int64_t handle = 0;
};

// The argument at `index`, or an undefined value when the call passed fewer.
const RValue* Query_Arg(int32_t argc, const RValue* args, int32_t index);
// The calling object as an instance, else null.
CInstance* Query_AsInstance(CScriptObject* object);
// The answer for a found instance (its instance reference) or for none
// (noone, the real -4).
void Query_SetInstanceResult(RValue* result, const CInstance* found);
// The ds_list of the list argument (none when it is undefined); raises
// "Data structure with index does not exist." and gives null when there is
// none. *index (when given) receives the index read.
CDsList* Query_ListArg(const RValue* arg, int32_t* index = nullptr);
// Whether reading the value as a number may have run script code: the
// valueOf of a struct, which may destroy the list a _list form found, or
// throw to a handler outside the built-in.
bool Query_NumberMayHaveRunCode(const RValue* v);
// The list of that index again after such code ran: null when a handler
// outside waits, and (after the error of Query_ListArg) when it went.
CDsList* Query_ListAgain(int32_t index);

// One target of a _list form, read before any query runs: a tilemap handle,
// or an object or instance number.
struct QueryTarget {
  bool tilemap = false;
  int64_t value = 0;
};

// Every element of an array value, in index order, until `visit` gives
// true. Each element is copied out before its visit and the array is read
// again after it: reading an element as a number may run a struct's valueOf,
// which may resize or clear the array.
template <class Visit>
void Query_ForEachElement(const RValue* array_value, Visit visit) {
  const RefArray* array = array_value->pRefArray;
  for (int32_t n = 0; array != nullptr && array->pElements != nullptr && n < array->length; ++n) {
    const RValue element = array->pElements[n];
    if (visit(&element)) return;
  }
}
// Whether a target is a tilemap handle.
inline bool Query_IsTilemap(const RValue* v) {
  return RValue_GetKind(v) == VALUE_REF && RValue_RefTag(v) == kTilemapRefTag;
}

// Reads a _list form's targets before any query runs: each element of an
// array, or the one value, which `check` sees first when it is no tilemap;
// numbers through `number`. True when reading one may have run script code
// (Query_NumberMayHaveRunCode).
template <class Number, class Check>
bool Query_ReadTargets(const RValue* obj, Number number, Check check, std::vector<QueryTarget>* targets) {
  bool ran_code = false;
  const auto read = [&](const RValue* target) {
    if (Query_IsTilemap(target)) {
      targets->push_back({true, target->v64});
      return;
    }
    ran_code = ran_code || Query_NumberMayHaveRunCode(target);
    targets->push_back({false, number(target)});
  };
  if (RValue_GetKind(obj) == VALUE_ARRAY) {
    Query_ForEachElement(obj, [&](const RValue* element) {
      read(element);
      return false;
    });
  } else {
    if (!Query_IsTilemap(obj)) check(obj);
    read(obj);
  }
  return ran_code;
}

// Appends every hit to the list: in collection order, or with `ordered` by
// ascending squared distance of the instance's position (a tilemap's
// element position; 0 when it has none) from (sx, sy), equal distances in
// no set order. Instances become instance references, handles references
// with their own payload.
void Query_AppendHits(CDsList* list, const std::vector<QueryHit>& hits, bool ordered, float sx, float sy);
// The hits of instances, in order.
void Query_AddInstances(std::vector<QueryHit>* hits, const std::vector<CInstance*>& instances);
void Query_AddHandles(std::vector<QueryHit>* hits, const std::vector<int64_t>& handles);
