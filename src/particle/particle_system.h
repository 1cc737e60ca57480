// Particle systems: containers of emitters, each emitter holding its
// particles, with what applies to all of them (position, draw order, tint,
// depth or layer, automatic update and drawing, local or global space).
// Systems live in one table named by slot, as types do. In a game with room
// layers each system is shown by one particle-system element on a layer of
// the current room (particle_layers.cpp places them).
//
// Every random choice (creation, emission, spawns, clocks, colours) comes
// from the engine's one generator in a fixed order, so a seeded game
// repeats its particles.
#pragma once

#include <cstdint>
#include <vector>

#include "core/table_counts.h"

struct CLayerParticleSystemElement;
class CLayer;

struct CParticle {
  bool alive = false;
  int32_t type = 0;
  int32_t age = 0;
  int32_t life = 0;
  float x = 0, y = 0, xprevious = 0, yprevious = 0;
  float speed = 0, direction = 0, angle = 0;
  int32_t colour = 0;
  float alpha = 0;
  float xsize = 0, ysize = 0;
  int32_t image_start = 0;
  float image = 0;
  int32_t seed = 0;
};

enum EmitterShape : int32_t { EMITTER_RECTANGLE = 0, EMITTER_ELLIPSE = 1, EMITTER_DIAMOND = 2, EMITTER_LINE = 3 };
enum EmitterDistribution : int32_t { DIST_LINEAR = 0, DIST_GAUSSIAN = 1, DIST_INVGAUSSIAN = 2 };

struct CParticleEmitter {
  // Records below `count` are the live particles in creation order; those up
  // to `capacity` stay for reuse.
  int32_t capacity = 0;
  CParticle* particles = nullptr;  // memory-manager block of `capacity` records
  int32_t count = 0;
  bool created = false;
  bool draining = false;
  const char* name = nullptr;  // an asset emitter's name (not owned)
  bool enabled = true;
  int32_t mode = -1;  // -1 made by script, 0 stream, 1 burst
  float number = 0;
  bool relative = false;
  double delay_min = 0, delay_max = 0, delay_left = 0;
  int32_t delay_unit = 1;  // 1 frames, else seconds
  double interval_min = 0, interval_max = 0, interval_left = 0;
  int32_t interval_unit = 1;
  float xmin = 0, xmax = 0, ymin = 0, ymax = 0;
  int32_t distribution = DIST_LINEAR;
  int32_t shape = EMITTER_RECTANGLE;
  int32_t parttype = 0;
};

struct CParticleSystem {
  int32_t asset = -1;
  std::vector<CParticleEmitter*> emitters;  // a slot index is the emitter's id
  // No slot below this id is free (each is created or draining): creation
  // looks from here, so a system of very many emitters makes each in
  // constant time.
  int32_t free_from = 0;
  bool oldtonew = true;
  float depth = 0;
  float x = 0, y = 0;
  bool automatic_update = true;
  bool automatic_draw = true;
  int32_t colour = 0xFFFFFF;
  float alpha = 1;
  float angle = 0;  // degrees
  bool global_space = false;
  float matrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  int32_t element = -1;
  bool destroy_at_room_end = false;

  int32_t emitter_count() const { return static_cast<int32_t>(emitters.size()); }
};

// ---- Systems -------------------------------------------------------------------

// A new system in the lowest free slot; with room layers bound to the element
// (its systemId, the system's element id, persistence, and the depth of the
// element's layer when layer_id is not -1).
int32_t ParticleSystem_Create(int32_t layer_id, bool persistent, CLayerParticleSystemElement* element);
void ParticleSystem_Destroy(int32_t index);
void ParticleSystem_DestroyAll();
// Frees particles and emitters and writes the defaults; with relayer the
// system goes back to the current room's depth-0 layer.
void ParticleSystem_Clear(int32_t index, bool relayer);
void ParticleSystem_ClearParticles(int32_t index);
void ParticleSystem_FreeEmitters(int32_t index);
bool ParticleSystem_Exists(int32_t index);
CParticleSystem* ParticleSystem_Get(int32_t index);
int32_t ParticleSystem_TableSize();
void* const* ParticleSystem_Table();
int32_t ParticleSystem_CountParticles(int32_t index);
int32_t ParticleSystem_Statistics(int32_t* highest, int32_t* size);
ResourceTableCounts ParticleSystem_TableCounts();
// Emitters created and not destroyed, over all systems.
int32_t ParticleEmitter_Count();
// The particle records every emitter holds (live or kept for reuse), all
// systems together, and the most they may hold (about 1.3 GB of records):
// room past it is refused with a console line, never attempted, so that no
// number of emitters takes memory without bound.
constexpr int64_t kMaxParticleRecords = int64_t{1} << 24;
int64_t ParticleRecords_Held();
// An emitter's records grew or went (the change in records).
void ParticleRecords_Changed(int64_t change);

