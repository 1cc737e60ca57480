/*
 * Stores the begin script, end script and effect values of a layer and keeps the objects they hold
 * reachable for the garbage collector. The setters go through StoreValue, which makes the layer's
 * proxy when the first struct arrives; from then on the proxy's Mark pushes whatever the three
 * fields hold at that moment. Layer and proxy point at each other, so the proxy has to be detached
 * before the layer's record is reused. Effect descriptions are deep-copied here too, and the
 * instance for layer scripts is created on demand.
 */
#include "world/layer_scripts.h"

#include <cstring>
#include <new>

#include "core/memory_manager.h"
#include "value/arg_getters.h"
#include "value/error.h"
#include "value/gc.h"
#include "value/gc_write_target.h"
#include "value/object_container.h"
#include "value/object_table.h"
#include "world/instance.h"
#include "world/object_def.h"
#include "value/ref_array.h"

CLayerGCProxy::CLayerGCProxy(CLayer* layer)
    : CScriptObject(0, static_cast<int32_t>(VALUE_UNSET)), m_layer(layer) {
  const int32_t slot = GC_AllocObjectSlot(this);
  m_generation = GC_AllocGeneration();
  GC_WidenGenerationBounds(m_generation, slot);
  m_objectKind = OBJECT_KIND_CONTAINER;
  ObjectContainer_Add(this);
}

// Because this operator is noexcept, a null result makes the new-expression yield null without
// running the constructor, so a failed allocation takes no object slot and no container entry.
void* CLayerGCProxy::operator new(size_t size, const std::nothrow_t&) noexcept {
  return MemoryManager::Alloc(size, __FILE__, __LINE__, true);
}

void CLayerGCProxy::operator delete(void* p) noexcept { MemoryManager::Free(p); }

