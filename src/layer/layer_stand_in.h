// Room layers as far as the instance variables reach into them: a room's
// layer-id map, the layers' ids, depths and dynamic flags, and putting an
// instance on a layer or taking it off.
//
// stand-in: layers are not read from the game data and nothing draws them
// (no backgrounds, tiles, sprites or effects on them, no element ids); a
// layer is its id, depth, dynamic flag and the instances on it. A room's
// layer map lives beside the room in this file until rooms hold it. Layers
// belong to this file; Layer_StandInReset deletes them and every map.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct CRoom;
class CInstance;

class CLayer {
 public:
  int32_t m_id = -1;
  int32_t m_depth = 0;
  // Set on layers the engine creates by itself, clear on layers that a room
  // or a script names.
  bool m_dynamic = false;
  std::string m_name;  // empty: the layer has no name
  std::vector<CInstance*> m_instances;  // the instances on the layer
};

// A room's layer-id map: slots of {layer id, layer}.
struct CLayerMap {
  struct Slot {
    int32_t id = -1;
    CLayer* layer = nullptr;
  };
  std::vector<Slot> slots;
};

// The room's layer map; null for a null room or a room without one.
CLayerMap* Room_LayerMap(const CRoom* room);
// The slot of a layer id in the map, or -1 (also for a null map).
int32_t LayerMap_FindSlot(const CLayerMap* map, int32_t id);
// The layer in a slot, or null.
CLayer* LayerMap_SlotLayer(const CLayerMap* map, int32_t slot);

// A new layer in the room's map (created when missing). Null for a null room.
CLayer* Layer_Create(CRoom* room, int32_t id, int32_t depth, bool dynamic);

// Puts the instance on the layer: nothing when any argument is null or the
// instance is already on a layer; logs "Attempting to add instance %d
// multiple times to a layer\n" when the layer already lists it; sets the
// instance's on-layer flag, its layer id and its depth (the layer's).
void Layer_AddInstance(CRoom* room, CLayer* layer, CInstance* instance);
// Takes the instance off the layer, clears its on-layer flag and destroys a
// dynamic layer that this leaves empty.
void Layer_RemoveInstance(CRoom* room, CLayer* layer, CInstance* instance);

// Moves a layer to another depth (the flag says the engine moved it for one
// of its instances).
void Layer_SetDepth(CLayer* layer, int32_t depth, bool moved_for_instance);
// Puts the instance on the dynamic layer of its depth (truncated), creating
// that layer with a new id when the room has none at that depth. Nothing for
// a null room or instance, or an instance already on a layer.
void Layer_AddInstanceAtDepth(CRoom* room, CInstance* instance);
// The room's layers in ascending depth (the map's order among equals).
std::vector<CLayer*> Layer_SortedByDepth(const CRoom* room);
// A new dynamic layer of the depth with the next free layer id.
CLayer* Layer_CreateDynamic(CRoom* room, int32_t depth);
// Removes every layer of the room with its map (the instances on them are
// only forgotten; their on-layer flags are the room's to clear).
void Layer_FreeRoomLayers(CRoom* room);
// Moves the instance's element to the head of its layer, or to the tail
// when it is deactivated. stand-in: layers are not drawn, so their order is
// not kept; nothing happens.
void Layer_RepositionInstance(CRoom* room, CInstance* instance);

// Deletes every layer and map.
void Layer_StandInReset();
