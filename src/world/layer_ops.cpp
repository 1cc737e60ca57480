/*
 * Keeps a room's layers in one list sorted by rising depth, and the elements of a layer in runs:
 * bound active instances in front, other elements behind them, instances of the deactivated list
 * at the back. Putting in and taking out change the list and the room's id maps together, so an
 * element needs its id before it goes in. Activation ties an element to its live counterpart (an
 * instance, tile blocks, a particle system, a sequence), and removal undoes that before the
 * element returns to its pool. Removal can run the game's code, which may change or destroy the
 * same layer, so the order of steps there matters. Particle systems and sequences are reached
 * through replaceable hooks.
 */
#include "world/layer_ops.h"

#include <strings.h>

#include "core/console.h"
#include "core/memory_manager.h"
#include "services/game_data.h"
#include "world/layer_instances.h"
#include "world/instance.h"
#include "world/instance_id_table.h"
#include "world/room.h"
#include "world/room_table.h"

namespace {

// The default hooks let the creation and release paths call through their pointers without a null
// test.
int32_t NoParticleSystem(int32_t, CLayer*, CLayerParticleSystemElement*) { return -1; }
// Returning false makes Layer_CreateSequenceInstance stop before it records the element, which
// therefore stays inactive.
bool NoSequenceInstance(CRoom*, CLayerSequenceElement*) {
  DebugOutputConsole.Output("Couldn't create new sequence instance for layer element\n");
  return false;
}
void NoSequenceRelease(CRoom*, CLayerSequenceElement*) {}

LayerParticleCreateHook s_particleCreate = NoParticleSystem;
LayerSequenceCreateHook s_sequenceCreate = NoSequenceInstance;
LayerSequenceFreeHook s_sequenceFree = NoSequenceRelease;

// Case does not count. A null name matches nothing, not even another null, so an unnamed layer or
// element is never found by name.
bool SameName(const char* a, const char* b) {
  return a != nullptr && b != nullptr && strcasecmp(a, b) == 0;
}

// Before the first layer of greater depth (after every layer of equal depth).
// The first layer of the list whose depth is above `depth` (null: none),
// walked to from `near` (a layer of the same list) or from the front. The
// list is sorted, so the start changes only the length of the walk.
CLayer* FirstAbove(const CRoomLayers* r, CLayer* near, int32_t depth) {
  // With depths 100, 200, 200, 300 and depth 200 the answer is the layer at 300, from any start:
  // from 300 the walk back stops at once, from 100 the walk forward passes both layers at 200.
  CLayer* at = near != nullptr ? near : r->layers.first;
  // The start is itself above the depth, so the answer is this layer or one before it; walking
  // back finds the first of them.
  if (at != nullptr && at->m_depth > depth) {
    while (at->m_prev != nullptr && at->m_prev->m_depth > depth) at = at->m_prev;
    return at;
  }
  while (at != nullptr && at->m_depth <= depth) at = at->m_next;
  return at;
}

// The first layer of the list whose depth is at least `depth`, the same way.
CLayer* FirstAtOrAbove(const CRoomLayers* r, CLayer* near, int32_t depth) {
  // With depths 100, 200, 200, 300, both 150 and 200 give the first layer at 200. The caller has
  // to compare the depth itself to know whether it was an exact hit.
  CLayer* at = near != nullptr ? near : r->layers.first;
  if (at != nullptr && at->m_depth >= depth) {
    while (at->m_prev != nullptr && at->m_prev->m_depth >= depth) at = at->m_prev;
    return at;
  }
  while (at != nullptr && at->m_depth < depth) at = at->m_next;
  return at;
}

// The layer's m_depth must be set before the call. A null from FirstAbove means no layer is
// deeper, and InsertBefore then appends at the back, which keeps the list sorted.
void InsertByDepth(CRoomLayers* r, CLayer* layer, CLayer* near = nullptr) {
  r->layers.InsertBefore(FirstAbove(r, near, layer->m_depth), layer);
}

// Unlinks the layer, takes it out of the map and gives it back.
void DropLayer(CRoomLayers* r, CLayer* layer) {
  r->layers.Remove(layer);
  // The map entry goes while the layer's id can still be read, before the layer is given back.
  r->layerMap.Remove(layer->m_id);
  // Resets the list head without freeing elements. Both callers have emptied the list by now:
  // Layer_Destroy removed the elements, MergeInto handed them to the other layer.
  layer->m_elements = LayerElementList{};
  Layer_FreeLayer(layer);
}

LinkedList<CLayerElement>& Elements(CLayer* layer) { return layer->m_elements; }

// Null for an element of another type and for an instance element that has no instance bound yet.
const CInstance* BoundInstance(const CLayerElement* e) {
  if (e == nullptr || e->m_type != eLayerElementType_Instance) return nullptr;
  return static_cast<const CLayerInstanceElement*>(e)->m_instance;
}

// Bound and not in the room's deactivated list (the merge's leading run).
bool BoundOutsideDeactivatedList(const CLayerElement* e) {
  const CInstance* inst = BoundInstance(e);
  return inst != nullptr && (inst->m_instanceFlags & INSTANCE_FLAG_IN_DEACTIVATED_LIST) == 0;
}

// Merges layer S into the dynamic layer D (same room), keeping D's three
// runs: S's leading run goes in front, its other elements after D's last
// leading element, its deactivated run before D's first deactivated one.
void MergeInto(CRoom* room, CRoomLayers* r, CLayer* s, CLayer* d) {
  LinkedList<CLayerElement>& src = Elements(s);
  LinkedList<CLayerElement>& dst = Elements(d);
  // Elements and their instances are pointed at D while S's list is still whole. S's id leaves the
  // layer map at the end, so an instance still carrying it would no longer find its layer.
  for (CLayerElement* e = src.first; e != nullptr; e = e->m_next) {
    e->m_layer = d;
    if (e->m_type == eLayerElementType_Instance) {
      if (auto* inst = static_cast<CLayerInstanceElement*>(e)->m_instance) inst->m_layerID = d->m_id;
    }
  }
  // Split S: A = leading run, V = from the first deactivated-list instance
  // to the end, O = between.
  CLayerElement* a_last = nullptr;
  // For S = two active instances, a background and one deactivated-list instance, the counts come
  // out as a_n = 2, o_n = 1 and v_n = 4 - 2 - 1 = 1.
  int32_t a_n = 0;
  CLayerElement* e = src.first;
  while (e != nullptr && BoundOutsideDeactivatedList(e)) {
    a_last = e;
    ++a_n;
    e = e->m_next;
  }
  CLayerElement* o_first = e;
  CLayerElement* v_first = nullptr;
  int32_t o_n = 0;
  for (; e != nullptr; e = e->m_next) {
    if (Layer_IsDeactivatedListElement(e)) {
      v_first = e;
      break;
    }
    ++o_n;
  }
  // The middle run ends just before the deactivated run, or at S's end when there is none. This
  // reads S's links, so it has to come before the splices rewrite them.
  CLayerElement* o_last = o_n > 0 ? (v_first != nullptr ? v_first->m_prev : src.last) : nullptr;
  if (o_n == 0) o_first = nullptr;
  // The last run is whatever remains, including any element of another kind that stands behind the
  // first deactivated-list instance.
  const int32_t v_n = src.count - a_n - o_n;
  CLayerElement* v_last = v_first != nullptr ? src.last : nullptr;
  CLayerElement* a_first = a_n > 0 ? src.first : nullptr;

  // D's anchors, found before anything moves.
  CLayerElement* d_lead_last = nullptr;
  CLayerElement* d_deact_first = nullptr;
  // The whole of D is scanned: the last leading element is wanted even if others stand between,
  // but the first of the deactivated ones.
  for (CLayerElement* x = dst.first; x != nullptr; x = x->m_next) {
    if (BoundOutsideDeactivatedList(x)) d_lead_last = x;
    if (d_deact_first == nullptr && Layer_IsDeactivatedListElement(x)) d_deact_first = x;
  }
  // Splicing the leading run changes dst.first. When D has no leading element, the middle run goes
  // before this old head and so still lands behind S's leading run; with D empty it is null and
  // means the back.
  CLayerElement* d_old_first = dst.first;
  if (a_n > 0) dst.SpliceRunBefore(dst.first, a_first, a_last, a_n);
  if (o_n > 0) {
    if (d_lead_last != nullptr) dst.SpliceRunAfter(d_lead_last, o_first, o_last, o_n);
    else dst.SpliceRunBefore(d_old_first, o_first, o_last, o_n);
  }
  // A null anchor means D has no deactivated-list instance, and the run goes to the back.
  if (v_n > 0) dst.SpliceRunBefore(d_deact_first, v_first, v_last, v_n);
  // The elements now belong to D's list, so S lets go of them without touching their links.
  src.Forget();
  (void)room;
  DropLayer(r, s);
}

// Frees the memory an element holds beyond its own record and nulls the pointers, so a second call
// finds nothing to free. Types without such memory fall through to the default.
void FreeOwned(CLayerElement* element) {
  switch (element->m_type) {
    case eLayerElementType_Background: {
      auto* bg = static_cast<CLayerBackgroundElement*>(element);
      MemoryManager::Free(bg->m_background);
      bg->m_background = nullptr;
      break;
    }
    case eLayerElementType_TileBatch: {
      auto* tb = static_cast<CLayerTileBatchElement*>(element);
      MemoryManager::Free(tb->m_tiles);
      tb->m_tiles = nullptr;
      // Layer_DeactivateElement frees the blocks too, but returns early for an inactive element.
      // After a deactivation this list is already empty.
      for (LayerTileBlock* b = tb->m_blocksFirst; b != nullptr;) {
        LayerTileBlock* next = b->m_next;
        LayerTileBlock_Free(b);
        b = next;
      }
      tb->m_blocksFirst = tb->m_blocksLast = nullptr;
      tb->m_blocksCount = 0;
      break;
    }
    case eLayerElementType_Tilemap: {
      auto* tm = static_cast<CLayerTilemapElement*>(element);
      // Tiles that lie inside the game data block are not an allocation of this element, so only
      // the pointer is dropped.
      if (tm->m_tiles != nullptr && !GameData_InBlock(tm->m_tiles)) MemoryManager::Free(tm->m_tiles);
      tm->m_tiles = nullptr;
      break;
    }
    default: break;
  }
}

}  // namespace

