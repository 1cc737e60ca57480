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
  std::memcpy(&v.v64, p, 8);
  std::memcpy(&v.flags, p + 8, 4);
  std::memcpy(&v.kind, p + 12, 4);
  return v;
}

inline void Store_I32(uint8_t* p, int32_t v) { std::memcpy(p, &v, 4); }
inline void Store_I64(uint8_t* p, int64_t v) { std::memcpy(p, &v, 8); }
inline void Store_F64(uint8_t* p, double v) { std::memcpy(p, &v, 8); }
inline void Store_F32(uint8_t* p, float v) { std::memcpy(p, &v, 4); }
inline void Store_Ptr(uint8_t* p, const void* v) { std::memcpy(p, &v, sizeof(v)); }
inline void Store_Value(uint8_t* p, const RValue& v) {
  std::memcpy(p, &v.v64, 8);
  std::memcpy(p + 8, &v.flags, 4);
  std::memcpy(p + 12, &v.kind, 4);
}

// Writes a whole value item: payload, flags and kind. Every value an
// instruction pushes is written whole, so no junk flag bits (the pool's fill
// pattern, an old item) travel into it. The fields are written (and read,
// below) one by one: a value is mostly read back by the next instruction,
// and field-sized accesses on both sides keep store-to-load forwarding
// working where one 16-byte read of narrow writes would stall.
inline void Store_Fields(uint8_t* p, int64_t payload, uint32_t flags, uint32_t kind) {
  std::memcpy(p, &payload, 8);
  std::memcpy(p + 8, &flags, 4);
  std::memcpy(p + 12, &kind, 4);
}
inline void Store_Real(uint8_t* p, double d) {
  int64_t payload;
  std::memcpy(&payload, &d, 8);
  Store_Fields(p, payload, 0, VALUE_REAL);
}
inline void Store_Undefined(uint8_t* p) { Store_Fields(p, 0, 0, VALUE_UNDEFINED); }
inline void Store_Unset(uint8_t* p) { Store_Fields(p, 0, 0, VALUE_UNSET); }
inline int64_t Load_Payload(const uint8_t* p) { return Load_I64(p); }
inline uint32_t Load_Flags(const uint8_t* p) { return Load_U32(p + 8); }
inline uint32_t Load_KindWord(const uint8_t* p) { return Load_U32(p + 12); }
inline uint32_t Load_Kind(const uint8_t* p) {
  uint32_t kind;
  std::memcpy(&kind, p + 12, 4);
  return kind & KIND_MASK;
}

}  // namespace vm
