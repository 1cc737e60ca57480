// The part_* and effect_* built-ins (78 names, 70 handlers: each colour
// name shares its handler with the color spelling). Every handler reads and
// checks all its arguments before it changes anything, and changes nothing
// when reading one ran a struct's valueOf that threw to a handler outside
// (Thrown).
#include <cmath>
#include <cstring>
#include <iterator>

#include "particle/legacy_effects.h"
#include "particle/particle_assets.h"
#include "particle/particle_handles.h"
#include "particle/particle_info.h"
#include "particle/particle_system.h"
#include "particle/particle_types.h"
#include "services/run_state.h"
#include "sprite/sprite_table.h"
#include "value/builtin_stand_in_rows.h"
#include "value/arg_getters.h"
#include "value/builtin_registrars.h"
#include "value/builtin_table.h"
#include "value/error.h"
#include "value/exception.h"
#include "value/rvalue.h"
#include "world/layer_ops.h"
#include "world/room.h"

namespace {

constexpr uint32_t kSpriteTag = 0x01000001u;

using Args = RValue*;

// Keeps the low half of the reference as a signed index and drops the tag bits above it: a low
// half of 0xFFFFFFFF comes back as -1.
int32_t Low32(int64_t ref) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(ref))); }

// The tables are taken once the argument is read: a struct's valueOf may
// make types or systems, and so move the table.
int32_t TypeArg(Args args, int i) {
  return ZZGetRefIndexIn(
      args, i, kParticleTypeTag, [] { return RefTable{ParticleType_TableSize(), ParticleType_Table()}; }, false,
      false);
}
int32_t SystemArg(Args args, int i) {
  return ZZGetRefIndexIn(
      args, i, kParticleSystemTag, [] { return RefTable{ParticleSystem_TableSize(), ParticleSystem_Table()}; },
      false, false);
}
// The system's emitter count once the argument is read: a struct's valueOf
// may add emitters to it (or destroy it: no emitter is then valid).
int32_t EmitterArg(Args args, int i, int32_t system) {
  return ZZGetRefIndexIn(
      args, i, kParticleEmitterTag,
      [](int32_t owner) {
        const CParticleSystem* s = ParticleSystem_Get(owner);
        return RefTable{s != nullptr ? s->emitter_count() : 0, nullptr};
      },
      system, false, false);
}
// Reads a reference by its tag alone, with no table to check the index against. The caller must
// cope with an index that names nothing: the step and death types are stored as they come, and the
// destroy handlers pass theirs straight on.
int32_t TagOnly(Args args, int i, uint32_t tag) { return Low32(ZZGetRef(args, i, tag, false)); }
// The same read with the last flag set, for the exists handlers: there an index that names nothing
// is an ordinary question with the answer false.
int32_t Quiet(Args args, int i, uint32_t tag) { return Low32(ZZGetRef(args, i, tag, true)); }
bool AssetExists(int32_t index) { return ParticleSystemAsset_Exists(index); }
int32_t AssetArg(Args args, int i) { return ZZGetRefChecked(args, i, kParticleAssetTag, AssetExists, false, false); }

// Reading an argument ran a struct's valueOf (or toString) that threw to a
// handler outside: the call stops before it changes anything.
bool Thrown() { return Exception_HandlerFound(); }

void SetTypeRef(RValue* result, int32_t index) { RValue_SetRef(result, kParticleTypeTag, index); }
void SetSystemRef(RValue* result, int32_t index) { RValue_SetRef(result, kParticleSystemTag, index); }

// Gives each handler the signature the table rows expect. The two instance parameters stay unnamed
// because no handler here uses them.
#define HANDLER(name) void name(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
// Keeps the compiler quiet about parameters a handler leaves alone; a handler may still use any of
// them afterwards.
#define UNUSED_ARGS (void)result, (void)argc, (void)args

// ---- Types ------------------------------------------------------------------------

HANDLER(F_PartTypeCreate) {
  (void)argc, (void)args;
  SetTypeRef(result, ParticleType_Create());
}
HANDLER(F_PartTypeDestroy) {
  UNUSED_ARGS;
  const int32_t index = TypeArg(args, 0);
  if (!Thrown()) ParticleType_Destroy(index);
}
HANDLER(F_PartTypeExists) {
  (void)argc;
  // The answer is a real, 1 or 0, as in the system and emitter checks, whereas particle_exists
  // gives a bool.
  RValue_SetReal(result, ParticleType_Exists(Quiet(args, 0, kParticleTypeTag)) ? 1 : 0);
}
HANDLER(F_PartTypeClear) {
  UNUSED_ARGS;
  const int32_t index = TypeArg(args, 0);
  if (!Thrown()) ParticleType_Clear(index);
}

// The type of argument 1 once the rest is read (null: nothing to write).
#define TYPE_SETTER(name, reads, writes)              \
  HANDLER(name) {                                     \
    UNUSED_ARGS;                                      \
    const int32_t index = TypeArg(args, 0);           \
    reads;                                            \
    CParticleType* t = ParticleType_Get(index);       \
    if (t == nullptr || Thrown()) return;             \
    writes;                                           \
  }

