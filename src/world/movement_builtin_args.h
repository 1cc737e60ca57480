// Argument reads of the movement built-ins that never look past the count
// a call passed: a missing argument reads as undefined would (0, false).
#pragma once

#include <cstdint>

#include "value/arg_getters.h"
#include "value/rvalue.h"

namespace movement_args {

inline bool Passed(int32_t argc, const RValue* args, int32_t index) { return args != nullptr && index < argc; }
// Passed and not undefined (the optional arguments of move_and_collide).
inline bool Given(int32_t argc, const RValue* args, int32_t index) {
  return Passed(argc, args, index) && RValue_GetKind(args[index]) != VALUE_UNDEFINED;
}
inline float Float(int32_t argc, const RValue* args, int32_t index) {
  return Passed(argc, args, index) ? ZZGetFloat(args, index) : 0.0f;
}
inline double Real(int32_t argc, const RValue* args, int32_t index) {
  return Passed(argc, args, index) ? ZZGetReal(args, index) : 0.0;
}
inline int32_t Int32(int32_t argc, const RValue* args, int32_t index) {
  return Passed(argc, args, index) ? ZZGetInt32(args, index) : 0;
}
inline bool Bool(int32_t argc, const RValue* args, int32_t index) {
  return Passed(argc, args, index) && ZZGetBool(args, index);
}

}  // namespace movement_args
