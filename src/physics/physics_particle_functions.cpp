// The 44 physics particle built-ins (after the world, fixture, body and
// joint rows of physics_functions.cpp): argument reading, the missing-world
// error of each ("<name>() The current room does not have a physics world
// representation"), the sprite and buffer checks and the calls of the
// world's particle operations. System parameters that would break the
// solver (a radius or density that is 0, negative or not finite; a
// damping or gravity scale that is not finite) are refused and the old
// value kept; a negative maximum count is stored as 0 (no limit).
#include <cmath>
#include <cstdio>
#include <vector>

#include "ds/ds_list.h"
#include "io/buffer_table.h"
#include "physics/physics_world.h"
#include "sprite/sprite.h"
#include "sprite/sprite_table.h"
#include "value/builtin_stand_in_rows.h"
#include "value/arg_getters.h"
#include "value/builtin_registrars.h"
#include "value/builtin_table.h"
#include "value/error.h"
#include "value/exception.h"
#include "value/held_value.h"
#include "world/query_results.h"
#include "world/room.h"

namespace {

constexpr float kPi = 3.1415927f;
// The ref tag of a sprite value.
constexpr uint32_t kSpriteRefTag = 0x01000001u;

// Gives each handler the one signature that the table's BuiltinHandler pointers need. It can also
// follow a template line, which is how GroupStat, GetParam and SetParam use it.
#define PARTICLE_HANDLER(name) \
  void name(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args)

// The current room's world, or the built-in's own error.
CPhysicsWorld* RequireWorld(const char* name) {
  // Handlers call this before they look at their arguments, so a room without a world gets this
  // error even when the arguments are wrong as well. On null the error has already been raised and
  // the caller just returns.
  CPhysicsWorld* world = Room_PhysicsWorld(Run_Room);
  if (world == nullptr) {
    Error_Raise("%s() The current room does not have a physics world representation", name);
    return nullptr;
  }
  return world;
}

void SetReal(RValue* result, double v) { RValue_SetReal(result, v); }

// The sprite of the draw built-ins' third argument, or null (reported).
CSprite* SpriteArg(const RValue* args) {
  // The count once the argument is read: a struct's valueOf may add sprites.
  const int32_t index = ZZGetRefIndexIn(
      args, 2, kSpriteRefTag, [] { return RefTable{Sprite_GetCount(), nullptr}; }, false, false);
  const int32_t count = Sprite_GetCount();
  if (index < 0 || index >= count) return nullptr;
  CSprite* sprite = Sprite_Get(index);
  // The index is within the table but its slot is empty. The 3 in the message is the script's
  // count from one for args[2].
  if (sprite == nullptr) {
    Error_Raise("%s argument %d invalid reference to (%s) - requested %d max is %d", Builtin_CurrentName(), 3,
                Ref_TypeName(kSpriteRefTag), index, count);
  }
  return sprite;
}

// The buffer of a data built-in's argument, or null ("Illegal Buffer
// Index").
IBuffer* BufferArg(const RValue* args, int32_t n) {
  const int64_t ref = ZZGetRef(args, n, kBufferRefTag, false);
  // The low 32 bits of the reference are the index. The casts go through unsigned types so that
  // just those bits are kept: 0x0000000500000003 gives 3.
  const auto index = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(ref)));
  IBuffer* buffer = Buffer_Get(index);
  if (buffer == nullptr) Error_Raise("Illegal Buffer Index");
  return buffer;
}

// ---- Particles and regions -------------------------------------------------------------

