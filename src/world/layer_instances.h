// Instances on layers: every instance of a room that uses layers stands on
// exactly one layer through an instance element. Putting instances on layers,
// keeping the element runs when instances are (de)activated, following depth
// changes and taking instances off layers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct CRoom;
class CInstance;
class CLayer;

// Onto the layer the instance records, or the dynamic layer of its depth
// (truncated; made when missing). Nothing unless layers are in use, or for an
// instance already on a layer.
// `near`, when given, is a layer of the room where the search for the depth's
// dynamic layer starts (the layer found is the same as from the front).
void Layer_AddInstanceAtDepth(CRoom* room, CInstance* instance, CLayer* near = nullptr);
// Room in the room's element maps for `count` more instance elements (a
// load about to put that many instances on layers).
void Layer_ReserveInstanceElements(CRoom* room, int32_t count);
// Binds the instance to the layer through its instance element (found in the
// room's instance element map or new). A layer being destroyed takes none:
// the instance stays off every layer.
void Layer_AddInstance(CRoom* room, CLayer* layer, CInstance* instance);
// The instance's element to the head of its layer, or to the end when the
// instance is marked deactivated.
void Layer_RepositionInstance(CRoom* room, CInstance* instance);
void Layer_MoveDeactivatedToEnd(CLayer* layer);
// Takes the instance off the layer (a dynamic layer left empty is destroyed).
void Layer_RemoveInstance(CRoom* room, CLayer* layer, CInstance* instance);
void Layer_RemoveInstanceById(CRoom* room, CLayer* layer, int32_t instance_id);
// Off the layer its layer id names, or only the on-layer mark cleared.
void Layer_RemoveInstanceFromItsLayer(CRoom* room, CInstance* instance);

// Takes many instances of one room off its layers, each as
// Layer_RemoveInstanceFromItsLayer does and left off every layer (the same
// checks and messages; the element back in its pool and a dynamic layer
// left empty destroyed at once), except that the room's element maps keep
// the removed elements' entries until Finish (or the destructor). Finish
// then makes the maps again from the elements still on the room's layers,
// or removes the entries when more elements stay than left. For a room
// whose instances leave all at once (a saved game's load): one pass in
// place of a shifting removal from two maps per instance. Until Finish, an
// entry of a removed element names an element reset in its pool, which has
// no layer: a later Leave of an instance of the same id takes it as no
// element. Nothing else may use the room's layers in between (nothing may
// take an element from the pool).
class LayerLeaveBatch {
 public:
  explicit LayerLeaveBatch(CRoom* room);
  ~LayerLeaveBatch() { Finish(); }
  LayerLeaveBatch(const LayerLeaveBatch&) = delete;
  LayerLeaveBatch& operator=(const LayerLeaveBatch&) = delete;

  // Room for the map keys of `count` leaving instances at once.
  void Reserve(size_t count) { removed_.reserve(count); }
  // Nothing for an instance not on a layer.
  void Leave(CInstance* instance);
  void Finish();
  // The map keys of an element leaving its layer (the removal's own).
  void Note(int32_t element_id, int32_t instance_id);

 private:
  struct Removed {
    int32_t element_id;
    int32_t instance_id;
  };
  CRoom* room_;
  std::vector<Removed> removed_;
  // The layer of the last instance that left one, by its id (a room's
  // instances mostly share a few layers); null when that removal may have
  // destroyed it (a dynamic layer's last element).
  int32_t hintId_ = -1;
  CLayer* hintLayer_ = nullptr;
};

void Layer_DropUnboundInstanceElements(CRoom* room, CLayer* layer);
// Follows the instance's depth on the current room.
void Layer_UpdateInstanceDepth(CInstance* instance);
int32_t Layer_GetInstanceElementId(CRoom* room, int32_t instance_id);
// Destroys the instances an instance element's id designates (instance
// element removal with destroy instances).
void Layer_DestroyElementInstances(int32_t instance_id);
