// The main loop and its frame pacing, run under the fake clock.
#include "engine/main_loop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "core/job_manager.h"
#include "core/timing.h"
#include "services/engine_globals.h"
#include "engine/frame_phases.h"
#include "services/frame_timing.h"
#include "services/frame_values.h"
#include "services/game_header.h"
#include "engine/game_flow.h"
#include "services/run_state.h"
#include "gfx/graphics.h"
#include "input/input_state.h"
#include "pal/clock.h"
#include "value/object_prototype.h"
#include "value/rvalue.h"
#include "value/script_object.h"
#include "value/value_links.h"
#include "world/instance.h"
#include "world/room.h"
#include "world/room_table.h"

namespace {

// The main loop's audio step, counted.
uint32_t s_audioUpdates = 0;

// ---- Pure rules -------------------------------------------------------------------

struct WaitCase {
  bool paced;
  int32_t target;
  int64_t elapsed;
  int64_t expected;
};

TEST(FrameTimingRules, WaitFormula) {
  const WaitCase cases[] = {
      {true, 30, 0, 33333},            // 1,000,000 / 30 truncated
      {true, 30, 10000, 23333},        // minus the time the last frame took
      {true, 60, 20000, 0},            // a late frame never waits negatively
      {true, 1, -5000000, 1000000},    // never longer than one second
      {true, 1000, 0, 1000},
      {false, 60, 0, 0},               // unpaced
      {true, 0, 0, 0},                 // no target is unpaced, not a division by 0
      {true, -5, 0, 0},
  };
  for (const WaitCase& c : cases) {
    EXPECT_EQ(FrameTiming_Wait(c.paced, c.target, c.elapsed), c.expected)
        << "target " << c.target << " elapsed " << c.elapsed;
  }
}

struct VsyncCase {
  double refresh;
  int32_t target;
  int32_t swap_before;
  bool applies;
  int32_t swap_after;
};

TEST(FrameTimingRules, VsyncMultipleTable) {
  const VsyncCase cases[] = {
      {120.0, 60, 0, true, 2},    // exact double: interval 2, no sleep
      {144.0, 60, 1, false, 1},   // ratio 2.4: no multiple
      {60.0, 1000, 1, true, 1},   // ratio 0.06, nearest 0: interval stays the switch's
      {60.0, 1000, 0, true, 0},
      {150.0, 60, 0, false, 0},   // exactly one half: the lower (2), 0.5 away
      {59.95, 60, 0, true, 1},    // close to 1
      {240.0, 60, 1, true, 4},
      {300.0, 60, 0, false, 0},   // a multiple of 5 is not used
      {60.0, 0, 0, false, 0},     // no target
      {60.0, 60, 3, true, 3},     // the larger interval is kept
  };
  for (const VsyncCase& c : cases) {
    int32_t swap = c.swap_before;
    EXPECT_EQ(FrameTiming_VsyncMultiple(c.refresh, c.target, &swap), c.applies)
        << c.refresh << "/" << c.target;
    EXPECT_EQ(swap, c.swap_after) << c.refresh << "/" << c.target;
  }
}

TEST(FrameTimingRules, RoomSpeedZeroOrLessBecomesOneInTheRoom) {
  EXPECT_EQ(FrameTiming_RoomTarget(nullptr), 60);
  for (int32_t speed : {0, -5}) {
    CRoom room;
    room.m_speed = speed;
    EXPECT_EQ(FrameTiming_RoomTarget(&room), 1);
    EXPECT_EQ(room.m_speed, 1);
  }
  CRoom room;
  room.m_speed = 30;
  EXPECT_EQ(FrameTiming_RoomTarget(&room), 30);
}

TEST(FrameTimingRules, FpsChangesOnlyOnSecondBoundaries) {
  FpsCounter counter;
  counter.Restart(500000);
  // Ten frames from 0.5 s to 1.4 s: the second changes at the sixth.
  std::vector<int32_t> seen;
  for (int i = 0; i < 10; ++i) seen.push_back(counter.Frame(500000 + i * 100000));
  EXPECT_EQ(seen, (std::vector<int32_t>{0, 0, 0, 0, 0, 5, 5, 5, 5, 5}));
  // The next second boundary is counted from the frame that crossed the last.
  EXPECT_EQ(counter.Frame(1999999), 5);
  EXPECT_EQ(counter.Frame(2000000), 6);
  // A clock that reads less lowers the mark instead of counting a second.
  EXPECT_EQ(counter.Frame(100), 6);
  EXPECT_EQ(counter.second_mark, 100);
}

// ---- Parked objects -----------------------------------------------------------

// A clock that moves one microsecond each time it is read.
class TickingClock final : public pal::Clock {
 public:
  int64_t Frequency() override { return 1000000; }
  int64_t Counter() override { return now_.fetch_add(1); }
  int64_t TickMilliseconds() override { return now_.load() / 1000; }

