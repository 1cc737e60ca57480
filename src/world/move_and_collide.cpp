// move_and_collide: moves the caller by (dx, dy) in num_iterations steps;
// a blocked step tries side steps (at 45 degrees and wider, or towards a
// given side direction), and the result lists every instance or tilemap met,
// once each, in the order first met.
#include <algorithm>
#include <cmath>
#include <vector>

#include "value/error.h"
#include "value/exception.h"
#include "value/ref_array.h"
#include "value/script_object.h"
#include "world/instance.h"
#include "world/movement_builtin_args.h"
#include "world/movement_builtins.h"
#include "world/placement.h"
#include "world/query_results.h"

namespace {

using movement_args::Float;
using movement_args::Given;
using movement_args::Passed;

constexpr float kHalfRoot2 = 0.70710677f;
constexpr int32_t kDefaultIterations = 4;
constexpr double kNoMotion = 0.00001;

struct Vec {
  float x;
  float y;
};

// The box the caller may not leave on the axes whose limit is on.
struct Clamp {
  float x0, y0, max_x, max_y;
  Vec Apply(Vec p) const {
    if (max_x >= 0.0f) p.x = std::clamp(p.x, x0 - max_x, x0 + max_x);
    if (max_y >= 0.0f) p.y = std::clamp(p.y, y0 - max_y, y0 + max_y);
    return p;
  }
};

// Appends the handle as a reference unless an element already has it.
void AddMet(RefArray* met, int64_t handle) {
  const int32_t length = met->pElements != nullptr ? met->length : 0;
  for (int32_t n = 0; n < length; ++n) {
    const RValue& e = met->pElements[n];
    if (RValue_GetKind(e) == VALUE_REF && e.v64 == handle) return;
  }
  RValue ref;
  ref.v64 = handle;
  ref.flags = 0;
  ref.kind = VALUE_REF;
  Array_Push(met, &ref);
}

bool PlainNumber(const RValue& v) {
  const uint32_t kind = RValue_GetKind(v);
  return kind == VALUE_REAL || kind == VALUE_INT32 || kind == VALUE_INT64;
}

}  // namespace

void F_MoveAndCollide(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args) {
  if (self == nullptr || self->m_objectKind != OBJECT_KIND_INSTANCE) {
    Error_Raise("Error:: move_and_collide::current self is not an instance");
    return;
  }
  auto* me = static_cast<CInstance*>(self);
  RefArray* met = Array_Create();
  RValue_SetArray(result, met);

  const float dx = Float(argc, args, 0);
  const float dy = Float(argc, args, 1);
  const int32_t iterations = Given(argc, args, 3) ? ZZGetInt32(args, 3) : kDefaultIterations;
  float xoff = 0.0f;
  float yoff = 0.0f;
  if (argc >= 6) {
    if (Given(argc, args, 4)) xoff = ZZGetFloat(args, 4);
    if (Given(argc, args, 5)) yoff = ZZGetFloat(args, 5);
  }
  float max_x = -1.0f;
  float max_y = -1.0f;
  if (argc >= 8) {
    if (Given(argc, args, 6)) max_x = ZZGetFloat(args, 6);
    if (Given(argc, args, 7)) max_y = ZZGetFloat(args, 7);
  }

  // The target: self and other become their ids, noone meets nothing.
  RValue missing;
  RValue_SetUndefined(&missing);
  RValue* target = Passed(argc, args, 2) ? &args[2] : &missing;
  if (PlainNumber(*target)) {
    int32_t n = ZZGetInt32(target, 0);
    if (n == -1) {
      n = me->m_id;
    } else if (n == -2 && other != nullptr && other->m_objectKind == OBJECT_KIND_INSTANCE) {
      n = static_cast<CInstance*>(other)->m_id;
    } else if (n == -4) {
      return;
    }
    RValue_SetReal(target, n);
  }
  // The targets are read once, before any move: reading a struct as a number
  // runs its valueOf, which is not to run again at every try, and one that
  // threw to a handler outside ends the call.
  std::vector<QueryTarget> targets;
  const bool ran_code = Query_ReadTargets(
      target, [](const RValue* v) { return int64_t{ZZGetInt32(v, 0)}; },
      [](const RValue* v) {
        if (RValue_GetKind(v) != VALUE_REF) return;
        const uint32_t tag = RValue_RefTag(v);
        if (tag != kObjectRefTag && tag != kInstanceRefTag) {
          Error_Raise("Collision test being called with handle that isn't a tilemap, instance or object %d\n",
                      static_cast<int32_t>(tag));
        }
      },
      &targets);
  if (ran_code && Exception_HandlerFound()) return;

  const Clamp clamp{me->x, me->y, max_x, max_y};
  if (Command_PlaceTargets(me, me->x, me->y, targets) != kPlaceNothing) return;
  if (std::fabs(static_cast<double>(dx)) < kNoMotion && std::fabs(static_cast<double>(dy)) < kNoMotion) return;
  const bool sided = xoff != 0.0f || yoff != 0.0f;
  Vec side{0.0f, 0.0f};
  if (sided) {
    const float length = std::sqrt(xoff * xoff + yoff * yoff);
    side = {xoff / length, yoff / length};
  }
  float remaining = std::sqrt(dx * dx + dy * dy);
  const Vec u{dx / remaining, dy / remaining};
  if (iterations <= 0) return;
  const float step = remaining / static_cast<float>(iterations);

  for (int32_t i = 0; i < iterations; ++i) {
    float s = step;
    if (step > remaining) {
      if (remaining <= 0.0f) return;
      s = remaining;
    }
    const Vec forward = clamp.Apply({me->x + s * u.x, me->y + s * u.y});
    const int64_t ahead = Command_PlaceTargets(me, forward.x, forward.y, targets);
    if (ahead == kPlaceNothing) {
      me->SetPosition(forward.x, forward.y);
      remaining -= s;
      continue;
    }
    AddMet(met, ahead);
    bool moved = false;
    for (int32_t j = 1; j <= iterations - i && !moved; ++j) {
      const auto fj = static_cast<float>(j);
      Vec tries[2];
      int32_t count = 0;
      if (sided) {
        tries[count++] = {u.x + fj * side.x, u.y + fj * side.y};
      } else {
        tries[count++] = {u.x + fj * u.y, u.y - fj * u.x};
        tries[count++] = {u.x - fj * u.y, u.y + fj * u.x};
      }
      for (int32_t c = 0; c < count && !moved; ++c) {
        const float k = s * kHalfRoot2;
        const Vec candidate = clamp.Apply({me->x + k * tries[c].x, me->y + k * tries[c].y});
        const int64_t hit = Command_PlaceTargets(me, candidate.x, candidate.y, targets);
        if (hit == kPlaceNothing) {
          me->SetPosition(candidate.x, candidate.y);
          remaining -= fj * s;
          moved = true;
        } else {
          AddMet(met, hit);
        }
      }
    }
    if (!moved) return;
  }
}
