/*
 * Unpacks script arguments for the instance built-ins and hands the work to the command and
 * activation functions, then packs ids or truth values into the result. The position queries and
 * the lookup of an instance by number are worked out here, by walking the running room's lists.
 * Integer targets follow one convention: -1 is self, -2 other, -3 all, values from 100000 up are
 * instance ids, and smaller ones are object indices. Without a running room the queries here
 * answer as if there were no instances.
 */
#include "world/instance_builtins.h"

#include "value/arg_getters.h"
#include "value/error.h"
#include "value/ref_array.h"
#include "vm/rollback_write_guard.h"
#include "world/instance.h"
#include "world/instance_activation.h"
#include "world/instance_commands.h"
#include "world/query_results.h"
#include "world/room.h"
#include "world/tilemap_collision.h"

namespace {

constexpr uint32_t kRefTagObject = 0x01000000u;
// Each reference returned from here carries this tag, including those whose id is -1 or -4 to
// report a failure.
constexpr uint32_t kRefTagInstance = 0x04000001u;

CInstance* AsInstance(CScriptObject* object) {
  if (object == nullptr || object->m_objectKind != OBJECT_KIND_INSTANCE) return nullptr;
  return static_cast<CInstance*>(object);
}

// Narrowing to float loses whole numbers above 16777216: 16777217 arrives as 16777216.
float Position(RValue* args, int index) { return static_cast<float>(ZZGetReal(args, index)); }

// The optional fifth argument of the creation built-ins: a struct, else the
// error and no struct.
CScriptObject* VariableStruct(int32_t argc, RValue* args) {
  if (argc < 5) return nullptr;
  const RValue& v = args[4];
  // An object value with a null pointer is refused like any other value that is not a struct.
  if (RValue_GetKind(v) == VALUE_OBJECT && v.pObj != nullptr) return v.pObj;
  Error_Raise("argument 5 needs to be a struct");
  return nullptr;
}

bool Skipped(const CInstance* instance) { return (instance->m_instanceFlags & INSTANCE_FLAGS_SKIP) != 0; }

// Accepts null, so the result of an id lookup can be passed in directly. Skipped instances are
// dropped before the collision test.
bool Meets(CInstance* instance, float x, float y) {
  return instance != nullptr && !Skipped(instance) && instance->CollisionPoint(x, y, true);
}

// The integer targets of position_meeting.
bool MeetingTarget(CScriptObject* self, CScriptObject* other, int32_t target, float x, float y) {
  if (target == -1 || target == -2) {
    // Self and other are turned into their id and take the id path at the end. If they are not
    // instances, target stays negative and goes to the object lookup.
    if (CInstance* who = AsInstance(target == -1 ? self : other)) target = who->m_id;
  }
  if (Run_Room == nullptr) return false;
  if (target == -3) {
    for (CInstance* i = Run_Room->m_Active.m_pFirst; i != nullptr; i = i->m_pNext) {
      if (Meets(i, x, y)) return true;
    }
    return false;
  }
  if (target < 100000) {
    const CObjectDef* object = Object_FindByIndex(target);
    if (object == nullptr) return false;
    // This list is not filtered here; Meets drops the deactivated, dead and pending instances.
    for (const CInstanceNode* n = object->m_allInstances.first; n != nullptr; n = n->next) {
      if (Meets(n->instance, x, y)) return true;
    }
    return false;
  }
  return Meets(Instance_FindByID(target), x, y);
}

bool TilemapMeets(const RValue* target, float x, float y) { return Tilemap_PointPlace(x, y, target->v64, nullptr); }

}  // namespace

void F_InstanceCreateDepth(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  const float x = Position(args, 0);
  const float y = Position(args, 1);
  const int32_t depth = ZZGetInt32Saturated(args, 2);
  const int32_t object = ZZGetInt32Saturated(args, 3);
  // Read before the creation, so the struct argument is checked while no instance exists yet.
  CScriptObject* variables = VariableStruct(argc, args);
  CInstance* made = Command_InstanceCreateDepth(object, x, y, depth, nullptr, variables);
  RValue_SetRef(result, kRefTagInstance, made != nullptr ? made->m_id : -1);
}

