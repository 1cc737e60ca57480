// Plain values for tests: numbers, integers, booleans and asset or instance
// references (nothing to release). Visible unqualified everywhere the header is included.
#pragma once

#include <cstdint>

#include "value/rvalue.h"

namespace test_values {

inline RValue Real(double d) {
  RValue v;
  RValue_SetReal(&v, d);
  return v;
}
inline RValue Int32(int32_t i) {
  RValue v;
  RValue_SetInt32(&v, i);
  return v;
}
inline RValue Int64(int64_t i) {
  RValue v;
  RValue_SetInt64(&v, i);
  return v;
}
inline RValue Bool(bool b) {
  RValue v;
  RValue_SetBool(&v, b);
  return v;
}

inline RValue Ref(uint32_t tag, int32_t index) {
  RValue v;
  RValue_SetRef(&v, tag, index);
  return v;
}

}  // namespace test_values

using test_values::Bool;
using test_values::Int32;
using test_values::Int64;
using test_values::Real;
using test_values::Ref;
