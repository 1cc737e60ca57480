// The physics rows of an instance (phy_*): the body's position, rotation,
// velocities, damping, mass data and flags in the script's units (pixels,
// degrees, pixels per second or per step), converted to and from the
// library's metres and radians with the world's scale.
#include <cmath>

#include "core/timing.h"
#include "services/engine_globals.h"
#include "value/error.h"
#include "world/builtin_vars_instance.h"
#include "world/builtin_vars_instance_internal.h"
#include "physics/builtin_vars_physics_internal.h"
#include "physics/physics_world.h"

namespace vm::bvinst {
namespace {

constexpr float kPi = 3.1415927f;

// Takes an angle or an angular rate alike: radians per second come out as degrees per second.
float ToDegrees(float radians) { return radians * 180.0f / kPi; }

// Steps per second: the frame clock's rate with the timing flag set, else
// the running room's speed.
bool TimingByClock() { return TimingFlag.load(); }
// Read afresh on each call, so a changed room speed counts from the next access. It is 0 when the
// timing flag is clear and no room runs; the speed setters get here only after RoomSetter has
// found a running room.
float StepsPerSecond() {
  if (TimingByClock()) return static_cast<float>(Timing_GetFPS());
  return Run_Room ? static_cast<float>(Run_Room->m_speed) : 0.0f;
}

// Script units per step from the body's metres per second.
float PerStep(float metres_per_second, float scale) {
  // The scale is metres per pixel, so dividing gives pixels: 3 m/s at 0.1 is 30 pixels per second,
  // which at 60 steps per second becomes 0.5 pixels per step.
  const float pixels_per_second = metres_per_second / scale;
  // Divides in double and rounds once at the end, whereas StepsPerSecond would round the clock's
  // rate to float first; the last digits can differ between the two.
  if (TimingByClock()) return static_cast<float>(static_cast<double>(pixels_per_second) / Timing_GetFPS());
  return pixels_per_second / StepsPerSecond();
}

// ---- Getters ------------------------------------------------------------------

// Rows that need the physics object only.
using BodyGet = float (*)(const b2Body& body);

// The conversion is a template argument, so each row gets its own plain function with the common
// getter signature and no state to carry. An instance without a body reads as undefined and the
// read still succeeds, while a write to it raises an error.
template <BodyGet G>
bool ObjectGetter(CInstance* self, int32_t, RValue* result) {
  const b2Body* body = PhysicsBodyOf(self);
  if (!body) {
    RValue_SetUndefined(result);
    return true;
  }
  // The value is worked out in float and only then widened, so a damping of 0.1 reads back as
  // about 0.10000000149.
  RValue_SetReal(result, static_cast<double>(G(*body)));
  return true;
}

// Mass and inertia are handed over in the library's own units; the world's scale is not applied to
// them.
float Mass(const b2Body& body) { return body.GetMass(); }
float Inertia(const b2Body& body) { return body.GetInertia(); }
float AngularVelocity(const b2Body& body) { return ToDegrees(body.GetAngularVelocity()); }
float Rotation(const b2Body& body) { return ToDegrees(body.GetAngle()); }
float AngularDamping(const b2Body& body) { return body.GetAngularDamping(); }
float LinearDamping(const b2Body& body) { return body.GetLinearDamping(); }
// Flags are returned as 1 or 0 because the getter writes a real. A static body reads 0 for both
// the dynamic and the kinematic row.
float IsDynamic(const b2Body& body) { return body.GetType() == b2_dynamicBody ? 1.0f : 0.0f; }
float IsKinematic(const b2Body& body) { return body.GetType() == b2_kinematicBody ? 1.0f : 0.0f; }
float IsBullet(const b2Body& body) { return body.IsBullet() ? 1.0f : 0.0f; }
float IsSleeping(const b2Body& body) { return body.IsAwake() ? 0.0f : 1.0f; }
float IsFixedRotation(const b2Body& body) { return body.IsFixedRotation() ? 1.0f : 0.0f; }
float IsActive(const b2Body& body) { return body.IsEnabled() ? 1.0f : 0.0f; }

// Rows that need the running room, its world and the physics object; s is
// the world's metres per pixel.
using RoomGet = float (*)(const CPhysicsObject& object, float scale);

// World and body are both checked before G runs, so the functions below may use m_pBody without a
// test of their own. As with ObjectGetter, whatever is absent gives undefined rather than an
// error.
template <RoomGet G>
bool RoomGetter(CInstance* self, int32_t, RValue* result) {
  const CPhysicsWorld* world = Room_PhysicsWorld(Run_Room);
  const CPhysicsObject* object = PhysicsObjectOf(self);
  if (!world || !object || !object->m_pBody) {
    RValue_SetUndefined(result);
    return true;
  }
  RValue_SetReal(result, static_cast<double>(G(*object, world->m_pixelToMetreScale)));
  return true;
}

float PositionX(const CPhysicsObject& o, float s) { return o.m_pBody->GetPosition().x / s; }
float PositionY(const CPhysicsObject& o, float s) { return o.m_pBody->GetPosition().y / s; }
float VelocityX(const CPhysicsObject& o, float s) { return o.m_pBody->GetLinearVelocity().x / s; }
float VelocityY(const CPhysicsObject& o, float s) { return o.m_pBody->GetLinearVelocity().y / s; }
// Per step, unlike the velocity rows above, which are per second; the result therefore depends on
// the current step rate.
float SpeedX(const CPhysicsObject& o, float s) { return PerStep(o.m_pBody->GetLinearVelocity().x, s); }
float SpeedY(const CPhysicsObject& o, float s) { return PerStep(o.m_pBody->GetLinearVelocity().y, s); }
// Length of the per-step velocity: components of 3 and 4 pixels per step give 5.
float Speed(const CPhysicsObject& o, float s) {
  const float sx = SpeedX(o, s);
  const float sy = SpeedY(o, s);
  return sqrtf(sx * sx + sy * sy);
}
// The centre of mass in world coordinates, which differs from the position rows when the mass is
// not centred on the body's origin.
float CentreX(const CPhysicsObject& o, float s) { return o.m_pBody->GetWorldCenter().x / s; }
float CentreY(const CPhysicsObject& o, float s) { return o.m_pBody->GetWorldCenter().y / s; }
// The previous position is kept on the physics object in metres, so it needs the same division as
// the current one.
float PreviousX(const CPhysicsObject& o, float s) { return o.m_previousX / s; }
float PreviousY(const CPhysicsObject& o, float s) { return o.m_previousY / s; }

// ---- Setters --------------------------------------------------------------------

// The instance's physics object, or the error that it has none.
CPhysicsObject* RequireObject(CInstance* instance) {
  CPhysicsObject* object = PhysicsObjectOf(instance);
  if (!object) {
    Error_Raise(
        "Can not set the physics property for object \"%s\", as physics have not been enabled for "
        "this object.",
        Object_GetName(instance->m_objectIndex));
  }
  return object;
}

// Rows that need the physics object only; v is the number as a float.
using ObjectSet = void (*)(CPhysicsObject& object, float v);

// A null instance or value fails without raising an error here; a missing physics object fails
// after RequireObject has raised one. The value is converted to float only once both checks have
// passed.
template <ObjectSet S>
bool ObjectSetter(CInstance* self, int32_t, RValue* value) {
  CInstance* instance = AsInstance(self);
  if (!instance || !value) return false;
  CPhysicsObject* object = RequireObject(instance);
  if (!object) return false;
  S(*object, FloatOf(value));
  return true;
}

// The number goes to the object's method as it came, with no conversion here, although the
// matching getters turn radians into degrees.
void SetRotation(CPhysicsObject& o, float v) { o.SetRotation(v); }
void SetAngularVelocity(CPhysicsObject& o, float v) { o.SetAngularVelocity(v); }
void SetAngularDamping(CPhysicsObject& o, float v) {
  // A NaN or infinite number is dropped and the old damping stays, yet the write still reports
  // success. The library works damping into the velocity at each step, so a stored NaN would
  // spread to the body's motion.
  if (std::isfinite(v)) o.m_pBody->SetAngularDamping(v);
}
void SetLinearDamping(CPhysicsObject& o, float v) {
  if (std::isfinite(v)) o.m_pBody->SetLinearDamping(v);
}
// Flags arrive as numbers and are true only above one half: 1 gives true, while 0.5, negative
// numbers and NaN give false.
void SetBullet(CPhysicsObject& o, float v) { o.SetBullet(v > 0.5f); }
void SetFixedRotation(CPhysicsObject& o, float v) { o.SetFixedRotation(v > 0.5f); }
void SetActive(CPhysicsObject& o, float v) { o.SetActive(v > 0.5f); }

// Rows that need the running room (without one they succeed and do nothing),
// its world and the physics object.
using RoomSet = void (*)(CPhysicsObject& object, float v, float scale);

// The order of the checks decides the outcome. No running room is a silent success, tested before
// the world is asked for; a room without a physics world is an error; only then is the instance's
// own physics object required. The scale is taken from the world on each write.
template <RoomSet S>
bool RoomSetter(CInstance* self, int32_t, RValue* value) {
  CInstance* instance = AsInstance(self);
  if (!instance || !value) return false;
  if (!Run_Room) return true;
  const CPhysicsWorld* world = Room_PhysicsWorld(Run_Room);
  if (!world) {
    Error_Raise("Can not set any physics properties as physics has not been in this room.");
    return false;
  }
  CPhysicsObject* object = RequireObject(instance);
  if (!object) return false;
  S(*object, FloatOf(value), world->m_pixelToMetreScale);
  return true;
}

// The object takes both coordinates in metres, so the other axis is read back from the body as it
// is and only v is scaled: 50 pixels at 0.1 become 5 metres.
void SetPositionX(CPhysicsObject& o, float v, float s) { o.SetPosition(v * s, o.m_pBody->GetPosition().y); }
void SetPositionY(CPhysicsObject& o, float v, float s) { o.SetPosition(o.m_pBody->GetPosition().x, v * s); }
// Keeps the other component the same way; v is in pixels per second, so the scale alone converts
// it.
void SetVelocityX(CPhysicsObject& o, float v, float s) {
  o.SetLinearVelocity(v * s, o.m_pBody->GetLinearVelocity().y);
}
void SetVelocityY(CPhysicsObject& o, float v, float s) {
  o.SetLinearVelocity(o.m_pBody->GetLinearVelocity().x, v * s);
}
// The inverse of PerStep: 0.5 pixels per step at a scale of 0.1 and 60 steps per second is stored
// as 3 m/s.
void SetSpeedX(CPhysicsObject& o, float v, float s) {
  o.SetLinearVelocity(v * s * StepsPerSecond(), o.m_pBody->GetLinearVelocity().y);
}
void SetSpeedY(CPhysicsObject& o, float v, float s) {
  o.SetLinearVelocity(o.m_pBody->GetLinearVelocity().x, v * s * StepsPerSecond());
}

}  // namespace

// The common gate for the rows here: a result that is not null has a body too, which is what lets
// the setters use m_pBody directly.
CPhysicsObject* PhysicsObjectOf(CInstance* self) {
  CInstance* instance = AsInstance(self);
  if (!instance) return nullptr;
  CPhysicsObject* object = instance->m_pPhysicsObject;
  return object && object->m_pBody ? object : nullptr;
}

// Goes through PhysicsObjectOf so that both agree on when an instance has physics.
b2Body* PhysicsBodyOf(CInstance* self) {
  CPhysicsObject* object = PhysicsObjectOf(self);
  return object ? object->m_pBody : nullptr;
}

}  // namespace vm::bvinst

