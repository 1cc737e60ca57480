// Typed access to interpreter-stack items and bytecode operands.
//
// Items are packed by their stack width (4, 8 or 16 bytes), so a 16-byte
// value above a 4-byte int is only 4-byte aligned: every read and write goes
// through memcpy, never through a cast pointer. Operands in the bytecode are
// 4-byte aligned and read the same way.
#pragma once

#include <cstdint>
#include <cstring>

#include "value/rvalue.h"

namespace vm {

inline int32_t Load_I32(const uint8_t* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline uint32_t Load_U32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline int64_t Load_I64(const uint8_t* p) {
  int64_t v;
  std::memcpy(&v, p, 8);
  return v;
}
inline double Load_F64(const uint8_t* p) {
  double v;
  std::memcpy(&v, p, 8);
  return v;
}
inline float Load_F32(const uint8_t* p) {
  float v;
  std::memcpy(&v, p, 4);
  return v;
}
inline void* Load_Ptr(const uint8_t* p) {
  void* v;
  std::memcpy(&v, p, sizeof(v));
  return v;
}
inline RValue Load_Value(const uint8_t* p) {
  RValue v;
  std::memcpy(&v, p, sizeof(RValue));
  return v;
}

inline void Store_I32(uint8_t* p, int32_t v) { std::memcpy(p, &v, 4); }
inline void Store_I64(uint8_t* p, int64_t v) { std::memcpy(p, &v, 8); }
inline void Store_F64(uint8_t* p, double v) { std::memcpy(p, &v, 8); }
inline void Store_F32(uint8_t* p, float v) { std::memcpy(p, &v, 4); }
inline void Store_Ptr(uint8_t* p, const void* v) { std::memcpy(p, &v, sizeof(v)); }
inline void Store_Value(uint8_t* p, const RValue& v) { std::memcpy(p, &v, sizeof(RValue)); }

// Writes a whole value item: payload, flags and kind. Every value an
// instruction pushes is written whole, so no junk flag bits (the pool's fill
// pattern, an old item) travel into it.
inline void Store_Real(uint8_t* p, double d) {
  RValue v;
  v.val = d;
  v.flags = 0;
  v.kind = VALUE_REAL;
  Store_Value(p, v);
}
inline void Store_Undefined(uint8_t* p) {
  RValue v;
  v.v64 = 0;
  v.flags = 0;
  v.kind = VALUE_UNDEFINED;
  Store_Value(p, v);
}
inline void Store_Unset(uint8_t* p) {
  RValue v;
  v.v64 = 0;
  v.flags = 0;
  v.kind = VALUE_UNSET;
  Store_Value(p, v);
}
inline uint32_t Load_Kind(const uint8_t* p) {
  uint32_t kind;
  std::memcpy(&kind, p + 12, 4);
  return kind & KIND_MASK;
}

}  // namespace vm