namespace {

// An array is pushed through its owner object, a struct or accessor directly. Kinds outside these
// three push nothing.
void MarkHeld(const RValue* v) {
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

bool IsStruct(const RValue* v) { return v != nullptr && (v->kind & KIND_MASK) == VALUE_OBJECT; }

bool IsMethod(const RValue* v) {
  return IsStruct(v) && v->pObj != nullptr && v->pObj->m_objectKind == OBJECT_KIND_METHOD;
}

// The store of a value into one of the layer's three fields. A struct needs
// the proxy as its collector root: when none can be made the struct is not
// stored and the field takes `none` instead, so no layer ever holds an
// object the collector cannot see.
void StoreValue(CLayer* layer, RValue* field, const RValue* value, const RValue& none) {
  if (IsStruct(value) && layer->m_gcProxy == nullptr) {
    layer->m_gcProxy = new (std::nothrow) CLayerGCProxy(layer);
    if (layer->m_gcProxy == nullptr) value = &none;
  }
  // The scope opens after the proxy may have been made, so even the first struct is copied with
  // its new proxy as the write target. A layer that has never held a struct passes null here.
  WriteTargetScope scope(layer->m_gcProxy);
  RValue_Free(field);
  RValue_Copy(field, value);
}

void SetScript(CLayer* layer, RValue* field, const RValue* value, const char* name) {
  const uint32_t kind = value->kind & KIND_MASK;
  const bool accepted = kind == VALUE_REAL || kind == VALUE_INT32 || kind == VALUE_INT64 ||
                        kind == VALUE_BOOL || IsMethod(value);
  if (!accepted) Error_Raise("%s :: invalid script reference", name);
  RValue none;
  RValue_SetReal(&none, -1.0);
  StoreValue(layer, field, value, none);
}

// A struct counts only when it is a method. Any other value is read as an integer, and a negative
// one means no script: -1 gives false, while 0 is a valid script and gives true.
bool HasScript(const RValue* v) {
  if (IsStruct(v)) return IsMethod(v);
  RValue copy = *v;
  return ZZGetInt32(&copy, 0) >= 0;
}

}  // namespace

bool CLayerGCProxy::Mark(uint32_t* bitmap, int32_t bitmapSize) {
  // When the base class answers false, the three values are not pushed and the same answer goes
  // back to the caller.
  if (!CScriptObject::Mark(bitmap, bitmapSize)) return false;
  if (m_layer != nullptr) {
    MarkHeld(&m_layer->m_beginScript);
    MarkHeld(&m_layer->m_endScript);
    MarkHeld(&m_layer->m_effect);
  }
  return true;
}

// The proxy deletes itself here, so the caller must not touch it afterwards. The variables go
// first, while the object is still whole.
void CLayerGCProxy::Release(bool keepMap) {
  FreeVariables(keepMap, nullptr);
  delete this;
}

void CLayerGCProxy::ReleaseDeferred(bool keepMap, GCDeferredList* list) {
  FreeVariables(keepMap, list);
  delete this;
}

void LayerGCProxy_Detach(CLayerGCProxy* proxy) {
  if (proxy == nullptr) return;
  // The proxy outlives this call until the collector releases it. With the pointer cleared, a late
  // Mark skips the layer, whose record may already be back in its pool.
  proxy->m_layer = nullptr;
  ObjectContainer_Remove(proxy);
}

void CLayer::SetBeginScript(const RValue* value) {
  if (value != nullptr) SetScript(this, &m_beginScript, value, "layer_script_begin");
}

void CLayer::SetEndScript(const RValue* value) {
  if (value != nullptr) SetScript(this, &m_endScript, value, "layer_script_end");
}

bool CLayer::HasBeginScript() const { return HasScript(&m_beginScript); }
bool CLayer::HasEndScript() const { return HasScript(&m_endScript); }

void Layer_SetEffect(CLayer* layer, const RValue* value) {
  if (layer == nullptr || value == nullptr) return;
  RValue none;
  RValue_SetUndefined(&none);
  StoreValue(layer, &layer->m_effect, value, none);
}

// The destination is overwritten without being freed first, so it must not own a name or
// parameters when it is passed in. A source without parameters is a complete copy once the name is
// done.
bool LayerEffectInfo_Copy(LayerEffectInfo* destination, const LayerEffectInfo* source) {
  if (destination == nullptr || source == nullptr) return false;
  *destination = LayerEffectInfo{};
  destination->affectsSingleLayerOnly = source->affectsSingleLayerOnly;
  destination->effectName = Layer_CopyText(source->effectName);
  if (source->paramCount <= 0 || source->params == nullptr) return true;
  auto* params = static_cast<LayerEffectParam*>(
      MemoryManager::Alloc(sizeof(LayerEffectParam) * static_cast<size_t>(source->paramCount), __FILE__,
                           __LINE__, true));
  if (params == nullptr) return false;
  destination->params = params;
  destination->paramCount = source->paramCount;
  for (int32_t i = 0; i < source->paramCount; ++i) {
    const LayerEffectParam& from = source->params[i];
    LayerEffectParam& to = params[i];
    to.name = Layer_CopyText(from.name);
    to.kind = from.kind;
    to.count = from.count;
    size_t each = 0;
    switch (from.kind) {
      case eLayerEffectParam_Float: each = sizeof(float); break;
      case eLayerEffectParam_Int: each = sizeof(int32_t); break;
      case eLayerEffectParam_Bool: each = 1; break;
      case eLayerEffectParam_Texture: each = sizeof(char*); break;
      default: break;
    }
    if (each == 0 || from.count <= 0 || from.values == nullptr) {
      // A known kind with nothing to copy gets count 0, so its count never promises values behind
      // a null pointer. A kind not listed above keeps its count, with no values copied.
      to.count = each == 0 ? to.count : 0;
      continue;
    }
    to.values = MemoryManager::Alloc(each * static_cast<size_t>(from.count), __FILE__, __LINE__, true);
    if (to.values == nullptr) {
      to.count = 0;
      continue;
    }
    // Texture values are pointers to texts, so a byte copy would leave both descriptions sharing
    // them. With count 3, three pointers are allocated and then each text is copied on its own.
    if (from.kind == eLayerEffectParam_Texture) {
      char* const* texts = static_cast<char* const*>(from.values);
      char** copies = static_cast<char**>(to.values);
      for (int32_t k = 0; k < from.count; ++k) copies[k] = Layer_CopyText(texts[k]);
    } else {
      std::memcpy(to.values, from.values, each * static_cast<size_t>(from.count));
    }
  }
  return true;
}

CInstance* Layer_EnsureScriptInstance() {
  // A failed creation is not remembered, so the next call tries again.
  if (CInstance* instance = Layer_GetScriptInstance()) return instance;
  CInstance* instance = Instance_New(0.0f, 0.0f, 0, Object_InternalIndex(), false);
  if (instance == nullptr) return nullptr;
  Instance_Keep(instance);
  Layer_SetScriptInstance(instance);
  return instance;
}