// The reads and the writes are each one macro argument, so their statements are parted by
// semicolons: a comma outside parentheses would start a new argument. The type pointer is fetched
// between them, after the last valueOf could have moved or destroyed the type. Setting a shape
// clears the sprite, because drawing prefers an existing sprite. The one- and two-value alpha
// setters fill all three alphas: 1 and 0.5 give 1, 0.75 and 0.5. A colour setter writes only the
// parameters its mode takes and leaves the later ones as they were.
TYPE_SETTER(F_PartTypeShape, const int32_t shape = ZZGetInt32Saturated(args, 1), t->shape = shape; t->sprite = -1)
TYPE_SETTER(F_PartTypeSubimage, const int32_t frame = ZZGetInt32Saturated(args, 1), t->frame = frame)
TYPE_SETTER(F_PartTypeSize,
            const float a = ZZGetFloat(args, 1); const float b = ZZGetFloat(args, 2);
            const float c = ZZGetFloat(args, 3); const float d = ZZGetFloat(args, 4),
            ParticleType_SetSize(t, a, b, c, d))
TYPE_SETTER(F_PartTypeSizeX,
            const float a = ZZGetFloat(args, 1); const float b = ZZGetFloat(args, 2);
            const float c = ZZGetFloat(args, 3); const float d = ZZGetFloat(args, 4),
            t->size_xmin = a; t->size_xmax = b; t->size_xincr = c; t->size_xwiggle = d)
TYPE_SETTER(F_PartTypeSizeY,
            const float a = ZZGetFloat(args, 1); const float b = ZZGetFloat(args, 2);
            const float c = ZZGetFloat(args, 3); const float d = ZZGetFloat(args, 4),
            t->size_ymin = a; t->size_ymax = b; t->size_yincr = c; t->size_ywiggle = d)
TYPE_SETTER(F_PartTypeScale, const float a = ZZGetFloat(args, 1); const float b = ZZGetFloat(args, 2),
            t->xscale = a; t->yscale = b)
TYPE_SETTER(F_PartTypeLife, const int32_t a = ZZGetInt32Saturated(args, 1); const int32_t b = ZZGetInt32Saturated(args, 2),
            t->life_min = a; t->life_max = b)
TYPE_SETTER(F_PartTypeStep,
            const int32_t n = ZZGetInt32Saturated(args, 1); const int32_t type = TagOnly(args, 2, kParticleTypeTag),
            t->step_number = n; t->step_type = type)
TYPE_SETTER(F_PartTypeDeath,
            const int32_t n = ZZGetInt32Saturated(args, 1); const int32_t type = TagOnly(args, 2, kParticleTypeTag),
            t->death_number = n; t->death_type = type)
TYPE_SETTER(F_PartTypeSpeed,
            const float a = ZZGetFloat(args, 1); const float b = ZZGetFloat(args, 2);
            const float c = ZZGetFloat(args, 3); const float d = ZZGetFloat(args, 4),
            t->speed_min = a; t->speed_max = b; t->speed_incr = c; t->speed_wiggle = d)
TYPE_SETTER(F_PartTypeDirection,
            const float a = ZZGetFloat(args, 1); const float b = ZZGetFloat(args, 2);
            const float c = ZZGetFloat(args, 3); const float d = ZZGetFloat(args, 4),
            t->dir_min = a; t->dir_max = b; t->dir_incr = c; t->dir_wiggle = d)
TYPE_SETTER(F_PartTypeOrientation,
            const float a = ZZGetFloat(args, 1); const float b = ZZGetFloat(args, 2);
            const float c = ZZGetFloat(args, 3); const float d = ZZGetFloat(args, 4);
            const bool rel = ZZGetBool(args, 5),
            ParticleType_SetOrientation(t, a, b, c, d, rel))
TYPE_SETTER(F_PartTypeGravity, const float a = ZZGetFloat(args, 1); const float d = ZZGetFloat(args, 2),
            t->grav_amount = a; t->grav_dir = d)
TYPE_SETTER(F_PartTypeColour1, const int32_t c0 = ZZGetInt32(args, 1),
            t->colour_mode = COLOUR_MODE_ONE; t->colour_params[0] = c0)
TYPE_SETTER(F_PartTypeColour2, const int32_t c0 = ZZGetInt32(args, 1); const int32_t c1 = ZZGetInt32(args, 2),
            t->colour_mode = COLOUR_MODE_TWO; t->colour_params[0] = c0; t->colour_params[1] = c1)
TYPE_SETTER(F_PartTypeColour3,
            const int32_t c0 = ZZGetInt32(args, 1); const int32_t c1 = ZZGetInt32(args, 2);
            const int32_t c2 = ZZGetInt32(args, 3),
            t->colour_mode = COLOUR_MODE_THREE; t->colour_params[0] = c0; t->colour_params[1] = c1;
            t->colour_params[2] = c2)
TYPE_SETTER(F_PartTypeColourMix, const int32_t c0 = ZZGetInt32(args, 1); const int32_t c1 = ZZGetInt32(args, 2),
            t->colour_mode = COLOUR_MODE_MIX; t->colour_params[0] = c0; t->colour_params[1] = c1)
