/*
 * Owns the table of particle systems and the emitters inside them, and keeps running totals of
 * emitters and particle records. Callers name a system by its table index and an emitter by its
 * index within the system; lookups turn these into pointers, and a missing target makes the
 * setters do nothing. Destroying a system frees its emitters at once, while destroying a single
 * emitter only marks it as draining and leaves its record in place. Freed indexes are handed out
 * again, the lowest first.
 */
#include "particle/particle_system.h"

#include <algorithm>
#include <cstring>

#include "core/console.h"
#include "core/memory_manager.h"
#include "particle/particle_shapes.h"
#include "particle/particle_types.h"
#include "services/run_state.h"
#include "world/layer_ops.h"
#include "world/layer_records.h"
#include "world/room.h"

namespace {
std::vector<CParticleSystem*> s_systems;
// No slot below this index is free: creation looks from here.
size_t s_free_system_from = 0;
// Emitters with `created` set, over all systems; one that is draining has already been taken off.
int32_t s_emitter_count = 0;
// Sum of the emitters' capacities, not of their live particles.
int64_t s_records_held = 0;

// The capacity is taken off the held total before the record goes. After
// ParticleSystem_ClearParticles it is 0, so nothing is subtracted twice.
void FreeEmitterRecord(CParticleEmitter* emitter) {
  if (emitter == nullptr) return;
  ParticleRecords_Changed(-static_cast<int64_t>(emitter->capacity));
  MemoryManager::Free(emitter->particles);
  delete emitter;
}
}  // namespace

// ---- Systems ---------------------------------------------------------------------

int32_t ParticleSystem_Create(int32_t layer_id, bool persistent, CLayerParticleSystemElement* element) {
  // With slots 0, 1 and 3 live and the search starting at 2, the new system takes slot 2 and the
  // start becomes 3; the next creation passes 3 and appends slot 4.
  size_t slot = s_free_system_from;
  while (slot < s_systems.size() && s_systems[slot] != nullptr) ++slot;
  if (slot == s_systems.size()) s_systems.push_back(nullptr);
  s_free_system_from = slot + 1;
  auto* system = new CParticleSystem();
  s_systems[slot] = system;
  const int32_t index = static_cast<int32_t>(slot);
  if (Layer_LayersInUse()) system->element = -1;
  // Has to come before the element is bound, because it writes depth 0 and would wipe the depth
  // taken from the layer.
  ParticleSystem_Clear(index, false);
  if (Layer_LayersInUse() && element != nullptr) {
    element->m_systemId = index;
    system->element = element->m_id;
    system->destroy_at_room_end = !persistent;
    if (layer_id != -1 && element->m_layer != nullptr) system->depth = static_cast<float>(element->m_layer->m_depth);
  }
  return index;
}

void ParticleSystem_Destroy(int32_t index) {
  CParticleSystem* system = ParticleSystem_Get(index);
  if (system == nullptr) return;
  // The system holds its emitters as raw pointers, so deleting it would not free them. This must
  // run while the slot is still filled, since the clearing finds the system by index.
  ParticleSystem_Clear(index, false);
  if (Layer_LayersInUse() && system->element != -1 && Run_Room != nullptr) {
    Layer_RemoveElementByID(Run_Room, system->element, true, false);
  }
  delete system;
  s_systems[static_cast<size_t>(index)] = nullptr;
  // Keeps the rule that no slot below the start is free: with a start of 5, destroying slot 2
  // lowers it to 2, while destroying slot 7 leaves it at 5.
  s_free_system_from = std::min(s_free_system_from, static_cast<size_t>(index));
}

void ParticleSystem_DestroyAll() {
  // Destroying empties a slot without shrinking the table, so the loop bound holds until the table
  // itself is cleared.
  for (size_t i = 0; i < s_systems.size(); ++i) ParticleSystem_Destroy(static_cast<int32_t>(i));
  s_systems.clear();
  s_systems.shrink_to_fit();
  s_free_system_from = 0;
}

