// Joints: the global joint table, creation per kind, the value codes that
// scripts read and write, the motor switch and deletion.
#include <cfloat>
#include <cmath>
#include <vector>

#include "physics/physics_world.h"
#include "world/room.h"

namespace {

// Makes Box2D joints between two bodies and keeps a record for each under an integer id, through
// which scripts later read, change or delete it. A creation call checks its numbers, lets Prepare
// check and wake the bodies, fills a Box2D definition in metres and passes it to
// Physics_CreateJoint, which stores the record and links it to the library joint in both
// directions. Value calls then switch on a code and on the record's kind. The table owns the
// records while the Box2D world owns the joints, so deletion and purging must cut the link from
// joint to record before the record goes.
constexpr float kPi = 3.1415927f;

// Each record sits in its own heap block, so its address stays the same while the map changes. The
// library joints rely on that, as they hold the raw address in their user data.
struct JointTable {
  std::map<int32_t, std::unique_ptr<CPhysicsJoint>> records;
  // Ids start at 1 and count up, so a live id can't be mistaken for the -1 that failed creation
  // returns. A deleted id is not handed out again before Physics_Reset.
  int32_t nextId = 1;
};

// The table is built on first use, so it doesn't depend on the order in which global objects are
// constructed.
JointTable& Joints() {
  static JointTable table;
  return table;
}

// Stops at the first NaN or infinity and returns what the assert handler gives for a false
// condition, so the handler settles whether the caller goes on.
bool Finite(std::initializer_list<float> values) {
  for (float v : values) {
    if (!std::isfinite(v)) return Physics_AssertHandler(false, "b2IsValid(value)");
  }
  return true;
}

// Pixel values that stay finite in metres (a scale above 1 can overflow).
bool FiniteInMetres(const CPhysicsWorld* w, std::initializer_list<float> pixels) {
  for (float v : pixels) {
    if (!std::isfinite(v * w->m_pixelToMetreScale)) return Physics_AssertHandler(false, "b2IsValid(value)");
  }
  return true;
}

// Box2D doesn't simulate sleeping bodies, so a new motor setting would have no visible effect
// until something else woke them.
void WakeBoth(b2Joint* joint) {
  joint->GetBodyA()->SetAwake(true);
  joint->GetBodyB()->SetAwake(true);
}

// Body-local point and vector of world values.
b2Vec2 LocalPoint(const b2Body* body, b2Vec2 p) { return body->GetLocalPoint(p); }

// The library joint's springs from the record's frequency and ratio.
void ApplySprings(CPhysicsJoint* record) {
  b2Joint* joint = record->m_pJoint;
  if (joint == nullptr) return;
  float stiffness = 0.0f;
  float damping = 0.0f;
  switch (record->m_kind) {
    case kPhysicsJointDistance: {
      auto* d = static_cast<b2DistanceJoint*>(joint);
      // Frequency 0 means a rigid rod: no spring, and both length limits set to the rest length.
      if (record->m_frequency == 0.0f) {
        d->SetStiffness(0.0f);
        d->SetDamping(0.0f);
        const float length = d->GetLength();
        // Box2D clamps the minimum to the current maximum and the maximum to the current minimum,
        // so the limit that makes room must move first. Going from 2 to 3 metres, setting the
        // minimum first would clamp it to 2 and leave a range of 2 to 3; going from 2 to 1,
        // setting the maximum first would leave it at 2.
        if (length > d->GetMaxLength()) {
          d->SetMaxLength(length);
          d->SetMinLength(length);
        } else {
          d->SetMinLength(length);
          d->SetMaxLength(length);
        }
      } else {
        // Stiffness is the reduced mass times the squared angular frequency. Two bodies of mass 2
        // have a reduced mass of 1, so 1 Hz gives about 39.5, and a damping ratio of 0.5 gives a
        // damping of about 6.28.
        b2LinearStiffness(stiffness, damping, record->m_frequency, record->m_dampingRatio, joint->GetBodyA(),
                          joint->GetBodyB());
        // The limits must be opened as well, because Box2D treats a distance joint with equal
        // limits as rigid and ignores its spring.
        d->SetMinLength(0.0f);
        d->SetMaxLength(FLT_MAX);
        d->SetStiffness(stiffness);
        d->SetDamping(damping);
      }
      break;
    }
    // Frequency 0 yields zero stiffness here, which leaves the wheel without suspension force
    // along its axis. On a weld the same zero means the opposite, a rigid angle.
    case kPhysicsJointWheel:
      b2LinearStiffness(stiffness, damping, record->m_frequency, record->m_dampingRatio, joint->GetBodyA(),
                        joint->GetBodyB());
      static_cast<b2WheelJoint*>(joint)->SetStiffness(stiffness);
      static_cast<b2WheelJoint*>(joint)->SetDamping(damping);
      break;
    case kPhysicsJointWeld:
      b2AngularStiffness(stiffness, damping, record->m_frequency, record->m_dampingRatio, joint->GetBodyA(),
                         joint->GetBodyB());
      static_cast<b2WeldJoint*>(joint)->SetStiffness(stiffness);
      static_cast<b2WeldJoint*>(joint)->SetDamping(damping);
      break;
    default:
      break;
  }
}

// The scale and update speed the value codes read with: those of the
// running room's world, else the joint's own.
const CPhysicsWorld* ReadingWorld(const CPhysicsJoint& record) {
  const CPhysicsWorld* current = Room_PhysicsWorld(Run_Room);
  return current != nullptr ? current : record.m_pWorld;
}

// Both bodies must be in the world the joint is made in: a body of another
// room's world (an instance kept or made there) would be linked into this
// world's joint list and freed through the other's.
bool Prepare(const CPhysicsWorld* w, CPhysicsObject* a, CPhysicsObject* b, b2JointDef* def, bool collide) {
  if (a == nullptr || b == nullptr || a->m_pBody == nullptr || b->m_pBody == nullptr) return false;
  if (!Physics_AssertHandler(a->m_pBody != b->m_pBody, "def->bodyA != def->bodyB")) return false;
  if (!Physics_AssertHandler(a->m_pBody->GetWorld() == b->m_pBody->GetWorld(), "bodyA->GetWorld() == bodyB->GetWorld()")) {
    return false;
  }
  if (!Physics_AssertHandler(w != nullptr && a->m_pBody->GetWorld() == w->m_pWorld, "bodyA->GetWorld() == this")) {
    return false;
  }
  a->m_pBody->SetAwake(true);
  b->m_pBody->SetAwake(true);
  def->bodyA = a->m_pBody;
  def->bodyB = b->m_pBody;
  def->collideConnected = collide;
  return true;
}

int32_t IdOf(const CPhysicsJoint* record) { return record != nullptr ? record->m_id : -1; }

}  // namespace