TYPE_SETTER(F_PartTypeAlpha1, const float a = ZZGetFloat(args, 1), t->alpha1 = t->alpha2 = t->alpha3 = a)
TYPE_SETTER(F_PartTypeAlpha2, const float a = ZZGetFloat(args, 1); const float b = ZZGetFloat(args, 2),
            t->alpha1 = a; t->alpha2 = (a + b) * 0.5f; t->alpha3 = b)
TYPE_SETTER(F_PartTypeAlpha3,
            const float a = ZZGetFloat(args, 1); const float b = ZZGetFloat(args, 2); const float c = ZZGetFloat(args, 3),
            t->alpha1 = a; t->alpha2 = b; t->alpha3 = c)
TYPE_SETTER(F_PartTypeBlend, const bool additive = ZZGetBool(args, 1), t->additive = additive)

void ColourRange(RValue* args, int32_t mode) {
  // Shared by the RGB and HSV handlers, which differ only in the mode they store.
  const int32_t index = TypeArg(args, 0);
  int32_t p[6];
  // Script arguments 1 to 6 land in parameters 0 to 5 in the order given. They wait in a local
  // array so that a throw halfway through leaves the type's old colours whole.
  for (int i = 0; i < 6; ++i) p[i] = ZZGetInt32(args, i + 1);
  // Looked up after all the reads: a pointer taken earlier could be stale once a valueOf has
  // created or destroyed types.
  CParticleType* t = ParticleType_Get(index);
  if (t == nullptr || Thrown()) return;
  t->colour_mode = mode;
  for (int i = 0; i < 6; ++i) t->colour_params[i] = p[i];
}
HANDLER(F_PartTypeColourRGB) {
  UNUSED_ARGS;
  ColourRange(args, COLOUR_MODE_RGB);
}
HANDLER(F_PartTypeColourHSV) {
  UNUSED_ARGS;
  ColourRange(args, COLOUR_MODE_HSV);
}

HANDLER(F_PartTypeSprite) {
  UNUSED_ARGS;
  const int32_t index = TypeArg(args, 0);
  // The count once the argument is read: a struct's valueOf may add sprites.
  const int32_t sprite =
      ZZGetRefIndexIn(args, 1, kSpriteTag, [] { return RefTable{Sprite_GetCount(), nullptr}; }, false, false);
  // Catches an index inside the sprite table whose slot holds no sprite. A negative index or one
  // past the end does not get this message. The number 2 in it is the argument's position counted
  // from 1, as scripts see it.
  if (Sprite_Get(sprite) == nullptr && sprite >= 0 && sprite < Sprite_GetCount()) {
    Error_Raise("%s argument %d invalid reference to (%s) - requested %d max is %d", Builtin_CurrentName(), 2,
                Ref_TypeName(kSpriteTag), sprite, Sprite_GetCount());
  }
  // Initialisers in one declaration run from left to right, so valueOf methods run in the order of
  // the script's arguments.
  const bool animate = ZZGetBool(args, 2), stretch = ZZGetBool(args, 3), random = ZZGetBool(args, 4);
  CParticleType* t = ParticleType_Get(index);
  if (t == nullptr || Thrown()) return;
  // The shape is left as it was. Drawing looks the sprite up by index and falls back to that shape
  // when no such sprite exists.
  t->sprite = sprite;
  t->animate = animate;
  t->stretch = stretch;
  t->random = random;
}

HANDLER(F_ParticleExists) {
  (void)argc;
  RValue_SetBool(result, ParticleSystemAsset_Exists(Quiet(args, 0, kParticleAssetTag)));
}

HANDLER(F_ParticleGetInfo) {
  if (argc < 1) return;
  // One handler answers for both kinds: a reference tagged as a particle system describes the live
  // system, and anything else, a plain number included, is taken as an asset.
  const bool running =
      RValue_GetKind(&args[0]) == VALUE_REF && RValue_RefTag(&args[0]) == kParticleSystemTag;
  ParticleInfo_Build(result, args, running);
}

HANDLER(F_PartSystemGetInfo) {
  if (argc < 1) return;
  // The argument is taken as a live system whatever its tag, so a plain number means a system here
  // and an asset in particle_get_info.
  ParticleInfo_Build(result, args, true);
}

// ---- Systems ------------------------------------------------------------------------

// The layer rule: a name (string) or an id, looked up in the target room;
// null after the message.
CLayer* LayerArg(Args args, int i) {
  // Without a target room both lookups below give null, so every name or id ends in the error
  // message.
  CRoom* room = Layer_GetTargetRoom();
  // The kind of the value decides, not its contents: the string "12" is looked up as a layer name
  // and the number 12 as an id.
  if (RValue_GetKind(&args[i]) == VALUE_STRING) {
    const char* name = ZZGetString(args, i);
    CLayer* layer = room != nullptr ? Layer_FindByName(room, name) : nullptr;
    if (layer == nullptr) {
      Error_Raise("%s invalid argument %d layer name (%s) does not exist", Builtin_CurrentName(), i + 1, name);
    }
    return layer;
  }
  const int32_t id = ZZGetInt32Saturated(args, i);
  CLayer* layer = room != nullptr ? Layer_FindById(room, id) : nullptr;
  if (layer == nullptr) Error_Raise("%s invalid argument %d layer ID (%d) does not exist", Builtin_CurrentName(), i + 1, id);
  return layer;
}

