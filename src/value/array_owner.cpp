#include "value/array_owner.h"

#include <new>

#include "core/memory_manager.h"
#include "value/gc_deferred_list.h"
#include "value/gc.h"
#include "value/gc_mark.h"
#include "value/object_table.h"

namespace {
constexpr int32_t kElementPrefetch = 8;

// The element kinds that refer to a collected object, as bits: numbers and
// strings, most elements, are turned away by one test of the bit.
constexpr uint32_t kReferringKinds = (1u << VALUE_OBJECT) | (1u << VALUE_ACCESSOR) | (1u << VALUE_ARRAY);
static_assert(VALUE_OBJECT < 32 && VALUE_ACCESSOR < 32 && VALUE_ARRAY < 32);
inline bool Refers(uint32_t kind) { return kind < 32 && ((kReferringKinds >> kind) & 1u) != 0; }

// Queues the object an element refers to: an array's owner, a struct or an
// accessor.
inline void QueueElement(const RValue* e) {
  const uint32_t kind = e->kind & KIND_MASK;
  if (!Refers(kind)) return;
  if (kind != VALUE_ARRAY) {
    gc::PushMark(e->pObj, false);
  } else if (e->pRefArray != nullptr) {
    gc::PushMark(e->pRefArray->pOwner, false);
  }
}
}  // namespace

void CArrayOwner::operator delete(void* p) noexcept { MemoryManager::Free(p); }

template <bool kClearElements>
CArrayOwner* CArrayOwner::MakeAt(int32_t count) {
  if (count < 0 || count > kArrayMaxLength) return nullptr;
  const int32_t inline_count = count <= InlineElements() ? count : 0;
  // Not cleared: the constructors write every field of the owner and of its
  // record; the elements are cleared here (a zero value is the number 0 with
  // no flags) unless the caller fills them.
  const size_t bytes = sizeof(CArrayOwner) + sizeof(RefArray) + sizeof(RValue) * static_cast<size_t>(inline_count);
  void* block = MemoryManager::Alloc(bytes, __FILE__, __LINE__, false);
  if (block == nullptr) return nullptr;
  auto* owner = ::new (block) CArrayOwner(inline_count);
  if (inline_count == count) {
    if constexpr (kClearElements) {
      RValue* e = owner->m_array->pElements;
      for (int32_t i = 0; i < inline_count; ++i) {
        e[i].v64 = 0;
        e[i].flags = 0;
        e[i].kind = 0;
      }
    }
    return owner;
  }
  // More elements than the block holds: storage of their own at exactly the
  // count.
  void* elements =
      MemoryManager::Alloc(sizeof(RValue) * static_cast<size_t>(count), __FILE__, __LINE__, kClearElements);
  if (elements != nullptr) {
    RefArray* array = owner->m_array;
    array->pElements = static_cast<RValue*>(elements);
    array->length = count;
    array->capacity = count;
    return owner;
  }
  // Entered in the object table: it goes as any owner goes (it has no
  // elements yet).
  ScriptObject_Free(owner, false);
  return nullptr;
}

CArrayOwner* CArrayOwner::Make(int32_t count) { return MakeAt<true>(count); }
CArrayOwner* CArrayOwner::MakeUnfilled(int32_t count) { return MakeAt<false>(count); }

CArrayOwner::CArrayOwner(int32_t inline_count) : CScriptObject(0, static_cast<int32_t>(VALUE_UNSET)) {
  static_assert(sizeof(CArrayOwner) % alignof(RefArray) == 0 && sizeof(RefArray) % alignof(RValue) == 0);
  // The record follows the owner in its block, which comes uncleared: every
  // field is written.
  m_array = ::new (reinterpret_cast<char*>(this) + sizeof(CArrayOwner)) RefArray{};
  m_array->pOwner = this;
  if (inline_count > 0) {
    m_array->pElements = reinterpret_cast<RValue*>(m_array + 1);
    m_array->length = inline_count;
    m_array->capacity = inline_count;
    m_array->flags = ARRAY_FLAG_INLINE_STORAGE;
  }
  const int32_t slot = GC_AllocObjectSlot(this);
  m_generation = GC_AllocGeneration();
  GC_WidenGenerationBounds(m_generation, slot);
  m_objectKind = OBJECT_KIND_ARRAY_OWNER;
}

CArrayOwner::~CArrayOwner() {
  if (m_array == nullptr) return;
  for (int32_t i = 0; i < m_array->length; ++i) {
    RValue* e = &m_array->pElements[i];
    if (RValue_IsRefKind(e->kind)) RValue_Free(e);
    RValue_SetUndefined(e);
  }
  if (m_array->pElements != nullptr && (m_array->flags & ARRAY_FLAG_INLINE_STORAGE) == 0) {
    MemoryManager::Free(m_array->pElements);
  }
  m_array = nullptr;
}

bool CArrayOwner::Mark(uint32_t* bitmap, int32_t bitmapSize) {
  // An owner without members and weak referrers (nearly every one) needs of
  // CScriptObject::Mark only its own mark and its prototype's queueing.
  if (m_slotMap == nullptr && m_directSlots == nullptr && m_weakRefCount == 0) {
    if (!gc::MarkOnly(this, bitmap, bitmapSize)) return false;
    if (m_prototype != nullptr) gc::PushMark(m_prototype, false);
  } else if (!CScriptObject::Mark(bitmap, bitmapSize)) {
    return false;
  }
  if (m_array == nullptr) return true;
  const RValue* elements = m_array->pElements;
  const int32_t length = m_array->length;
  int32_t i = 0;
  // Queueing reads the element's object: while there are elements this far
  // ahead, the one there is fetched; the last ones (all of a short array)
  // are queued without the look ahead.
  for (; i + kElementPrefetch < length; ++i) {
    const RValue* ahead = &elements[i + kElementPrefetch];
    const uint32_t kind = ahead->kind & KIND_MASK;
    if ((kind == VALUE_OBJECT || kind == VALUE_ACCESSOR) && ahead->pObj != nullptr) {
      __builtin_prefetch(&ahead->pObj->m_flags, 1, 1);
    }
    QueueElement(&elements[i]);
  }
  for (; i < length; ++i) QueueElement(&elements[i]);
  return true;
}

void CArrayOwner::Release(bool keepMap) {
  FreeVariables(keepMap, nullptr);
  delete this;
}

void CArrayOwner::ReleaseDeferred(bool keepMap, GCDeferredList* list) {
  FreeVariables(keepMap, list);
  if (RefArray* array = m_array) {
    // Releasing an element never reaches this array's storage or length:
    // both are read once.
    RValue* const elements = array->pElements;
    const int32_t length = array->length;
    for (int32_t i = 0; i < length; ++i) {
      RValue* e = &elements[i];
      // An element that owns nothing is left as it is: with the length 0
      // nothing reads it again before its storage goes.
      if (!RValue_IsRefKind(e->kind)) continue;
      const uint32_t kind = e->kind & KIND_MASK;
      if (list != nullptr && (kind == VALUE_STRING || kind == VALUE_ARRAY)) {
        // Lives in element storage: the storage stays until this owner is
        // deleted, after the main thread has processed the list.
        DeferredList_AddValue(list, e, false);
        continue;
      }
      RValue_Free(e);
      RValue_SetUndefined(e);
    }
    array->length = 0;
  }
  if (list == nullptr) {
    delete this;
    return;
  }
  DeferredList_AddArrayOwner(list, this);
}
