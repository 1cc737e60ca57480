/*
 * Reads emitter and particle system records from the game data into two lists, and builds live
 * systems or single bursts from them. An asset's index is its position in its list, and entries
 * are only appended until the reset empties both lists. Emitters must be loaded before systems,
 * because each system record names its emitters by index and is refused when one is out of range.
 * Each loaded emitter also gets a particle type of its own, which live emitters then share by
 * index.
 */
#include "particle/particle_assets.h"

#include <cstdint>
#include <cstring>

#include "core/console.h"
#include "particle/particle_system.h"
#include "particle/particle_types.h"
#include "services/game_data_reader.h"
#include "services/game_load_error.h"
#include "vm/code_load_state.h"
#include "world/layer_records.h"

namespace {

// The last field read is the four-byte word at 0xE8, and 0xE8 + 4 = 236.
constexpr uint32_t kEmitterEntrySize = 236;
// Six words, from the name reference to the emitter count at 0x14. The emitter indexes follow
// directly.
constexpr uint32_t kSystemEntryHead = 0x18;

std::vector<CParticleEmitter*> s_emitter_assets;
// Owns the emitters' name texts, entry i for emitter i. Both lists must grow together.
std::vector<char*> s_emitter_names;
std::vector<CParticleSystemAsset*> s_system_assets;

// The copy is made with new[] and must be released with delete[]. Null stays null.
char* CopyText(const char* text) {
  if (text == nullptr) return nullptr;
  const size_t n = std::strlen(text);
  char* copy = new char[n + 1];
  std::memcpy(copy, text, n + 1);
  return copy;
}

// Copies the bytes, so p need not be aligned. The value is taken in the machine's own byte order.
uint32_t U32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
int32_t I32(const uint8_t* p) { return static_cast<int32_t>(U32(p)); }
float F32(const uint8_t* p) {
  float v;
  std::memcpy(&v, p, 4);
  return v;
}

// A stored float as a whole number: truncated toward zero, NaN as 0 and
// values past the int range at its ends (the file is outside data).
int32_t WholeOf(float v) {
  // Only NaN differs from itself.
  if (!(v == v)) return 0;
  // As a float this limit rounds to 2147483648, the first value that no longer fits, so what
  // passes both tests can be cast. For example, -3.7 becomes -3.
  if (v >= 2147483647.0f) return 2147483647;
  if (v <= -2147483648.0f) return -2147483647 - 1;
  return static_cast<int32_t>(v);
}

// Fills an emitter and its particle type from one record. Nothing is bounds-checked here: the
// caller must have made sure that kEmitterEntrySize bytes are readable at e. The name reference at
// offset 0 is left to the caller.
void ReadEmitterEntry(const uint8_t* e, CParticleEmitter* emitter, CParticleType* type) {
  emitter->enabled = U32(e + 0x04) != 0;
  emitter->mode = I32(e + 0x08);
  emitter->number = F32(e + 0x0C);
  emitter->relative = U32(e + 0x10) != 0;
  emitter->delay_min = F32(e + 0x14);
  emitter->delay_max = F32(e + 0x18);
  emitter->delay_unit = I32(e + 0x1C);
  emitter->interval_min = F32(e + 0x20);
  emitter->interval_max = F32(e + 0x24);
  emitter->interval_unit = I32(e + 0x28);
  emitter->distribution = I32(e + 0x2C);
  emitter->shape = I32(e + 0x30);
  // The record holds a centre and a full size, the emitter holds edges: centre 10 and width 40
  // give xmin -10 and xmax 30.
  const float cx = F32(e + 0x34), cy = F32(e + 0x38), w = F32(e + 0x3C), h = F32(e + 0x40);
  emitter->xmin = cx - w * 0.5f;
  emitter->xmax = cx + w * 0.5f;
  emitter->ymin = cy - h * 0.5f;
  emitter->ymax = cy + h * 0.5f;

  type->sprite = I32(e + 0x48);
  type->shape = I32(e + 0x4C);
  type->frame = WholeOf(F32(e + 0x50));
  type->animate = U32(e + 0x54) != 0;
  type->stretch = U32(e + 0x58) != 0;
  type->random = U32(e + 0x5C) != 0;
  type->colour_mode = COLOUR_MODE_THREE;
  float* alphas[3] = {&type->alpha1, &type->alpha2, &type->alpha3};
  for (int i = 0; i < 3; ++i) {
    // The top byte is the opacity and the whole word is kept as the colour. A word of 0x80FF0000
    // gives 128/255, about 0.5.
    const uint32_t c = U32(e + 0x60 + 4 * i);
    type->colour_params[i] = static_cast<int32_t>(c);
    *alphas[i] = static_cast<float>(c >> 24) / 255.0f;
  }
  type->colour_params[3] = type->colour_params[4] = type->colour_params[5] = 0;
  type->additive = U32(e + 0x6C) != 0;
  type->life_min = WholeOf(F32(e + 0x70));
  type->life_max = WholeOf(F32(e + 0x74));
  type->xscale = F32(e + 0x78);
  type->yscale = F32(e + 0x7C);
  // The order here is the order in the file: the four limits, then the two increments, then the
  // two wiggles. Moving an entry would load values into the wrong fields.
  float* sizes[8] = {&type->size_xmin,  &type->size_xmax,  &type->size_ymin,    &type->size_ymax,
                     &type->size_xincr, &type->size_yincr, &type->size_xwiggle, &type->size_ywiggle};
  for (int i = 0; i < 8; ++i) *sizes[i] = F32(e + 0x80 + 4 * i);
  type->speed_min = F32(e + 0xA0);
  type->speed_max = F32(e + 0xA4);
  type->speed_incr = F32(e + 0xA8);
  type->speed_wiggle = F32(e + 0xAC);
  type->grav_amount = F32(e + 0xB0);
  type->grav_dir = F32(e + 0xB4);
  type->dir_min = F32(e + 0xB8);
  type->dir_max = F32(e + 0xBC);
  type->dir_incr = F32(e + 0xC0);
  type->dir_wiggle = F32(e + 0xC4);
  type->ang_min = F32(e + 0xC8);
  type->ang_max = F32(e + 0xCC);
  type->ang_incr = F32(e + 0xD0);
  type->ang_wiggle = F32(e + 0xD4);
  type->ang_relative = U32(e + 0xD8) != 0;
  type->death_type = I32(e + 0xDC);
  type->death_number = I32(e + 0xE0);
  type->step_type = I32(e + 0xE4);
  type->step_number = I32(e + 0xE8);
}

}  // namespace

