/*
 * Builds the script struct that describes a particle system, either a running one or an asset.
 * Both paths check the handle, write the system's own members and gather pointers to its emitter
 * records in a list. From there they share one route: the list becomes an array of structs, and
 * each emitter struct gets a nested struct for its particle type. The structs are filled from the
 * records as they stand at the time of the call.
 */
#include "particle/particle_info.h"

#include <vector>

#include "particle/particle_assets.h"
#include "particle/particle_handles.h"
#include "particle/particle_system.h"
#include "particle/particle_types.h"
#include "value/arg_getters.h"
#include "value/plain_struct.h"
#include "value/ref_array.h"
#include "value/ref_string.h"
#include "value/script_object.h"

namespace {

// A null name is stored as an empty string, so "name" is written in either case.
void SetName(CScriptObject* obj, const char* name) { obj->SetMemberString("name", name != nullptr ? name : ""); }

// The index comes in separately and is stored as "ind", the same key FillEmitter writes when the
// type is gone, so a script can read it either way.
void FillType(CScriptObject* s, int32_t index, const CParticleType& t) {
  s->SetMemberReal("ind", index);
  s->SetMemberReal("sprite", t.sprite);
  s->SetMemberReal("frame", t.frame);
  s->SetMemberBool("animate", t.animate);
  s->SetMemberBool("stretch", t.stretch);
  s->SetMemberBool("random", t.random);
  s->SetMemberReal("shape", t.shape);
  s->SetMemberReal("size_xmin", t.size_xmin);
  s->SetMemberReal("size_xmax", t.size_xmax);
  s->SetMemberReal("size_ymin", t.size_ymin);
  s->SetMemberReal("size_ymax", t.size_ymax);
  s->SetMemberReal("size_xincr", t.size_xincr);
  s->SetMemberReal("size_yincr", t.size_yincr);
  s->SetMemberReal("size_xwiggle", t.size_xwiggle);
  s->SetMemberReal("size_ywiggle", t.size_ywiggle);
  s->SetMemberReal("xscale", t.xscale);
  s->SetMemberReal("yscale", t.yscale);
  s->SetMemberReal("life_min", t.life_min);
  s->SetMemberReal("life_max", t.life_max);
  // The death and step types go in as plain numbers, not nested structs. A type that names itself
  // here would otherwise nest without end.
  s->SetMemberReal("death_type", t.death_type);
  s->SetMemberReal("death_number", t.death_number);
  s->SetMemberReal("step_type", t.step_type);
  s->SetMemberReal("step_number", t.step_number);
  s->SetMemberReal("speed_min", t.speed_min);
  s->SetMemberReal("speed_max", t.speed_max);
  s->SetMemberReal("speed_incr", t.speed_incr);
  s->SetMemberReal("speed_wiggle", t.speed_wiggle);
  s->SetMemberReal("dir_min", t.dir_min);
  s->SetMemberReal("dir_max", t.dir_max);
  s->SetMemberReal("dir_incr", t.dir_incr);
  s->SetMemberReal("dir_wiggle", t.dir_wiggle);
  s->SetMemberReal("grav_amount", t.grav_amount);
  s->SetMemberReal("grav_dir", t.grav_dir);
  s->SetMemberReal("ang_min", t.ang_min);
  s->SetMemberReal("ang_max", t.ang_max);
  s->SetMemberReal("ang_incr", t.ang_incr);
  s->SetMemberReal("ang_wiggle", t.ang_wiggle);
  s->SetMemberBool("ang_relative", t.ang_relative);
  // The unsigned conversion keeps a colour from reaching the script as a negative number: a 32-bit
  // -1 is stored as 4294967295.
  s->SetMemberReal("color1", static_cast<uint32_t>(t.colour_params[0]));
  s->SetMemberReal("color2", static_cast<uint32_t>(t.colour_params[1]));
  s->SetMemberReal("color3", static_cast<uint32_t>(t.colour_params[2]));
  s->SetMemberReal("alpha1", t.alpha1);
  s->SetMemberReal("alpha2", t.alpha2);
  s->SetMemberReal("alpha3", t.alpha3);
  s->SetMemberBool("additive", t.additive);
}

// Serves running emitters and asset emitters alike, since both are CParticleEmitter records.
void FillEmitter(CScriptObject* s, const CParticleEmitter& e) {
  SetName(s, e.name);
  s->SetMemberReal("mode", e.mode);
  s->SetMemberReal("number", e.number);
  s->SetMemberBool("relative", e.relative);
  s->SetMemberReal("delay_min", e.delay_min);
  s->SetMemberReal("delay_max", e.delay_max);
  s->SetMemberReal("delay_unit", e.delay_unit);
  s->SetMemberReal("interval_min", e.interval_min);
  s->SetMemberReal("interval_max", e.interval_max);
  s->SetMemberReal("interval_unit", e.interval_unit);
  s->SetMemberReal("xmin", e.xmin);
  s->SetMemberReal("xmax", e.xmax);
  s->SetMemberReal("ymin", e.ymin);
  s->SetMemberReal("ymax", e.ymax);
  s->SetMemberReal("distribution", e.distribution);
  s->SetMemberReal("shape", e.shape);
  s->SetMemberBool("enabled", e.enabled);
  // An emitter naming no live type gets a "parttype" holding only its index.
  RValue type_value;
  RValue_SetUndefined(&type_value);
  CScriptObject* type = Struct_NewPlain(&type_value);
  // Without a type struct the emitter keeps the members written so far and has no "parttype".
  if (type == nullptr) return;
  // If parttype is 7 and type 7 no longer exists, the nested struct holds just "ind" = 7.
  if (const CParticleType* t = ParticleType_Get(e.parttype)) {
    FillType(type, e.parttype, *t);
  } else {
    type->SetMemberReal("ind", e.parttype);
  }
  s->SetMemberValue("parttype", &type_value, 0);
}

// An empty list stores the number 0 under "emitters", not an empty array, so a script must test
// for that before indexing.
void SetEmitters(CScriptObject* info, const std::vector<const CParticleEmitter*>& list) {
  RValue value;
  if (list.empty()) {
    RValue_SetReal(&value, 0);
    info->SetMemberValue("emitters", &value, 0);
    return;
  }
  RefArray* array = Array_Create();
  const auto n = static_cast<int32_t>(list.size());
  // The array gets its full length first, because the loop builds each struct directly in its
  // element.
  if (array == nullptr || !Array_Resize(array, n)) return;
  for (int32_t i = 0; i < n; ++i) {
    CScriptObject* emitter = Struct_NewPlain(Array_ElementAt(array, i));
    if (emitter != nullptr) FillEmitter(emitter, *list[static_cast<size_t>(i)]);
  }
  RValue_SetArray(&value, array);
  info->SetMemberValue("emitters", &value, 0);
}

bool AssetExists(int32_t index) { return ParticleSystemAsset_Exists(index); }

}  // namespace

