#include "world/layer_instances.h"

#include <cmath>

#include "core/console.h"
#include "value/convert.h"
#include "world/layer_ops.h"
#include "world/instance.h"
#include "world/instance_commands.h"
#include "world/room.h"
#include "services/run_state.h"

namespace {

constexpr uint32_t kOnLayer = INSTANCE_FLAG_ON_LAYER;

LinkedList<CLayerElement>& ElementList(CLayer* layer) { return layer->m_elements; }

void ClearOnLayer(CInstance* inst) {
  inst->m_instanceFlags &= ~kOnLayer;
  inst->m_layerID = -1;
}

// The instance element of the id in the room's map, with its layer.
CLayerInstanceElement* ElementOf(CRoom* room, int32_t instance_id) {
  return InstanceElementMap_Find(room, instance_id);
}

// Steps 2-4 of taking an instance off a layer, shared by the instance and
// the id forms. `inst` may be null (the id form). With a batch the maps
// keep the element's entries until the batch's end (LayerLeaveBatch).
void RemoveFromLayer(CRoom* room, CLayer* layer, int32_t instance_id, CInstance* inst,
                     LayerLeaveBatch* batch = nullptr) {
  CRoomLayers* r = Room_Layers(room);
  CLayerInstanceElement* e = ElementOf(room, instance_id);
  if (e == nullptr || e->m_layer == nullptr) return;
  if (e->m_layer != layer) {
    DebugOutputConsole.Output("Layer system integrity compromised, instance %d not on layer %d\n", instance_id,
                              layer->m_id);
    return;
  }
  if (batch == nullptr) {
    r->elementMap.Remove(e->m_id);
    r->instanceElementMap.Remove(instance_id);
  }
  ElementList(layer).Remove(e);
  if (r->lastElement == e) r->lastElement = nullptr;
  if (batch != nullptr) batch->Note(e->m_id, instance_id);
  Layer_FreeElement(e);
  if (inst != nullptr) ClearOnLayer(inst);
  if (layer->m_dynamic && layer->m_elements.count == 0) Layer_Destroy(room, layer->m_id);
}

}  // namespace

LayerLeaveBatch::LayerLeaveBatch(CRoom* room) : room_(room) {}

void LayerLeaveBatch::Leave(CInstance* instance) {
  if (instance == nullptr || (instance->m_instanceFlags & kOnLayer) == 0) return;
  const int32_t id = instance->m_layerID;
  CLayer* layer = hintLayer_ != nullptr && hintId_ == id ? hintLayer_
                  : room_ != nullptr                    ? Layer_FindById(room_, id)
                                                        : nullptr;
  if (layer != nullptr) {
    // A dynamic layer goes with its last element: then it is not kept.
    const bool may_go = layer->m_dynamic && layer->m_elements.count <= 1;
    hintId_ = id;
    hintLayer_ = may_go ? nullptr : layer;
    RemoveFromLayer(room_, layer, instance->m_id, instance, this);
  }
  // Off every layer, whether or not the layer held its element.
  ClearOnLayer(instance);
}

void LayerLeaveBatch::Note(int32_t element_id, int32_t instance_id) {
  removed_.push_back({element_id, instance_id});
}

void LayerLeaveBatch::Finish() {
  if (removed_.empty()) return;
  if (CRoomLayers* r = Room_Layers(room_)) {
    int32_t left = 0;
    for (const CLayer* l = r->layers.first; l != nullptr; l = l->m_next) left += l->m_elements.count;
    if (static_cast<size_t>(left) <= removed_.size()) {
      // The maps made again from the elements the layers still hold: at
      // most as many insertions as the removals they replace, into arrays
      // sized for what is left (zeroing the old size again would write the
      // whole of both arrays for a few entries).
      r->elementMap.ClearFor(left);
      r->instanceElementMap.ClearFor(left);
      for (CLayer* l = r->layers.first; l != nullptr; l = l->m_next) {
        for (CLayerElement* e = l->m_elements.first; e != nullptr; e = e->m_next) {
          r->elementMap.Insert(e->m_id, e);
          if (e->m_type == eLayerElementType_Instance) {
            r->instanceElementMap.Insert(static_cast<CLayerInstanceElement*>(e)->m_instanceId, e);
          }
        }
      }
    } else {
      for (const Removed& gone : removed_) {
        r->elementMap.Remove(gone.element_id);
        r->instanceElementMap.Remove(gone.instance_id);
      }
    }
  }
  removed_.clear();
}

