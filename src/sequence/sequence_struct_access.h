// What the property accessors of the sequence structs share: the routine
// signature, the index rules, conversions and struct-array reads.
//
// A getter is called with the element index as its argument, a setter with
// the value and then the index; the index is ARRAY_INDEX_NONE when the
// property is used without one. The property objects pass a setter's index
// beside the value under an argument count of 1 (value/property_object.cpp),
// so a setter reads its index at args[1] once it has a value. A routine
// called without arguments does nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "gfx/array_numbers.h"
#include "value/class_binding.h"
#include "value/convert.h"
#include "value/error.h"
#include "value/ref_array.h"
#include "value/ref_string.h"
#include "value/rvalue.h"

namespace seq_access {

inline constexpr const char* kNotAnArray = "trying to index a property which is not an array";

// The index argument of a getter (which 0) or setter (which 1); null when
// the routine was given no argument.
inline const RValue* IndexArg(int32_t argc, RValue** args, int32_t which) {
  return argc >= 1 && args != nullptr ? args[which] : nullptr;
}
inline bool HasIndex(const RValue* index) { return index != nullptr && index->v64 != ARRAY_INDEX_NONE; }
inline int32_t IndexOf(const RValue* index) { return static_cast<int32_t>(index->v64); }

// The object when it is of the kind.
template <typename T>
T* Self(CScriptObject* self, int32_t kind) {
  return self != nullptr && self->m_objectKind == kind ? static_cast<T*>(self) : nullptr;
}

// Getter preamble: the object of the kind, given its index argument, and
// the scalar rule (an index raises the not-an-array error).
template <typename T>
T* ScalarGet(CScriptObject* self, int32_t kind, int32_t argc, RValue** args) {
  T* o = Self<T>(self, kind);
  const RValue* index = IndexArg(argc, args, 0);
  if (o == nullptr || index == nullptr) return nullptr;
  if (HasIndex(index)) {
    Error_Raise("%s", kNotAnArray);
    return nullptr;
  }
  return o;
}
// Setter preamble: the same with the value and the index.
template <typename T>
T* ScalarSet(CScriptObject* self, int32_t kind, int32_t argc, RValue** args) {
  T* o = Self<T>(self, kind);
  const RValue* index = IndexArg(argc, args, 1);
  if (o == nullptr || index == nullptr) return nullptr;
  if (HasIndex(index)) {
    Error_Raise("%s", kNotAnArray);
    return nullptr;
  }
  return o;
}

inline double Number(const RValue* v) { return RValue_GetKind(v) == VALUE_REAL ? v->val : RValue_ToReal(v); }

// A struct value of the object, or the number -1 without one.
inline void SetStructOrMinusOne(RValue* out, CScriptObject* obj) {
  if (obj != nullptr) {
    RValue_SetObject(out, obj);
  } else {
    RValue_SetReal(out, -1.0);
  }
}

// The object of a struct value when it is of the kind, else null.
inline CScriptObject* StructOfKind(const RValue* v, int32_t kind) {
  if (v == nullptr || RValue_GetKind(v) != VALUE_OBJECT || v->pObj == nullptr) return nullptr;
  return v->pObj->m_objectKind == kind ? v->pObj : nullptr;
}

// An array value's record when the value is an array with one.
inline RefArray* ArrayOf(const RValue* v) {
  return v != nullptr && RValue_GetKind(v) == VALUE_ARRAY ? v->pRefArray : nullptr;
}

// Reads a list of objects: without an index a new array of struct values
// in the list's order; with one, that element (an index outside raises the
// array-index error and leaves the result).
template <typename T>
void ReadObjectList(RValue* result, const RValue* index, const std::vector<T*>& list) {
  const int32_t count = static_cast<int32_t>(list.size());
  if (HasIndex(index)) {
    const int32_t i = IndexOf(index);
    if (i < 0 || i >= count) {
      Error_Raise("trying to access index %d from an array with %d elements", i, count);
      return;
    }
    SetStructOrMinusOne(result, list[static_cast<size_t>(i)]);
    return;
  }
  RValue_SetArray(result, Array_Create());
  for (int32_t i = count - 1; i >= 0; --i) {
    RValue element;
    RValue_SetObject(&element, list[static_cast<size_t>(i)]);
    Array_SetElement(result, &element, nullptr, i);
  }
}

// Reads four numbers (alpha, red, green, blue) as an array, or one of them
// by index (outside 0-3 the lower-case index error).
inline void ReadColour(RValue* result, const RValue* index, const double argb[4]) {
  if (HasIndex(index)) {
    const int32_t i = IndexOf(index);
    if (i < 0 || i > 3) {
      Error_Raise("trying to access index %d from an array with 4 elements", i);
      return;
    }
    RValue_SetReal(result, argb[i]);
    return;
  }
  RValue_SetArray(result, Array_Create());
  for (int32_t i = 3; i >= 0; --i) {
    RValue element;
    RValue_SetReal(&element, argb[i]);
    Array_SetElement(result, &element, nullptr, i);
  }
}

// The low 32 bits of a number's integer value (a colour written as one
// number: 0x80FF0000 keeps alpha 128).
inline uint32_t PackedColourOf(const RValue* v) {
  const double d = Number(v);
  if (!(d == d)) return 0;
  if (d >= 9.2233720368547758e18 || d <= -9.2233720368547758e18) return 0;
  return static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(d)));
}

// An array of exactly four elements with storage, else null.
inline const RefArray* FourElements(const RValue* v) {
  const RefArray* a = ArrayOf(v);
  if (a == nullptr || a->length != 4 || a->pElements == nullptr) return nullptr;
  return a;
}

// The numbers of the array's first N elements into out. Reading one runs a
// struct's valueOf, script code that may resize, empty or replace the array's
// storage: each element is read as the array stands at its turn (0 past its
// end by then). False once such code threw to a handler outside: the setter
// then stops and writes nothing.
template <size_t N>
bool ArrayNumbers(const RefArray* a, double (&out)[N]) {
  return Gfx_ForEachArrayNumber(a, static_cast<int32_t>(N),
                                [&out](int32_t i, const RValue* e) { out[static_cast<size_t>(i)] = Number(e); });
}

}  // namespace seq_access