// Works in two passes, so a bad record or name fails the load before any emitter or type is made
// and leaves the lists as they were.
bool ParticleEmitterAsset_LoadAll(uint32_t data_offset, uint32_t size) {
  GameDataWordList list;
  if (!GameData_CheckListChunk("PSEM", data_offset, size, true, kEmitterEntrySize, &list)) return false;
  // Every record and name is checked before anything is made.
  std::vector<const char*> names(list.count, nullptr);
  for (uint32_t i = 0; i < list.count; ++i) {
    const uint32_t entry = GameData_ListWord(list, i);
    // A zero word in the list means the emitter has no record, which fails the whole chunk.
    if (entry == 0) {
      GameLoad_Error("PSEM: emitter %u has no record", i);
      return false;
    }
    uint32_t name_ref = 0;
    CodeLoad_ReadU32(entry, &name_ref);
    if (!GameData_ReadString("PSEM", name_ref, &names[i])) return false;
  }
  const uint8_t* base = CodeLoad_State().base;
  for (uint32_t i = 0; i < list.count; ++i) {
    // The type's index is stored in the emitter because it need not equal the emitter's own index:
    // other types may already exist.
    const int32_t type_index = ParticleType_Create();
    auto* emitter = new CParticleEmitter();
    ReadEmitterEntry(base + GameData_ListWord(list, i), emitter, ParticleType_Get(type_index));
    // The checked name is copied, so the asset does not depend on the text in the loaded data.
    char* name = CopyText(names[i]);
    emitter->name = name;
    emitter->parttype = type_index;
    s_emitter_assets.push_back(emitter);
    s_emitter_names.push_back(name);
  }
  return true;
}

// Stops at the first bad system. Those loaded before it stay in the list until
// ParticleAssets_Reset.
bool ParticleSystemAsset_LoadChunk(uint32_t data_offset, uint32_t size) {
  GameDataWordList list;
  if (!GameData_CheckListChunk("PSYS", data_offset, size, true, kSystemEntryHead, &list)) return false;
  for (uint32_t i = 0; i < list.count; ++i) {
    if (!ParticleSystemAsset_Load(GameData_ListWord(list, i))) return false;
  }
  return true;
}