// ---- Table --------------------------------------------------------------------------

CPhysicsJoint* Physics_CreateJoint(CPhysicsWorld* world, b2JointDef& def, int32_t kind) {
  if (world == nullptr) return nullptr;
  JointTable& table = Joints();
  auto record = std::make_unique<CPhysicsJoint>();
  record->m_pWorld = world;
  record->m_id = table.nextId++;
  record->m_kind = kind;
  if (Physics_AssertHandler(!world->IsLocked(), "IsLocked() == false")) {
    // Must be set before CreateJoint, since Box2D copies the user data out of the definition when
    // it builds the joint.
    def.userData.pointer = reinterpret_cast<uintptr_t>(record.get());
    record->m_pJoint = world->m_pWorld->CreateJoint(&def);
  }
  // The raw pointer is taken before the move, which leaves the local owner empty.
  CPhysicsJoint* result = record.get();
  table.records[result->m_id] = std::move(record);
  return result;
}

CPhysicsJoint* Physics_FindJoint(int32_t id) {
  JointTable& table = Joints();
  auto it = table.records.find(id);
  return it == table.records.end() ? nullptr : it->second.get();
}

// Gives null for a joint whose link was cleared by deletion or purging. The cast is needed because
// GetUserData is not a const method.
CPhysicsJoint* Physics_FindJointRecord(const b2Joint* joint) {
  if (joint == nullptr) return nullptr;
  return reinterpret_cast<CPhysicsJoint*>(const_cast<b2Joint*>(joint)->GetUserData().pointer);
}

int32_t Physics_JointCount() { return static_cast<int32_t>(Joints().records.size()); }

