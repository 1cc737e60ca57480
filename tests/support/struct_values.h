// Script structs for tests: a plain struct whose "toString" or "valueOf"
// method is a built-in routine, and a valueOf routine that runs what a test
// gives it. The struct is garbage collected like any other.
#pragma once

#include <functional>

#include "value/builtin_table.h"
#include "value/method.h"
#include "value/rvalue.h"
#include "value/script_object.h"

namespace test_values {

// A plain struct whose "toString" method is `routine`.
inline RValue StructWithToString(BuiltinHandler routine) {
  RValue s;
  RValue_NewStruct(&s);
  Struct_InitPlain(&s);
  RValue method;
  RValue_NewBuiltinMethod(&method, routine, nullptr, "toString");
  s.pObj->SetMemberValue("toString", &method, 7);
  return s;
}

// A plain struct whose "valueOf" method is `routine` (what reading the
// struct as a number runs).
inline RValue StructWithValueOf(BuiltinHandler routine) {
  RValue s;
  RValue_NewStruct(&s);
  Struct_InitPlain(&s);
  RValue method;
  RValue_NewBuiltinMethod(&method, routine, nullptr, "valueOf");
  s.pObj->SetMemberValue("valueOf", &method, 7);
  return s;
}

// What the valueOf of a struct argument does while a built-in runs, and the
// number it gives: ActingValueOf is such a struct's valueOf routine
// (StructWithValueOf(ActingValueOf)). A test sets both and clears the
// action when it ends.
inline std::function<void()> g_valueOfAction;
inline double g_valueOfNumber = 0.0;

inline void ActingValueOf(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  if (g_valueOfAction) g_valueOfAction();
  RValue_SetReal(result, g_valueOfNumber);
}

}  // namespace test_values

using test_values::StructWithToString;
using test_values::StructWithValueOf;
