// The script value: 16 bytes, handled in place everywhere (variable slots,
// array elements, interpreter stack entries, arguments, members).
//
// Ownership by kind:
// - plain kinds (number, int32, int64, bool, ptr, undefined, null, ref, unset):
//   the 8 payload bytes are the whole value;
// - string: the value holds one reference to its RefString;
// - array, struct: the record/object belongs to the collector; a value holds no
//   count, but copying one into a place runs the write barrier with the object
//   on top of the write-target stack as holder;
// - "ptr" with RVFLAG_OWNED_PTR: the pointee is deleted (virtual destructor)
//   when the value is released. The flag travels with copies, so only one copy
//   may be released while it still carries it.
#pragma once

#include <cstdint>

struct RefString;
struct RefArray;
class CScriptObject;

// Kinds (the low 24 bits of the kind word; the upper 8 bits are always zero).
enum : uint32_t {
  VALUE_REAL = 0,
  VALUE_STRING = 1,
  VALUE_ARRAY = 2,
  VALUE_PTR = 3,
  VALUE_VEC3 = 4,
  VALUE_UNDEFINED = 5,
  VALUE_OBJECT = 6,
  VALUE_INT32 = 7,
  VALUE_VEC4 = 8,
  VALUE_VEC44 = 9,
  VALUE_INT64 = 10,
  VALUE_ACCESSOR = 11,
  VALUE_NULL = 12,
  VALUE_BOOL = 13,
  VALUE_ITERATOR = 14,
  VALUE_REF = 15,
  VALUE_UNSET = 0x00FFFFFF,
};

constexpr uint32_t KIND_MASK = 0x00FFFFFF;

// Flags.
enum : uint32_t {
  RVFLAG_ENUMERABLE = 0x01,
  RVFLAG_CONFIGURABLE = 0x02,
  RVFLAG_WRITABLE = 0x04,
  RVFLAG_OWNED_PTR = 0x08,
};

struct RValue {
  union {
    double val;
    int32_t v32;
    int64_t v64;
    void* ptr;
    RefString* pRefString;
    RefArray* pRefArray;
    CScriptObject* pObj;
  };
  uint32_t flags;
  uint32_t kind;
};
static_assert(sizeof(RValue) == 16, "a script value is 16 bytes");

// The pointee of an owned "ptr" value: released through its virtual destructor.
class OwnedPointee {
 public:
  virtual ~OwnedPointee() = default;
};

// Index that stands for "the value itself, without an index" in element access.
constexpr int32_t ARRAY_INDEX_NONE = INT32_MIN;

// Reference kinds (string, array, struct): bit (kind & 31) of 0x46.
constexpr bool RValue_IsRefKind(uint32_t kind) { return ((0x46u >> (kind & 31)) & 1u) != 0; }
inline uint32_t RValue_GetKind(const RValue& v) { return v.kind & KIND_MASK; }
inline uint32_t RValue_GetKind(const RValue* v) { return v->kind & KIND_MASK; }

// ---- Small setters (plain kinds; they release nothing) ----------------------

// Undefined: payload 0, flags 0, kind 5.
inline void RValue_SetUndefined(RValue* v) {
  v->v64 = 0;
  v->flags = 0;
  v->kind = VALUE_UNDEFINED;
}
// Unset: payload 0, flags 0, kind 0xFFFFFF.
inline void RValue_SetUnset(RValue* v) {
  v->v64 = 0;
  v->flags = 0;
  v->kind = VALUE_UNSET;
}
inline void RValue_SetReal(RValue* v, double d) {
  v->val = d;
  v->flags = 0;
  v->kind = VALUE_REAL;
}
inline void RValue_SetInt32(RValue* v, int32_t i) {
  v->v64 = 0;
  v->v32 = i;
  v->flags = 0;
  v->kind = VALUE_INT32;
}
inline void RValue_SetInt64(RValue* v, int64_t i) {
  v->v64 = i;
  v->flags = 0;
  v->kind = VALUE_INT64;
}
inline void RValue_SetBool(RValue* v, bool b) {
  v->val = b ? 1.0 : 0.0;
  v->flags = 0;
  v->kind = VALUE_BOOL;
}
inline void RValue_SetNull(RValue* v) {
  v->v64 = 0;
  v->flags = 0;
  v->kind = VALUE_NULL;
}
// A "ptr" value that does not own its pointee.
inline void RValue_SetPtr(RValue* v, void* p) {
  v->ptr = p;
  v->flags = 0;
  v->kind = VALUE_PTR;
}

// ---- Copy, release, names, hash ---------------------------------------------

// Releases what the value owns: a string's reference (payload nulled), an owned
// pointee (payload and flags left as they were). Arrays and structs: nothing.
// The caller then marks the value undefined or overwrites it.
void RValue_Free(RValue* v);
// Copies the payload of a reference-kind source and takes its reference
// (string count + 1, or the write barrier for arrays and structs from the top
// of the write-target stack). Kind and flags are not touched; other kinds copy
// nothing.
void RValue_CopyRef(RValue* dest, const RValue* src);
// Copies kind word, flags and payload; reference kinds through RValue_CopyRef.
// The destination holds nothing.
void RValue_Copy(RValue* dest, const RValue* src);
// RValue_Free on a destination holding a reference kind, then RValue_Copy.
// Assigning a string value onto itself releases it first (callers that may do
// that test for it).
void RValue_Assign(RValue* dest, const RValue* src);

// Kind names: "number", "string", "array", "ptr", "vec3", "undefined",
// "struct" (or "method" for a method object), "int32", "vec4", "vec44",
// "int64", "accessor", "null", "bool", "iterator", "ref"; else "unknown".
const char* RValue_KindName(const RValue* v);
// Names of the ref type tags (0x01xxxxxx assets, 0x02xxxxxx data structures,
// 0x04xxxxxx run-time handles, 0x08xxxxxx engine objects); else "unknown".
const char* Ref_TypeName(uint32_t tag);
// Hash for hash-keyed containers (see rvalue.cpp for the rules by kind).
uint32_t RValue_Hash(const RValue* v);

// Ref values: (type tag << 32) | index.
inline void RValue_SetRef(RValue* v, uint32_t tag, int32_t index) {
  v->v64 = static_cast<int64_t>((static_cast<uint64_t>(tag) << 32) | static_cast<uint32_t>(index));
  v->flags = 0;
  v->kind = VALUE_REF;
}
inline uint32_t RValue_RefTag(const RValue* v) { return static_cast<uint32_t>(static_cast<uint64_t>(v->v64) >> 32); }
inline int32_t RValue_RefIndex(const RValue* v) { return static_cast<int32_t>(static_cast<uint32_t>(v->v64)); }
// The tag of script references (ref values naming a script).
constexpr uint32_t kRefTagScript = 0x01000006u;
// The tags of vertex buffer and surface references.
constexpr uint32_t kRefTagVertexBuffer = 0x08000002u;
constexpr uint32_t kRefTagSurface = 0x08000004u;

// ---- Struct values ----------------------------------------------------------

// Makes the value kind 6 holding a new plain struct (default slot count, unset
// new-variable kind, object kind 0). The old content is not released.
void RValue_NewStruct(RValue* v);
// A new plain struct for a function's named locals: class name "Locals", no
// enclosing-scope link.
CScriptObject* Locals_Create(int32_t slotCount);
// Makes the value kind 6, flags 0, holding the object (no barrier; the caller
// brackets stores into objects with the write-target stack).
inline void RValue_SetObject(RValue* v, CScriptObject* obj) {
  v->pObj = obj;
  v->flags = 0;
  v->kind = VALUE_OBJECT;
}