// The Box2D world is found through the joint's body, so the first argument is not used and the
// recursive call can pass null. Returns false just for an unknown id; a record without a library
// joint counts as deleted.
bool Physics_DeleteJoint(CPhysicsWorld*, int32_t id) {
  JointTable& table = Joints();
  auto it = table.records.find(id);
  if (it == table.records.end()) return false;
  // The record leaves the table first but lives on in this local until the function returns, so
  // its fields can still be read below.
  std::unique_ptr<CPhysicsJoint> record = std::move(it->second);
  table.records.erase(it);
  b2Joint* joint = record->m_pJoint;
  if (joint == nullptr) return true;
  b2World* library = joint->GetBodyA()->GetWorld();
  // A gear over this joint would be left pointing at it: the gears go first.
  if (joint->GetType() == e_revoluteJoint || joint->GetType() == e_prismaticJoint) {
    // The ids are gathered before anything is destroyed, because deleting a gear inside the loop
    // would free the list node being walked. The recursion goes one level deep, as a gear is
    // neither revolute nor prismatic.
    std::vector<int32_t> gears;
    for (b2Joint* j = library->GetJointList(); j != nullptr; j = j->GetNext()) {
      if (j->GetType() != e_gearJoint) continue;
      auto* gear = static_cast<b2GearJoint*>(j);
      if (gear->GetJoint1() != joint && gear->GetJoint2() != joint) continue;
      if (const CPhysicsJoint* g = Physics_FindJointRecord(j)) gears.push_back(g->m_id);
    }
    for (int32_t gear : gears) Physics_DeleteJoint(nullptr, gear);
  }
  // The record is freed on return, so the link is cut whether or not the joint is destroyed on the
  // next line.
  joint->GetUserData().pointer = 0;
  if (Physics_AssertHandler(!library->IsLocked(), "m_world->IsLocked() == false")) library->DestroyJoint(joint);
  return true;
}

// Drops one world's records without destroying their Box2D joints. It writes to those joints, so
// it has to run while the Box2D world still exists.
void Physics_PurgeJoints(const CPhysicsWorld* world) {
  JointTable& table = Joints();
  for (auto it = table.records.begin(); it != table.records.end();) {
    if (it->second->m_pWorld == world) {
      if (it->second->m_pJoint != nullptr) it->second->m_pJoint->GetUserData().pointer = 0;
      // erase returns the following element, so the loop advances by hand in the other branch
      // alone.
      it = table.records.erase(it);
    } else {
      ++it;
    }
  }
}

// Records are dropped without touching their library joints. Numbering restarts at 1, so an id
// kept from before the reset may later name a different joint.
void Physics_Reset() {
  Physics_ResetFixtures();
  Joints().records.clear();
  Joints().nextId = 1;
}

// ---- Creation -----------------------------------------------------------------------

int32_t Physics_CreateDistanceJoint(CPhysicsWorld* w, CPhysicsObject* a, CPhysicsObject* b, float x1, float y1,
                                    float x2, float y2, bool collide) {
  if (!Finite({x1, y1, x2, y2}) || !FiniteInMetres(w, {x1, y1, x2, y2})) return -1;
  b2DistanceJointDef def;
  if (!Prepare(w, a, b, &def, collide)) return -1;
  const float s = w->m_pixelToMetreScale;
  const b2Vec2 p1(x1 * s, y1 * s);
  const b2Vec2 p2(x2 * s, y2 * s);
  def.localAnchorA = LocalPoint(a->m_pBody, p1);
  def.localAnchorB = LocalPoint(b->m_pBody, p2);
  def.length = b2Distance(p1, p2);
  def.minLength = def.length;
  def.maxLength = def.length;
  def.stiffness = 0.0f;
  def.damping = 0.0f;
  CPhysicsJoint* record = Physics_CreateJoint(w, def, kPhysicsJointDistance);
  if (record != nullptr) record->m_length = def.length;
  return IdOf(record);
}

// A rope is a distance joint with no spring and a range from zero to the maximum: it hangs slack
// inside the range and pulls only at the upper end.
int32_t Physics_CreateRopeJoint(CPhysicsWorld* w, CPhysicsObject* a, CPhysicsObject* b, float x1, float y1,
                                float x2, float y2, float max_length, bool collide) {
  if (!Finite({x1, y1, x2, y2, max_length}) || !FiniteInMetres(w, {x1, y1, x2, y2, max_length})) return -1;
  b2DistanceJointDef def;
  if (!Prepare(w, a, b, &def, collide)) return -1;
  const float s = w->m_pixelToMetreScale;
  def.localAnchorA = LocalPoint(a->m_pBody, b2Vec2(x1 * s, y1 * s));
  def.localAnchorB = LocalPoint(b->m_pBody, b2Vec2(x2 * s, y2 * s));
  def.maxLength = max_length * s;
  def.minLength = 0.0f;
  def.length = def.maxLength;
  def.stiffness = 0.0f;
  def.damping = 0.0f;
  return IdOf(Physics_CreateJoint(w, def, kPhysicsJointRope));
}