 private:
  std::atomic<int64_t> now_{0};
};

class ParkedObjectsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ScriptObject_DeleteFreeLists();
    Timing_Shutdown();
  }
  void TearDown() override {
    ScriptObject_DeleteFreeLists();
    Timing_Shutdown();
  }
  static void Park(int32_t kind, int count) {
    for (int i = 0; i < count; ++i) {
      auto* obj = new CScriptObject(0, VALUE_UNSET);
      obj->m_objectKind = kind;
      ScriptObject_PushFree(obj);
    }
  }
};

TEST_F(ParkedObjectsTest, WithTimeToSpareEveryListIsEmptied) {
  pal::FakeClock clock(0);
  pal::ScopedClock scope(&clock);
  Timing_Init();
  Park(OBJECT_KIND_STRUCT, 20);
  Park(OBJECT_KIND_COUNT - 1, 3);
  EXPECT_EQ(Run_DeleteParkedObjects(5000), 5000);  // the fake clock stood still
  EXPECT_EQ(ScriptObject_FreeListLength(OBJECT_KIND_STRUCT), 0);
  EXPECT_EQ(ScriptObject_FreeListLength(OBJECT_KIND_COUNT - 1), 0);
}

TEST_F(ParkedObjectsTest, TheBudgetIsCheckedEveryEighthDeletion) {
  TickingClock clock;
  pal::ScopedClock scope(&clock);
  Timing_Init();
  Park(OBJECT_KIND_STRUCT, 20);
  Park(OBJECT_KIND_ACCESSOR, 5);
  // Start reads t, the check after 8 deletions t+1 (not over a budget of 1),
  // the one after 16 deletions t+2: over, so 4 stay on the first list and the
  // later list is not touched.
  EXPECT_EQ(Run_DeleteParkedObjects(1), 0);
  EXPECT_EQ(ScriptObject_FreeListLength(OBJECT_KIND_STRUCT), 4);
  EXPECT_EQ(ScriptObject_FreeListLength(OBJECT_KIND_ACCESSOR), 5);
  CScriptObject* head = ScriptObject_FreeListHead(OBJECT_KIND_STRUCT);
  ASSERT_NE(head, nullptr);
  EXPECT_EQ(head->m_prev, nullptr);
}

TEST_F(ParkedObjectsTest, NothingParkedLeavesTheBudget) {
  pal::FakeClock clock(0);
  pal::ScopedClock scope(&clock);
  Timing_Init();
  EXPECT_EQ(Run_DeleteParkedObjects(0), 0);
  EXPECT_EQ(Run_DeleteParkedObjects(-10), 0);
  EXPECT_EQ(Run_DeleteParkedObjects(700), 700);
}

// ---- Turns of the loop --------------------------------------------------------

constexpr int64_t kStart = 5000000;

class MainLoopTest : public ::testing::Test {
 public:  // the per-frame callbacks reach the members
  void SetUp() override {
    ResetAll();
    Timing_Init();
    MakeFirstRoom();
    Room().m_speed = 30;
    Run_SetFrameCollects(false);  // no collector set up in these tests
    FrameTiming_Settings().timing_method = kTimingMethodSleep;
    Run_SetFrameBody(&MainLoopTest::Body, this);
  }
  // The game's end freed the object container that kept the class
  // prototypes: they are forgotten, as a cycle's reset forgets them, so a
  // later test does not take a freed one.
  void TearDown() override {
    ResetAll();
    JS_ForgetPrototypes();
  }
  // The game's one room (slot 0, the room order's only entry), owned by the
  // room table; the game start runs a copy of it.
  static void MakeFirstRoom() {
    Room_SetSlot(0, new CRoom, "first");
    RoomOrder_Load({0});
  }
  // The running room once the game has started, the room asset before.
  static CRoom& Room() { return Run_Room != nullptr ? *Run_Room : *Room_Get(0); }
  static void ResetAll() {
    MainLoop_Reset();
    FramePhases_Reset();
    FrameTiming_Reset();
    FramePresent_Reset();
    s_audioUpdates = 0;
    MainLoop_SetAudioUpdate([] { ++s_audioUpdates; });
    GameFlow_Reset();
    GameHeader_Reset();
    RunState_Reset();
    FrameValues_Reset();
    IO_ResetClearCount();
    Room_FreeAll();
    Run_PendingRoomChange = -1;
    Value_SetGameRunning(false);
    Timing_Shutdown();
  }