PARTICLE_HANDLER(ParticleCreate) {
  (void)self, (void)other;
  // The failure value goes in first, so each early return below leaves -1 for the script. The
  // other handlers that return a number start in the same way.
  SetReal(result, -1);
  CPhysicsWorld* w = RequireWorld("physics_particle_create");
  if (w == nullptr || !Builtin_HasArgs(argc, args, 8)) return;
  // Each argument is read in a statement of its own, because C++ does not fix the order in which
  // the arguments of one call are evaluated. Reading them inside the CreateParticle call could run
  // the valueOf of struct arguments in any order.
  const uint32_t flags = ZZGetUint32(args, 0);
  const float x = ZZGetFloat(args, 1);
  const float y = ZZGetFloat(args, 2);
  const float vx = ZZGetFloat(args, 3);
  const float vy = ZZGetFloat(args, 4);
  const int32_t colour = ZZGetInt32(args, 5);
  const float alpha = ZZGetFloat(args, 6);
  const int32_t category = ZZGetInt32(args, 7);
  SetReal(result, w->CreateParticle(flags, x, y, vx, vy, colour, alpha, category));
}

PARTICLE_HANDLER(ParticleDelete) {
  (void)result, (void)self, (void)other;
  CPhysicsWorld* w = RequireWorld("physics_particle_delete");
  if (w == nullptr || !Builtin_HasArgs(argc, args, 1)) return;
  // Particle indices and group ids are read with ZZGetInt32Saturated throughout, while categories
  // use ZZGetInt32. A new handler should keep to that split.
  w->DeleteParticle(ZZGetInt32Saturated(args, 0));
}

PARTICLE_HANDLER(ParticleDeleteRegionCircle) {
  (void)result, (void)self, (void)other;
  CPhysicsWorld* w = RequireWorld("physics_particle_delete_region_circle");
  if (w == nullptr || !Builtin_HasArgs(argc, args, 3)) return;
  const float x = ZZGetFloat(args, 0);
  const float y = ZZGetFloat(args, 1);
  // The last argument can be read inside the call because the others are already in locals, so the
  // reading order is still left to right. The handlers below follow the same pattern.
  w->DeleteParticlesInCircle(x, y, ZZGetFloat(args, 2));
}

PARTICLE_HANDLER(ParticleDeleteRegionBox) {
  (void)result, (void)self, (void)other;
  CPhysicsWorld* w = RequireWorld("physics_particle_delete_region_box");
  if (w == nullptr || !Builtin_HasArgs(argc, args, 4)) return;
  const float x = ZZGetFloat(args, 0);
  const float y = ZZGetFloat(args, 1);
  const float hw = ZZGetFloat(args, 2);
  w->DeleteParticlesInBox(x, y, hw, ZZGetFloat(args, 3));
}

PARTICLE_HANDLER(ParticleDeleteRegionPoly) {
  (void)result, (void)self, (void)other;
  CPhysicsWorld* w = RequireWorld("physics_particle_delete_region_poly");
  if (w == nullptr || !Builtin_HasArgs(argc, args, 1)) return;
  int32_t index = -1;
  CDsList* list = Query_ListArg(&args[0], &index);
  if (list == nullptr || list->Count() == 0) return;
  // At most the first 8 points are used; an odd last entry is dropped.
  const int32_t pairs = list->Count() / 2;
  const int32_t used = pairs < 8 ? pairs : 8;
  float points[16];
  for (int32_t i = 0; i < used * 2; ++i) {
    // A struct's number runs its valueOf, which may destroy or shrink the
    // list: it is read from a held copy, and the list is looked up again.
    HeldValue entry(&list->Slots()[i]);
    points[i] = ZZGetFloat(entry.Get(), 0);
    // A plain number cannot have run script code, so the list pointer is still good and the new
    // lookup is skipped.
    if (!Query_NumberMayHaveRunCode(entry.Get())) continue;
    list = Query_ListAgain(index);
    if (list == nullptr) return;
    // The number of points was fixed before the loop, so the list must still hold all of them. If
    // it has shrunk, the call ends without deleting any particles, as no part of the polygon has
    // been used yet.
    if (list->Count() < used * 2) return;
  }
  w->DeleteParticlesInPolygon(points, used);
}

