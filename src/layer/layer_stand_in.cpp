// stand-in: see layer_stand_in.h.
#include "layer/layer_stand_in.h"

#include <algorithm>
#include <memory>
#include <unordered_map>

#include "core/console.h"
#include "world/instance.h"

namespace {

// Keeps the layers of all rooms in one process-wide state and moves instances between them. The
// layers are owned by a single list, while each room's map only points at them, so deleting a
// layer means dropping its slot as well. An instance's on-layer flag, layer id and depth are set
// together when it is added. Dynamic layers come into being when an instance needs a depth that
// has none, and go when their last instance is taken off.
struct LayerStandIn {
  // Keyed by the room's address, so a room's entry must go before the room does, or a new room at
  // that address would inherit it. The maps sit behind pointers and keep their address when the
  // table grows.
  std::unordered_map<const CRoom*, std::unique_ptr<CLayerMap>> maps;
  // The owner of every layer. Layers are allocated one by one, so the raw pointers in slots stay
  // valid when this vector grows or closes a gap.
  std::vector<std::unique_ptr<CLayer>> layers;
  // Ids of the layers the engine makes for a depth.
  int32_t next_dynamic_id = 0x10000000;
};

// Built on first use, so it is ready even for calls made during static initialisation.
LayerStandIn& Layers() {
  static LayerStandIn state;
  return state;
}

void DestroyLayer(CRoom* room, CLayer* layer) {
  // Slots go first, as they hold plain pointers that would dangle once the layer is freed below.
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
    // The first slot with the id wins; the index is good only until slots are added or erased.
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
  // The lookup with [] adds an empty entry for a new room, which the next line fills.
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
  // Reached when the flag is clear but the list still holds the instance. It is not listed twice,
  // yet its flag, layer id and depth are still set below.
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
  // The layer may be freed here, so callers must not use it afterwards. Layers that are not
  // dynamic stay when empty.
  if (layer->m_dynamic && list.empty()) DestroyLayer(room, layer);
}

void Layer_SetDepth(CLayer* layer, int32_t depth, bool /*moved_for_instance*/) {
  if (!layer) return;
  layer->m_depth = depth;
  // Keeps instances at their layer's depth, as Layer_AddInstance set it.
  for (CInstance* instance : layer->m_instances) instance->depth = static_cast<float>(depth);
}

std::vector<CLayer*> Layer_SortedByDepth(const CRoom* room) {
  std::vector<CLayer*> sorted;
  if (const CLayerMap* map = Room_LayerMap(room)) {
    for (const CLayerMap::Slot& slot : map->slots) {
      if (slot.layer != nullptr) sorted.push_back(slot.layer);
    }
  }
  // Stable, so layers of equal depth keep their map order and the choice among them is repeatable.
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const CLayer* a, const CLayer* b) { return a->m_depth < b->m_depth; });
  return sorted;
}

void Layer_AddInstanceAtDepth(CRoom* room, CInstance* instance) {
  if (!room || !instance || (instance->m_instanceFlags & INSTANCE_FLAG_ON_LAYER)) return;
  // Truncates toward zero: 12.7 looks for depth 12 and -3.5 for -3. Layer_AddInstance then writes
  // the layer's whole depth back to the instance, so the fraction is lost.
  const int32_t depth = static_cast<int32_t>(instance->depth);
  CLayer* target = nullptr;
  for (CLayer* layer : Layer_SortedByDepth(room)) {
    // The list ascends, so no match can follow a greater depth.
    if (layer->m_depth > depth) break;
    // A named layer at the same depth is passed over; only dynamic ones take instances by depth.
    if (layer->m_dynamic && layer->m_depth == depth) {
      target = layer;
      break;
    }
  }
  if (target == nullptr) target = Layer_Create(room, Layers().next_dynamic_id++, depth, true);
  Layer_AddInstance(room, target, instance);
}

CLayer* Layer_CreateDynamic(CRoom* room, int32_t depth) {
  if (!room) return nullptr;
  return Layer_Create(room, Layers().next_dynamic_id++, depth, true);
}

void Layer_FreeRoomLayers(CRoom* room) {
  if (!room) return;
  LayerStandIn& state = Layers();
  auto it = state.maps.find(room);
  if (it == state.maps.end()) return;
  // The map is moved out and its entry erased first, so the room has no map while its layers are
  // being freed; the local copy still lists them.
  std::unique_ptr<CLayerMap> map = std::move(it->second);
  state.maps.erase(it);
  auto& layers = state.layers;
  for (const CLayerMap::Slot& slot : map->slots) {
    CLayer* layer = slot.layer;
    layers.erase(std::remove_if(layers.begin(), layers.end(),
                                [layer](const std::unique_ptr<CLayer>& l) { return l.get() == layer; }),
                 layers.end());
  }
}

void Layer_RepositionInstance(CRoom*, CInstance*) {}

void Layer_StandInReset() {
  LayerStandIn& state = Layers();
  // Maps before the layers they point at. Instances are not touched and keep their flags and layer
  // ids.
  state.maps.clear();
  state.layers.clear();
  // Ids start over, so the first dynamic layer after a reset gets 268435456 again.
  state.next_dynamic_id = 0x10000000;
}
