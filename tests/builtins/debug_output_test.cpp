// The debug output built-ins: message splitting and templates, the debugger
// queue gate, the overlay switches, debug_event's keyword table and the call
// stack of an interpreted script.
#include "builtins/debug_output_functions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/console.h"
#include "debug/callstack.h"
#include "debug/debug_overlay.h"
#include "debug/debugger.h"
#include "services/engine_settings.h"
#include "services/game_header.h"
#include "value/builtin_table.h"
#include "value/convert_test_support.h"
#include "value/error.h"
#include "value/exception.h"
#include "value/gc.h"
#include "value/value_fixture.h"
#include "vm/calls.h"
#include "vm/script_fixture.h"
#include "world/timeline.h"
#include "support/struct_values.h"

namespace {

using convert_test::Bool;
using value_test::TestNames;

// The console lines, the debugger queue, the overlay state and the game header are process-wide,
// so both ends of a test reset them. Passing a value to Call hands it over: held_ keeps it and
// TearDown drops it once, so a test must not free a value it has passed.
class DebugOutputTest : public value_test::ValueTest {
 protected:
  void SetUp() override {
    ValueTest::SetUp();
    Debug_ResetState();
    DebugOverlay_ResetState();
    GameHeader_Reset();
    TestNames().lines.clear();
  }
  void TearDown() override {
    // The held arguments are dropped while the value fixture is still up, before
    // ValueTest::TearDown runs.
    for (RValue& v : held_) Drop(&v);
    held_.clear();
    Debug_ResetState();
    DebugOverlay_ResetState();
    GameHeader_Reset();
    // The debug_event keywords flip these global switches. They go back to trace off, tolerance
    // off, multithreaded collection on and debugger output off, so that a test that stops halfway
    // does not leak its settings into the next one.
    Engine_Settings().vm_trace = false;
    VM_SetTolerantReferences(false);
    GC_SetMultithread(true);
    Console_SetDebuggerStringOutput(false);
    Error_ResetState();
    ValueTest::TearDown();
  }
  // Messages reach the debugger queue with both fields set like this; with major_version 2 but
  // debugger_quiet 1 the queue stays empty, as the gate test checks.
  static void OpenGate() {
    GameHeader().major_version = 2;
    GameHeader().debugger_quiet = 0;
  }
  // Calls a handler with the values (kept until the end of the test).
  RValue Call(BuiltinHandler handler, std::vector<RValue> args) {
    // Nothing is released here after the handler returns, so a list or struct that a test still
    // looks at stays alive until TearDown.
    for (const RValue& v : args) held_.push_back(v);
    RValue result;
    RValue_SetUndefined(&result);
    handler(&result, nullptr, nullptr, static_cast<int32_t>(args.size()), args.empty() ? nullptr : args.data());
    return result;
  }
  // Taking the lines also clears them, so each check sees just the output written since the
  // previous call of Lines.
  static std::vector<std::string> Lines() {
    std::vector<std::string> lines = TestNames().lines;
    TestNames().lines.clear();
    return lines;
  }
  // Builds a script array of strings. The local string is freed after each push, because the array
  // has its own hold on the element by then.
  static RValue Texts(const std::vector<const char*>& texts) {
    RValue v;
    RefArray* a = Array_Create();
    RValue_SetArray(&v, a);
    for (const char* t : texts) {
      RValue e = Str(t);
      Array_Push(a, &e);
      RValue_Free(&e);
    }
    return v;
  }
  std::vector<RValue> held_;
};

// A member of a struct result as a double.
double Member(const RValue& s, const char* name) {
  // A missing member reads as -12345, which fails the greater-than-zero, at-least-zero and
  // equality checks made on it below, so a renamed member cannot pass for a valid figure.
  RValue* slot = s.pObj->GetMemberSlot(name);
  return slot != nullptr ? RValue_ToReal(slot) : -12345.0;
}

TEST_F(DebugOutputTest, LongTextsAreWrittenInPiecesOf1023Bytes) {
  struct Case {
    size_t length;
    std::vector<size_t> pieces;  // without the final line break
  };
  // A text of up to 1024 bytes goes out whole and a longer one is cut every 1023 bytes. The whole
  // length decides: 2047 leaves 1024 after the first piece, yet that rest is cut again into 1023
  // and 1 instead of going out in one.
  const Case cases[] = {
      {0, {0}}, {1024, {1024}}, {1025, {1023, 2}}, {2046, {1023, 1023}}, {2047, {1023, 1023, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    std::string text(c.length, 'a');
    // The letters cycle with period 26, and 1023 leaves a remainder of 9, so the second piece
    // starts at 'j' and not at 'a'. Swapped or repeated pieces therefore change the joined text.
    for (size_t i = 0; i < c.length; ++i) text[i] = static_cast<char>('a' + i % 26);
    Call(F_ShowDebugMessage, {Str(text.c_str())});
    const std::vector<std::string> lines = Lines();
    ASSERT_EQ(lines.size(), c.pieces.size());
    std::string joined;
    for (size_t i = 0; i < lines.size(); ++i) {
      // Only the last piece carries the line break, which adds one byte to it: a text of 1025
      // bytes gives lines of 1023 and 3 bytes. A break in an earlier piece would split the message
      // on the console.
      const bool last = i + 1 == lines.size();
      EXPECT_EQ(lines[i].size(), c.pieces[i] + (last ? 1 : 0));
      EXPECT_EQ(!lines[i].empty() && lines[i].back() == '\n', last);
      joined += lines[i];
    }
    EXPECT_EQ(joined, text + "\n");
  }
}

TEST_F(DebugOutputTest, ValuesAndTemplates) {
  struct Case {
    const char* name;
    std::vector<RValue> args;
    const char* expected;
  };
  std::vector<Case> cases;
  // A whole number prints without decimals and a fraction with two, so 42 gives "42" and 1.5 gives
  // "1.50".
  cases.push_back({"number alone", {Real(42)}, "42\n"});
  cases.push_back({"fraction", {Real(1.5)}, "1.50\n"});
  // Placeholder 0 is the first argument after the template, not the template itself, and it may
  // occur more than once.
  cases.push_back({"template", {Str("a{0}b{1}c{0}"), Str("X"), Real(7)}, "aXb7cX\n"});
  // Without further arguments the text is printed as it stands, so braces in a plain message
  // survive.
  cases.push_back({"no further argument", {Str("keep {0}")}, "keep {0}\n"});
  cases.push_back({"number first ignores the rest", {Real(3), Str("x")}, "3\n"});
  cases.push_back({"int32 first ignores the rest", {Int32(5), Str("x")}, "5\n"});
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    Call(F_ShowDebugMessage, c.args);
    const std::vector<std::string> lines = Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], c.expected);
  }
  // The ext form takes its texts from a list, counted from 0. With an empty list the placeholder
  // stays in the output, just as it does without arguments above.
  Call(F_ShowDebugMessageExt, {Str("{1}-{0}"), Texts({"a", "b"})});
  EXPECT_EQ(Lines(), std::vector<std::string>{"b-a\n"});
  Call(F_ShowDebugMessageExt, {Str("{0}"), ArrayOf({})});
  EXPECT_EQ(Lines(), std::vector<std::string>{"{0}\n"});
}

