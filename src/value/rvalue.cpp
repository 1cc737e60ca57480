/*
 * Releases, copies, names and hashes script values, and creates struct objects for them.
 * Assignment releases a reference-kind destination, then copies kind, flags and payload, with
 * strings, arrays and structs going through the step that takes the reference. Strings are
 * counted; arrays and structs are instead reported to the collector with the top of the
 * write-target stack as holder, so a caller storing into an object must push that object first.
 */
#include "value/rvalue.h"

#include <cmath>

#include "core/crc32.h"
#include "value/error.h"
#include "value/gc.h"
#include "value/gc_write_target.h"
#include "value/ref_array.h"
#include "value/ref_string.h"
#include "value/script_object.h"

void RValue_Free(RValue* v) {
  switch (v->kind & KIND_MASK) {
    case VALUE_STRING:
      if (v->pRefString != nullptr) RefString_Release(v->pRefString);
      // The kind still says string, so the null is what makes a second release of this value do
      // nothing.
      v->pRefString = nullptr;
      break;
    case VALUE_PTR:
      // The payload and flags stay: the caller overwrites the value next.
      if ((v->flags & RVFLAG_OWNED_PTR) != 0 && v->ptr != nullptr) {
        // A cast from void* adjusts no address, so the pointer must have been stored as an
        // OwnedPointee*, not as a derived type whose base lies at another offset.
        delete static_cast<OwnedPointee*>(v->ptr);
      }
      break;
    default:
      // Arrays and structs belong to the collector; plain kinds own nothing.
      break;
  }
}

void RValue_CopyRef(RValue* dest, const RValue* src) {
  switch (src->kind & KIND_MASK) {
    case VALUE_STRING:
      dest->pRefString = src->pRefString;
      // A plain increment: references are taken on the main thread only.
      if (src->pRefString != nullptr) ++src->pRefString->count;
      break;
    case VALUE_ARRAY:
      dest->pRefArray = src->pRefArray;
      // The barrier gets the array's owner object, since the owner is what the collector marks for
      // an array.
      if (src->pRefArray != nullptr) GC_WriteBarrier(GC_TopWriteTarget(), src->pRefArray->pOwner);
      break;
    case VALUE_OBJECT:
      dest->pObj = src->pObj;
      if (src->pObj != nullptr) GC_WriteBarrier(GC_TopWriteTarget(), src->pObj);
      break;
    default:
      break;
  }
}

void RValue_Copy(RValue* dest, const RValue* src) {
  dest->kind = src->kind;
  dest->flags = src->flags;
  // 0x46 has bits 1, 2 and 6 set. Unset (0xFFFFFF) gives 31 after the mask, a clear bit, so its
  // payload is copied as plain bytes.
  if (RValue_IsRefKind(src->kind)) {
    RValue_CopyRef(dest, src);
  } else {
    dest->v64 = src->v64;
  }
}

void RValue_Assign(RValue* dest, const RValue* src) {
  // Kind 3 (ptr) fails this test, so an owned pointee is not deleted here; a caller replacing its
  // last copy runs RValue_Free first.
  if (RValue_IsRefKind(dest->kind)) RValue_Free(dest);
  RValue_Copy(dest, src);
}

const char* RValue_KindName(const RValue* v) {
  switch (v->kind & KIND_MASK) {
    case VALUE_REAL: return "number";
    case VALUE_STRING: return "string";
    case VALUE_ARRAY: return "array";
    case VALUE_PTR: return "ptr";
    case VALUE_VEC3: return "vec3";
    case VALUE_UNDEFINED: return "undefined";
    case VALUE_OBJECT:
      // Methods share the struct kind, so only the object tells them apart; a null object reads as
      // "struct".
      if (v->pObj != nullptr && v->pObj->m_objectKind == OBJECT_KIND_METHOD) return "method";
      return "struct";
    case VALUE_INT32: return "int32";
    case VALUE_VEC4: return "vec4";
    case VALUE_VEC44: return "vec44";
    case VALUE_INT64: return "int64";
    case VALUE_ACCESSOR: return "accessor";
    case VALUE_NULL: return "null";
    case VALUE_BOOL: return "bool";
    case VALUE_ITERATOR: return "iterator";
    case VALUE_REF: return "ref";
    default: return "unknown";
  }
}