void Layer_AddInstanceAtDepth(CRoom* room, CInstance* instance, CLayer* near) {
  if (!Layer_LayersInUse() || room == nullptr || instance == nullptr) return;
  if (instance->m_instanceFlags & kOnLayer) return;
  CLayer* target = Layer_FindById(room, instance->m_layerID);
  if (!Layer_TakesNewElements(target)) {
    const int32_t d = Real_ToInt32(instance->depth);  // NaN, out of range: INT32_MIN
    target = Layer_FindAtDepth(room, d, true, near);
    if (target == nullptr) target = Layer_CreateDynamic(room, d, near);
  }
  Layer_AddInstance(room, target, instance);
}

void Layer_ReserveInstanceElements(CRoom* room, int32_t count) {
  CRoomLayers* r = Room_Layers(room);
  if (r == nullptr || count <= 0) return;
  r->elementMap.Reserve(r->elementMap.Count() + count);
  r->instanceElementMap.Reserve(r->instanceElementMap.Count() + count);
}

void Layer_AddInstance(CRoom* room, CLayer* layer, CInstance* instance) {
  if (room == nullptr || !Layer_TakesNewElements(layer) || instance == nullptr) return;
  if (instance->m_instanceFlags & kOnLayer) return;
  CLayerInstanceElement* e = ElementOf(room, instance->m_id);
  const bool found = e != nullptr;
  if (found && e->m_instance != nullptr) {
    DebugOutputConsole.Output("Attempting to add instance %d multiple times to a layer\n", instance->m_id);
    return;
  }
  if (!found) {
    e = Layer_NewInstanceElement();
    if (e == nullptr) return;
    e->m_id = Layer_NewElementId();
    e->m_instanceId = instance->m_id;
  }
  e->m_instance = instance;
  instance->m_instanceFlags |= kOnLayer;
  instance->m_layerID = layer->m_id;
  instance->depth = static_cast<float>(layer->m_depth);
  e->m_active = 1;
  if (!found) {
    Layer_InsertElement(room, layer, e, (instance->m_instanceFlags & INSTANCE_FLAG_IN_DEACTIVATED_LIST) != 0);
  } else if (instance->m_instanceFlags & INSTANCE_FLAG_DEACTIVATED) {
    Layer_RepositionInstance(room, instance);
  }
}

void Layer_RepositionInstance(CRoom* room, CInstance* instance) {
  if (!Layer_LayersInUse() || room == nullptr || instance == nullptr) return;
  if ((instance->m_instanceFlags & kOnLayer) == 0) return;
  CLayerInstanceElement* e = ElementOf(room, instance->m_id);
  if (e == nullptr || e->m_layer == nullptr) return;
  LinkedList<CLayerElement>& list = ElementList(e->m_layer);
  list.Remove(e);
  if (instance->m_instanceFlags & INSTANCE_FLAG_DEACTIVATED) list.PushBack(e); else list.PushFront(e);
}

void Layer_MoveDeactivatedToEnd(CLayer* layer) {
  if (layer == nullptr) return;
  LinkedList<CLayerElement>& list = ElementList(layer);
  // Walk from the back; moved elements land behind the walk's start, so
  // each is visited once.
  CLayerElement* stop = list.last;
  for (CLayerElement* e = list.last; e != nullptr;) {
    CLayerElement* prev = e->m_prev;
    if (e->m_type == eLayerElementType_Instance) {
      CInstance* inst = static_cast<CLayerInstanceElement*>(e)->m_instance;
      if (inst != nullptr && (inst->m_instanceFlags & INSTANCE_FLAG_DEACTIVATED) && e != stop) {
        list.Remove(e);
        list.PushBack(e);
      }
    }
    e = prev;
  }
}

