// The per-frame event passes over a running room: steps, alarms, timelines,
// motion and the outside-room and boundary events.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "core/run_flags.h"
#include "engine/event_passes.h"
#include "ds/ds_native.h"
#include "engine/frame_phases.h"
#include "sequence/keyframe_data.h"
#include "sequence/keyframe_store.h"
#include "sequence/sequence_events.h"
#include "sequence/sequence_model.h"
#include "services/frame_values.h"
#include "services/game_header.h"
#include "sprite/sprite_sequence_calls.h"
#include "gfx/camera_manager.h"
#include "gfx/cameras.h"
#include "support/room_support.h"
#include "world/collision_tree.h"
#include "world/event_dispatch.h"
#include "world/event_lists.h"
#include "world/instance.h"
#include "world/object_def.h"
#include "world/room.h"
#include "world/timeline.h"

namespace {

class EventPassTest : public ::testing::Test {
 protected:
  void SetUp() override {
    World_Reset();
    EventDispatch_Reset();
    saved_change_ = Run_PendingRoomChange;
    Run_PendingRoomChange = -1;  // no room change
    room_.m_width = 100;
    room_.m_height = 100;
    Run_Room = &room_;
    object_ = Object_Create(0, "obj_mover");
  }
  void TearDown() override {
    Run_Room = nullptr;
    room_.m_Active.Forget();  // the instances are the fixture's
    World_Reset();
    instances_.clear();
    EventDispatch_Reset();
    Run_PendingRoomChange = saved_change_;
  }

  // Records (type, subtype, instance id) of each event the object gets.
  void Record(int32_t type, int32_t subtype) {
    Event_SetCode(0, type, subtype, [this, type, subtype](CScriptObject* self, CScriptObject*) {
      fired_.push_back({type, subtype, static_cast<CInstance*>(self)->m_id});
    });
  }
  void BuildLists() {
    Object_ResolveInheritance();
    ObjectLists_Build();
  }
  CInstance* Add(int32_t id) {
    instances_.push_back(std::make_unique<CInstance>(id, object_));
    TestRoom_AddActive(&room_, instances_.back().get());
    return instances_.back().get();
  }