// The limits go to Box2D as given, and Box2D reads them as radians; value codes 19 and 20 work in
// degrees instead.
int32_t Physics_CreateRevoluteJoint(CPhysicsWorld* w, CPhysicsObject* a, CPhysicsObject* b, float x, float y,
                                    float lower, float upper, bool limit, float max_torque, float speed, bool motor,
                                    bool collide) {
  if (!Finite({x, y, lower, upper, max_torque, speed}) || !FiniteInMetres(w, {x, y})) return -1;
  if (!Physics_AssertHandler(lower <= upper, "lower <= upper")) return -1;
  b2RevoluteJointDef def;
  if (!Prepare(w, a, b, &def, collide)) return -1;
  const float s = w->m_pixelToMetreScale;
  const b2Vec2 p(x * s, y * s);
  def.localAnchorA = LocalPoint(a->m_pBody, p);
  def.localAnchorB = LocalPoint(b->m_pBody, p);
  // Makes the joint angle zero in the pose at creation, so the limits count from there. With body
  // a at 0.5 and body b at 1.25 the reference is 0.75, and 1.25 - 0.5 - 0.75 = 0.
  def.referenceAngle = b->m_pBody->GetAngle() - a->m_pBody->GetAngle();
  def.lowerAngle = lower;
  def.upperAngle = upper;
  def.enableLimit = limit;
  def.maxMotorTorque = max_torque;
  def.motorSpeed = speed;
  def.enableMotor = motor;
  return IdOf(Physics_CreateJoint(w, def, kPhysicsJointRevolute));
}

int32_t Physics_CreatePrismaticJoint(CPhysicsWorld* w, CPhysicsObject* a, CPhysicsObject* b, float x, float y,
                                     float ax, float ay, float lower, float upper, bool limit, float max_force,
                                     float speed, bool motor, bool collide) {
  // The translation limits join the metres check because they are scaled further down, unlike the
  // angle limits of a revolute joint.
  if (!Finite({x, y, ax, ay, lower, upper, max_force, speed}) || !FiniteInMetres(w, {x, y, lower, upper})) return -1;
  if (!Physics_AssertHandler(lower <= upper, "m_lowerTranslation <= m_upperTranslation")) return -1;
  b2PrismaticJointDef def;
  if (!Prepare(w, a, b, &def, collide)) return -1;
  const float s = w->m_pixelToMetreScale;
  const b2Vec2 p(x * s, y * s);
  b2Vec2 axis(ax, ay);
  // A zero axis has no direction and can't be normalized. By this point Prepare has already woken
  // both bodies, so they stay awake even if the axis is refused.
  if (!Physics_AssertHandler(axis.LengthSquared() > 0.0f, "axis.LengthSquared() > 0.0f")) return -1;
  axis.Normalize();
  def.localAnchorA = LocalPoint(a->m_pBody, p);
  def.localAnchorB = LocalPoint(b->m_pBody, p);
  // The world axis (3,4) is first cut to unit length, (0.6,0.8), then turned into body a's frame
  // so that it rotates with that body.
  def.localAxisA = a->m_pBody->GetLocalVector(axis);
  def.referenceAngle = b->m_pBody->GetAngle() - a->m_pBody->GetAngle();
  def.lowerTranslation = lower * s;
  def.upperTranslation = upper * s;
  def.enableLimit = limit;
  def.maxMotorForce = max_force;
  def.motorSpeed = speed;
  def.enableMotor = motor;
  return IdOf(Physics_CreateJoint(w, def, kPhysicsJointPrismatic));
}