PARTICLE_HANDLER(ParticleSetFlags) {
  (void)result, (void)self, (void)other;
  CPhysicsWorld* w = RequireWorld("physics_particle_set_flags");
  if (w == nullptr || !Builtin_HasArgs(argc, args, 2)) return;
  const int32_t index = ZZGetInt32Saturated(args, 0);
  w->SetParticleFlags(index, ZZGetUint32(args, 1));
}

PARTICLE_HANDLER(ParticleSetCategoryFlags) {
  (void)result, (void)self, (void)other;
  CPhysicsWorld* w = RequireWorld("physics_particle_set_category_flags");
  if (w == nullptr || !Builtin_HasArgs(argc, args, 2)) return;
  const int32_t category = ZZGetInt32(args, 0);
  w->SetParticleCategoryFlags(category, ZZGetUint32(args, 1));
}

PARTICLE_HANDLER(ParticleDraw) {
  (void)result, (void)self, (void)other;
  CPhysicsWorld* w = RequireWorld("physics_particle_draw");
  if (w == nullptr || !Builtin_HasArgs(argc, args, 4)) return;
  const uint32_t type_flags = ZZGetUint32(args, 0);
  const int32_t category = ZZGetInt32(args, 1);
  // The numbers before the sprite: a struct's valueOf may delete it.
  const int32_t image = ZZGetInt32(args, 3);
  // A struct's valueOf may have thrown while the numbers were read. Stopping here keeps the sprite
  // argument from being read, and its code from running, with an exception already pending.
  if (Exception_HandlerFound()) return;
  CSprite* sprite = SpriteArg(args);
  // Tested a second time because reading the sprite argument can run script code too, and that may
  // throw even when a sprite comes back.
  if (sprite == nullptr || Exception_HandlerFound()) return;
  w->DrawParticles(type_flags, category, sprite, image);
}

PARTICLE_HANDLER(ParticleDrawExt) {
  (void)result, (void)self, (void)other;
  CPhysicsWorld* w = RequireWorld("physics_particle_draw_ext");
  if (w == nullptr || !Builtin_HasArgs(argc, args, 9)) return;
  const uint32_t type_flags = ZZGetUint32(args, 0);
  const int32_t category = ZZGetInt32(args, 1);
  // The numbers before the sprite: a struct's valueOf may delete it.
  const int32_t image = ZZGetInt32(args, 3);
  const float xscale = ZZGetFloat(args, 4);
  const float yscale = ZZGetFloat(args, 5);
  // Scripts give degrees and the world gets radians: 90 becomes about 1.5708.
  const float angle = ZZGetFloat(args, 6) * kPi / 180.0f;
  const int32_t colour = ZZGetInt32(args, 7);
  const float alpha = ZZGetFloat(args, 8);
  if (Exception_HandlerFound()) return;
  CSprite* sprite = SpriteArg(args);
  if (sprite == nullptr || Exception_HandlerFound()) return;
  // Scales and angle go into the geometry of the drawn particles, so one that is infinite or NaN
  // drops the whole draw. The test waits until the sprite has been read, so a bad sprite reference
  // is still reported.
  if (!std::isfinite(xscale) || !std::isfinite(yscale) || !std::isfinite(angle)) return;
  w->DrawParticlesExt(type_flags, category, sprite, image, xscale, yscale, angle, colour, alpha);
}

PARTICLE_HANDLER(ParticleCount) {
  (void)self, (void)other, (void)argc, (void)args;
  SetReal(result, -1);
  if (CPhysicsWorld* w = RequireWorld("physics_particle_count")) SetReal(result, w->Particles().Count());
}