  // The frame's update: records when it ran, takes some time, and may ask for
  // a room change.
  static void Body(void* user) {
    auto* self = static_cast<MainLoopTest*>(user);
    self->frame_times_.push_back(Timing_Microseconds());
    self->clock_.Advance(self->frame_work_);
    if (self->request_at_frame_ >= 0 &&
        static_cast<int32_t>(self->frame_times_.size()) == self->request_at_frame_ + 1) {
      Run_PendingRoomChange = self->request_;
    }
    if (self->on_frame_) self->on_frame_(self);
  }

  void Start() {
    Run_StartMainLoop();
    clock_.ClearRecords();
  }
  void Turns(int n) {
    for (int i = 0; i < n; ++i) Run_MainLoopIteration();
  }
  int64_t SleptTotal() const {
    int64_t total = 0;
    for (int64_t s : clock_.Sleeps()) total += s;
    for (int64_t s : clock_.Spins()) total += s;
    return total;
  }

  pal::FakeClock clock_{kStart};
  pal::ScopedClock scope_{&clock_};
  std::vector<int64_t> frame_times_;
  int64_t frame_work_ = 0;
  int32_t request_at_frame_ = -1;
  int32_t request_ = -1;
  void (*on_frame_)(MainLoopTest*) = nullptr;
  bool lock_was_free_in_frame_ = true;
};

TEST_F(MainLoopTest, StartMarksTheGameStartedAndRunsTheGameStartOnce) {
  Start();
  EXPECT_TRUE(Value_GameRunning());
  EXPECT_EQ(Run_StartCount(), 1);
  Run_StartMainLoop();  // already started: no second start
  EXPECT_EQ(Run_StartCount(), 1);
}

TEST_F(MainLoopTest, RoomSpeedThirtyPacesFramesAThirtiethOfASecondApart) {
  frame_work_ = 5000;
  Start();
  Turns(1);
  EXPECT_EQ(MainLoop_State().last_wait, 33333);  // the first frame waits a whole frame
  Turns(1);
  EXPECT_EQ(MainLoop_State().last_wait, 33333 - 5000);  // minus what the last frame took
  Turns(3);
  ASSERT_EQ(frame_times_.size(), 5u);
  for (size_t i = 1; i < frame_times_.size(); ++i) {
    EXPECT_EQ(frame_times_[i] - frame_times_[i - 1], 33333) << i;
  }
  EXPECT_EQ(MainLoop_State().target_fps, 30);
}

TEST_F(MainLoopTest, AFrameLongerThanItsSlotIsNotFollowedByAWait) {
  frame_work_ = 50000;
  Start();
  Turns(2);
  EXPECT_EQ(MainLoop_State().last_wait, 0);
  ASSERT_EQ(frame_times_.size(), 2u);
  EXPECT_EQ(frame_times_[1] - frame_times_[0], 50000);
}

TEST_F(MainLoopTest, RoomSpeedZeroRunsAtOneFramePerSecondAndIsCorrected) {
  Room().m_speed = 0;
  Start();
  Turns(1);
  EXPECT_EQ(Room().m_speed, 1);
  EXPECT_EQ(MainLoop_State().target_fps, 1);
  EXPECT_EQ(MainLoop_State().last_wait, 1000000);
}

struct VsyncLoopCase {
  double refresh;
  int32_t room_speed;
  bool vsync;
  int32_t swap_interval;
  bool sleeps;
};