  struct Fired {
    int32_t type, subtype, id;
    bool operator==(const Fired&) const = default;
  };
  CRoom room_;
  CObjectDef* object_ = nullptr;
  std::vector<std::unique_ptr<CInstance>> instances_;
  std::vector<Fired> fired_;
  int32_t saved_change_ = 0;
};

TEST_F(EventPassTest, AnInstanceMadeInAStepEventGetsNoStepThatPassButItsEndStep) {
  Event_SetCode(0, EVENT_STEP, 0, [this](CScriptObject* self, CScriptObject*) {
    fired_.push_back({EVENT_STEP, 0, static_cast<CInstance*>(self)->m_id});
    if (instances_.size() == 1) Add(100002);
  });
  Record(EVENT_STEP, 2);
  BuildLists();
  Add(100001);
  HandleStep(1);  // no begin step event anywhere
  EXPECT_TRUE(fired_.empty());
  HandleStep(0);
  HandleStep(2);
  const std::vector<Fired> want = {{3, 0, 100001}, {3, 2, 100001}, {3, 2, 100002}};
  EXPECT_EQ(fired_, want);
}

TEST_F(EventPassTest, AnEventEnteredDuringAPassRunsForTheRestOfThatObjectsInstances) {
  // The pass looks the step event up once per object; an event entered while
  // it walks the object's instances is what the later instances run.
  Object_Create(1, "obj_parent");
  CObjectDef* child = Object_Create(2, "obj_child", 1);
  std::vector<std::pair<const char*, int32_t>> ran;
  Event_SetCode(1, EVENT_STEP, 0, [&ran](CScriptObject* self, CScriptObject*) {
    ran.emplace_back("parent", static_cast<CInstance*>(self)->m_id);
    Event_SetCode(2, EVENT_STEP, 0, [&ran](CScriptObject* self, CScriptObject*) {
      ran.emplace_back("child", static_cast<CInstance*>(self)->m_id);
    });
  });
  BuildLists();
  for (int32_t id : {100001, 100002}) {
    instances_.push_back(std::make_unique<CInstance>(id, child));
    TestRoom_AddActive(&room_, instances_.back().get());
  }
  HandleStep(0);
  ASSERT_EQ(ran.size(), 2u);
  EXPECT_STREQ(ran[0].first, "parent") << "the inherited event, until the child has its own";
  EXPECT_STREQ(ran[1].first, "child");
  EXPECT_NE(ran[0].second, ran[1].second);
}

TEST_F(EventPassTest, AlarmsCountDownAndFireWhenTheyReachZero) {
  for (int32_t n : {0, 1}) Record(EVENT_ALARM, n);
  BuildLists();
  CInstance* a = Add(100001);
  CInstance* b = Add(100002);
  a->alarm[0] = 1;
  a->alarm[1] = 1;
  b->alarm[0] = 0;  // becomes -1 without firing
  b->alarm[1] = 2;
  HandleAlarm();
  // Every alarm 0 before any alarm 1.
  std::vector<Fired> want = {{2, 0, 100001}, {2, 1, 100001}};
  EXPECT_EQ(fired_, want);
  EXPECT_EQ(a->alarm[0], 0);
  EXPECT_EQ(b->alarm[0], -1);
  EXPECT_EQ(b->alarm[1], 1);
  HandleAlarm();
  want.push_back({2, 1, 100002});
  EXPECT_EQ(fired_, want);
  EXPECT_EQ(a->alarm[0], -1) << "one pass after firing";
  HandleAlarm();
  EXPECT_EQ(fired_, want) << "idle alarms stay idle";
  EXPECT_EQ(b->alarm[1], -1);
}

// A timeline of moments at the given times; each records its time.
class TimelinePassTest : public EventPassTest {
 protected:
  int32_t MakeTimeline(const std::vector<int32_t>& times) {
    const int32_t index = TimeLine_Add();
    CTimeLine* line = TimeLine_Get(index);
    for (int32_t t : times) {
      auto* event = new CEvent(nullptr, 0);
      event->native = [this, t](CScriptObject*, CScriptObject*) { ran_.push_back(t); };
      line->AppendEvent(t, event);
    }
    return index;
  }
  CInstance* Running(int32_t timeline, float position, float speed, bool loop) {
    CInstance* instance = Add(100001 + static_cast<int32_t>(instances_.size()));
    PathTimelineState* state = instance->PathTimeline();
    state->timelineIndex = timeline;
    state->timelinePosition = position;
    state->timelinePositionPrevious = position;
    state->timelineSpeed = speed;
    instance->m_instanceFlags |= INSTANCE_FLAG_TIMELINE_RUNNING;
    if (loop) instance->m_instanceFlags |= INSTANCE_FLAG_TIMELINE_LOOP;
    return instance;
  }
  std::vector<int32_t> ran_;
};

TEST_F(TimelinePassTest, ForwardSpeedRunsEachMomentOnceAndLoopsPastTheLast) {
  CInstance* instance = Running(MakeTimeline({0, 3}), 0.0f, 1.0f, true);
  Run_TimeLineStep();
  EXPECT_EQ(ran_, std::vector<int32_t>({0}));
  Run_TimeLineStep();
  Run_TimeLineStep();
  EXPECT_EQ(ran_, std::vector<int32_t>({0}));
  Run_TimeLineStep();  // the fourth step runs the moment at 3
  EXPECT_EQ(ran_, std::vector<int32_t>({0, 3}));
  EXPECT_FLOAT_EQ(instance->m_pPathTimeline->timelinePosition, 0.0f) << "4 is past the last moment";
  EXPECT_FLOAT_EQ(instance->m_pPathTimeline->timelinePositionPrevious, 3.0f);
  Run_TimeLineStep();
  EXPECT_EQ(ran_, std::vector<int32_t>({0, 3, 0}));
}

TEST_F(TimelinePassTest, WithoutLoopThePositionRunsOnAndNoMomentRepeats) {
  CInstance* instance = Running(MakeTimeline({0, 1}), 0.0f, 1.0f, false);
  for (int32_t i = 0; i < 5; ++i) Run_TimeLineStep();
  EXPECT_EQ(ran_, std::vector<int32_t>({0, 1}));
  EXPECT_FLOAT_EQ(instance->m_pPathTimeline->timelinePosition, 5.0f);
}

TEST_F(TimelinePassTest, AtSpeedZeroAMovedPositionRunsTheMomentsItPassed) {
  CInstance* instance = Running(MakeTimeline({0, 10, 49, 50, 60}), 0.0f, 0.0f, false);
  Run_TimeLineStep();
  EXPECT_TRUE(ran_.empty());
  instance->m_pPathTimeline->timelinePosition = 50.0f;
  Run_TimeLineStep();
  EXPECT_EQ(ran_, std::vector<int32_t>({0, 10, 49}));
  Run_TimeLineStep();
  EXPECT_EQ(ran_, std::vector<int32_t>({0, 10, 49})) << "nothing while it stands";
}

TEST_F(TimelinePassTest, NegativeSpeedRunsDescendingAndLoopsToTheLastMoment) {
  CInstance* instance = Running(MakeTimeline({1, 2, 3}), 3.0f, -1.0f, true);
  Run_TimeLineStep();
  Run_TimeLineStep();
  EXPECT_EQ(ran_, std::vector<int32_t>({3, 2}));
  Run_TimeLineStep();  // 1 -> 0: the end index is the first moment itself
  EXPECT_EQ(ran_, std::vector<int32_t>({3, 2}));
  EXPECT_FLOAT_EQ(instance->m_pPathTimeline->timelinePosition, 0.0f);
  Run_TimeLineStep();  // below 0: back to the last moment's time
  EXPECT_FLOAT_EQ(instance->m_pPathTimeline->timelinePosition, 3.0f);
}

TEST_F(TimelinePassTest, StoppedOrMissingTimelinesRunNothing) {
  CInstance* stopped = Running(MakeTimeline({0}), 0.0f, 1.0f, false);
  stopped->m_instanceFlags &= ~static_cast<uint32_t>(INSTANCE_FLAG_TIMELINE_RUNNING);
  Running(7, 0.0f, 1.0f, false);  // no timeline 7
  Run_TimeLineStep();
  EXPECT_TRUE(ran_.empty());
  EXPECT_FLOAT_EQ(stopped->m_pPathTimeline->timelinePosition, 0.0f);
}

// A moment that sets another timeline_index, or deletes its own timeline
// (the next one moves into its slot), ends the old timeline's moments for
// that step; the timeline in the slot then runs from the next step.
TEST_F(TimelinePassTest, AMomentThatSwitchesOrDeletesItsTimelineEndsItsMomentsForTheStep) {
  struct Case {
    const char* name;
    float position, speed;
    int32_t acting;  // the time of the moment that acts
    bool deletes;    // else it switches to the second timeline
    std::vector<int32_t> step, after;
  };
  const Case cases[] = {
      {"switch forward", 0.0f, 5.0f, 1, false, {0, 1}, {0, 1, 100}},
      {"switch backward", 2.0f, -5.0f, 2, false, {2}, {2, 100}},
      {"delete forward", 0.0f, 5.0f, 1, true, {0, 1}, {0, 1, 100}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TimeLine_FreeAll();
    ran_.clear();
    const int32_t first = MakeTimeline({0, 1, 2});
    const int32_t second = MakeTimeline({100, 101, 102});
    CInstance* instance = Running(first, c.position, c.speed, false);
    CTimeLine* line = TimeLine_Get(first);
    auto* acting = reinterpret_cast<CEvent*>(static_cast<uintptr_t>(line->GetMomentEvent(line->FindMoment(c.acting))));
    acting->native = [this, &c, instance, first, second](CScriptObject*, CScriptObject*) {
      ran_.push_back(c.acting);
      if (c.deletes) {
        TimeLine_Delete(first);
      } else {
        instance->SetTimelineIndex(second);
      }
      instance->SetTimelinePosition(100.0f);
    };
    Run_TimeLineStep();
    EXPECT_EQ(ran_, c.step);
    instance->m_pPathTimeline->timelineSpeed = 1.0f;
    Run_TimeLineStep();
    EXPECT_EQ(ran_, c.after);
    instance->m_instanceFlags &= ~static_cast<uint32_t>(INSTANCE_FLAG_TIMELINE_RUNNING);
  }
}

// A moment that clears itself or adds a moment before the step's range
// (the later moments move in the list): the step still runs each of its
// other moments once, in order.
TEST_F(TimelinePassTest, AMomentThatEditsItsTimelineLeavesTheStepsOtherMomentsAsTheyWere) {
  struct Case {
    const char* name;
    float position, speed;
    int32_t acting;
    bool clears;  // else it adds a moment at -5
    std::vector<int32_t> ran;
  };
  const Case cases[] = {
      {"clear forward", 0.0f, 10.0f, 1, true, {0, 1, 2, 3}},
      {"add forward", 0.0f, 10.0f, 1, false, {0, 1, 2, 3}},
      {"clear backward", 3.0f, -10.0f, 2, true, {3, 2, 1}},
      {"add backward", 3.0f, -10.0f, 2, false, {3, 2, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ran_.clear();
    const int32_t index = MakeTimeline({0, 1, 2, 3});
    CInstance* instance = Running(index, c.position, c.speed, false);
    CTimeLine* line = TimeLine_Get(index);
    auto* acting = reinterpret_cast<CEvent*>(static_cast<uintptr_t>(line->GetMomentEvent(line->FindMoment(c.acting))));
    acting->native = [this, &c, line](CScriptObject*, CScriptObject*) {
      ran_.push_back(c.acting);
      if (c.clears) {
        line->EmptyMoment(c.acting);
      } else {
        line->AddScript(-5, 0);
      }
    };
    Run_TimeLineStep();
    EXPECT_EQ(ran_, c.ran);
    instance->m_instanceFlags &= ~static_cast<uint32_t>(INSTANCE_FLAG_TIMELINE_RUNNING);
  }
}

TEST_F(EventPassTest, FrictionSlowsToExactlyZeroAndGravityAndSpeedMove) {
  struct Case {
    float speed, friction, want;
  } cases[] = {{0.2f, 0.3f, 0.0f}, {-0.2f, 0.3f, 0.0f}, {3.0f, 0.5f, 2.5f}, {-3.0f, 0.5f, -2.5f}, {0.0f, 0.5f, 0.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.speed);
    CInstance* instance = Add(100001);
    instance->x = 10.0f;
    instance->speed = c.speed;
    instance->direction = 0.0f;
    instance->ComputeHSpeedVSpeed();
    instance->friction = c.friction;
    EXPECT_FALSE(HandleInstanceMovement(false));
    EXPECT_FLOAT_EQ(instance->speed, c.want);
    EXPECT_FLOAT_EQ(instance->hspeed, c.want);
    EXPECT_FLOAT_EQ(instance->x, 10.0f + c.want);
    room_.m_Active.Forget();
    instances_.clear();
  }
  CInstance* falling = Add(100001);
  falling->gravity = 1.0f;  // downwards (270 degrees)
  HandleInstanceMovement(false);
  HandleInstanceMovement(false);
  EXPECT_NEAR(falling->vspeed, 2.0f, 1e-5);
  EXPECT_NEAR(falling->y, 3.0f, 1e-5) << "1 then 2";
  EXPECT_NEAR(falling->x, 0.0f, 1e-5);
  EXPECT_NEAR(falling->speed, 2.0f, 1e-5);
}

TEST_F(EventPassTest, NotANumberFrictionOrGravityStillActsOnTheMotion) {
  // The motion pass passes over friction and gravity that are zero; a NaN is
  // not zero and goes through the routine as before.
  const float nan = std::nanf("");
  struct Case {
    float friction, gravity;
  } cases[] = {{nan, 0.0f}, {0.0f, nan}, {nan, nan}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.friction << " " << c.gravity);
    CInstance* instance = Add(100001);
    instance->speed = 3.0f;
    instance->direction = 0.0f;
    instance->ComputeHSpeedVSpeed();
    instance->friction = c.friction;
    instance->gravity = c.gravity;
    HandleInstanceMovement(false);
    EXPECT_TRUE(std::isnan(instance->speed));
    EXPECT_TRUE(std::isnan(instance->x));
    room_.m_Active.Forget();
    instances_.clear();
  }
  CInstance* still = Add(100001);
  still->x = 4.0f;
  still->friction = -0.0f;
  // A negative zero's sign does not hide the other value.
  CInstance* falling = Add(100002);
  falling->friction = -0.0f;
  falling->gravity = 1.0f;
  HandleInstanceMovement(false);
  EXPECT_EQ(still->x, 4.0f);
  EXPECT_EQ(still->speed, 0.0f);
  EXPECT_NEAR(falling->vspeed, 1.0f, 1e-5);
  EXPECT_NEAR(falling->y, 1.0f, 1e-5);
}

// The motion pass's step: x + hspeed and y + vspeed as single-precision
// sums, stored and the box marked when either differs from the old value
// (a NaN always differs, a zero of either sign never moves), nothing
// touched otherwise. The mark enlists only an instance that takes part in
// collisions.
TEST_F(EventPassTest, TheMotionStepStoresTheSumsAndMarksOnlyAMovedBox) {
  const float nan = std::nanf("");
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    float x, y, hspeed, vspeed;
    bool moved;
  } cases[] = {
      {10.0f, 20.0f, 2.0f, 0.0f, true},      {10.0f, 20.0f, 0.0f, -3.5f, true},
      {10.0f, 20.0f, 0.0f, 0.0f, false},     {10.0f, 20.0f, -0.0f, -0.0f, false},
      {0.0f, -0.0f, -0.0f, 0.0f, false},     {1e8f, 1e8f, 1.0f, 1.0f, false},  // lost in the sum
      {1e8f, 0.5f, 1.0f, 0.25f, true},       {0.1f, 0.2f, 0.7f, 1e-9f, true},
      {nan, 20.0f, 0.0f, 0.0f, true},        {10.0f, 20.0f, 0.0f, nan, true},
      {inf, 20.0f, -inf, 0.0f, true},        {inf, 20.0f, 1.0f, 0.0f, false},
      {-16777216.0f, 3.0f, -1.0f, 0.0f, false},
  };
  CObjectDef* collider = Object_Create(1, "obj_collider");
  collider->SetCollisionFlag(true);
  for (const bool collides : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.x << " " << c.y << " + " << c.hspeed << " " << c.vspeed << " "
                                      << collides);
      instances_.push_back(std::make_unique<CInstance>(100001, collides ? collider : object_));
      CInstance* instance = instances_.back().get();
      TestRoom_AddActive(&room_, instance);
      instance->x = c.x;
      instance->y = c.y;
      instance->hspeed = c.hspeed;
      instance->vspeed = c.vspeed;
      instance->m_instanceFlags &= ~static_cast<uint32_t>(INSTANCE_FLAG_BBOX_DIRTY);
      CollisionTree_Reset();  // off the lists the constructor put it on
      volatile float hspeed = c.hspeed;  // the sums one float at a time
      volatile float vspeed = c.vspeed;
      const float want_x = c.moved ? c.x + hspeed : c.x;
      const float want_y = c.moved ? c.y + vspeed : c.y;
      EXPECT_FALSE(HandleInstanceMovement(false));
      EXPECT_EQ(std::memcmp(&instance->x, &want_x, sizeof(float)), 0) << instance->x;
      EXPECT_EQ(std::memcmp(&instance->y, &want_y, sizeof(float)), 0) << instance->y;
      EXPECT_EQ(instance->IsBBoxDirty(), c.moved);
      EXPECT_EQ(Collision_OnDirtyList(instance), c.moved && collides);
      EXPECT_EQ(Collision_OnCheckList(instance), c.moved && collides);
      EXPECT_EQ(instance->hspeed, c.hspeed);
      room_.m_Active.Forget();
      CollisionTree_Reset();
      instances_.clear();
    }
  }
  CollisionTree_Free();
}

