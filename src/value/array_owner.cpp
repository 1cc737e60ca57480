#include "value/array_owner.h"

#include "core/memory_manager.h"
#include "value/gc_deferred_list.h"
#include "value/gc.h"
#include "value/object_table.h"

namespace {
constexpr int32_t kElementPrefetch = 8;
}  // namespace

CArrayOwner::CArrayOwner() : CScriptObject(0, static_cast<int32_t>(VALUE_UNSET)) {
  m_array = static_cast<RefArray*>(MemoryManager::Alloc(sizeof(RefArray), __FILE__, __LINE__, true));
  if (m_array != nullptr) m_array->pOwner = this;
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
  if (m_array->pElements != nullptr) MemoryManager::Free(m_array->pElements);
  MemoryManager::Free(m_array);
  m_array = nullptr;
}

bool CArrayOwner::Mark(uint32_t* bitmap, int32_t bitmapSize) {
  if (!CScriptObject::Mark(bitmap, bitmapSize)) return false;
  if (m_array == nullptr) return true;
  const RValue* elements = m_array->pElements;
  const int32_t length = m_array->length;
  for (int32_t i = 0; i < length; ++i) {
    // Queueing reads the element's object: fetch the one this far ahead.
    if (i + kElementPrefetch < length) {
      const RValue* ahead = &elements[i + kElementPrefetch];
      const uint32_t kind = ahead->kind & KIND_MASK;
      if ((kind == VALUE_OBJECT || kind == VALUE_ACCESSOR) && ahead->pObj != nullptr) {
        __builtin_prefetch(&ahead->pObj->m_flags, 1, 1);
      }
    }
    const RValue* e = &elements[i];
    switch (e->kind & KIND_MASK) {
      case VALUE_ARRAY:
        if (e->pRefArray != nullptr) GC_PushMark(e->pRefArray->pOwner, false);
        break;
      case VALUE_OBJECT:
      case VALUE_ACCESSOR:
        GC_PushMark(e->pObj, false);
        break;
      default:
        break;
    }
  }
  return true;
}

void CArrayOwner::Release(bool keepMap) {
  FreeVariables(keepMap, nullptr);
  delete this;
}

void CArrayOwner::ReleaseDeferred(bool keepMap, GCDeferredList* list) {
  FreeVariables(keepMap, list);
  if (m_array != nullptr) {
    for (int32_t i = 0; i < m_array->length; ++i) {
      RValue* e = &m_array->pElements[i];
      const uint32_t kind = e->kind & KIND_MASK;
      if (list != nullptr && (kind == VALUE_STRING || kind == VALUE_ARRAY)) {
        // Lives in element storage: the storage stays until this owner is
        // deleted, after the main thread has processed the list.
        DeferredList_AddValue(list, e, false);
        continue;
      }
      if (RValue_IsRefKind(e->kind)) RValue_Free(e);
      RValue_SetUndefined(e);
    }
    m_array->length = 0;
  }
  if (list == nullptr) {
    delete this;
    return;
  }
  DeferredList_AddArrayOwner(list, this);
}
