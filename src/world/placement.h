// The placement tests: could the calling instance stand at a position?
// Movement, the instance queries and the motion planners all ask through
// these; place_free, place_empty and place_meeting are nothing but a test.
#pragma once

#include <cstdint>
#include <vector>

#include "value/rvalue.h"

class CInstance;
class CScriptObject;
struct QueryTarget;

// Handle of what a placement met: for an instance (0x04000001 << 32) | id,
// for a tilemap the tilemap handle's payload; -1 when nothing was met.
constexpr int64_t kPlaceNothing = -1;

// True when self, put at (x, y), overlaps no live solid instance. A self
// that is not an instance raises "current self is not an instance" and
// answers true.
bool Command_IsFree(CScriptObject* self, float x, float y);
// True when self, put at (x, y), overlaps no live instance at all.
bool Command_IsEmpty(CScriptObject* self, float x, float y);
// Command_IsEmpty when `all`, else Command_IsFree.
bool Command_IsFreeOrEmpty(CScriptObject* self, float x, float y, bool all);
// The first live instance of `target` (object index, instance id or all)
// that self would overlap at (x, y); with a list every such instance is
// appended to it and the answer is null.
CInstance* Command_InstancePlace(CScriptObject* self, float x, float y, int32_t target,
                                 std::vector<CInstance*>* list);
// As Command_InstancePlace, but the target may also be a tilemap handle or
// an array of targets; answers a place handle (kPlaceNothing when none).
int64_t Command_PlaceTarget(CScriptObject* self, float x, float y, const RValue& target);
// As Command_PlaceTarget over targets read beforehand (Query_ReadTargets):
// the first of them, in order, that self would overlap at (x, y).
int64_t Command_PlaceTargets(CScriptObject* self, float x, float y, const std::vector<QueryTarget>& targets);