void Layer_RemoveInstance(CRoom* room, CLayer* layer, CInstance* instance) {
  if (room == nullptr || layer == nullptr || instance == nullptr) return;
  if ((instance->m_instanceFlags & kOnLayer) == 0) return;
  RemoveFromLayer(room, layer, instance->m_id, instance);
}

void Layer_RemoveInstanceById(CRoom* room, CLayer* layer, int32_t instance_id) {
  if (room == nullptr || layer == nullptr || instance_id == -1) return;
  RemoveFromLayer(room, layer, instance_id, nullptr);
}

void Layer_RemoveInstanceFromItsLayer(CRoom* room, CInstance* instance) {
  if (instance == nullptr || (instance->m_instanceFlags & kOnLayer) == 0) return;
  CLayer* layer = room != nullptr ? Layer_FindById(room, instance->m_layerID) : nullptr;
  if (layer != nullptr) {
    Layer_RemoveInstance(room, layer, instance);
    // A layer that does not hold the element leaves the mark as it was.
    if ((instance->m_instanceFlags & kOnLayer) != 0 && InstanceElementMap_Find(room, instance->m_id) == nullptr) {
      ClearOnLayer(instance);
    }
  } else {
    ClearOnLayer(instance);
  }
}

void Layer_DropUnboundInstanceElements(CRoom* room, CLayer* layer) {
  if (room == nullptr || layer == nullptr) return;
  const int32_t layer_id = layer->m_id;
  for (CLayerElement* e = layer->m_elements.first; e != nullptr;) {
    CLayerElement* next = e->m_next;
    if (e->m_type == eLayerElementType_Instance && static_cast<CLayerInstanceElement*>(e)->m_instance == nullptr) {
      CLayer* owner = nullptr;
      if (CLayerElement* found = Layer_FindElementById(room, e->m_id, &owner)) {
        Layer_RemoveElement(room, owner, found, false);
        if (owner != nullptr && owner->m_dynamic && owner->m_elements.count == 0) {
          Layer_Destroy(room, owner->m_id);
          if (owner->m_id != layer_id || Layer_FindById(room, layer_id) == nullptr) return;
        }
      }
    }
    e = next;
  }
}

void Layer_UpdateInstanceDepth(CInstance* instance) {
  CRoom* room = Run_Room;
  if (room == nullptr || instance == nullptr || (instance->m_instanceFlags & kOnLayer) == 0) return;
  CLayer* layer = Layer_FindById(room, instance->m_layerID);
  if (layer == nullptr) return;
  const int32_t d = Real_ToInt32(instance->depth);  // NaN, out of range: INT32_MIN
  if (d == layer->m_depth) return;
  if (std::fabs(instance->depth - static_cast<float>(layer->m_depth)) < 20.0f && layer->m_dynamic &&
      layer->m_elements.count == 1) {
    const CLayerElement* only = layer->m_elements.first;
    if (only->m_type == eLayerElementType_Instance &&
        static_cast<const CLayerInstanceElement*>(only)->m_instance == instance) {
      Layer_SetDepth(room, layer, d, true);
      return;
    }
  }
  // The new layer is near the old one: start the search from a neighbour
  // (the old layer itself goes when the removal leaves it empty and dynamic).
  CLayer* near = layer->m_next != nullptr ? layer->m_next : layer->m_prev;
  Layer_RemoveInstance(room, layer, instance);
  instance->m_layerID = -1;
  Layer_AddInstanceAtDepth(room, instance, near);
}

int32_t Layer_GetInstanceElementId(CRoom* room, int32_t instance_id) {
  const CLayerInstanceElement* e = InstanceElementMap_Find(room, instance_id);
  return e != nullptr ? e->m_id : -1;
}

void Layer_DestroyElementInstances(int32_t instance_id) {
  if (instance_id == -14) return;
  Instance_DestroyTarget(nullptr, nullptr, instance_id, true, false);
}