// Null puts the default back, so the stored pointer is never null.
void Layer_SetParticleCreateHook(LayerParticleCreateHook hook) {
  s_particleCreate = hook != nullptr ? hook : NoParticleSystem;
}

void Layer_SetSequenceHooks(LayerSequenceCreateHook create, LayerSequenceFreeHook release) {
  s_sequenceCreate = create != nullptr ? create : NoSequenceInstance;
  s_sequenceFree = release != nullptr ? release : NoSequenceRelease;
}

namespace {
LayerParticleDrawHook s_particleDraw = nullptr;
LayerSequenceDrawHook s_sequenceDraw = nullptr;
}  // namespace

// Unlike the creation hooks these may be null, and Layer_DrawOwnedElement then draws nothing for
// that type.
void Layer_SetElementDrawHooks(LayerParticleDrawHook particle, LayerSequenceDrawHook sequence) {
  s_particleDraw = particle;
  s_sequenceDraw = sequence;
}

void Layer_DrawOwnedElement(CLayer* layer, CLayerElement* element) {
  if (element->m_type == eLayerElementType_ParticleSystem) {
    if (s_particleDraw != nullptr) s_particleDraw(static_cast<CLayerParticleSystemElement*>(element));
  } else if (element->m_type == eLayerElementType_Sequence) {
    if (s_sequenceDraw != nullptr) s_sequenceDraw(layer, static_cast<CLayerSequenceElement*>(element));
  }
}

