// The instance rows of the built-in variable table: the shared value
// conventions, the registration in its fixed order, and the motion,
// identity, flag, alarm and bounding-box rows.
#include "world/builtin_vars_instance.h"

#include <cmath>
#include <cstring>

#include "value/convert.h"
#include "world/builtin_vars_instance_internal.h"
#include "world/collision_tree.h"
#include "world/depth_change_queue.h"

namespace vm::bvinst {

double NumberOf(const RValue* value) {
  return RValue_GetKind(value) == VALUE_REAL ? value->val : RValue_ToReal(value);
}

int32_t RoundedInt(double number) { return Real_ToInt32(nearbyint(number)); }

int32_t TruncatedInt(double number) { return Real_ToInt32(number); }

bool FlagFromRounded(const RValue* value) {
  return RoundedInt(static_cast<double>(FloatOf(value))) != 0;
}

namespace {

// ---- Motion and position ---------------------------------------------------------

// x's row, the commonest write of all, without the row wrapper's extra
// call: a number is narrowed in place.
bool SetXRow(CInstance* self, int32_t, RValue* value) {
  CInstance* instance = AsInstance(self);
  if (!instance || !value) return false;
  const float new_x = RValue_GetKind(value) == VALUE_REAL ? static_cast<float>(value->val) : FloatOf(value);
  instance->SetPosition(new_x, instance->y);
  return true;
}

// x's store of a real.
void StoreXReal(CInstance* instance, double value) {
  instance->SetPosition(static_cast<float>(value), instance->y);
}

bool SetY(CInstance& instance, int32_t, const RValue* value) {
  instance.SetPosition(instance.x, FloatOf(value));
  return true;
}

// hspeed and vspeed: a changed value recomputes speed and direction.
bool SetHSpeed(CInstance& instance, int32_t, const RValue* value) {
  instance.SetHSpeed(FloatOf(value));
  return true;
}

bool SetVSpeed(CInstance& instance, int32_t, const RValue* value) {
  instance.SetVSpeed(FloatOf(value));
  return true;
}

// Always recomputes, even when the direction does not change.
bool SetDirection(CInstance& instance, int32_t, const RValue* value) {
  instance.SetDirection(FloatOf(value));
  return true;
}

bool SetSpeed(CInstance& instance, int32_t, const RValue* value) {
  instance.SetSpeed(FloatOf(value));
  return true;
}

// ---- Identity, flags, alarms and depth ---------------------------------------------

// A plain struct has no instance id: -1. Objects that are no instance at all
// read the same, so a struct never shows the bytes of fields it lacks.
bool GetId(CInstance* self, int32_t, RValue* result) {
  const CScriptObject* object = self;
  const bool plain_struct = object && object->m_className && std::strcmp(object->m_className, "Object") == 0;
  if (CInstance* instance = AsInstance(self); instance && !plain_struct) {
    RValue_SetRef(result, kRefTagInstance, instance->m_id);
    return true;
  }
  if (object) {
    RValue_SetReal(result, -1.0);
  } else {
    RValue_SetUndefined(result);
  }
  return true;
}

void GetObjectIndex(CInstance& instance, int32_t, RValue* result) {
  RValue_SetRef(result, kRefTagObject, instance.m_objectIndex);
}

// Indices outside 0 .. 11 taken as unsigned (negative ones and no index
// included) address alarm 0.
int32_t AlarmSlot(int32_t array_index) {
  const uint32_t slot = static_cast<uint32_t>(array_index);
  return slot < static_cast<uint32_t>(CInstance::kAlarmCount) ? static_cast<int32_t>(slot) : 0;
}

void GetAlarm(CInstance& instance, int32_t array_index, RValue* result) {
  RValue_SetReal(result, static_cast<double>(instance.alarm[AlarmSlot(array_index)]));
}

bool SetAlarm(CInstance& instance, int32_t array_index, const RValue* value) {
  instance.alarm[AlarmSlot(array_index)] = TruncatedInt(NumberOf(value));
  return true;
}

bool SetSolid(CInstance& instance, int32_t, const RValue* value) {
  if (FlagFromRounded(value)) {
    instance.m_instanceFlags |= INSTANCE_FLAG_SOLID | INSTANCE_FLAG_BBOX_DIRTY;
    instance.MarkBBoxDirty();
    return true;
  }
  instance.m_instanceFlags &= ~static_cast<uint32_t>(INSTANCE_FLAG_SOLID);
  // An instance whose object collides or is admitted, or any instance once a
  // query admitted every object, stays in the tree.
  const bool object_collides = instance.m_pObject && instance.m_pObject->IsCollisionObject();
  if (!Collision_AllObjectsAdmitted() && !object_collides) Collision_RemoveInstance(&instance);
  return true;
}

template <uint32_t Bit>
bool SetRoundedFlag(CInstance& instance, int32_t, const RValue* value) {
  SetFlagBit(instance, Bit, FlagFromRounded(value));
  return true;
}

// A changed depth queues the instance (once) to be re-placed after the
// current event phase.
bool SetDepth(CInstance& instance, int32_t, const RValue* value) {
  const float f = FloatOf(value);
  if (f != instance.depth) {
    instance.depth = f;
    PtrArray_AddUnique(&DepthChangeQueue, &instance);
  }
  return true;
}

// ---- Bounding box -------------------------------------------------------------------

template <float InstanceBBox::*F>
void GetBBoxEdge(CInstance& instance, int32_t, RValue* result) {
  RValue_SetReal(result, static_cast<double>(instance.GetBoundingBox().*F));
}

}  // namespace

void AddMotionRows() {
  AddFloatRow<&CInstance::x>("x", SetXRow, StoreXReal);
  AddFloatRow<&CInstance::y>("y", Setter<SetY>, RealStore<SetY>);
  AddFloatRow<&CInstance::xprevious>("xprevious", Setter<SetFloat<&CInstance::xprevious>>,
                                     RealStore<SetFloat<&CInstance::xprevious>>);
  AddFloatRow<&CInstance::yprevious>("yprevious", Setter<SetFloat<&CInstance::yprevious>>,
                                     RealStore<SetFloat<&CInstance::yprevious>>);
  AddFloatRow<&CInstance::xstart>("xstart", Setter<SetFloat<&CInstance::xstart>>,
                                     RealStore<SetFloat<&CInstance::xstart>>);
  AddFloatRow<&CInstance::ystart>("ystart", Setter<SetFloat<&CInstance::ystart>>,
                                     RealStore<SetFloat<&CInstance::ystart>>);
  AddFloatRow<&CInstance::hspeed>("hspeed", Setter<SetHSpeed>, RealStore<SetHSpeed>);
  AddFloatRow<&CInstance::vspeed>("vspeed", Setter<SetVSpeed>, RealStore<SetVSpeed>);
  AddFloatRow<&CInstance::direction>("direction", Setter<SetDirection>);
  AddFloatRow<&CInstance::speed>("speed", Setter<SetSpeed>);
  AddFloatRow<&CInstance::friction>("friction", Setter<SetFloat<&CInstance::friction>>,
                                     RealStore<SetFloat<&CInstance::friction>>);
  AddFloatRow<&CInstance::gravity>("gravity", Setter<SetFloat<&CInstance::gravity>>,
                                     RealStore<SetFloat<&CInstance::gravity>>);
  AddFloatRow<&CInstance::gravity_direction>("gravity_direction",
                                             Setter<SetFloat<&CInstance::gravity_direction>>,
                                             RealStore<SetFloat<&CInstance::gravity_direction>>);
}

void AddIdentityRows() {
  Variable_BuiltIn_Add("in_collision_tree", Getter<GetFlag<INSTANCE_FLAG_IN_COLLISION_TREE>>, nullptr);
  Variable_BuiltIn_Add("object_index", Getter<GetObjectIndex>, nullptr);
  Variable_BuiltIn_Add("id", GetId, nullptr);
  Variable_BuiltIn_Add("alarm", Getter<GetAlarm>, Setter<SetAlarm>);
  Variable_BuiltIn_Add("solid", Getter<GetFlag<INSTANCE_FLAG_SOLID>>, Setter<SetSolid>);
  Variable_BuiltIn_Add("visible", Getter<GetFlag<INSTANCE_FLAG_VISIBLE>>,
                       Setter<SetRoundedFlag<INSTANCE_FLAG_VISIBLE>>);
  Variable_BuiltIn_Add("managed", Getter<GetFlag<INSTANCE_FLAG_MANAGED>>, nullptr);
  Variable_BuiltIn_Add("persistent", Getter<GetFlag<INSTANCE_FLAG_PERSISTENT>>,
                       Setter<SetRoundedFlag<INSTANCE_FLAG_PERSISTENT>>);
  AddFloatRow<&CInstance::depth>("depth", Setter<SetDepth>);
}

void AddBBoxRows() {
  Variable_BuiltIn_Add("bbox_left", Getter<GetBBoxEdge<&InstanceBBox::left>>, nullptr);
  Variable_BuiltIn_Add("bbox_right", Getter<GetBBoxEdge<&InstanceBBox::right>>, nullptr);
  Variable_BuiltIn_Add("bbox_top", Getter<GetBBoxEdge<&InstanceBBox::top>>, nullptr);
  Variable_BuiltIn_Add("bbox_bottom", Getter<GetBBoxEdge<&InstanceBBox::bottom>>, nullptr);
}

}  // namespace vm::bvinst

void BuiltinVars_RegisterInstance() {
  using namespace vm::bvinst;
  AddMotionRows();
  AddIdentityRows();
  AddBBoxRows();
  AddImageRows();
  AddPathRows();
  AddEventMapRows();
  BuiltinVars_RegisterPhysics();
  AddDisplayRows();
  AddLayerRows();
}
