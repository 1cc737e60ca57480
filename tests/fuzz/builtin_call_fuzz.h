// What the fuzz targets that call built-ins as scripts call them share: a
// number value, the release of a value, and one call that ends as the
// interpreter ends a built-in's runtime error.
#pragma once

#include <cstdint>
#include <vector>

#include "value/builtin_table.h"
#include "value/error.h"
#include "value/exception.h"
#include "value/rvalue.h"

namespace fuzz {

inline RValue Number(double d) {
  RValue v;
  RValue_SetReal(&v, d);
  return v;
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