// Tests the DEACTIVATED flag, while the merge's leading run tests IN_DEACTIVATED_LIST. An instance
// with only the first flag set is leading for the merge but ends the leading run for
// Layer_InsertElement.
bool Layer_IsLeadingInstanceElement(const CLayerElement* element) {
  const CInstance* inst = BoundInstance(element);
  return inst != nullptr && (inst->m_instanceFlags & INSTANCE_FLAG_DEACTIVATED) == 0;
}

bool Layer_IsDeactivatedListElement(const CLayerElement* element) {
  const CInstance* inst = BoundInstance(element);
  return inst != nullptr && (inst->m_instanceFlags & INSTANCE_FLAG_IN_DEACTIVATED_LIST) != 0;
}

// ---- Layers ------------------------------------------------------------------------

CLayer* Layer_CreateDynamic(CRoom* room, int32_t depth, CLayer* near) {
  CLayer* layer = Layer_AllocLayer();
  if (layer == nullptr) return nullptr;
  layer->m_depth = depth;
  layer->m_id = Layer_NewLayerId();
  // The mark lets Layer_SetDepth merge this layer with another dynamic one, and lets the removal
  // paths destroy it once its last element has left.
  layer->m_dynamic = 1;
  if (CRoomLayers* r = Room_Layers(room)) {
    InsertByDepth(r, layer, near);
    r->layerMap.Insert(layer->m_id, layer);
  }
  return layer;
}