// The ground anchors are world pixels and get scaled; the body anchors are used unscaled as
// body-local points, so they are left out of the metres check.
int32_t Physics_CreatePulleyJoint(CPhysicsWorld* w, CPhysicsObject* a, CPhysicsObject* b, float g1x, float g1y,
                                  float g2x, float g2y, float a1x, float a1y, float a2x, float a2y, float ratio,
                                  bool collide) {
  if (!Finite({g1x, g1y, g2x, g2y, a1x, a1y, a2x, a2y, ratio}) || !FiniteInMetres(w, {g1x, g1y, g2x, g2y})) return -1;
  if (!Physics_AssertHandler(ratio > b2_epsilon, "ratio > b2_epsilon")) return -1;
  b2PulleyJointDef def;
  if (!Prepare(w, a, b, &def, collide)) return -1;
  const float s = w->m_pixelToMetreScale;
  def.groundAnchorA = b2Vec2(g1x * s, g1y * s);
  def.groundAnchorB = b2Vec2(g2x * s, g2y * s);
  def.localAnchorA = b2Vec2(a1x, a1y);
  def.localAnchorB = b2Vec2(a2x, a2y);
  // Rope lengths are measured from the present pose. Box2D keeps lengthA + ratio * lengthB
  // constant: with lengths 3 and 4 and ratio 2 the sum is 11, so when side a grows to 5, side b
  // shrinks to 3.
  def.lengthA = b2Distance(a->m_pBody->GetWorldPoint(def.localAnchorA), def.groundAnchorA);
  def.lengthB = b2Distance(b->m_pBody->GetWorldPoint(def.localAnchorB), def.groundAnchorB);
  def.ratio = ratio;
  return IdOf(Physics_CreateJoint(w, def, kPhysicsJointPulley));
}

int32_t Physics_CreateWheelJoint(CPhysicsWorld* w, CPhysicsObject* a, CPhysicsObject* b, float x, float y,
                                 float ax, float ay, bool motor, float max_torque, float speed, float frequency,
                                 float damping, bool collide) {
  if (!Finite({x, y, ax, ay, max_torque, speed, frequency, damping}) || !FiniteInMetres(w, {x, y})) return -1;
  b2WheelJointDef def;
  if (!Prepare(w, a, b, &def, collide)) return -1;
  const float s = w->m_pixelToMetreScale;
  const b2Vec2 p(x * s, y * s);
  b2Vec2 axis(ax, ay);
  if (!Physics_AssertHandler(axis.LengthSquared() > 0.0f, "axis.LengthSquared() > 0.0f")) return -1;
  axis.Normalize();
  def.localAnchorA = LocalPoint(a->m_pBody, p);
  def.localAnchorB = LocalPoint(b->m_pBody, p);
  def.localAxisA = a->m_pBody->GetLocalVector(axis);
  def.enableMotor = motor;
  def.maxMotorTorque = max_torque;
  def.motorSpeed = speed;
  CPhysicsJoint* record = Physics_CreateJoint(w, def, kPhysicsJointWheel);
  if (record == nullptr) return -1;
  // The pair is stored even if the locked world gave no joint, and ApplySprings then returns
  // without doing anything.
  record->m_frequency = frequency;
  record->m_dampingRatio = damping;
  ApplySprings(record);
  return record->m_id;
}

int32_t Physics_CreateWeldJoint(CPhysicsWorld* w, CPhysicsObject* a, CPhysicsObject* b, float x, float y,
                                float reference, float frequency, float damping, bool collide) {
  if (!Finite({x, y, reference, frequency, damping, -reference * 180.0f / kPi}) || !FiniteInMetres(w, {x, y})) {
    return -1;
  }
  b2WeldJointDef def;
  if (!Prepare(w, a, b, &def, collide)) return -1;
  const float s = w->m_pixelToMetreScale;
  const b2Vec2 p(x * s, y * s);
  def.localAnchorA = LocalPoint(a->m_pBody, p);
  def.localAnchorB = LocalPoint(b->m_pBody, p);
  def.referenceAngle = -reference * 180.0f / kPi;
  CPhysicsJoint* record = Physics_CreateJoint(w, def, kPhysicsJointWeld);
  if (record == nullptr) return -1;
  // The definition carries no spring settings; they are applied after creation from the record,
  // the same path that later writes to codes 17 and 18 take.
  record->m_frequency = frequency;
  record->m_dampingRatio = damping;
  ApplySprings(record);
  return record->m_id;
}

