// The operations through which the engine changes a room's layers: making,
// finding, re-depthing and destroying layers; linking, finding, moving and
// removing elements; activating and deactivating elements.
//
// Invariants kept for a room R:
//  - R's layers are in ascending depth; a layer inserted at a depth already
//    present goes after the layers of that depth.
//  - Every layer is in R's layer map, every element in its element map, every
//    instance element in its instance element map; an element's m_layer is
//    the layer whose list holds it.
//  - Within a layer the elements stand in three runs: instance elements whose
//    instance is bound and not marked deactivated, then the other elements,
//    then the instance elements of deactivated instances. Drawing stops at
//    the first deactivated instance.
//  - R's last element is null or an element of R.
#pragma once

#include <cstdint>

#include "world/layer_records.h"
#include "world/layer_storage.h"

struct CRoom;

// ---- Layers ------------------------------------------------------------------------

// A new unnamed dynamic layer at the depth with a new id, inserted by depth
// when the room is given (linked nowhere otherwise).
// `near`, when given, is a layer of the room where the walk to the insert
// position starts (the position is the same as from the front).
CLayer* Layer_CreateDynamic(CRoom* room, int32_t depth, CLayer* near = nullptr);
// A named layer (owned copy; none for null) with a new id.
CLayer* Layer_Create(CRoom* room, int32_t depth, const char* name);
// Inserts an existing layer by depth and enters it in the layer map.
void Layer_InsertLayer(CRoom* room, CLayer* layer);
// Removes every element (destroying their instances), unlinks the layer and
// gives it back. Nothing for an unknown id or a layer being destroyed.
void Layer_Destroy(CRoom* room, int32_t layer_id);
// Moves the layer to the depth: moving down it goes before the layers of
// its new depth, moving up after them. With merge, a dynamic layer merges
// into a dynamic layer of exactly that depth met on the way.
void Layer_SetDepth(CRoom* room, CLayer* layer, int32_t depth, bool merge);
void Layer_SetDepthById(CRoom* room, int32_t layer_id, int32_t depth, bool merge);

CLayer* Layer_FindById(const CRoom* room, int32_t id);
// First from the lowest depth whose name equals the text ignoring case.
CLayer* Layer_FindByName(const CRoom* room, const char* name);
// A layer whose destruction has begun (Layer_Destroy is emptying it) takes
// no new instances or elements: the lookups that choose where something new
// goes pass it over, as if it were gone. Otherwise a Destroy event that puts
// an instance back on it would keep the destruction going for ever.
bool Layer_TakesNewElements(const CLayer* layer);
// Layer_FindByName among the layers that take new elements.
CLayer* Layer_FindByNameForNew(const CRoom* room, const char* name);
// First layer of exactly that depth (dynamic when asked), searching no
// further than the first layer of greater depth. The dynamic search is the
// one that places new elements, so it passes over a layer being destroyed.
// `near`, when given, is a layer of the room where the walk starts (the
// result is the same as from the front).
CLayer* Layer_FindAtDepth(const CRoom* room, int32_t depth, bool dynamic_only, CLayer* near = nullptr);
int32_t Layer_GetDepthById(const CRoom* room, int32_t id);
int32_t Layer_GetCount(const CRoom* room);
CLayer* Layer_GetByIndex(const CRoom* room, int32_t n);
// The room the layer built-ins act on (the current room unless a target
// room index is set and names a live persistent room or a room asset).
CRoom* Layer_GetTargetRoom();

// ---- Elements ------------------------------------------------------------------------

// Links the element into the layer (appended, or by the run rules) and
// enters it in the maps.
void Layer_InsertElement(CRoom* room, CLayer* layer, CLayerElement* element, bool append);
// Gives the element a new id, inserts it (not appended) and, when asked,
// activates it. -1 when any argument is null.
int32_t Layer_AddNewElement(CRoom* room, CLayer* layer, CLayerElement* element, bool activate);
// On the current room's dynamic layer of that depth (made when missing).
int32_t Layer_AddElementAtDepth(int32_t depth, CLayerElement* element);
// Deactivates the element, releases what it owns by type, unlinks it and
// gives it back. With destroy_instances an instance element destroys the
// instances its id designates.
void Layer_RemoveElement(CRoom* room, CLayer* layer, CLayerElement* element, bool destroy_instances);
void Layer_RemoveElementByID(CRoom* room, int32_t element_id, bool destroy_empty_dynamic,
                             bool destroy_instances);
void Layer_MoveElement(CRoom* room, CLayerElement* element, CLayer* layer);

CLayerElement* Layer_FindElementByName(CRoom* room, const char* name, CLayer** out_layer = nullptr);
CLayerElement* Layer_FindElementInLayerByName(const CLayer* layer, const char* name);
CLayerElement* Layer_FindElementInLayerById(const CLayer* layer, int32_t id);
CLayerTilemapElement* Layer_FindFirstTilemap(const CLayer* layer);

// ---- Activation ----------------------------------------------------------------------

void Layer_ActivateElement(CRoom* room, CLayer* layer, CLayerElement* element);
void Layer_DeactivateElement(CRoom* room, CLayerElement* element);
bool Layer_CreateSequenceInstance(CRoom* room, CLayerSequenceElement* element);
void Layer_FreeSequenceInstance(CRoom* room, CLayerSequenceElement* element);
void Layer_BuildTileBlocks(CLayerTileBatchElement* element);

// ---- Run tests shared with the instance operations ---------------------------------------

// An instance element whose instance is bound and not marked deactivated.
bool Layer_IsLeadingInstanceElement(const CLayerElement* element);
// An instance element whose bound instance lies in the deactivated list.
bool Layer_IsDeactivatedListElement(const CLayerElement* element);

// ---- Neighbour hooks ---------------------------------------------------------------------
// Services of the particle and sequence subsystems that activation uses.
// The engine fills them at start-up; until then (and when a null hook is
// given) they create nothing: a particle-system element keeps systemId -1, a
// sequence element stays inactive after writing the console line of a failed
// creation.
using LayerParticleCreateHook = int32_t (*)(int32_t asset_index, CLayer* layer,
                                            CLayerParticleSystemElement* element);
using LayerSequenceCreateHook = bool (*)(CRoom* room, CLayerSequenceElement* element);
using LayerSequenceFreeHook = void (*)(CRoom* room, CLayerSequenceElement* element);
void Layer_SetParticleCreateHook(LayerParticleCreateHook hook);
void Layer_SetSequenceHooks(LayerSequenceCreateHook create, LayerSequenceFreeHook release);

// The draws of the element kinds another folder owns: particle systems and
// sequences (null: the element draws nothing). Filled at start-up.
using LayerParticleDrawHook = void (*)(CLayerParticleSystemElement* element);
using LayerSequenceDrawHook = void (*)(CLayer* layer, CLayerSequenceElement* element);
void Layer_SetElementDrawHooks(LayerParticleDrawHook particle, LayerSequenceDrawHook sequence);
void Layer_DrawOwnedElement(CLayer* layer, CLayerElement* element);
