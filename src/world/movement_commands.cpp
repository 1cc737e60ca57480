#include "world/movement_commands.h"

#include <cmath>
#include <cstdint>

#include "core/held_integer.h"
#include "sprite/sprite.h"
#include "sprite/sprite_table.h"
#include "value/error.h"
#include "world/bounding_box.h"
#include "world/collision_tree.h"
#include "world/instance.h"
#include "world/placement.h"
#include "world/room.h"

namespace {

constexpr float kDegreesToRadians = 3.1415927f / 180.0f;
constexpr float kFarAway = 1000000.0f;
constexpr int32_t kDefaultSteps = 1000;

CInstance* InstanceOrRaise(CScriptObject* self) {
  if (self == nullptr || self->m_objectKind != OBJECT_KIND_INSTANCE) {
    Error_Raise("current self is not an instance");
    return nullptr;
  }
  return static_cast<CInstance*>(self);
}

struct Step {
  float dx;
  float dy;
};

// One pixel along `direction`, y growing downwards.
Step UnitStep(float direction) {
  const float r = direction * kDegreesToRadians;
  return {std::cos(r), -std::sin(r)};
}

// NaN is no distance: no steps. Distances past the 64-bit range (the
// infinity included) take as many steps as that range holds; the loops end
// once a step no longer changes the position.
int64_t StepCount(float max_distance) {
  if (std::isnan(max_distance)) return 0;
  if (max_distance <= 0.0f) return kDefaultSteps;
  return Held_Int64(std::nearbyint(static_cast<double>(max_distance)));
}

bool Free(CInstance* self, float x, float y, bool all) { return Command_IsFreeOrEmpty(self, x, y, all); }

bool Live(const CInstance* instance) { return (instance->m_instanceFlags & INSTANCE_FLAGS_SKIP) == 0; }

bool FreeTowards(CInstance* self, float x, float y, float angle, bool all) {
  const float r = angle * kDegreesToRadians;
  return Free(self, x + std::cos(r) * self->speed, y - std::sin(r) * self->speed, all);
}

// Probes the directions d0 -+ 10k (k = 1 .. 35) at self's speed: the first
// free one clockwise and counter-clockwise (the last probed when all are
// blocked) give the new direction; every blocked probe counts as a
// collision, and a free neighbourhood without one changes nothing.
void AdvancedBounce(CInstance* self, bool all, bool collided) {
  const float x = self->x;
  const float y = self->y;
  const float d0 = std::nearbyint(self->direction / 10.0f) * 10.0f;
  float a1 = d0;
  for (int32_t k = 1; k <= 35; ++k) {
    a1 = d0 - 10.0f * static_cast<float>(k);
    if (FreeTowards(self, x, y, a1, all)) break;
    collided = true;
  }
  float a2 = d0;
  for (int32_t k = 1; k <= 35; ++k) {
    a2 = d0 + 10.0f * static_cast<float>(k);
    if (FreeTowards(self, x, y, a2, all)) {
      if (!collided) return;
      break;
    }
    collided = true;
  }
  float turned = std::fmod(a2 + a1 + 180.0f - d0, 360.0f);
  if (turned < 0.0f) turned += 360.0f;
  self->SetDirection(turned);
}

void SimpleBounce(CInstance* self, bool all) {
  const float x = self->x;
  const float y = self->y;
  const bool h = Free(self, x + self->hspeed, y, all);
  const bool v = Free(self, x, y + self->vspeed, all);
  const bool b = Free(self, x + self->hspeed, y + self->vspeed, all);
  const bool negate_h = !h || (v && !b);
  const bool negate_v = !v || (h && !b);
  // SetHSpeed / SetVSpeed change nothing when the value stays (0 stays 0).
  if (negate_h) self->SetHSpeed(-self->hspeed);
  if (negate_v) self->SetVSpeed(-self->vspeed);
}

// Whether a coordinate stays what it was (a NaN stays a NaN).
bool Same(float a, float b) { return a == b || (std::isnan(a) && std::isnan(b)); }

// How many steps of move_contact pass between two looks for a box further
// along the line.
constexpr int64_t kContactLookInterval = 256;

// Whether a box can never be reached by moving along the step from a box:
// on one axis the gap lies behind the motion (or across a motion of 0).
bool BehindOnAnAxis(const CInstance* me, const CInstance* other, Step step) {
  constexpr float kMargin = 2.0f;  // whole-pixel boxes, rounded either way
  if (step.dx >= 0.0f && me->bbox_left > other->bbox_right + kMargin) return true;
  if (step.dx <= 0.0f && me->bbox_right + kMargin < other->bbox_left) return true;
  if (step.dy >= 0.0f && me->bbox_top > other->bbox_bottom + kMargin) return true;
  if (step.dy <= 0.0f && me->bbox_bottom + kMargin < other->bbox_top) return true;
  return false;
}

// True when no box move_contact tests (the solid instances', or every other
// instance's) lies further along the line from self's place: no later step
// can collide.
bool NothingFurtherAlong(CInstance* me, Step step, bool all) {
  if (Run_Room == nullptr) return true;
  Collision_UpdateDirtyBBoxes();
  if (me->IsBBoxDirty()) Compute_BoundingBox(me, false);
  for (CInstance* i = Run_Room->m_Active.m_pFirst; i != nullptr; i = i->m_pNext) {
    if (i == me || !Live(i) || (!all && !i->IsSolid())) continue;
    if (i->IsBBoxDirty()) Compute_BoundingBox(i, false);
    if (!BehindOnAnAxis(me, i, step)) return false;
  }
  return true;
}

}  // namespace

