// Paths in the motion pass: every instance takes its path step after
// friction and gravity, End Of Path (7, 8) fires when the path ended (not on
// instances made during the pass), and a gamekit game's instance follows a
// path of the game's PATH chunk through the main loop.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/console.h"
#include "core/run_flags.h"
#include "engine/event_passes.h"
#include "engine/vesker_main.h"
#include "engine/vesker_startup.h"
#include "gamekit/game_builder.h"
#include "pal/clock.h"
#include "support/room_support.h"
#include "world/event_dispatch.h"
#include "world/event_lists.h"
#include "world/instance.h"
#include "world/object_def.h"
#include "world/path.h"
#include "world/room.h"

namespace {

// Runs the movement pass on a hand-built room, then follows a path through a whole generated game.
// The fixture supplies one object and an open path of length 30; tests add instances, start them
// on the path and count passes, while an event callback records the ids whose path ended. Event
// code has to be set before the lists are built, and the lists before the first pass. The world,
// the event tables and the current room are process-wide, so the fixture resets them. The game
// test writes a data file, runs the main loop for a few turns and samples the walker after each
// turn.
constexpr int32_t kEndOfPath = 8;

class PathMotionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    World_Reset();
    EventDispatch_Reset();
    // Kept so that TearDown can put the earlier value back.
    saved_change_ = Run_PendingRoomChange;
    Run_PendingRoomChange = -1;
    Run_Room = &room_;
    object_ = Object_Create(0, "obj_walker");
    path_ = Path_Add();
    // Left open so that the path ends at x = 30; a closed one would lead back to its first point
    // and be longer.
    Path_Get(path_)->SetClosed(false);
    Path_Get(path_)->AddPoint(0, 0, 100);
    Path_Get(path_)->AddPoint(30, 0, 100);  // three steps at speed 10
  }
  void TearDown() override {
    Run_Room = nullptr;
    // The room's list holds plain pointers, so it must let go of the instances before
    // instances_.clear() destroys them.
    room_.m_Active.Forget();
    World_Reset();
    instances_.clear();
    EventDispatch_Reset();
    Run_PendingRoomChange = saved_change_;
  }
  // The vector owns the instance and the room only points to it. Each one is allocated separately,
  // so returned pointers stay valid when the vector grows, even when an event callback adds an
  // instance in the middle of a pass.
  CInstance* Add(int32_t id) {
    instances_.push_back(std::make_unique<CInstance>(id, object_));
    TestRoom_AddActive(&room_, instances_.back().get());
    return instances_.back().get();
  }
  // Inheritance is resolved before the lists are built. Tests that set event code call this
  // afterwards, so that the lists take the event in.
  void BuildLists() {
    Object_ResolveInheritance();
    ObjectLists_Build();
  }

  CRoom room_;
  CObjectDef* object_ = nullptr;
  int32_t path_ = -1;
  std::vector<std::unique_ptr<CInstance>> instances_;
  std::vector<int32_t> ended_;  // ids, in the order End Of Path fired
  int32_t saved_change_ = 0;
};

TEST_F(PathMotionTest, EndOfPathFiresOnceInTheStepThePathEnds) {
  Event_SetCode(0, EVENT_OTHER, kEndOfPath, [this](CScriptObject* self, CScriptObject*) {
    ended_.push_back(static_cast<CInstance*>(self)->m_id);
  });
  BuildLists();
  CInstance* walker = Add(100001);
  CInstance* idle = Add(100002);
  // The path is started relative to the instance, which stands at the origin, so positions on the
  // path and in the room agree. The last argument, 0, makes the path stop at its end.
  walker->StartPath(path_, 10.0f, 1.0f, 0.0f, true, 0);
  for (int step = 1; step <= 2; ++step) {
    HandleInstanceMovement(false);
    EXPECT_TRUE(ended_.empty()) << step;
    EXPECT_NEAR(walker->x, 10.0f * static_cast<float>(step), 1e-3) << "the path moves it, not its speed";
  }
  HandleInstanceMovement(false);
  EXPECT_EQ(ended_, std::vector<int32_t>{100001});
  EXPECT_NEAR(walker->x, 30.0f, 1e-3);
  // The record outlives the path and its index becomes -1, while an instance that never had a path
  // has no record at all. Code asking whether an instance is on a path must check both.
  EXPECT_EQ(walker->m_pPathTimeline->pathIndex, -1);
  HandleInstanceMovement(false);
  EXPECT_EQ(ended_.size(), 1u) << "a stopped path ends once";
  EXPECT_EQ(idle->m_pPathTimeline, nullptr) << "no path, no record";
}

TEST_F(PathMotionTest, ThePathStepFollowsFrictionAndGravityAndOverridesTheirMotion) {
  BuildLists();
  CInstance* walker = Add(100001);
  walker->gravity = 2.0f;  // would pull it down
  walker->speed = 5.0f;
  walker->friction = 1.0f;
  // speed was written directly, so the horizontal and vertical parts have to be derived from it
  // before the pass.
  walker->ComputeHSpeedVSpeed();
  walker->StartPath(path_, 10.0f, 1.0f, 0.0f, true, 0);
  HandleInstanceMovement(false);
  EXPECT_NEAR(walker->x, 10.0f, 1e-3);
  EXPECT_EQ(walker->y, 0.0f) << "the path step cancelled gravity's motion";
  EXPECT_EQ(walker->speed, 0.0f);
  EXPECT_EQ(walker->hspeed, 0.0f);
  EXPECT_EQ(walker->vspeed, 0.0f);
}