// The motion pass asks the caches ahead for the records that follow the
// instance in memory; that is a hint, never a read. Instances whose
// neighbours in memory were given back (poisoned in an address-sanitizer
// build) and a list whose order is not the records' still move each
// instance once by its own speeds.
TEST_F(EventPassTest, TheMotionPassMovesEveryListedInstanceWhateverLiesBesideItsRecord) {
  constexpr int32_t kMade = 40;
  for (int32_t i = 0; i < kMade; ++i) instances_.push_back(std::make_unique<CInstance>(100001 + i, object_));
  // Every third record given back, and the last ten: what lies a few records
  // further on is freed memory for many of the survivors.
  for (int32_t i = 0; i < kMade; ++i) {
    if (i % 3 == 1 || i >= kMade - 10) instances_[static_cast<size_t>(i)].reset();
  }
  // The survivors listed from the last made to the first.
  std::vector<CInstance*> listed;
  for (auto it = instances_.rbegin(); it != instances_.rend(); ++it) {
    if (*it == nullptr) continue;
    CInstance* instance = it->get();
    instance->x = static_cast<float>(instance->m_id - 100000);
    instance->y = 0.5f;
    instance->hspeed = 2.0f;
    instance->vspeed = -static_cast<float>(instance->m_id - 100000);
    TestRoom_AddActive(&room_, instance);
    listed.push_back(instance);
  }
  ASSERT_EQ(listed.size(), 20u);
  EXPECT_FALSE(HandleInstanceMovement(false));
  for (CInstance* instance : listed) {
    SCOPED_TRACE(instance->m_id);
    const float n = static_cast<float>(instance->m_id - 100000);
    EXPECT_EQ(instance->x, n + 2.0f);
    EXPECT_EQ(instance->y, 0.5f - n);
  }
}

