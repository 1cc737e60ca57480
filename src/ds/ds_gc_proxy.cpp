/*
 * Represents a data-structure container towards the garbage collector while marking runs.
 * DS_EnsureProxy makes the proxy when a value to be stored refers to a collected object, and the
 * constructor enters it in the collector's books. Marking then goes from Mark, through the family
 * walk chosen by the stored kind, to DS_MarkValue, which pushes the object behind each held value.
 * DS_DetachProxy cuts the link from both sides, and deletion is left to Release or
 * ReleaseDeferred.
 */
#include "ds/ds_gc_proxy.h"

#include <atomic>
#include <new>

#include "ds/ds_families.h"
#include "ds/ds_store.h"
#include "value/gc.h"
#include "value/object_container.h"
#include "value/object_table.h"
#include "value/ref_array.h"

namespace {

std::atomic<int64_t> s_proxiesCreated{0};

}  // namespace

CDsGCProxy::CDsGCProxy(int32_t kind, void* container)
    : CScriptObject(0, static_cast<int32_t>(VALUE_UNSET)), m_kind(kind), m_container(container) {
  // The slot is taken first because widening the generation bounds needs both the generation and
  // the slot.
  const int32_t slot = GC_AllocObjectSlot(this);
  m_generation = GC_AllocGeneration();
  GC_WidenGenerationBounds(m_generation, slot);
  m_objectKind = OBJECT_KIND_CONTAINER;
  ObjectContainer_Add(this);
  s_proxiesCreated.fetch_add(1, std::memory_order_relaxed);
}

bool CDsGCProxy::Mark(uint32_t* bitmap, int32_t bitmapSize) {
  // False from the base ends the walk, so a proxy met again does not queue its container's values
  // twice.
  if (!CScriptObject::Mark(bitmap, bitmapSize)) return false;
  if (m_container == nullptr) return true;
  switch (m_kind) {
    case DS_KIND_MAP: DS_MapMarkValues(static_cast<const CDsMap*>(m_container)); break;
    case DS_KIND_LIST: DS_ListMarkValues(static_cast<const CDsList*>(m_container)); break;
    case DS_KIND_STACK: DS_StackMarkValues(static_cast<const CDsStack*>(m_container)); break;
    case DS_KIND_QUEUE: DS_QueueMarkValues(static_cast<const CDsQueue*>(m_container)); break;
    case DS_KIND_GRID: DS_GridMarkValues(static_cast<const CDsGrid*>(m_container)); break;
    case DS_KIND_PRIORITY:
      DS_PriorityMarkValues(static_cast<const CDsPriority*>(m_container));
      break;
    default: break;  // detached
  }
  return true;
}

void CDsGCProxy::Release(bool keepMap) {
  FreeVariables(keepMap, nullptr);
  delete this;
}

void CDsGCProxy::ReleaseDeferred(bool keepMap, GCDeferredList* list) {
  FreeVariables(keepMap, list);
  delete this;
}

void CDsGCProxy::Detach() {
  // Should the collector still mark the proxy after this, the null container makes Mark return
  // before it touches storage that may be gone.
  m_kind = -1;
  m_container = nullptr;
  ObjectContainer_Remove(this);
}

bool DS_ValueNeedsProxy(const RValue* v) {
  if (v == nullptr) return false;
  const uint32_t kind = v->kind & KIND_MASK;
  return kind == VALUE_ARRAY || kind == VALUE_OBJECT || kind == VALUE_ACCESSOR;
}

CDsGCProxy* DS_CreateProxy(CDsGCProxy*& proxy, int32_t kind, void* container) {
  if (proxy != nullptr) return proxy;
  // Without memory the container goes on without a proxy.
  proxy = new (std::nothrow) CDsGCProxy(kind, container);
  return proxy;
}

CDsGCProxy* DS_EnsureProxy(CDsGCProxy*& proxy, int32_t kind, void* container, const RValue* v) {
  // An existing proxy is returned even for a plain number, since the caller still needs it as the
  // write target.
  if (proxy != nullptr || !DS_ValueNeedsProxy(v)) return proxy;
  return DS_CreateProxy(proxy, kind, container);
}

void DS_DetachProxy(CDsGCProxy*& proxy) {
  if (proxy == nullptr) return;
  proxy->Detach();
  proxy = nullptr;
}

void DS_MarkValue(const RValue* v) {
  if (v == nullptr) return;
  switch (v->kind & KIND_MASK) {
    case VALUE_ARRAY:
      if (v->pRefArray != nullptr) GC_PushMark(v->pRefArray->pOwner, false);
      break;
    case VALUE_OBJECT:
    case VALUE_ACCESSOR:
      GC_PushMark(v->pObj, false);
      break;
    default: break;
  }
}

int64_t DS_ProxyCreatedCount() { return s_proxiesCreated.load(std::memory_order_relaxed); }