int32_t Physics_CreateFrictionJoint(CPhysicsWorld* w, CPhysicsObject* a, CPhysicsObject* b, float x, float y,
                                    float max_force, float max_torque, bool collide) {
  if (!Finite({x, y, max_force, max_torque}) || !FiniteInMetres(w, {x, y})) return -1;
  // Both caps may be zero, which gives no friction of that sort, but not negative.
  if (!Physics_AssertHandler(max_force >= 0.0f, "b2IsValid(force) && force >= 0.0f")) return -1;
  if (!Physics_AssertHandler(max_torque >= 0.0f, "b2IsValid(torque) && torque >= 0.0f")) return -1;
  b2FrictionJointDef def;
  if (!Prepare(w, a, b, &def, collide)) return -1;
  const float s = w->m_pixelToMetreScale;
  const b2Vec2 p(x * s, y * s);
  def.localAnchorA = LocalPoint(a->m_pBody, p);
  def.localAnchorB = LocalPoint(b->m_pBody, p);
  def.maxForce = max_force;
  def.maxTorque = max_torque;
  return IdOf(Physics_CreateJoint(w, def, kPhysicsJointFriction));
}

// Box2D keeps the first joint's coordinate plus ratio times the second's constant, where a
// coordinate is an angle or a translation. The gear holds pointers to both joints, so
// Physics_DeleteJoint removes it before either of them.
int32_t Physics_CreateGearJoint(CPhysicsWorld* w, CPhysicsObject* a, CPhysicsObject* b, CPhysicsJoint* j1,
                                CPhysicsJoint* j2, float ratio) {
  if (j1 == nullptr || j2 == nullptr) return -1;
  auto gearable = [](const CPhysicsJoint* j) {
    return j->m_pJoint != nullptr && (j->m_kind == kPhysicsJointRevolute || j->m_kind == kPhysicsJointPrismatic);
  };
  // Must come before the world test below, which follows m_pJoint without checking it for null.
  if (!Physics_AssertHandler(gearable(j1) && gearable(j2),
                             "m_typeA == e_revoluteJoint || m_typeA == e_prismaticJoint")) {
    return -1;
  }
  // The gear takes its bodies from the two joints: they must be of this
  // world too.
  auto here = [w](const CPhysicsJoint* j) { return w != nullptr && j->m_pJoint->GetBodyA()->GetWorld() == w->m_pWorld; };
  if (!Physics_AssertHandler(here(j1) && here(j2), "joint1->GetBodyA()->GetWorld() == this")) return -1;
  if (!Finite({ratio}) || !Physics_AssertHandler(ratio != 0.0f, "def->ratio != 0.0f")) return -1;
  b2GearJointDef def;
  if (!Prepare(w, a, b, &def, false)) return -1;
  def.joint1 = j1->m_pJoint;
  def.joint2 = j2->m_pJoint;
  def.ratio = ratio;
  return IdOf(Physics_CreateJoint(w, def, kPhysicsJointGear));
}

// ---- Values -------------------------------------------------------------------------

void CPhysicsJoint::EnableMotor(bool enabled) {
  if (m_pJoint == nullptr) return;
  switch (m_kind) {
    case kPhysicsJointRevolute:
      WakeBoth(m_pJoint);
      static_cast<b2RevoluteJoint*>(m_pJoint)->EnableMotor(enabled);
      break;
    case kPhysicsJointPrismatic:
      WakeBoth(m_pJoint);
      static_cast<b2PrismaticJoint*>(m_pJoint)->EnableMotor(enabled);
      break;
    case kPhysicsJointWheel:
      WakeBoth(m_pJoint);
      static_cast<b2WheelJoint*>(m_pJoint)->EnableMotor(enabled);
      break;
    default:
      break;
  }
}

