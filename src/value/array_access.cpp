// Element read and write with growth and copy-on-write, and the assignments
// that go through property objects.
#include "value/error.h"
#include "value/gc.h"
#include "value/gc_write_target.h"
#include "value/property_call.h"
#include "value/ref_array.h"
#include "value/value_links.h"

namespace {

inline uint32_t KindOf(const RValue* v) { return v->kind & KIND_MASK; }

// Releases what a value owns and marks it undefined.
inline void Clear(RValue* v) {
  if (RValue_IsRefKind(v->kind)) RValue_Free(v);
  RValue_SetUndefined(v);
}

inline CScriptObject* OrGlobal(CScriptObject* holder) {
  return holder != nullptr ? holder : Value_GlobalObject();
}

// The holder for arrays that element reads create or copy.
inline CScriptObject* ContainerHolder() { return OrGlobal(Array_State().currentContainer); }

// The value's old content is released and it becomes a new empty array; the
// member attributes in its flags stay.
RefArray* MakeEmptyArray(RValue* v) {
  const uint32_t flags = v->flags;
  if (RValue_IsRefKind(v->kind)) RValue_Free(v);
  RefArray* array = Array_Create();
  RValue_SetArray(v, array);
  v->flags = flags;
  return array;
}

void SetIndexError(int32_t index, int32_t length) {
  ArrayState& st = Array_State();
  st.indexError = true;
  st.indexErrorIndex = index;
  st.indexErrorLength = length;
}

// Copy-on-write: a value whose array was created by another owner and is
// shared gets its own copy (creator = the current owner).
void CopyForWrite(RValue* v) {
  RefArray* a = v->pRefArray;
  const ArrayState& st = Array_State();
  if (!st.copyOnWrite || a == nullptr) return;
  if (a->pCreator == st.currentArrayOwner || a->shareCount == 1) return;
  RefArray* copy = Array_Copy(a, 0, INT32_MAX);
  if (copy == nullptr) return;
  GC_WriteBarrier(OrGlobal(GC_TopWriteTarget()), copy->pOwner);
  v->pRefArray = copy;
}

// Grows the array so that index is inside; false (array-index error set) when
// the index cannot be reached: past the longest array, or no storage for it.
bool GrowTo(RefArray* a, int32_t index) {
  if (index < a->length) return true;
  if (index >= kArrayMaxLength || !Array_Resize(a, index + 1)) {
    SetIndexError(index, a->length);
    return false;
  }
  return true;
}

inline void PrepareResult(RValue* result) { Clear(result); }

}  // namespace

bool RValue_GetElement(RValue* result, RValue* value, CScriptObject* self, int32_t index, bool forWrite,
                       bool grow) {
  ArrayState& st = Array_State();
  if (index == ARRAY_INDEX_NONE) {
    if (RValue_IsProperty(value)) {
      PrepareResult(result);
      Property_CallGetter(value, result, self, index);
      return true;
    }
    if (st.copyOnWrite && KindOf(value) == VALUE_ARRAY && value->pRefArray != nullptr &&
        value->pRefArray->pCreator == nullptr) {
      value->pRefArray->pCreator = st.currentArrayOwner;
    }
    if (result != value) RValue_Assign(result, value);
    return true;
  }

  if (KindOf(value) != VALUE_ARRAY) {
    if (!forWrite) {
      if (RValue_IsProperty(value)) {
        PrepareResult(result);
        Property_CallGetter(value, result, self, index);
        return true;
      }
      Error_Raise("trying to index a variable which is not an array");
      if (result != value) RValue_Assign(result, value);
      return true;
    }
    RefArray* fresh = MakeEmptyArray(value);
    if (fresh != nullptr) GC_WriteBarrier(ContainerHolder(), fresh->pOwner);
  }

  RefArray* a = value->pRefArray;
  if (a != nullptr && a->pCreator == nullptr) a->pCreator = st.currentArrayOwner;

  if (index >= 0 && a != nullptr) {
    if (forWrite && grow) {
      // The copy is taken before the growth, so that the other holders of a
      // shared array never see it change length.
      if (st.copyOnWrite && a->pCreator != st.currentArrayOwner) {
        if (RefArray* copy = Array_Copy(a, 0, INT32_MAX)) {
          value->pRefArray = copy;
          GC_WriteBarrier(ContainerHolder(), copy->pOwner);
          a = copy;
        }
      }
      if (!GrowTo(a, index)) {
        Clear(result);
        RValue_SetReal(result, 0.0);
        return false;
      }
    }
    if (index < a->length) {
      RValue* element = &a->pElements[index];
      if (forWrite) {
        if (KindOf(element) != VALUE_ARRAY) {
          RefArray* inner = MakeEmptyArray(element);
          if (inner != nullptr) GC_WriteBarrier(a->pOwner, inner->pOwner);
        }
        Clear(result);
        RValue_SetPtr(result, element);
        st.elementOwner = a->pOwner;
        return true;
      }
      st.elementOwner = nullptr;
      if (RValue_IsProperty(element)) {
        PrepareResult(result);
        Property_CallGetter(element, result, self, index);
      } else if (result != element) {
        RValue_Assign(result, element);
      }
      return true;
    }
  }

  SetIndexError(index, KindOf(value) == VALUE_ARRAY && a != nullptr ? a->length : 0);
  Clear(result);
  RValue_SetReal(result, 0.0);
  return false;
}

