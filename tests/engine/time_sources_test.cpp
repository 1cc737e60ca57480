// Time sources through their workers: the state machine over a parent and a
// child, repetitions, frame and second periods (clipping, rounding, a long
// stall), call_later and call_cancel, destroying sources (refused with
// children, whole trees, from inside a callback), configure errors that change
// nothing, the callback holder and argument copy kept for the collector, and
// the refusals on the built-in roots.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "services/frame_values.h"
#include "engine/time_source_test_support.h"
#include "value/error.h"
#include "value/exception.h"
#include "value/object_container.h"
#include "value/ref_array.h"

namespace time_source_test {
namespace {

// Each test builds a small tree of sources with Make or TimeSource_CallLater, starts it, advances
// time with Update and then reads the getters, the fire log and the console lines. The fire log
// and the console lines are shared state that lives outside the test object, so SetUp empties the
// log and TakeLines clears the lines as it returns them. Make leaves a source initial, so it
// counts nothing until it or an ancestor is started, while a call-later source runs from its
// creation. Many tests put an action into the log's hook to change the tree while a firing is
// under way, which is where marking and deleting come apart.
class TimeSourcesTest : public TimeSourceFixture {};

// ---- The state machine ------------------------------------------------------------

TEST_F(TimeSourcesTest, StateOperationsPassThroughTheSubtreeAsTheyShould) {
  // Operations name a role, not an id, because the parent and child are made anew for each case
  // and get new ids each time. kGame stands for the built-in game root.
  enum Who { kParent, kChild, kGame };
  struct Op {
    Who who;
    void (*worker)(int32_t);
  };
  struct Case {
    const char* name;
    std::vector<Op> ops;
    int32_t parent_state;
    int32_t child_state;
  };
  // Both sources begin initial in each case, and the operations run from left to right. For the
  // stopped child: start makes both active, the child is stopped, pausing the parent passes over
  // it because it is not active, and resume turns only paused sources active, so it ends stopped.
  // Start is stronger than resume and also activates initial and stopped sources.
  const Case cases[] = {
      {"start activates the child", {{kParent, TimeSource_Start}}, kTimeSourceActive, kTimeSourceActive},
      {"pause pauses the active child",
       {{kParent, TimeSource_Start}, {kParent, TimeSource_Pause}},
       kTimeSourcePaused,
       kTimeSourcePaused},
      {"resume also resumes a child that paused itself",
       {{kParent, TimeSource_Start}, {kChild, TimeSource_Pause}, {kParent, TimeSource_Pause},
        {kParent, TimeSource_Resume}},
       kTimeSourceActive,
       kTimeSourceActive},
      {"pause leaves an initial child initial",
       {{kParent, TimeSource_Start}, {kChild, TimeSource_Reset}, {kParent, TimeSource_Pause}},
       kTimeSourcePaused,
       kTimeSourceInitial},
      {"resume of a paused parent leaves a stopped child stopped",
       {{kParent, TimeSource_Start}, {kChild, TimeSource_Stop}, {kParent, TimeSource_Pause},
        {kParent, TimeSource_Resume}},
       kTimeSourceActive,
       kTimeSourceStopped},
      {"start activates a stopped child",
       {{kChild, TimeSource_Start}, {kChild, TimeSource_Stop}, {kParent, TimeSource_Start}},
       kTimeSourceActive,
       kTimeSourceActive},
      {"stop leaves initial sources initial", {{kParent, TimeSource_Stop}}, kTimeSourceInitial, kTimeSourceInitial},
      {"stop stops the subtree",
       {{kParent, TimeSource_Start}, {kParent, TimeSource_Stop}},
       kTimeSourceStopped,
       kTimeSourceStopped},
      {"stop of a paused source stops it",
       {{kParent, TimeSource_Start}, {kParent, TimeSource_Pause}, {kParent, TimeSource_Stop}},
       kTimeSourceStopped,
       kTimeSourceStopped},
      {"resume of an initial source changes nothing", {{kParent, TimeSource_Resume}}, kTimeSourceInitial,
       kTimeSourceInitial},
      {"reset makes the subtree initial",
       {{kParent, TimeSource_Start}, {kParent, TimeSource_Reset}},
       kTimeSourceInitial,
       kTimeSourceInitial},
      {"pausing the game source pauses its descendants",
       {{kParent, TimeSource_Start}, {kGame, TimeSource_Pause}},
       kTimeSourcePaused,
       kTimeSourcePaused},
      {"starting the game source activates every descendant",
       {{kGame, TimeSource_Start}},
       kTimeSourceActive,
       kTimeSourceActive},
  };
  for (const Case& c : cases) {
    // One case leaves the game source paused. The reset makes it active again and deletes the last
    // case's pair, so no case inherits state from the one before.
    TimeSource_ResetAll();
    const int32_t parent = Make(kTimeSourceGameId, 1, kTimeSourceFrames);
    const int32_t child = Make(parent, 1, kTimeSourceFrames);
    for (const Op& op : c.ops) op.worker(op.who == kParent ? parent : op.who == kChild ? child : kTimeSourceGameId);
    EXPECT_EQ(StateOf(parent), c.parent_state) << c.name;
    EXPECT_EQ(StateOf(child), c.child_state) << c.name;
  }
  // No lines are taken inside the loop, so this one check covers the operations of all the cases.
  EXPECT_EQ(TakeLines().find("Error"), std::string::npos);
}

// Of the built-in roots queried for a state, only the game source has one. It can be paused and
// resumed like a script source, although stop and reset are refused on it.
TEST_F(TimeSourcesTest, TheGameSourceKeepsItsOwnState) {
  EXPECT_EQ(StateOf(kTimeSourceGameId), kTimeSourceActive);
  TimeSource_Pause(kTimeSourceGameId);
  EXPECT_EQ(StateOf(kTimeSourceGameId), kTimeSourcePaused);
  TimeSource_Resume(kTimeSourceGameId);
  EXPECT_EQ(StateOf(kTimeSourceGameId), kTimeSourceActive);
  // Pausing first gives the reset something to undo; on an active source the last check would
  // prove nothing.
  TimeSource_Pause(kTimeSourceGameId);
  TimeSource_ResetAll();
  EXPECT_EQ(StateOf(kTimeSourceGameId), kTimeSourceActive) << "the reset makes it active again";
}

TEST_F(TimeSourcesTest, AStoppedSourceNoLongerCountsAndStartsAgainWhereItWasCleared) {
  const int32_t id = Make(kTimeSourceGameId, 3, kTimeSourceFrames, -1);
  TimeSource_Start(id);
  Update(0, 1);
  Update(0, 1);
  // A frames source counts updates, not the amount passed: a period of 3 less two updates leaves
  // 1.
  EXPECT_EQ(TimeSource_GetTimeRemaining(id), 1);
  TimeSource_Stop(id);
  EXPECT_EQ(TimeSource_GetTimeRemaining(id), 3) << "stop clears the elapsed count";
  // Five updates are more than a whole period of 3, so a source that still counted while stopped
  // would have fired here.
  for (int i = 0; i < 5; ++i) Update(0, 1);
  EXPECT_EQ(FiredCount(), 0);
  // Because stop cleared the count, a full period is needed again: three updates give exactly one
  // firing. Had the two earlier updates been kept, the source would have fired on the first of
  // these.
  TimeSource_Start(id);
  for (int i = 0; i < 3; ++i) Update(0, 1);
  EXPECT_EQ(FiredCount(), 1);
}

TEST_F(TimeSourcesTest, APausedParentStillTicksItsActiveChild) {
  const int32_t parent = Make(kTimeSourceGameId, 10, kTimeSourceFrames);
  const int32_t child = Make(parent, 2, kTimeSourceFrames);
  // Only the child is started, so the parent stays initial throughout. Ticks still pass through it
  // to the child, while its own ten frames remain untouched.
  TimeSource_Start(child);
  EXPECT_EQ(StateOf(parent), kTimeSourceInitial);
  Update(0, 1);
  Update(0, 1);
  EXPECT_EQ(FiredCount(), 1) << "the child counts by its own state";
  EXPECT_EQ(TimeSource_GetTimeRemaining(parent), 10);
}

TEST_F(TimeSourcesTest, RepetitionsRunOutStoppedAndStartRestoresThem) {
  const int32_t id = Make(kTimeSourceGameId, 1, kTimeSourceFrames, 3);
  TimeSource_Start(id);
  // Six updates offer twice the firings allowed. The first three use up the repetitions, and the
  // last three find the source stopped.
  for (int i = 0; i < 6; ++i) Update(0, 16666);
  EXPECT_EQ(FiredCount(), 3);
  EXPECT_EQ(StateOf(id), kTimeSourceStopped);
  // A source that ran out reports 0 time left, unlike one stopped with repetitions left, which
  // reports a whole period.
  EXPECT_EQ(TimeSource_GetTimeRemaining(id), 0);
  EXPECT_EQ(TimeSource_GetRepsRemaining(id), 0);
  EXPECT_EQ(TimeSource_GetRepsCompleted(id), 3);
  // Stop after the last repetition leaves it as it is.
  TimeSource_Stop(id);
  // If stop cleared the elapsed count here as it does for a running source, this would read 1, the
  // full period.
  EXPECT_EQ(TimeSource_GetTimeRemaining(id), 0);
  // Start on a source with no repetitions left gives back all three and clears the elapsed count,
  // so a whole period of 1 lies ahead again.
  TimeSource_Start(id);
  EXPECT_EQ(TimeSource_GetRepsRemaining(id), 3);
  EXPECT_EQ(TimeSource_GetTimeRemaining(id), 1);
  for (int i = 0; i < 6; ++i) Update(0, 16666);
  EXPECT_EQ(FiredCount(), 6);
  EXPECT_EQ(TimeSource_GetRepsCompleted(id), 6) << "completed counts on until a reset";
  TimeSource_Reset(id);
  EXPECT_EQ(TimeSource_GetRepsCompleted(id), 0);
  EXPECT_EQ(TimeSource_GetRepsRemaining(id), 3);
  EXPECT_EQ(StateOf(id), kTimeSourceInitial);
}

TEST_F(TimeSourcesTest, StartingASourceWithRepetitionsLeftKeepsItsCount) {
  const int32_t id = Make(kTimeSourceGameId, 2, kTimeSourceFrames, 3);
  TimeSource_Start(id);
  Update(0, 1);
  // The source is already active with one of its two frames counted. The second start must keep
  // that frame, so the next update completes the period; clearing it would leave the fire count at
  // 0.
  TimeSource_Start(id);
  Update(0, 1);
  EXPECT_EQ(FiredCount(), 1) << "a start with repetitions left does not clear elapsed";
}

// ---- Periods -------------------------------------------------------------------------

TEST_F(TimeSourcesTest, AFramePeriodOfTwoPointSevenWarnsOnceAndFiresEveryTwoUpdates) {
  // The fraction is dropped, not rounded: 2.7 becomes 2 and the source fires at updates 2, 4, 6
  // and 8. Rounding to 3 would give 3 and 6.
  const int32_t id = Make(kTimeSourceGameId, 2.7, kTimeSourceFrames, -1);
  EXPECT_EQ(TakeLines(), "Warning: Non-integral period for a frame-based time source will be converted to an integer.\n");
  EXPECT_EQ(TimeSource_GetPeriod(id), 2);
  TimeSource_Start(id);
  std::vector<int> fired_at;
  for (int update = 1; update <= 8; ++update) {
    const int32_t before = FiredCount();
    Update(0, 999999);  // the amount does not matter to a frames source
    if (FiredCount() > before) fired_at.push_back(update);
  }
  EXPECT_EQ(fired_at, (std::vector<int>{2, 4, 6, 8}));
  EXPECT_EQ(TakeLines(), "") << "the warning came once";
  EXPECT_EQ(TimeSource_GetRepsRemaining(id), -1);
}

TEST_F(TimeSourcesTest, PeriodsBelowTheMinimumAreClippedWithAWarning) {
  struct Case {
    double period;
    int32_t units;
    const char* warning;
    double period_after;
  };
  // The lower limits are one microsecond for seconds and one update for frames, so half a frame
  // gets the clipping warning and not the one about fractions. The upper limit 0x7FFFFFFFFFFFFC00
  // is 2^63 - 1024, the largest double that still fits a signed 64-bit integer; for seconds it is
  // a count of microseconds, hence the division by a million. NaN takes the minimum silently,
  // while minus infinity is clipped with a warning.
  const Case cases[] = {
      {0.0000001, kTimeSourceSeconds,
       "Warning: Second-based time source period was too low and will be clipped (min: 1e-6).\n", 0.000001},
      {-3, kTimeSourceSeconds,
       "Warning: Second-based time source period was too low and will be clipped (min: 1e-6).\n", 0.000001},
      {0.5, kTimeSourceFrames, "Warning: Frame-based time source period was too low and will be clipped (min: 1).\n",
       1},
      {0.25, kTimeSourceSeconds, "", 0.25},
      {4, kTimeSourceFrames, "", 4},
      {1e300, kTimeSourceSeconds, "", static_cast<double>(0x7FFFFFFFFFFFFC00ll) / 1000000.0},
      // Periods that are no number to convert: NaN counts as the smallest,
      // infinity as the largest.
      {NAN, kTimeSourceSeconds, "", 0.000001},
      {NAN, kTimeSourceFrames, "", 1},
      {INFINITY, kTimeSourceSeconds, "", static_cast<double>(0x7FFFFFFFFFFFFC00ll) / 1000000.0},
      {INFINITY, kTimeSourceFrames, "", static_cast<double>(0x7FFFFFFFFFFFFC00ll)},
      {-INFINITY, kTimeSourceSeconds,
       "Warning: Second-based time source period was too low and will be clipped (min: 1e-6).\n", 0.000001},
      {-INFINITY, kTimeSourceFrames,
       "Warning: Frame-based time source period was too low and will be clipped (min: 1).\n", 1},
  };
  for (const Case& c : cases) {
    // Dropping earlier lines first means the comparison below sees just what this one creation
    // printed, including nothing at all for the cases with an empty warning.
    TakeLines();
    const int32_t id = Make(kTimeSourceGameId, c.period, c.units);
    EXPECT_EQ(TakeLines(), c.warning) << c.period;
    EXPECT_DOUBLE_EQ(TimeSource_GetPeriod(id), c.period_after) << c.period;
  }
}

TEST_F(TimeSourcesTest, ASecondsSourceAfterAStallFiresOnceAndKeepsTheRemainder) {
  const int32_t id = Make(kTimeSourceGlobalId, 0.5, kTimeSourceSeconds, -1);
  TimeSource_Start(id);
  // 3.2 s holds six whole periods of 0.5 s and 0.2 s over. The source fires once, not six times,
  // and keeps the 0.2 s, so 0.3 s remain.
  Update(3200000, 16666);  // the game was suspended for 3.2 seconds
  EXPECT_EQ(FiredCount(), 1);
  EXPECT_DOUBLE_EQ(TimeSource_GetTimeRemaining(id), 0.3) << "elapsed is 3.2 s modulo 0.5 s";
  // This stops one microsecond short of the period: 200000 + 299999 = 499999. The next microsecond
  // reaches 500000 exactly, which is enough to fire and leaves nothing over.
  Update(299999, 0);
  EXPECT_EQ(FiredCount(), 1);
  Update(1, 0);
  EXPECT_EQ(FiredCount(), 2);
  EXPECT_DOUBLE_EQ(TimeSource_GetTimeRemaining(id), 0.5);
}

TEST_F(TimeSourcesTest, TheThreeRootsTakeTheirOwnTime) {
  const int32_t real = Make(kTimeSourceGlobalId, 0.1, kTimeSourceSeconds, -1);
  const int32_t game = Make(kTimeSourceGameId, 0.1, kTimeSourceSeconds, -1);
  TimeSource_Start(real);
  TimeSource_Start(game);
  // This source hangs under the call-later root, which Update ticks with real time, so it should
  // fire together with the source under the global root. It needs no start call.
  const int32_t later = TimeSource_CallLater(0.1, kTimeSourceSeconds, &callback_, true);
  // Ids 0 to 2 belong to the built-in roots, so a created source has an id of at least 3.
  ASSERT_GE(later, 3);
  // Real time only: the game source's child does not count.
  Update(100000, 0);
  // The two firings are the global source's child and the call-later source. The game child still
  // has its whole 0.1 s ahead of it.
  EXPECT_EQ(FiredCount(), 2);
  EXPECT_DOUBLE_EQ(TimeSource_GetTimeRemaining(game), 0.1);
  // Game time only.
  Update(0, 100000);
  EXPECT_EQ(FiredCount(), 3);
  EXPECT_DOUBLE_EQ(TimeSource_GetTimeRemaining(real), 0.1);
}

TEST_F(TimeSourcesTest, TheStepTakesTheRealTimeAddedSinceTheLastOneAndTheFrameDelta) {
  // Periods of one second are longer than the time passed in this test, so nothing fires and the
  // remaining time shows directly how much each root received.
  const int32_t real = Make(kTimeSourceGlobalId, 1, kTimeSourceSeconds, -1);
  const int32_t game = Make(kTimeSourceGameId, 1, kTimeSourceSeconds, -1);
  TimeSource_Start(real);
  TimeSource_Start(game);
  // The two amounts add up until the next step takes them: 0.4 s in total, leaving 0.6 s of the
  // real source's second. The game source gets the frame delta of 0.02 s instead and has 0.98 s
  // left.
  TimeSource_AddRealTime(300000);  // turns without a game frame
  TimeSource_AddRealTime(100000);
  DeltaTime = 20000;
  Run_UpdateTimeSources();
  EXPECT_DOUBLE_EQ(TimeSource_GetTimeRemaining(real), 0.6);
  EXPECT_DOUBLE_EQ(TimeSource_GetTimeRemaining(game), 0.98);
  // No real time was added since the last step, so the real source stands still. DeltaTime is read
  // but not used up, so the game source loses another 0.02 s.
  Run_UpdateTimeSources();
  EXPECT_DOUBLE_EQ(TimeSource_GetTimeRemaining(real), 0.6) << "the real time was taken";
  EXPECT_DOUBLE_EQ(TimeSource_GetTimeRemaining(game), 0.96);
  // DeltaTime is a global, so the value set above would otherwise stay behind for whatever reads
  // it next.
  DeltaTime = 0;
}

// ---- Callbacks and their arguments -----------------------------------------------

TEST_F(TimeSourcesTest, TheCallbackGetsACopyOfTheArguments) {
  RValue arguments = ArrayOf({1, 2, 3});
  const int32_t id = Make(kTimeSourceGameId, 1, kTimeSourceFrames, 1, &arguments);
  // Changing the script's array afterwards does not reach the source.
  RValue changed = Real(99);
  Array_SetElement(&arguments, &changed, nullptr, 0);
  const CTimeSource* source = Source(id);
  ASSERT_NE(source->m_arguments, nullptr);
  // The copy is an array of its own whose owner sits in the object container. That entry keeps the
  // copy from being collected while the source needs it.
  EXPECT_TRUE(ObjectContainer_Contains(source->m_arguments->pOwner));
  TimeSource_Start(id);
  Update(0, 1);
  ASSERT_EQ(FiredCount(), 1);
  // The array is spread out into separate arguments, one for each element, and the first is still
  // 1 and not the 99 written to the script's array.
  EXPECT_EQ(Fired().calls[0].argc, 3);
  EXPECT_EQ(Fired().calls[0].numbers, (std::vector<double>{1, 2, 3}));
}

TEST_F(TimeSourcesTest, AMethodCallbackAndTheArgumentCopyOutliveCollectionsWhileHeld) {
  RValue method = RecordingMethod();
  // The object pointer has to be taken now, because the value holding it is made undefined further
  // down.
  CScriptObject* method_object = method.pObj;
  RValue arguments = ArrayOf({5});
  const int32_t id = TimeSource_Create(kTimeSourceGameId, 1, kTimeSourceFrames, &method, &arguments, -1, 1);
  const CTimeSource* source = Source(id);
  ASSERT_NE(source->m_holder, nullptr);
  CScriptObject* holder = reinterpret_cast<CScriptObject*>(source->m_holder);
  CScriptObject* copy_owner = source->m_arguments->pOwner;
  EXPECT_EQ(holder->m_objectKind, OBJECT_KIND_CONTAINER);
  EXPECT_TRUE(ObjectContainer_Contains(holder));
  // From here on nothing in the test refers to the method or the array, so whether they survive
  // the collection depends on the holder and the copy in the container.
  RValue_SetUndefined(&method);  // the script lets go of its values
  RValue_SetUndefined(&arguments);
  GC_CollectAll();
  // These are assertions and not expectations because the next steps fire the callback, which must
  // not happen with objects already collected.
  ASSERT_TRUE(InTable(method_object)) << "the holder keeps the method alive";
  ASSERT_TRUE(InTable(copy_owner));
  TimeSource_Start(id);
  Update(0, 1);
  ASSERT_EQ(FiredCount(), 1);
  EXPECT_EQ(Fired().calls[0].numbers, (std::vector<double>{5}));
  // Destroying the source takes the holder and the copy out of the container at once. The objects
  // themselves go at the following collection, which is why a second one runs before the table is
  // checked.
  TimeSource_Destroy(id);
  EXPECT_FALSE(ObjectContainer_Contains(holder));
  EXPECT_FALSE(ObjectContainer_Contains(copy_owner));
  GC_CollectAll();
  EXPECT_FALSE(InTable(method_object)) << "released with its source";
  EXPECT_FALSE(InTable(holder));
}

TEST_F(TimeSourcesTest, SourcesOutlivingTheGamesCollectorGlobalsAreDeletedSafely) {
  // What shutdown does before the engine reset: the container goes, a full
  // collection frees the holder and the argument copy.
  RValue method = RecordingMethod();
  RValue arguments = ArrayOf({1});
  TimeSource_Create(kTimeSourceGameId, 1, kTimeSourceFrames, &method, &arguments, -1, 1);
  // One source is in the index and the other hangs under the call-later root, so the reset has to
  // delete both kinds after their holders are gone.
  TimeSource_CallLater(1, kTimeSourceFrames, &method, true);
  GC_ReleaseGlobals();
  GC_CollectAll();
  TimeSource_ResetAll();  // must not touch what the collector freed
  EXPECT_EQ(TimeSource_DebugCount(), 0);
}

TEST_F(TimeSourcesTest, AReconfigureFromInsideTheCallbackKeepsTheRunningCallbackIntact) {
  RValue method = RecordingMethod();
  RValue arguments = ArrayOf({7, 8});
  const int32_t id = TimeSource_Create(kTimeSourceGameId, 1, kTimeSourceFrames, &method, &arguments, -1, 1);
  RValue replacement = RecordingMethod();
  Fired().during = [&] {
    // The action clears itself so that the second firing only records its call. RecordFiring runs
    // a copy of the function, so this closure and its captures stay valid while it finishes.
    Fired().during = nullptr;
    TimeSource_Reconfigure(id, 2, kTimeSourceFrames, &replacement, nullptr, -1, 1);
    GC_CollectAll();  // the old method and arguments are still in use
  };
  TimeSource_Start(id);
  Update(0, 1);
  ASSERT_EQ(FiredCount(), 1);
  // Reconfiguring puts the source back to initial even from within its own firing, so it counts
  // again only after the start below.
  EXPECT_EQ(StateOf(id), kTimeSourceInitial) << "reconfigured";
  EXPECT_EQ(TimeSource_GetPeriod(id), 2);
  EXPECT_EQ(Source(id)->m_argumentCount, 0);
  TimeSource_Start(id);
  // The new period of 2 needs two updates. The second firing then arrives with no arguments, which
  // shows that the replacement settings are the ones in use.
  Update(0, 1);
  Update(0, 1);
  ASSERT_EQ(FiredCount(), 2);
  EXPECT_EQ(Fired().calls[1].argc, 0);
}

TEST_F(TimeSourcesTest, AFailingCallbackIsUnhandledAndTheFirePassGoesOn) {
  Error_SetShowDialogs(false);
  const int32_t first = Make(kTimeSourceGameId, 1, kTimeSourceFrames, -1);
  const int32_t second = Make(kTimeSourceGameId, 1, kTimeSourceFrames, -1);
  TimeSource_Start(first);
  TimeSource_Start(second);
  Fired().during = [] {
    // The action is cleared before the raise because nothing after the raise would run. Only the
    // first source's callback fails, and the second one fires normally.
    Fired().during = nullptr;
    Error_Raise("the callback failed");
  };
  bool escaped = false;
  try {
    Update(0, 1);
  } catch (const ZZKZLException&) {
    escaped = true;
  }
  EXPECT_FALSE(escaped);
  EXPECT_EQ(error_test::EndedWith().size(), 1u);
  // RecordFiring logs a call before it runs the action, so the failed firing counts too: one for
  // the first source and one for the second.
  EXPECT_EQ(FiredCount(), 2);
  // The firing marks must be taken back even when a callback raises. Destroying a source under a
  // firing node only marks it, so a leftover mark could keep later destroys from deleting
  // anything.
  EXPECT_FALSE(Source(first)->m_firing);
  EXPECT_FALSE(TimeSource_Root(kTimeSourceGameId)->IsFiring());
}

// ---- Configure errors -----------------------------------------------------------------

TEST_F(TimeSourcesTest, ConfigureErrorsRaiseAndChangeNothing) {
  RValue good_arguments = ArrayOf({1});
  RValue not_an_array = Real(3);
  RValue not_callable = Str("nope");
  struct Case {
    const char* message;
    int32_t units;
    const RValue* callback;  // null: the recording callback
    const RValue* arguments;
    int64_t repetitions;
    int32_t expiry;
  };
  // Each row but the last breaks a single value. Repetitions accept -1 for endless and positive
  // counts, which makes 0 and -2 the nearest refused values. The last row breaks both units and
  // callback and expects the message about units.
  const Case cases[] = {
      {"Illegal time source unit type: 2", 2, nullptr, nullptr, 1, 1},
      {"Time source callback must be a method or function", kTimeSourceFrames, &not_callable, nullptr, 1, 1},
      {"Time source callback arguments must be an array", kTimeSourceFrames, nullptr, &not_an_array, 1, 1},
      {"Illegal time source repetition value: 0", kTimeSourceFrames, nullptr, nullptr, 0, 1},
      {"Illegal time source repetition value: -2", kTimeSourceFrames, nullptr, nullptr, -2, 1},
      {"Illegal time source expiry type: 2", kTimeSourceFrames, nullptr, nullptr, 1, 2},
      // Units are checked before the callback.
      {"Illegal time source unit type: -1", -1, &not_callable, nullptr, 1, 1},
  };
  const int32_t id = Make(kTimeSourceGameId, 5, kTimeSourceSeconds, 4, &good_arguments);
  TimeSource_Start(id);
  // One second of the five has passed, so 4 s remain. A refused reconfigure that still cleared the
  // elapsed count or stored part of its input would show in the checks below.
  Update(0, 1000000);
  for (const Case& c : cases) {
    std::string message;
    try {
      // The new period of 9 is itself valid in every row, so it would show up as a changed period
      // if it were stored before a later check failed.
      TimeSource_Reconfigure(id, 9, c.units, c.callback != nullptr ? c.callback : &callback_, c.arguments,
                             c.repetitions, c.expiry);
    } catch (const ZZKZLException& e) {
      message = e.what();
    }
    // If nothing was thrown the message stays empty and the search fails, so a missing error is
    // caught as well as a wrong one.
    EXPECT_NE(message.find(c.message), std::string::npos) << c.message << " / " << message;
    EXPECT_DOUBLE_EQ(TimeSource_GetPeriod(id), 5) << c.message;
    EXPECT_EQ(TimeSource_GetUnits(id), kTimeSourceSeconds) << c.message;
    EXPECT_EQ(TimeSource_GetRepsRemaining(id), 4) << c.message;
    EXPECT_EQ(StateOf(id), kTimeSourceActive) << c.message;
    EXPECT_DOUBLE_EQ(TimeSource_GetTimeRemaining(id), 4) << c.message;
    EXPECT_EQ(Source(id)->m_argumentCount, 1) << c.message;
  }
  // A create that fails adds nothing.
  const size_t children = TimeSource_Root(kTimeSourceGameId)->m_children.size();
  EXPECT_THROW(TimeSource_Create(kTimeSourceGameId, 1, 1, &not_callable, nullptr, 1, 1), ZZKZLException);
  EXPECT_EQ(TimeSource_Root(kTimeSourceGameId)->m_children.size(), children);
  EXPECT_FALSE(TimeSource_Exists(id + 1));
  // The next id only has to be higher than the last; whether the failed create used one up is left
  // open.
  EXPECT_GT(Make(kTimeSourceGameId, 1, 1), id);
  RValue_Free(&not_callable);
}

// ---- call_later and call_cancel ----------------------------------------------------

TEST_F(TimeSourcesTest, ACallLaterSourceFiresOnceAndIsGone) {
  const int32_t id = TimeSource_CallLater(3, kTimeSourceFrames, &callback_, false);
  EXPECT_FALSE(TimeSource_Exists(id)) << "call-later sources are not in the index";
  // The debug count includes call-later sources but not the roots, so it sees this source although
  // the index does not.
  EXPECT_EQ(TimeSource_DebugCount(), 1);
  // The source fires at the third update and is deleted by itself. The other three updates show
  // that it does not come back.
  for (int i = 0; i < 6; ++i) Update(16666, 16666);
  EXPECT_EQ(FiredCount(), 1);
  EXPECT_TRUE(TimeSource_Root(kTimeSourceCallLaterRootId)->m_children.empty());
  EXPECT_EQ(TimeSource_DebugCount(), 0);
  TakeLines();
  // Once the source has gone, cancelling its id is treated like any unknown index and prints the
  // error line.
  TimeSource_CallCancel(id);
  EXPECT_EQ(TakeLines(), "Error: Index " + std::to_string(id) + " does not correspond to an existing time source\n");
}

TEST_F(TimeSourcesTest, ALoopingCallLaterSourceFiresUntilCancelled) {
  const int32_t id = TimeSource_CallLater(0.25, kTimeSourceSeconds, &callback_, true);
  // Two updates of 125000 µs make one period of 0.25 s, so eight updates give four firings. The
  // same eight after the cancel add none.
  for (int i = 0; i < 8; ++i) Update(125000, 0);
  EXPECT_EQ(FiredCount(), 4);
  TimeSource_CallCancel(id);
  EXPECT_EQ(TakeLines(), "");
  for (int i = 0; i < 8; ++i) Update(125000, 0);
  EXPECT_EQ(FiredCount(), 4);
}

TEST_F(TimeSourcesTest, RefusalsPrintTheirLineAndChangeNothing) {
  const int32_t script = Make(kTimeSourceGameId, 1, kTimeSourceFrames);
  const int32_t child = Make(script, 1, kTimeSourceFrames);
  struct Case {
    const char* name;
    std::function<void()> call;
    std::string line;
  };
  const std::string gone = "Error: Index 999 does not correspond to an existing time source\n";
  const std::string builtin = "Error: Cannot destroy a built-in time source\n";
  const std::string stateless = "Error: Cannot change the state of a stateless built-in time source\n";
  const std::string reset = "Error: Cannot reset a built-in time source\n";
  // The refusal depends on the root. The global source has no state to change, the game source has
  // one but cannot be stopped or reset, and the call-later root is unknown to destroy, since it is
  // not in the index, yet recognised as built-in by call_cancel. The script source is refused by
  // destroy only because it still has a child.
  const Case cases[] = {
      {"call_cancel of the call-later root", [] { TimeSource_CallCancel(2); }, builtin},
      {"call_cancel of a script source", [&] { TimeSource_CallCancel(script); },
       "Error: Index " + std::to_string(script) + " does not correspond to an existing time source\n"},
      {"destroy with children", [&] { TimeSource_Destroy(script); },
       "Error: Cannot destroy the time source (index " + std::to_string(script) +
           ") until its children have been destroyed\n"},
      {"destroy of the game source", [] { TimeSource_Destroy(1); }, builtin},
      {"destroy tree of the global source", [] { TimeSource_DestroyTree(0); }, builtin},
      {"destroy of an unknown id", [] { TimeSource_Destroy(999); }, gone},
      {"destroy of the call-later root (not in the index)", [] { TimeSource_Destroy(2); },
       "Error: Index 2 does not correspond to an existing time source\n"},
      {"start of the global source", [] { TimeSource_Start(0); }, stateless},
      {"pause of the global source", [] { TimeSource_Pause(0); }, stateless},
      {"resume of the global source", [] { TimeSource_Resume(0); }, stateless},
      {"stop of the game source", [] { TimeSource_Stop(1); }, "Error: Cannot stop a built-in time source\n"},
      {"reset of the game source", [] { TimeSource_Reset(1); }, reset},
      {"reconfigure of the global source",
       [&] { TimeSource_Reconfigure(0, 1, 1, &callback_, nullptr, 1, 1); }, reset},
      {"create under an unknown parent", [&] { EXPECT_EQ(Make(999, 1, 1), -1); }, gone},
      {"start of an unknown id", [] { TimeSource_Start(999); }, gone},
  };
  for (const Case& c : cases) {
    TakeLines();
    c.call();
    EXPECT_EQ(TakeLines(), c.line) << c.name;
  }
  // After all the refusals both script sources still exist, the game source is still active and
  // the count is 2, so no refused call had a side effect.
  EXPECT_TRUE(TimeSource_Exists(script));
  EXPECT_TRUE(TimeSource_Exists(child));
  EXPECT_EQ(StateOf(kTimeSourceGameId), kTimeSourceActive);
  EXPECT_EQ(TimeSource_DebugCount(), 2);
}

TEST_F(TimeSourcesTest, GettersAnswerMinusOneForUnknownIdsAndBuiltInRoots) {
  using Getter = double (*)(int32_t);
  struct Case {
    const char* name;
    Getter getter;
    double on_root_0;
    double on_root_1;
  };
  // Both roots answer -1 everywhere except for the state of the game source.
  const Case cases[] = {
      {"period", TimeSource_GetPeriod, -1, -1},
      {"completed", TimeSource_GetRepsCompleted, -1, -1},
      {"remaining", TimeSource_GetRepsRemaining, -1, -1},
      {"units", TimeSource_GetUnits, -1, -1},
      {"time remaining", TimeSource_GetTimeRemaining, -1, -1},
      {"state", TimeSource_GetState, -1, kTimeSourceActive},
      {"parent", TimeSource_GetParent, -1, -1},
  };
  for (const Case& c : cases) {
    TakeLines();
    EXPECT_EQ(c.getter(-1), -1) << c.name;
    // An unknown id and a root can both return -1. The console line tells them apart: it is
    // printed for the unknown id and not for the root.
    EXPECT_EQ(TakeLines(), "Error: Index -1 does not correspond to an existing time source\n") << c.name;
    EXPECT_EQ(c.getter(0), c.on_root_0) << c.name;
    EXPECT_EQ(c.getter(1), c.on_root_1) << c.name;
    EXPECT_EQ(TakeLines(), "") << c.name << ": a built-in source is no error";
  }
  const int32_t id = Make(kTimeSourceGameId, 1, kTimeSourceFrames);
  EXPECT_EQ(TimeSource_GetParent(id), 1);
  std::vector<int32_t> children;
  ASSERT_TRUE(TimeSource_GetChildren(1, &children));
  EXPECT_EQ(children, (std::vector<int32_t>{id}));
  EXPECT_FALSE(TimeSource_GetChildren(-1, &children));
  EXPECT_FALSE(TimeSource_Exists(-1));
  EXPECT_TRUE(TimeSource_Exists(0));
  EXPECT_TRUE(TimeSource_Exists(1));
  // Root 2 can be reached through TimeSource_Root but is not in the index, so it does not exist as
  // far as scripts can tell.
  EXPECT_FALSE(TimeSource_Exists(2));
}

// ---- Destroying ----------------------------------------------------------------------------

TEST_F(TimeSourcesTest, DestroyingATreeTakesEverySourceOfItOutOfTheIndex) {
  const int32_t top = Make(kTimeSourceGameId, 1, kTimeSourceFrames);
  const int32_t middle = Make(top, 1, kTimeSourceFrames);
  const int32_t leaf = Make(middle, 1, kTimeSourceFrames);
  const int32_t other = Make(kTimeSourceGameId, 1, kTimeSourceFrames);
  TimeSource_DestroyTree(top);
  for (int32_t id : {top, middle, leaf}) EXPECT_FALSE(TimeSource_Exists(id)) << id;
  EXPECT_TRUE(TimeSource_Exists(other));
  // The size is asserted because the next line reads element 0.
  ASSERT_EQ(TimeSource_Root(kTimeSourceGameId)->m_children.size(), 1u);
  EXPECT_EQ(TimeSource_Root(kTimeSourceGameId)->m_children[0]->m_id, other);
  // A leaf destroys alone; its parent can go after it.
  const int32_t a = Make(kTimeSourceGameId, 1, kTimeSourceFrames);
  const int32_t b = Make(a, 1, kTimeSourceFrames);
  // The child must go first, since destroying a source that still has children is refused.
  TimeSource_Destroy(b);
  TimeSource_Destroy(a);
  EXPECT_EQ(TakeLines().find("Error"), std::string::npos);
  EXPECT_FALSE(TimeSource_Exists(a));
  EXPECT_EQ(TimeSource_DebugCount(), 1);
}

TEST_F(TimeSourcesTest, ACallbackDestroyingItsOwnSourceFinishesAndTheSourceGoesAfterItsVisit) {
  struct Case {
    const char* name;
    bool tree;      // the source has a child and is destroyed as a tree
    bool cancel;    // a call-later source cancelling itself
  };
  const Case cases[] = {{"destroy", false, false}, {"destroy tree", true, false}, {"call_cancel", false, true}};
  for (const Case& c : cases) {
    // All three cases run in one fixture, so the sources and the fire log of the last case have to
    // be cleared by hand.
    TimeSource_ResetAll();
    Fired() = FireLog{};
    int32_t id = -1;
    int32_t child = -1;
    if (c.cancel) {
      id = TimeSource_CallLater(1, kTimeSourceFrames, &callback_, true);
    } else {
      // Endless repetitions matter here: a source that was wrongly left in place would fire again
      // at the second update instead of merely having run out.
      id = Make(kTimeSourceGameId, 1, kTimeSourceFrames, -1);
      if (c.tree) child = Make(id, 1, kTimeSourceFrames, -1);
      TimeSource_Start(id);
    }
    TimeSourceNode* parent = c.cancel ? TimeSource_Root(kTimeSourceCallLaterRootId) : TimeSource_Root(kTimeSourceGameId);
    bool gone_from_index = false;
    bool still_a_child = false;
    Fired().during = [&] {
      // Without this guard a firing child would run the destroy a second time on a source already
      // out of the index. Its call is still logged, so the count check below would report it.
      if (FiredCount() > 1) return;  // the child's firing, if any
      if (c.cancel) {
        TimeSource_CallCancel(id);
      } else if (c.tree) {
        TimeSource_DestroyTree(id);
      } else {
        TimeSource_Destroy(id);
      }
      // The index entry disappears as soon as destroy returns, while the node stays among its
      // parent's children until the callback is done.
      gone_from_index = !TimeSource_Exists(id) && (child < 0 || !TimeSource_Exists(child));
      still_a_child = parent->m_children.size() == 1;
    };
    Update(0, 1);
    // A call-later source was never in the index, so its absence there would say nothing about the
    // cancel.
    if (!c.cancel) {
      EXPECT_TRUE(gone_from_index) << c.name;
    }
    EXPECT_TRUE(still_a_child) << c.name << ": only marked while firing";
    EXPECT_TRUE(parent->m_children.empty()) << c.name;
    EXPECT_EQ(FiredCount(), 1) << c.name << ": a marked child does not fire";
    EXPECT_EQ(TakeLines().find("Error"), std::string::npos) << c.name;
    Update(0, 1);
    EXPECT_EQ(FiredCount(), 1) << c.name;
  }
}

TEST_F(TimeSourcesTest, AChildsCallbackDestroyingItsParentsTreeEndsTheWholeTreeSafely) {
  // The parent and a second child are not firing themselves, only below
  // them: the tree is marked, the firing child finishes, and the rest goes
  // without firing.
  const int32_t parent = Make(kTimeSourceGameId, 1000, kTimeSourceFrames, -1);
  const int32_t first = Make(parent, 1, kTimeSourceFrames, -1);
  const int32_t second = Make(parent, 1, kTimeSourceFrames, -1);
  const int32_t grandchild = Make(first, 1, kTimeSourceFrames, -1);
  TimeSource_Start(parent);
  bool parent_still_listed = false;
  Fired().during = [&] {
    Fired().during = nullptr;
    TimeSource_DestroyTree(parent);
    parent_still_listed = TimeSource_Root(kTimeSourceGameId)->m_children.size() == 1;
  };
  // All three sources below the parent are due in this update. The first one's callback marks the
  // tree, so the count stops at 1, and the nodes are deleted before Update returns.
  Update(0, 1);
  EXPECT_EQ(FiredCount(), 1) << "neither the grandchild nor the second child fires";
  EXPECT_TRUE(parent_still_listed) << "only marked while a child fires";
  for (int32_t id : {parent, first, second, grandchild}) EXPECT_FALSE(TimeSource_Exists(id)) << id;
  EXPECT_TRUE(TimeSource_Root(kTimeSourceGameId)->m_children.empty());
  EXPECT_EQ(TakeLines().find("Error"), std::string::npos);
  Update(0, 1);
  EXPECT_EQ(FiredCount(), 1);
}

TEST_F(TimeSourcesTest, ACallbackDestroyingASiblingThatHasNotFiredYetSkipsIt) {
  const int32_t first = Make(kTimeSourceGameId, 1, kTimeSourceFrames, -1);
  const int32_t second = Make(kTimeSourceGameId, 1, kTimeSourceFrames, -1);
  TimeSource_Start(first);
  TimeSource_Start(second);
  int32_t made = -1;
  Fired().during = [&] {
    Fired().during = nullptr;
    // The sibling is due in this same update and already leaves the index here, and the fire pass
    // then has to skip it.
    TimeSource_Destroy(second);
    // A new source at the end of the children waits for the next update.
    made = Make(kTimeSourceGameId, 1, kTimeSourceFrames, -1);
    TimeSource_Start(made);
  };
  Update(0, 1);
  EXPECT_EQ(FiredCount(), 1);
  EXPECT_FALSE(TimeSource_Exists(second));
  // The first source fires again and the new one for the first time: 1 + 2 = 3.
  Update(0, 1);
  EXPECT_EQ(FiredCount(), 3) << "the first and the new one";
  EXPECT_TRUE(TimeSource_Exists(made));
}

// A script may make each source the parent of the next, as deep as it likes:
// every operation over the chain (states, ticks, the fire pass, marking and
// deleting) walks it without running out of stack.
TEST_F(TimeSourcesTest, AChainOfSourcesAsDeepAsAScriptMakesIsWalkedWhole) {
  constexpr int32_t kDepth = 200000;
  std::vector<int32_t> chain;
  chain.reserve(kDepth);
  int32_t parent = kTimeSourceGameId;
  for (int32_t i = 0; i < kDepth; ++i) {
    parent = Make(parent, 1, kTimeSourceFrames, -1);
    // A failed creation returns -1, and using that as the next parent would make all later ones
    // fail too, so the test stops at once.
    ASSERT_GE(parent, 0);
    chain.push_back(parent);
  }
  const int32_t top = chain.front();
  const int32_t deepest = chain.back();
  EXPECT_EQ(TimeSource_DebugCount(), kDepth);

  struct Step {
    const char* name;
    void (*worker)(int32_t);
    int32_t deepest_state;
  };
  // The order matters, because each step needs the state left by the one before: pause needs
  // active sources and resume needs paused ones. The last start leaves the chain active for the
  // update below.
  const Step steps[] = {
      {"start", TimeSource_Start, kTimeSourceActive},   {"pause", TimeSource_Pause, kTimeSourcePaused},
      {"resume", TimeSource_Resume, kTimeSourceActive}, {"stop", TimeSource_Stop, kTimeSourceStopped},
      {"reset", TimeSource_Reset, kTimeSourceInitial},
      {"start again", TimeSource_Start, kTimeSourceActive},
  };
  for (const Step& step : steps) {
    step.worker(top);
    // The operation is applied at the top and checked only at the far end, which it reaches only
    // by passing through the whole chain.
    EXPECT_EQ(StateOf(deepest), step.deepest_state) << step.name;
  }

  // Every source fires, parent before child; the deepest one's callback
  // destroys the whole chain while all its ancestors are firing, so the
  // chain is only marked and the fire pass deletes it afterwards.
  bool marked_while_firing = false;
  Fired().during = [&] {
    // A call is logged before the action runs, so the count equals kDepth first inside the deepest
    // source's own firing, and the destroy happens there.
    if (FiredCount() < kDepth) return;
    Fired().during = nullptr;
    TimeSource_DestroyTree(top);
    marked_while_firing = TimeSource_Root(kTimeSourceGameId)->m_children.size() == 1;
  };
  // With a period of one frame the whole chain is due in a single update.
  Update(0, 1);
  EXPECT_EQ(FiredCount(), kDepth);
  EXPECT_TRUE(marked_while_firing);
  EXPECT_TRUE(TimeSource_Root(kTimeSourceGameId)->m_children.empty());
  EXPECT_FALSE(TimeSource_Exists(deepest));
  EXPECT_EQ(TimeSource_DebugCount(), 0);
  EXPECT_EQ(TakeLines().find("Error"), std::string::npos);

  // A chain left standing goes with the reset.
  parent = kTimeSourceGameId;
  // This chain is never started, so the reset has to delete initial sources at full depth without
  // any fire pass before it.
  for (int32_t i = 0; i < kDepth; ++i) parent = Make(parent, 1, kTimeSourceFrames, -1);
  TimeSource_ResetAll();
  EXPECT_EQ(TimeSource_DebugCount(), 0);
}

TEST_F(TimeSourcesTest, TheResetDeletesEverySourceButIdsAreNeverReused) {
  const int32_t a = Make(kTimeSourceGameId, 1, kTimeSourceFrames);
  Make(a, 1, kTimeSourceFrames);
  TimeSource_CallLater(1, kTimeSourceFrames, &callback_, true);
  EXPECT_EQ(TimeSource_DebugCount(), 3);
  TimeSource_ResetAll();
  EXPECT_EQ(TimeSource_DebugCount(), 0);
  EXPECT_FALSE(TimeSource_Exists(a));
  EXPECT_TRUE(TimeSource_Exists(kTimeSourceGlobalId));
  EXPECT_TRUE(TimeSource_Exists(kTimeSourceGameId));
  // The three sources took the ids a, a + 1 and a + 2. An id above those shows that the reset does
  // not start the numbering over, so an id a script kept from before cannot name a new source.
  EXPECT_GT(Make(kTimeSourceGameId, 1, kTimeSourceFrames), a + 2);
}

}  // namespace
}  // namespace time_source_test
