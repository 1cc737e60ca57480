// stand-in: see layer_stand_in.h.
#include "layer/layer_stand_in.h"

#include <algorithm>
#include <memory>
#include <unordered_map>

#include "core/console.h"
#include "world/instance.h"

namespace {

struct LayerStandIn {
  std::unordered_map<const CRoom*, std::unique_ptr<CLayerMap>> maps;
  std::vector<std::unique_ptr<CLayer>> layers;
};

LayerStandIn& Layers() {
  static LayerStandIn state;
  return state;
}

void DestroyLayer(CRoom* room, CLayer* layer) {
  if (CLayerMap* map = Room_LayerMap(room)) {
    auto& slots = map->slots;
    slots.erase(std::remove_if(slots.begin(), slots.end(),
                               [layer](const CLayerMap::Slot& s) { return s.layer == layer; }),
                slots.end());
  }
  auto& layers = Layers().layers;
  layers.erase(std::remove_if(layers.begin(), layers.end(),
                              [layer](const std::unique_ptr<CLayer>& l) { return l.get() == layer; }),
               layers.end());
}

}  // namespace

CLayerMap* Room_LayerMap(const CRoom* room) {
  if (!room) return nullptr;
  auto& maps = Layers().maps;
  auto it = maps.find(room);
  return it == maps.end() ? nullptr : it->second.get();
}

int32_t LayerMap_FindSlot(const CLayerMap* map, int32_t id) {
  if (!map) return -1;
  for (size_t i = 0; i < map->slots.size(); ++i) {
    if (map->slots[i].id == id) return static_cast<int32_t>(i);
  }
  return -1;
}

CLayer* LayerMap_SlotLayer(const CLayerMap* map, int32_t slot) {
  if (!map || slot < 0 || static_cast<size_t>(slot) >= map->slots.size()) return nullptr;
  return map->slots[static_cast<size_t>(slot)].layer;
}

CLayer* Layer_Create(CRoom* room, int32_t id, int32_t depth, bool dynamic) {
  if (!room) return nullptr;
  LayerStandIn& state = Layers();
  std::unique_ptr<CLayerMap>& map = state.maps[room];
  if (!map) map = std::make_unique<CLayerMap>();
  state.layers.push_back(std::make_unique<CLayer>());
  CLayer* layer = state.layers.back().get();
  layer->m_id = id;
  layer->m_depth = depth;
  layer->m_dynamic = dynamic;
  map->slots.push_back({id, layer});
  return layer;
}

void Layer_AddInstance(CRoom* room, CLayer* layer, CInstance* instance) {
  if (!room || !layer || !instance) return;
  if (instance->m_instanceFlags & INSTANCE_FLAG_ON_LAYER) return;
  auto& list = layer->m_instances;
  if (std::find(list.begin(), list.end(), instance) != list.end()) {
    DebugOutputConsole.Output("Attempting to add instance %d multiple times to a layer\n",
                              instance->m_id);
  } else {
    list.push_back(instance);
  }
  instance->m_instanceFlags |= INSTANCE_FLAG_ON_LAYER;
  instance->m_layerID = layer->m_id;
  instance->depth = static_cast<float>(layer->m_depth);
}

void Layer_RemoveInstance(CRoom* room, CLayer* layer, CInstance* instance) {
  if (!layer || !instance) return;
  auto& list = layer->m_instances;
  list.erase(std::remove(list.begin(), list.end(), instance), list.end());
  instance->m_instanceFlags &= ~static_cast<uint32_t>(INSTANCE_FLAG_ON_LAYER);
  if (layer->m_dynamic && list.empty()) DestroyLayer(room, layer);
}

void Layer_StandInReset() {
  LayerStandIn& state = Layers();
  state.maps.clear();
  state.layers.clear();
}
