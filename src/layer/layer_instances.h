// Instances on layers: every instance of a room that uses layers stands on
// exactly one layer through an instance element. Putting instances on layers,
// keeping the element runs when instances are (de)activated, following depth
// changes and taking instances off layers.
#pragma once

#include <cstdint>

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
// room's instance element map or new).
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
void Layer_DropUnboundInstanceElements(CRoom* room, CLayer* layer);
// Follows the instance's depth on the current room.
void Layer_UpdateInstanceDepth(CInstance* instance);
int32_t Layer_GetInstanceElementId(CRoom* room, int32_t instance_id);
// Destroys the instances an instance element's id designates (instance
// element removal with destroy instances).
void Layer_DestroyElementInstances(int32_t instance_id);