void F_InstanceCreateLayer(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  const float x = Position(args, 0);
  const float y = Position(args, 1);
  const int32_t object = ZZGetInt32Saturated(args, 3);
  CScriptObject* variables = VariableStruct(argc, args);
  CInstance* made = nullptr;
  // The layer may be given by name or by id: a string is looked up by name, anything else is
  // converted to an integer id.
  if (RValue_GetKind(args[2]) == VALUE_STRING) {
    made = Command_InstanceCreateLayerByName(object, x, y, ZZGetString(args, 2), variables);
  } else {
    made = Command_InstanceCreateLayer(object, x, y, ZZGetInt32Saturated(args, 2), nullptr, variables);
  }
  // The failure id is -4 here but -1 in F_InstanceCreateDepth, so a script that compares numbers
  // has to know which built-in it called.
  RValue_SetRef(result, kRefTagInstance, made != nullptr ? made->m_id : -4);
}

void F_InstanceCopy(RValue* result, CScriptObject* self, CScriptObject*, int32_t, RValue* args) {
  if (Run_Room == nullptr) {
    // Without a room the answer is a plain number, not a reference. If the copy fails later,
    // result is not written at all.
    RValue_SetReal(result, -1.0);
    return;
  }
  CInstance* copy = Command_InstanceCopy(self, ZZGetBool(args, 0));
  if (copy != nullptr) RValue_SetRef(result, kRefTagInstance, copy->m_id);
}

void F_InstanceChange(RValue*, CScriptObject* self, CScriptObject*, int32_t, RValue* args) {
  const int32_t object = ZZGetInt32Saturated(args, 0);
  const bool run_events = ZZGetBool(args, 1);
  const CInstance* instance = AsInstance(self);
  // Changing an instance of a managed object is an error while the read-only depth is above zero.
  // A self that is not an instance passes this test and is reported by Command_InstanceChange.
  if (instance != nullptr && instance->m_pObject != nullptr &&
      (instance->m_pObject->m_flags & OBJECTDEF_FLAG_MANAGED) != 0 && Rollback_ReadOnlyDepth > 0) {
    Error_Raise("Unable to change managed object: %s", "No error");
  }
  Command_InstanceChange(self, object, run_events);
}

// Both arguments are optional: with none, self is destroyed and its Destroy event runs.
void F_InstanceDestroy(RValue*, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args) {
  const int32_t target = argc >= 1 ? ZZGetInt32Saturated(args, 0) : -1;
  const bool run_destroy_event = argc >= 2 ? ZZGetBool(args, 1) : true;
  Instance_DestroyTarget(self, other, target, run_destroy_event, false);
}

void F_PositionEmpty(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue* args) {
  const float x = Position(args, 0);
  const float y = Position(args, 1);
  bool empty = true;
  if (Run_Room != nullptr) {
    // Ends at the first hit, since one instance is enough to settle the answer.
    for (CInstance* i = Run_Room->m_Active.m_pFirst; i != nullptr && empty; i = i->m_pNext) {
      if (Meets(i, x, y)) empty = false;
    }
  }
  RValue_SetReal(result, empty ? 1.0 : 0.0);
}