// Takes the upper half of a ref payload: 0x0100000600000005 has tag 0x01000006, "script", and
// index 5.
const char* Ref_TypeName(uint32_t tag) {
  switch (tag) {
    case 0x01000000: return "object";
    case 0x01000001: return "sprite";
    case 0x01000002: return "sound";
    case 0x01000003: return "room";
    case 0x01000004: return "background";
    case 0x01000005: return "path";
    case 0x01000006: return "script";
    case 0x01000007: return "font";
    case 0x01000008: return "timeline";
    case 0x01000009: return "tiles";
    case 0x0100000A: return "shader";
    case 0x0100000B: return "sequence";
    case 0x0100000C: return "animcurve";
    case 0x0100000D: return "particle system resource";
    case 0x02000001: return "ds_list";
    case 0x02000002: return "ds_map";
    case 0x02000004: return "ds_grid";
    case 0x02000008: return "ds_queue";
    case 0x02000010: return "ds_stack";
    case 0x02000020: return "ds_priority";
    case 0x04000001: return "instance";
    case 0x04000002: return "dbgref";
    case 0x04000004: return "particle system instance";
    case 0x04000008: return "particle emitter";
    case 0x04000010: return "particle type";
    case 0x08000001: return "buffer";
    case 0x08000002: return "vertex buffer";
    case 0x08000003: return "vertex format";
    case 0x08000004: return "surface";
    case 0x08000005: return "time source";
    default: return "unknown";
  }
}

namespace {

// Truncation toward zero as the processor's conversion does it: NaN and values
// outside the int32 range give the "integer indefinite" 0x80000000 instead of
// undefined behaviour.
int32_t TruncateToInt32(double d) {
  // The test is negated so that NaN, which fails both comparisons, lands here too. The bounds are
  // exclusive: 2147483647.9 still truncates to 2147483647.
  if (!(d > -2147483649.0 && d < 2147483648.0)) return INT32_MIN;
  return static_cast<int32_t>(d);
}

}  // namespace

// Unequal values may share a hash: the numbers 3.2 and 3.7 both give 3.
uint32_t RValue_Hash(const RValue* v) {
  switch (v->kind & KIND_MASK) {
    case VALUE_REAL:
      return static_cast<uint32_t>(TruncateToInt32(v->val));
    case VALUE_STRING:
      if (v->pRefString == nullptr) return 0;
      // No final inversion: an empty or absent text gives 0xFFFFFFFF.
      return CRC32_String(v->pRefString->text);
    case VALUE_ARRAY:
      if (v->pRefArray == nullptr) return 0;
      // Hashes the address of the element block, not the contents, so the hash changes whenever
      // pElements does.
      return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(v->pRefArray->pElements));
    case VALUE_UNDEFINED:
      return 1;
    case VALUE_UNSET:
      Error_Raise("HASH argument is unset");
      return static_cast<uint32_t>(static_cast<uint64_t>(v->v64));
    default:
      // Only the low 32 bits count. For a ref that is the index without the tag, so sprite 5 and
      // sound 5 both give 5.
      return static_cast<uint32_t>(static_cast<uint64_t>(v->v64));
  }
}

// The flags word is left as it was, so a caller passing uninitialised memory must set it.
void RValue_NewStruct(RValue* v) {
  CScriptObject* obj = ScriptObject_New(ScriptObject_DefaultSlotCount(),
                                        static_cast<int32_t>(VALUE_UNSET), OBJECT_KIND_STRUCT);
  v->pObj = obj;
  v->kind = VALUE_OBJECT;
}

CScriptObject* Locals_Create(int32_t slotCount) {
  CScriptObject* obj =
      ScriptObject_New(slotCount, static_cast<int32_t>(VALUE_UNSET), OBJECT_KIND_STRUCT);
  if (obj == nullptr) return nullptr;
  obj->m_className = "Locals";
  // This field doubles as the free-list back link, and a leftover there would read as an enclosing
  // scope.
  obj->m_prev = nullptr;
  return obj;
}