CLayer* Layer_Create(CRoom* room, int32_t depth, const char* name) {
  CLayer* layer = Layer_AllocLayer();
  if (layer == nullptr) return nullptr;
  layer->m_depth = depth;
  layer->m_id = Layer_NewLayerId();
  layer->m_name = Layer_CopyText(name);
  // Without a room the layer stays unlinked, and Layer_InsertLayer can put it into a room later.
  if (room != nullptr) Layer_InsertLayer(room, layer);
  return layer;
}

void Layer_InsertLayer(CRoom* room, CLayer* layer) {
  CRoomLayers* r = Room_Layers(room);
  if (r == nullptr || layer == nullptr) return;
  InsertByDepth(r, layer);
  r->layerMap.Insert(layer->m_id, layer);
}

void Layer_Destroy(CRoom* room, int32_t layer_id) {
  CRoomLayers* r = Room_Layers(room);
  if (r == nullptr) return;
  CLayer* layer = static_cast<CLayer*>(r->layerMap.Find(layer_id));
  // A Destroy event may ask for the same layer again. That nested call ends here, so the layer is
  // dropped and freed once, by the outer call.
  if (layer == nullptr || layer->m_deleting) return;
  // From here on the layer takes nothing new (Layer_TakesNewElements), so
  // the Destroy events of its instances cannot refill it and the loop ends.
  layer->m_deleting = 1;
  // Takes the head afresh in each round: a removal may run code that removes other elements too,
  // and a saved next pointer could then name a freed one.
  while (layer->m_elements.first != nullptr) {
    Layer_RemoveElement(room, layer, layer->m_elements.first, true);
  }
  DropLayer(r, layer);
}

// With merge set the layer may be absorbed by another one and freed, so a caller must not use its
// pointer afterwards.
void Layer_SetDepth(CRoom* room, CLayer* layer, int32_t depth, bool merge) {
  CRoomLayers* r = Room_Layers(room);
  if (r == nullptr || layer == nullptr || layer->m_depth == depth) return;
  const int32_t old_depth = layer->m_depth;
  layer->m_depth = depth;
  const bool can_merge = merge && layer->m_dynamic;
  LinkedList<CLayer>& list = r->layers;
  // Lowering walks back past layers of equal depth, so the layer lands in front of them: with 100,
  // 200, 300, moving 300 to 200 puts it between 100 and the old 200. Raising passes equals as well
  // and lands behind them.
  if (depth < old_depth) {
    CLayer* at = layer->m_prev;
    for (; at != nullptr; at = at->m_prev) {
      if (at->m_depth < depth) break;
      if (can_merge && at->m_depth == depth && at->m_dynamic) {
        MergeInto(room, r, layer, at);
        return;
      }
    }
    // The walk stopped at the direct neighbour, which is still of smaller depth, so the order
    // already holds.
    if (at == layer->m_prev && at != nullptr) return;  // already in place
    list.Remove(layer);
    // A null position means no layer of smaller depth exists, and InsertAfter then puts the layer
    // at the front.
    list.InsertAfter(at, layer);
  } else {
    CLayer* at = layer->m_next;
    for (; at != nullptr; at = at->m_next) {
      if (at->m_depth > depth) break;
      if (can_merge && at->m_depth == depth && at->m_dynamic) {
        MergeInto(room, r, layer, at);
        return;
      }
    }
    if (at == layer->m_next && at != nullptr) return;
    if (at == nullptr && layer->m_next == nullptr) return;  // already last
    list.Remove(layer);
    // A null position means no deeper layer exists, and InsertBefore then puts the layer at the
    // back.
    list.InsertBefore(at, layer);
  }
}

// An unknown id gives a null layer, which Layer_SetDepth ignores.
void Layer_SetDepthById(CRoom* room, int32_t layer_id, int32_t depth, bool merge) {
  Layer_SetDepth(room, Layer_FindById(room, layer_id), depth, merge);
}

CLayer* Layer_FindById(const CRoom* room, int32_t id) { return LayerMap_Find(room, id); }

// The walk follows the depth order, so of several layers with one name the one of least depth is
// returned, even if it is being destroyed.
CLayer* Layer_FindByName(const CRoom* room, const char* name) {
  const CRoomLayers* r = Room_Layers(room);
  if (r == nullptr || name == nullptr) return nullptr;
  for (CLayer* l = r->layers.first; l != nullptr; l = l->m_next) {
    if (SameName(l->m_name, name)) return l;
  }
  return nullptr;
}

// Null counts as not taking elements, so callers test for a missing and a dying layer at once.
bool Layer_TakesNewElements(const CLayer* layer) { return layer != nullptr && layer->m_deleting == 0; }

