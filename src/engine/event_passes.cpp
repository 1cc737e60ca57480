#include "engine/event_passes.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

#include "world/event_pass_walk.h"
#include "world/room_walk.h"
#include "sprite/sprite.h"
#include "sprite/sprite_table.h"
#include "world/bounding_box.h"
#include "world/event_dispatch.h"
#include "world/instance_store.h"
#include "physics/physics_world.h"
#include "core/timing.h"
#include "services/engine_globals.h"
#include "world/timeline.h"

void HandleStep(int32_t kind) {
  const int64_t stamp = EventPass_TakeStamp();
  EventPass_DispatchListed(EVENT_STEP, kind, stamp);
}

void HandleAlarm() {
  const int64_t stamp = EventPass_TakeStamp();
  for (int32_t n = 0; n < CInstance::kAlarmCount; ++n) {
    EventPass_ForEachListedEvent(EVENT_ALARM, n, stamp, [n](CInstance* instance, ListedEvent& listed) {
      const int32_t counter = instance->alarm[n];
      if (counter < 0) return;
      instance->alarm[n] = counter - 1;
      if (counter - 1 == 0) EventPass_Dispatch(instance, listed);
    });
  }
}

namespace {

// One instance's timeline step (see Run_TimeLineStep).
void StepTimeline(CInstance* instance) {
  PathTimelineState* state = instance->m_pPathTimeline.get();
  if (state == nullptr) return;
  const int32_t index = state->timelineIndex;
  CTimeLine* timeline = TimeLine_Get(index);
  if (timeline == nullptr) return;
  const int32_t moments = timeline->GetMomentCount();
  if (moments <= 0) return;
  const double p = state->timelinePosition;
  const double q = state->timelinePositionPrevious;
  const double s = state->timelineSpeed;
  double next = p;
  // A moment that set another timeline_index (or dropped the record, or
  // deleted the timeline) ends this one's moments for the step: the new
  // timeline starts from its position in the next step.
  const auto still_running = [instance, index, timeline] {
    const PathTimelineState* now = instance->m_pPathTimeline.get();
    return now != nullptr && now->timelineIndex == index && TimeLine_Get(index) == timeline;
  };
  // The moments of the step by time: after each, the next is the one after
  // (or before) its time, taken again by time when the moment added or
  // cleared moments (the later ones then moved, and by index one would be
  // skipped or run twice).
  constexpr double kNone = std::numeric_limits<double>::infinity();
  const auto time_at = [timeline](int32_t i) { return static_cast<double>(timeline->GetMomentTime(i)); };
  // Upwards from index `from` while the times stay below the time of index
  // `to` (every later one when `to` is past the last).
  const auto upwards = [&](int32_t from, int32_t to) {
    const double end = to < timeline->GetMomentCount() ? time_at(to) : kNone;
    for (int32_t i = from; i >= 0 && i < timeline->GetMomentCount() && time_at(i) < end;) {
      const int32_t count = timeline->GetMomentCount();
      const int32_t time = timeline->GetMomentTime(i);
      TimeLine_ExecuteMoment(instance, instance, index, i);
      if (!still_running()) return;
      const bool moved = timeline->GetMomentCount() != count || timeline->GetMomentTime(i) != time;
      i = moved ? timeline->FirstMomentAtOrAfter(static_cast<double>(time) + 1.0) : i + 1;
    }
  };
  if (s == 0.0) {
    upwards(timeline->FirstMomentAtOrAfter(q), timeline->FirstMomentAtOrAfter(p));
  } else if (s > 0.0) {
    next = p + s;
    upwards(timeline->FirstMomentAtOrAfter(p), timeline->FirstMomentAtOrAfter(next));
  } else {
    next = p + s;
    // Descending from the last moment at p, down to and not including the
    // end index (nothing when that is past the last).
    const int32_t to = timeline->FirstMomentAtOrAfter(next);
    const double end = to < timeline->GetMomentCount() ? time_at(to) : kNone;
    for (int32_t i = timeline->LastMomentAtOrBefore(p); i >= 0 && i < timeline->GetMomentCount() && time_at(i) > end;) {
      const int32_t count = timeline->GetMomentCount();
      const int32_t time = timeline->GetMomentTime(i);
      TimeLine_ExecuteMoment(instance, instance, index, i);
      if (!still_running()) break;
      const bool moved = timeline->GetMomentCount() != count || timeline->GetMomentTime(i) != time;
      i = moved ? timeline->LastMomentAtOrBefore(static_cast<double>(time) - 1.0) : i - 1;
    }
  }
  // The moments may have dropped the record or moved the timeline: a moment
  // that moved it keeps its own setting.
  state = instance->m_pPathTimeline.get();
  if (state == nullptr) return;
  if (state->timelinePosition == static_cast<float>(p)) {
    state->timelinePosition = static_cast<float>(next);
  }
  state->timelinePositionPrevious = static_cast<float>(p);
  if (instance->m_instanceFlags & INSTANCE_FLAG_TIMELINE_LOOP) {
    CTimeLine* now = TimeLine_Get(state->timelineIndex);
    if (now != nullptr && now->GetMomentCount() > 0) {
      const float last = static_cast<float>(now->GetMomentTime(now->GetMomentCount() - 1));
      if (s >= 0.0) {
        if (state->timelinePosition > last) state->timelinePosition = 0.0f;
      } else if (state->timelinePosition < 0.0f) {
        state->timelinePosition = last;
      }
    }
  }
}

}  // namespace