// A particle-system asset argument that must exist: -1 after the messages.
int32_t RequiredAsset(Args args, int i) {
  // Callers test for a negative result and stop. The existence check is made here again, so
  // whatever index the argument reader hands back, only that of an existing asset is passed on.
  const int32_t asset = AssetArg(args, i);
  if (!ParticleSystemAsset_Exists(asset)) {
    Error_Raise("%s particle system resource %d does not exist", Builtin_CurrentName(), asset);
    return -1;
  }
  return asset;
}

HANDLER(F_PartSystemCreate) {
  // The argument is optional, so the handler looks at argc itself. With an asset the system is
  // built from it, without one it starts empty; both forms pass -1 for the layer and make the
  // system persistent. When the asset is refused, no system is made and the result is not written.
  if (argc >= 1) {
    const int32_t asset = RequiredAsset(args, 0);
    if (asset < 0 || Thrown()) return;
    SetSystemRef(result, ParticleSystemAsset_CreateInstance(asset, -1, true, nullptr));
    return;
  }
  SetSystemRef(result, ParticleSystem_CreateOnLayer(-1, true));
}

HANDLER(F_PartSystemCreateLayer) {
  // Called with nothing, it hands back a reference to -1 and makes no system.
  if (argc < 1) {
    SetSystemRef(result, -1);
    return;
  }
  const CLayer* layer = LayerArg(args, 0);
  if (layer == nullptr) return;
  // Kept by id: the asset's valueOf may destroy the layer (the system is then
  // made on none).
  const int32_t layer_id = layer->m_id;
  // The system is not persistent unless the script asks for it, the opposite of
  // part_system_create. Testing argc first keeps the read from going past the arguments given.
  const bool persistent = argc >= 2 && ZZGetBool(args, 1);
  // The third argument picks the asset form. A script that wants an asset therefore has to pass
  // the persistent flag as well.
  if (argc >= 3) {
    const int32_t asset = RequiredAsset(args, 2);
    if (asset < 0 || Thrown()) return;
    SetSystemRef(result, ParticleSystemAsset_CreateInstance(asset, layer_id, persistent, nullptr));
    return;
  }
  SetSystemRef(result, ParticleSystem_CreateOnLayer(layer_id, persistent));
}

HANDLER(F_PartSystemDestroy) {
  UNUSED_ARGS;
  // Read by tag alone, unlike the other system handlers: the index is not compared with the system
  // table here but goes to ParticleSystem_Destroy as it is.
  const int32_t index = TagOnly(args, 0, kParticleSystemTag);
  if (!Thrown()) ParticleSystem_Destroy(index);
}
HANDLER(F_PartSystemExists) {
  (void)argc;
  RValue_SetReal(result, ParticleSystem_Exists(Quiet(args, 0, kParticleSystemTag)) ? 1 : 0);
}
HANDLER(F_PartSystemClear) {
  UNUSED_ARGS;
  const int32_t index = SystemArg(args, 0);
  if (!Thrown()) ParticleSystem_Clear(index, true);
}

#define SYSTEM_CALL(name, reads, call) \
  HANDLER(name) {                      \
    UNUSED_ARGS;                       \
    const int32_t index = SystemArg(args, 0); \
    reads;                             \
    if (Thrown()) return;              \
    call;                              \
  }

// Each use names the reads after the system argument and the call to make, with (void)0 where
// there is nothing more to read. The calls take the index rather than a pointer, so the system is
// looked up only after every valueOf has run. part_system_drawit passes white and alpha 1, which
// leaves the system's own colour and alpha unchanged, and it draws even when automatic drawing is
// off, because ParticleSystem_Draw does not look at that flag.
SYSTEM_CALL(F_PartSystemDrawOrder, const bool on = ZZGetBool(args, 1), ParticleSystem_SetDrawOrder(index, on))
SYSTEM_CALL(F_PartSystemDepth, const float depth = ZZGetFloat(args, 1), ParticleSystem_SetDepth(index, depth))
SYSTEM_CALL(F_PartSystemColour, const int32_t colour = ZZGetInt32(args, 1); const float alpha = ZZGetFloat(args, 2),
            ParticleSystem_SetColour(index, colour, alpha))
SYSTEM_CALL(F_PartSystemPosition, const float x = ZZGetFloat(args, 1); const float y = ZZGetFloat(args, 2),
            ParticleSystem_SetPosition(index, x, y))
SYSTEM_CALL(F_PartSystemAngle, const float angle = ZZGetFloat(args, 1), ParticleSystem_SetAngle(index, angle))
SYSTEM_CALL(F_PartSystemAutomaticUpdate, const bool on = ZZGetBool(args, 1), ParticleSystem_SetAutoUpdate(index, on))
SYSTEM_CALL(F_PartSystemAutomaticDraw, const bool on = ZZGetBool(args, 1), ParticleSystem_SetAutoDraw(index, on))
SYSTEM_CALL(F_PartSystemGlobalSpace, const bool on = ZZGetBool(args, 1), ParticleSystem_SetGlobalSpace(index, on))
SYSTEM_CALL(F_PartSystemUpdate, (void)0, ParticleSystem_Update(index))
SYSTEM_CALL(F_PartSystemDrawit, (void)0, ParticleSystem_Draw(index, 0xFFFFFF, 1.0f))
SYSTEM_CALL(F_PartParticlesClear, (void)0, ParticleSystem_ClearParticles(index))