TEST_F(EventPassTest, WithoutASpriteTheImageRunsOnAndNeverWraps) {
  Record(EVENT_OTHER, 7);  // Animation End
  BuildLists();
  CInstance* instance = Add(100001);
  ASSERT_LT(instance->sprite_index, 0);
  instance->image_speed = 0.75f;
  for (int i = 0; i < 4; ++i) instance->AdvanceAnimation();
  EXPECT_FLOAT_EQ(instance->image_index, 3.0f);
  instance->image_speed = -2.0f;
  for (int i = 0; i < 3; ++i) instance->AdvanceAnimation();
  EXPECT_FLOAT_EQ(instance->image_index, -3.0f);
  instance->sprite_index = 12345;  // no such sprite: the same
  instance->AdvanceAnimation();
  EXPECT_FLOAT_EQ(instance->image_index, -5.0f);
  EXPECT_TRUE(fired_.empty());
}

// The update's previous-position walk advances a spriteless image itself:
// after frames of Run_Update every instance's image stands where the
// general advance leaves a twin, with or without a sprite index that names
// nothing, for every speed (NaN and an overflow to infinity included), and
// the previous position is the position before the motion.
TEST_F(EventPassTest, TheUpdatesImageAdvanceMatchesTheGeneralOne) {
  BuildLists();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float speeds[] = {0.75f, -2.0f, 0.0f, nan, 3e38f};
  const int32_t sprites[] = {-1, 12345};
  struct Pair {
    Pair(CInstance* f, CObjectDef* object) : framed(f), twin(0, object) {}
    CInstance* framed;
    CInstance twin;  // never in the room
  };
  std::vector<std::unique_ptr<Pair>> pairs;
  int32_t id = 100001;
  for (const int32_t sprite : sprites) {
    for (const float speed : speeds) {
      auto pair = std::make_unique<Pair>(Add(id++), object_);
      for (CInstance* instance : {pair->framed, &pair->twin}) {
        instance->sprite_index = sprite;
        instance->image_speed = speed;
        instance->image_index = 0.5f;
      }
      pair->framed->hspeed = 2.0f;
      pairs.push_back(std::move(pair));
    }
  }
  constexpr int kFrames = 3;
  for (int f = 0; f < kFrames; ++f) {
    Run_Update();
    for (auto& pair : pairs) pair->twin.AdvanceAnimation();
  }
  for (const auto& pair : pairs) {
    SCOPED_TRACE(testing::Message() << pair->twin.sprite_index << " " << pair->twin.image_speed);
    const float got = pair->framed->image_index;
    const float want = pair->twin.image_index;
    EXPECT_TRUE(got == want || (std::isnan(got) && std::isnan(want))) << got << " " << want;
    EXPECT_EQ(pair->framed->xprevious, 2.0f * (kFrames - 1));
    EXPECT_EQ(pair->framed->x, 2.0f * kFrames);
  }
}