// The element binding and destroy_at_room_end are kept, so a cleared system stays tied to its
// layer element. Emitter ids held by callers lapse, as the emitter list is emptied.
void ParticleSystem_Clear(int32_t index, bool relayer) {
  CParticleSystem* system = ParticleSystem_Get(index);
  if (system == nullptr) return;
  ParticleSystem_ClearParticles(index);
  ParticleSystem_FreeEmitters(index);
  system->asset = -1;
  system->oldtonew = true;
  system->depth = 0;
  system->x = system->y = 0;
  system->automatic_update = true;
  system->automatic_draw = true;
  system->colour = 0xFFFFFF;
  system->alpha = 1;
  system->angle = 0;
  system->global_space = false;
  static constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  std::memcpy(system->matrix, kIdentity, sizeof kIdentity);
  if (relayer) ParticleSystem_Relayer(index);
}

// Emitters keep their settings and ids and lose only their particle storage. Capacity is read for
// the held total before it is zeroed; zeroing pointer, capacity and count together leaves an
// emitter that holds no records.
void ParticleSystem_ClearParticles(int32_t index) {
  CParticleSystem* system = ParticleSystem_Get(index);
  if (system == nullptr) return;
  for (CParticleEmitter* emitter : system->emitters) {
    if (emitter == nullptr) continue;
    ParticleRecords_Changed(-static_cast<int64_t>(emitter->capacity));
    MemoryManager::Free(emitter->particles);
    emitter->particles = nullptr;
    emitter->capacity = 0;
    emitter->count = 0;
  }
}

void ParticleSystem_FreeEmitters(int32_t index) {
  CParticleSystem* system = ParticleSystem_Get(index);
  if (system == nullptr) return;
  for (CParticleEmitter* emitter : system->emitters) {
    // A draining emitter was already taken off the total in ParticleSystem_DestroyEmitter, so only
    // created ones count here.
    if (emitter != nullptr && emitter->created) --s_emitter_count;
    FreeEmitterRecord(emitter);
  }
  system->emitters.clear();
  system->emitters.shrink_to_fit();
  system->free_from = 0;
}

bool ParticleSystem_Exists(int32_t index) { return ParticleSystem_Get(index) != nullptr; }

// Null covers both an index out of range and an emptied slot. Each system is its own allocation,
// so the pointer survives growth of the table and ends with the system's destruction.
CParticleSystem* ParticleSystem_Get(int32_t index) {
  if (index < 0 || static_cast<size_t>(index) >= s_systems.size()) return nullptr;
  return s_systems[static_cast<size_t>(index)];
}

int32_t ParticleSystem_TableSize() { return static_cast<int32_t>(s_systems.size()); }

// The pointer goes stale when creating a system makes the table grow, or when the table is
// emptied.
void* const* ParticleSystem_Table() { return reinterpret_cast<void* const*>(s_systems.data()); }

int32_t ParticleSystem_CountParticles(int32_t index) {
  const CParticleSystem* system = ParticleSystem_Get(index);
  if (system == nullptr) return 0;
  // Summed as unsigned so that a huge total wraps instead of overflowing a signed integer.
  // Draining emitters are included.
  uint32_t sum = 0;
  for (const CParticleEmitter* emitter : system->emitters) {
    if (emitter != nullptr) sum += static_cast<uint32_t>(emitter->count);
  }
  return static_cast<int32_t>(sum);
}

// With slots 0 and 3 live in a table of five, it returns 2, highest 3 and size 5. An empty table
// gives 0, -1 and 0. Either pointer may be null.
int32_t ParticleSystem_Statistics(int32_t* highest, int32_t* size) {
  int32_t live = 0, top = -1;
  for (size_t i = 0; i < s_systems.size(); ++i) {
    if (s_systems[i] == nullptr) continue;
    ++live;
    top = static_cast<int32_t>(i);
  }
  if (highest != nullptr) *highest = top;
  if (size != nullptr) *size = static_cast<int32_t>(s_systems.size());
  return live;
}

ResourceTableCounts ParticleSystem_TableCounts() {
  ResourceTableCounts counts;
  counts.count = ParticleSystem_Statistics(&counts.max_index, &counts.allocated);
  return counts;
}

int32_t ParticleEmitter_Count() { return s_emitter_count; }

int64_t ParticleRecords_Held() { return s_records_held; }
void ParticleRecords_Changed(int64_t change) { s_records_held += change; }