HANDLER(F_PartSystemGetLayer) {
  (void)argc;
  RValue_SetReal(result, ParticleSystem_GetLayer(SystemArg(args, 0)));
}

HANDLER(F_PartSystemLayer) {
  UNUSED_ARGS;
  const int32_t index = SystemArg(args, 0);
  CLayer* layer = LayerArg(args, 1);
  // A null layer has already been reported by LayerArg. When layers are not in use the system
  // stays where it is, without a message from here.
  if (layer == nullptr || !Layer_LayersInUse() || Thrown()) return;
  ParticleSystem_SetLayer(index, layer->m_id);
}

// ---- Particles ------------------------------------------------------------------------

HANDLER(F_PartParticlesCreate) {
  UNUSED_ARGS;
  const int32_t index = SystemArg(args, 0);
  const float x = ZZGetFloat(args, 1), y = ZZGetFloat(args, 2);
  // The type is read between the position and the count to follow the script's argument order,
  // which decides the order in which valueOf methods run.
  const int32_t type = TypeArg(args, 3);
  const int32_t number = ZZGetInt32Saturated(args, 4);
  if (Thrown()) return;
  ParticleSystem_CreateParticles(index, x, y, type, number);
}

HANDLER(F_PartParticlesCreateColour) {
  UNUSED_ARGS;
  const int32_t index = SystemArg(args, 0);
  const float x = ZZGetFloat(args, 1), y = ZZGetFloat(args, 2);
  const int32_t type = TypeArg(args, 3);
  // The colour comes before the count, so the count is argument 5 here and argument 4 in
  // part_particles_create.
  const int32_t colour = ZZGetInt32(args, 4);
  const int32_t number = ZZGetInt32Saturated(args, 5);
  if (Thrown()) return;
  ParticleSystem_CreateParticlesColour(index, x, y, type, colour, number);
}

HANDLER(F_PartParticlesBurst) {
  UNUSED_ARGS;
  const int32_t index = SystemArg(args, 0);
  const float x = ZZGetFloat(args, 1), y = ZZGetFloat(args, 2);
  // Read without the existence check of RequiredAsset: the index goes on to
  // ParticleSystem_BurstAsset even if it names no asset.
  const int32_t asset = AssetArg(args, 3);
  if (Thrown()) return;
  ParticleSystem_BurstAsset(index, x, y, asset);
}

HANDLER(F_PartParticlesCount) {
  (void)argc;
  // Nothing is changed by a count, so there is no test for a throw; the result is simply written.
  RValue_SetReal(result, ParticleSystem_CountParticles(SystemArg(args, 0)));
}

// ---- Emitters --------------------------------------------------------------------------

HANDLER(F_PartEmitterCreate) {
  (void)argc;
  const int32_t index = SystemArg(args, 0);
  // The new emitter's reference carries only its index within the system. Scripts therefore pass
  // the system along with the emitter in every later call.
  if (!Thrown()) RValue_SetRef(result, kParticleEmitterTag, ParticleSystem_CreateEmitter(index));
}

HANDLER(F_PartEmitterDestroy) {
  UNUSED_ARGS;
  // Neither index is checked against a table here; ParticleSystem_DestroyEmitter gets the pair as
  // it was read.
  const int32_t index = TagOnly(args, 0, kParticleSystemTag);
  const int32_t id = TagOnly(args, 1, kParticleEmitterTag);
  if (!Thrown()) ParticleSystem_DestroyEmitter(index, id);
}

HANDLER(F_PartEmitterDestroyAll) {
  UNUSED_ARGS;
  const int32_t index = SystemArg(args, 0);
  if (!Thrown()) ParticleSystem_DestroyAllEmitters(index);
}

HANDLER(F_PartEmitterExists) {
  (void)argc;
  // Both halves are read quietly and judged together, since an emitter index means something only
  // within its own system.
  const int32_t index = Quiet(args, 0, kParticleSystemTag);
  const int32_t id = Quiet(args, 1, kParticleEmitterTag);
  RValue_SetReal(result, ParticleSystem_EmitterExists(index, id) ? 1 : 0);
}

#define EMITTER_CALL(name, reads, call)           \
  HANDLER(name) {                                 \
    UNUSED_ARGS;                                  \
    const int32_t index = SystemArg(args, 0);     \
    if (!ParticleSystem_Exists(index)) return;    \
    const int32_t id = EmitterArg(args, 1, index); \
    reads;                                        \
    if (Thrown()) return;                         \
    call;                                         \
  }

// The system is tested before the emitter is read, because the emitter's index is checked against
// that system's count. For a system that does not exist the handler returns with the remaining
// arguments unread. The region takes both x bounds before both y bounds. Burst and stream cut
// their number towards zero, so 2.9 becomes 2 and -2.9 becomes -2, but pass it on as a float.
EMITTER_CALL(F_PartEmitterClear, (void)0, ParticleSystem_ClearEmitter(index, id))
EMITTER_CALL(F_PartEmitterEnable, const bool on = ZZGetBool(args, 2), ParticleSystem_EnableEmitter(index, id, on))
EMITTER_CALL(F_PartEmitterRelative, const bool on = ZZGetBool(args, 2),
             ParticleSystem_SetEmitterRelative(index, id, on))