// A sprite's own sequence of 8 frames with the message "step" at frame 3.
void GiveAMessageAtFrame3(Sequence* own) {
  own->length = 8;
  own->playbackSpeed = 1;
  own->playbackSpeedType = 1;
  auto* message = new SequenceMessageEventKeyframeData();
  message->channel = 0;
  message->events = {"step"};
  own->messageEventKeyframes->AddKeyframeWith(3, 0, false, 0, message);
}

// A sprite event queued in an update that a room change in the begin step
// ends is dropped with it: the next update, in the new room, broadcasts only
// its own (the entry names the old room's element and a keyframe of a
// sprite the old room may have deleted).
TEST_F(EventPassTest, SpriteEventsOfAnUpdateEndedByARoomChangeAreNotBroadcastInTheNext) {
  Sequence own;
  GiveAMessageAtFrame3(&own);
  bool leave = true;
  // The begin step queues as the animation does, then asks for a room.
  Event_SetCode(0, 3, 1, [&](CScriptObject*, CScriptObject*) {
    SpriteSequence_QueueMessageEvents(&own, 7, 60.0, 1.0f, 1.0f, 2.5f, 3.5f);
    if (leave) New_Room = 0;
  });
  Record(7, 76);
  BuildLists();
  Add(100001);
  Run_Update();
  ASSERT_EQ(New_Room, 0) << "the update ended at the room change";
  EXPECT_TRUE(fired_.empty());
  New_Room = kRoomChangeNone;
  leave = false;
  Run_Update();
  EXPECT_EQ(fired_, (std::vector<Fired>{{7, 76, 100001}})) << "the second update's own event, once";
  SpriteMessageEvents_Clear();
}

