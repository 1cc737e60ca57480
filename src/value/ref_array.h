// Script arrays: growable vectors of RValues with value semantics on write.
// An array value (kind 2) points to a RefArray record; the record belongs to an
// array owner object (object kind 5, CArrayOwner) through which the collector
// sees it. Values never free arrays themselves.
//
// Copy-on-write mode: an array created (stamped) while one instance or struct
// was the current array owner is copied before another owner writes into it,
// unless its share count says it has a single holder.
#pragma once

#include <cstdint>

#include "value/rvalue.h"
#include "value/script_object.h"

struct RefArray {
  CScriptObject* pOwner;    // the array owner object (kind 5)
  RValue* pElements;        // capacity slots, the first length of them in use; null before the first
  CScriptObject* pCreator;  // current array owner when created or first stamped
  int32_t shareCount;       // copy-on-write bookkeeping (0 outside that mode)
  uint32_t flags;           // ARRAY_FLAG_*
  int32_t length;
  int32_t capacity;         // slots allocated (Array_Resize keeps it; 0 for storage it did not make)
};

// The most elements an array holds: its storage (16 bytes an element) then
// stays within the memory manager's largest block. Growth past it is refused
// before any storage is asked for.
constexpr int32_t kArrayMaxLength = (int32_t{1} << 27) - 1;

enum : uint32_t {
  ARRAY_FLAG_IMMUTABLE = 0x01,  // writes report an error
  // The element storage follows the record in the array owner's block
  // (Array_CreateSized): it is never freed or reallocated on its own.
  ARRAY_FLAG_INLINE_STORAGE = 0x02,
};

// State the interpreter and the array routines share (main thread only).
struct ArrayState {
  // Game option (bit 29 of the options flag word): on until options are read.
  bool copyOnWrite = true;
  // The instance or struct whose code is running (set by the interpreter when
  // an execution context starts and when a script is entered).
  CScriptObject* currentArrayOwner = nullptr;
  // Owner of the array whose element slot was last handed out for writing;
  // null after a read.
  CScriptObject* elementOwner = nullptr;
  // The object whose slot an element access is working on, set and restored by
  // the variable access routines; null stands for the global object. Holder of
  // the barrier for arrays that RValue_GetElement creates or copies.
  CScriptObject* currentContainer = nullptr;
  // Set by a failed element access; reported by the interpreter or built-ins.
  bool indexError = false;
  int32_t indexErrorIndex = 0;
  int32_t indexErrorLength = 0;
};

namespace value_detail {
// The one array state; owned by ref_array.cpp (read inline on hot paths).
extern ArrayState g_array_state;
}  // namespace value_detail
inline ArrayState& Array_State() { return value_detail::g_array_state; }
// Back to the start state (copy-on-write on, no owners, no error).
void Array_ResetState();
// Sets the element accesses' container for one scope and restores the one
// before on every way out, a script error thrown through it included.
class ArrayContainerScope {
 public:
  explicit ArrayContainerScope(CScriptObject* container)
      : saved_(Array_State().currentContainer) {
    Array_State().currentContainer = container;
  }
  ~ArrayContainerScope() { Array_State().currentContainer = saved_; }
  ArrayContainerScope(const ArrayContainerScope&) = delete;
  ArrayContainerScope& operator=(const ArrayContainerScope&) = delete;

 private:
  CScriptObject* saved_;
};

inline void Array_SetCopyOnWrite(bool on) { Array_State().copyOnWrite = on; }
inline bool Array_CopyOnWrite() { return Array_State().copyOnWrite; }
inline void Array_ClearIndexError() { Array_State().indexError = false; }

// Makes `owner` the current array owner for the scope and restores the
// previous one afterwards (also when a script error unwinds through it), so
// that stores into an array made under that owner never copy it.
class ArrayOwnerScope {
 public:
  explicit ArrayOwnerScope(CScriptObject* owner) : saved_(Array_State().currentArrayOwner) {
    Array_State().currentArrayOwner = owner;
  }
  ~ArrayOwnerScope() { Array_State().currentArrayOwner = saved_; }
  ArrayOwnerScope(const ArrayOwnerScope&) = delete;
  ArrayOwnerScope& operator=(const ArrayOwnerScope&) = delete;

 private:
  CScriptObject* saved_;
};

