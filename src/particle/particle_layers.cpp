// Particle systems on room layers: creation on a layer or at depth 0, moves
// by depth (queued until the end of the event pass) or to a layer, the
// return to depth 0 of part_system_clear, and the passage of persistent
// systems from one room to the next on a layer of the same name.
#include <cmath>
#include <cstdint>
#include <vector>

#include "core/held_integer.h"
#include "particle/particle_assets.h"
#include "particle/particle_system.h"
#include "services/run_state.h"
#include "world/layer_ops.h"
#include "world/layer_records.h"
#include "world/layer_storage.h"
#include "world/pending_instance_work.h"
#include "world/room.h"

namespace {

// The static layer names of persistent systems between a room's end and the
// next room's start, one slot per system slot.
std::vector<char*> s_layer_names;

void FreeNames(size_t from) {
  for (size_t i = from; i < s_layer_names.size(); ++i) Layer_FreeText(s_layer_names[i]);
  s_layer_names.resize(from);
}

// Toward zero; a depth past the integer range holds at its end, NaN is 0.
int32_t TruncDepth(float depth) { return Held_Int32(depth); }

CLayerParticleSystemElement* NewElementFor(int32_t index) {
  CLayerParticleSystemElement* element = Layer_NewParticleSystemElement();
  if (element != nullptr) element->m_systemId = index;
  return element;
}

// The element on the current room's dynamic layer of that depth; its id or
// -1 (the element given back).
int32_t PlaceAtDepth(CLayerParticleSystemElement* element, int32_t depth) {
  if (element == nullptr) return -1;
  const int32_t id = Layer_AddElementAtDepth(depth, element);
  if (id == -1) Layer_FreeElement(element);
  return id;
}

// The system's element in the current room and the layer holding it.
CLayerElement* FindElement(const CParticleSystem* system, CLayer** layer) {
  *layer = nullptr;
  if (Run_Room == nullptr || system->element == -1) return nullptr;
  return Layer_FindElementById(Run_Room, system->element, layer);
}

}  // namespace

int32_t ParticleSystem_CreateOnLayer(int32_t layer_id, bool persistent) {
  if (!Layer_LayersInUse()) return -1;
  if (layer_id == -1) {
    CLayerParticleSystemElement* element = Layer_NewParticleSystemElement();
    if (PlaceAtDepth(element, 0) == -1) return -1;
    return ParticleSystem_Create(-1, persistent, element);
  }
  CRoom* target = Layer_GetTargetRoom();
  CLayer* layer = target != nullptr ? Layer_FindById(target, layer_id) : nullptr;
  if (layer == nullptr) return -1;
  CLayerParticleSystemElement* element = Layer_NewParticleSystemElement();
  if (element == nullptr) return -1;
  if (target == Run_Room) {
    const int32_t id = Layer_AddNewElement(Run_Room, layer, element, true);
    if (id == -1) {
      Layer_RemoveElementByID(Run_Room, element->m_id, false, false);
      return -1;
    }
  } else if (PlaceAtDepth(element, 0) == -1) {
    return -1;
  }
  return ParticleSystem_Create(layer_id, persistent, element);
}

void ParticleSystem_SetDepth(int32_t index, float depth) {
  CParticleSystem* system = ParticleSystem_Get(index);
  if (system == nullptr) return;
  system->depth = depth;
  for (int32_t queued : ParticleSystem_DepthQueue) {
    if (queued == index) return;
  }
  ParticleSystem_DepthQueue.push_back(index);
}

void ParticleSystem_ApplyDepth(int32_t index) {
  CParticleSystem* system = ParticleSystem_Get(index);
  if (system == nullptr || Run_Room == nullptr) return;
  if (system->element != -1) Layer_RemoveElementByID(Run_Room, system->element, true, false);
  system->element = PlaceAtDepth(NewElementFor(index), TruncDepth(system->depth));
}

void ParticleSystem_SetLayer(int32_t index, int32_t layer_id) {
  CParticleSystem* system = ParticleSystem_Get(index);
  if (system == nullptr || !Layer_LayersInUse()) return;
  CRoom* target = Layer_GetTargetRoom();
  CLayer* layer = target != nullptr ? Layer_FindById(target, layer_id) : nullptr;
  // A layer the target room lacks leaves the system where it is.
  if (layer == nullptr || Run_Room == nullptr) return;
  if (system->element != -1) Layer_RemoveElementByID(Run_Room, system->element, true, false);
  system->element = -1;
  CLayerParticleSystemElement* element = NewElementFor(index);
  if (element == nullptr) return;
  if (target == Run_Room) {
    system->element = Layer_AddNewElement(Run_Room, layer, element, true);
    system->depth = static_cast<float>(layer->m_depth);
    return;
  }
  // A layer of another room: the system stays in the current room by depth.
  system->element = PlaceAtDepth(element, TruncDepth(system->depth));
}