PARTICLE_HANDLER(ParticleGetData) {
  (void)self, (void)other;
  SetReal(result, -1);
  CPhysicsWorld* w = RequireWorld("physics_particle_get_data");
  if (w == nullptr || !Builtin_HasArgs(argc, args, 2)) return;
  // The flags before the buffer: a struct's valueOf may delete it.
  const uint32_t data_flags = ZZGetUint32(args, 1);
  if (Exception_HandlerFound()) return;
  IBuffer* buffer = BufferArg(args, 0);
  if (buffer == nullptr) return;
  // Exports from particle 0 up to the count. The script's result stays at the -1 set above even
  // after a successful export; the data itself goes into the buffer.
  w->ExportParticleData(buffer, data_flags, 0, w->Particles().Count());
}

// Registered with 2 arguments, reads 3 (particle index, buffer, data
// flags): with two it exports nothing.
PARTICLE_HANDLER(ParticleGetDataParticle) {
  (void)self, (void)other;
  SetReal(result, -1);
  CPhysicsWorld* w = RequireWorld("physics_particle_get_data_particle");
  // The argument count is tested by hand because the third argument lies beyond the registered
  // two. This guard is what keeps args[2] from being read when the script passed just two.
  if (w == nullptr || argc < 3 || args == nullptr) return;
  const int32_t index = ZZGetInt32Saturated(args, 0);
  const uint32_t data_flags = ZZGetUint32(args, 2);
  if (Exception_HandlerFound()) return;
  IBuffer* buffer = BufferArg(args, 1);
  // The buffer is looked up before the index is tested, so a bad buffer raises its error even when
  // the index is out of range. A bad index alone ends the call with nothing exported.
  if (buffer == nullptr || index < 0 || index >= w->Particles().Count()) return;
  // The end of the range is exclusive, so index to index + 1 is a single particle: for index 4,
  // the range is 4 to 5.
  w->ExportParticleData(buffer, data_flags, index, index + 1);
}

// ---- Groups -----------------------------------------------------------------------------

PARTICLE_HANDLER(GroupBegin) {
  (void)result, (void)self, (void)other;
  CPhysicsWorld* w = RequireWorld("physics_particle_group_begin");
  if (w == nullptr || !Builtin_HasArgs(argc, args, 12)) return;
  const uint32_t flags = ZZGetUint32(args, 0);
  const uint32_t group_flags = ZZGetUint32(args, 1);
  const float x = ZZGetFloat(args, 2);
  const float y = ZZGetFloat(args, 3);
  // Passed on as the script gave it, with no conversion from degrees at this level, unlike the
  // angle in ParticleDrawExt.
  const float angle = ZZGetFloat(args, 4);
  const float vx = ZZGetFloat(args, 5);
  const float vy = ZZGetFloat(args, 6);
  const float av = ZZGetFloat(args, 7);
  const int32_t colour = ZZGetInt32(args, 8);
  const float alpha = ZZGetFloat(args, 9);
  const float strength = ZZGetFloat(args, 10);
  const int32_t category = ZZGetInt32(args, 11);
  w->ParticleGroupBegin(flags, group_flags, x, y, angle, vx, vy, av, colour, alpha, strength, category);
}

PARTICLE_HANDLER(GroupCircle) {
  (void)result, (void)self, (void)other;
  CPhysicsWorld* w = RequireWorld("physics_particle_group_circle");
  if (w == nullptr || !Builtin_HasArgs(argc, args, 1)) return;
  // No group id is passed here or in the box, polygon and add-point handlers. They act on whatever
  // group the world is building at the time, so they belong between a begin and an end call.
  w->ParticleGroupCircle(ZZGetFloat(args, 0));
}

PARTICLE_HANDLER(GroupBox) {
  (void)result, (void)self, (void)other;
  CPhysicsWorld* w = RequireWorld("physics_particle_group_box");
  if (w == nullptr || !Builtin_HasArgs(argc, args, 2)) return;
  const float hw = ZZGetFloat(args, 0);
  w->ParticleGroupBox(hw, ZZGetFloat(args, 1));
}

PARTICLE_HANDLER(GroupPolygon) {
  (void)result, (void)self, (void)other, (void)argc, (void)args;
  if (CPhysicsWorld* w = RequireWorld("physics_particle_group_polygon")) w->ParticleGroupPolygon();
}