TEST_F(DebugOutputTest, ExtRejectsAWrongTemplateOrList) {
  // The message names string_build_ext rather than the function that was called, and counts
  // arguments from 0: the template is argument 0 and the list argument 1.
  EXPECT_NE(convert_test::RaisedBy([&] { Call(F_ShowDebugMessageExt, {Real(1), ArrayOf({1})}); })
                .find("string_build_ext :: argument 0 is not a string"),
            std::string::npos);
  EXPECT_NE(convert_test::RaisedBy([&] { Call(F_ShowDebugMessageExt, {Str("t"), Real(1)}); })
                .find("string_build_ext :: argument 1 is not an array"),
            std::string::npos);
}

// The list that ListChangingToString grows (none: it throws), and how often
// it ran.
RefArray* g_changedList = nullptr;
int g_listToStringCalls = 0;

// A "toString" that grows the list to many times its size (its storage
// moves), or throws to a handler outside when no list is named.
void ListChangingToString(RValue* r, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  // Counted before anything else happens, so a run that ends in a throw is counted too.
  ++g_listToStringCalls;
  if (g_changedList != nullptr) {
    // Any element pointer taken before this call is stale afterwards, which is the situation the
    // test sets up for the code that walks the list.
    Array_Resize(g_changedList, g_changedList->length + 4096);
  } else {
    // The throw is a flag, not a C++ exception: this function still returns normally with a string
    // in its result, and the caller has to look at the flag to know that it must stop.
    vm::g_exception_state.handler_found = true;
  }
  RValue_SetString(r, "s");
}