TEST_F(MainLoopTest, TimingMethodOneUsesTheVsyncMultipleInPlaceOfTheSleep) {
  const VsyncLoopCase cases[] = {
      {120.0, 60, false, 2, false},
      {144.0, 60, true, 1, true},
      {144.0, 60, false, 0, true},
      {60.0, 60, true, 1, false},
  };
  for (const VsyncLoopCase& c : cases) {
    ResetAll();
    Timing_Init();
    MakeFirstRoom();
    Run_SetFrameCollects(false);
    Room().m_speed = c.room_speed;
    FrameTimingSettings& settings = FrameTiming_Settings();
    settings.timing_method = kTimingMethodVsync;
    settings.refresh_rate = c.refresh;
    settings.vsync = c.vsync;
    Start();
    Turns(2);
    EXPECT_EQ(MainLoop_State().swap_interval, c.swap_interval) << c.refresh;
    EXPECT_EQ(SleptTotal() > 0, c.sleeps) << c.refresh;
  }
}

TEST_F(MainLoopTest, TheVsyncFallbackFlagKeepsTheNormalSleep) {
  FrameTimingSettings& settings = FrameTiming_Settings();
  settings.timing_method = kTimingMethodVsync;
  settings.refresh_rate = 120.0;
  settings.vsync_timing_unsupported = true;
  Room().m_speed = 60;
  Start();
  Turns(1);
  EXPECT_EQ(MainLoop_State().last_wait, 16666);
  EXPECT_EQ(MainLoop_State().swap_interval, 0);
}

TEST_F(MainLoopTest, TimingMethodTwoAndPacingOffNeverWait) {
  for (bool method_two : {true, false}) {
    ResetAll();
    Timing_Init();
    MakeFirstRoom();
    Run_SetFrameCollects(false);
    if (method_two) {
      FrameTiming_Settings().timing_method = kTimingMethodRenderer;
    } else {
      FrameTiming_Settings().frame_pacing = false;
    }
    Start();
    Turns(5);
    EXPECT_EQ(SleptTotal(), 0);
    EXPECT_EQ(MainLoop_State().frames_run, 5u);
  }
}

TEST_F(MainLoopTest, FormatTwoGamesArePacedByTheFrameClock) {
  GameHeader().format2 = true;
  Timing_SetTargetFPS(50);
  Start();
  Turns(1);
  EXPECT_EQ(MainLoop_State().target_fps, 50);
  EXPECT_EQ(MainLoop_State().last_wait, 20000);
  // The room speed is not used (nor corrected) for them.
  Room().m_speed = 0;
  Turns(1);
  EXPECT_EQ(Room().m_speed, 0);
}

TEST_F(MainLoopTest, FormatTwoGamesWithoutAGameSpeedAreUnpaced) {
  GameHeader().format2 = true;
  Timing_SetTargetFPS(0);
  FrameTiming_Settings().timing_method = kTimingMethodVsync;
  FrameTiming_Settings().refresh_rate = 120.0;
  Start();
  Turns(3);
  EXPECT_FALSE(MainLoop_State().paced);
  EXPECT_EQ(MainLoop_State().swap_interval, 0);  // no multiple without a target
  EXPECT_EQ(SleptTotal(), 0);
  EXPECT_EQ(frame_times_.size(), 3u);
}

TEST_F(MainLoopTest, TheFpsValueChangesOnlyWhenTheSecondChanges) {
  Room().m_speed = 10;  // 100 ms per frame
  Start();
  std::vector<int32_t> fps;
  for (int i = 0; i < 25; ++i) {
    Turns(1);
    fps.push_back(Run_FPS);
  }
  // Frames come at 0.1 s, 0.2 s, ...: the first second saw 9 of them (the
  // first frame came after a whole frame's wait), the next ones 10.
  std::vector<int32_t> expected(25, 0);
  for (size_t i = 9; i < 19; ++i) expected[i] = 9;
  for (size_t i = 19; i < 25; ++i) expected[i] = 10;
  EXPECT_EQ(fps, expected);
}

TEST_F(MainLoopTest, TheDeltaTimeIsTheTimeBetweenFrameBeginnings) {
  Start();
  Turns(3);
  EXPECT_EQ(DeltaTime, 33333);
}