PARTICLE_HANDLER(GroupAddPoint) {
  (void)result, (void)self, (void)other;
  CPhysicsWorld* w = RequireWorld("physics_particle_group_add_point");
  if (w == nullptr || !Builtin_HasArgs(argc, args, 2)) return;
  const float x = ZZGetFloat(args, 0);
  w->ParticleGroupAddPoint(x, ZZGetFloat(args, 1));
}

PARTICLE_HANDLER(GroupEnd) {
  (void)self, (void)other, (void)argc, (void)args;
  SetReal(result, -1);
  // The only one of the group building calls that returns a value to the script: the world's
  // answer, or -1 when there is no world.
  if (CPhysicsWorld* w = RequireWorld("physics_particle_group_end")) SetReal(result, w->ParticleGroupEnd());
}

PARTICLE_HANDLER(GroupJoin) {
  (void)result, (void)self, (void)other;
  CPhysicsWorld* w = RequireWorld("physics_particle_group_join");
  if (w == nullptr || !Builtin_HasArgs(argc, args, 2)) return;
  const int32_t a = ZZGetInt32Saturated(args, 0);
  w->JoinParticleGroups(a, ZZGetInt32Saturated(args, 1));
}

PARTICLE_HANDLER(GroupDelete) {
  (void)result, (void)self, (void)other;
  CPhysicsWorld* w = RequireWorld("physics_particle_group_delete");
  if (w == nullptr || !Builtin_HasArgs(argc, args, 1)) return;
  w->DeleteParticleGroup(ZZGetInt32Saturated(args, 0));
}

PARTICLE_HANDLER(GroupCount) {
  (void)self, (void)other;
  SetReal(result, -1);
  CPhysicsWorld* w = RequireWorld("physics_particle_group_count");
  if (w == nullptr || !Builtin_HasArgs(argc, args, 1)) return;
  SetReal(result, w->GetParticleGroupCount(ZZGetInt32Saturated(args, 0)));
}

PARTICLE_HANDLER(GroupGetData) {
  (void)self, (void)other;
  SetReal(result, -1);
  CPhysicsWorld* w = RequireWorld("physics_particle_group_get_data");
  if (w == nullptr || !Builtin_HasArgs(argc, args, 3)) return;
  const int32_t id = ZZGetInt32Saturated(args, 0);
  const uint32_t data_flags = ZZGetUint32(args, 2);
  if (Exception_HandlerFound()) return;
  IBuffer* buffer = BufferArg(args, 1);
  if (buffer == nullptr) return;
  // An unknown group exports nothing, but the buffer was looked up before this, so a bad buffer
  // index is reported either way. The group's First and Last are the same kind of range that the
  // two particle exports above pass.
  if (const PhysicsParticleGroup* g = w->GetParticleGroup(id)) w->ExportParticleData(buffer, data_flags, g->First(), g->Last());
}

// The group statistics: refreshed from the particles, or the transform as
// it stands.
enum class Stat { kMass, kInertia, kCentreX, kCentreY, kVelX, kVelY, kAngVel, kX, kY, kAngle };