EMITTER_CALL(F_PartEmitterRegion,
             const float x0 = ZZGetFloat(args, 2); const float x1 = ZZGetFloat(args, 3);
             const float y0 = ZZGetFloat(args, 4); const float y1 = ZZGetFloat(args, 5);
             const int32_t shape = ZZGetInt32Saturated(args, 6); const int32_t dist = ZZGetInt32Saturated(args, 7),
             ParticleSystem_SetEmitterRegion(index, id, x0, x1, y0, y1, shape, dist))
EMITTER_CALL(F_PartEmitterBurst,
             const int32_t type = TypeArg(args, 2); const float n = std::trunc(ZZGetFloat(args, 3)),
             ParticleSystem_EmitterBurst(index, id, type, n))
EMITTER_CALL(F_PartEmitterStream,
             const int32_t type = TypeArg(args, 2); const float n = std::trunc(ZZGetFloat(args, 3)),
             ParticleSystem_EmitterStream(index, id, type, n))

// part_emitter_delay and part_emitter_interval: the unit is a time-source
// unit, 0 seconds or 1 frames.
void DelayOrInterval(RValue* args, bool delay) {
  const int32_t index = SystemArg(args, 0);
  // The same order as in EMITTER_CALL: the emitter argument can be checked only against a system
  // that exists.
  if (!ParticleSystem_Exists(index)) return;
  const int32_t id = EmitterArg(args, 1, index);
  const float min = ZZGetFloat(args, 2), max = ZZGetFloat(args, 3);
  const int32_t unit = ZZGetInt32Saturated(args, 4);
  if (Thrown()) return;
  // The unsigned comparison refuses negative units along with those above 1: -1 turns into
  // 4294967295. It comes after the Thrown test, so no second error is raised on top of a throw.
  // The 5 in the message is args[4] counted from 1.
  if (static_cast<uint32_t>(unit) > 1u) {
    Error_Raise("%s invalid argument %d expecting a time source unit", Builtin_CurrentName(), 5);
    return;
  }
  if (delay) {
    ParticleSystem_SetEmitterDelay(index, id, min, max, unit);
  } else {
    ParticleSystem_SetEmitterInterval(index, id, min, max, unit);
  }
}
HANDLER(F_PartEmitterDelay) {
  UNUSED_ARGS;
  DelayOrInterval(args, true);
}
HANDLER(F_PartEmitterInterval) {
  UNUSED_ARGS;
  DelayOrInterval(args, false);
}

// ---- Legacy effects ------------------------------------------------------------------

void EffectBelowOrAbove(RValue* args, bool above) {
  // The arguments are all read before the effect systems are touched, so a throw does not cause
  // them to be made.
  const int32_t kind = ZZGetInt32Saturated(args, 0);
  const float x = ZZGetFloat(args, 1), y = ZZGetFloat(args, 2);
  const int32_t size = ZZGetInt32Saturated(args, 3), colour = ZZGetInt32(args, 4);
  if (Thrown()) return;
  int32_t system = above ? LegacyEffects_AboveSystem() : LegacyEffects_BelowSystem();
  // -1 means the wanted system has not been made yet. LegacyEffects_Ensure is called for it, and
  // the index must then be fetched again, since the local copy still holds -1.
  if (system == -1) {
    LegacyEffects_Ensure();
    system = above ? LegacyEffects_AboveSystem() : LegacyEffects_BelowSystem();
  }
  LegacyEffect_Run(system, kind, x, y, size, colour);
}
HANDLER(F_EffectCreateBelow) {
  UNUSED_ARGS;
  EffectBelowOrAbove(args, false);
}
HANDLER(F_EffectCreateAbove) {
  UNUSED_ARGS;
  EffectBelowOrAbove(args, true);
}

// The effect arguments of effect_create_layer and effect_create_depth (from
// argument 1), read before the layer is looked up: reading a struct's number
// runs its valueOf, which may destroy the layer.
struct EffectArgs {
  int32_t kind = 0;
  float x = 0.0f, y = 0.0f;
  int32_t size = 0, colour = 0;
};

// Takes five arguments in a row: kind, x, y, size and colour. With first at 1 these are arguments
// 1 to 5, which is why the two callers need six arguments in all.
EffectArgs ReadEffectArgs(RValue* args, int first) {
  EffectArgs e;
  // Separate statements fix the order of the reads, and with it the order in which valueOf methods
  // run.
  e.kind = ZZGetInt32Saturated(args, first);
  e.x = ZZGetFloat(args, first + 1);
  e.y = ZZGetFloat(args, first + 2);
  e.size = ZZGetInt32Saturated(args, first + 3);
  e.colour = ZZGetInt32(args, first + 4);
  return e;
}

