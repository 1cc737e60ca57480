// What fuzz targets share: consoles kept off the fuzzer's output, the
// release of a value, and, for the targets that call built-ins as scripts
// call them, one call that ends as the interpreter ends a built-in's runtime
// error. Plain numbers come from support/value_makers.h (Real).
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "core/console.h"
#include "support/value_makers.h"
#include "value/builtin_table.h"
#include "value/error.h"
#include "value/exception.h"
#include "value/rvalue.h"

namespace fuzz {

// The consoles print nothing, and standard output (where they also print
// every line) goes nowhere: the fuzzer reports on standard error. False
// when standard output could not be sent away.
inline bool QuietConsoles() {
  Console_SetOutputCallback([](const char*) {});
  return std::freopen("/dev/null", "w", stdout) != nullptr;
}

inline void Release(RValue* v) {
  if (RValue_IsRefKind(v->kind)) RValue_Free(v);
  RValue_SetUndefined(v);
}

// Calls the row with the arguments, then releases its result and the
// arguments. A runtime error ends the call; the error and exception state
// are reset for the next one.
inline void CallRow(int32_t row, std::vector<RValue>& args) {
  RValue result;
  RValue_SetUndefined(&result);
  try {
    BuiltinFunction_Call(row, &result, nullptr, nullptr, static_cast<int32_t>(args.size()),
                         args.empty() ? nullptr : args.data());
  } catch (const ZZKZLException&) {
  }
  Error_ResetState();
  Error_SetShowDialogs(false);
  Exception_ResetState();
  Release(&result);
  for (RValue& a : args) Release(&a);
}

}  // namespace fuzz