// ---- Records --------------------------------------------------------------

// A new empty array with its owner object registered with the collector;
// share count 1 in copy-on-write mode; creator null.
RefArray* Array_Create();
// The same with `count` elements, each the number 0: the record in the
// owner's block, and the elements too when there are few of them
// (CArrayOwner::InlineElements(); a later resize past them moves them to
// storage of their own). Null when count is negative or above
// kArrayMaxLength, or the memory could not be had.
RefArray* Array_CreateSized(int32_t count);
// The same, its length and capacity count, but the elements are left
// unwritten for the caller to fill (CArrayOwner::MakeUnfilled): every element
// must hold a valid value before the array can be reached by anything else,
// also when the caller stops half way (the rest set to the number 0, say).
RefArray* Array_CreateUnfilled(int32_t count);
// A new array (creator = current array owner) of count elements from start
// (count 2147483647: the source's length); copy-on-write: source share count
// - 1. Null source gives null. Start/count are clamped to the source.
RefArray* Array_Copy(RefArray* source, int32_t start, int32_t count);
// Kind word and flags copied; strings take a reference, arrays are duplicated
// (Array_Copy of the whole length), int32 copies its low word, others the
// payload (no barrier). dest holds nothing.
void RValue_CopyArrayByValue(RValue* dest, const RValue* src);

// Makes v kind 2, flags 0, holding the array (no barrier).
inline void RValue_SetArray(RValue* v, RefArray* array) {
  v->pRefArray = array;
  v->flags = 0;
  v->kind = VALUE_ARRAY;
}

// Small accessors.
inline int32_t Array_Length(const RefArray* a) { return a->length; }
inline RValue* Array_ElementAt(RefArray* a, int32_t i) { return a->pElements + i; }
// Stamps the current array owner into an array without a creator (only in
// copy-on-write mode).
void Array_StampCreator(RefArray* a);
void Array_IncShare(RefArray* a);  // copy-on-write mode only
void Array_DecShare(RefArray* a);  // copy-on-write mode only
// Resizes the element storage to exactly newLength (new elements: number 0).
// False when the storage could not be allocated or newLength is negative or
// above kArrayMaxLength (array unchanged).
bool Array_Resize(RefArray* a, int32_t newLength);

// ---- Element access (index ARRAY_INDEX_NONE: the value itself) ---------------

// Reads element [index] of value into result (for write: result is a "ptr"
// to the element slot, growing when asked). False when out of range (array-
// index error set, result the number 0).
bool RValue_GetElement(RValue* result, RValue* value, CScriptObject* self, int32_t index,
                       bool forWrite, bool grow);
// Address of element [index] of an array value, or null. An unset value
// reports "ARRAY argument is unset".
RValue* Array_GetElementSlot(RValue* value, int32_t index);
// Makes value a writable array and returns the address of element [index],
// growing to index + 1; null for a negative index.
RValue* RValue_GetElementForWrite(RValue* value, int32_t index);
// Stores a copy of newValue at [index] of the array value (grows; a property
// object stored there receives the value through its setter).
void Array_SetElement(RValue* arrayValue, const RValue* newValue, CScriptObject* self, int32_t index);
// target[index] = newValue (copy-on-write copy first when needed), or target
// itself for ARRAY_INDEX_NONE.
void RValue_SetElement(RValue* target, const RValue* newValue, CScriptObject* self, int32_t index);
// dest = src, but a property-object source calls its getter into dest.
void RValue_AssignWithGetter(RValue* dest, const RValue* src, CScriptObject* self, int32_t index);
// slot = newValue (nothing when both are the same value), but a slot holding a
// property object calls its setter.
void RValue_AssignWithSetter(RValue* slot, const RValue* newValue, CScriptObject* self, int32_t index);

// ---- Property objects (object kind 4, class "Property") ---------------------

// True when v is a struct value whose object is a property object.
bool RValue_IsProperty(const RValue* v);
// Members 0, 1, 2: bound self, getter, setter (as "ptr" values).
CScriptObject* Property_Create(CScriptObject* boundSelf, CompiledRoutine getter, CompiledRoutine setter);
// v = kind 6, flags 0, holding a new property object.
void RValue_NewProperty(RValue* v, CScriptObject* boundSelf, CompiledRoutine getter,
                        CompiledRoutine setter);
