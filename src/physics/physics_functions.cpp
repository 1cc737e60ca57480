// The physics built-ins of the world, fixtures, bodies and joints: argument
// checks, unit conversion (pixels x scale, degrees x pi / 180) and the calls
// of the world, fixture, object and joint operations.
#include <cstdio>

#include "physics/physics_world.h"
#include "core/timing.h"
#include "services/engine_globals.h"
#include "value/builtin_stand_in_rows.h"
#include "value/arg_getters.h"
#include "value/builtin_registrars.h"
#include "value/builtin_table.h"
#include "value/error.h"
#include "value/exception.h"
#include "world/instance.h"
#include "world/instance_id_table.h"
#include "world/object_def.h"
#include "world/query_results.h"
#include "world/room.h"

// Gives scripts their physics functions: handlers check the argument count, read the arguments,
// look up the world, fixture, body or joint, convert units and pass the call on. Reading a number
// may run script code that destroys things, so most handlers read first, stop if an exception was
// raised, and look up afterwards. The world is that of Run_Room and is fetched anew for each call.
// Templates and a macro hold the steps that similar handlers share, and Physics_InitFunctions
// registers the table of names at the end.
void Physics_AddParticleRows();

namespace {

constexpr float kPi = 3.1415927f;
constexpr float kDegToRad = kPi / 180.0f;
// Any one of these flags is enough to keep an instance out of ForTargets.
constexpr uint32_t kNotLive = INSTANCE_FLAG_DEAD | INSTANCE_FLAG_DEACTIVATED | INSTANCE_FLAG_DESTROY_PENDING;

const char kNoRoom[] = "No room is available to create a physics world for";
const char kNoWorld[] = "The current room does not have a physics world representation";
const char kNoFixture[] = "The physics fixture does not exist";
const char kNoBody[] = "The instance does not have an associated physics representation";
const char kNoBindWorld[] = "Cannot bind a fixture if no physics world exists for the current room";
const char kNoJoint[] = "A joint does not exist";

// Gives the handlers the signature that the function table expects. It is undefined again after
// the last handler.
#define PHYSICS_HANDLER(name) \
  void name(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args)

bool Live(const CInstance* instance) { return instance != nullptr && (instance->m_instanceFlags & kNotLive) == 0; }

CPhysicsWorld* World() { return Room_PhysicsWorld(Run_Room); }

// The world, or the no-room / no-world error.
CPhysicsWorld* RequireWorld() {
  // The room is tested first, so World() is not reached without one.
  if (Run_Room == nullptr || World() == nullptr) {
    Error_Raise("%s", kNoWorld);
    return nullptr;
  }
  return World();
}

// The world of the world settings: no room and no world each with its own
// words.
CPhysicsWorld* RequireRoomWorld() {
  if (Run_Room == nullptr) {
    Error_Raise("%s", kNoRoom);
    return nullptr;
  }
  return RequireWorld();
}

// Takes the id from argument 0. Null means the error has already been raised, so a caller just
// returns.
CPhysicsFixture* RequireFixture(const RValue* args) {
  CPhysicsFixture* f = CPhysicsFixture::Find(ZZGetInt32Saturated(args, 0));
  if (f == nullptr) Error_Raise("%s", kNoFixture);
  return f;
}

// The calling instance's physics object, or the no-body error.
CPhysicsObject* RequireBody(CScriptObject* self) {
  CInstance* instance = Query_AsInstance(self);
  // An instance may have a physics object without a body, so both are checked before the object is
  // returned.
  CPhysicsObject* object = instance != nullptr ? instance->m_pPhysicsObject : nullptr;
  if (object == nullptr || object->m_pBody == nullptr) {
    Error_Raise("%s", kNoBody);
    return nullptr;
  }
  return object;
}

// Visits the live instances a target designates.
template <typename Visit>
void ForTargets(int32_t target, CScriptObject* self, CScriptObject* other, Visit visit) {
  // The visitor returns true to go on and false to stop, which TestOverlap uses to end at the
  // first hit.
  WorldInstanceIterator it;
  InstanceIterator_Init(&it, target, self, other, false);
  for (CScriptObject* o = InstanceIterator_Current(&it); o != nullptr; InstanceIterator_Next(&it), o = InstanceIterator_Current(&it)) {
    CInstance* instance = Query_AsInstance(o);
    // Checked at each step rather than once, since an earlier visit may have changed the state of
    // a later instance.
    if (!Live(instance)) continue;
    if (!visit(instance)) return;
  }
}

void SetReal(RValue* result, double v) { RValue_SetReal(result, v); }

// ---- World ------------------------------------------------------------------------

PHYSICS_HANDLER(WorldCreate) {
  (void)self, (void)other;
  if (!Builtin_HasArgs(argc, args, 1)) return;
  (void)result;
  if (Run_Room == nullptr) {
    Error_Raise("%s", kNoRoom);
    return;
  }
  const float scale = ZZGetFloat(args, 0);
  // With TimingFlag set the speed comes from the frames per second of the timing module, otherwise
  // from the room.
  const int32_t update_speed = TimingFlag.load() ? static_cast<int32_t>(Timing_GetFPS()) : Run_Room->m_speed;
  // A room that already has a world keeps it together with its bodies. Only the scale and the
  // update speed are replaced, and later conversions use the new scale.
  if (CPhysicsWorld* world = World()) {
    world->m_pixelToMetreScale = scale;
    world->m_updateSpeed = update_speed;
    return;
  }
  Physics_CreateWorld(Run_Room, scale, update_speed);
}

PHYSICS_HANDLER(WorldGravity) {
  (void)result, (void)self, (void)other;
  if (!Builtin_HasArgs(argc, args, 2)) return;
  // Gravity is passed on as given, without the pixel scale.
  if (CPhysicsWorld* w = RequireRoomWorld()) w->SetGravity(ZZGetFloat(args, 0), ZZGetFloat(args, 1));
}

PHYSICS_HANDLER(WorldUpdateSpeed) {
  (void)result, (void)self, (void)other;
  if (!Builtin_HasArgs(argc, args, 1)) return;
  if (CPhysicsWorld* w = RequireRoomWorld()) w->m_updateSpeed = ZZGetInt32Saturated(args, 0);
}

PHYSICS_HANDLER(WorldUpdateIterations) {
  (void)result, (void)self, (void)other;
  if (!Builtin_HasArgs(argc, args, 1)) return;
  if (CPhysicsWorld* w = RequireRoomWorld()) w->m_iterations = ZZGetInt32Saturated(args, 0);
}

PHYSICS_HANDLER(WorldDrawDebug) {
  (void)result, (void)self, (void)other;
  if (!Builtin_HasArgs(argc, args, 1)) return;
  // The argument is a set of bits; CPhysicsWorld::DrawDebug maps them to the library's own.
  if (CPhysicsWorld* w = RequireWorld()) w->DrawDebug(ZZGetUint32(args, 0));
}

PHYSICS_HANDLER(PauseEnable) {
  (void)result, (void)self, (void)other;
  if (!Builtin_HasArgs(argc, args, 1)) return;
  CPhysicsWorld* w = World();
  if (Run_Room == nullptr || w == nullptr) {
    Error_Raise("physics_pause_enable() %s", kNoWorld);
    return;
  }
  w->m_paused = ZZGetBool(args, 0);
}

// ---- Fixtures ---------------------------------------------------------------------

PHYSICS_HANDLER(FixtureCreate) {
  (void)self, (void)other, (void)argc, (void)args;
  // The new record has no shape yet, and binding it before a shape setter has run is refused.
  SetReal(result, CPhysicsFixture::Create()->m_id);
}

// Fixture setters: the value (arguments 1 on) is read before the fixture is
// looked up, since reading a struct's number runs its valueOf, which may
// delete the fixture or throw to a handler outside.
template <typename T, T (*Read)(const RValue*), void (*Write)(CPhysicsFixture*, T), int32_t N>
PHYSICS_HANDLER(FixtureSetter) {
  (void)result, (void)self, (void)other;
  // N counts the fixture id as well, so setters without a value use 1 and those with one value use
  // 2.
  if (!Builtin_HasArgs(argc, args, N)) return;
  const T value = Read(args);
  // After a throw the value is meaningless, so the fixture stays as it was.
  if (Exception_HandlerFound()) return;
  if (CPhysicsFixture* f = RequireFixture(args)) Write(f, value);
}

// Fills the Read place for setters that take just the fixture id. Their Write functions ignore the
// value.
bool NoValue(const RValue*) { return false; }
bool Bool1(const RValue* a) { return ZZGetBool(a, 1); }
float Float1(const RValue* a) { return ZZGetFloat(a, 1); }
int32_t Int1(const RValue* a) { return ZZGetInt32(a, 1); }

// The flag can be turned on but not off here, since the script function has no value argument.
void SetKinematic(CPhysicsFixture* f, bool) { f->m_kinematic = true; }
void SetAwake(CPhysicsFixture* f, bool v) { f->m_awake = v; }
// The density is stored as given; a negative one is refused later, when the fixture is bound.
void SetDensity(CPhysicsFixture* f, float v) { f->m_density = v; }
void SetRestitution(CPhysicsFixture* f, float v) { f->m_restitution = v; }
// Written this way round so that NaN ends up as 0 along with negative numbers.
void SetFriction(CPhysicsFixture* f, float v) { f->m_friction = v > 0.0f ? v : 0.0f; }
// The group keeps 16 bits, so 65537 becomes 1. Negative groups down to -32768 survive.
void SetGroup(CPhysicsFixture* f, int32_t v) { f->m_filter.group = static_cast<int16_t>(v); }
void SetSensor(CPhysicsFixture* f, bool v) { f->m_sensor = v; }
void SetLinearDamping(CPhysicsFixture* f, float v) { f->m_linearDamping = v; }
void SetAngularDamping(CPhysicsFixture* f, float v) { f->m_angularDamping = v; }
// Starts an empty polygon, so points that were added before are lost.
void SetPolygon(CPhysicsFixture* f, bool) { f->SetPolygonShape(); }
void SetChain(CPhysicsFixture* f, bool loop) { f->SetChainShape(loop); }

// Shape setters that need the world's scale: arguments 1 to N - 1, read
// before the fixture is looked up (see FixtureSetter).
template <void (*Apply)(CPhysicsFixture*, const float*, float), int32_t N>
PHYSICS_HANDLER(FixtureScaled) {
  (void)result, (void)self, (void)other;
  if (!Builtin_HasArgs(argc, args, N)) return;
  // Argument 0 is the fixture id, so v[0] holds argument 1. For a box N is 3, and v holds the two
  // half sizes.
  float v[N - 1];
  for (int32_t k = 1; k < N; ++k) v[k - 1] = ZZGetFloat(args, k);
  if (Exception_HandlerFound()) return;
  CPhysicsFixture* f = RequireFixture(args);
  if (f == nullptr) return;
  // The scale is applied now and the result stored in metres, so changing the world's scale later
  // does not resize the fixture.
  if (CPhysicsWorld* w = RequireWorld()) Apply(f, v, w->m_pixelToMetreScale);
}

// The scale turns pixels into metres: a radius of 16 at a scale of 0.1 is stored as 1.6.
void SetCircle(CPhysicsFixture* f, const float* v, float s) { f->SetCircleShape(v[0] * s); }
void SetBox(CPhysicsFixture* f, const float* v, float s) { f->SetBoxShape(v[0] * s, v[1] * s); }
void SetEdge(CPhysicsFixture* f, const float* v, float s) {
  f->SetEdgeShape(v[0] * s, v[1] * s, v[2] * s, v[3] * s);
}
void AddPoint(CPhysicsFixture* f, const float* v, float s) {
  // False covers a full polygon, a point that breaks the order, and shapes that take no points, so
  // one message serves these cases.
  if (!f->AddPoint(v[0] * s, v[1] * s)) {
    Error_Raise("The fixture must be a polygon shape, convex, ordered clockwise and have no more than 8 points");
  }
}

void Bind(RValue* result, CScriptObject* self, CScriptObject* other, const RValue* args, float xo, float yo) {
  // The result is set first, so a script gets -1 from each early return below.
  SetReal(result, -1);
  // The target before the fixture: reading it may run a struct's valueOf.
  const int32_t target = ZZGetInt32Saturated(args, 1);
  if (Exception_HandlerFound()) return;
  CPhysicsFixture* f = RequireFixture(args);
  if (f == nullptr) return;
  CPhysicsWorld* w = World();
  if (Run_Room == nullptr || w == nullptr) {
    Error_Raise("%s", kNoBindWorld);
    return;
  }
  // When the target stands for several instances the script gets the binding id of the last one.
  // It stays -1 when no live instance matches.
  int32_t last = -1;
  // The calling instance stands for both self and other here.
  (void)other;
  ForTargets(target, self, self, [&](CInstance* instance) {
    // The offsets go in as pixels because BindFixture scales them itself. With false for
    // keep_offset the shape is shifted and not the body.
    last = w->BindFixture(f, instance, xo, yo, false);
    return true;
  });
  SetReal(result, last);
}

PHYSICS_HANDLER(FixtureBind) {
  SetReal(result, -1);
  if (!Builtin_HasArgs(argc, args, 2)) return;
  Bind(result, self, other, args, 0.0f, 0.0f);
}

PHYSICS_HANDLER(FixtureBindExt) {
  SetReal(result, -1);
  if (!Builtin_HasArgs(argc, args, 4)) return;
  // The offsets are read before Bind reads the target, and the exception check in Bind covers them
  // as well.
  const float xo = ZZGetFloat(args, 2);
  const float yo = ZZGetFloat(args, 3);
  Bind(result, self, other, args, xo, yo);
}

PHYSICS_HANDLER(FixtureDelete) {
  (void)result, (void)self, (void)other;
  if (!Builtin_HasArgs(argc, args, 1)) return;
  // Unlike the setters, this raises no error for an unknown id.
  CPhysicsFixture::Delete(ZZGetInt32Saturated(args, 0));
}

// ---- Bodies -----------------------------------------------------------------------

// Arguments 0 to count - 1 as floats, read before the calling instance's
// body is looked up: reading a struct's number runs its valueOf, which may
// destroy the instance and its body. False when one threw to a handler
// outside.
bool ReadFloats(const RValue* args, float* out, int32_t count) {
  // The array must have room for count floats. The loop does not stop at a throw; the one check
  // after it covers every read.
  for (int32_t k = 0; k < count; ++k) out[k] = ZZGetFloat(args, k);
  return !Exception_HandlerFound();
}

// Apply built-ins: four numbers, the point scaled.
template <void (CPhysicsObject::*Apply)(float, float, float, float)>
PHYSICS_HANDLER(ApplyPointed) {
  (void)result, (void)other;
  if (!Builtin_HasArgs(argc, args, 4)) return;
  float v[4];
  if (!ReadFloats(args, v, 4)) return;
  CPhysicsObject* o = RequireBody(self);
  if (o == nullptr) return;
  CPhysicsWorld* w = RequireWorld();
  if (w == nullptr) return;
  // The scale applies to the point: at 0.1, (100, 50) becomes (10, 5). The two numbers after it
  // are passed on as given.
  const float s = w->m_pixelToMetreScale;
  (o->*Apply)(v[0] * s, v[1] * s, v[2], v[3]);
}

PHYSICS_HANDLER(ApplyAngularImpulse) {
  (void)result, (void)other;
  if (!Builtin_HasArgs(argc, args, 1)) return;
  float v[1];
  if (!ReadFloats(args, v, 1)) return;
  CPhysicsObject* o = RequireBody(self);
  // The world is required although no scale is needed, so calling this without one raises an
  // error.
  if (o == nullptr || RequireWorld() == nullptr) return;
  o->ApplyAngularImpulse(v[0]);
}

PHYSICS_HANDLER(ApplyTorque) {
  (void)result, (void)other;
  if (!Builtin_HasArgs(argc, args, 1)) return;
  float v[1];
  if (!ReadFloats(args, v, 1)) return;
  // Torque involves no length in pixels here, so neither the scale nor the world is asked for.
  if (CPhysicsObject* o = RequireBody(self)) o->ApplyTorque(v[0]);
}

PHYSICS_HANDLER(MassProperties) {
  (void)result, (void)other;
  if (!Builtin_HasArgs(argc, args, 4)) return;
  float v[4];
  if (!ReadFloats(args, v, 4)) return;
  CPhysicsObject* o = RequireBody(self);
  if (o == nullptr) return;
  CPhysicsWorld* w = RequireWorld();
  if (w == nullptr) return;
  const float s = w->m_pixelToMetreScale;
  // The centre of mass is a position and is scaled. The first and last numbers go through
  // unchanged.
  o->SetMassProperties(v[0], v[1] * s, v[2] * s, v[3]);
}

PHYSICS_HANDLER(DrawDebug) {
  (void)result, (void)other, (void)argc, (void)args;
  CPhysicsWorld* w = RequireWorld();
  if (w == nullptr) return;
  CInstance* instance = Query_AsInstance(self);
  // An instance without a body draws nothing and raises no error, while a missing world does raise
  // one.
  if (instance != nullptr && instance->m_pPhysicsObject != nullptr && instance->m_pPhysicsObject->m_pBody != nullptr) {
    // The inverse scale takes metres back to pixels: 0.1 becomes 10.
    instance->m_pPhysicsObject->DebugDraw(1.0f / w->m_pixelToMetreScale);
  }
}

PHYSICS_HANDLER(TestOverlap) {
  SetReal(result, 0);
  if (!Builtin_HasArgs(argc, args, 4)) return;
  // Read before the exception check inside ReadFloats, so that check covers the target too.
  int32_t target = ZZGetInt32Saturated(args, 3);
  float v[3];
  if (!ReadFloats(args, v, 3)) return;
  // Once this has passed, me below cannot be null, since the object was found through the same
  // instance.
  if (RequireBody(self) == nullptr) return;
  CPhysicsWorld* w = RequireWorld();
  if (w == nullptr) return;
  CInstance* me = Query_AsInstance(self);
  // From here on -1 is replaced by the caller's own id.
  if (target == -1) target = me->m_id;
  const float s = w->m_pixelToMetreScale;
  const float x = v[0] * s;
  const float y = v[1] * s;
  // The world's overlap test takes radians, so 180 becomes about 3.1416.
  const float angle = v[2] * kDegToRad;
  ForTargets(target, self, other, [&](CInstance* instance) {
    if (w->TestOverlap(me, instance, x, y, angle)) {
      SetReal(result, 1);
      // One hit decides the answer, so the remaining targets are skipped.
      return false;
    }
    return true;
  });
}

PHYSICS_HANDLER(RemoveFixture) {
  SetReal(result, -1);
  if (!Builtin_HasArgs(argc, args, 2)) return;
  if (Run_Room == nullptr || World() == nullptr) {
    Error_Raise("%s", kNoBindWorld);
    return;
  }
  const int32_t binding = ZZGetInt32Saturated(args, 1);
  ForTargets(ZZGetInt32Saturated(args, 0), self, other, [&](CInstance* instance) {
    if (instance->m_pPhysicsObject != nullptr) {
      // With several targets the result is that of the last one that has a physics object: 1 if it
      // had the binding removed, else 0. It stays -1 when none has one.
      SetReal(result, instance->m_pPhysicsObject->RemoveFixture(binding) ? 1 : 0);
    }
    return true;
  });
}

template <float (CPhysicsObject::*Get)(int32_t) const>
PHYSICS_HANDLER(BindingGetter) {
  (void)other;
  SetReal(result, -1);
  if (!Builtin_HasArgs(argc, args, 1)) return;
  const int32_t binding = ZZGetInt32Saturated(args, 0);
  if (Exception_HandlerFound()) return;
  // The binding id belongs to the calling instance's object, so the same number on another
  // instance means a different binding.
  if (CPhysicsObject* o = RequireBody(self)) SetReal(result, (o->*Get)(binding));
}

template <void (CPhysicsObject::*Set)(int32_t, float), bool kNonNegative>
PHYSICS_HANDLER(BindingSetter) {
  (void)other;
  SetReal(result, 0);
  if (!Builtin_HasArgs(argc, args, 2)) return;
  const int32_t binding = ZZGetInt32Saturated(args, 0);
  float v = ZZGetFloat(args, 1);
  if (Exception_HandlerFound()) return;
  CPhysicsObject* o = RequireBody(self);
  if (o == nullptr) return;
  // The table turns this on for friction alone. Density and restitution reach the object as given.
  if (kNonNegative && v < 0.0f) v = 0.0f;
  (o->*Set)(binding, v);
}

// ---- Joints -----------------------------------------------------------------------

// -1 the calling instance, -2 the other, 100000 and up an instance id, else
// the first instance of the object.
CInstance* ResolveJointInstance(int32_t value, CScriptObject* self, CScriptObject* other) {
  if (value == -1) return Query_AsInstance(self);
  // Both special values must be handled before the object look-up, which would otherwise take them
  // for object indexes.
  if (value == -2) return Query_AsInstance(other);
  if (value >= 100000) return Instance_FindByID(value);
  const CObjectDef* object = Object_FindByIndex(value);
  // An object without instances gives null, which ResolveParties reports as an instance it could
  // not find.
  if (object == nullptr || object->m_instances.first == nullptr) return nullptr;
  return object->m_instances.first->instance;
}

// Steps 1 to 5 of every creation built-in: both objects and the world, or
// null (reported).
struct JointParties {
  CPhysicsWorld* world = nullptr;
  CPhysicsObject* a = nullptr;
  CPhysicsObject* b = nullptr;
};

bool ResolveParties(const char* name, const RValue* args, CScriptObject* self, CScriptObject* other,
                    JointParties* parties) {
  char message[256];
  // Both before either instance: reading a struct's number runs its valueOf.
  const int32_t v1 = ZZGetInt32Saturated(args, 0);
  const int32_t v2 = ZZGetInt32Saturated(args, 1);
  if (Exception_HandlerFound()) return false;
  // The instances are resolved in order and the first failure ends the call, so one error is
  // raised even if both are missing.
  CInstance* i1 = ResolveJointInstance(v1, self, other);
  if (i1 == nullptr) {
    std::snprintf(message, sizeof message, "Unable to find instance: %d", v1);
    Error_Raise("%s", message);
    return false;
  }
  CInstance* i2 = ResolveJointInstance(v2, self, other);
  if (i2 == nullptr) {
    std::snprintf(message, sizeof message, "Unable to find instance: %d", v2);
    Error_Raise("%s", message);
    return false;
  }
  if (i1->m_pPhysicsObject == nullptr || i2->m_pPhysicsObject == nullptr) {
    // A missing world explains a missing body, so it is named first. The message with the function
    // name is for the case where the world exists.
    if (Run_Room == nullptr || World() == nullptr) {
      Error_Raise("%s", kNoWorld);
    } else {
      Error_Raise("%s: An instance does not have an associated physics representation", name);
    }
    return false;
  }
  // The world is left null here and filled in by RequireJointWorld. They are separate steps so
  // that JointGear can report a missing joint before a missing world.
  parties->a = i1->m_pPhysicsObject;
  parties->b = i2->m_pPhysicsObject;
  return true;
}

bool RequireJointWorld(JointParties* parties) {
  parties->world = RequireWorld();
  return parties->world != nullptr;
}

// The numbers and flags of a joint creation (arguments 2 on; a set bit of
// `flags` marks a flag), read before the instances are looked up: reading a
// struct's number runs its valueOf, which may destroy an instance and its
// body, or throw to a handler outside.
struct JointArgs {
  // Slots are numbered like the script arguments, so 13 are needed for the longest call and slots
  // 0 and 1 stay unused. Each argument from 2 on fills a slot in one of the two arrays.
  float f[13] = {};
  bool b[13] = {};
};

bool ReadJointArgs(const RValue* args, int32_t count, uint32_t flags, JointArgs* out) {
  for (int32_t i = 2; i < count; ++i) {
    // With Flag(6), argument 6 is read as a bool into b[6] and the others as floats into f. A
    // handler must take each slot from the matching array, because the other one still holds its
    // default.
    if (((flags >> i) & 1u) != 0) {
      out->b[i] = ZZGetBool(args, i);
    } else {
      out->f[i] = ZZGetFloat(args, i);
    }
  }
  return !Exception_HandlerFound();
}

// Runs the shared steps in order: set -1, check the count, read the numbers, find both objects,
// find the world. It declares n and p for the lines after it, so it cannot have a block of its
// own, and it returns from the handler on any failure. The semicolon at the point of use ends the
// last return.
#define JOINT_PREAMBLE(name, count, flags)                                       \
  (void)0;                                                                        \
  SetReal(result, -1);                                                            \
  if (!Builtin_HasArgs(argc, args, count)) return;                                \
  JointArgs n;                                                                    \
  if (!ReadJointArgs(args, count, flags, &n)) return;                             \
  JointParties p;                                                                 \
  if (!ResolveParties(name, args, self, other, &p) || !RequireJointWorld(&p)) return

// Argument 6 becomes 64, the bit that ReadJointArgs tests when it reaches that argument.
constexpr uint32_t Flag(int32_t i) { return 1u << i; }

PHYSICS_HANDLER(JointDistance) {
  // The four floats are passed as read, without the pixel scale, and the world goes along with
  // them.
  JOINT_PREAMBLE("physics_joint_distance_create", 7, Flag(6));
  SetReal(result, Physics_CreateDistanceJoint(p.world, p.a, p.b, n.f[2], n.f[3], n.f[4], n.f[5],
                                              n.b[6]));
}

PHYSICS_HANDLER(JointRope) {
  JOINT_PREAMBLE("physics_joint_rope_create", 8, Flag(7));
  SetReal(result, Physics_CreateRopeJoint(p.world, p.a, p.b, n.f[2], n.f[3], n.f[4], n.f[5],
                                          n.f[6], n.b[7]));
}

PHYSICS_HANDLER(JointRevolute) {
  // Arguments 4 and 5 are angles in degrees and are converted below; 7 and 8 are passed on
  // unchanged.
  JOINT_PREAMBLE("physics_joint_revolute_create", 11, Flag(6) | Flag(9) | Flag(10));
  SetReal(result, Physics_CreateRevoluteJoint(p.world, p.a, p.b, n.f[2], n.f[3], n.f[4] * kDegToRad,
                                              n.f[5] * kDegToRad, n.b[6], n.f[7], n.f[8], n.b[9],
                                              n.b[10]));
}

PHYSICS_HANDLER(JointPrismatic) {
  // This is the longest creation call: argument 12 uses the last slot of JointArgs, so a longer
  // call would need larger arrays.
  JOINT_PREAMBLE("physics_joint_prismatic_create", 13, Flag(8) | Flag(11) | Flag(12));
  SetReal(result, Physics_CreatePrismaticJoint(p.world, p.a, p.b, n.f[2], n.f[3], n.f[4], n.f[5],
                                               n.f[6], n.f[7], n.b[8], n.f[9], n.f[10],
                                               n.b[11], n.b[12]));
}

PHYSICS_HANDLER(JointPulley) {
  // Nine floats are followed by a single flag, at argument 11.
  JOINT_PREAMBLE("physics_joint_pulley_create", 12, Flag(11));
  SetReal(result, Physics_CreatePulleyJoint(p.world, p.a, p.b, n.f[2], n.f[3], n.f[4], n.f[5],
                                            n.f[6], n.f[7], n.f[8], n.f[9], n.f[10],
                                            n.b[11]));
}

PHYSICS_HANDLER(JointWheel) {
  // Argument 6 is a flag between the floats, so the numbering goes on with f[7] after it.
  JOINT_PREAMBLE("physics_joint_wheel_create", 12, Flag(6) | Flag(11));
  SetReal(result, Physics_CreateWheelJoint(p.world, p.a, p.b, n.f[2], n.f[3], n.f[4], n.f[5],
                                           n.b[6], n.f[7], n.f[8], n.f[9], n.f[10],
                                           n.b[11]));
}

PHYSICS_HANDLER(JointGear) {
  // The preamble is not used because arguments 2 and 3 are joint ids. They are read as whole
  // numbers, where a float would lose precision above 16777216.
  SetReal(result, -1);
  if (!Builtin_HasArgs(argc, args, 5)) return;
  // The joint ids and the ratio before any look-up (see ReadJointArgs).
  const int32_t id1 = ZZGetInt32Saturated(args, 2);
  const int32_t id2 = ZZGetInt32Saturated(args, 3);
  const float ratio = ZZGetFloat(args, 4);
  if (Exception_HandlerFound()) return;
  JointParties p;
  if (!ResolveParties("physics_joint_gear_create", args, self, other, &p)) return;
  // The joints are looked up after the last argument has been read, so no script code runs between
  // finding them and using them.
  CPhysicsJoint* j1 = Physics_FindJoint(id1);
  CPhysicsJoint* j2 = Physics_FindJoint(id2);
  if (j1 == nullptr || j2 == nullptr) {
    Error_Raise("%s", kNoJoint);
    return;
  }
  if (!RequireJointWorld(&p)) return;
  SetReal(result, Physics_CreateGearJoint(p.world, p.a, p.b, j1, j2, ratio));
}

PHYSICS_HANDLER(JointWeld) {
  // The flag comes last, at argument 7, after five floats.
  JOINT_PREAMBLE("physics_joint_weld_create", 8, Flag(7));
  SetReal(result, Physics_CreateWeldJoint(p.world, p.a, p.b, n.f[2], n.f[3], n.f[4], n.f[5],
                                          n.f[6], n.b[7]));
}

PHYSICS_HANDLER(JointFriction) {
  // Argument 6 is read as a flag and handed over from b[6].
  JOINT_PREAMBLE("physics_joint_friction_create", 7, Flag(6));
  SetReal(result, Physics_CreateFrictionJoint(p.world, p.a, p.b, n.f[2], n.f[3], n.f[4], n.f[5],
                                              n.b[6]));
}

// Reports an unknown id and returns null, so a caller needs no message of its own.
CPhysicsJoint* RequireJoint(const RValue* args) {
  CPhysicsJoint* j = Physics_FindJoint(ZZGetInt32Saturated(args, 0));
  if (j == nullptr) Error_Raise("%s", kNoJoint);
  return j;
}

PHYSICS_HANDLER(JointEnableMotor) {
  (void)result, (void)self, (void)other;
  if (!Builtin_HasArgs(argc, args, 2)) return;
  if (CPhysicsJoint* j = RequireJoint(args)) j->EnableMotor(ZZGetBool(args, 1));
}

PHYSICS_HANDLER(JointGetValue) {
  (void)self, (void)other;
  if (!Builtin_HasArgs(argc, args, 2)) return;
  // The numbers before the joint: a struct's valueOf may delete it.
  const int32_t field = ZZGetInt32Saturated(args, 1);
  if (Exception_HandlerFound()) return;
  if (CPhysicsJoint* j = RequireJoint(args)) SetReal(result, j->GetValue(field));
}

PHYSICS_HANDLER(JointSetValue) {
  (void)result, (void)self, (void)other;
  if (!Builtin_HasArgs(argc, args, 3)) return;
  // Both numbers are read before the joint is found, for the same reason as in JointGetValue.
  const int32_t field = ZZGetInt32Saturated(args, 1);
  const float value = ZZGetFloat(args, 2);
  if (Exception_HandlerFound()) return;
  if (CPhysicsJoint* j = RequireJoint(args)) j->SetValue(field, value);
}

PHYSICS_HANDLER(JointDelete) {
  (void)result, (void)self, (void)other;
  if (!Builtin_HasArgs(argc, args, 1)) return;
  CPhysicsWorld* w = RequireWorld();
  if (w == nullptr) return;
  // The deletion goes by id rather than through RequireJoint, so this handler raises no error of
  // its own for an unknown joint.
  Physics_DeleteJoint(w, ZZGetInt32Saturated(args, 0));
}

#undef JOINT_PREAMBLE
#undef PHYSICS_HANDLER

// One script function: its name, its handler and the argument count it is registered with.
struct Row {
  const char* name;
  BuiltinHandler handler;
  int32_t count;
};

// The count in a row must agree with the count its handler checks, and for the templates with N.
// FixtureScaled<SetEdge, 5>, for example, takes the fixture id and four coordinates, so its row
// says 5.
constexpr Row kRows[] = {
    {"physics_world_create", WorldCreate, 1},
    {"physics_world_gravity", WorldGravity, 2},
    {"physics_world_update_speed", WorldUpdateSpeed, 1},
    {"physics_world_update_iterations", WorldUpdateIterations, 1},
    {"physics_world_draw_debug", WorldDrawDebug, 1},
    {"physics_pause_enable", PauseEnable, 1},
    {"physics_fixture_create", FixtureCreate, 0},
    {"physics_fixture_set_kinematic", FixtureSetter<bool, NoValue, SetKinematic, 1>, 1},
    {"physics_fixture_set_awake", FixtureSetter<bool, Bool1, SetAwake, 2>, 2},
    {"physics_fixture_set_density", FixtureSetter<float, Float1, SetDensity, 2>, 2},
    {"physics_fixture_set_restitution", FixtureSetter<float, Float1, SetRestitution, 2>, 2},
    {"physics_fixture_set_friction", FixtureSetter<float, Float1, SetFriction, 2>, 2},
    {"physics_fixture_set_collision_group", FixtureSetter<int32_t, Int1, SetGroup, 2>, 2},
    {"physics_fixture_set_sensor", FixtureSetter<bool, Bool1, SetSensor, 2>, 2},
    {"physics_fixture_set_linear_damping", FixtureSetter<float, Float1, SetLinearDamping, 2>, 2},
    {"physics_fixture_set_angular_damping", FixtureSetter<float, Float1, SetAngularDamping, 2>, 2},
    {"physics_fixture_set_circle_shape", FixtureScaled<SetCircle, 2>, 2},
    {"physics_fixture_set_box_shape", FixtureScaled<SetBox, 3>, 3},
    {"physics_fixture_set_edge_shape", FixtureScaled<SetEdge, 5>, 5},
    {"physics_fixture_set_polygon_shape", FixtureSetter<bool, NoValue, SetPolygon, 1>, 1},
    {"physics_fixture_set_chain_shape", FixtureSetter<bool, Bool1, SetChain, 2>, 2},
    {"physics_fixture_add_point", FixtureScaled<AddPoint, 3>, 3},
    {"physics_fixture_bind", FixtureBind, 2},
    {"physics_fixture_bind_ext", FixtureBindExt, 4},
    {"physics_fixture_delete", FixtureDelete, 1},
    {"physics_apply_force", ApplyPointed<&CPhysicsObject::ApplyForce>, 4},
    {"physics_apply_impulse", ApplyPointed<&CPhysicsObject::ApplyImpulse>, 4},
    {"physics_apply_angular_impulse", ApplyAngularImpulse, 1},
    {"physics_apply_local_force", ApplyPointed<&CPhysicsObject::ApplyLocalForce>, 4},
    {"physics_apply_local_impulse", ApplyPointed<&CPhysicsObject::ApplyLocalImpulse>, 4},
    {"physics_apply_torque", ApplyTorque, 1},
    {"physics_mass_properties", MassProperties, 4},
    {"physics_draw_debug", DrawDebug, 0},
    {"physics_test_overlap", TestOverlap, 4},
    {"physics_remove_fixture", RemoveFixture, 2},
    {"physics_get_friction", BindingGetter<&CPhysicsObject::GetFriction>, 1},
    {"physics_get_density", BindingGetter<&CPhysicsObject::GetDensity>, 1},
    {"physics_get_restitution", BindingGetter<&CPhysicsObject::GetRestitution>, 1},
    {"physics_set_friction", BindingSetter<&CPhysicsObject::SetFriction, true>, 2},
    {"physics_set_density", BindingSetter<&CPhysicsObject::SetDensity, false>, 2},
    {"physics_set_restitution", BindingSetter<&CPhysicsObject::SetRestitution, false>, 2},
    {"physics_joint_distance_create", JointDistance, 7},
    {"physics_joint_rope_create", JointRope, 8},
    {"physics_joint_revolute_create", JointRevolute, 11},
    {"physics_joint_prismatic_create", JointPrismatic, 13},
    {"physics_joint_pulley_create", JointPulley, 12},
    {"physics_joint_wheel_create", JointWheel, 12},
    {"physics_joint_gear_create", JointGear, 5},
    {"physics_joint_weld_create", JointWeld, 8},
    {"physics_joint_friction_create", JointFriction, 7},
    {"physics_joint_enable_motor", JointEnableMotor, 2},
    {"physics_joint_get_value", JointGetValue, 2},
    {"physics_joint_set_value", JointSetValue, 3},
    {"physics_joint_delete", JointDelete, 1},
};

// A row added or removed by mistake stops the build here; a deliberate change has to update the
// number too.
static_assert(sizeof(kRows) / sizeof(kRows[0]) == 54);

}  // namespace

// Adds the rows above to the function table, then the particle functions, which are kept in a list
// of their own. Scripts can call a physics function once it has been added here.
void Physics_InitFunctions() {
  BuiltinRows_ForEach<kRows>([](const Row& row) { Function_Add(row.name, row.handler, row.count); });
  Physics_AddParticleRows();
}
