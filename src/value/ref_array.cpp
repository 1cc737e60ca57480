#include "value/ref_array.h"

#include <cstring>

#include "core/memory_manager.h"
#include "value/array_owner.h"
#include "value/gc.h"
#include "value/gc_write_target.h"
#include "value/ref_string.h"

namespace value_detail {
ArrayState g_array_state;
}  // namespace value_detail

void Array_ResetState() { value_detail::g_array_state = ArrayState{}; }

RefArray* Array_Create() { return Array_CreateSized(0); }

namespace {

// The new owner's array, counted once in copy-on-write mode.
RefArray* NewArrayOf(CArrayOwner* owner) {
  if (owner == nullptr) return nullptr;
  RefArray* array = owner->m_array;
  if (value_detail::g_array_state.copyOnWrite) array->shareCount = 1;
  return array;
}

}  // namespace

RefArray* Array_CreateSized(int32_t count) { return NewArrayOf(CArrayOwner::Make(count)); }

RefArray* Array_CreateUnfilled(int32_t count) { return NewArrayOf(CArrayOwner::MakeUnfilled(count)); }

bool Array_Resize(RefArray* a, int32_t newLength) {
  if (newLength < 0 || newLength > kArrayMaxLength) return false;
  if (newLength == a->length) return true;
  const bool inline_storage = (a->flags & ARRAY_FLAG_INLINE_STORAGE) != 0;
  if (newLength == 0) {
    if (a->pElements != nullptr && !inline_storage) MemoryManager::Free(a->pElements);
    a->pElements = nullptr;
    a->length = 0;
    a->capacity = 0;
    a->flags &= ~static_cast<uint32_t>(ARRAY_FLAG_INLINE_STORAGE);
    return true;
  }
  // The storage grows by half its size at a time, so an array built one
  // push at a time is copied a bounded number of times per element; an
  // array cut below a quarter of its storage gives the rest back (storage in
  // the owner's block has nothing to give back: it stays).
  const bool fits = newLength <= a->capacity && (inline_storage || newLength >= a->capacity / 4);
  if (!fits) {
    int64_t slots = newLength;
    if (newLength > a->length && a->capacity > 0) {
      const int64_t grown = static_cast<int64_t>(a->capacity) + a->capacity / 2;
      if (grown > slots) slots = grown > kArrayMaxLength ? kArrayMaxLength : grown;
    }
    const size_t bytes = sizeof(RValue) * static_cast<size_t>(slots);
    RValue* elements = nullptr;
    if (inline_storage) {
      // The elements leave the owner's block for storage of their own.
      elements = static_cast<RValue*>(MemoryManager::Alloc(bytes, __FILE__, __LINE__, false));
      if (elements == nullptr) return false;  // reported by the memory manager
      const int32_t kept = a->length < newLength ? a->length : newLength;
      std::memcpy(elements, a->pElements, sizeof(RValue) * static_cast<size_t>(kept));
      a->flags &= ~static_cast<uint32_t>(ARRAY_FLAG_INLINE_STORAGE);
    } else {
      elements = static_cast<RValue*>(MemoryManager::Realloc(a->pElements, bytes));
      if (elements == nullptr) return false;  // reported by the memory manager
    }
    a->pElements = elements;
    a->capacity = static_cast<int32_t>(slots);
  }
  RValue* elements = a->pElements;
  for (int32_t i = a->length; i < newLength; ++i) RValue_SetReal(&elements[i], 0.0);
  a->length = newLength;
  return true;
}

RefArray* Array_Copy(RefArray* source, int32_t start, int32_t count) {
  if (source == nullptr) return nullptr;
  if (count == INT32_MAX) count = source->length;
  // The caller keeps the range inside the source; a range outside it is cut
  // to what exists instead of reading past the storage.
  if (start < 0) start = 0;
  if (start > source->length) start = source->length;
  if (count < 0) count = 0;
  if (count > source->length - start) count = source->length - start;
  // Made at its length (a short copy's elements in its owner's block); a
  // copy that cannot be made so is left empty.
  RefArray* copy = count > 0 ? Array_CreateSized(count) : nullptr;
  if (copy == nullptr) copy = Array_Create();
  if (copy == nullptr) return nullptr;
  copy->pCreator = value_detail::g_array_state.currentArrayOwner;
  if (count > 0 && copy->length == count) {
    WriteTargetScope scope(copy->pOwner);
    for (int32_t i = 0; i < count; ++i) RValue_Copy(&copy->pElements[i], &source->pElements[start + i]);
  }
  if (value_detail::g_array_state.copyOnWrite) --source->shareCount;
  return copy;
}

void RValue_CopyArrayByValue(RValue* dest, const RValue* src) {
  dest->kind = src->kind;
  dest->flags = src->flags;
  switch (src->kind & KIND_MASK) {
    case VALUE_STRING:
      dest->pRefString = RefString_AddRef(src->pRefString);
      break;
    case VALUE_ARRAY:
      dest->pRefArray = Array_Copy(src->pRefArray, 0, INT32_MAX);
      break;
    case VALUE_INT32:
      dest->v64 = 0;
      dest->v32 = src->v32;
      break;
    default:
      dest->v64 = src->v64;
      break;
  }
}

void Array_StampCreator(RefArray* a) {
  if (value_detail::g_array_state.copyOnWrite && a != nullptr && a->pCreator == nullptr) a->pCreator = value_detail::g_array_state.currentArrayOwner;
}

void Array_IncShare(RefArray* a) {
  if (value_detail::g_array_state.copyOnWrite && a != nullptr) ++a->shareCount;
}

void Array_DecShare(RefArray* a) {
  if (value_detail::g_array_state.copyOnWrite && a != nullptr) --a->shareCount;
}