TEST_F(DebugOutputTest, TemplateTextsFollowAListAToStringChangesAndEndAtAThrow) {
  // The texts after the struct are read from the list's storage as it is
  // after the toString moved it, as many as it held at the start.
  RValue s = StructWithToString(ListChangingToString);
  RValue list = ArrayOf({});
  Array_Push(list.pRefArray, &s);
  RValue b = Str("b");
  Array_Push(list.pRefArray, &b);
  RValue_Free(&b);
  // A bare pointer that owns nothing. It is set just for the growing half of the test and cleared
  // before the throwing half, because its value selects what ListChangingToString does.
  g_changedList = list.pRefArray;
  g_listToStringCalls = 0;
  // The list starts with two entries. The struct gives "s" and grows the list to 4098, "b" is then
  // read from the new storage, and {2} stays as text although the list now has an entry 2, because
  // the count was taken at the start.
  Call(F_ShowDebugMessageExt, {Str("{0}{1}{2}"), list});
  EXPECT_EQ(Lines(), std::vector<std::string>{"sb{2}\n"});
  EXPECT_EQ(g_listToStringCalls, 1);
  // A struct that throws, met twice: its toString runs once and nothing is
  // printed, from a list as from the arguments of show_debug_message.
  g_changedList = nullptr;
  RValue twice = ArrayOf({});
  Array_Push(twice.pRefArray, &s);
  Array_Push(twice.pRefArray, &s);
  RValue copies[2];
  // Every holder needs its own reference, as the list and the two arguments are dropped separately
  // in TearDown. The copies are therefore made before the test gives up its own reference to the
  // struct.
  RValue_Copy(&copies[0], &s);
  RValue_Copy(&copies[1], &s);
  RValue_Free(&s);
  g_listToStringCalls = 0;
  Call(F_ShowDebugMessageExt, {Str("{0}{1}"), twice});
  EXPECT_TRUE(Exception_HandlerFound());
  // No script handler takes the exception here, so the flag is cleared by hand. Left set, it would
  // make the next call look as if it had thrown, whatever it did.
  vm::g_exception_state.handler_found = false;
  EXPECT_EQ(g_listToStringCalls, 1);
  g_listToStringCalls = 0;
  Call(F_ShowDebugMessage, {Str("{0}{1}"), copies[0], copies[1]});
  EXPECT_TRUE(Exception_HandlerFound());
  vm::g_exception_state.handler_found = false;
  EXPECT_EQ(g_listToStringCalls, 1);
  // Covers both throwing calls, since the lines were last taken before the first of them.
  EXPECT_TRUE(Lines().empty());
}