TEST_F(MainLoopTest, RealTimeIsAccumulatedForTheTimeSources) {
  Start();
  Turns(3);
  EXPECT_EQ(MainLoop_TakeRealTime(0), 2 * 33333);  // turns 2 and 3 after the first
  EXPECT_EQ(MainLoop_TakeRealTime(0), 0);  // taken means cleared
  EXPECT_EQ(MainLoop_TakeRealTime(1), 2 * 33333);
  EXPECT_EQ(MainLoop_TakeRealTime(2), 0);
}

TEST_F(MainLoopTest, BeforeTheGameHasStartedATurnOnlyWaits) {
  Turns(2);
  EXPECT_TRUE(frame_times_.empty());
  EXPECT_GT(SleptTotal(), 0);
  EXPECT_EQ(s_audioUpdates, 0u);
  EXPECT_EQ(FramePresent_Counts().start_frames, 0u);
}

TEST_F(MainLoopTest, AFrameRunsBetweenTheBeginningAndThePresentOfAGraphicsFrame) {
  on_frame_ = [](MainLoopTest*) {
    EXPECT_EQ(FramePresent_Counts().start_frames, FramePresent_Counts().end_frames + 1);
    EXPECT_EQ(s_audioUpdates, FramePresent_Counts().start_frames);
  };
  Start();
  Turns(3);
  EXPECT_EQ(FramePresent_Counts().end_frames, 3u);
  EXPECT_EQ(FramePresent_Counts().presents, 3u);
  EXPECT_EQ(Run_DrawnFrameCount(), 3);
}

TEST_F(MainLoopTest, TheMainGameLockIsHeldForTheWholeFrame) {
  on_frame_ = [](MainLoopTest* self) {
    bool other_thread_got_it = true;
    std::thread other([&] {
      other_thread_got_it = Run_MainGameLock().try_lock();
      if (other_thread_got_it) Run_MainGameLock().unlock();
    });
    other.join();
    self->lock_was_free_in_frame_ = other_thread_got_it;
  };
  Start();
  Turns(1);
  EXPECT_FALSE(lock_was_free_in_frame_);
  // Left again after the turn.
  bool free_after = false;
  std::thread other([&] {
    free_after = Run_MainGameLock().try_lock();
    if (free_after) Run_MainGameLock().unlock();
  });
  other.join();
  EXPECT_TRUE(free_after);
}

TEST_F(MainLoopTest, EndingTheGameStopsTheFramesAfterThatTurn) {
  request_at_frame_ = 1;
  request_ = kRoomChangeEndGame;
  Start();
  Turns(4);
  EXPECT_EQ(frame_times_.size(), 2u);
  EXPECT_FALSE(Value_GameRunning());
  // The frame that asked for the end draws nothing.
  EXPECT_EQ(Run_DrawnFrameCount(), 1);
}

TEST_F(MainLoopTest, ARoomSwitchHappensBetweenFramesAndThatFrameIsNotPresented) {
  CRoom* other = new CRoom;  // owned by the room table
  other->m_speed = 10;
  Room_SetSlot(3, other, "other");
  request_at_frame_ = 0;
  request_ = 3;
  Start();
  Turns(1);
  EXPECT_EQ(FramePresent_Counts().presents, 0u);
  EXPECT_EQ(Run_CurrentRoomIndex, 3);
  ASSERT_NE(Run_Room, nullptr);
  EXPECT_NE(Run_Room, other) << "the room runs as a copy of its asset";
  EXPECT_EQ(Run_Room->m_speed, 10);
  EXPECT_EQ(Run_PendingRoomChange, -1);
  Turns(1);
  EXPECT_EQ(MainLoop_State().target_fps, 10);  // the new room's speed paces now
  EXPECT_EQ(FramePresent_Counts().presents, 1u);
}

TEST_F(MainLoopTest, RestartAndQueuedLoadCodes) {
  request_at_frame_ = 0;
  request_ = -200;
  Start();
  Turns(1);
  EXPECT_EQ(Run_EndCount(), 1);
  EXPECT_EQ(Run_StartCount(), 2);
  EXPECT_TRUE(Value_GameRunning());
  EXPECT_EQ(Run_PendingRoomChange, -1);

  frame_times_.clear();
  request_ = -300;
  const auto clears_before = IO_ClearCount();  // each first room clears it too
  Turns(1);
  EXPECT_EQ(IO_ClearCount(), clears_before + 1);
  EXPECT_EQ(Run_PendingRoomChange, -1);
  EXPECT_TRUE(Value_GameRunning());
}