// A code that doesn't apply to the joint's kind reads as 0, which a caller can't tell from a true
// zero. Lengths and positions are divided by the scale to return to pixels: 2.5 metres at a scale
// of 0.1 reads as 25.
float CPhysicsJoint::GetValue(int32_t code) const {
  if (m_pJoint == nullptr) return 0.0f;
  const CPhysicsWorld* reading = ReadingWorld(*this);
  const float scale = reading->m_pixelToMetreScale;
  const float inv_update = 1.0f / static_cast<float>(reading->m_updateSpeed);
  // Motor torque and force use the joint's own world, while reaction values and lengths use the
  // reading world, so the two can differ when another room is running.
  const float own_inv_update = 1.0f / static_cast<float>(m_pWorld->m_updateSpeed);
  b2Joint* j = m_pJoint;
  // Each cast is made only for the kind it names.
  auto revolute = [j] { return static_cast<b2RevoluteJoint*>(j); };
  auto prismatic = [j] { return static_cast<b2PrismaticJoint*>(j); };
  auto wheel = [j] { return static_cast<b2WheelJoint*>(j); };
  auto distance = [j] { return static_cast<b2DistanceJoint*>(j); };
  switch (code) {
    case 0: return j->GetAnchorA().x / scale;
    case 1: return j->GetAnchorA().y / scale;
    case 2: return j->GetAnchorB().x / scale;
    case 3: return j->GetAnchorB().y / scale;
    case 4: return j->GetReactionForce(inv_update).x;
    case 5: return j->GetReactionForce(inv_update).y;
    case 6: return j->GetReactionTorque(inv_update);
    case 7:
      if (m_kind == kPhysicsJointRevolute) return revolute()->GetMotorSpeed();
      if (m_kind == kPhysicsJointPrismatic) return prismatic()->GetMotorSpeed();
      if (m_kind == kPhysicsJointWheel) return wheel()->GetMotorSpeed();
      return 0.0f;
    case 8:
      if (m_kind == kPhysicsJointRevolute) return revolute()->GetJointAngle();
      if (m_kind == kPhysicsJointWeld) return static_cast<b2WeldJoint*>(j)->GetReferenceAngle();
      return 0.0f;
    case 9:
      if (m_kind == kPhysicsJointRevolute) return revolute()->GetMotorTorque(own_inv_update);
      if (m_kind == kPhysicsJointWheel) return wheel()->GetMotorTorque(own_inv_update);
      return 0.0f;
    case 10:
      if (m_kind == kPhysicsJointRevolute) return revolute()->GetMaxMotorTorque();
      if (m_kind == kPhysicsJointWheel) return wheel()->GetMaxMotorTorque();
      return 0.0f;
    case 11:
      if (m_kind == kPhysicsJointPrismatic) return prismatic()->GetJointTranslation() / scale;
      if (m_kind == kPhysicsJointWheel) return wheel()->GetJointTranslation() / scale;
      return 0.0f;
    // The meaning depends on the kind: linear speed for a prismatic joint, angular speed for a
    // wheel. Neither is converted to pixels.
    case 12:
      if (m_kind == kPhysicsJointPrismatic) return prismatic()->GetJointSpeed();
      if (m_kind == kPhysicsJointWheel) return wheel()->GetJointAngularSpeed();
      return 0.0f;
    case 13: return m_kind == kPhysicsJointPrismatic ? prismatic()->GetMotorForce(own_inv_update) : 0.0f;
    case 14: return m_kind == kPhysicsJointPrismatic ? prismatic()->GetMaxMotorForce() : 0.0f;
    // These are stored lengths, not the current distance between the anchors: the rest length of a
    // distance joint, and the length a pulley was created with.
    case 15:
      if (m_kind == kPhysicsJointDistance) return distance()->GetLength() / scale;
      if (m_kind == kPhysicsJointPulley) return static_cast<b2PulleyJoint*>(j)->GetLengthA() / scale;
      return 0.0f;
    case 16: return m_kind == kPhysicsJointPulley ? static_cast<b2PulleyJoint*>(j)->GetLengthB() / scale : 0.0f;
    // Read from the record, because the library joint holds just the derived stiffness and
    // damping.
    case 17:
      return m_kind == kPhysicsJointDistance || m_kind == kPhysicsJointWheel || m_kind == kPhysicsJointWeld
                 ? m_dampingRatio
                 : 0.0f;
    case 18:
      return m_kind == kPhysicsJointDistance || m_kind == kPhysicsJointWheel || m_kind == kPhysicsJointWeld
                 ? m_frequency
                 : 0.0f;
    case 19: return m_kind == kPhysicsJointRevolute ? revolute()->GetLowerLimit() * 180.0f / kPi : 0.0f;
    case 20: return m_kind == kPhysicsJointRevolute ? revolute()->GetUpperLimit() * 180.0f / kPi : 0.0f;
    case 21: return m_kind == kPhysicsJointRevolute ? (revolute()->IsLimitEnabled() ? 1.0f : 0.0f) : 0.0f;
    case 22: return m_kind == kPhysicsJointRope ? distance()->GetMaxLength() / scale : 0.0f;
    case 23: return m_kind == kPhysicsJointFriction ? static_cast<b2FrictionJoint*>(j)->GetMaxTorque() : 0.0f;
    case 24: return m_kind == kPhysicsJointFriction ? static_cast<b2FrictionJoint*>(j)->GetMaxForce() : 0.0f;
    default: return 0.0f;
  }
}

