// Particle systems as the layer drawing reaches them: a system's position,
// angle, automatic draw and update flags and its transform; making one from
// an asset, destroying one, drawing one.
//
// stand-in: particles are not built yet. The table holds the systems that
// tests and the layer code put there; creating from an asset makes an empty
// system at (0, 0) when the asset index names one of the assets tests
// declared; drawing records the call (system, colour, alpha, transform and
// the world matrix it was drawn under).
#pragma once

#include <cstdint>
#include <vector>

#include "core/matrix.h"

class CLayer;
struct CLayerParticleSystemElement;

struct CParticleSystem {
  float x = 0.0f;
  float y = 0.0f;
  float angle = 0.0f;  // degrees
  bool automaticDraw = true;
  bool automaticUpdate = true;
  Matrix transform{};
  int32_t layerId = -1;
};

// The live system at an index, or null.
CParticleSystem* ParticleSystem_Get(int32_t index);
// A new system at the end of the table (tests); its index.
int32_t ParticleSystem_StandInAdd(const CParticleSystem& system);
// Declares how many particle-system assets there are (tests).
void ParticleSystemAsset_StandInSetCount(int32_t count);
// A system made from an asset: on the element's layer when an element is
// given (the element's systemId is set), else on layer `layer_id` or none.
// Its index, -1 when the asset does not exist.
int32_t ParticleSystemAsset_CreateInstance(int32_t asset, int32_t layer_id, bool flag,
                                           CLayerParticleSystemElement* element);
// The layer's activation of a particle-system element (the hook of
// Layer_SetParticleCreateHook): a system from the element's asset on that
// layer, its index in the element's systemId.
int32_t ParticleSystem_CreateForElement(int32_t asset, CLayer* layer, CLayerParticleSystemElement* element);
void ParticleSystem_Destroy(int32_t index);
void ParticleSystem_Draw(CParticleSystem* system, uint32_t colour, float alpha);

struct ParticleDrawRecord {
  int32_t index = -1;
  uint32_t colour = 0;
  float alpha = 0.0f;
  Matrix transform{};
  Matrix world{};
};
const std::vector<ParticleDrawRecord>& ParticleSystem_StandInDraws();
// Empties the table, the draw records and the asset count.
void ParticleSystems_StandInReset();