CLayer* Layer_FindByNameForNew(const CRoom* room, const char* name) {
  const CRoomLayers* r = Room_Layers(room);
  if (r == nullptr || name == nullptr) return nullptr;
  for (CLayer* l = r->layers.first; l != nullptr; l = l->m_next) {
    // A dying layer is passed over and the walk goes on, so a later layer of the same name can
    // still be found.
    if (Layer_TakesNewElements(l) && SameName(l->m_name, name)) return l;
  }
  return nullptr;
}

CLayer* Layer_FindAtDepth(const CRoom* room, int32_t depth, bool dynamic_only, CLayer* near) {
  const CRoomLayers* r = Room_Layers(room);
  if (r == nullptr) return nullptr;
  // The search lands on the first layer of equal depth or on a deeper one; in the second case the
  // loop ends at once. Among equals it steps over static and dying layers until a usable dynamic
  // one turns up.
  for (CLayer* l = FirstAtOrAbove(r, near, depth); l != nullptr && l->m_depth == depth; l = l->m_next) {
    if (!dynamic_only) return l;
    if (l->m_dynamic && Layer_TakesNewElements(l)) return l;
  }
  return nullptr;
}

int32_t Layer_GetDepthById(const CRoom* room, int32_t id) {
  const CLayer* l = Layer_FindById(room, id);
  // The -1 for an unknown id is also a possible depth, so it does not by itself prove that the
  // layer is missing.
  return l != nullptr ? l->m_depth : -1;
}

int32_t Layer_GetCount(const CRoom* room) {
  const CRoomLayers* r = Room_Layers(room);
  return r == nullptr ? 0 : r->layers.count;
}

CLayer* Layer_GetByIndex(const CRoom* room, int32_t n) {
  const CRoomLayers* r = Room_Layers(room);
  // Index 0 is the layer of least depth, and an index changes its layer whenever the order does.
  if (r == nullptr || n < 0 || n >= r->layers.count) return nullptr;
  CLayer* l = r->layers.first;
  while (n-- > 0 && l != nullptr) l = l->m_next;
  return l;
}

CRoom* Layer_GetTargetRoom() {
  const int32_t index = Layer_GetTargetRoomIndex();
  if (index == -1) return Run_Room;
  // The live copy of a persistent room is preferred to the room's asset. A copy that is not
  // persistent is passed over, and an index that leads nowhere ends at the current room.
  if (index >= 0 && static_cast<size_t>(index) < RoomCopies.size()) {
    CRoom* live = RoomCopies[static_cast<size_t>(index)];
    if (live != nullptr && live->m_persistent) return live;
  }
  if (index >= 0 && index < Room_GetCount()) {
    if (CRoom* asset = Room_Get(index)) return asset;
  }
  return Run_Room;
}

// ---- Elements ------------------------------------------------------------------------

void Layer_InsertElement(CRoom* room, CLayer* layer, CLayerElement* element, bool append) {
  CRoomLayers* r = Room_Layers(room);
  if (r == nullptr || layer == nullptr || element == nullptr) return;
  LinkedList<CLayerElement>& list = Elements(layer);
  // Layer_AddInstance asks for this when the instance is in the deactivated list, which keeps such
  // instances together at the back.
  if (append) {
    list.PushBack(element);
  } else if (element->m_type == eLayerElementType_Instance) {
    list.PushFront(element);
  } else {
    // Other elements go right behind the leading instances, ahead of those added earlier: adding a
    // sprite to instance, instance, background gives instance, instance, sprite, background. With
    // no leading instance it stays null, meaning the front.
    CLayerElement* after = nullptr;
    for (CLayerElement* e = list.first; e != nullptr && Layer_IsLeadingInstanceElement(e); e = e->m_next) {
      after = e;
    }
    list.InsertAfter(after, element);
  }
  element->m_layer = layer;
  r->elementMap.Insert(element->m_id, element);
  if (element->m_type == eLayerElementType_Instance) {
    r->instanceElementMap.Insert(static_cast<CLayerInstanceElement*>(element)->m_instanceId, element);
  }
}

int32_t Layer_AddNewElement(CRoom* room, CLayer* layer, CLayerElement* element, bool activate) {
  if (room == nullptr || layer == nullptr || element == nullptr) return -1;
  // The id comes first because the insertion files the element under it. It is returned even when
  // the activation had nothing to bind to.
  element->m_id = Layer_NewElementId();
  Layer_InsertElement(room, layer, element, false);
  if (activate) Layer_ActivateElement(room, layer, element);
  return element->m_id;
}