TEST_F(DebugOutputTest, MessagesReachTheDebuggerOnlyThroughTheGate) {
  // SetUp has just reset the game header, and with the header in that state the gate is closed.
  // The check of the empty queue below covers this message and the quiet one.
  Call(F_ShowDebugMessage, {Str("closed")});
  GameHeader().major_version = 2;
  GameHeader().debugger_quiet = 1;
  Call(F_ShowDebugMessage, {Str("quiet")});
  EXPECT_TRUE(Debug_LogQueue().empty());

  OpenGate();
  // Longer than a queue entry may be: the entry keeps kDebugLogMaxText bytes of the 600. The text
  // of a debug_event command lands in the same queue, after the message.
  const std::string long_text(600, 'z');
  Call(F_ShowDebugMessage, {Str(long_text.c_str())});
  Call(F_DebugEvent, {Str("glDebug")});
  ASSERT_EQ(Debug_LogQueue().size(), 2u);
  EXPECT_EQ(Debug_LogQueue()[0].category, kDebugLogUser);
  EXPECT_EQ(Debug_LogQueue()[0].text, std::string(kDebugLogMaxText, 'z'));
  EXPECT_EQ(Debug_LogQueue()[1].text, "glDebug");
  // The queue holds at most 4,096 messages.
  for (size_t i = 0; i < kDebugLogMaxQueued + 5; ++i) Debug_LogEvent(1, "%zu", i);
  EXPECT_EQ(Debug_LogQueue().size(), kDebugLogMaxQueued);
}

TEST_F(DebugOutputTest, OverlaySwitches) {
  const DebugOverlayState& o = DebugOverlay_State();
  // The arguments are shown, collapsed, scale and alpha. Showing the overlay also turns on its
  // frame rate part, and an undefined second argument collapses both. Scale 10 is held to 4 and
  // alpha -1 to 0.
  Call(F_ShowDebugOverlay, {Bool(1), Undefined(), Real(10), Real(-1)});
  EXPECT_EQ(o.visible_mask, kDebugOverlayShown | kDebugOverlayFps);
  EXPECT_EQ(o.collapsed_mask, kDebugOverlayShown | kDebugOverlayFps);
  EXPECT_FLOAT_EQ(o.scale, 4.0f);
  EXPECT_FLOAT_EQ(o.alpha, 0.0f);
  EXPECT_TRUE(Call(F_IsDebugOverlayOpen, {}).val != 0);

  // Passing false for collapsed takes the frame rate bit out of the collapsed mask but leaves the
  // overlay bit in. Scale 0.1 is raised to the lower limit of 0.5, while alpha 0.5 is in range and
  // kept.
  Call(F_ShowDebugOverlay, {Bool(1), Bool(0), Real(0.1), Real(0.5)});
  EXPECT_EQ(o.collapsed_mask, kDebugOverlayShown);
  EXPECT_FLOAT_EQ(o.scale, 0.5f);
  EXPECT_FLOAT_EQ(o.alpha, 0.5f);
  Call(F_ShowDebugOverlay, {Bool(0), Undefined(), Real(convert_test::kNaN)});
  EXPECT_EQ(o.visible_mask, kDebugOverlayFps);  // only the overlay bit goes
  EXPECT_FLOAT_EQ(o.scale, 0.5f);               // NaN is ignored

  Call(F_ShowDebugOverlay, {Bool(1)});
  Call(F_ShowDebugLog, {Bool(1)});
  EXPECT_EQ(o.visible_mask, kDebugOverlayShown | kDebugOverlayFps | kDebugOverlayLog);
  // Switching the log off clears the overlay bit together with the log bit, so just the frame rate
  // bit remains.
  Call(F_ShowDebugLog, {Bool(0)});
  EXPECT_EQ(o.visible_mask, kDebugOverlayFps);
  // The answer follows the overlay bit and not the whole mask: the frame rate bit is still set,
  // yet the overlay counts as closed. The result is a bool, not a number.
  RValue open = Call(F_IsDebugOverlayOpen, {});
  EXPECT_EQ(RValue_GetKind(open), static_cast<uint32_t>(VALUE_BOOL));
  EXPECT_EQ(open.val, 0.0);
}

