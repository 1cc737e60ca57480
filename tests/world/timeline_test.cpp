// Timelines: the moment table operations, the TMLN chunk through gamekit
// (round trip, holes, corrupt records refused at load), game preparation's
// record, and one moment run with the record the running code sees.
#include <gtest/gtest.h>

#include <vector>

#include "core/run_flags.h"
#include "world/event_dispatch.h"
#include "world/instance.h"
#include "world/timeline.h"
#include "world_load_fixture.h"

namespace {

using world_test::WorldLoadTest;

// Tests timelines as ascending lists of moment times with one event entry each, first by direct
// calls, then loaded from a built game description, and last by running a moment. The timeline
// table, the current event record and the pending room change are global. The fixtures therefore
// set up and clear the table around each test, and the run test puts the other two back itself.
std::vector<int32_t> Times(const CTimeLine& line) {
  std::vector<int32_t> times;
  for (int32_t i = 0; i < line.GetMomentCount(); ++i) times.push_back(line.GetMomentTime(i));
  return times;
}

// Each test begins with an empty table, so the first TimeLine_Add returns index 0.
class TimeLineTest : public ::testing::Test {
 protected:
  void SetUp() override { TimeLine_Init(); }
  void TearDown() override { TimeLine_FreeAll(); }
};

TEST_F(TimeLineTest, MomentsStayAscendingAndScriptsReplaceTheirMoment) {
  CTimeLine* line = TimeLine_Get(TimeLine_Add());
  ASSERT_NE(line, nullptr);
  for (int32_t t : {40, 10, 20}) line->AddScript(t, t);
  line->AddScript(30, 3);
  EXPECT_EQ(Times(*line), (std::vector<int32_t>{10, 20, 30, 40}));
  line->AddScript(30, 9);
  EXPECT_EQ(line->GetMomentCount(), 4);
  // A script is stored as its number shifted left by one with the low bit set: 9 becomes 19. A
  // moment with an event holds the event's address instead, as the load test reads it.
  EXPECT_EQ(line->GetMomentEvent(2), (9u << 1) | 1u);
  // Clearing needs an exact time; the neighbours at 20 and 30 stay.
  line->ClearMoment(25);
  EXPECT_EQ(line->GetMomentCount(), 4) << "no moment at 25";
  line->ClearMoment(20);
  EXPECT_EQ(Times(*line), (std::vector<int32_t>{10, 30, 40}));
  EXPECT_EQ(line->GetMomentEvent(1), (9u << 1) | 1u) << "entries move with their times";
  // An index out of range gives 0, which is also a valid moment time, so callers must check the
  // count to tell them apart.
  EXPECT_EQ(line->GetMomentTime(7), 0);
  EXPECT_EQ(line->GetMomentEvent(-1), 0u);
}

TEST_F(TimeLineTest, SearchesAroundAPosition) {
  CTimeLine* line = TimeLine_Get(TimeLine_Add());
  for (int32_t t : {10, 20, 30, 40}) line->AddScript(t, 0);
  // At-or-after returns the count when nothing follows (4 for 45), and at-or-before returns -1
  // when nothing precedes (5 and -3). On an exact time such as 20 both return the same index; at
  // 20.5 they return its two neighbours, 2 and 1.
  struct Case {
    double position;
    int32_t at_or_after, at_or_before;
  } cases[] = {{45, 4, 3}, {5, 0, -1}, {20, 1, 1}, {20.5, 2, 1}, {-3, 0, -1}, {40, 3, 3}};
  for (const Case& c : cases) {
    EXPECT_EQ(line->FirstMomentAtOrAfter(c.position), c.at_or_after) << c.position;
    EXPECT_EQ(line->LastMomentAtOrBefore(c.position), c.at_or_before) << c.position;
  }
  // The same two limits hold without moments: the count, here 0, and -1.
  CTimeLine* empty = TimeLine_Get(TimeLine_Add());
  EXPECT_EQ(empty->FirstMomentAtOrAfter(3), 0);
  EXPECT_EQ(empty->LastMomentAtOrBefore(3), -1);
}

TEST_F(TimeLineTest, AddAndDeleteRenumberTheTable) {
  for (int i = 0; i < 3; ++i) TimeLine_Add();
  CTimeLine* third = TimeLine_Get(2);
  EXPECT_EQ(TimeLine_Add(), 3);
  EXPECT_STREQ(TimeLine_GetName(3), "__newtimeline3");
  // Deleting index 1 moves 2 and 3 down with their names and leaves slot 3 empty. Indices held
  // from before the deletion are then off by one, while pointers such as third stay valid.
  EXPECT_TRUE(TimeLine_Delete(1));
  EXPECT_EQ(TimeLine_Get(1), third) << "later timelines move down";
  EXPECT_STREQ(TimeLine_GetName(1), "__newtimeline2");
  EXPECT_EQ(TimeLine_Count(), 4) << "the table keeps its length";
  EXPECT_FALSE(TimeLine_Exists(3));
  EXPECT_STREQ(TimeLine_GetName(3), "<undefined>");
  EXPECT_EQ(TimeLine_CountLive(), 3);
  EXPECT_FALSE(TimeLine_Delete(3));
  EXPECT_FALSE(TimeLine_Delete(-1));
  EXPECT_EQ(TimeLine_Find("__newtimeline3"), 2);
}

class TimeLineLoadTest : public WorldLoadTest {};

// Each pair is a moment's time and its code index, where -1 means no code.
gamekit::TimelineDesc Timeline(const char* name, std::vector<std::pair<int32_t, int32_t>> moments) {
  gamekit::TimelineDesc t;
  t.name = name;
  for (const auto& [time, code] : moments) t.moments.push_back({time, code});
  return t;
}

TEST_F(TimeLineLoadTest, ChunkRoundTripAndPreparation) {
  // One source text gives a code chunk of 2 entries, as the error text in the next test counts
  // them, so 1 is the highest valid code index.
  gamekit::GameDesc desc = GameWithCode({"exit.i\n"});
  gamekit::TimelineDesc hole;
  // The empty slot still takes up index 1, which keeps tl_empty at index 2.
  hole.empty_slot = true;
  desc.timelines = {Timeline("tl_intro", {{0, 1}, {15, -1}, {60, 1}}), hole, Timeline("tl_empty", {})};
  ASSERT_TRUE(Load(desc)) << GameLoad_LastError();

  EXPECT_EQ(TimeLine_Count(), 3);
  EXPECT_STREQ(TimeLine_GetName(0), "tl_intro");
  EXPECT_FALSE(TimeLine_Exists(1));
  EXPECT_STREQ(TimeLine_GetName(1), "<undefined>");
  EXPECT_EQ(TimeLine_Find("tl_empty"), 2);
  const CTimeLine* intro = TimeLine_Get(0);
  // Must hold before going on, since the entries of moments 0 and 1 are turned into pointers and
  // read.
  ASSERT_EQ(Times(*intro), (std::vector<int32_t>{0, 15, 60}));
  const auto* with_code = reinterpret_cast<const CEvent*>(static_cast<uintptr_t>(intro->GetMomentEvent(0)));
  const auto* without = reinterpret_cast<const CEvent*>(static_cast<uintptr_t>(intro->GetMomentEvent(1)));
  EXPECT_NE(with_code->code, nullptr);
  EXPECT_EQ(without->code, nullptr) << "code index -1 is a moment without code";
  EXPECT_EQ(with_code->owner, 0);

  // Starts from a reset record, so the values below come from TimeLine_Prepare.
  Event_ResetCurrent();
  TimeLine_Prepare();
  EXPECT_EQ(Event_Current().type, 100000);
  EXPECT_EQ(Event_Current().object_index, 2) << "the last timeline, moments or not";
  EXPECT_EQ(Event_Current().number, 60) << "the last moment of the last timeline that has moments";
}

TEST_F(TimeLineLoadTest, CorruptChunksAreRefusedAtLoad) {
  struct Case {
    const char* label;
    std::vector<std::pair<int32_t, int32_t>> moments;
    const char* message;
  } cases[] = {
      {"code entry beyond the code chunk", {{1, 9}}, "TMLN: code entry 9 does not exist (2 entries)"},
      {"times out of order", {{5, -1}, {5, -1}}, "TMLN: timeline 0 has moment times out of order"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Each case loads into a reset engine, so neither the table nor the error text carries over.
    Vesker_ResetEngine();
    gamekit::GameDesc desc = GameWithCode({"exit.i\n"});
    // The second case repeats time 5: equal times are refused too, so moments must strictly
    // ascend.
    desc.timelines = {Timeline("tl_bad", c.moments)};
    EXPECT_FALSE(Load(desc));
    EXPECT_STREQ(GameLoad_LastError(), c.message);
    // A refused chunk leaves no timelines behind, not even those read before the error.
    EXPECT_EQ(TimeLine_Count(), 0);
  }
}

TEST_F(TimeLineTest, AMomentRunsWithTheTimelineRecordAndRestoresIt) {
  CTimeLine* line = TimeLine_Get(TimeLine_Add());
  auto* event = new CEvent(nullptr, 0);
  EventCurrent seen;
  // Copies the record while the moment runs, because it is put back before TimeLine_ExecuteMoment
  // returns.
  event->native = [&seen](CScriptObject*, CScriptObject*) { seen = Event_Current(); };
  line->AppendEvent(25, event);
  line->AddScript(30, 0);
  // Removes moment 30 again, so index 1 is absent when it is tried below.
  line->ClearMoment(30);
  const int32_t saved_change = Run_PendingRoomChange;
  // With -1 no room change is pending; otherwise the moment would not run.
  Run_PendingRoomChange = -1;
  CInstance self(100001, nullptr);
  // A recognisable record, type 3 and object 4, to be found again after the run.
  Event_Current() = EventCurrent{3, 0, 4, 0, -1};
  TimeLine_ExecuteMoment(&self, &self, 0, 0);
  EXPECT_EQ(seen.type, 100000);
  EXPECT_EQ(seen.number, 25);
  EXPECT_EQ(seen.object_index, 0);
  EXPECT_EQ(Event_Current().type, 3) << "the record is restored";
  EXPECT_EQ(Event_Current().object_index, 4);

  // Back to type 0, so a moment that ran by mistake would show up as 100000.
  seen = EventCurrent{};
  for (int32_t moment : {-1, 1}) TimeLine_ExecuteMoment(&self, &self, 0, moment);
  TimeLine_ExecuteMoment(&self, &self, 5, 0);
  EXPECT_EQ(seen.type, 0) << "absent moments and timelines run nothing";
  Run_PendingRoomChange = 2;
  TimeLine_ExecuteMoment(&self, &self, 0, 0);
  EXPECT_EQ(seen.type, 0) << "nothing while a room change is pending";
  Run_PendingRoomChange = saved_change;
  Event_ResetCurrent();
}

}  // namespace