void Command_MoveContact(CScriptObject* self, float direction, float max_distance, bool all) {
  CInstance* me = InstanceOrRaise(self);
  if (me == nullptr) return;
  const Step step = UnitStep(direction);
  if (!Free(me, me->x, me->y, all)) return;
  const int64_t n = StepCount(max_distance);
  for (int64_t i = 1; i <= n; ++i) {
    if (i % kContactLookInterval == 1 && NothingFurtherAlong(me, step, all)) {
      // No step can collide any more: the rest of the n steps without their
      // tests, ending where they would; once neither coordinate changes the
      // steps that are left change nothing.
      float x = me->x;
      float y = me->y;
      for (; i <= n; ++i) {
        const float nx = x + step.dx;
        const float ny = y + step.dy;
        if (Same(nx, x) && Same(ny, y)) break;
        x = nx;
        y = ny;
      }
      me->SetPosition(x, y);
      return;
    }
    const float nx = me->x + step.dx;
    const float ny = me->y + step.dy;
    // A step that changes neither coordinate leaves every later one the same.
    if (Same(nx, me->x) && Same(ny, me->y)) return;
    if (!Free(me, nx, ny, all)) return;
    me->SetPosition(nx, ny);
  }
}

void Command_MoveOutside(CScriptObject* self, float direction, float max_distance, bool all) {
  CInstance* me = InstanceOrRaise(self);
  if (me == nullptr) return;
  const Step step = UnitStep(direction);
  if (Free(me, me->x, me->y, all)) return;
  const int64_t n = StepCount(max_distance);
  for (int64_t i = 1; i <= n; ++i) {
    const float nx = me->x + step.dx;
    const float ny = me->y + step.dy;
    // A step that changes neither coordinate leaves every later test as the
    // last one was: still not free.
    if (Same(nx, me->x) && Same(ny, me->y)) return;
    me->SetPosition(nx, ny);
    if (Free(me, me->x, me->y, all)) return;
  }
}

void Command_MoveBounce(CScriptObject* self, bool advanced, bool all) {
  CInstance* me = InstanceOrRaise(self);
  if (me == nullptr) return;
  bool collided = false;
  if (!Free(me, me->x, me->y, all)) {
    me->SetPosition(me->xprevious, me->yprevious);
    collided = true;
  }
  if (advanced) {
    AdvancedBounce(me, all, collided);
  } else {
    SimpleBounce(me, all);
  }
}

void Command_MoveSnap(CScriptObject* self, float hsnap, float vsnap) {
  CInstance* me = InstanceOrRaise(self);
  if (me == nullptr) return;
  const float nx = hsnap > 0.0f ? std::nearbyint(me->x / hsnap) * hsnap : me->x;
  const float ny = vsnap > 0.0f ? std::nearbyint(me->y / vsnap) * vsnap : me->y;
  me->SetPosition(nx, ny);
}

void Command_MoveTowardsPoint(CScriptObject* self, float x, float y, float speed) {
  if (self == nullptr || self->m_objectKind != OBJECT_KIND_INSTANCE) return;
  auto* me = static_cast<CInstance*>(self);
  me->SetHSpeed(x - me->x);
  me->SetVSpeed(y - me->y);
  me->SetSpeed(speed);
}

void Command_WrapByMotion(CScriptObject* self, bool hor, bool vert) {
  CInstance* me = InstanceOrRaise(self);
  if (me == nullptr || Run_Room == nullptr) return;
  float w = 0.0f;
  float h = 0.0f;
  if (const CSprite* sprite = Sprite_Get(me->sprite_index)) {
    w = static_cast<float>(sprite->width) * me->image_xscale;
    h = static_cast<float>(sprite->height) * me->image_yscale;
  }
  const auto room_w = static_cast<float>(Run_Room->m_width);
  const auto room_h = static_cast<float>(Run_Room->m_height);
  if (hor) {
    if (me->hspeed < 0.0f && me->x < 0.0f) me->SetPosition(room_w + me->x + w, me->y);
    if (me->hspeed > 0.0f && me->x >= room_w) me->SetPosition(me->x - room_w - w, me->y);
  }
  if (vert) {
    if (me->vspeed < 0.0f && me->y < 0.0f) me->SetPosition(me->x, room_h + me->y + h);
    if (me->vspeed > 0.0f && me->y >= room_h) me->SetPosition(me->x, me->y - room_h - h);
  }
}

float Instance_BBoxDistance(CInstance* instance, CInstance* other) {
  if (instance == nullptr || other == nullptr || instance == other || !Live(instance)) return kFarAway;
  Compute_BoundingBoxWhenDirty(instance);
  Compute_BoundingBoxWhenDirty(other);
  float dx = 0.0f;
  if (instance->bbox_right < other->bbox_left) {
    dx = instance->bbox_right - other->bbox_left;
  } else if (instance->bbox_left > other->bbox_right) {
    dx = instance->bbox_left - other->bbox_right;
  }
  float dy = 0.0f;
  if (instance->bbox_bottom < other->bbox_top) {
    dy = instance->bbox_bottom - other->bbox_top;
  } else if (instance->bbox_top > other->bbox_bottom) {
    dy = instance->bbox_top - other->bbox_bottom;
  }
  return std::sqrt(dx * dx + dy * dy);
}