// One body serves ten built-ins, with the Stat value picking the name for the error and the field
// to read. The names must stay in the order of the enum: kVelX is 4 and so takes the fifth name.
// Adding a Stat means adding a name at the same position.
template <Stat kStat>
PARTICLE_HANDLER(GroupStat) {
  (void)self, (void)other;
  static constexpr const char* kNames[] = {
      "physics_particle_group_get_mass",    "physics_particle_group_get_inertia",
      "physics_particle_group_get_centre_x", "physics_particle_group_get_centre_y",
      "physics_particle_group_get_vel_x",   "physics_particle_group_get_vel_y",
      "physics_particle_group_get_ang_vel", "physics_particle_group_get_x",
      "physics_particle_group_get_y",       "physics_particle_group_get_angle"};
  SetReal(result, -1);
  CPhysicsWorld* w = RequireWorld(kNames[static_cast<int>(kStat)]);
  if (w == nullptr || !Builtin_HasArgs(argc, args, 1)) return;
  PhysicsParticleGroup* g = w->GetParticleGroup(ZZGetInt32Saturated(args, 0));
  if (g == nullptr) {
    // A missing group reads as 0, while a missing world or missing arguments leave -1.
    SetReal(result, 0);
    return;
  }
  // The world stores metres and scripts expect pixels, so lengths and linear velocities are
  // multiplied by the inverse of the scale. With a scale of 0.1, k is 10 and a centre at 3 metres
  // is returned as 30. Mass and inertia are returned without conversion.
  const float k = 1.0f / w->m_pixelToMetreScale;
  // Relies on the order of the enum: the seven values before kX are computed from the particles
  // and need a refresh, while kX, kY and kAngle come straight from the stored transform. A new
  // computed statistic has to be placed before kX.
  if (kStat < Stat::kX) w->Particles().UpdateStatistics(g);
  double v = 0;
  switch (kStat) {
    case Stat::kMass: v = g->m_mass; break;
    case Stat::kInertia: v = g->m_inertia; break;
    case Stat::kCentreX: v = g->m_centre.x * k; break;
    case Stat::kCentreY: v = g->m_centre.y * k; break;
    case Stat::kVelX: v = g->m_linearVelocity.x * k; break;
    case Stat::kVelY: v = g->m_linearVelocity.y * k; break;
    case Stat::kAngVel: v = g->m_angularVelocity * 180.0f / kPi; break;
    case Stat::kX: v = g->m_transform.p.x * k; break;
    case Stat::kY: v = g->m_transform.p.y * k; break;
    // The rotation is stored as sine and cosine. The two-argument form keeps the right quadrant,
    // so the result lies between -180 and 180: sine 1 and cosine 0 give 90, and sine -1 and cosine
    // 0 give -90.
    case Stat::kAngle: v = std::atan2(g->m_transform.q.s, g->m_transform.q.c) * 180.0f / kPi; break;
  }
  SetReal(result, v);
}

PARTICLE_HANDLER(SetGroupFlags) {
  (void)result, (void)self, (void)other;
  CPhysicsWorld* w = RequireWorld("physics_particle_set_group_flags");
  if (w == nullptr || !Builtin_HasArgs(argc, args, 2)) return;
  const int32_t id = ZZGetInt32Saturated(args, 0);
  w->SetParticleGroupFlags(id, ZZGetUint32(args, 1));
}

PARTICLE_HANDLER(GetGroupFlags) {
  (void)self, (void)other;
  SetReal(result, -1);
  CPhysicsWorld* w = RequireWorld("physics_particle_get_group_flags");
  if (w == nullptr || !Builtin_HasArgs(argc, args, 1)) return;
  // The -1 above remains just for a missing world or missing arguments; for an unknown id the
  // script gets whatever the world answers.
  SetReal(result, w->GetParticleGroupFlags(ZZGetInt32Saturated(args, 0)));
}

// ---- System parameters -------------------------------------------------------------------

enum class Param { kMaxCount, kRadius, kDensity, kDamping, kGravityScale };

// Both name tables are indexed by the Param value, so their order must match the enum; otherwise
// an error would name the wrong built-in.
constexpr const char* kGetNames[] = {"physics_particle_get_max_count", "physics_particle_get_radius",
                                     "physics_particle_get_density", "physics_particle_get_damping",
                                     "physics_particle_get_gravity_scale"};
constexpr const char* kSetNames[] = {"physics_particle_set_max_count", "physics_particle_set_radius",
                                     "physics_particle_set_density", "physics_particle_set_damping",
                                     "physics_particle_set_gravity_scale"};