// A sprite event's handler that destroys event_data and makes a map, which
// takes the freed slot, keeps the map it made.
TEST_F(EventPassTest, AMapASpriteEventsHandlerMakesInTheEventMapsSlotIsKept) {
  Sequence own;
  GiveAMessageAtFrame3(&own);
  std::vector<int32_t> made;
  Event_SetCode(0, 7, 76, [&](CScriptObject*, CScriptObject*) {
    const int32_t event_map = EventDataMapIndex;
    DS_DestroyMap(event_map);
    made.push_back(DS_CreateMap(0));
    EXPECT_EQ(made.back(), event_map) << "the freed slot is taken";
  });
  BuildLists();
  Add(100001);
  SpriteSequence_QueueMessageEvents(&own, 7, 60.0, 1.0f, 1.0f, 2.5f, 3.5f);
  Sprite_BroadcastMessageEvents();
  ASSERT_EQ(made.size(), 1u);
  EXPECT_NE(DS_GetMap(made[0]), nullptr);
  EXPECT_EQ(EventDataMapIndex, -1);
  DS_DestroyMap(made[0]);
}

TEST_F(EventPassTest, OutsideRoomFiresOncePerExitAndTheBoundaryEveryStep) {
  Record(EVENT_OTHER, 0);
  Record(EVENT_OTHER, 1);
  BuildLists();
  CInstance* instance = Add(100001);  // no sprite or mask: its x, y count
  const std::pair<float, float> path[] = {{50, 50}, {150, 50}, {160, 50}, {50, 50}, {50, -5}};
  std::vector<int32_t> outside, boundary;
  for (const auto& [px, py] : path) {
    instance->x = px;
    instance->y = py;
    fired_.clear();
    HandleOther();
    int32_t out = 0, cross = 0;
    for (const Fired& f : fired_) (f.subtype == 0 ? out : cross) += 1;
    outside.push_back(out);
    boundary.push_back(cross);
  }
  EXPECT_EQ(outside, std::vector<int32_t>({0, 1, 0, 0, 1}));
  EXPECT_EQ(boundary, std::vector<int32_t>({0, 1, 1, 0, 1}));
}