// Appends one system. The fixed head is checked first, because the emitter count has to be read
// from it before the full length is known: 3 emitters make 24 + 12 = 36 bytes.
bool ParticleSystemAsset_Load(uint32_t entry) {
  if (entry == 0 || !GameData_CheckRecord("PSYS", entry, kSystemEntryHead, false)) {
    if (entry == 0) GameLoad_Error("PSYS: a system has no record");
    return false;
  }
  const uint8_t* e = CodeLoad_State().base + entry;
  const int32_t n = I32(e + 0x14);
  // The list's size in 64 bits: in 32 a count past 2^30 wraps to a small
  // size that the file holds.
  const uint64_t length = kSystemEntryHead + 4 * static_cast<uint64_t>(n < 0 ? 0 : n);
  // The range tests come before the cast to 32 bits, so the record check gets the true length. A
  // count of 2^30 gives 2^32 + 24 and is refused here.
  if (n < 0 || length > UINT32_MAX ||
      !GameData_CheckRecord("PSYS", entry, static_cast<uint32_t>(length), false)) {
    if (n < 0 || length > UINT32_MAX) GameLoad_Error("PSYS: a system lists %d emitters", n);
    return false;
  }
  const char* name = nullptr;
  if (!GameData_ReadString("PSYS", U32(e), &name)) return false;
  auto* asset = new CParticleSystemAsset();
  asset->name = CopyText(name);
  asset->xorigin = I32(e + 0x04);
  asset->yorigin = I32(e + 0x08);
  asset->draw_order = I32(e + 0x0C);
  asset->global_space = U32(e + 0x10) != 0;
  for (int32_t k = 0; k < n; ++k) {
    const int32_t index = I32(e + kSystemEntryHead + 4 * k);
    // Checked against the emitters loaded so far. On failure the half-built asset is not in the
    // list yet, so it is released here, its name first.
    if (index < 0 || index >= ParticleEmitterAsset_Count()) {
      GameLoad_Error("PSYS: emitter index %d is outside the %d emitters", index, ParticleEmitterAsset_Count());
      delete[] asset->name;
      delete asset;
      return false;
    }
    asset->emitters.push_back(index);
  }
  // Taken before the push, so it equals the position the asset is about to get.
  asset->index = static_cast<int32_t>(s_system_assets.size());
  s_system_assets.push_back(asset);
  return true;
}

// Emitters made by ParticleSystemAsset_CreateInstance borrow their name from the asset, so those
// names must not be read after this. The particle types made for the emitters are not destroyed
// here.
void ParticleAssets_Reset() {
  for (CParticleEmitter* e : s_emitter_assets) delete e;
  for (char* name : s_emitter_names) delete[] name;
  for (CParticleSystemAsset* a : s_system_assets) {
    if (a != nullptr) delete[] a->name;
    delete a;
  }
  s_emitter_assets.clear();
  s_emitter_names.clear();
  s_system_assets.clear();
}

int32_t ParticleEmitterAsset_Count() { return static_cast<int32_t>(s_emitter_assets.size()); }

const CParticleEmitter* ParticleEmitterAsset_Get(int32_t index) {
  if (index < 0 || index >= ParticleEmitterAsset_Count()) return nullptr;
  return s_emitter_assets[static_cast<size_t>(index)];
}

int32_t ParticleSystemAsset_Count() { return static_cast<int32_t>(s_system_assets.size()); }

const CParticleSystemAsset* ParticleSystemAsset_Get(int32_t index) {
  if (index < 0 || index >= ParticleSystemAsset_Count()) return nullptr;
  return s_system_assets[static_cast<size_t>(index)];
}

bool ParticleSystemAsset_Exists(int32_t index) { return ParticleSystemAsset_Get(index) != nullptr; }

// Gives -1 for an unknown asset as well as for a position outside its list. Positions follow the
// stored order, not the reversed order in which instances create their emitters.
int32_t ParticleSystemAsset_EmitterAt(int32_t asset, int32_t position) {
  const CParticleSystemAsset* a = ParticleSystemAsset_Get(asset);
  if (a == nullptr || position < 0 || static_cast<size_t>(position) >= a->emitters.size()) return -1;
  return a->emitters[static_cast<size_t>(position)];
}

// The name is copied and the index set anew after the plain copy. Otherwise the list would hold
// the caller's text, and ParticleAssets_Reset would free it.
int32_t ParticleSystemAsset_Add(const CParticleSystemAsset& asset) {
  auto* copy = new CParticleSystemAsset(asset);
  copy->name = CopyText(asset.name);
  copy->index = static_cast<int32_t>(s_system_assets.size());
  s_system_assets.push_back(copy);
  return copy->index;
}

// The particle buffer belongs to the source emitter, so the copy starts with none. The particle
// type is not duplicated: both emitters use the same index.
int32_t ParticleEmitterAsset_Add(const CParticleEmitter& emitter) {
  auto* copy = new CParticleEmitter(emitter);
  copy->particles = nullptr;
  copy->capacity = copy->count = 0;
  char* name = CopyText(emitter.name);
  copy->name = name;
  s_emitter_assets.push_back(copy);
  s_emitter_names.push_back(name);
  return ParticleEmitterAsset_Count() - 1;
}

