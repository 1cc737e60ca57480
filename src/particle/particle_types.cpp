/*
 * Holds particle types as heap objects behind a growing table of pointers, where a null entry is a
 * free slot and the slot number is the type's public index. Lookups go through one bounds-checked
 * getter, so a bad or freed index comes back as null. Creation and destruction share a search
 * start that keeps new types in the lowest free slot. Objects stay put when the table grows; only
 * the pointer array moves.
 */
#include "particle/particle_types.h"

#include <algorithm>
#include <cstddef>
#include <vector>

#include "particle/legacy_effects.h"

namespace {
std::vector<CParticleType*> s_types;
// No slot below this index is free: creation looks from here.
size_t s_free_from = 0;
}  // namespace

int32_t ParticleType_Create() {
  size_t slot = s_free_from;
  while (slot < s_types.size() && s_types[slot] != nullptr) ++slot;
  // The scan ends here only when no slot is free. With 0, 1 and 2 live, destroying 1 sets the
  // start to 1; the next creation takes 1, and the one after passes 2 and grows the table to slot
  // 3.
  if (slot == s_types.size()) s_types.push_back(nullptr);
  s_free_from = slot + 1;
  s_types[slot] = new CParticleType();
  return static_cast<int32_t>(slot);
}

void ParticleType_Clear(int32_t index) {
  CParticleType* type = ParticleType_Get(index);
  if (type == nullptr) return;
  // Overwrites the object in place, so its index and pointers to it stay valid.
  CParticleType fresh;
  for (int i = 3; i < 6; ++i) fresh.colour_params[i] = type->colour_params[i];
  fresh.additive = type->additive;
  *type = fresh;
}

void ParticleType_Destroy(int32_t index) {
  CParticleType* type = ParticleType_Get(index);
  if (type == nullptr) return;
  delete type;
  s_types[static_cast<size_t>(index)] = nullptr;
  // Only ever lowers the start: freeing slot 5 must not hide a free slot 2.
  s_free_from = std::min(s_free_from, static_cast<size_t>(index));
}

bool ParticleType_Exists(int32_t index) { return ParticleType_Get(index) != nullptr; }

CParticleType* ParticleType_Get(int32_t index) {
  if (index < 0 || static_cast<size_t>(index) >= s_types.size()) return nullptr;
  return s_types[static_cast<size_t>(index)];
}

int32_t ParticleType_TableSize() { return static_cast<int32_t>(s_types.size()); }

// Points into the vector's own storage, so a creation that grows the table, or
// ParticleType_DestroyAll, can leave it dangling.
void* const* ParticleType_Table() { return reinterpret_cast<void* const*>(s_types.data()); }

void ParticleType_DestroyAll() {
  for (CParticleType* type : s_types) delete type;
  s_types.clear();
  s_types.shrink_to_fit();
  s_free_from = 0;
  LegacyEffects_ForgetTypes();
}

int32_t ParticleType_Statistics(int32_t* highest, int32_t* size) {
  int32_t live = 0, top = -1;
  for (size_t i = 0; i < s_types.size(); ++i) {
    if (s_types[i] == nullptr) continue;
    ++live;
    // Slots are visited upwards, so the last live one wins: slots 0 and 2 live out of 3 give 2
    // live, highest 2, size 3.
    top = static_cast<int32_t>(i);
  }
  if (highest != nullptr) *highest = top;
  if (size != nullptr) *size = static_cast<int32_t>(s_types.size());
  return live;
}

ResourceTableCounts ParticleType_TableCounts() {
  ResourceTableCounts counts;
  counts.count = ParticleType_Statistics(&counts.max_index, &counts.allocated);
  return counts;
}

void ParticleType_SetSize(CParticleType* type, float min, float max, float incr, float wiggle) {
  type->size_xmin = type->size_ymin = min;
  type->size_xmax = type->size_ymax = max;
  type->size_xincr = type->size_yincr = incr;
  type->size_xwiggle = type->size_ywiggle = wiggle;
}

void ParticleType_SetOrientation(CParticleType* type, float min, float max, float incr, float wiggle,
                                 bool relative) {
  type->ang_min = min;
  type->ang_max = max;
  type->ang_incr = incr;
  type->ang_wiggle = wiggle;
  type->ang_relative = relative;
}