// The target may be an array, a reference or a number. Tilemap references go to the tilemap test;
// everything else is reduced to an integer for MeetingTarget.
void F_PositionMeeting(RValue* result, CScriptObject* self, CScriptObject* other, int32_t, RValue* args) {
  const float x = Position(args, 0);
  const float y = Position(args, 1);
  RValue* target = &args[2];
  bool met = false;
  if (RValue_GetKind(target) == VALUE_ARRAY) {
    Query_ForEachElement(target, [&](const RValue* element) {
      if (RValue_GetKind(element) == VALUE_REF && RValue_RefTag(element) == kTilemapRefTag) {
        met = TilemapMeets(element, x, y);
      } else {
        // Index 0 because element already points at the value to read, not at the start of an
        // argument list.
        met = MeetingTarget(self, other, ZZGetInt32Saturated(element, 0), x, y);
      }
      // Each element overwrites met, so the walk has to end on a true return; otherwise a later
      // miss would erase an earlier hit.
      return met;
    });
  } else if (RValue_GetKind(target) == VALUE_REF) {
    const uint32_t tag = RValue_RefTag(target);
    if (tag == kTilemapRefTag) {
      met = TilemapMeets(target, x, y);
    } else {
      if (tag != kRefTagObject && tag != kRefTagInstance) {
        Error_Raise("position_meeting being called with handle that isn't a tilemap, instance or object %d\n",
                    static_cast<int32_t>(tag));
      }
      // Only the index part of the reference is used from here on, so its size decides between
      // object and instance, as for a plain number.
      met = MeetingTarget(self, other, RValue_RefIndex(target), x, y);
    }
  } else {
    met = MeetingTarget(self, other, ZZGetInt32Saturated(args, 2), x, y);
  }
  RValue_SetReal(result, met ? 1.0 : 0.0);
}

void F_PositionDestroy(RValue*, CScriptObject*, CScriptObject*, int32_t, RValue* args) {
  Command_PositionDestroy(Position(args, 0), Position(args, 1));
}

void F_PositionChange(RValue*, CScriptObject*, CScriptObject*, int32_t, RValue* args) {
  Command_PositionChange(Position(args, 0), Position(args, 1), ZZGetInt32Saturated(args, 2), ZZGetBool(args, 3));
}

// Counts n links from the head of the active list, so n = 2 gives the third instance and the cost
// grows with n. No flags are checked: an instance deactivated but not yet moved by the room still
// has its number. Out of range gives -4.
void F_InstanceIdGet(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue* args) {
  const int32_t n = ZZGetInt32Saturated(args, 0);
  double id = -4.0;
  if (Run_Room != nullptr && n >= 0 && n < Run_Room->m_Active.m_count) {
    const CInstance* i = Run_Room->m_Active.m_pFirst;
    for (int32_t k = 0; k < n && i != nullptr; ++k) i = i->m_pNext;
    if (i != nullptr) id = i->m_id;
  }
  RValue_SetReal(result, id);
}

void F_InstanceDeactivateAll(RValue*, CScriptObject* self, CScriptObject*, int32_t, RValue* args) {
  Instance_DeactivateAll(self, ZZGetBool(args, 0));
}

void F_InstanceDeactivateObject(RValue*, CScriptObject* self, CScriptObject* other, int32_t, RValue* args) {
  Instance_DeactivateObject(self, other, ZZGetInt32Saturated(args, 0));
}

// Arguments 0 to 3 are left, top, width and height, not two corners; 4 chooses inside or outside,
// and 5 spares the caller.
void F_InstanceDeactivateRegion(RValue*, CScriptObject* self, CScriptObject*, int32_t, RValue* args) {
  Instance_DeactivateRegion(self, ZZGetFloat(args, 0), ZZGetFloat(args, 1), ZZGetFloat(args, 2), ZZGetFloat(args, 3),
                            ZZGetBool(args, 4), ZZGetBool(args, 5));
}

void F_InstanceActivateAll(RValue*, CScriptObject*, CScriptObject*, int32_t, RValue*) { Instance_ActivateAll(); }

// Passes self and other along, since the targets -1 and -2 are resolved against them.
void F_InstanceActivateObject(RValue*, CScriptObject* self, CScriptObject* other, int32_t, RValue* args) {
  Instance_ActivateTarget(self, other, ZZGetInt32Saturated(args, 0));
}

// There is no option to spare the caller here, so self is not needed.
void F_InstanceActivateRegion(RValue*, CScriptObject*, CScriptObject*, int32_t, RValue* args) {
  Instance_ActivateRegion(ZZGetFloat(args, 0), ZZGetFloat(args, 1), ZZGetFloat(args, 2), ZZGetFloat(args, 3),
                          ZZGetBool(args, 4));
}
