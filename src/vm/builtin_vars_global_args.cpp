// The first engine-wide rows: the arguments of the running function and the
// constants (argument_relative and debug_mode read state above the
// interpreter: their getters come with BuiltInArgumentRows). The interpreter addresses argument as the instance built-in
// count + 1 and argumentN as that count + 2 + N, so these rows come first.
#include <cstdint>
#include <limits>
#include <utility>

#include "value/error.h"
#include "value/ref_array.h"
#include "value/rvalue.h"
#include "vm/builtin_variables.h"
#include "vm/builtin_vars_global.h"
#include "vm/interpreter.h"

namespace {

using builtin_vars::SetNumber;

constexpr const char* kIllegalArgument =
    "illegal access of argument, argument is not provided to script";

const char* const kArgumentNames[16] = {
    "argument0",  "argument1",  "argument2",  "argument3",  "argument4",  "argument5",
    "argument6",  "argument7",  "argument8",  "argument9",  "argument10", "argument11",
    "argument12", "argument13", "argument14", "argument15",
};

// The argument slot n of the running function, or null when n is not below
// the argument count: the slots past the count are not the call's arguments,
// so no read or write reaches them.
RValue* ArgumentSlot(int32_t n) {
  RValue* args = VM_ArgumentPointer();
  if (args == nullptr || n < 0 || n >= VM_ArgumentCount()) return nullptr;
  return args + n;
}

// argument[i]: a copy of slot i, or the illegal-access error for an index
// outside 0 .. count - 1 (no index included).
bool GetArgument(CInstance*, int32_t array_index, RValue* result) {
  RValue* slot = ArgumentSlot(array_index);
  if (slot == nullptr) {
    Error_Raise("%s", kIllegalArgument);
    return false;
  }
  RValue_Copy(result, slot);
  return true;
}

// argument[i] = value: slot i for an index 0 .. 15, else slot 0; a slot at
// or beyond the argument count is refused with the illegal-access error.
bool SetArgument(CInstance*, int32_t array_index, RValue* value) {
  const uint32_t i = static_cast<uint32_t>(array_index);
  RValue* slot = ArgumentSlot(i <= 15 ? static_cast<int32_t>(i) : 0);
  if (slot == nullptr) {
    Error_Raise("%s", kIllegalArgument);
    return false;
  }
  RValue_SetElement(slot, value, nullptr, ARRAY_INDEX_NONE);
  return true;
}

// argumentN: undefined unless the call has more than N arguments, else
// element access of slot N with the array index.
template <int N>
bool GetArgumentN(CInstance*, int32_t array_index, RValue* result) {
  RValue_Free(result);
  RValue_SetUndefined(result);
  RValue* slot = ArgumentSlot(N);
  if (slot == nullptr) return true;
  return RValue_GetElement(result, slot, nullptr, array_index, false, false);
}

// argumentN = value: refused (false) when the call has N arguments or fewer.
template <int N>
bool SetArgumentN(CInstance*, int32_t array_index, RValue* value) {
  RValue* slot = ArgumentSlot(N);
  if (slot == nullptr) return false;
  RValue_SetElement(slot, value, nullptr, array_index);
  return true;
}

bool GetArgumentCount(CInstance*, int32_t, RValue* result) {
  RValue_Free(result);
  SetNumber(result, static_cast<double>(VM_ArgumentCount()));
  return true;
}

template <int... N>
void AddArgumentRows(std::integer_sequence<int, N...>) {
  (Variable_BuiltIn_Add(kArgumentNames[N], GetArgumentN<N>, SetArgumentN<N>), ...);
}

// ---- Constants -----------------------------------------------------------------

bool GetPointerInvalid(CInstance*, int32_t, RValue* result) {
  RValue_Free(result);
  result->v64 = -1;
  result->flags = 0;
  result->kind = VALUE_PTR;
  return true;
}

bool GetPointerNull(CInstance*, int32_t, RValue* result) {
  RValue_Free(result);
  RValue_SetPtr(result, nullptr);
  return true;
}

bool GetUndefined(CInstance*, int32_t, RValue* result) {
  RValue_Free(result);
  RValue_SetUndefined(result);
  return true;
}

bool GetNaN(CInstance*, int32_t, RValue* result) {
  RValue_Free(result);
  SetNumber(result, std::numeric_limits<double>::quiet_NaN());
  return true;
}

bool GetInfinity(CInstance*, int32_t, RValue* result) {
  RValue_Free(result);
  SetNumber(result, std::numeric_limits<double>::infinity());
  return true;
}

}  // namespace

namespace vm {
const BuiltInGetter kArgumentGetters[16] = {
    GetArgumentN<0>,  GetArgumentN<1>,  GetArgumentN<2>,  GetArgumentN<3>,
    GetArgumentN<4>,  GetArgumentN<5>,  GetArgumentN<6>,  GetArgumentN<7>,
    GetArgumentN<8>,  GetArgumentN<9>,  GetArgumentN<10>, GetArgumentN<11>,
    GetArgumentN<12>, GetArgumentN<13>, GetArgumentN<14>, GetArgumentN<15>,
};
}  // namespace vm

void BuiltinVars_RegisterArguments(const BuiltInArgumentRows& rows) {
  Variable_BuiltIn_Add("argument_relative", rows.argument_relative, nullptr);
  Variable_BuiltIn_Add("argument", GetArgument, SetArgument);
  AddArgumentRows(std::make_integer_sequence<int, 16>{});
  Variable_BuiltIn_Add("argument_count", GetArgumentCount, nullptr);
  Variable_BuiltIn_Add("debug_mode", rows.debug_mode, nullptr);
  Variable_BuiltIn_Add("pointer_invalid", GetPointerInvalid, nullptr);
  Variable_BuiltIn_Add("pointer_null", GetPointerNull, nullptr);
  Variable_BuiltIn_Add("undefined", GetUndefined, nullptr);
  Variable_BuiltIn_Add("NaN", GetNaN, nullptr);
  Variable_BuiltIn_Add("infinity", GetInfinity, nullptr);
}
