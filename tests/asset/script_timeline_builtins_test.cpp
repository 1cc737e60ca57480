// The script and timeline built-ins on a gamekit game: function ids of
// built-ins and scripts, method values, script_execute and
// script_execute_ext with their offsets, counts and argument padding, and
// timelines made, deleted (renumbering the rest) and edited moment by
// moment.
#include <functional>
#include <string>
#include <vector>

#include "asset_fixture.h"
#include "support/struct_values.h"
#include "value/exception.h"
#include "value/method.h"
#include "vm/builtin_variables.h"
#include "asset/resource_handlers.h"
#include "vm/calls.h"
#include "vm/interpreter.h"
#include "vm/script.h"
#include "world/timeline.h"

namespace {

using asset_test::AssetGameTest;
using asset_test::Num;
using asset_test::Ref;
using asset_test::kSpriteTag;

// Script references in these tests carry a full function id, as in Ref(kScriptTag, 100002), while
// timeline references carry the plain timeline index.
constexpr uint32_t kScriptTag = 0x01000006u;
constexpr uint32_t kTimelineTag = 0x01000008u;

// Scripts 1 to 3 (function ids 100001 to 100003) answer argument_count,
// argument0 and argument1.
gamekit::GameDesc ScriptGame(bool with_callers = false) {
  gamekit::GameDesc d = gamekit::MinimalGameDesc("exit.i\n");
  const char* listings[][2] = {{"scr_count", "push.b.v argument_count\nret.v\n"},
                               {"scr_first", "push.v builtin.argument0\nret.v\n"},
                               {"scr_second", "push.v builtin.argument1\nret.v\n"},
                               // Scripts 4 and 5 (with_callers): script_execute from running
                               // code, of scr_second(1, "b") and of a script that does not exist.
                               {"scr_through",
                                "push.s \"b\"\nconv.s.v\npush.d 1\nconv.d.v\npush.i 100003\nconv.i.v\n"
                                "call.i script_execute 3\nret.v\n"},
                               {"scr_missing", "push.i 100009\nconv.i.v\ncall.i script_execute 1\nret.v\n"}};
  // A script's place in the list decides its id: scr_count is script 1 with function id 100001,
  // and so on down. The tests use these numbers directly, so a listing put in the middle would
  // shift the later ones.
  for (const auto& l : listings) {
    // A prefix test on the name. The break drops scr_through and whatever follows it, so listings
    // that need with_callers have to stay last.
    if (!with_callers && std::string(l[0]).rfind("scr_through", 0) == 0) break;
    gamekit::CodeBlockDesc code;
    code.name = std::string("gml_Script_") + l[0];
    code.listing = l[1];
    d.code.push_back(code);
    d.scripts.push_back({l[0], code.name, false});
  }
  // tl_0 to tl_3 start without moments, and they make 4 the first index that timeline_add gives
  // out.
  for (int i = 0; i < 4; ++i) {
    gamekit::TimelineDesc t;
    t.name = "tl_" + std::to_string(i);
    d.timelines.push_back(t);
  }
  return d;
}

// A built-in that reads three arguments without looking at the count: the
// kinds it saw.
std::vector<uint32_t> g_seen_kinds;
// Starts at -1, a count no call gives, so that a built-in that has not run yet can't pass for one
// called with no arguments.
int32_t g_seen_argc = -1;
// Nothing here is guarded by argc, so the caller must supply three readable slots whatever the
// count says. The answer 3.0 shows that the body ran, and each call overwrites what the one before
// recorded.
void ReadsThree(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  g_seen_argc = argc;
  g_seen_kinds = {RValue_GetKind(&args[0]), RValue_GetKind(&args[1]), RValue_GetKind(&args[2])};
  RValue_SetReal(result, 3.0);
}

// Loads the script game afresh for each test and turns answers into text for comparing. The
// timeline fixture derives from it as well, because moments are filled with these same scripts.
class ScriptBuiltinsTest : public AssetGameTest {
 protected:
  // Script_Prepare comes last because it works on the scripts the load has brought in. A failed
  // ASSERT here also keeps the test body from running on a half-loaded game.
  void SetUp() override {
    AssetGameTest::SetUp();
    // The scripts read argument_count.
    Variable_BuiltIn_Init();
    ASSERT_TRUE(Load(ScriptGame(WithCallers()))) << GameLoad_LastError();
    ASSERT_TRUE(Script_Prepare());
  }
  // Asked from SetUp, when the object is fully constructed, so a derived fixture's override takes
  // effect. Asked from this class's constructor, it would still give the answer below.
  virtual bool WithCallers() const { return false; }
  static double Id(const char* builtin) { return BuiltinFunction_Find(builtin); }
  // A value that isn't a string comes back as its kind number, so a wrong answer shows up as a
  // readable mismatch and pRefString is not read from a value that holds none.
  std::string Text(const RValue& v) {
    return v.kind == VALUE_STRING ? RefString_Text(v.pRefString) : "<kind " + std::to_string(v.kind) + ">";
  }
  static std::vector<RValue> Values(std::initializer_list<RValue> values) { return values; }
  RValue Array(std::vector<RValue> items) { return StrArray(items); }
};

TEST_F(ScriptBuiltinsTest, ExistsAndNamesOverFunctionIds) {
  // Small numbers count as script indices for script_exists: 3 is the last of scripts 0 to 3, and
  // 4 is already past the end. script_get_name below reads a small number as a built-in's index
  // instead.
  struct Case {
    RValue id;
    double exists;
  } cases[] = {{Num(0), 1}, {Num(100000), 1}, {Num(3), 1}, {Num(4), 0}, {Num(-5), 0}, {Num(100003), 1},
               {Num(200002), 0}, {Ref(kScriptTag, 100002), 1}, {Ref(kSpriteTag, 0), 0}};
  for (Case& c : cases) EXPECT_EQ(Real("script_exists", {c.id}), c.exists) << c.id.val;
  // A reference of another type is simply "no" here and reports nothing, whereas script_get_name
  // raises an error for the same value.
  EXPECT_EQ(Raised("script_exists", {Ref(kSpriteTag, 0)}), "");
  EXPECT_EQ(Text(Call("script_get_name", {Num(0)})), BuiltinFunction_Record(0)->name);
  // Two different answers for ids that name nothing: a negative id or a missing script gives
  // "<undefined>", and an id from the built-in count up to 99999 gives "<unknown>".
  EXPECT_EQ(Text(Call("script_get_name", {Num(-1)})), "<undefined>");
  EXPECT_EQ(Text(Call("script_get_name", {Num(BuiltinFunction_Count())})), "<unknown>");
  EXPECT_EQ(Text(Call("script_get_name", {Num(99999)})), "<unknown>");
  EXPECT_EQ(Text(Call("script_get_name", {Num(100002)})), "scr_first");
  EXPECT_EQ(Text(Call("script_get_name", {Num(100009)})), "<undefined>");
  EXPECT_EQ(Raised("script_get_name", {Ref(kSpriteTag, 0)}),
            "script_get_name argument 1 incorrect type (sprite) expecting a script");
  RValue method;
  RValue_SetUndefined(&method);
  ASSERT_TRUE(VM_MakeFunctionMethod(100003, &method));
  EXPECT_EQ(Text(Call("script_get_name", {method})), "scr_second");
}

// The first value picks the callee and is not passed on, so three values give an argument_count of
// 2, with the number 1 as argument0 and "a" as argument1.
TEST_F(ScriptBuiltinsTest, ExecutePassesTheArgumentsFromTheSecondOn) {
  EXPECT_EQ(Real("script_execute", {Num(100001)}), 0.0) << "argument_count 0";
  EXPECT_EQ(Real("script_execute", {Num(100001), Num(1), Str("a")}), 2.0);
  EXPECT_EQ(Real("script_execute", {Num(100002), Num(1), Str("a")}), 1.0);
  EXPECT_EQ(Text(Call("script_execute", {Ref(kScriptTag, 100003), Num(1), Str("a")})), "a");
  RValue method;
  RValue_SetUndefined(&method);
  ASSERT_TRUE(VM_MakeFunctionMethod(100002, &method));
  EXPECT_EQ(Real("script_execute", {method, Num(42)}), 42.0);
  // A built-in by its index runs as itself.
  EXPECT_EQ(Real("script_execute", {Num(Id("room_exists")), Num(0)}), 1.0);
  // The report names room_get_name, the callee, not script_execute. script_execute_ext differs in
  // this, as the end of its own test shows.
  EXPECT_EQ(Raised("script_execute", {Num(Id("room_get_name")), Ref(kSpriteTag, 0)}),
            "room_get_name argument 1 incorrect type (sprite) expecting a room");
  // The count is the first index past the last built-in, so this is the nearest id that must fail.
  EXPECT_EQ(Raised("script_execute", {Num(BuiltinFunction_Count())}), "Trying to execute non-existing script.");
  EXPECT_EQ(Raised("script_execute", {Num(100009)}), "Trying to execute non-existing script.");
  EXPECT_EQ(Raised("script_execute", {}), "script_execute() - wrong number of arguments");
  // When the reporter returns, the id -1 names nothing.
  EXPECT_EQ(Raised("script_execute", {Ref(kSpriteTag, 0)}),
            "script_execute argument 1 incorrect type (sprite) expecting a script\n"
            "Trying to execute non-existing script.");
}

class ScriptExecuteFromCodeTest : public ScriptBuiltinsTest {
 protected:
  bool WithCallers() const override { return true; }
};

// Called from running code, the script is entered by the interpreter's loop
// (no interpreter entry of its own); a missing script still reaches the
// handler's message.
TEST_F(ScriptExecuteFromCodeTest, CallsTheScriptInTheSameLoop) {
  // The rest of the test depends on this: F_ScriptExecute has to be the handler the VM holds as
  // its script call.
  ASSERT_EQ(VM_ScriptCallBuiltin(), &F_ScriptExecute);
  RValue result;
  RValue_SetUndefined(&result);
  const uint64_t runs = vm::g_interp.loop_runs;
  // Script_Perform takes the script index 4, while the code inside passes function id 100003. That
  // code pushes its arguments last to first, "b", then 1, then the id, so scr_second finds "b" in
  // argument1. The one loop run counted is this outer entry; a nested interpreter would make it
  // two.
  ASSERT_TRUE(Script_Perform(4, nullptr, nullptr, 0, &result, nullptr));
  EXPECT_EQ(vm::g_interp.loop_runs - runs, 1u);
  EXPECT_EQ(Text(result), "b");
  // The result holds a string here, so it is released before the next call writes to the same
  // variable.
  RValue_Free(&result);
  EXPECT_EQ(RaisedBy([&] { Script_Perform(5, nullptr, nullptr, 0, &result, nullptr); }),
            "Trying to execute non-existing script.");
  RValue_Free(&result);
}

TEST_F(ScriptBuiltinsTest, ExecuteExtTakesASliceOfTheArray) {
  const RValue arr = Array({Num(1), Str("a"), Num(3)});
  // The count is cut to what the array holds: offset 1 with count 100 passes 3 - 1 = 2 values. An
  // offset equal to the length is allowed and passes none, and a negative count also passes none.
  // Without a count, the slice runs to the end.
  struct Case {
    std::vector<RValue> extra;  // offset, count
    double count, first;
  } cases[] = {{{}, 3, 1}, {{Num(1)}, 2, NAN}, {{Num(1), Num(2)}, 2, NAN}, {{Num(1), Num(1)}, 1, NAN},
               {{Num(1), Num(100)}, 2, NAN}, {{Num(3)}, 0, NAN}, {{Num(0), Num(-4)}, 0, NAN}, {{Num(2)}, 1, 3}};
  for (const Case& c : cases) {
    std::vector<RValue> args = {Num(100001), arr};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    EXPECT_EQ(Real("script_execute_ext", args), c.count) << c.extra.size();
    // NAN marks the rows whose first value is the string "a" or is absent, which Real could not
    // compare. It is unequal even to itself, hence isnan.
    if (!std::isnan(c.first)) {
      args[0] = Num(100002);
      EXPECT_EQ(Real("script_execute_ext", args), c.first);
    }
  }
  EXPECT_EQ(Text(Call("script_execute_ext", {Num(100002), arr, Num(1)})), "a");
  EXPECT_EQ(Real("script_execute_ext", {Num(100001)}), 0.0) << "no array: no values";
  EXPECT_EQ(Raised("script_execute_ext", {Num(100001), arr, Num(4)}), "array base offset 4 is out of range 0..3");
  EXPECT_EQ(Raised("script_execute_ext", {Num(100001), arr, Num(-1)}), "array base offset -1 is out of range 0..3");
  EXPECT_EQ(Raised("script_execute_ext", {Num(100001), Num(5)}), "script_execute_ext : argument 2 is not an array");
  // Something that isn't an array has length 0 in the range check, and that check comes before the
  // type check. With offset 3 the range is reported; with the default offset 0, as above, the type
  // is.
  EXPECT_EQ(Raised("script_execute_ext", {Num(100001), Num(5), Num(3)}), "array base offset 3 is out of range 0..0");
  EXPECT_EQ(Raised("script_execute_ext", {}), "script_execute_ext() - wrong number of arguments");
  // The array is left as it was.
  EXPECT_EQ(arr.pRefArray->length, 3);
  EXPECT_EQ(Text(arr.pRefArray->pElements[1]), "a");
  // A built-in keeps script_execute_ext as the running built-in.
  EXPECT_EQ(Raised("script_execute_ext", {Num(Id("room_get_name")), Array({Ref(kSpriteTag, 0)})}),
            "script_execute_ext argument 1 incorrect type (sprite) expecting a room");
}

// What a number argument's valueOf does while script_execute_ext runs, and
// the number it gives.
std::function<void()> g_executeNumberAction;
double g_executeNumber = 0.0;

// A built-in is a plain function and can't capture anything, so the action and the number reach it
// through globals. The action runs before the number is given, and an empty one is skipped, since
// calling an empty std::function throws.
void ExecuteActingNumber(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  if (g_executeNumberAction) g_executeNumberAction();
  RValue_SetReal(result, g_executeNumber);
}

// The function, the offset or the count is a struct whose valueOf empties
// the array: the slice is taken from the array as it stands after the reads
// (before, the callee got the freed elements); one that throws to a handler
// outside calls nothing.
TEST_F(ScriptBuiltinsTest, ExecuteExtTakesItsSliceAfterTheNumbersAreRead) {
  struct Case {
    std::vector<double> args;  // function, offset, count (the array goes second)
    size_t struct_at;
    // -999 means no answer is checked, because the call ends in a report.
    double emptied;       // the answer (argument_count) once the array is emptied
    const char* raised;  // and the report
  };
  // With the array emptied, offset 1 falls outside 0..0 and is reported. Offset 0 still fits, so a
  // count of 3 is cut to 0 and the script runs with no arguments. In the last row the function
  // itself is the struct.
  const Case cases[] = {
      {{100001, 1}, 1, -999, "array base offset 1 is out of range 0..0"},
      {{100001, 0, 3}, 2, 0, ""},
      {{100001}, 0, 0, ""},
  };
  for (const Case& c : cases) {
    for (const bool throws : {false, true}) {
      SCOPED_TRACE(std::to_string(c.struct_at) + (throws ? " throws" : ""));
      const RValue arr = Array({Num(1), Num(2), Num(3)});
      std::vector<RValue> args;
      for (double a : c.args) args.push_back(Num(a));
      args.insert(args.begin() + 1, arr);
      g_executeNumber = c.args[c.struct_at];
      // struct_at counts without the array, which sits at position 1: 0 stays 0, while 1 becomes 2
      // and 2 becomes 3.
      args[c.struct_at == 0 ? 0 : c.struct_at + 1] = StructWithValueOf(ExecuteActingNumber);
      if (throws) {
        // Stands for a throw that has found its handler outside the call, without running any
        // throwing code.
        g_executeNumberAction = [] { vm::g_exception_state.handler_found = true; };
      } else {
        g_executeNumberAction = [&arr] { Array_Resize(arr.pRefArray, 0); };
      }
      RValue result;
      const std::string raised = RaisedBy([&] { result = Call("script_execute_ext", args); });
      // The action refers to arr, which goes away at the end of this round, so it is dropped here.
      // The exception state is reset too, or the next round would begin with a handler already
      // found.
      g_executeNumberAction = nullptr;
      Exception_ResetState();
      if (throws) {
        EXPECT_EQ(raised, "");
        EXPECT_EQ(RValue_GetKind(&result), VALUE_UNDEFINED) << "nothing called";
      } else {
        EXPECT_EQ(raised, c.raised);
        if (c.emptied != -999) {
          ASSERT_EQ(RValue_GetKind(&result), VALUE_REAL);
          EXPECT_EQ(result.val, c.emptied);
        }
      }
    }
  }
}

TEST_F(ScriptBuiltinsTest, ACalleeReadingMoreThanItWasGivenReadsUndefined) {
  // Has to be registered before Id looks it up by name.
  BuiltinFunction_Add("test_reads_three", ReadsThree, 3);
  const double id = Id("test_reads_three");
  EXPECT_EQ(Real("script_execute", {Num(id), Num(5)}), 3.0);
  EXPECT_EQ(g_seen_argc, 1);
  EXPECT_EQ(g_seen_kinds, (std::vector<uint32_t>{VALUE_REAL, VALUE_UNDEFINED, VALUE_UNDEFINED}));
  // Offset 3 of a three-element array leaves an empty slice, so the callee gets a count of 0 and
  // three undefined slots, not the array's 1, 2 and 3.
  EXPECT_EQ(Real("script_execute_ext", {Num(id), Array({Num(1), Num(2), Num(3)}), Num(3)}), 3.0);
  EXPECT_EQ(g_seen_argc, 0);
  EXPECT_EQ(g_seen_kinds, (std::vector<uint32_t>{VALUE_UNDEFINED, VALUE_UNDEFINED, VALUE_UNDEFINED}));
}

class TimelineBuiltinsTest : public ScriptBuiltinsTest {
 protected:
  // A missing timeline and one without moments both give an empty list, so a test that must tell
  // them apart needs timeline_size or timeline_exists.
  std::vector<int32_t> Times(int32_t index) {
    std::vector<int32_t> out;
    const CTimeLine* line = TimeLine_Get(index);
    for (int32_t i = 0; line != nullptr && i < line->GetMomentCount(); ++i) out.push_back(line->GetMomentTime(i));
    return out;
  }
};

TEST_F(TimelineBuiltinsTest, AddedTimelinesAreReferencesNamedByTheirIndex) {
  for (int32_t n : {4, 5}) {
    const RValue ref = Call("timeline_add");
    ASSERT_EQ(ref.kind, VALUE_REF);
    EXPECT_EQ(RValue_RefTag(&ref), kTimelineTag);
    EXPECT_EQ(RValue_RefIndex(&ref), n);
    EXPECT_EQ(Text(Call("timeline_get_name", {ref})), "__newtimeline" + std::to_string(n));
  }
  EXPECT_EQ(Real("timeline_exists", {Ref(kTimelineTag, 5)}), 1.0);
  EXPECT_EQ(Real("timeline_exists", {Ref(kSpriteTag, 5)}), 0.0);
  EXPECT_EQ(Raised("timeline_exists", {Ref(kSpriteTag, 5)}), "");
  EXPECT_EQ(Text(Call("timeline_get_name", {Num(9)})), "<undefined>");
}

TEST_F(TimelineBuiltinsTest, DeletingRenumbersTheLaterTimelines) {
  // Index 1 is deleted twice, but each time it is another timeline: first tl_1, then tl_2, which
  // has moved down. tl_0 and tl_3 remain, at 0 and 1.
  EXPECT_EQ(Real("timeline_delete", {Num(1)}), 1.0);
  EXPECT_EQ(Real("timeline_exists", {Num(3)}), 0.0);
  EXPECT_EQ(Text(Call("timeline_get_name", {Num(1)})), "tl_2");
  EXPECT_EQ(Real("timeline_delete", {Num(1)}), 1.0);
  EXPECT_EQ(Text(Call("timeline_get_name", {Num(1)})), "tl_3");
  EXPECT_EQ(Raised("timeline_delete", {Num(3)}), "Trying to delete non-existing timeline.");
  // The limit is still 4 after two deletions. So -1 is outside the range and is reported, while 3
  // is inside it but empty and answers -1.
  EXPECT_EQ(Raised("timeline_size", {Num(-1)}),
            "timeline_size argument 1 invalid reference to (timeline) - requested -1 max is 4");
  EXPECT_EQ(Real("timeline_size", {Num(3)}), -1.0) << "an empty slot";
  EXPECT_EQ(Real("timeline_max_moment", {Num(3)}), -1.0);
}

TEST_F(TimelineBuiltinsTest, MomentsInsertInOrderAndClearKeepingTheCount) {
  RValue method;
  RValue_SetUndefined(&method);
  ASSERT_TRUE(VM_MakeFunctionMethod(100002, &method));
  // Added out of order on purpose: 10, then 5, which goes in front, then 10 again, which changes
  // nothing because that moment is taken.
  Call("timeline_moment_add_script", {Num(0), Num(10), Num(100001)});
  Call("timeline_moment_add_script", {Num(0), Num(5), method});
  Call("timeline_moment_add_script", {Num(0), Num(10), Num(100003)});
  EXPECT_EQ(Times(0), (std::vector<int32_t>{5, 10}));
  // Kept across the edits that follow, which change this timeline in place. It must not be used
  // after a timeline_delete.
  const CTimeLine* line = TimeLine_Get(0);
  // A moment's entry is the function id shifted left by one with the low bit set, so 100002 is
  // stored as 200005. An entry of 0 means the moment has no script.
  EXPECT_EQ(line->GetMomentEvent(0), (100002u << 1) | 1u);
  EXPECT_EQ(line->GetMomentEvent(1), (100001u << 1) | 1u) << "the first script stays at 10";
  Call("timeline_moment_clear", {Num(0), Num(7)});
  EXPECT_EQ(Times(0), (std::vector<int32_t>{5, 10}));
  // The later moment moves down over the cleared one, but the count stays 2. The last slot keeps
  // its time and loses its script, so the times 5, 10 become 10, 10.
  Call("timeline_moment_clear", {Num(0), Num(5)});
  EXPECT_EQ(Real("timeline_size", {Num(0)}), 2.0);
  EXPECT_EQ(Times(0), (std::vector<int32_t>{10, 10}));
  EXPECT_EQ(line->GetMomentEvent(0), (100001u << 1) | 1u);
  EXPECT_EQ(line->GetMomentEvent(1), 0u) << "an empty last moment";
  EXPECT_EQ(Real("timeline_max_moment", {Num(0)}), 10.0);
  Call("timeline_moment_clear", {Num(0), Num(99)});
  EXPECT_EQ(Real("timeline_size", {Num(0)}), 2.0);
  Call("timeline_clear", {Ref(kTimelineTag, 0)});
  EXPECT_EQ(Real("timeline_size", {Num(0)}), 0.0);
  // An existing timeline without moments answers 0 here, unlike the -1 of an empty slot.
  EXPECT_EQ(Real("timeline_max_moment", {Num(0)}), 0.0);
  Call("timeline_moment_clear", {Num(0), Num(10)});
  EXPECT_EQ(Real("timeline_size", {Num(0)}), 0.0);
}

// What a number argument's valueOf does while a moment built-in runs, and the
// number it gives.
std::function<void()> g_momentNumberAction;
double g_momentNumber = 0.0;

void MomentActingNumber(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  if (g_momentNumberAction) g_momentNumberAction();
  RValue_SetReal(result, g_momentNumber);
}

// A number argument's valueOf deletes the timeline (the next one moves into
// its slot) or throws to a handler outside: the edit stops, touching neither
// the freed timeline nor the one now in the slot; one that does neither
// edits the moments.
TEST_F(TimelineBuiltinsTest, MomentEditsWhoseNumbersDeleteTheTimelineOrThrow) {
  struct Case {
    const char* builtin;
    std::vector<double> args;  // after the timeline; the struct's number at `struct_at`
    size_t struct_at;
    std::vector<int32_t> edited;  // the moments after the edit
    uint64_t first_event;         // and the first one's entry
  };
  constexpr uint64_t kScript = (100003u << 1) | 1u;
  // Each timeline starts with one moment, at 3, running script 100003. Clearing it leaves the time
  // list at {3}, the same as no edit, so in that row only the entry of 0 proves that the edit
  // happened.
  const Case cases[] = {
      {"timeline_moment_add_script", {7, 100001}, 0, {3, 7}, kScript},
      {"timeline_moment_add_script", {8, 100002}, 1, {3, 8}, kScript},
      {"timeline_moment_clear", {3}, 0, {3}, 0},
  };
  enum class Action { kNone, kDelete, kThrow };
  for (const Case& c : cases) {
    for (const Action action : {Action::kNone, Action::kDelete, Action::kThrow}) {
      SCOPED_TRACE(std::string(c.builtin) + " " + std::to_string(static_cast<int>(action)));
      const RValue made[2] = {Call("timeline_add"), Call("timeline_add")};
      const int32_t first = RValue_RefIndex(&made[0]);
      const int32_t next = RValue_RefIndex(&made[1]);
      // Both timelines get the same moment, so whichever one is in the slot afterwards, any stray
      // edit shows as a difference from {3} and kScript.
      for (int32_t line : {first, next}) Call("timeline_moment_add_script", {Num(line), Num(3), Num(100003)});
      // Passed as a plain index, which after the delete would lead to the next timeline if it were
      // looked up again.
      std::vector<RValue> args = {Num(first)};
      for (double a : c.args) args.push_back(Num(a));
      g_momentNumber = c.args[c.struct_at];
      args[c.struct_at + 1] = StructWithValueOf(MomentActingNumber);
      if (action == Action::kDelete) {
        g_momentNumberAction = [this, first] { Call("timeline_delete", {Num(first)}); };
      } else if (action == Action::kThrow) {
        g_momentNumberAction = [] { vm::g_exception_state.handler_found = true; };
      }
      EXPECT_EQ(Raised(c.builtin, args), "");
      g_momentNumberAction = nullptr;
      Exception_ResetState();
      // After a delete the next timeline sits in the first one's slot.
      const std::vector<int32_t> unchanged = {3};
      EXPECT_EQ(Times(first), action == Action::kNone ? c.edited : unchanged);
      EXPECT_EQ(TimeLine_Get(first)->GetMomentEvent(0), action == Action::kNone ? c.first_event : kScript);
      // Clears up so that only the loaded timelines remain. The same index serves twice because
      // the second timeline moves into the first one's slot; after kDelete only one is left to
      // remove.
      Call("timeline_delete", {Num(first)});
      if (action != Action::kDelete) Call("timeline_delete", {Num(first)});
    }
  }
}

}  // namespace
