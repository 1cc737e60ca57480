// A layer's three script values (begin script, end script, effect) and the
// collector proxy that keeps the objects they hold alive. A layer is not a
// script object; the first time a struct is stored into one of the three
// values the layer gets a proxy (object kind 7) that sits in the global
// object container and marks the three values whenever it is marked. The
// proxy lives until the layer's contents are freed.
#pragma once

#include <cstdint>

#include "world/layer_records.h"
#include "value/script_object.h"

class CInstance;
struct GCDeferredList;

class CLayerGCProxy : public CScriptObject {
 public:
  // No slots, new variables unset; entered in the object table in the
  // allocation generation, object kind 7, and in the global object container
  // when there is one.
  explicit CLayerGCProxy(CLayer* layer);
  ~CLayerGCProxy() override = default;

  // Proxies come from the memory manager, so that a failed allocation shows
  // as a null proxy.
  static void* operator new(size_t size, const std::nothrow_t&) noexcept;
  static void operator delete(void* p) noexcept;

  bool Mark(uint32_t* bitmap, int32_t bitmapSize) override;
  void Release(bool keepMap) override;
  void ReleaseDeferred(bool keepMap, GCDeferredList* list) override;

  CLayer* m_layer = nullptr;  // null once the layer let go of it
};

// Clears the proxy's layer and takes it out of the global object container;
// the collector frees it later.
void LayerGCProxy_Detach(CLayerGCProxy* proxy);

// The instance layer scripts run with (the engine's internal object at
// (0, 0), id 0, no Create event, kept by the object container), made on
// first use; null when it cannot be made.
CInstance* Layer_EnsureScriptInstance();

// Stores the effect value without checks (the room's effect-layer list is
// the caller's).
void Layer_SetEffect(CLayer* layer, const RValue* value);

// Deep copy: owned name, parameters with owned names and values.
// False (destination left empty) when memory runs out.
bool LayerEffectInfo_Copy(LayerEffectInfo* destination, const LayerEffectInfo* source);
