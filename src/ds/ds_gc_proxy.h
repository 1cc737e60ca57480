// The collector proxy of a data-structure container: a collected object
// (object kind 7, no script-visible variables) that represents one container
// towards the garbage collector. While attached it sits in the global object
// container, so it and everything its container holds stay reachable; its
// Mark queues the arrays, structs, methods and accessors the container holds.
//
// A container holds at most one proxy, null until the first store of a value
// that needs one (the store discipline below). Clearing or destroying the
// container detaches the proxy; the collector later frees it.
//
// The store discipline, around every copy of a value into a container:
//   DS_EnsureProxy(container->m_proxy, kind, container, value);
//   WriteTargetScope scope(container->m_proxy);   // null is fine
//   RValue_Free(slot) (when overwriting), then copy kind word, flags and
//   payload with RValue_CopyRef.
#pragma once

#include <cstdint>

#include "value/rvalue.h"
#include "value/script_object.h"

struct GCDeferredList;

class CDsGCProxy : public CScriptObject {
 public:
  // No variable slots, new variables unset; entered in the object table in
  // the allocation generation, object kind 7; added to the global object
  // container when there is one.
  CDsGCProxy(int32_t kind, void* container);
  ~CDsGCProxy() override = default;

  // Base marking; when newly marked, queues every held value that refers to a
  // collected object (by the proxy's kind; nothing once detached).
  bool Mark(uint32_t* bitmap, int32_t bitmapSize) override;
  // Frees the variables and deletes the proxy.
  void Release(bool keepMap) override;
  void ReleaseDeferred(bool keepMap, GCDeferredList* list) override;

  // kind := -1, out of the global object container. The container then
  // forgets the proxy (DS_DetachProxy does both).
  void Detach();

  int32_t m_kind = -1;           // 1 to 6; -1 once detached
  void* m_container = nullptr;   // the container it represents
};

// True for the kinds a container's proxy must keep alive: array (2), struct
// or method (6), accessor (11) — the low 24 bits of the kind word.
bool DS_ValueNeedsProxy(const RValue* v);

// Creates the container's proxy when it has none and the value needs one;
// returns the proxy (possibly null). Never fails the store: without memory
// the container simply has no proxy.
CDsGCProxy* DS_EnsureProxy(CDsGCProxy*& proxy, int32_t kind, void* container, const RValue* v);
// Creates the proxy when there is none, whatever is stored (copies from a
// container that has one). Returns it (possibly null).
CDsGCProxy* DS_CreateProxy(CDsGCProxy*& proxy, int32_t kind, void* container);
// Detach + forget; null does nothing.
void DS_DetachProxy(CDsGCProxy*& proxy);

// Queues the collected object behind an array (its owner), struct, method or
// accessor value with GC_PushMark (not forced); other kinds are skipped.
// Called by the families' MarkValues while their proxy is marked.
void DS_MarkValue(const RValue* v);

// Proxies constructed since the last reset (tests).
int64_t DS_ProxyCreatedCount();