int32_t Layer_AddElementAtDepth(int32_t depth, CLayerElement* element) {
  CRoom* room = Run_Room;
  if (room == nullptr || element == nullptr) return -1;
  // A static layer at this depth does not serve: a dynamic one is looked for and made when
  // missing.
  CLayer* layer = Layer_FindAtDepth(room, depth, true);
  if (layer == nullptr) layer = Layer_CreateDynamic(room, depth);
  return Layer_AddNewElement(room, layer, element, true);
}

void Layer_RemoveElement(CRoom* room, CLayer* layer, CLayerElement* element, bool destroy_instances) {
  CRoomLayers* r = Room_Layers(room);
  if (r == nullptr || layer == nullptr || element == nullptr) return;
  r->elementMap.Remove(element->m_id);
  // The room remembers the last element, and that pointer must not outlive the element's return to
  // its pool.
  if (r->lastElement == element) r->lastElement = nullptr;
  // Out of its layer's list before it is deactivated: deactivation runs the
  // game's code (a sequence's clean-up member, the Destroy events of the
  // instances the sequence made), which may destroy the layer; that must
  // neither meet this element again (removed and freed twice) nor leave a
  // list behind for this removal to change.
  Elements(layer).Remove(element);
  Layer_DeactivateElement(room, element);
  // Here -14 marks that there is nothing to destroy, and Layer_DestroyElementInstances ignores the
  // same value.
  int32_t destroy_id = -14;
  if (element->m_type == eLayerElementType_Instance) {
    auto* ie = static_cast<CLayerInstanceElement*>(element);
    r->instanceElementMap.Remove(ie->m_instanceId);
    // Deactivating an active element has already unbound its instance. This covers an inactive
    // element that still has one bound.
    if (ie->m_instance != nullptr) {
      ie->m_instance->m_instanceFlags &= ~static_cast<uint32_t>(INSTANCE_FLAG_ON_LAYER);
      ie->m_instance->m_layerID = -1;
    }
    // The id is copied out now because the element is given back before the instances are
    // destroyed.
    if (destroy_instances) destroy_id = ie->m_instanceId;
  }
  FreeOwned(element);
  Layer_FreeElement(element);
  // The instances go last: their Destroy events may change the layer, and
  // the element is already back in its pool, so nothing follows it there.
  if (destroy_id != -14) Layer_DestroyElementInstances(destroy_id);
}

void Layer_RemoveElementByID(CRoom* room, int32_t element_id, bool destroy_empty_dynamic,
                             bool destroy_instances) {
  CLayer* layer = nullptr;
  CLayerElement* element = Layer_FindElementById(room, element_id, &layer);
  if (element == nullptr) return;
  // The removal may run code that destroys the layer, so its id is kept and the layer looked up
  // again instead of reading the old pointer.
  const int32_t layer_id = layer != nullptr ? layer->m_id : -1;
  Layer_RemoveElement(room, layer, element, destroy_instances);
  CLayer* again = Layer_FindById(room, layer_id);
  if (destroy_empty_dynamic && again != nullptr && again->m_dynamic && again->m_elements.count == 0) {
    Layer_Destroy(room, layer_id);
  }
}

void Layer_MoveElement(CRoom* room, CLayerElement* element, CLayer* layer) {
  if (room == nullptr || element == nullptr || layer == nullptr || element->m_layer == layer) return;
  // The former layer stays even when this was its last element and it is dynamic.
  if (element->m_layer != nullptr) Elements(element->m_layer).Remove(element);
  CInstance* inst = nullptr;
  if (element->m_type == eLayerElementType_Instance) {
    inst = static_cast<CLayerInstanceElement*>(element)->m_instance;
    // The layer id and the mark must be set before Layer_RepositionInstance, which does nothing
    // for an instance without the mark.
    if (inst != nullptr) {
      inst->m_layerID = layer->m_id;
      inst->m_instanceFlags |= INSTANCE_FLAG_ON_LAYER;
    }
  }
  Layer_InsertElement(room, layer, element, false);
  element->m_layer = layer;
  // The insertion put the element at the front; this sends it to the back if its instance is
  // deactivated.
  if (inst != nullptr) Layer_RepositionInstance(room, inst);
}