void EffectOnLayer(CLayer* layer, const EffectArgs& e) {
  if (layer == nullptr) {
    Error_Raise("Specified layer does not exist");
    return;
  }
  // Each layer keeps one system for its effects and reuses it. Testing that the system exists,
  // rather than comparing the index with -1, also makes a new one after a script has destroyed the
  // old.
  if (!ParticleSystem_Exists(layer->m_effectSystem)) {
    // Made as not persistent, and remembered on the layer so that the next effect there finds it.
    layer->m_effectSystem = ParticleSystem_CreateOnLayer(layer->m_id, false);
  }
  LegacyEffect_Run(layer->m_effectSystem, e.kind, e.x, e.y, e.size, e.colour);
}
HANDLER(F_EffectCreateLayer) {
  UNUSED_ARGS;
  const EffectArgs e = ReadEffectArgs(args, 1);
  if (Thrown()) return;
  // Argument 0 is read last on purpose: LayerArg returns a pointer, and reading the effect
  // arguments after it could run code that frees the layer.
  CLayer* layer = LayerArg(args, 0);
  EffectOnLayer(layer, e);
}
HANDLER(F_EffectCreateDepth) {
  UNUSED_ARGS;
  // The depth is a plain number, so it can be read first; the layer is looked up only once the
  // reads are over.
  const int32_t depth = ZZGetInt32(args, 0);
  const EffectArgs e = ReadEffectArgs(args, 1);
  if (Thrown()) return;
  CRoom* room = Layer_GetTargetRoom();
  CLayer* layer = room != nullptr ? Layer_FindAtDepth(room, depth, true) : nullptr;
  // No layer at that depth leads to a new dynamic one, so a script can name any depth. The room
  // may be null here, and the layer then lives just for this call.
  if (layer == nullptr) layer = Layer_CreateDynamic(room, depth);
  EffectOnLayer(layer, e);
  // A layer made outside any room belongs to nobody: it is given back.
  if (room == nullptr && layer != nullptr) Layer_FreeLayer(layer);
}
HANDLER(F_EffectClear) {
  UNUSED_ARGS;
  // Goes through LegacyEffects_ClearParticles alone; the systems that EffectOnLayer keeps on
  // layers are not touched by this handler itself.
  LegacyEffects_ClearParticles();
}

// One built-in as scripts see it: its name, the function to call and the argument count it is
// registered with, where -1 marks a count that varies.
struct Row {
  const char* name;
  BuiltinHandler handler;
  int32_t args;
};

// A fixed-count handler reached with fewer arguments than it reads reports
// it instead of reading past them.
template <BuiltinHandler H, int32_t N>
void Checked(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args) {
  // N is 0 for handlers that read nothing and -1 for those that look at argc themselves; both skip
  // the test. For the rest, a call with too few arguments ends here and the handler is not run.
  if (N > 0 && !Builtin_HasArgs(argc, args, N)) return;
  H(result, self, other, argc, args);
}

