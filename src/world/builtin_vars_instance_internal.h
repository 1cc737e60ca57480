// What the instance and physics rows share: the value conventions, the ref
// tags, the instance test and the row wrappers, and the row groups that the
// registration adds in their fixed order.
//
// Conventions:
// - The number of a value: a number is used unchanged, any other kind goes
//   through RValue_ToReal (which raises its own errors).
// - Float fields: getters widen the 32-bit float, setters narrow the number
//   (round to nearest) before they store or compare.
// - Rounded: to the nearest integer, halves to even; truncated: toward zero.
//   Both give -2147483648 for NaN and numbers outside the 32-bit range, as
//   the engine's other number-to-integer conversions do.
// - No instance: a getter reached with no instance (null, or an object that
//   is not an instance) gives undefined; a setter changes nothing and fails.
#pragma once

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "value/rvalue.h"
#include "value/script_object.h"
#include "vm/builtin_variables.h"
#include "world/instance.h"

namespace vm::bvinst {

constexpr uint32_t kRefTagObject = 0x01000000u;
constexpr uint32_t kRefTagSprite = 0x01000001u;
constexpr uint32_t kRefTagPath = 0x01000005u;
constexpr uint32_t kRefTagDsMap = 0x02000002u;
constexpr uint32_t kRefTagInstance = 0x04000001u;

// The instance an access addresses, or null when it addresses none.
// The routines receive any object as `self` (the direct calls hand on what
// they are given), so the kind is read through the base.
inline CInstance* AsInstance(CInstance* self) {
  const CScriptObject* object = self;
  return object && object->m_objectKind == OBJECT_KIND_INSTANCE ? self : nullptr;
}

double NumberOf(const RValue* value);
inline float FloatOf(const RValue* value) { return static_cast<float>(NumberOf(value)); }
// Rounded (halves to even) and truncated integers of a number.
int32_t RoundedInt(double number);
int32_t TruncatedInt(double number);
// The flag of solid, visible and persistent: the number narrowed to a float
// and rounded; any non-zero integer sets it.
bool FlagFromRounded(const RValue* value);

inline void SetBool(RValue* result, bool on) { RValue_SetReal(result, on ? 1.0 : 0.0); }

// Row routines over an instance that is known to be one.
using InstanceGet = void (*)(CInstance& instance, int32_t array_index, RValue* result);
using InstanceSet = bool (*)(CInstance& instance, int32_t array_index, const RValue* value);

template <InstanceGet G>
bool Getter(CInstance* self, int32_t array_index, RValue* result) {
  CInstance* instance = AsInstance(self);
  if (!instance) {
    RValue_SetUndefined(result);
    return true;
  }
  G(*instance, array_index, result);
  return true;
}

template <InstanceSet S>
bool Setter(CInstance* self, int32_t array_index, RValue* value) {
  CInstance* instance = AsInstance(self);
  if (!instance || !value) return false;
  return S(*instance, array_index, value);
}

// A float field read widened, and written narrowed.
template <float CInstance::*F>
void GetFloat(CInstance& instance, int32_t, RValue* result) {
  RValue_SetReal(result, static_cast<double>(instance.*F));
}
template <float CInstance::*F>
bool SetFloat(CInstance& instance, int32_t, const RValue* value) {
  instance.*F = FloatOf(value);
  return true;
}
// The byte offset of a float field in an instance (a data member pointer
// is its offset in this ABI).
template <float CInstance::*F>
int32_t FloatFieldOffset() {
  static_assert(sizeof(F) == sizeof(std::ptrdiff_t), "a data member pointer is an offset");
  return static_cast<int32_t>(std::bit_cast<std::ptrdiff_t>(F));
}
// A float field's row: its getter the widening read, with the field's offset
// given to the row so that the interpreter's member read widens it in place.
// `real_store`, when given, is the row's store of a real (its setter's work
// for a real without an index, which must neither fail nor report).
template <float CInstance::*F>
void AddFloatRow(const char* name, BuiltInSetter setter, BuiltInRealSetter real_store = nullptr) {
  const int32_t id = Variable_BuiltIn_Count();
  Variable_BuiltIn_Add(name, Getter<GetFloat<F>>, setter);
  if (Variable_BuiltIn_Count() > id) {
    Variable_BuiltIn_SetFloatField(id, FloatFieldOffset<F>());
    if (real_store != nullptr) Variable_BuiltIn_SetRealSetter(id, real_store);
  }
}
// The store of a real through a row routine that never fails for one: the
// routine itself on the real, so that both forms stay one.
template <InstanceSet S>
void RealStore(CInstance* instance, double value) {
  RValue real;
  RValue_SetReal(&real, value);
  S(*instance, VARIABLE_NO_INDEX, &real);
}

// An instance flag read as 1 or 0.
template <uint32_t Bit>
void GetFlag(CInstance& instance, int32_t, RValue* result) {
  SetBool(result, (instance.m_instanceFlags & Bit) != 0);
}
inline void SetFlagBit(CInstance& instance, uint32_t bit, bool on) {
  if (on) {
    instance.m_instanceFlags |= bit;
  } else {
    instance.m_instanceFlags &= ~bit;
  }
}

// The row groups, in registration order.
void AddMotionRows();    // x .. gravity_direction
void AddIdentityRows();  // in_collision_tree .. depth
void AddBBoxRows();      // bbox_left .. bbox_bottom
void AddImageRows();     // sprite_index .. mask_index
void AddPathRows();      // path_index .. timeline_loop
void AddEventMapRows();  // async_load, event_data, iap_data
void AddDisplayRows();   // display_aa, delta_time, webgl_enabled
void AddLayerRows();     // layer .. drawn_by_sequence

}  // namespace vm::bvinst
