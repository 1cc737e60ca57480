/*
 * Script-facing entry points that let the calling instance move, change its motion, measure
 * distances and start or end a path. Arguments are read by position through the movement_args
 * helpers, then the work is either handed to a Command_ function, which makes its own check of
 * self, or done here on the instance that AsInstance returns. State lives in the instance and in
 * Run_Room; the code here keeps none of its own. Code that needs the bounding box refreshes it
 * first, since a position change can leave it out of date.
 */
#include "world/movement_builtins.h"

#include <cmath>
#include <cstdint>

#include "core/random.h"
#include "sprite/sprite.h"
#include "sprite/sprite_table.h"
#include "value/arg_getters.h"
#include "value/error.h"
#include "value/exception.h"
#include "world/bounding_box.h"
#include "world/instance.h"
#include "world/movement_builtin_args.h"
#include "world/movement_commands.h"
#include "world/path.h"
#include "world/placement.h"
#include "world/query_results.h"
#include "world/room.h"

namespace {

using movement_args::Bool;
using movement_args::Float;
using movement_args::Int32;
using movement_args::Passed;
using movement_args::Real;

constexpr uint32_t kRefTagPath = 0x01000005u;
constexpr float kDegreesToRadians = 3.1415927f / 180.0f;
// The distance built-ins answer this when there is nothing to measure.
constexpr double kFarAway = 1000000.0;
constexpr int32_t kRandomTries = 100;
constexpr double kSnapTolerance = 0.001;

// Unlike the Command_ functions that raise on a wrong self, this fails silently with null, so the
// caller chooses between an error, a default answer and doing nothing.
CInstance* AsInstance(CScriptObject* object) {
  if (object == nullptr || object->m_objectKind != OBJECT_KIND_INSTANCE) return nullptr;
  return static_cast<CInstance*>(object);
}

// nearest(v) as an integer; values out of range (and NaN) give 0.
int64_t NearestInt(double v) {
  const double r = std::nearbyint(v);
  // The negated comparison also catches NaN, which fails every ordering test. The limit lies just
  // under 2^63 (about 9.22e18), so the cast below stays defined.
  if (!(std::fabs(r) < 9.0e18)) return 0;
  return static_cast<int64_t>(r);
}

// One random coordinate of move_random: lower + (draw mod range), snapped
// down to a multiple of `snap` when snap > 0. A zero range always gives
// the lower bound (the draw is still taken, so the sequence does not
// depend on the room).
double RandomCoordinate(int64_t lower, uint64_t range, int32_t snap) {
  const uint32_t draw = Random_NextUInt32();
  // The range test avoids a modulo by zero. The upper bound itself is not drawn: lower 16, range
  // 100 and draw 250 give 16 + 50 = 66, which a snap of 32 then lowers to 64.
  double n = static_cast<double>(lower + (range == 0 ? 0 : static_cast<int64_t>(draw % range)));
  if (snap > 0) n = std::floor(n / snap) * snap;
  return n;
}

// |b - a| of two bounds within +-9e18: the difference can pass the signed
// range, never the unsigned one.
uint64_t Span(int64_t a, int64_t b) {
  const uint64_t ua = static_cast<uint64_t>(a);
  const uint64_t ub = static_cast<uint64_t>(b);
  return b > a ? ub - ua : ua - ub;
}

// A snap of zero or less leaves the axis unchecked. With snap 16, 32.0005 is 0.0005 from 32 and
// counts as snapped, while 32.5 does not.
bool OffSnap(double v, double snap) {
  return snap > 0.0 && std::fabs(v - std::nearbyint(v / snap) * snap) >= kSnapTolerance;
}

// Shifts by one span of size + 2 * margin at most. With size 100 and margin 10, -15 becomes 105
// and 115 becomes -5; a value exactly on either limit stays.
void WrapAxis(float* v, float size, float margin) {
  if (*v < -margin) *v = size + *v + 2.0f * margin;
  if (*v > size + margin) *v = *v - size - 2.0f * margin;
}

}  // namespace