TEST_F(MainLoopTest, ADebuggerHoldSuspendsFramesButNotTheWaitOrTheAudio) {
  Start();
  Run_DebugHold();
  Turns(3);
  EXPECT_TRUE(frame_times_.empty());
  EXPECT_EQ(s_audioUpdates, 3u);
  EXPECT_GT(SleptTotal(), 0);
  Run_DebugStepFrame();
  EXPECT_EQ(frame_times_.size(), 1u);
  EXPECT_EQ(FramePresent_Counts().presents, 1u);
  Run_DebugRelease();
  Run_DebugStepFrame();  // not held: nothing
  EXPECT_EQ(frame_times_.size(), 1u);
  Turns(1);
  EXPECT_EQ(frame_times_.size(), 2u);
}

TEST_F(MainLoopTest, StartingTheMainLoopReleasesADebuggerHold) {
  Run_DebugHold();
  Start();
  EXPECT_FALSE(Run_DebugIsHeld());
}

TEST_F(MainLoopTest, TheWindowRefitAppliesTheSizeThenResetsTheDevice) {
  Start();
  Graphics::Frame().reset_countdown = 3;
  Turns(1);
  EXPECT_EQ(FramePresent_Counts().size_applies, 1u);
  EXPECT_EQ(FramePresent_Counts().resets, 0u);
  Turns(1);
  EXPECT_EQ(FramePresent_Counts().size_applies, 2u);
  Turns(2);
  EXPECT_EQ(FramePresent_Counts().resets, 1u);
  EXPECT_EQ(Graphics::Frame().reset_countdown, 0);
}

TEST_F(MainLoopTest, AFrameHookReplacesThePhases) {
  static int hook_calls = 0;
  hook_calls = 0;
  Run_SetFrameHook([](void* arg) { ++*static_cast<int*>(arg); }, &hook_calls);
  Start();
  Turns(2);
  EXPECT_EQ(hook_calls, 2);
  EXPECT_TRUE(frame_times_.empty());
}

TEST_F(MainLoopTest, TheSpareTimeGoesToQueuedJobsThenParkedObjectsThenTheSleep) {
  ScriptObject_DeleteFreeLists();
  for (int i = 0; i < 12; ++i) ScriptObject_PushFree(new CScriptObject(0, VALUE_UNSET));
  JobManager* jobs = JobManager_Startup(3);
  static pal::FakeClock* s_clock = nullptr;
  static int s_job_ran = 0;
  s_clock = &clock_;
  s_job_ran = 0;
  // A main-thread job that takes 10 ms of the 33,333 µs wait.
  jobs->AddTask(
      [](void*) {
        ++s_job_ran;
        s_clock->Advance(10000);
      },
      nullptr, -1, nullptr, 0, true);
  Start();
  Turns(1);
  EXPECT_EQ(s_job_ran, 1);
  EXPECT_EQ(ScriptObject_FreeListLength(OBJECT_KIND_STRUCT), 0);
  EXPECT_EQ(MainLoop_State().last_wait, 33333 - 10000);  // the sleep got what was left
  ASSERT_EQ(frame_times_.size(), 1u);
  EXPECT_EQ(frame_times_[0], 33333);  // and the frame still came on time
  JobManager_Destroy();
}

bool g_covered = false;

TEST_F(MainLoopTest, ACoveredWallpaperStopsWithinSixtyTurnsAndResumesWithinTen) {
  g_covered = true;
  MainLoop_SetWallpaperMode(true);
  MainLoop_SetOcclusionTest([] { return g_covered; });
  Start();
  Turns(60);
  EXPECT_EQ(frame_times_.size(), 59u);  // the 60th turn found the window covered
  Turns(30);
  EXPECT_EQ(frame_times_.size(), 59u);
  g_covered = false;
  Turns(10);
  EXPECT_EQ(frame_times_.size(), 59u + 1u);  // the 10th turn found it visible again
  EXPECT_FALSE(MainLoop_State().covered);
  EXPECT_GT(SleptTotal(), 0);  // the wait went on while covered
}

}  // namespace