TEST_F(PathMotionTest, AnInstanceMadeDuringThePassFollowsButGetsNoEndOfPath) {
  CInstance* late = nullptr;
  Event_SetCode(0, EVENT_OTHER, kEndOfPath, [this, &late](CScriptObject* self, CScriptObject*) {
    ended_.push_back(static_cast<CInstance*>(self)->m_id);
    if (late == nullptr) {
      // Made during the pass, on a path that ends in the step it takes.
      late = Add(100003);
      late->StartPath(path_, 10.0f, 1.0f, 0.0f, true, 0);
      late->SetPathPosition(0.95f);
    }
  });
  BuildLists();
  CInstance* first = Add(100001);
  CInstance* second = Add(100002);
  first->StartPath(path_, 10.0f, 1.0f, 0.0f, true, 0);
  // At 0.95 of a path of length 30 the instance is at 28.5, so 1.5 is left and one step of 10 ends
  // the path.
  first->SetPathPosition(0.95f);
  second->StartPath(path_, 10.0f, 1.0f, 0.0f, true, 0);
  second->SetPathPosition(0.95f);
  HandleInstanceMovement(false);
  // The late instance joined the list behind the second one and took its
  // step in the same pass.
  ASSERT_NE(late, nullptr);
  // The late instance also reached its end in this pass, but its id, 100003, is absent because no
  // event was sent for it.
  EXPECT_EQ(ended_, (std::vector<int32_t>{100001, 100002}));
  EXPECT_EQ(late->m_pPathTimeline->pathIndex, -1) << "its path ended";
  EXPECT_NEAR(late->x, 30.0f, 1e-3);
}

// ---- A game run ---------------------------------------------------------------

std::vector<std::string>& Printed() {
  // The console callback is a plain function without a user pointer, so the lines are kept in a
  // static that it can reach.
  static std::vector<std::string> lines;
  return lines;
}
void Collect(const char* text) { Printed().emplace_back(text); }

// Carried through the run as the user pointer of the turn callback. seen is the index of the first
// printed line not yet examined, so each line is matched once and credited to the turn that
// printed it.
struct Watch {
  int turn = 0;
  std::vector<int> ended_turns;
  std::vector<float> xs;
  size_t seen = 0;
};

TEST(PathGameRun, AnInstanceOfTheGameFollowsAPathOfItsDataAndGetsEndOfPath) {
  Vesker_ResetEngine();
  Printed().clear();
  Console_SetOutputCallback(Collect);
  pal::FakeClock clock(1000000);
  pal::ScopedClock scoped(&clock);

  gamekit::GameDesc desc;
  desc.header.game_name = "path_game";
  gamekit::PathDesc line;
  line.name = "pth_line";
  line.closed = false;
  line.points = {{20, 40, 100}, {60, 40, 100}};  // length 40: four steps at speed 10
  desc.paths = {line};
  gamekit::CodeBlockDesc end;
  end.name = "gml_Object_obj_walker_Other_8";
  end.listing = "push.s \"@end of path\"\nconv.s.v\ncall.i show_debug_message 1\npopz.v\nexit.i\n";
  desc.code = {end};
  gamekit::ObjectDesc walker;
  walker.name = "obj_walker";
  // Event type 7 with subtype 8, run by code entry 0, the only block in desc.code.
  walker.events = {{7, 8, 0}};
  desc.objects = {walker};
  gamekit::RoomDesc room;
  room.name = "rm_path";
  gamekit::RoomInstanceDesc instance;
  instance.object_index = 0;
  instance.instance_id = 100001;
  room.instances = {instance};
  desc.rooms = {room};
  desc.header.last_instance_id = 100002;

  const std::string file = std::string(ENGINE_TEST_DATA_DIR) + "/path_game_run.win";
  {
    const std::vector<uint8_t> bytes = gamekit::BuildGame(desc).bytes;
    // The enclosing block closes the stream, so the whole file is written before the engine opens
    // it.
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  Watch watch;
  VeskerRunOptions options;
  options.max_turns = 8;
  options.user = &watch;
  options.after_turn = [](void* user) {
    auto* w = static_cast<Watch*>(user);
    ++w->turn;
    // The room holds a single instance, so the first active one is the walker.
    CInstance* i = Run_Room != nullptr ? Run_Room->m_Active.m_pFirst : nullptr;
    if (i == nullptr) return;
    // Starting after turn 1 has finished means that the first path step falls in turn 2.
    if (w->turn == 1) {
      ASSERT_EQ(Path_FindByName("pth_line"), 0);
      i->StartPath(0, 10.0f, 1.0f, 0.0f, false, 0);  // absolute: onto the first point
    }
    w->xs.push_back(i->x);
    for (; w->seen < Printed().size(); ++w->seen) {
      if (Printed()[w->seen].find("@end of path") != std::string::npos) w->ended_turns.push_back(w->turn);
    }
  };
  const char* argv[] = {"vesker", "-game", file.c_str()};
  Vesker_Run(3, argv, options);
  Console_SetOutputCallback(nullptr);
  Vesker_ResetEngine();

  // The samples run 20 at the start, then 30, 40, 50 and 60 in turns 2 to 5, so the event belongs
  // to turn 5. The sixth sample shows that the walker stays there.
  EXPECT_EQ(watch.ended_turns, std::vector<int>{5}) << "the fourth step after the start";
  ASSERT_GE(watch.xs.size(), 6u);
  EXPECT_FLOAT_EQ(watch.xs[0], 20.0f);
  EXPECT_NEAR(watch.xs[1], 30.0f, 1e-3);
  EXPECT_NEAR(watch.xs[4], 60.0f, 1e-3);
  EXPECT_NEAR(watch.xs[5], 60.0f, 1e-3) << "stopped on the last point";
}

}  // namespace
