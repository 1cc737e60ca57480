// What the collision and instance query built-ins share: reading an
// argument that may be missing, the ds_list a _list form fills, and turning
// the collected hits (instances and tilemap handles) into the values the
// list receives, nearest first when ordered.
#pragma once

#include <cstdint>
#include <vector>

#include "value/rvalue.h"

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
// none.
CDsList* Query_ListArg(const RValue* arg);
// Appends every hit to the list: in collection order, or with `ordered` by
// ascending squared distance of the instance's position (a tilemap's
// element position; 0 when it has none) from (sx, sy), equal distances in
// no set order. Instances become instance references, handles references
// with their own payload.
void Query_AppendHits(CDsList* list, const std::vector<QueryHit>& hits, bool ordered, float sx, float sy);
// The hits of instances, in order.
void Query_AddInstances(std::vector<QueryHit>* hits, const std::vector<CInstance*>& instances);
void Query_AddHandles(std::vector<QueryHit>* hits, const std::vector<int64_t>& handles);