// The `return` leaves the function that uses the macro, which must be void and have a parameter
// called `index`. Several statements can be passed with semicolons between them; a comma outside
// parentheses would split the argument.
#define PARTICLE_SYSTEM_SETTER(expr)            \
  CParticleSystem* system = ParticleSystem_Get(index); \
  if (system == nullptr) return;                \
  expr;

void ParticleSystem_SetPosition(int32_t index, float x, float y) {
  PARTICLE_SYSTEM_SETTER(system->x = x; system->y = y)
}
void ParticleSystem_SetAngle(int32_t index, float angle) { PARTICLE_SYSTEM_SETTER(system->angle = angle) }
void ParticleSystem_SetColour(int32_t index, int32_t colour, float alpha) {
  PARTICLE_SYSTEM_SETTER(system->colour = colour; system->alpha = alpha)
}
void ParticleSystem_SetDrawOrder(int32_t index, bool oldtonew) { PARTICLE_SYSTEM_SETTER(system->oldtonew = oldtonew) }
void ParticleSystem_SetGlobalSpace(int32_t index, bool on) { PARTICLE_SYSTEM_SETTER(system->global_space = on) }
void ParticleSystem_SetAutoUpdate(int32_t index, bool on) { PARTICLE_SYSTEM_SETTER(system->automatic_update = on) }
void ParticleSystem_SetAutoDraw(int32_t index, bool on) { PARTICLE_SYSTEM_SETTER(system->automatic_draw = on) }
void ParticleSystem_SetMatrix(int32_t index, const float matrix[16]) {
  // The size comes from the member array, 16 floats; `matrix` itself is a pointer here, and its
  // sizeof would be too small.
  PARTICLE_SYSTEM_SETTER(std::memcpy(system->matrix, matrix, sizeof system->matrix))
}

#undef PARTICLE_SYSTEM_SETTER

void Particles_DestroyAll() {
  ParticleType_DestroyAll();
  ParticleSystem_DestroyAll();
}

void Particles_Shutdown() {
  // Emptied slots are passed over by both calls. When the systems are destroyed afterwards, they
  // have no emitters left to free.
  for (size_t i = 0; i < s_systems.size(); ++i) {
    ParticleSystem_ClearParticles(static_cast<int32_t>(i));
    ParticleSystem_FreeEmitters(static_cast<int32_t>(i));
  }
  Particles_DestroyAll();
  ParticleLayers_Reset();
  ParticleShapes_FreeTextures();
}

// ---- Emitters --------------------------------------------------------------------

int32_t ParticleSystem_CreateEmitter(int32_t index) {
  CParticleSystem* system = ParticleSystem_Get(index);
  if (system == nullptr) return -1;
  // Reuses the first record that is neither created nor draining, otherwise appends one. Whatever
  // makes a slot free must also lower free_from, or this search never reaches it.
  int32_t id = system->free_from;
  while (id < system->emitter_count() &&
         (system->emitters[static_cast<size_t>(id)] == nullptr || system->emitters[static_cast<size_t>(id)]->created ||
          system->emitters[static_cast<size_t>(id)]->draining)) {
    ++id;
  }
  if (id == system->emitter_count()) system->emitters.push_back(new CParticleEmitter());
  system->free_from = id + 1;
  // Must be set before ParticleSystem_ClearEmitter, which ignores emitters that are not created; a
  // reused record would otherwise keep its old settings.
  system->emitters[static_cast<size_t>(id)]->created = true;
  ParticleSystem_ClearEmitter(index, id);
  ++s_emitter_count;
  return id;
}

// Also returns emitters that are draining or free for reuse; CreatedEmitter is the stricter
// lookup.
CParticleEmitter* ParticleSystem_GetEmitter(int32_t index, int32_t id) {
  CParticleSystem* system = ParticleSystem_Get(index);
  if (system == nullptr || id < 0 || id >= system->emitter_count()) return nullptr;
  return system->emitters[static_cast<size_t>(id)];
}

namespace {
CParticleEmitter* CreatedEmitter(int32_t index, int32_t id) {
  CParticleEmitter* emitter = ParticleSystem_GetEmitter(index, id);
  return emitter != nullptr && emitter->created ? emitter : nullptr;
}
}  // namespace