// Accepts a subset of the codes GetValue knows; the rest, such as anchors and reaction forces, are
// ignored. A non-finite value is refused before the code is looked at.
void CPhysicsJoint::SetValue(int32_t code, float value) {
  if (m_pJoint == nullptr) return;
  if (!Finite({value})) return;
  b2Joint* j = m_pJoint;
  auto revolute = [j] { return static_cast<b2RevoluteJoint*>(j); };
  auto distance = [j] { return static_cast<b2DistanceJoint*>(j); };
  switch (code) {
    case 7:
      if (m_kind == kPhysicsJointRevolute) {
        WakeBoth(j);
        revolute()->SetMotorSpeed(value);
      } else if (m_kind == kPhysicsJointPrismatic) {
        WakeBoth(j);
        static_cast<b2PrismaticJoint*>(j)->SetMotorSpeed(value);
      } else if (m_kind == kPhysicsJointWheel) {
        WakeBoth(j);
        static_cast<b2WheelJoint*>(j)->SetMotorSpeed(value);
      }
      return;
    case 10:
      if (m_kind == kPhysicsJointRevolute) {
        WakeBoth(j);
        revolute()->SetMaxMotorTorque(value);
      } else if (m_kind == kPhysicsJointWheel) {
        WakeBoth(j);
        static_cast<b2WheelJoint*>(j)->SetMaxMotorTorque(value);
      }
      return;
    // The prismatic motor is limited by a force, so it has its own code instead of sharing the
    // torque code 10.
    case 14:
      if (m_kind == kPhysicsJointPrismatic) {
        WakeBoth(j);
        static_cast<b2PrismaticJoint*>(j)->SetMaxMotorForce(value);
      }
      return;
    case 15:
      if (m_kind == kPhysicsJointDistance) {
        distance()->SetLength(value);
        // Read back because Box2D raises very small lengths to its own minimum, and the record
        // should hold the length in effect.
        m_length = distance()->GetLength();
        // A rigid joint is held by its limits, so they must follow the new length. A soft one has
        // open limits and needs just the new rest length.
        if (m_frequency == 0.0f) ApplySprings(this);
      }
      return;
    case 17:
    case 18:
      if (m_kind == kPhysicsJointDistance || m_kind == kPhysicsJointWheel || m_kind == kPhysicsJointWeld) {
        (code == 17 ? m_dampingRatio : m_frequency) = value;
        ApplySprings(this);
      }
      return;
    case 19:
    case 20:
      if (m_kind == kPhysicsJointRevolute) {
        const float v = value * kPi / 180.0f;
        // Tested again after conversion, because the multiplication comes first: 2e38 times pi
        // overflows before the division by 180.
        if (!Finite({v})) return;
        // One limit changes and the other is kept, so the order of two writes matters. To go from
        // 0..90 to 100..120 degrees, write the upper limit first; writing 100 as the lower limit
        // first would fail against 90.
        const float lower = code == 19 ? v : revolute()->GetLowerLimit();
        const float upper = code == 20 ? v : revolute()->GetUpperLimit();
        if (Physics_AssertHandler(lower <= upper, "lower <= upper")) revolute()->SetLimits(lower, upper);
      }
      return;
    case 21:
      if (m_kind == kPhysicsJointRevolute) {
        // Script values are numbers, so anything above 0.5 counts as on, and exactly 0.5 as off.
        const bool enabled = value > 0.5f;
        if (enabled != revolute()->IsLimitEnabled()) {
          WakeBoth(j);
          revolute()->EnableLimit(enabled);
        }
      }
      return;
    case 22:
      if (m_kind == kPhysicsJointRope && Physics_AssertHandler(value >= 0.0f, "maxLength >= 0.0f")) {
        distance()->SetMaxLength(value);
        // The length follows the maximum that Box2D accepted, keeping the two equal as they were
        // at creation.
        distance()->SetLength(distance()->GetMaxLength());
      }
      return;
    case 23:
      // The sign is checked here as it is at creation, so a refused write leaves the old cap in
      // force.
      if (m_kind == kPhysicsJointFriction &&
          Physics_AssertHandler(value >= 0.0f, "b2IsValid(torque) && torque >= 0.0f")) {
        static_cast<b2FrictionJoint*>(j)->SetMaxTorque(value);
      }
      return;
    case 24:
      if (m_kind == kPhysicsJointFriction &&
          Physics_AssertHandler(value >= 0.0f, "b2IsValid(force) && force >= 0.0f")) {
        static_cast<b2FrictionJoint*>(j)->SetMaxForce(value);
      }
      return;
    default:
      return;
  }
}
