// libFuzzer target of the data-structure and array built-ins called as
// scripts call them, with hostile arguments: each input is a run of calls,
// each a built-in (one byte), an argument count and arguments from a pool
// of extreme numbers, texts, arrays, structs, methods (one of which throws),
// bools and container references (made, destroyed and never made). Runtime
// errors end a call as they end a built-in; nothing may crash, hang or touch
// memory it does not own, and no script code may run after a throw.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "core/console.h"
#include "core/random.h"
#include "core/thread.h"
#include "ds/ds_store.h"
#include "engine/static_init.h"
#include "fuzz/fuzz_support.h"
#include "value/array_owner.h"
#include "value/builtin_registrars.h"
#include "value/builtin_table.h"
#include "value/error.h"
#include "value/exception.h"
#include "value/gc.h"
#include "value/gc_write_target.h"
#include "value/method.h"
#include "value/object_prototype.h"
#include "value/ref_array.h"
#include "value/ref_string.h"
#include "value/rvalue.h"
#include "value/script_object.h"
#include "value/temp_string.h"
#include "value/value_links.h"

#include "../support/test_names.h"

namespace {

using fuzz::Release;



std::vector<int32_t>& Rows() {
  static std::vector<int32_t> rows;
  return rows;
}

// A method the walks and sorts call: gives its second argument less its
// first (a number for the sort, truthy or not for the walks).
void Callback(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (argc >= 2 && RValue_GetKind(&args[0]) == VALUE_REAL && RValue_GetKind(&args[1]) == VALUE_REAL) {
    RValue_SetReal(result, args[1].val - args[0].val);
  } else {
    RValue_SetReal(result, argc);
  }
}

// A method that throws to a handler outside the built-in (what a caught
// throw leaves: the handler found). No built-in may call script code again
// after that.
void ThrowingCallback(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  if (Exception_HandlerFound()) std::abort();
  vm::g_exception_state.handler_found = true;
  RValue_SetReal(result, 1);
}

RValue Text(const char* s) {
  RValue v;
  v.flags = 0;
  RValue_InitString(&v, s);
  return v;
}

// Argument n of the pool (a new reference the caller releases).
RValue PoolValue(uint8_t n) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  static const double kNumbers[] = {0, 1, -1, 2.5, 2147483648.0, 1e300, std::nan(""), kInf, -kInf,
                                    -2147483648.0, 9007199254740992.0, 3, 5, 16, -0.5, 2147483647.0};
  static const char* const kTexts[] = {"", "abc", "5", "2F0100000100000000000000000000000000F03F",
                                       "1:6162:3FF0000000000000", "5B02000002000000FFFFFFFF"};
  const uint8_t k = n % 41;
  if (k < 16) return Real(kNumbers[k]);
  if (k < 22) return Text(kTexts[k - 16]);
  RValue v;
  switch (k) {
    case 22:
      RValue_SetUndefined(&v);
      return v;
    case 23:
      RValue_SetBool(&v, true);
      return v;
    case 24:
      RValue_SetBool(&v, false);
      return v;
    case 25:
    case 26: {
      RefArray* a = Array_Create();
      RValue_SetArray(&v, a);
      if (k == 26) return v;
      RValue e = Real(2);
      Array_Push(a, &e);
      RValue s = Text("x");
      Array_Push(a, &s);
      RValue_Free(&s);
      e = Real(-1);
      Array_Push(a, &e);
      return v;
    }
    case 27:
      RValue_NewBuiltinMethod(&v, Callback, nullptr, "callback");
      return v;
    case 28:
      RValue_NewStruct(&v);
      Struct_InitPlain(&v);
      return v;
    case 29:
      RValue_NewBuiltinMethod(&v, ThrowingCallback, nullptr, "throwing_callback");
      return v;
    case 40:
      RValue_SetInt64(&v, int64_t{1} << 40);
      return v;
    default: {
      // A reference of one of the six container kinds, index 0, 1 or 2, or
      // an index that was never made.
      static const uint32_t kTags[] = {DS_TAG_LIST,  DS_TAG_MAP,   DS_TAG_GRID,
                                       DS_TAG_QUEUE, DS_TAG_STACK, DS_TAG_PRIORITY};
      const int32_t index = k >= 36 ? k - 36 - (k == 39 ? 1000001 : 0) : 0;
      RValue_SetRef(&v, kTags[(k - 30) % 6], index);
      return v;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The engine's start values and hooks, as in the program (the method
  // calls and the error reporter among them).
  StaticInit_Run();
  Thread_InitMainThread();
  if (!fuzz::QuietConsoles()) return 1;
  Value_SetNameResolvers(value_test::SlotIdFromName, value_test::FindByName);
  Error_SetShowDialogs(false);
  BuiltinFunction_Clear();
  Math_InitFunctions();
  DS_InitFunctions();
  for (int32_t i = 0; i < BuiltinFunction_Count(); ++i) {
    const BuiltinFunction* record = BuiltinFunction_Record(i);
    if (record == nullptr || record->name == nullptr) continue;
    const std::string name = record->name;
    const bool wanted = name.rfind("array_", 0) == 0 || name.rfind("ds_", 0) == 0;
    // Files and motion grids are other readers' business.
    const bool excluded = name.find("secure") != std::string::npos || name == "ds_grid_to_mp_grid";
    if (wanted && !excluded) Rows().push_back(i);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Random_Reset();
  size_t pos = 0;
  int calls = 0;
  while (pos + 2 <= size && calls++ < 48) {
    const int32_t row = Rows()[data[pos] % Rows().size()];
    // The interpreter calls a row of a fixed count with exactly that many.
    const int32_t declared = BuiltinFunction_Record(row)->argCount;
    const int32_t argc = declared >= 0 ? declared : data[pos + 1] % 8;
    pos += 2;
    std::vector<RValue> args;
    for (int32_t i = 0; i < argc; ++i) args.push_back(PoolValue(pos < size ? data[pos++] : 0));
    fuzz::CallRow(row, args);
  }
  DS_ResetTables();
  ScriptObject_DeleteAll();
  Array_ResetState();
  GC_ResetState();
  GC_ResetWriteTargets();
  return 0;
}