// Rows converted between pixels and metres use the Room templates, because they need the world's
// scale. Angles, damping, mass and flags use the Object templates, which work without looking at
// the running room.
void BuiltinVars_RegisterPhysics() {
  using namespace vm::bvinst;
  Variable_BuiltIn_Add("phy_rotation", ObjectGetter<Rotation>, ObjectSetter<SetRotation>);
  Variable_BuiltIn_Add("phy_position_x", RoomGetter<PositionX>, RoomSetter<SetPositionX>);
  Variable_BuiltIn_Add("phy_position_y", RoomGetter<PositionY>, RoomSetter<SetPositionY>);
  Variable_BuiltIn_Add("phy_angular_velocity", ObjectGetter<AngularVelocity>,
                       ObjectSetter<SetAngularVelocity>);
  Variable_BuiltIn_Add("phy_linear_velocity_x", RoomGetter<VelocityX>, RoomSetter<SetVelocityX>);
  Variable_BuiltIn_Add("phy_linear_velocity_y", RoomGetter<VelocityY>, RoomSetter<SetVelocityY>);
  Variable_BuiltIn_Add("phy_speed_x", RoomGetter<SpeedX>, RoomSetter<SetSpeedX>);
  Variable_BuiltIn_Add("phy_speed_y", RoomGetter<SpeedY>, RoomSetter<SetSpeedY>);
  Variable_BuiltIn_Add("phy_angular_damping", ObjectGetter<AngularDamping>,
                       ObjectSetter<SetAngularDamping>);
  Variable_BuiltIn_Add("phy_linear_damping", ObjectGetter<LinearDamping>, ObjectSetter<SetLinearDamping>);
  Variable_BuiltIn_Add("phy_bullet", ObjectGetter<IsBullet>, ObjectSetter<SetBullet>);
  Variable_BuiltIn_Add("phy_fixed_rotation", ObjectGetter<IsFixedRotation>, ObjectSetter<SetFixedRotation>);
  Variable_BuiltIn_Add("phy_active", ObjectGetter<IsActive>, ObjectSetter<SetActive>);
  // From here on the rows are registered with a null setter, as no write function is defined for
  // them.
  Variable_BuiltIn_Add("phy_mass", ObjectGetter<Mass>, nullptr);
  Variable_BuiltIn_Add("phy_inertia", ObjectGetter<Inertia>, nullptr);
  Variable_BuiltIn_Add("phy_com_x", RoomGetter<CentreX>, nullptr);
  Variable_BuiltIn_Add("phy_com_y", RoomGetter<CentreY>, nullptr);
  Variable_BuiltIn_Add("phy_speed", RoomGetter<Speed>, nullptr);
  Variable_BuiltIn_Add("phy_dynamic", ObjectGetter<IsDynamic>, nullptr);
  Variable_BuiltIn_Add("phy_kinematic", ObjectGetter<IsKinematic>, nullptr);
  Variable_BuiltIn_Add("phy_sleeping", ObjectGetter<IsSleeping>, nullptr);
  Variable_BuiltIn_Add("phy_position_xprevious", RoomGetter<PreviousX>, nullptr);
  Variable_BuiltIn_Add("phy_position_yprevious", RoomGetter<PreviousY>, nullptr);
  AddPhysicsCollisionRows();
}