// The record and its particles stay, and the draining flag keeps the id from being reused. A
// second call finds no created emitter, so the total drops only once.
void ParticleSystem_DestroyEmitter(int32_t index, int32_t id) {
  CParticleEmitter* emitter = CreatedEmitter(index, id);
  if (emitter == nullptr) return;
  emitter->created = false;
  emitter->draining = true;
  --s_emitter_count;
}

void ParticleSystem_DestroyAllEmitters(int32_t index) {
  CParticleSystem* system = ParticleSystem_Get(index);
  if (system == nullptr) return;
  for (int32_t id = system->emitter_count() - 1; id >= 0; --id) ParticleSystem_DestroyEmitter(index, id);
}

bool ParticleSystem_EmitterExists(int32_t index, int32_t id) { return CreatedEmitter(index, id) != nullptr; }

void ParticleSystem_EnableEmitter(int32_t index, int32_t id, bool enabled) {
  if (CParticleEmitter* emitter = CreatedEmitter(index, id)) emitter->enabled = enabled;
}

void ParticleSystem_SetEmitterRelative(int32_t index, int32_t id, bool relative) {
  if (CParticleEmitter* emitter = CreatedEmitter(index, id)) emitter->relative = relative;
}

// Resets settings only: the particles, their count and the capacity stay as they are, so a reused
// record keeps its storage.
void ParticleSystem_ClearEmitter(int32_t index, int32_t id) {
  CParticleEmitter* emitter = CreatedEmitter(index, id);
  if (emitter == nullptr) return;
  emitter->draining = false;
  emitter->name = nullptr;
  emitter->enabled = true;
  emitter->mode = -1;
  emitter->number = 0;
  emitter->relative = false;
  emitter->delay_min = emitter->delay_max = emitter->delay_left = 0;
  emitter->delay_unit = 1;
  emitter->interval_min = emitter->interval_max = emitter->interval_left = 0;
  emitter->interval_unit = 1;
  emitter->xmin = emitter->xmax = emitter->ymin = emitter->ymax = 0;
  emitter->distribution = DIST_LINEAR;
  emitter->shape = EMITTER_RECTANGLE;
  emitter->parttype = 0;
}

void ParticleSystem_SetEmitterRegion(int32_t index, int32_t id, float xmin, float xmax, float ymin, float ymax,
                                     int32_t shape, int32_t distribution) {
  CParticleEmitter* emitter = CreatedEmitter(index, id);
  if (emitter == nullptr) return;
  emitter->xmin = xmin;
  emitter->xmax = xmax;
  emitter->ymin = ymin;
  emitter->ymax = ymax;
  emitter->shape = shape;
  emitter->distribution = distribution;
}

// Unlike the other emitter setters here, it reports a missing system or emitter on the console.
void ParticleSystem_EmitterStream(int32_t index, int32_t id, int32_t parttype, float number) {
  CParticleSystem* system = ParticleSystem_Get(index);
  if (system == nullptr) {
    DebugOutputConsole.Output("part_emitter_stream :: particle system does not exist!\n");
    return;
  }
  CParticleEmitter* emitter = ParticleSystem_GetEmitter(index, id);
  if (emitter == nullptr) {
    DebugOutputConsole.Output("part_emitter_stream :: specified emitter does not exist\n");
    return;
  }
  emitter->number = number;
  emitter->parttype = parttype;
}

void ParticleSystem_SetEmitterDelay(int32_t index, int32_t id, float min, float max, int32_t unit) {
  CParticleEmitter* emitter = CreatedEmitter(index, id);
  if (emitter == nullptr) return;
  emitter->delay_unit = unit;
  emitter->delay_min = min;
  emitter->delay_max = max;
  // The reset is given nothing but the emitter, so the new unit and range have to be stored before
  // it runs.
  ParticleSystem_EmitterResetDelay(emitter);
}

void ParticleSystem_SetEmitterInterval(int32_t index, int32_t id, float min, float max, int32_t unit) {
  CParticleEmitter* emitter = CreatedEmitter(index, id);
  if (emitter == nullptr) return;
  emitter->interval_unit = unit;
  emitter->interval_min = min;
  emitter->interval_max = max;
  // Same order as for the delay: unit and range first, then the reset that relies on the emitter's
  // fields.
  ParticleSystem_EmitterResetInterval(emitter);
}