// Builds a live system from an asset. A given element takes the system and layer_id is then
// ignored; without one the system goes on that layer. Gives -1 for an unknown asset or when no
// system could be made.
int32_t ParticleSystemAsset_CreateInstance(int32_t asset, int32_t layer_id, bool persistent,
                                           CLayerParticleSystemElement* element) {
  const CParticleSystemAsset* a = ParticleSystemAsset_Get(asset);
  if (a == nullptr) return -1;
  const int32_t index =
      element != nullptr ? ParticleSystem_Create(-1, persistent, element) : ParticleSystem_CreateOnLayer(layer_id, persistent);
  CParticleSystem* system = ParticleSystem_Get(index);
  if (system == nullptr) return -1;
  system->asset = asset;
  system->oldtonew = a->draw_order == 0;
  system->global_space = a->global_space;
  // Walks the list backwards: for emitters 4, 7, 9 the system gets 9 first, then 7, then 4.
  for (size_t k = a->emitters.size(); k-- > 0;) {
    const CParticleEmitter* e = ParticleEmitterAsset_Get(a->emitters[k]);
    if (e == nullptr) continue;
    const int32_t id = ParticleSystem_CreateEmitter(index);
    CParticleEmitter* made = ParticleSystem_GetEmitter(index, id);
    if (made == nullptr) continue;
    // The pointer is shared with the asset, which stays the owner.
    made->name = e->name;
    made->enabled = e->enabled;
    made->mode = e->mode;
    made->number = e->number;
    made->relative = e->relative;
    made->distribution = e->distribution;
    made->shape = e->shape;
    made->xmin = e->xmin;
    made->xmax = e->xmax;
    made->ymin = e->ymin;
    made->ymax = e->ymax;
    made->parttype = e->parttype;
    // Delay and interval are set before the start below, where delay_left decides whether a burst
    // comes at once.
    ParticleSystem_SetEmitterDelay(index, id, static_cast<float>(e->delay_min), static_cast<float>(e->delay_max),
                                   e->delay_unit);
    ParticleSystem_SetEmitterInterval(index, id, static_cast<float>(e->interval_min),
                                      static_cast<float>(e->interval_max), e->interval_unit);
    // A disabled emitter is still created with its settings, but it is not started.
    if (!made->enabled) continue;
    if (made->mode == 0) {
      ParticleSystem_EmitterStream(index, id, e->parttype, e->number);
    } else if (made->delay_left <= 0) {
      ParticleSystem_EmitterBurst(index, id, e->parttype, e->number);
    }
  }
  return index;
}

// Emits each enabled emitter of the asset once at a position, using the emitters of an existing
// system. The system's enabled emitters are used first and new ones are added until there are
// enough: with 0 and 2 enabled and three needed, one is created.
void ParticleSystem_BurstAsset(int32_t index, float x, float y, int32_t asset) {
  CParticleSystem* system = ParticleSystem_Get(index);
  if (system == nullptr) {
    DebugOutputConsole.Output("part_particles_burst :: particle system does not exist!\n");
    return;
  }
  const CParticleSystemAsset* a = ParticleSystemAsset_Get(asset);
  if (a == nullptr) {
    DebugOutputConsole.Output("part_particles_burst :: particle system asset does not exist!\n");
    return;
  }
  const size_t n = a->emitters.size();
  std::vector<int32_t> ids;
  for (int32_t id = 0; id < system->emitter_count(); ++id) {
    if (system->emitters[static_cast<size_t>(id)]->enabled) ids.push_back(id);
  }
  while (ids.size() < n) ids.push_back(ParticleSystem_CreateEmitter(index));
  for (size_t k = 0; k < n; ++k) {
    // Takes the asset's emitters from last to first, as ParticleSystemAsset_CreateInstance does. A
    // disabled one emits nothing but still uses up its place k, so the pairing of the others does
    // not shift.
    const CParticleEmitter* e = ParticleEmitterAsset_Get(a->emitters[n - 1 - k]);
    if (e == nullptr || !e->enabled) continue;
    // The region is passed as a corner and a size, moved by the position: edges -10 and 30 with x
    // = 100 give a corner at 90 and a width of 40.
    ParticleSystem_EmitInRegion(index, ids[k], x + e->xmin, y + e->ymin, e->xmax - e->xmin, e->ymax - e->ymin,
                                e->shape, e->distribution, e->parttype, e->number);
  }
}
