// stand-in: see particle_systems_stand_in.h.
#include "particle/particle_systems_stand_in.h"

#include <memory>

#include "gfx/graphics.h"
#include "world/layer_records.h"

namespace {
// A destroyed system leaves a null entry and its slot is not reused, so the other indexes stay
// valid until the reset.
std::vector<std::unique_ptr<CParticleSystem>> s_systems;
std::vector<ParticleDrawRecord> s_draws;
int32_t s_asset_count = 0;
}  // namespace

CParticleSystem* ParticleSystem_Get(int32_t index) {
  if (index < 0 || index >= static_cast<int32_t>(s_systems.size())) return nullptr;
  return s_systems[static_cast<size_t>(index)].get();
}

// Stores a copy, so later changes to the caller's object do not reach the table.
int32_t ParticleSystem_StandInAdd(const CParticleSystem& system) {
  s_systems.push_back(std::make_unique<CParticleSystem>(system));
  return static_cast<int32_t>(s_systems.size()) - 1;
}

// A negative count becomes 0, and every asset index is then refused.
void ParticleSystemAsset_StandInSetCount(int32_t count) { s_asset_count = count < 0 ? 0 : count; }

int32_t ParticleSystemAsset_CreateInstance(int32_t asset, int32_t layer_id, bool,
                                           CLayerParticleSystemElement* element) {
  if (asset < 0 || asset >= s_asset_count) return -1;
  CParticleSystem system;
  // The element's layer wins over layer_id, which still serves when the element has no layer.
  system.layerId = element != nullptr && element->m_layer != nullptr ? element->m_layer->m_id : layer_id;
  const int32_t index = ParticleSystem_StandInAdd(system);
  if (element != nullptr) element->m_systemId = index;
  return index;
}

int32_t ParticleSystem_CreateForElement(int32_t asset, CLayer* layer, CLayerParticleSystemElement* element) {
  return ParticleSystemAsset_CreateInstance(asset, layer != nullptr ? layer->m_id : -1, false, element);
}

void ParticleSystem_Destroy(int32_t index) {
  if (ParticleSystem_Get(index) != nullptr) s_systems[static_cast<size_t>(index)].reset();
}

// Finds the index by comparing pointers; a non-null system outside the table is recorded as -1.
// Transform and world matrix are copied at the time of the call, so later changes do not alter the
// record.
void ParticleSystem_Draw(CParticleSystem* system, uint32_t colour, float alpha) {
  int32_t index = -1;
  for (size_t i = 0; i < s_systems.size(); ++i) {
    if (s_systems[i].get() == system) index = static_cast<int32_t>(i);
  }
  ParticleDrawRecord record;
  record.index = index;
  record.colour = colour;
  record.alpha = alpha;
  if (system != nullptr) record.transform = system->transform;
  Graphics::GetMatrix(2, record.world.m);
  s_draws.push_back(record);
}

// Refers to the live list, so later draws show up in it and a reset empties it.
const std::vector<ParticleDrawRecord>& ParticleSystem_StandInDraws() { return s_draws; }

void ParticleSystems_StandInReset() {
  s_systems.clear();
  s_draws.clear();
  s_asset_count = 0;
}
