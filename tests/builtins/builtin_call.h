// Direct calls of built-in handlers for the builtins tests: the result starts
// undefined, as the interpreter sets it.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "value/builtin_table.h"
#include "value/rvalue.h"
#include "support/value_makers.h"

namespace builtin_test {

inline RValue Call(BuiltinHandler handler, std::vector<RValue> args) {
  RValue result;
  RValue_SetUndefined(&result);
  handler(&result, nullptr, nullptr, static_cast<int32_t>(args.size()),
          args.empty() ? nullptr : args.data());
  return result;
}

// The same double bit for bit (NaN payloads aside; zeros keep their sign).
inline bool SameDouble(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  uint64_t x, y;
  std::memcpy(&x, &a, 8);
  std::memcpy(&y, &b, 8);
  return x == y;
}

}  // namespace builtin_test