TEST_F(EventPassTest, AFormatTwoViewIsTheAreaItsCameraShows) {
  // The camera shows x 20..60, y 30..50 of the room; without a shape an
  // instance's x, y count.
  Record(EVENT_OTHER, 40);  // Outside View 0
  BuildLists();
  CameraManager_Reset();
  GameHeader().format2 = true;
  room_.m_enableViews = true;
  room_.m_views[0].visible = true;
  CView shown;
  shown.xview = 20;
  shown.yview = 30;
  shown.wview = 40;
  shown.hview = 20;
  CCamera* camera = g_CameraManager.CreateFromRoomView(&shown);
  ASSERT_NE(camera, nullptr);
  room_.m_views[0].camera_id = camera->id;
  CInstance* instance = Add(100001);
  struct Case {
    float x, y;
    bool outside;
  };
  const Case cases[] = {{40, 40, false}, {21, 31, false}, {70, 40, true}, {10, 40, true},
                        {40, 55, true},  {40, 25, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
    instance->x = c.x;
    instance->y = c.y;
    fired_.clear();
    HandleOther();
    EXPECT_EQ(fired_.size(), c.outside ? 1u : 0u);
  }
  // A view whose camera is gone has an empty area: everything is outside.
  room_.m_views[0].camera_id = 12345;
  instance->x = 40;
  instance->y = 40;
  fired_.clear();
  HandleOther();
  EXPECT_EQ(fired_.size(), 1u);
  CameraManager_Reset();
  GameHeader().format2 = false;
}

// Views far larger than the 32-bit range, or of sizes that are not numbers:
// the view's rectangle reaches the ends of the range rather than wrapping
// round, and a view without a size shows nothing.
TEST_F(EventPassTest, OutsideViewOfHugeAndNotANumberViews) {
  Record(EVENT_OTHER, 40);  // Outside View 0
  BuildLists();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* what;
    bool format2;
    float x, y, w, h, angle;
    bool outside;
  };
  const Case cases[] = {
      {"beyond the range, square", false, -3e9f, -3e9f, 6e9f, 6e9f, 0, false},
      {"beyond the range, rotated", false, -1e20f, -1e20f, 2e20f, 2e20f, 30, false},
      {"a camera's view beyond the range", true, -3e9f, -3e9f, 6e9f, 6e9f, 0, false},
      {"width not a number, rotated", false, 0, 0, nan, 100, 30, true},
      {"infinite size, rotated", false, 0, 0, inf, inf, 30, true},
      {"an ordinary view", false, 0, 0, 100, 100, 30, false},
  };
  CInstance* instance = Add(100001);  // no shape: its x, y count
  instance->x = 50;
  instance->y = 50;
  room_.m_enableViews = true;
  room_.m_views[0].visible = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CameraManager_Reset();
    GameHeader().format2 = c.format2;
    CView& view = room_.m_views[0];
    view.xview = c.x;
    view.yview = c.y;
    view.wview = c.w;
    view.hview = c.h;
    view.angle = c.angle;
    view.camera_id = -1;
    if (c.format2) {
      CCamera* camera = g_CameraManager.CreateFromRoomView(&view);
      ASSERT_NE(camera, nullptr);
      view.camera_id = camera->id;
    }
    fired_.clear();
    HandleOther();
    EXPECT_EQ(fired_.size(), c.outside ? 1u : 0u);
  }
  CameraManager_Reset();
  GameHeader().format2 = false;
}

}  // namespace