void F_MoveRandom(RValue*, CScriptObject* self, CScriptObject*, int32_t argc, RValue* args) {
  const int32_t hsnap = Int32(argc, args, 0);
  const int32_t vsnap = Int32(argc, args, 1);
  CInstance* me = AsInstance(self);
  if (Run_Room == nullptr || me == nullptr) return;
  const auto room_w = static_cast<float>(Run_Room->m_width);
  const auto room_h = static_cast<float>(Run_Room->m_height);
  int64_t xmin = 0;
  int64_t ymin = 0;
  int64_t xmax = Run_Room->m_width;
  int64_t ymax = Run_Room->m_height;
  // Without a sprite or a mask there is no box to keep inside, so the origin may land anywhere in
  // the room.
  if (Sprite_Get(me->sprite_index) != nullptr || Sprite_Get(me->mask_index) != nullptr) {
    Compute_BoundingBoxWhenDirty(me);
    // The bounds are for the origin, so that the whole box fits the room. With x 50, a box from 42
    // to 58 and a room 640 wide, xmin is 8 and xmax is 640 + 50 - 58 = 632.
    xmin = NearestInt(me->x - me->bbox_left);
    xmax = NearestInt(room_w + me->x - me->bbox_right);
    ymin = NearestInt(me->y - me->bbox_top);
    ymax = NearestInt(room_h + me->y - me->bbox_bottom);
  }
  const uint64_t rx = Span(xmin, xmax);
  const uint64_t ry = Span(ymin, ymax);
  // Every try draws x and then y, even if x alone would be blocked. When no try finds a free place
  // the instance stays where it was.
  for (int32_t t = 0; t < kRandomTries; ++t) {
    const auto nx = static_cast<float>(RandomCoordinate(xmin, rx, hsnap));
    const auto ny = static_cast<float>(RandomCoordinate(ymin, ry, vsnap));
    if (Command_IsFree(me, nx, ny)) {
      me->SetPosition(nx, ny);
      return;
    }
  }
}

void F_PlaceSnapped(RValue* result, CScriptObject* self, CScriptObject*, int32_t argc, RValue* args) {
  const double hsnap = Real(argc, args, 0);
  const double vsnap = Real(argc, args, 1);
  const CInstance* me = AsInstance(self);
  // Short-circuiting keeps a null instance from being read; a self that is no instance answers 0.
  const bool snapped = me != nullptr && !OffSnap(me->x, hsnap) && !OffSnap(me->y, vsnap);
  RValue_SetReal(result, snapped ? 1.0 : 0.0);
}

void F_MoveSnap(RValue*, CScriptObject* self, CScriptObject*, int32_t argc, RValue* args) {
  Command_MoveSnap(self, Float(argc, args, 0), Float(argc, args, 1));
}

void F_MoveTowardsPoint(RValue*, CScriptObject* self, CScriptObject*, int32_t argc, RValue* args) {
  Command_MoveTowardsPoint(self, Float(argc, args, 0), Float(argc, args, 1), Float(argc, args, 2));
}

// The last flag picks what blocks: false for solid instances, true for all others too. A distance
// of zero or less means up to 1000 one-pixel steps, and a start that is already blocked means no
// move.
void F_MoveContactSolid(RValue*, CScriptObject* self, CScriptObject*, int32_t argc, RValue* args) {
  Command_MoveContact(self, Float(argc, args, 0), Float(argc, args, 1), false);
}

void F_MoveContactAll(RValue*, CScriptObject* self, CScriptObject*, int32_t argc, RValue* args) {
  Command_MoveContact(self, Float(argc, args, 0), Float(argc, args, 1), true);
}

// The reverse of the contact moves: it steps only while the current place is blocked, and a free
// start leaves the instance alone.
void F_MoveOutsideSolid(RValue*, CScriptObject* self, CScriptObject*, int32_t argc, RValue* args) {
  Command_MoveOutside(self, Float(argc, args, 0), Float(argc, args, 1), false);
}

void F_MoveOutsideAll(RValue*, CScriptObject* self, CScriptObject*, int32_t argc, RValue* args) {
  Command_MoveOutside(self, Float(argc, args, 0), Float(argc, args, 1), true);
}

// The script argument selects the advanced bounce, which probes directions 10 degrees apart;
// otherwise the blocked speed components are negated. An instance that starts blocked is first put
// back at its previous position.
void F_MoveBounceSolid(RValue*, CScriptObject* self, CScriptObject*, int32_t argc, RValue* args) {
  Command_MoveBounce(self, Bool(argc, args, 0), false);
}

void F_MoveBounceAll(RValue*, CScriptObject* self, CScriptObject*, int32_t argc, RValue* args) {
  Command_MoveBounce(self, Bool(argc, args, 0), true);
}

void F_MoveWrap(RValue*, CScriptObject* self, CScriptObject*, int32_t argc, RValue* args) {
  const bool hor = Bool(argc, args, 0);
  const bool vert = Bool(argc, args, 1);
  const float margin = Float(argc, args, 2);
  CInstance* me = AsInstance(self);
  if (Run_Room == nullptr || me == nullptr) return;
  if (hor) {
    float x = me->x;
    WrapAxis(&x, static_cast<float>(Run_Room->m_width), margin);
    me->SetPosition(x, me->y);
  }
  // Reads the position again after the horizontal wrap, so a corner crossing keeps both shifts.
  if (vert) {
    float y = me->y;
    WrapAxis(&y, static_cast<float>(Run_Room->m_height), margin);
    me->SetPosition(me->x, y);
  }
}

