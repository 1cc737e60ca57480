// The time-source built-ins: handles and their refusals, the getters' answer
// of undefined for -1, argument counts, time_source_exists and call_cancel on
// call-later handles, children arrays, the bpm helpers; and a gamekit game
// whose script calls call_later and time_source_create with methods, run
// through real frames on the fake clock.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "core/console.h"
#include "engine/time_source_test_support.h"
#include "engine/vesker_main.h"
#include "engine/vesker_startup.h"
#include "gamekit/game_builder.h"
#include "io/buffer_table.h"
#include "pal/clock.h"
#include "value/exception.h"
#include "value/ref_array.h"
#include "support/struct_values.h"

namespace time_source_test {
namespace {

// Calls the built-ins by name through the function table, as a script does, so argument counts,
// argument kinds and the kind of the result are tested along with the work done. The tests then
// read the source itself through the TimeSource_ functions and Source(id).
class TimeSourceBuiltinsTest : public TimeSourceFixture {
 protected:
  // Calls the built-in; the result starts as the interpreter leaves it
  // (undefined). A raised error comes back as its text.
  static RValue CallTs(const char* name, std::vector<RValue> args, std::string* raised = nullptr) {
    RValue result;
    // A built-in that leaves its result alone must be distinguishable from one that writes to it.
    // The test of an unknown source in time_source_get_children relies on this start value.
    RValue_SetUndefined(&result);
    try {
      // An empty vector's data() need not be null, so a call without arguments passes null
      // explicitly beside its count of 0.
      BuiltinFunction_Call(BuiltinFunction_Find(name), &result, nullptr, nullptr, static_cast<int32_t>(args.size()),
                           args.empty() ? nullptr : args.data());
    } catch (const ZZKZLException& e) {
      // Without a `raised` string the error is swallowed here. A test that expects success has to
      // notice the failure from the result or the source's state.
      if (raised != nullptr) *raised = e.what();
    }
    // After an error this still holds what the built-in had written before it threw, and the
    // argument count test reads that value.
    return result;
  }
  // Builds the reference from the bare id without looking it up, so it can also name a root such
  // as 0.
  static RValue Handle(int32_t id) { return Ref(kTimeSourceRefTag, id); }
  // A handle of a new frames source under the game source.
  RValue Created(double period = 1) {
    // The source is made but not started: it stays in the initial state until a test calls
    // time_source_start.
    return CallTs("time_source_create", {Real(1), Real(period), Real(kTimeSourceFrames), callback_});
  }
  static bool IsUndefined(const RValue& v) { return RValue_GetKind(&v) == VALUE_UNDEFINED; }
};

TEST_F(TimeSourceBuiltinsTest, CreateAnswersAHandleAndTakesTheOptionalArguments) {
  const RValue plain = Created();
  ASSERT_EQ(RValue_GetKind(&plain), VALUE_REF);
  EXPECT_EQ(RValue_RefTag(&plain), kTimeSourceRefTag);
  const int32_t id = RValue_RefIndex(&plain);
  EXPECT_TRUE(TimeSource_Exists(id));
  EXPECT_EQ(TimeSource_GetRepsRemaining(id), 1) << "one repetition by default";
  EXPECT_EQ(Source(id)->m_expiryType, 1);

  RValue arguments = ArrayOf({4, 2});
  // The optional arguments follow the callback in this order: the argument array, the repetitions
  // (-1 repeats forever) and the expiry type. Each value here differs from the default or from the
  // plain source's, so a dropped argument would show.
  const RValue full = CallTs("time_source_create", {Handle(id), Real(0.5), Real(kTimeSourceSeconds), callback_,
                                                    arguments, Real(-1), Real(0)});
  const int32_t child = RValue_RefIndex(&full);
  EXPECT_EQ(TimeSource_GetParent(child), id) << "a handle names the parent";
  EXPECT_EQ(TimeSource_GetRepsRemaining(child), -1);
  EXPECT_EQ(Source(child)->m_expiryType, 0);
  EXPECT_EQ(Source(child)->m_argumentCount, 2);

  // An unknown parent: the handle of index 0xFFFFFFFF after the index line.
  TakeLines();
  // Unlike a wrong argument count, an unknown parent raises nothing. It prints a line and still
  // answers with a reference, whose index 0xFFFFFFFF reads as -1 in a signed 32-bit integer.
  const RValue failed = CallTs("time_source_create", {Real(999), Real(1), Real(1), callback_});
  EXPECT_EQ(RValue_GetKind(&failed), VALUE_REF);
  EXPECT_EQ(RValue_RefIndex(&failed), -1);
  EXPECT_EQ(TakeLines(), "Error: Index 999 does not correspond to an existing time source\n");
}

TEST_F(TimeSourceBuiltinsTest, CreateAndReconfigureRefuseOtherArgumentCounts) {
  const RValue h = Created(3);
  const int32_t id = RValue_RefIndex(&h);
  struct Case {
    const char* name;
    size_t count;
    const char* message;
  };
  const Case cases[] = {
      {"time_source_create", 3, "time_source_create: 4-7 arguments are required"},
      {"time_source_create", 8, "time_source_create: 4-7 arguments are required"},
      {"time_source_reconfigure", 3, "time_source_reconfigure: 4-7 arguments are required"},
      {"time_source_reconfigure", 8, "time_source_reconfigure: 4-7 arguments are required"},
  };
  const size_t children = TimeSource_Root(kTimeSourceGameId)->m_children.size();
  for (const Case& c : cases) {
    // The list holds eight arguments, and resize cuts it to three or keeps it whole, which is one
    // step outside the accepted 4-7 on either side. The period of 9 differs from the 3 that h was
    // made with, so a reconfigure that went ahead would show in TimeSource_GetPeriod.
    std::vector<RValue> args = {h, Real(9), Real(kTimeSourceFrames), callback_, ArrayOf({}), Real(2), Real(1),
                                Real(0)};
    args.resize(c.count);
    std::string raised;
    const RValue result = CallTs(c.name, args, &raised);
    EXPECT_NE(raised.find(c.message), std::string::npos) << c.name << " " << c.count << ": " << raised;
    // The result is checked for create alone: it holds the plain number -1, not a reference, even
    // though the call raised an error.
    if (std::string(c.name) == "time_source_create") {
      EXPECT_EQ(RValue_GetKind(&result), VALUE_REAL);
      EXPECT_EQ(result.val, -1);
    }
  }
  EXPECT_EQ(TimeSource_Root(kTimeSourceGameId)->m_children.size(), children);
  EXPECT_EQ(TimeSource_GetPeriod(id), 3) << "the reconfigure changed nothing";
}

TEST_F(TimeSourceBuiltinsTest, GettersAnswerUndefinedWhereTheWorkerAnswersMinusOne) {
  const RValue h = Created(4);
  struct Case {
    const char* name;
    double on_source;  // NaN: undefined
    double on_root_0;
    double on_root_1;
  };
  // NaN marks "undefined expected" in the table because no getter here should answer with it,
  // while -1 is just the worker's answer that must not come through. NaN compares unequal to
  // itself, so the check below needs std::isnan.
  const double undefined = std::nan("");
  // The source was never started, so its whole period of 4 is still remaining and its one
  // repetition is still to come. The state is the only getter that gives a number for root 1, and
  // root 0 gives undefined for all seven.
  const Case cases[] = {
      {"time_source_get_period", 4, undefined, undefined},
      {"time_source_get_reps_completed", 0, undefined, undefined},
      {"time_source_get_reps_remaining", 1, undefined, undefined},
      {"time_source_get_units", kTimeSourceFrames, undefined, undefined},
      {"time_source_get_time_remaining", 4, undefined, undefined},
      {"time_source_get_state", kTimeSourceInitial, undefined, kTimeSourceActive},
      {"time_source_get_parent", 1, undefined, undefined},
  };
  auto expect = [](const RValue& v, double want, const std::string& what) {
    if (std::isnan(want)) {
      EXPECT_TRUE(IsUndefined(v)) << what;
    } else {
      // The kind is checked before val is read. A failed ASSERT leaves only this lambda, so the
      // remaining getters are still tried.
      ASSERT_EQ(RValue_GetKind(&v), VALUE_REAL) << what;
      EXPECT_EQ(v.val, want) << what;
    }
  };
  for (const Case& c : cases) {
    // The same getter receives a handle for the source and for root 0, but a plain number for root
    // 1, so both ways of naming a source are covered.
    expect(CallTs(c.name, {h}), c.on_source, std::string(c.name) + " on a source");
    expect(CallTs(c.name, {Handle(0)}), c.on_root_0, std::string(c.name) + " on 0");
    expect(CallTs(c.name, {Real(1)}), c.on_root_1, std::string(c.name) + " on 1");
    expect(CallTs(c.name, {Real(-1)}), undefined, std::string(c.name) + " on -1");
  }
  // A source repeating forever has -1 remaining: undefined.
  const RValue forever = CallTs("time_source_create",
                                {Real(1), Real(1), Real(kTimeSourceFrames), callback_, ArrayOf({}), Real(-1)});
  EXPECT_TRUE(IsUndefined(CallTs("time_source_get_reps_remaining", {forever})));
  // The pause comes after the loop because the table expects root 1 to be active.
  CallTs("time_source_pause", {Real(1)});
  expect(CallTs("time_source_get_state", {Real(1)}), kTimeSourcePaused, "the paused game source");
}

TEST_F(TimeSourceBuiltinsTest, ARefOfAnotherTagIsATypeError) {
  std::string raised;
  // Index 1 is also the game source's id, so if the tag were ignored the call would find a source
  // and raise nothing. Only the tag can cause the refusal.
  CallTs("time_source_get_period", {Ref(kBufferRefTag, 1)}, &raised);
  EXPECT_NE(raised.find("time_source_get_period argument 1 incorrect type (buffer) expecting a time source"),
            std::string::npos)
      << raised;
  raised.clear();
  const RValue exists = CallTs("time_source_exists", {Ref(kBufferRefTag, 1)}, &raised);
  EXPECT_EQ(raised, "") << "time_source_exists takes it as -1";
  ASSERT_EQ(RValue_GetKind(&exists), VALUE_BOOL);
  EXPECT_EQ(exists.val, 0.0);
}

TEST_F(TimeSourceBuiltinsTest, CallLaterHandlesAreNotInTheIndexButCancel) {
  const RValue h = CallTs("call_later", {Real(2), Real(kTimeSourceFrames), callback_});
  ASSERT_EQ(RValue_RefTag(&h), kTimeSourceRefTag);
  // This is asked before the first Update, while the call is still pending, so the answer of false
  // does not come from the source having finished.
  const RValue exists = CallTs("time_source_exists", {h});
  ASSERT_EQ(RValue_GetKind(&exists), VALUE_BOOL);
  EXPECT_EQ(exists.val, 0.0);
  EXPECT_EQ(CallTs("time_source_exists", {Real(1)}).val, 1.0);
  // Looping when the fourth argument says so.
  const RValue looping = CallTs("call_later", {Real(1), Real(kTimeSourceFrames), callback_, Bool(true)});
  // One Update(0, 1) moves the frames sources on by one frame. The looping call has a period of 1
  // and fires in both updates; the other has a period of 2 and fires in the second, which gives 2
  // + 1 = 3.
  Update(0, 1);
  Update(0, 1);
  EXPECT_EQ(FiredCount(), 3) << "the looping one twice, the other once";
  CallTs("call_cancel", {looping});
  Update(0, 1);
  EXPECT_EQ(FiredCount(), 3);
  EXPECT_EQ(TakeLines(), "");
  // The call that does not loop has fired and is gone, so cancelling it reports its index as
  // unknown. Cancelling the looping one above printed nothing because it was still running.
  CallTs("call_cancel", {h});
  EXPECT_EQ(TakeLines(), "Error: Index " + std::to_string(RValue_RefIndex(&h)) +
                             " does not correspond to an existing time source\n");
  // Id 2 exists but is built in, so it is refused with a different line from the one for an
  // unknown index.
  CallTs("call_cancel", {Real(2)});
  EXPECT_EQ(TakeLines(), "Error: Cannot destroy a built-in time source\n");
}

TEST_F(TimeSourceBuiltinsTest, DestroyTakesTheTreeOnlyWhenTheSecondArgumentIsTrue) {
  const RValue parent = Created();
  const int32_t id = RValue_RefIndex(&parent);
  // The child is what makes the plain destroy refuse. Leaving out the second argument must act the
  // same as passing false.
  const RValue child = CallTs("time_source_create", {parent, Real(1), Real(1), callback_});
  TakeLines();
  const std::string refused =
      "Error: Cannot destroy the time source (index " + std::to_string(id) + ") until its children have been destroyed\n";
  CallTs("time_source_destroy", {parent});
  EXPECT_EQ(TakeLines(), refused);
  CallTs("time_source_destroy", {parent, Bool(false)});
  EXPECT_EQ(TakeLines(), refused);
  EXPECT_TRUE(TimeSource_Exists(id));
  CallTs("time_source_destroy", {parent, Bool(true)});
  EXPECT_EQ(TakeLines(), "");
  EXPECT_FALSE(TimeSource_Exists(id));
  EXPECT_FALSE(TimeSource_Exists(RValue_RefIndex(&child)));
}

TEST_F(TimeSourceBuiltinsTest, ChildrenComeAsAnArrayOfIdsAndAnUnknownSourceLeavesTheResultUnset) {
  const RValue a = Created();
  const RValue b = Created();
  RValue children = CallTs("time_source_get_children", {Real(1)});
  ASSERT_EQ(RValue_GetKind(&children), VALUE_ARRAY);
  ASSERT_EQ(children.pRefArray->length, 2);
  // The elements are plain numbers holding the ids, in the order the sources were created, so they
  // are compared through val and not RValue_RefIndex.
  EXPECT_EQ(children.pRefArray->pElements[0].val, RValue_RefIndex(&a));
  EXPECT_EQ(children.pRefArray->pElements[1].val, RValue_RefIndex(&b));
  // A source without children gives an empty array. That keeps it apart from an unknown source,
  // which leaves the result undefined.
  RValue none = CallTs("time_source_get_children", {a});
  ASSERT_EQ(RValue_GetKind(&none), VALUE_ARRAY);
  EXPECT_EQ(none.pRefArray->length, 0);
  TakeLines();
  EXPECT_TRUE(IsUndefined(CallTs("time_source_get_children", {Real(77)})));
  EXPECT_EQ(TakeLines(), "Error: Index 77 does not correspond to an existing time source\n");
}

TEST_F(TimeSourceBuiltinsTest, TheStateCommandsReachTheirWorkers) {
  // One source goes through the commands in turn, and each state checked differs from the one
  // before it, so a command that did nothing would fail its own check.
  const RValue h = Created(2);
  const int32_t id = RValue_RefIndex(&h);
  CallTs("time_source_start", {h});
  EXPECT_EQ(StateOf(id), kTimeSourceActive);
  CallTs("time_source_pause", {h});
  EXPECT_EQ(StateOf(id), kTimeSourcePaused);
  CallTs("time_source_resume", {h});
  EXPECT_EQ(StateOf(id), kTimeSourceActive);
  CallTs("time_source_stop", {h});
  EXPECT_EQ(StateOf(id), kTimeSourceStopped);
  CallTs("time_source_reset", {h});
  EXPECT_EQ(StateOf(id), kTimeSourceInitial);
  // The source was made with a period of 2 in frames, so both the period and the units have to
  // change for the next two checks to pass.
  CallTs("time_source_reconfigure", {h, Real(6), Real(kTimeSourceSeconds), callback_});
  EXPECT_EQ(TimeSource_GetPeriod(id), 6);
  EXPECT_EQ(TimeSource_GetUnits(id), kTimeSourceSeconds);
  EXPECT_EQ(TakeLines(), "");
}

// What a throwing number argument gives after it threw to a handler outside.
double g_thrownNumber = 0;

// Sets the flag that says a handler was found and still returns a usable number. A built-in that
// did not look at the flag would carry on with valid input and visibly do its work. The number
// sits in a global because this function has no parameter for it.
void ThrowingValueOf(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  vm::g_exception_state.handler_found = true;
  RValue_SetReal(result, g_thrownNumber);
}

// A number argument whose valueOf throws to a handler outside (giving what
// the call needs): the built-in stops there, so no source is made, and none
// is destroyed, started or reconfigured.
TEST_F(TimeSourceBuiltinsTest, ANumberThatThrowsToAHandlerOutsideStopsTheCall) {
  const RValue h = Created(2);
  const int32_t id = RValue_RefIndex(&h);
  const RValue thrower = StructWithValueOf(ThrowingValueOf);
  // `gives` suits the place where the thrower stands: 1 as a period or as the parent's id, a unit
  // constant as the units, h's own id as the source. For time_source_destroy, going on would
  // therefore really remove h, and the Exists check would fail.
  const struct {
    const char* name;
    std::vector<RValue> args;
    double gives;
  } cases[] = {
      {"time_source_create", {Real(1), thrower, Real(kTimeSourceFrames), callback_}, 1},
      {"time_source_create", {thrower, Real(1), Real(kTimeSourceFrames), callback_}, 1},
      {"call_later", {Real(1), thrower, callback_}, kTimeSourceFrames},
      {"time_source_reconfigure", {h, Real(6), thrower, callback_}, kTimeSourceSeconds},
      {"time_source_start", {thrower}, static_cast<double>(id)},
      {"time_source_destroy", {thrower}, static_cast<double>(id)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    g_thrownNumber = c.gives;
    const int32_t count = TimeSource_DebugCount();
    const RValue result = CallTs(c.name, c.args);
    EXPECT_TRUE(Exception_HandlerFound());
    // The flag has to be read first and then cleared, or the next case would start with it already
    // set.
    Exception_ResetState();
    EXPECT_NE(RValue_GetKind(&result), VALUE_REF) << "no handle";
    EXPECT_EQ(TimeSource_DebugCount(), count);
    EXPECT_TRUE(TimeSource_Exists(id));
    EXPECT_EQ(StateOf(id), kTimeSourceInitial);
    // In the reconfigure case the new period of 6 stands before the throwing units. A period that
    // is still 2 shows that nothing was stored before the later argument had been read.
    EXPECT_EQ(TimeSource_GetPeriod(id), 2);
    EXPECT_EQ(TimeSource_GetUnits(id), kTimeSourceFrames);
  }
}

// Numbers past the 32-bit range name no source and no unit or expiry type:
// cut to their low 32 bits they would be the source made here, frames and
// an expiry of 1.
TEST_F(TimeSourceBuiltinsTest, NumbersPastThe32BitRangeNameNoSourceOrType) {
  const RValue h = Created(2);
  const int32_t id = RValue_RefIndex(&h);
  // This is 2 to the power of 32. A double holds the sum with a small id exactly, so id + high
  // keeps the id in its low 32 bits without any rounding. The subtraction below tries the same on
  // the negative side.
  const double high = 4294967296.0;
  const double frames = kTimeSourceFrames;
  const double seconds = kTimeSourceSeconds;
  TakeLines();
  CallTs("time_source_start", {Real(id + high)});
  CallTs("time_source_destroy", {Real(id - high)});
  EXPECT_TRUE(TimeSource_Exists(id));
  EXPECT_EQ(StateOf(id), kTimeSourceInitial);
  EXPECT_EQ(CallTs("time_source_exists", {Real(id + high)}).val, 0.0);
  // An id out of range prints a line and raises nothing, whereas a unit or expiry type out of
  // range raises an error, which the table below looks for.
  EXPECT_NE(TakeLines().find("does not correspond to an existing time source"), std::string::npos);
  const struct {
    const char* name;
    std::vector<RValue> args;
    const char* refusal;
  } cases[] = {
      {"time_source_create", {Real(1), Real(1), Real(frames + high), callback_}, "unit type"},
      {"time_source_create",
       {Real(1), Real(1), Real(kTimeSourceFrames), callback_, ArrayOf({}), Real(1), Real(1 + high)},
       "expiry type"},
      {"time_source_reconfigure", {h, Real(6), Real(seconds + high), callback_}, "unit type"},
      {"call_later", {Real(1), Real(frames + high), callback_}, "unit type"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int32_t count = TimeSource_DebugCount();
    std::string raised;
    const RValue result = CallTs(c.name, c.args, &raised);
    EXPECT_NE(raised.find(c.refusal), std::string::npos) << raised;
    EXPECT_NE(RValue_GetKind(&result), VALUE_REF) << "no handle";
    EXPECT_EQ(TimeSource_DebugCount(), count);
    // The reconfigure case asks for seconds plus the offset, so units cut to 32 bits would turn
    // this source from frames into seconds.
    EXPECT_EQ(TimeSource_GetUnits(id), kTimeSourceFrames);
    TakeLines();
  }
}

TEST_F(TimeSourceBuiltinsTest, TheBpmHelpersConvertBothWaysAndGiveInfinityForZeroOrLess) {
  struct Case {
    const char* name;
    double in;
    double out;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // Both directions are 60 divided by the input: 60 / 0.5 = 120, 60 / 120 = 0.5 and 60 / 2 = 30.
  // The input of -60 would give -1 by that formula, so it proves that negative values are caught
  // as well as zero. These results are exact in a double and can be compared with ==.
  const Case cases[] = {
      {"time_seconds_to_bpm", 0.5, 120}, {"time_bpm_to_seconds", 120, 0.5}, {"time_seconds_to_bpm", 2, 30},
      {"time_seconds_to_bpm", 0, inf},   {"time_bpm_to_seconds", 0, inf},   {"time_bpm_to_seconds", -60, inf},
  };
  for (const Case& c : cases) {
    const RValue r = CallTs(c.name, {Real(c.in)});
    ASSERT_EQ(RValue_GetKind(&r), VALUE_REAL) << c.name;
    EXPECT_EQ(r.val, c.out) << c.name << "(" << c.in << ")";
  }
}

// ---- A game that uses them --------------------------------------------------------

std::vector<std::string>& GameLines() {
  // The console callback receives only the text, so the lines are collected in storage that a
  // plain function can reach. It outlives a single test, which is why SetUp clears it.
  static std::vector<std::string> lines;
  return lines;
}
void CollectGameLine(const char* text) { GameLines().emplace_back(text); }

// Runs a built game file through the engine's own entry point and watches in which turn each text
// is printed. The engine is reset before and after, so no state passes between this test and the
// others.
class TimeSourceGameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Vesker_ResetEngine();
    GameLines().clear();
    Console_SetOutputCallback(CollectGameLine);
  }
  void TearDown() override {
    Vesker_ResetEngine();
    Console_SetOutputCallback(nullptr);
    std::remove(path_.c_str());
  }

  // Pushes method(self, script) for script index `script`.
  static std::string MethodOf(int32_t script) {
    // Arguments are pushed last to first: the script goes on the stack before the -1 that stands
    // for self. A script reference is 100000 plus its index, so script 1 becomes 100001. The
    // resulting method stays on the stack as an argument for the next call.
    return "push.d " + std::to_string(100000 + script) + "\nconv.d.v\npush.d -1\nconv.d.v\ncall.i method 2\n";
  }
  static std::string PushNumber(double d) { return "push.d " + std::to_string(d) + "\nconv.d.v\n"; }
  // The text goes between the quotes unescaped, so it must not contain a quote itself. The final
  // popz drops the call's return value and leaves the stack as it was.
  static std::string Print(const std::string& text) {
    return "push.s \"" + text + "\"\nconv.s.v\ncall.i show_debug_message 1\npopz.v\n";
  }

  // Runs the game for `turns` turns; the turns in which each of the texts
  // was printed.
  std::vector<std::vector<int>> Run(const gamekit::GameDesc& desc, int turns, const std::vector<std::string>& texts) {
    const std::vector<uint8_t> bytes = gamekit::BuildGame(desc).bytes;
    // The file name contains the test's name, so two tests of this class do not write the same
    // file.
    path_ = std::string(ENGINE_TEST_DATA_DIR) + "/time_source_game_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".win";
    // The stream is a temporary that closes at the end of this statement. The whole game is
    // therefore on disk before Vesker_Run opens it.
    std::ofstream(path_, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // The after_turn lambda captures nothing and gets this through the user pointer. Watch lives
    // on this stack frame, which is enough because Vesker_Run returns before it goes out of scope.
    struct Watch {
      const std::vector<std::string>* texts;
      std::vector<std::vector<int>> seen;
      int turn = 0;
    } watch{&texts, std::vector<std::vector<int>>(texts.size()), 0};
    VeskerRunOptions options;
    options.max_turns = turns;
    options.user = &watch;
    options.after_turn = [](void* user) {
      auto* w = static_cast<Watch*>(user);
      // Counting comes before matching, so turns are numbered from 1, and lines printed while the
      // game was starting up count for turn 1.
      ++w->turn;
      for (const std::string& line : GameLines()) {
        for (size_t i = 0; i < w->texts->size(); ++i) {
          // The whole line must match, with the newline that show_debug_message adds. A text
          // printed twice in a turn is recorded twice, so the size checks in the test also rule
          // out double firing.
          if (line == (*w->texts)[i] + "\n") w->seen[i].push_back(w->turn);
        }
      }
      // Without this, a line would be counted again in each later turn.
      GameLines().clear();
    };
    std::vector<const char*> argv = {"vesker", "-game", path_.c_str()};
    Vesker_Run(static_cast<int>(argv.size()), argv.data(), options);
    return watch.seen;
  }

  // The clock must be declared before the scope that points to it: members are built in this order
  // and destroyed in reverse, so the scope ends while the clock still exists.
  pal::FakeClock clock_{1000000};
  pal::ScopedClock scoped_clock_{&clock_};
  std::string path_;
};

// Appends a code entry with the given name and listing (locals counted from
// the listing).
void AddTimerCode(gamekit::GameDesc* desc, const char* name, const std::string& listing) {
  gamekit::CodeBlockDesc block;
  block.name = name;
  block.listing = listing;
  desc->code.push_back(block);
}

TEST_F(TimeSourceGameTest, ScriptMethodsFireThroughRealFrames) {
  gamekit::GameDesc desc;
  desc.header.game_name = "time_source_game";
  AddTimerCode(&desc, "gml_Script_scr_every_tenth", Print("tenth") + "exit.i\n");
  AddTimerCode(&desc, "gml_Script_scr_third_frame", Print("third frame") + "exit.i\n");
  // The order of these two entries gives the script indexes 0 and 1 that MethodOf uses below.
  desc.scripts.push_back({"scr_every_tenth", "gml_Script_scr_every_tenth"});
  desc.scripts.push_back({"scr_third_frame", "gml_Script_scr_third_frame"});
  // Create: call_later(0.1, seconds, method(self, scr_every_tenth), true);
  // self.ts = time_source_create(time_source_game, 3, frames,
  //                              method(self, scr_third_frame));
  // time_source_start(self.ts).
  const std::string create = PushNumber(1) + MethodOf(0) + PushNumber(kTimeSourceSeconds) + PushNumber(0.1) +
                             "call.i call_later 4\npopz.v\n" + MethodOf(1) + PushNumber(kTimeSourceFrames) +
                             PushNumber(3) + PushNumber(kTimeSourceGameId) +
                             "call.i time_source_create 4\npop.v.v self.ts\n" +
                             "push.v self.ts\ncall.i time_source_start 1\npopz.v\n" + Print("created") + "exit.i\n";
  AddTimerCode(&desc, "gml_Object_timer_Create_0", create);
  gamekit::ObjectDesc object;
  object.name = "timer";
  // The 2 is the index of the Create entry in desc.code, after the two script entries, so code
  // added before it would shift the number.
  object.events.push_back({0, 0, 2});
  desc.objects.push_back(object);
  gamekit::RoomDesc room;
  room.speed = 50;  // 20,000 µs a frame on the fake clock
  desc.header.game_speed = 50;
  gamekit::RoomInstanceDesc instance;
  room.instances.push_back(instance);
  desc.rooms.push_back(room);
  desc.header.last_instance_id = 100002;

  // At 20,000 µs a frame, 0.1 s is five frames. A first firing up to six turns after creation and
  // four more at intervals of five need 26 turns after it, so 32 leave room for the five firings
  // required below.
  const std::vector<std::vector<int>> seen = Run(desc, 32, {"created", "tenth", "third frame"});
  ASSERT_EQ(seen[0].size(), 1u) << "the instance was created once";
  const int created = seen[0][0];
  // The frames source fires once, at its third update (the first one runs in
  // the turn that created it).
  ASSERT_EQ(seen[2].size(), 1u);
  // The updates fall in the turns created, created + 1 and created + 2, and the third one
  // completes the period of 3.
  EXPECT_EQ(seen[2][0], created + 2);
  // The call-later source fires every five frames of real time (0.1 s).
  ASSERT_GE(seen[1].size(), 5u);
  for (size_t i = 1; i < seen[1].size(); ++i) EXPECT_EQ(seen[1][i] - seen[1][i - 1], 5) << i;
  // The first firing may come one turn later than the five-frame period, because only the distance
  // between firings is fixed exactly.
  EXPECT_LE(seen[1][0] - created, 6);
}

}  // namespace
}  // namespace time_source_test