template <Param kParam>
PARTICLE_HANDLER(GetParam) {
  (void)self, (void)other, (void)argc, (void)args;
  SetReal(result, -1);
  CPhysicsWorld* w = RequireWorld(kGetNames[static_cast<int>(kParam)]);
  if (w == nullptr) return;
  const PhysicsParticleSystem& ps = w->Particles();
  switch (kParam) {
    case Param::kMaxCount: SetReal(result, ps.m_maxCount); break;
    // The inverse of the conversion in SetParam. With a scale of 0.1, a radius set as 5 pixels is
    // stored as 0.5 metres and read back as 5, apart from rounding.
    case Param::kRadius: SetReal(result, ps.Radius() / w->m_pixelToMetreScale); break;
    case Param::kDensity: SetReal(result, ps.Density()); break;
    case Param::kDamping: SetReal(result, ps.m_damping); break;
    case Param::kGravityScale: SetReal(result, ps.m_gravityScale); break;
  }
}

template <Param kParam>
PARTICLE_HANDLER(SetParam) {
  (void)result, (void)self, (void)other;
  CPhysicsWorld* w = RequireWorld(kSetNames[static_cast<int>(kParam)]);
  if (w == nullptr || !Builtin_HasArgs(argc, args, 1)) return;
  PhysicsParticleSystem& ps = w->Particles();
  // Handled before the float read below because this parameter is an integer. Falling through
  // would read the argument a second time and run a struct's valueOf twice.
  if (kParam == Param::kMaxCount) {
    const int32_t n = ZZGetInt32Saturated(args, 0);
    // A count of -5 is stored as 0, so the field is never set to a negative number from here.
    ps.m_maxCount = n < 0 ? 0 : n;
    return;
  }
  const float v = ZZGetFloat(args, 0);
  switch (kParam) {
    case Param::kRadius: {
      const float r = v * w->m_pixelToMetreScale;
      // The inverse diameter and the squared diameter must both be usable floats, which is
      // stricter than a positive radius. A radius of 1e-30 is refused because 4 * r * r underflows
      // to 0, and 1e20 is refused because it overflows to infinity. The test is made in metres,
      // after scaling, as that is the value stored.
      if (Physics_AssertHandler(std::isfinite(r) && r > 0.0f && std::isfinite(1.0f / (2.0f * r)) &&
                                    std::isfinite(4.0f * r * r) && 4.0f * r * r > 0.0f,
                                "radius > 0.0f")) {
        ps.SetRadius(r);
      }
      break;
    }
    case Param::kDensity:
      // The inverse must be finite as well: a density of 1e-40 is positive, but 1 divided by it
      // overflows a float, so it is refused.
      if (Physics_AssertHandler(std::isfinite(v) && v > 0.0f && std::isfinite(1.0f / v), "density > 0.0f")) {
        ps.SetDensity(v);
      }
      break;
    case Param::kDamping:
      // Just finiteness is required, so zero and negative values are accepted, here and for the
      // gravity scale.
      if (Physics_AssertHandler(std::isfinite(v), "b2IsValid(damping)")) ps.m_damping = v;
      break;
    case Param::kGravityScale:
      if (Physics_AssertHandler(std::isfinite(v), "b2IsValid(gravityScale)")) ps.m_gravityScale = v;
      break;
    // Already dealt with above the switch; the case is here so that the switch names each Param
    // value.
    case Param::kMaxCount:
      break;
  }
}

// One built-in: the script's name for it, its handler and the argument count given to
// Function_Add. That count is not always what the handler tests for: physics_particle_group_circle
// is registered with 2 and needs 1, and physics_particle_group_polygon is registered with 1 and
// reads none.
struct Row {
  const char* name;
  BuiltinHandler handler;
  int32_t count;
};