void F_MotionSet(RValue*, CScriptObject* self, CScriptObject*, int32_t argc, RValue* args) {
  const float direction = Float(argc, args, 0);
  const float speed = Float(argc, args, 1);
  CInstance* me = AsInstance(self);
  if (me == nullptr) return;
  me->SetDirection(direction);
  me->SetSpeed(speed);
}

void F_MotionAdd(RValue*, CScriptObject* self, CScriptObject*, int32_t argc, RValue* args) {
  const float r = Float(argc, args, 0) * kDegreesToRadians;
  const float speed = Float(argc, args, 1);
  CInstance* me = AsInstance(self);
  if (me == nullptr) return;
  me->hspeed += std::cos(r) * speed;
  // Subtracted because y grows downwards: direction 90 with speed 2 lowers vspeed by 2, which is
  // upwards.
  me->vspeed -= std::sin(r) * speed;
  // The components were written directly, so this has to follow both to bring speed and direction
  // in line.
  me->ComputeSpeedAndDirection();
}

void F_DistanceToPoint(RValue* result, CScriptObject* self, CScriptObject*, int32_t argc, RValue* args) {
  const double x = Real(argc, args, 0);
  const double y = Real(argc, args, 1);
  CInstance* me = AsInstance(self);
  if (me == nullptr) {
    RValue_SetReal(result, kFarAway);
    return;
  }
  Compute_BoundingBoxWhenDirty(me);
  // An axis on which the point lies within the box adds nothing, so a point inside gives 0. For a
  // box from 10 to 20 on both axes, the point (23, 6) gives dx 3, dy -4 and distance 5.
  double dx = 0.0;
  if (x < me->bbox_left) {
    dx = x - me->bbox_left;
  } else if (x > me->bbox_right) {
    dx = x - me->bbox_right;
  }
  double dy = 0.0;
  if (y < me->bbox_top) {
    dy = y - me->bbox_top;
  } else if (y > me->bbox_bottom) {
    dy = y - me->bbox_bottom;
  }
  RValue_SetReal(result, std::sqrt(dx * dx + dy * dy));
}

void F_DistanceToObject(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args) {
  const int32_t target = Int32(argc, args, 0);
  double nearest = kFarAway;
  if (CInstance* me = AsInstance(self)) {
    WorldInstanceIterator it;
    InstanceIterator_Init(&it, target, self, other, false);
    for (CScriptObject* o = InstanceIterator_Current(&it); o != nullptr;
         InstanceIterator_Next(&it), o = InstanceIterator_Current(&it)) {
      CInstance* candidate = AsInstance(o);
      // Skips entries that are not instances or carry a skip flag.
      if (candidate == nullptr || (candidate->m_instanceFlags & INSTANCE_FLAGS_SKIP) != 0) continue;
      // The caller may be among the candidates, but Instance_BBoxDistance gives the far-away value
      // for an instance against itself, so it cannot win.
      nearest = std::fmin(nearest, static_cast<double>(Instance_BBoxDistance(candidate, me)));
    }
  }
  RValue_SetReal(result, nearest);
}

void F_PathStart(RValue*, CScriptObject* self, CScriptObject*, int32_t argc, RValue* args) {
  CInstance* me = AsInstance(self);
  if (me == nullptr) {
    Error_Raise("path_start :: function cannot be called from outside the scope of an instance");
    return;
  }
  int32_t path = 0;
  if (Passed(argc, args, 0)) {
    // A reference of another kind raises the type error and reads as -1.
    path = static_cast<int32_t>(static_cast<uint32_t>(ZZGetRef(args, 0, kRefTagPath, false)));
  }
  const int32_t count = Path_GetCount();
  if (path < 0 || path >= count) {
    Error_Raise("%s argument %d invalid reference to (%s) - requested %d max is %d", Builtin_CurrentName(), 1, "path",
                path, count);
  }
  const float speed = Float(argc, args, 1);
  const int32_t end_action = Int32(argc, args, 2);
  const bool absolute = Bool(argc, args, 3);
  // A struct's valueOf among the numbers that threw to a handler outside
  // ends the call before the path starts.
  for (int32_t i = 0; i < 3 && i < argc; ++i) {
    // Checked only after all the numbers are read, and only for arguments whose reading may have
    // run script code; the loop's argc bound keeps it off arguments that were not passed.
    if (Query_NumberMayHaveRunCode(&args[i]) && Exception_HandlerFound()) return;
  }
  // StartPath takes the flag in the opposite sense to the script's fourth argument, hence the
  // negation.
  me->StartPath(path, speed, 1.0f, 0.0f, !absolute, end_action);
}

void F_PathEnd(RValue*, CScriptObject* self, CScriptObject*, int32_t, RValue*) {
  CInstance* me = AsInstance(self);
  if (me == nullptr) {
    Error_Raise("path_end :: function cannot be called from outside the scope of an instance");
    return;
  }
  // Minus one lies outside the index range that path_start checks for.
  me->SetPathIndex(-1);
}
