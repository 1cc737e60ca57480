// The engine-wide rows of the built-in variable table and the value
// conventions their getters and setters share.
//
// The rows belong to the subsystems whose state they read: the arguments and
// constants to the interpreter (below), room and game, the room views and
// argument_relative to the world (world/builtin_vars_game.h), input to the
// input subsystem (input/builtin_vars_input.h), display, timing, events and
// errors to the renderer (engine/builtin_vars_display.h), the OS, rollback and
// wallpaper rows to theirs. Once the table has recorded the instance
// built-in count, Variable_BuiltIn_RegisterGlobals
// (engine/builtin_variable_rows.cpp) calls the group registrars in their fixed
// order; each adds its rows in their fixed order. The ids of argument (count
// + 1) and argumentN (count + 2 + N) follow from that order.
#pragma once

#include <cmath>
#include <cstdint>

#include "value/convert.h"
#include "value/ref_string.h"
#include "value/rvalue.h"
#include "vm/builtin_variables.h"

// ---- The interpreter's group ------------------------------------------------------

// The rows of the argument group whose values live above the interpreter.
struct BuiltInArgumentRows {
  // argument_relative: the running event's relative flag (the world's).
  BuiltInGetter argument_relative = nullptr;
  // debug_mode: the game data header's debug flag (the engine's).
  BuiltInGetter debug_mode = nullptr;
};
// argument_relative, argument, argument0 .. argument15, argument_count,
// debug_mode, pointer_invalid, pointer_null, undefined, NaN, infinity.
void BuiltinVars_RegisterArguments(const BuiltInArgumentRows& rows);

// ---- Value conventions ----------------------------------------------------------

namespace builtin_vars {

// The number of a value: a number as it is, any other kind through
// RValue_ToReal (which reports its own errors).
inline double NumberOf(const RValue* value) {
  return (value->kind & KIND_MASK) == VALUE_REAL ? value->val : RValue_ToReal(value);
}
// Rounded to the nearest 32-bit integer, halves to even (NaN and numbers out
// of the range give INT32_MIN).
inline int32_t Rounded(double d) { return Real_ToInt32(std::nearbyint(d)); }
inline int32_t RoundedOf(const RValue* value) { return Rounded(NumberOf(value)); }
// Cut toward zero (NaN and out of the range give INT32_MIN).
inline int32_t Truncated(double d) { return Real_ToInt32(d); }
// A flag from a number above one half: rounded (halves to even), set when at
// least 1. 0.5 and negative numbers clear it, 0.6 and 1.5 set it.
inline bool FlagAboveHalf(double d) { return std::nearbyint(d) > 0.5; }
inline bool FlagAboveHalfOf(const RValue* value) { return FlagAboveHalf(NumberOf(value)); }
// Narrowed to a 32-bit float (round to nearest).
inline float FloatOf(const RValue* value) { return static_cast<float>(NumberOf(value)); }

inline void SetNumber(RValue* result, double d) { RValue_SetReal(result, d); }
inline void SetFlag(RValue* result, bool on) { RValue_SetReal(result, on ? 1.0 : 0.0); }
// A string of a kept record: the result is released and holds the record
// itself, one more reference (a null record gives a string without text).
inline void SetKeptString(RValue* result, RefString* record) {
  RValue_Free(result);
  result->pRefString = RefString_AddRef(record);
  result->flags = 0;
  result->kind = VALUE_STRING;
}
// Replaces a kept record with the string record of a value: true when the
// value is a string (its record gains a reference, the old one is released);
// false, with the record left alone, for any other kind.
inline bool StoreKeptString(RefString** kept, const RValue* value) {
  if ((value->kind & KIND_MASK) != VALUE_STRING) return false;
  RefString* added = RefString_AddRef(value->pRefString);
  RefString_Release(*kept);
  *kept = added;
  return true;
}

// Ref tags of this group.
constexpr uint32_t kRefTagRoom = 0x01000003;

}  // namespace builtin_vars