// The count appears twice in a row, as the wrapper's N and as the registered count, and the two
// must agree. N has to be one more than the highest argument index the handler reads:
// part_type_orientation reads args[0] to args[5], so it has 6. If N were lower, a short call would
// get past the check and read beyond its arguments. Both spellings of a colour name use the same
// wrapper and so behave alike.
constexpr Row kRows[] = {
    {"part_type_create", Checked<F_PartTypeCreate, 0>, 0},
    {"part_type_destroy", Checked<F_PartTypeDestroy, 1>, 1},
    {"part_type_exists", Checked<F_PartTypeExists, 1>, 1},
    {"part_type_clear", Checked<F_PartTypeClear, 1>, 1},
    {"part_type_shape", Checked<F_PartTypeShape, 2>, 2},
    {"part_type_sprite", Checked<F_PartTypeSprite, 5>, 5},
    {"part_type_subimage", Checked<F_PartTypeSubimage, 2>, 2},
    {"part_type_size", Checked<F_PartTypeSize, 5>, 5},
    {"part_type_size_x", Checked<F_PartTypeSizeX, 5>, 5},
    {"part_type_size_y", Checked<F_PartTypeSizeY, 5>, 5},
    {"part_type_scale", Checked<F_PartTypeScale, 3>, 3},
    {"part_type_life", Checked<F_PartTypeLife, 3>, 3},
    {"part_type_step", Checked<F_PartTypeStep, 3>, 3},
    {"part_type_death", Checked<F_PartTypeDeath, 3>, 3},
    {"part_type_speed", Checked<F_PartTypeSpeed, 5>, 5},
    {"part_type_direction", Checked<F_PartTypeDirection, 5>, 5},
    {"part_type_orientation", Checked<F_PartTypeOrientation, 6>, 6},
    {"part_type_gravity", Checked<F_PartTypeGravity, 3>, 3},
    {"part_type_color_mix", Checked<F_PartTypeColourMix, 3>, 3},
    {"part_type_color_rgb", Checked<F_PartTypeColourRGB, 7>, 7},
    {"part_type_color_hsv", Checked<F_PartTypeColourHSV, 7>, 7},
    {"part_type_color1", Checked<F_PartTypeColour1, 2>, 2},
    {"part_type_color2", Checked<F_PartTypeColour2, 3>, 3},
    {"part_type_color3", Checked<F_PartTypeColour3, 4>, 4},
    {"part_type_colour_mix", Checked<F_PartTypeColourMix, 3>, 3},
    {"part_type_colour_rgb", Checked<F_PartTypeColourRGB, 7>, 7},
    {"part_type_colour_hsv", Checked<F_PartTypeColourHSV, 7>, 7},
    {"part_type_colour1", Checked<F_PartTypeColour1, 2>, 2},
    {"part_type_colour2", Checked<F_PartTypeColour2, 3>, 3},
    {"part_type_colour3", Checked<F_PartTypeColour3, 4>, 4},
    {"part_type_alpha1", Checked<F_PartTypeAlpha1, 2>, 2},
    {"part_type_alpha2", Checked<F_PartTypeAlpha2, 3>, 3},
    {"part_type_alpha3", Checked<F_PartTypeAlpha3, 4>, 4},
    {"part_type_blend", Checked<F_PartTypeBlend, 2>, 2},
    {"particle_get_info", Checked<F_ParticleGetInfo, 1>, 1},
    {"particle_exists", Checked<F_ParticleExists, 1>, 1},
    {"part_system_create", Checked<F_PartSystemCreate, -1>, -1},
    {"part_system_destroy", Checked<F_PartSystemDestroy, 1>, 1},
    {"part_system_exists", Checked<F_PartSystemExists, 1>, 1},
    {"part_system_clear", Checked<F_PartSystemClear, 1>, 1},
    {"part_system_draw_order", Checked<F_PartSystemDrawOrder, 2>, 2},
    {"part_system_depth", Checked<F_PartSystemDepth, 2>, 2},
    {"part_system_color", Checked<F_PartSystemColour, 3>, 3},
    {"part_system_colour", Checked<F_PartSystemColour, 3>, 3},
    {"part_system_position", Checked<F_PartSystemPosition, 3>, 3},
    {"part_system_angle", Checked<F_PartSystemAngle, 2>, 2},
    {"part_system_automatic_update", Checked<F_PartSystemAutomaticUpdate, 2>, 2},
    {"part_system_automatic_draw", Checked<F_PartSystemAutomaticDraw, 2>, 2},
    {"part_system_update", Checked<F_PartSystemUpdate, 1>, 1},
    {"part_system_drawit", Checked<F_PartSystemDrawit, 1>, 1},
    {"part_system_create_layer", Checked<F_PartSystemCreateLayer, -1>, -1},
    {"part_system_get_layer", Checked<F_PartSystemGetLayer, 1>, 1},
    {"part_system_layer", Checked<F_PartSystemLayer, 2>, 2},
    {"part_system_global_space", Checked<F_PartSystemGlobalSpace, 2>, 2},
    {"part_system_get_info", Checked<F_PartSystemGetInfo, 1>, 1},
    {"part_particles_create", Checked<F_PartParticlesCreate, 5>, 5},
    {"part_particles_create_color", Checked<F_PartParticlesCreateColour, 6>, 6},
    {"part_particles_create_colour", Checked<F_PartParticlesCreateColour, 6>, 6},
    {"part_particles_burst", Checked<F_PartParticlesBurst, 4>, 4},
    {"part_particles_clear", Checked<F_PartParticlesClear, 1>, 1},
    {"part_particles_count", Checked<F_PartParticlesCount, 1>, 1},
    {"part_emitter_create", Checked<F_PartEmitterCreate, 1>, 1},
    {"part_emitter_destroy", Checked<F_PartEmitterDestroy, 2>, 2},
    {"part_emitter_destroy_all", Checked<F_PartEmitterDestroyAll, 1>, 1},
    {"part_emitter_enable", Checked<F_PartEmitterEnable, 3>, 3},
    {"part_emitter_exists", Checked<F_PartEmitterExists, 2>, 2},
    {"part_emitter_clear", Checked<F_PartEmitterClear, 2>, 2},
    {"part_emitter_region", Checked<F_PartEmitterRegion, 8>, 8},
    {"part_emitter_burst", Checked<F_PartEmitterBurst, 4>, 4},
    {"part_emitter_stream", Checked<F_PartEmitterStream, 4>, 4},
    {"part_emitter_delay", Checked<F_PartEmitterDelay, 5>, 5},
    {"part_emitter_interval", Checked<F_PartEmitterInterval, 5>, 5},
    {"part_emitter_relative", Checked<F_PartEmitterRelative, 3>, 3},
    {"effect_create_below", Checked<F_EffectCreateBelow, 5>, 5},
    {"effect_create_above", Checked<F_EffectCreateAbove, 5>, 5},
    {"effect_create_layer", Checked<F_EffectCreateLayer, 6>, 6},
    {"effect_create_depth", Checked<F_EffectCreateDepth, 6>, 6},
    {"effect_clear", Checked<F_EffectClear, 0>, 0},
};

// Stops the build when a row is dropped or added without the number being changed too. Eight names
// come in both spellings, which leaves 70 different handlers.
static_assert(std::size(kRows) == 78);

}  // namespace

void Particle_InitFunctions() {
  // Every row goes to BuiltinFunction_Add with its wrapped handler, so no built-in in this table
  // is reached without the argument check its row asks for.
  BuiltinRows_ForEach<kRows>([](const Row& row) { BuiltinFunction_Add(row.name, row.handler, row.args); });
}