TEST_F(DebugOutputTest, DebugEventKeywordsMatchByTheirPrefix) {
  struct Case {
    const char* command;
    bool trace, tolerant, multithread, debugger_string;
  };
  // The switches carry over from row to row, so the order matters: an "Off" row proves something
  // because the row before it switched on. Each row lists all four switches, which also shows that
  // a keyword leaves the other three alone. "MultithreadGCOf" is already long enough to switch
  // off, while "VMTraceO" fits neither on nor off.
  const Case cases[] = {
      {"VMTraceOnAndMore", true, false, true, false},
      {"VMTraceOff", false, false, true, false},
      {"VMTraceO", false, false, true, false},  // too short: nothing
      {"VMBadRefsIgnore", false, true, true, false},
      {"VMBadRefsCrash", false, false, true, false},
      {"MultithreadGCOf", false, false, false, false},
      {"MultithreadGCOn", false, false, true, false},
      {"OutputDebugOn", false, false, true, true},
      {"OutputDebugOff", false, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    RValue result = Call(F_DebugEvent, {Str(c.command)});
    // A struct comes back even from a command that merely flips a switch, so scripts can read
    // members from the result of any of these commands.
    ASSERT_EQ(RValue_GetKind(result), static_cast<uint32_t>(VALUE_OBJECT));
    EXPECT_EQ(Engine_Settings().vm_trace, c.trace);
    EXPECT_EQ(VM_TolerantReferences(), c.tolerant);
    EXPECT_EQ(GC_Multithread(), c.multithread);
    EXPECT_EQ(Console_Settings.debugger_string_on.load(), c.debugger_string);
  }
  Call(F_DebugEvent, {Str("BreakOnError")});
  EXPECT_TRUE(Error_State().break_on_error);

  // Commands without statistics return a struct that has none of these members.
  for (const char* command : {"glDebug", "nothing at all", ""}) {
    SCOPED_TRACE(command);
    RValue result = Call(F_DebugEvent, {Str(command)});
    ASSERT_EQ(RValue_GetKind(result), static_cast<uint32_t>(VALUE_OBJECT));
    EXPECT_FALSE(result.pObj->HasMember("totalUsed"));
    EXPECT_FALSE(result.pObj->HasMember("usedMem"));
    EXPECT_FALSE(result.pObj->HasMember("listCount"));
  }
}

TEST_F(DebugOutputTest, DebugEventStatistics) {
  // Each reported figure becomes an int64 member; quiet prints none of them,
  // otherwise one line each.
  RValue memory = Call(F_DebugEvent, {Str("DumpMe"), Bool(1)});
  EXPECT_TRUE(Lines().empty());
  // Some of the three figures may be absent, so the test counts the ones it finds. Printing must
  // then give exactly that many lines.
  size_t members = 0;
  for (const char* name : {"totalUsed", "free", "peakUsage"}) {
    if (!memory.pObj->HasMember(name)) continue;
    ++members;
    EXPECT_EQ(RValue_GetKind(memory.pObj->GetMemberSlot(name)), static_cast<uint32_t>(VALUE_INT64));
    EXPECT_GT(Member(memory, name), 0);
  }
  EXPECT_GT(members, 0u);
  Call(F_DebugEvent, {Str("DumpMemory")});
  EXPECT_EQ(Lines().size(), members);

  RValue used = Call(F_DebugEvent, {Str("GetUsedMem")});
  EXPECT_GT(Member(used, "usedMem"), 0);

  RValue quiet = Call(F_DebugEvent, {Str("ResourceCounts"), Bool(1)});
  EXPECT_TRUE(Lines().empty());
  EXPECT_GE(Member(quiet, "listCount"), 0);
  // Indices start at 0, so a table whose highest index is 4 needs at least 5 slots.
  EXPECT_GE(Member(quiet, "listArrayAllocatedSize"), Member(quiet, "listMaxIndex") + 1);
  EXPECT_EQ(Member(quiet, "surfaceCount"), 0);
  // With no grid present the highest index is -1, not 0, which would name a first grid.
  EXPECT_EQ(Member(quiet, "mpGridMaxIndex"), -1);
  EXPECT_FALSE(quiet.pObj->HasMember("instanceCount"));  // no room

  Call(F_DebugEvent, {Str("ResourceCounts")});
  const std::vector<std::string> lines = Lines();
  ASSERT_EQ(lines.size(), 20u);
  EXPECT_EQ(lines[0], "Resource Counts\n");
  // rfind with start 0 tests whether the line begins with the label; the number after it is not
  // fixed, because it depends on what exists at that moment.
  EXPECT_EQ(lines[1].rfind("DS Lists: ", 0), 0u);
  EXPECT_EQ(lines[19].rfind("Timelines: ", 0), 0u);

  // Three arguments: the quiet flag is not read.
  Call(F_DebugEvent, {Str("ResourceCounts"), Bool(1), Real(0)});
  EXPECT_EQ(Lines().size(), 20u);
  Call(F_DebugEvent, {Str("DumpInstances")});  // no room: nothing
  EXPECT_TRUE(Lines().empty());
}

TEST_F(DebugOutputTest, ResourceCountsCountTheTimelines) {
  // The timeline table is global. Emptying it first makes the count of 2 exact, and emptying it
  // again leaves nothing for later tests.
  TimeLine_FreeAll();
  TimeLine_Add();
  TimeLine_Add();
  RValue quiet = Call(F_DebugEvent, {Str("ResourceCounts"), Bool(1)});
  EXPECT_EQ(Member(quiet, "timelineCount"), 2);
  TimeLine_FreeAll();
}

TEST(DebugCallstackTest, OutsideTheInterpreterOnlyTheEndMarkRemains) {
  RValue result;
  RValue_SetUndefined(&result);
  F_DebugGetCallstack(&result, nullptr, nullptr, 0, nullptr);
  ASSERT_EQ(RValue_GetKind(result), static_cast<uint32_t>(VALUE_ARRAY));
  // The result ends with a real 0 after its frames. With no script running there are no frames, so
  // that mark is the single element.
  ASSERT_EQ(result.pRefArray->length, 1);
  EXPECT_EQ(RValue_GetKind(result.pRefArray->pElements[0]), static_cast<uint32_t>(VALUE_REAL));
  EXPECT_EQ(result.pRefArray->pElements[0].val, 0.0);
}

// Frames exist just while the interpreter runs, so these tests build and run a small game instead
// of calling the handler directly.
class DebugCallstackScriptTest : public interp_test::ScriptGameTest {};

TEST_F(DebugCallstackScriptTest, FramesOfAScriptCallInnermostFirst) {
  DeclareScripts({{"inner", "push.d 1\nconv.d.v\ncall.i debug_get_callstack 1\nret.v"},
                  {"middle", "call.i inner 0\nret.v"}});
  // Added without a fixed argument count, since the scripts call it with one argument here and
  // with none further down.
  BuiltinFunction_Add("debug_get_callstack", F_DebugGetCallstack, -1);
  const int32_t main = BuildGame("call.i middle 0\nret.v");
  RValue depth_one = Run(main);
  ASSERT_EQ(RValue_GetKind(depth_one), static_cast<uint32_t>(VALUE_ARRAY));
  // A depth of 1 gives one frame, the innermost, and the end mark still follows it, hence two
  // elements.
  ASSERT_EQ(depth_one.pRefArray->length, 2);
  EXPECT_STREQ(RValue_GetStringOrEmpty(&depth_one.pRefArray->pElements[0]), "inner:-1");

  std::vector<std::string> frames;
  const std::vector<std::string> expected = {"inner:-1", "middle:-1", "main:-1"};
  // The second half needs a different inner script, one that passes no depth, so the scripts, the
  // built-in and the game are set up anew after the restart.
  Restart();
  DeclareScripts({{"inner", "call.i debug_get_callstack 0\nret.v"},
                  {"middle", "call.i inner 0\nret.v"}});
  BuiltinFunction_Add("debug_get_callstack", F_DebugGetCallstack, -1);
  RValue all = Run(BuildGame("call.i middle 0\nret.v"));
  ASSERT_EQ(RValue_GetKind(all), static_cast<uint32_t>(VALUE_ARRAY));
  // Without a depth the whole stack is listed: three frames and the end mark.
  ASSERT_EQ(all.pRefArray->length, 4);
  for (int32_t i = 0; i < 3; ++i) frames.emplace_back(RValue_GetStringOrEmpty(&all.pRefArray->pElements[i]));
  EXPECT_EQ(frames, expected);
  EXPECT_EQ(RValue_GetKind(all.pRefArray->pElements[3]), static_cast<uint32_t>(VALUE_REAL));
}

}  // namespace