CLayerElement* Layer_FindElementByName(CRoom* room, const char* name, CLayer** out_layer) {
  const CRoomLayers* r = Room_Layers(room);
  // Cleared before the checks, so a failed search leaves the caller with a null layer.
  if (out_layer != nullptr) *out_layer = nullptr;
  if (r == nullptr || name == nullptr) return nullptr;
  for (CLayer* l = r->layers.first; l != nullptr; l = l->m_next) {
    if (CLayerElement* e = Layer_FindElementInLayerByName(l, name)) {
      if (out_layer != nullptr) *out_layer = l;
      return e;
    }
  }
  return nullptr;
}

CLayerElement* Layer_FindElementInLayerByName(const CLayer* layer, const char* name) {
  if (layer == nullptr || name == nullptr) return nullptr;
  for (CLayerElement* e = layer->m_elements.first; e != nullptr; e = e->m_next) {
    if (SameName(e->m_name, name)) return e;
  }
  return nullptr;
}

CLayerElement* Layer_FindElementInLayerById(const CLayer* layer, int32_t id) {
  if (layer == nullptr) return nullptr;
  for (CLayerElement* e = layer->m_elements.first; e != nullptr; e = e->m_next) {
    if (e->m_id == id) return e;
  }
  return nullptr;
}

CLayerTilemapElement* Layer_FindFirstTilemap(const CLayer* layer) {
  if (layer == nullptr) return nullptr;
  // Walks from the back, so of several tilemaps the one nearest the end is returned.
  for (CLayerElement* e = layer->m_elements.last; e != nullptr; e = e->m_prev) {
    if (e->m_type == eLayerElementType_Tilemap) return static_cast<CLayerTilemapElement*>(e);
  }
  return nullptr;
}

// ---- Activation ----------------------------------------------------------------------

namespace {

// An instance already standing on a layer of the room through another
// element: that element goes back to its pool (its layer stays).
void DropFormerElement(CRoom* room, CRoomLayers* r, CInstance* inst, CLayerElement* keep) {
  if ((inst->m_instanceFlags & INSTANCE_FLAG_ON_LAYER) == 0) return;
  CLayer* former = static_cast<CLayer*>(r->layerMap.Find(inst->m_layerID));
  if (former == nullptr) return;
  for (CLayerElement* e = former->m_elements.first; e != nullptr; e = e->m_next) {
    // The element being activated may already stand on the same layer, so it is excluded by its
    // pointer.
    if (e != keep && BoundInstance(e) == inst) {
      Elements(former).Remove(e);
      r->elementMap.Remove(e->m_id);
      if (r->lastElement == e) r->lastElement = nullptr;
      // The instance element map is left alone, since its key is the instance id, which the kept
      // element shares. The loop must stop after this because the freed element's links can no
      // longer be followed.
      Layer_FreeElement(e);
      break;
    }
  }
  (void)room;
}

}  // namespace

void Layer_ActivateElement(CRoom* room, CLayer* layer, CLayerElement* element) {
  CRoomLayers* r = Room_Layers(room);
  // An active element is left as it is, so a repeated call cannot bind or build twice.
  if (r == nullptr || layer == nullptr || element == nullptr || element->m_active) return;
  switch (element->m_type) {
    case eLayerElementType_Instance: {
      auto* ie = static_cast<CLayerInstanceElement*>(element);
      if (ie->m_instanceId < 0) return;
      CInstance* inst = Instance_FindByID(ie->m_instanceId);
      // With no such instance yet the element stays inactive, and a later call can try again.
      if (inst == nullptr) return;
      DropFormerElement(room, r, inst, element);
      ie->m_instance = inst;
      inst->m_instanceFlags |= INSTANCE_FLAG_ON_LAYER;
      inst->m_layerID = layer->m_id;
      break;
    }
    case eLayerElementType_TileBatch:
      Layer_BuildTileBlocks(static_cast<CLayerTileBatchElement*>(element));
      break;
    case eLayerElementType_ParticleSystem: {
      auto* pe = static_cast<CLayerParticleSystemElement*>(element);
      // A system is made only for an element that names an asset and has no system. The element
      // becomes active whatever the hook returns.
      if (pe->m_assetIndex != -1 && pe->m_systemId == -1) s_particleCreate(pe->m_assetIndex, layer, pe);
      break;
    }
    case eLayerElementType_Sequence:
      Layer_CreateSequenceInstance(room, static_cast<CLayerSequenceElement*>(element));
      // The call sets m_active itself on success; leaving here keeps a failed sequence inactive.
      return;
    case eLayerElementType_Background:
    case eLayerElementType_Sprite:
    case eLayerElementType_Tilemap:
    case eLayerElementType_Tile:
      break;
    default:
      return;
  }
  element->m_active = 1;
}