void Run_TimeLineStep() {
  const int64_t stamp = EventPass_TakeStamp();
  Room_ForEachActive(Run_Room, [stamp](CInstance* instance) {
    if (!Instance_IsLive(instance) || EventPass_IsNewer(instance, stamp)) return;
    if ((instance->m_instanceFlags & INSTANCE_FLAG_TIMELINE_RUNNING) == 0) return;
    StepTimeline(instance);
  });
}

namespace {

// Other (7, 8): the instance's path ended in the motion pass.
constexpr int32_t kEventOtherEndOfPath = 8;

// a != 0.0f || b != 0.0f (true for NaN, false for either zero) in one test
// of the two values' bits without their signs.
bool EitherNonZero(float a, float b) {
  uint32_t bits_a;
  uint32_t bits_b;
  std::memcpy(&bits_a, &a, sizeof(a));
  std::memcpy(&bits_b, &b, sizeof(b));
  return ((bits_a | bits_b) << 1) != 0;
}

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
#endif
// x, y, hspeed and vspeed sit side by side in the record's first line.
static_assert(offsetof(CInstance, y) == offsetof(CInstance, x) + 4 &&
                  offsetof(CInstance, hspeed) == offsetof(CInstance, x) + 8 &&
                  offsetof(CInstance, vspeed) == offsetof(CInstance, x) + 12,
              "the motion pass reads x, y, hspeed and vspeed as one group");

// The motion pass's look-ahead: the instance store lays records made one
// after another one after another in memory (world/instance_store.h), so
// the record kAhead places further on is most often the instance the walk
// reaches kAhead steps later. The caches are asked for its walk line and for
// the line of its list links (the dirty-box and collision-check lists' pushes
// write them, and the check list's unlink writes the neighbour's). Only a
// hint: nothing is read through the address, and when the record is no
// instance of the list (another slab, a record given back, a derived class
// from the heap) the fetch is wasted and nothing else happens.
constexpr size_t kAhead = 8;
inline void FetchAhead(const CInstance* instance, size_t record_bytes) {
  const uintptr_t ahead = reinterpret_cast<uintptr_t>(instance) + kAhead * record_bytes;
  __builtin_prefetch(reinterpret_cast<const void*>(ahead + offsetof(CInstance, m_pNext)));
  __builtin_prefetch(reinterpret_cast<const void*>(ahead + offsetof(CInstance, m_collisionNode)), 1);
}
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

// The new position (x + hspeed, y + vspeed); nothing when both equal the old
// ones (a NaN never does). The four floats are read as one group and both
// sums and both tests taken at once: the same single-precision sums and
// unordered-or-unequal tests as one float at a time.
void Move(CInstance* instance) {
#if defined(__SSE2__)
  const __m128 place_motion = _mm_loadu_ps(&instance->x);
  const __m128 moved = _mm_add_ps(place_motion, _mm_movehl_ps(place_motion, place_motion));
  if ((_mm_movemask_ps(_mm_cmpneq_ps(moved, place_motion)) & 3) == 0) return;
  _mm_storel_pi(reinterpret_cast<__m64*>(&instance->x), moved);
#else
  const float new_x = instance->x + instance->hspeed;
  const float new_y = instance->y + instance->vspeed;
  if (new_x == instance->x && new_y == instance->y) return;
  instance->x = new_x;
  instance->y = new_y;
#endif
  instance->m_instanceFlags |= INSTANCE_FLAG_BBOX_DIRTY;
  instance->MarkBBoxDirty();
}

}  // namespace