// Must stay constexpr with static storage, because Physics_AddParticleRows passes the table itself
// as a template argument.
constexpr Row kRows[] = {
    {"physics_particle_create", ParticleCreate, 8},
    {"physics_particle_delete", ParticleDelete, 1},
    {"physics_particle_delete_region_circle", ParticleDeleteRegionCircle, 3},
    {"physics_particle_delete_region_box", ParticleDeleteRegionBox, 4},
    {"physics_particle_delete_region_poly", ParticleDeleteRegionPoly, 1},
    {"physics_particle_set_flags", ParticleSetFlags, 2},
    {"physics_particle_set_category_flags", ParticleSetCategoryFlags, 2},
    {"physics_particle_draw", ParticleDraw, 4},
    {"physics_particle_draw_ext", ParticleDrawExt, 9},
    {"physics_particle_count", ParticleCount, 0},
    {"physics_particle_get_data", ParticleGetData, 2},
    {"physics_particle_get_data_particle", ParticleGetDataParticle, 2},
    {"physics_particle_group_begin", GroupBegin, 12},
    {"physics_particle_group_circle", GroupCircle, 2},
    {"physics_particle_group_box", GroupBox, 3},
    {"physics_particle_group_polygon", GroupPolygon, 1},
    {"physics_particle_group_add_point", GroupAddPoint, 3},
    {"physics_particle_group_end", GroupEnd, 0},
    {"physics_particle_group_join", GroupJoin, 2},
    {"physics_particle_group_delete", GroupDelete, 1},
    {"physics_particle_group_count", GroupCount, 1},
    {"physics_particle_group_get_data", GroupGetData, 3},
    {"physics_particle_group_get_mass", GroupStat<Stat::kMass>, 1},
    {"physics_particle_group_get_inertia", GroupStat<Stat::kInertia>, 1},
    {"physics_particle_group_get_centre_x", GroupStat<Stat::kCentreX>, 1},
    {"physics_particle_group_get_centre_y", GroupStat<Stat::kCentreY>, 1},
    {"physics_particle_group_get_vel_x", GroupStat<Stat::kVelX>, 1},
    {"physics_particle_group_get_vel_y", GroupStat<Stat::kVelY>, 1},
    {"physics_particle_group_get_ang_vel", GroupStat<Stat::kAngVel>, 1},
    {"physics_particle_group_get_x", GroupStat<Stat::kX>, 1},
    {"physics_particle_group_get_y", GroupStat<Stat::kY>, 1},
    {"physics_particle_group_get_angle", GroupStat<Stat::kAngle>, 1},
    {"physics_particle_set_group_flags", SetGroupFlags, 2},
    {"physics_particle_get_group_flags", GetGroupFlags, 1},
    {"physics_particle_get_max_count", GetParam<Param::kMaxCount>, 0},
    {"physics_particle_get_radius", GetParam<Param::kRadius>, 0},
    {"physics_particle_get_density", GetParam<Param::kDensity>, 0},
    {"physics_particle_get_damping", GetParam<Param::kDamping>, 0},
    {"physics_particle_get_gravity_scale", GetParam<Param::kGravityScale>, 0},
    {"physics_particle_set_max_count", SetParam<Param::kMaxCount>, 1},
    {"physics_particle_set_radius", SetParam<Param::kRadius>, 1},
    {"physics_particle_set_density", SetParam<Param::kDensity>, 1},
    {"physics_particle_set_damping", SetParam<Param::kDamping>, 1},
    {"physics_particle_set_gravity_scale", SetParam<Param::kGravityScale>, 1},
};

// Stops the build when a row is added or lost by accident; an intended change has to update this
// number too. It checks the number of rows, not their names or order.
static_assert(sizeof(kRows) / sizeof(kRows[0]) == 44);

}  // namespace

void Physics_AddParticleRows() {
  // The lambda captures nothing and takes what it needs from the row, so a new built-in needs a
  // handler and a row but no change here.
  BuiltinRows_ForEach<kRows>([](const Row& row) { Function_Add(row.name, row.handler, row.count); });
}