int32_t ParticleSystem_GetLayer(int32_t index) {
  const CParticleSystem* system = ParticleSystem_Get(index);
  if (system == nullptr) return -1;
  CLayer* layer = nullptr;
  return FindElement(system, &layer) != nullptr && layer != nullptr ? layer->m_id : -1;
}

void ParticleSystem_Relayer(int32_t index) {
  CParticleSystem* system = ParticleSystem_Get(index);
  if (system == nullptr || !Layer_LayersInUse()) return;
  CLayer* layer = nullptr;
  if (FindElement(system, &layer) != nullptr && layer != nullptr && layer->m_depth == 0) return;
  if (system->element != -1 && Run_Room != nullptr) Layer_RemoveElementByID(Run_Room, system->element, true, false);
  system->element = PlaceAtDepth(NewElementFor(index), 0);
}

void ParticleSystem_RoomEnd() {
  if (!Layer_LayersInUse()) return;
  const size_t size = static_cast<size_t>(ParticleSystem_TableSize());
  if (s_layer_names.size() > size) FreeNames(size);
  s_layer_names.resize(size, nullptr);
  for (size_t i = 0; i < size; ++i) {
    CParticleSystem* system = ParticleSystem_Get(static_cast<int32_t>(i));
    if (system == nullptr) continue;
    CLayer* layer = nullptr;
    CLayerElement* element = FindElement(system, &layer);
    Layer_FreeText(s_layer_names[i]);
    s_layer_names[i] = nullptr;
    if (system->destroy_at_room_end) {
      if (element != nullptr && layer != nullptr && !layer->m_dynamic) {
        // The room's own element stays, unbound.
        static_cast<CLayerParticleSystemElement*>(element)->m_systemId = -1;
        system->element = -1;
      }
      ParticleSystem_Destroy(static_cast<int32_t>(i));
      continue;
    }
    if (layer != nullptr && !layer->m_dynamic && layer->m_name != nullptr) {
      s_layer_names[i] = Layer_CopyText(layer->m_name);
    }
    if (element != nullptr && layer != nullptr) {
      const bool dynamic = layer->m_dynamic != 0;
      const int32_t layer_id = layer->m_id;
      Layer_RemoveElement(Run_Room, layer, element, false);
      if (dynamic && layer->m_elements.count == 0) Layer_Destroy(Run_Room, layer_id);
    }
    system->element = -1;
  }
}

void ParticleSystem_RoomStart() {
  if (!Layer_LayersInUse()) return;
  const size_t size = static_cast<size_t>(ParticleSystem_TableSize());
  if (s_layer_names.size() < size) s_layer_names.resize(size, nullptr);
  CRoom* room = Run_Room;
  for (size_t i = 0; i < size && room != nullptr; ++i) {
    CParticleSystem* system = ParticleSystem_Get(static_cast<int32_t>(i));
    if (system == nullptr || system->element != -1) continue;
    const int32_t depth = TruncDepth(system->depth);
    CLayer* layer = nullptr;
    if (s_layer_names[i] != nullptr) {
      layer = Layer_FindByName(room, s_layer_names[i]);
      if (layer == nullptr) layer = Layer_Create(room, depth, s_layer_names[i]);
    }
    if (layer == nullptr) {
      layer = Layer_FindAtDepth(room, depth, true);
      if (layer == nullptr) layer = Layer_CreateDynamic(room, depth);
    }
    CLayerParticleSystemElement* element = NewElementFor(static_cast<int32_t>(i));
    if (element == nullptr || layer == nullptr) {
      Layer_FreeElement(element);
      continue;
    }
    system->element = Layer_AddNewElement(room, layer, element, true);
  }
  FreeNames(0);
}

int32_t ParticleSystem_CreateForElement(int32_t asset, CLayer* layer, CLayerParticleSystemElement* element) {
  return ParticleSystemAsset_CreateInstance(asset, layer != nullptr ? layer->m_id : -1, false, element);
}

void ParticleLayers_Reset() { FreeNames(0); }
