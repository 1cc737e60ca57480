// Scripted touch timelines for the gesture tests: a fake clock, the live
// mouse devices set directly (held and position), one gesture step per
// frame, and a log of every event queued in each frame with a copy of its
// map. The running room holds box-shaped instances (CollisionWorld) whose
// gesture events record what they receive.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/timing.h"
#include "ds/ds_map.h"
#include "ds/ds_native.h"
#include "ds/ds_store.h"
#include "services/frame_values.h"
#include "services/game_header.h"
#include "interaction/gesture_events.h"
#include "interaction/gestures.h"
#include "input/input_state.h"
#include "pal/clock.h"
#include "support/collision_world.h"
#include "value/ref_string.h"
#include "value/rvalue.h"

namespace gesture_test {

using KindList = std::vector<int32_t>;

// One queued event as the frame left it.
struct LoggedEvent {
  int32_t kind = -1;
  std::vector<int32_t> targets;
  std::map<std::string, double> keys;  // the map's keys and real values

  double At(const std::string& key) const {
    auto it = keys.find(key);
    EXPECT_NE(it, keys.end()) << "no key " << key;
    return it == keys.end() ? -12345.0 : it->second;
  }
};

inline std::map<std::string, double> GestureMapContents(int32_t index) {
  std::map<std::string, double> out;
  DsLockGuard lock;
  const CDsMap* map = DS_GetMap(index);
  if (map == nullptr) return out;
  for (const CDsMapNode* n = map->Hash().First(); n != nullptr; n = map->Hash().Next(n)) {
    if ((n->entry.key.kind & 0xFFFFFFu) != VALUE_STRING) continue;
    out[RValue_GetStringOrEmpty(&n->entry.key)] = n->entry.value.val;
  }
  return out;
}

class GestureTimeline : public ::testing::Test {
 protected:
  // 50 ms frames unless a test says otherwise.
  static constexpr int64_t kFrame = 50000;

  void SetUp() override {
    clock_scope_ = std::make_unique<pal::ScopedClock>(&clock_);
    Timing_Shutdown();
    Timing_Init();
    saved_format2_ = GameHeader().format2;
    GameHeader().format2 = true;
    IO_State() = InputState{};
    Gesture_Reset();
    world_ = std::make_unique<CollisionWorld>();
    box_ = world_->AddSprite(32, 32);
  }
  void TearDown() override {
    Gesture_Reset();
    world_.reset();
    DS_ResetTables();
    IO_State() = InputState{};
    EventDataMapIndex = -1;
    GameHeader().format2 = saved_format2_;
    Timing_Shutdown();
    clock_scope_.reset();
  }

  // The game has gesture events (the step runs only then): an object with a
  // global tap event and no instances.
  void UseGestures() {
    world_->AddObject(90, box_);
    Event_SetCode(90, EVENT_GESTURE, kGestureTap + kGestureGlobalOffset, [](CScriptObject*, CScriptObject*) {});
    world_->Finish();
  }

  void Press(int32_t device, int32_t x, int32_t y) {
    IO_State().mouse_down[device][0] = 1;
    Move(device, x, y);
  }
  void Move(int32_t device, int32_t x, int32_t y) {
    IO_State().mouse_x[device] = x;
    IO_State().mouse_y[device] = y;
  }
  void Release(int32_t device) { IO_State().mouse_down[device][0] = 0; }

  // Advances the clock by `dt` and runs one gesture step; returns the
  // events that frame queued (also kept in frames_).
  const std::vector<LoggedEvent>& Step(int64_t dt = kFrame) {
    clock_.Advance(dt);
    Gesture_Step();
    frames_.emplace_back();
    for (const GestureEvent& e : GestureEventList_Events()) {
      frames_.back().push_back({e.kind, e.targets, GestureMapContents(e.map_index)});
    }
    return frames_.back();
  }
  // Steps `n` frames; the events of all of them.
  std::vector<LoggedEvent> Steps(int32_t n, int64_t dt = kFrame) {
    std::vector<LoggedEvent> all;
    for (int32_t i = 0; i < n; ++i) {
      const auto& events = Step(dt);
      all.insert(all.end(), events.begin(), events.end());
    }
    return all;
  }

  static std::vector<int32_t> Kinds(const std::vector<LoggedEvent>& events) {
    std::vector<int32_t> kinds;
    for (const LoggedEvent& e : events) kinds.push_back(e.kind);
    return kinds;
  }

  pal::FakeClock clock_{0};
  std::unique_ptr<pal::ScopedClock> clock_scope_;
  std::unique_ptr<CollisionWorld> world_;
  int32_t box_ = -1;
  std::vector<std::vector<LoggedEvent>> frames_;
  bool saved_format2_ = false;
};

}  // namespace gesture_test