// The result is first written by Struct_NewPlain, so the returns before it leave the caller's
// value as it was. The list borrows its emitter pointers and is used up before the call ends.
void ParticleInfo_Build(RValue* result, RValue* args, bool running) {
  std::vector<const CParticleEmitter*> list;
  if (running) {
    // The lambda reads the table's size and address when it is called, so they are current at the
    // check.
    const int32_t index = ZZGetRefIndexIn(
        args, 0, kParticleSystemTag, [] { return RefTable{ParticleSystem_TableSize(), ParticleSystem_Table()}; },
        false, false);
    const CParticleSystem* system = ParticleSystem_Get(index);
    if (system == nullptr) return;
    CScriptObject* info = Struct_NewPlain(result);
    if (info == nullptr) return;
    // A running system has its name from its asset; with no asset found, the name is empty.
    const CParticleSystemAsset* asset = ParticleSystemAsset_Get(system->asset);
    SetName(info, asset != nullptr ? asset->name : nullptr);
    // Here the origin members hold the system's present position, while the asset path stores the
    // asset's own origin.
    info->SetMemberReal("xorigin", system->x);
    info->SetMemberReal("yorigin", system->y);
    info->SetMemberBool("oldtonew", system->oldtonew);
    info->SetMemberBool("global_space", system->global_space);
    for (const CParticleEmitter* e : system->emitters) {
      // Empty slots are skipped, so a position in "emitters" need not match the emitter's slot:
      // slots A, null, B give A, B, with B at 1 instead of 2.
      if (e != nullptr) list.push_back(e);
    }
    SetEmitters(info, list);
    return;
  }
  const int32_t index = ZZGetRefChecked(args, 0, kParticleAssetTag, AssetExists, false, false);
  const CParticleSystemAsset* asset = ParticleSystemAsset_Get(index);
  if (asset == nullptr) return;
  CScriptObject* info = Struct_NewPlain(result);
  if (info == nullptr) return;
  SetName(info, asset->name);
  info->SetMemberReal("xorigin", asset->xorigin);
  info->SetMemberReal("yorigin", asset->yorigin);
  // The asset keeps a number where the running system keeps a flag: 0 gives true, any other value
  // false.
  info->SetMemberBool("oldtonew", asset->draw_order == 0);
  info->SetMemberBool("global_space", asset->global_space);
  for (int32_t e : asset->emitters) {
    // Asset emitters are stored as indices; one that finds no record is dropped, which closes the
    // gap as above.
    if (const CParticleEmitter* record = ParticleEmitterAsset_Get(e)) list.push_back(record);
  }
  SetEmitters(info, list);
}