bool HandleInstanceMovement(bool some_path) {
  if (Run_Room != nullptr && Room_PhysicsWorld(Run_Room) != nullptr) {
    const int32_t room_speed =
        TimingFlag.load() ? static_cast<int32_t>(Timing_GetFPS()) : Run_Room->m_speed;
    PhysicsWorldUpdate(room_speed, some_path);
    return true;
  }
  const int64_t stamp = EventPass_TakeStamp();
  const size_t record_bytes = InstanceStore_RecordSize();
  Room_ForEachActive(Run_Room, [stamp, record_bytes](CInstance* instance) {
    FetchAhead(instance, record_bytes);
    // Most instances have neither friction nor gravity nor a path: the
    // calls are skipped for them (NaN takes the call, as in the routine).
    if (EitherNonZero(instance->friction, instance->gravity)) instance->ApplyFrictionAndGravity();
    if (instance->HasPathTimelineState() && instance->FollowPath() && !EventPass_IsNewer(instance, stamp)) {
      DispatchEvent(instance, instance, EVENT_OTHER, kEventOtherEndOfPath);
    }
    Move(instance);
  });
  return false;
}

namespace {

bool HasShape(const CInstance* instance) {
  return Sprite_Get(instance->sprite_index) != nullptr || Sprite_Get(instance->mask_index) != nullptr;
}

bool OutsideRoom(CInstance* instance, float width, float height) {
  if (HasShape(instance)) {
    Compute_BoundingBoxWhenDirty(instance);
    return instance->bbox_right < 0.0f || instance->bbox_left > width ||
           instance->bbox_bottom < 0.0f || instance->bbox_top > height;
  }
  return instance->x < 0.0f || instance->x > width || instance->y < 0.0f || instance->y > height;
}

bool CrossesBoundary(CInstance* instance, float width, float height) {
  if (HasShape(instance)) {
    Compute_BoundingBoxWhenDirty(instance);
    return instance->bbox_left < 0.0f || instance->bbox_right > width ||
           instance->bbox_top < 0.0f || instance->bbox_bottom > height;
  }
  return instance->x < 0.0f || instance->x > width || instance->y < 0.0f || instance->y > height;
}

}  // namespace

void HandleOther() {
  if (Run_Room == nullptr) return;
  const float width = static_cast<float>(Run_Room->m_width);
  const float height = static_cast<float>(Run_Room->m_height);
  {
    const int64_t stamp = EventPass_TakeStamp();
    EventPass_ForEachListed(EVENT_OTHER, 0, stamp, [&](CInstance* instance) {
      if (OutsideRoom(instance, width, height)) {
        if ((instance->m_instanceFlags & INSTANCE_FLAG_OUTSIDE_ROOM) == 0) {
          DispatchEvent(instance, instance, EVENT_OTHER, 0);
        }
        instance->m_instanceFlags |= INSTANCE_FLAG_OUTSIDE_ROOM;
      } else {
        instance->m_instanceFlags &= ~static_cast<uint32_t>(INSTANCE_FLAG_OUTSIDE_ROOM);
      }
    });
  }
  {
    const int64_t stamp = EventPass_TakeStamp();
    EventPass_ForEachListed(EVENT_OTHER, 1, stamp, [&](CInstance* instance) {
      if (CrossesBoundary(instance, width, height)) DispatchEvent(instance, instance, EVENT_OTHER, 1);
    });
  }
  HandleViewEvents();
}
