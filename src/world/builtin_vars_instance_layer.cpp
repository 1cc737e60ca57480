// The engine-wide rows registered among the instance rows (async_load,
// event_data, iap_data, display_aa, delta_time, webgl_enabled) and the layer
// and sequence rows of an instance.
#include "services/async_event.h"
#include "services/frame_values.h"
#include "gfx/graphics.h"
#include "world/layer_instances.h"
#include "world/layer_ops.h"
#include "value/arg_getters.h"
#include "world/builtin_vars_instance_internal.h"

namespace vm::bvinst {
namespace {

// ---- Engine-wide values ----------------------------------------------------------

bool GetAsyncLoad(CInstance*, int32_t, RValue* result) {
  RValue_SetRef(result, kRefTagDsMap, AsyncLoadMapIndex);
  return true;
}

bool GetEventData(CInstance*, int32_t, RValue* result) {
  RValue_SetRef(result, kRefTagDsMap, EventDataMapIndex);
  return true;
}

// In-app purchases are not offered on this platform: no map, ever.
bool GetIapData(CInstance*, int32_t, RValue* result) {
  RValue_SetRef(result, kRefTagDsMap, -1);
  return true;
}

bool GetDisplayAA(CInstance*, int32_t, RValue* result) {
  RValue_SetReal(result, static_cast<double>(MultisampleMask));
  return true;
}

bool GetDeltaTime(CInstance*, int32_t, RValue* result) {
  RValue_SetReal(result, static_cast<double>(DeltaTime));
  return true;
}

bool GetWebGLEnabled(CInstance*, int32_t, RValue* result) {
  RValue_SetReal(result, 1.0);
  return true;
}

// ---- Layer ----------------------------------------------------------------------------

// The layer that the running room's map holds under an id, or null.
CLayer* RoomLayer(int32_t id) { return Layer_FindById(Run_Room, id); }

// Layers the engine made by itself are not shown to scripts.
void GetLayer(CInstance& instance, int32_t, RValue* result) {
  double id = -1.0;
  if ((instance.m_instanceFlags & INSTANCE_FLAG_ON_LAYER) != 0) {
    const CLayer* layer = RoomLayer(instance.m_layerID);
    if (layer && !layer->m_dynamic) id = static_cast<double>(instance.m_layerID);
  }
  RValue_SetReal(result, id);
}

// Off the current layer, then onto the layer of the new id when the running
// room has one; otherwise the id is kept without the instance being on a layer.
bool SetLayer(CInstance& instance, int32_t, const RValue* value) {
  if ((instance.m_instanceFlags & INSTANCE_FLAG_ON_LAYER) != 0) {
    if (CLayer* current = RoomLayer(instance.m_layerID)) {
      Layer_RemoveInstance(Run_Room, current, &instance);
    } else {
      instance.m_instanceFlags &= ~static_cast<uint32_t>(INSTANCE_FLAG_ON_LAYER);
      instance.m_layerID = -1;
    }
  }
  instance.m_layerID = TruncatedInt(NumberOf(value));
  if (CLayer* layer = RoomLayer(instance.m_layerID)) {
    Layer_AddInstance(Run_Room, layer, &instance);
  }
  return true;
}

// ---- Sequences ------------------------------------------------------------------------

void GetSequenceInstance(CInstance& instance, int32_t, RValue* result) {
  if (instance.m_pSequenceInstance) {
    RValue_SetObject(result, instance.m_pSequenceInstance);
  } else {
    RValue_SetUndefined(result);
  }
}

bool SetDrawnBySequence(CInstance& instance, int32_t, const RValue* value) {
  SetFlagBit(instance, INSTANCE_FLAG_SEQUENCE_DRAWN, ZZGetBool(value, 0));
  return true;
}

}  // namespace

void AddEventMapRows() {
  Variable_BuiltIn_Add("async_load", GetAsyncLoad, nullptr);
  Variable_BuiltIn_Add("event_data", GetEventData, nullptr);
  Variable_BuiltIn_Add("iap_data", GetIapData, nullptr);
}

void AddDisplayRows() {
  Variable_BuiltIn_Add("display_aa", GetDisplayAA, nullptr);
  Variable_BuiltIn_Add("delta_time", GetDeltaTime, nullptr);
  Variable_BuiltIn_Add("webgl_enabled", GetWebGLEnabled, nullptr);
}

void AddLayerRows() {
  Variable_BuiltIn_Add("layer", Getter<GetLayer>, Setter<SetLayer>);
  Variable_BuiltIn_Add("in_sequence", Getter<GetFlag<INSTANCE_FLAG_SEQUENCE_DRIVEN>>, nullptr);
  Variable_BuiltIn_Add("sequence_instance", Getter<GetSequenceInstance>, nullptr);
  Variable_BuiltIn_Add("drawn_by_sequence", Getter<GetFlag<INSTANCE_FLAG_SEQUENCE_DRAWN>>,
                       Setter<SetDrawnBySequence>);
}

}  // namespace vm::bvinst