bool Layer_CreateSequenceInstance(CRoom* room, CLayerSequenceElement* element) {
  CRoomLayers* r = Room_Layers(room);
  if (r == nullptr || element == nullptr) return false;
  if (!s_sequenceCreate(room, element)) return false;
  if (r->sequenceElementCount == r->sequenceElementCapacity) {
    // The capacity grows 0, 1, 2, 4, 8, so adding many sequences seldom reallocates.
    const int32_t capacity = r->sequenceElementCapacity == 0 ? 1 : r->sequenceElementCapacity * 2;
    void* grown = MemoryManager::Realloc(r->sequenceElementIds, sizeof(int32_t) * static_cast<size_t>(capacity));
    // The old array and its capacity are still in place, as the result was held apart. The
    // sequence just made is released, since an unlisted one must not stay behind.
    if (grown == nullptr) {
      s_sequenceFree(room, element);
      return false;
    }
    r->sequenceElementIds = static_cast<int32_t*>(grown);
    r->sequenceElementCapacity = capacity;
  }
  r->sequenceElementIds[r->sequenceElementCount++] = element->m_id;
  element->m_active = 1;
  return true;
}

void Layer_FreeSequenceInstance(CRoom* room, CLayerSequenceElement* element) {
  CRoomLayers* r = Room_Layers(room);
  if (r == nullptr || element == nullptr) return;
  for (int32_t i = 0; i < r->sequenceElementCount; ++i) {
    if (r->sequenceElementIds[i] == element->m_id) {
      // The last id fills the gap, so the order is not kept: removing 5 from 5, 7, 9 leaves 9, 7.
      r->sequenceElementIds[i] = r->sequenceElementIds[--r->sequenceElementCount];
      break;
    }
  }
  // Runs even when the id was not in the list.
  s_sequenceFree(room, element);
}

void Layer_BuildTileBlocks(CLayerTileBatchElement* element) {
  if (element == nullptr) return;
  // Entry 0 of the array is the number of tiles and the tiles follow from entry 1: with 3 in entry
  // 0, the records point at entries 1 to 3.
  element->m_tileCount = element->m_tiles != nullptr ? element->m_tiles[0] : 0;
  for (int32_t done = 0; done < element->m_tileCount;) {
    LayerTileBlock* block = LayerTileBlock_New();
    // The blocks linked so far stay on the element, whose later tiles then have no record.
    if (block == nullptr) return;
    block->m_prev = element->m_blocksLast;
    block->m_next = nullptr;
    if (element->m_blocksLast) element->m_blocksLast->m_next = block; else element->m_blocksFirst = block;
    element->m_blocksLast = block;
    ++element->m_blocksCount;
    for (; block->count < LayerTileBlock::kRecords && done < element->m_tileCount; ++done) {
      // Records point into the element's array, so it must neither move nor be freed while the
      // blocks exist.
      block->records[block->count++].tile = &element->m_tiles[1 + done];
    }
  }
}

void Layer_DeactivateElement(CRoom* room, CLayerElement* element) {
  if (element == nullptr || !element->m_active) return;
  switch (element->m_type) {
    case eLayerElementType_Instance: {
      auto* ie = static_cast<CLayerInstanceElement*>(element);
      if (ie->m_instanceId >= 0) {
        // Looked up by id, so an instance the lookup no longer finds is simply skipped. The
        // instance itself lives on; destroying it is left to Layer_RemoveElement.
        if (CInstance* inst = Instance_FindByID(ie->m_instanceId)) {
          inst->m_instanceFlags &= ~static_cast<uint32_t>(INSTANCE_FLAG_ON_LAYER);
          inst->m_layerID = -1;
        }
      }
      ie->m_instance = nullptr;
      break;
    }
    case eLayerElementType_TileBatch: {
      auto* tb = static_cast<CLayerTileBatchElement*>(element);
      // The tile array is kept, so a later activation can build the blocks again.
      for (LayerTileBlock* b = tb->m_blocksFirst; b != nullptr;) {
        LayerTileBlock* next = b->m_next;
        LayerTileBlock_Free(b);
        b = next;
      }
      tb->m_blocksFirst = tb->m_blocksLast = nullptr;
      tb->m_blocksCount = 0;
      break;
    }
    case eLayerElementType_Sequence:
      Layer_FreeSequenceInstance(room, static_cast<CLayerSequenceElement*>(element));
      break;
    // Other types only lose the active mark; a particle element keeps its system id, which stops a
    // later activation from making a second system.
    default: break;
  }
  element->m_active = 0;
}