RValue* Array_GetElementSlot(RValue* value, int32_t index) {
  if (KindOf(value) == VALUE_UNSET) {
    Error_Raise("ARRAY argument is unset");
    return nullptr;
  }
  if (KindOf(value) != VALUE_ARRAY || value->pRefArray == nullptr) return nullptr;
  RefArray* a = value->pRefArray;
  if (index < 0 || index >= a->length) return nullptr;
  return &a->pElements[index];
}

RValue* RValue_GetElementForWrite(RValue* value, int32_t index) {
  if (index < 0) return nullptr;
  if (KindOf(value) != VALUE_ARRAY || value->pRefArray == nullptr) {
    RefArray* fresh = MakeEmptyArray(value);
    if (fresh == nullptr) return nullptr;
    fresh->pCreator = Array_State().currentArrayOwner;
    GC_WriteBarrier(OrGlobal(GC_TopWriteTarget()), fresh->pOwner);
  } else {
    CopyForWrite(value);
  }
  RefArray* a = value->pRefArray;
  if ((a->flags & ARRAY_FLAG_IMMUTABLE) != 0) Error_Raise("Unable to write to immutable array");
  if (!GrowTo(a, index)) return nullptr;
  return &a->pElements[index];
}

void Array_SetElement(RValue* arrayValue, const RValue* newValue, CScriptObject* self, int32_t index) {
  RefArray* a = KindOf(arrayValue) == VALUE_ARRAY ? arrayValue->pRefArray : nullptr;
  if (a == nullptr) return;
  if ((a->flags & ARRAY_FLAG_IMMUTABLE) != 0) Error_Raise("Unable to write to immutable array");
  if (index >= a->length) {
    // The new value may be an element of this array: its address moves with
    // the storage.
    const RValue* oldStart = a->pElements;
    const bool inside = oldStart != nullptr && newValue >= oldStart && newValue < oldStart + a->length;
    const ptrdiff_t offset = inside ? newValue - oldStart : 0;
    if (!GrowTo(a, index)) return;
    if (inside) newValue = a->pElements + offset;
  }
  if (index < 0) {
    SetIndexError(index, a->length);
    return;
  }
  RValue* slot = &a->pElements[index];
  if (!RValue_IsRefKind(slot->kind) && !RValue_IsRefKind(newValue->kind)) {
    // Neither holds a reference (so the slot is no property either): the
    // bits are the copy, with nothing to release and no barrier.
    *slot = *newValue;
    return;
  }
  WriteTargetScope scope(a->pOwner);
  RValue_AssignWithSetter(slot, newValue, self, index);
}

void RValue_SetElement(RValue* target, const RValue* newValue, CScriptObject* self, int32_t index) {
  const bool isArray = KindOf(target) == VALUE_ARRAY;
  if ((!isArray && index == ARRAY_INDEX_NONE) || RValue_IsProperty(target)) {
    RValue_AssignWithSetter(target, newValue, self, index);
    return;
  }
  const ArrayState& st = Array_State();
  if (isArray && index == ARRAY_INDEX_NONE) {
    if (KindOf(newValue) == VALUE_ARRAY && newValue->pRefArray != nullptr &&
        newValue->pRefArray->pCreator == nullptr) {
      newValue->pRefArray->pCreator = st.currentArrayOwner;
    }
    if (target != newValue) RValue_Assign(target, newValue);
    return;
  }
  if (isArray && target->pRefArray != nullptr) {
    CopyForWrite(target);
    Array_SetElement(target, newValue, self, index);
    return;
  }
  // The new value may be the target itself: hold a reference across the
  // release of the target's old content.
  RValue held;
  RValue_Copy(&held, newValue);
  RefArray* fresh = MakeEmptyArray(target);
  if (fresh != nullptr) {
    GC_WriteBarrier(GC_TopWriteTarget(), fresh->pOwner);
    fresh->pCreator = st.currentArrayOwner;
    Array_SetElement(target, &held, self, index);
  }
  if (RValue_IsRefKind(held.kind)) RValue_Free(&held);
}

void RValue_AssignWithGetter(RValue* dest, const RValue* src, CScriptObject* self, int32_t index) {
  if (dest == src) return;
  if (RValue_IsProperty(src)) {
    PrepareResult(dest);
    Property_CallGetter(src, dest, self, index);
    return;
  }
  RValue_Assign(dest, src);
}

void RValue_AssignWithSetter(RValue* slot, const RValue* newValue, CScriptObject* self, int32_t index) {
  if (slot == newValue) return;
  if (RValue_IsProperty(slot)) {
    Property_CallSetter(slot, newValue, self, index);
    return;
  }
  // The same reference in both: releasing the slot first could free what the
  // new value (a borrowed copy) points at.
  if (RValue_IsRefKind(slot->kind) && slot->kind == newValue->kind && slot->v64 == newValue->v64) {
    slot->flags = newValue->flags;
    return;
  }
  RValue_Assign(slot, newValue);
}