void ParticleSystem_SetPosition(int32_t index, float x, float y);
void ParticleSystem_SetAngle(int32_t index, float angle);
void ParticleSystem_SetColour(int32_t index, int32_t colour, float alpha);
void ParticleSystem_SetDrawOrder(int32_t index, bool oldtonew);
void ParticleSystem_SetGlobalSpace(int32_t index, bool on);
void ParticleSystem_SetAutoUpdate(int32_t index, bool on);
void ParticleSystem_SetAutoDraw(int32_t index, bool on);
void ParticleSystem_SetMatrix(int32_t index, const float matrix[16]);

// Every type and system gone (engine early start).
void Particles_DestroyAll();
// Particles, emitters, types, systems and the shape textures freed.
void Particles_Shutdown();

// ---- Emitters ------------------------------------------------------------------

int32_t ParticleSystem_CreateEmitter(int32_t system);
CParticleEmitter* ParticleSystem_GetEmitter(int32_t system, int32_t id);
void ParticleSystem_DestroyEmitter(int32_t system, int32_t id);
void ParticleSystem_DestroyAllEmitters(int32_t system);
bool ParticleSystem_EmitterExists(int32_t system, int32_t id);
void ParticleSystem_EnableEmitter(int32_t system, int32_t id, bool enabled);
void ParticleSystem_SetEmitterRelative(int32_t system, int32_t id, bool relative);
void ParticleSystem_ClearEmitter(int32_t system, int32_t id);
void ParticleSystem_SetEmitterRegion(int32_t system, int32_t id, float xmin, float xmax, float ymin, float ymax,
                                     int32_t shape, int32_t distribution);
void ParticleSystem_EmitterStream(int32_t system, int32_t id, int32_t parttype, float number);
void ParticleSystem_SetEmitterDelay(int32_t system, int32_t id, float min, float max, int32_t unit);
void ParticleSystem_SetEmitterInterval(int32_t system, int32_t id, float min, float max, int32_t unit);

// ---- Update and spawning (particle_update.cpp) --------------------------------------

// One step of every live system with automatic update (the frame's step).
void ParticleSystem_UpdateAll();
void ParticleSystem_Update(int32_t index);
void ParticleSystem_EmitterBurst(int32_t system, int32_t id, int32_t parttype, float number);
void ParticleSystem_EmitInRegion(int32_t system, int32_t emitter, float x, float y, float width, float height,
                                 int32_t shape, int32_t distribution, int32_t parttype, float number);
void ParticleSystem_AddParticles(int32_t system, int32_t emitter, float x, float y, int32_t parttype, int32_t n,
                                 bool tint, int32_t colour);
void ParticleSystem_CreateParticles(int32_t system, float x, float y, int32_t parttype, int32_t number);
void ParticleSystem_CreateParticlesColour(int32_t system, float x, float y, int32_t parttype, int32_t colour,
                                          int32_t number);
void ParticleSystem_EmitterResetDelay(CParticleEmitter* emitter);
void ParticleSystem_EmitterResetInterval(CParticleEmitter* emitter);
float Particle_RandomInRange(float min, float max, int32_t distribution);
void Particle_UpdateColour(CParticle* particle);
// How many generations of spawns one ageing pass follows after the particles
// present at its start; later spawns wait for the next pass.
constexpr int32_t kParticleSpawnGenerations = 8;

// ---- Drawing (particle_draw.cpp) ------------------------------------------------

void ParticleSystem_Draw(int32_t index, uint32_t colour, float alpha);
void ParticleSystem_DrawParticles(int32_t system, int32_t emitter, int32_t first, int32_t end, int32_t step,
                                  uint32_t colour, float alpha);
float ParticleSystem_MaxDepth();
float ParticleSystem_NextDepthBelow(float depth);
void ParticleSystem_DrawAtDepth(float depth);
void ParticleSystem_DrawIfAuto(int32_t index);

// ---- Room layers (particle_layers.cpp) --------------------------------------------

int32_t ParticleSystem_CreateOnLayer(int32_t layer_id, bool persistent);
void ParticleSystem_SetDepth(int32_t index, float depth);
void ParticleSystem_ApplyDepth(int32_t index);
void ParticleSystem_SetLayer(int32_t index, int32_t layer_id);
int32_t ParticleSystem_GetLayer(int32_t index);
// The relayer step of ParticleSystem_Clear.
void ParticleSystem_Relayer(int32_t index);
void ParticleSystem_RoomEnd();
void ParticleSystem_RoomStart();
// The layer activation of an element naming an asset (the layers' hook).
int32_t ParticleSystem_CreateForElement(int32_t asset, CLayer* layer, CLayerParticleSystemElement* element);
// Empties the carried layer names (shutdown, tests).
void ParticleLayers_Reset();
