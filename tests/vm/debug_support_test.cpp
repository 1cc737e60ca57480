// Breakpoints, conditions, stepping, the pause request and the debugger's
// poll, with a fake debugger: the step state and the three hooks of the
// debugger link (tick, wait while paused, evaluate a condition).
//
// Every code entry of these tests is a script with a source text and a line
// table: a label "lN:" in its assembly marks the instructions after it as
// source line N of the script's source text.
#include <gtest/gtest.h>

#include "gamekit/sample_listings.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "core/timing.h"
#include "debug/debugger.h"
#include "io/buffer_table.h"
#include "pal/clock.h"
#include "script_fixture.h"
#include "value/builtin_table.h"
#include "value/error.h"
#include "vm/bytecode.h"
#include "vm/code_load_state.h"
#include "vm/debug_support.h"
#include "vm/debug_support_lines.h"
#include "vm/interpreter.h"
#include "vm/script.h"

namespace {

using interp_test::ExpectReal;
using interp_test::ScriptDef;

// ---- The fake debugger ---------------------------------------------------------

struct FakeDebugger {
  gamekit::LoaderState* game = nullptr;
  int32_t waits = 0;
  int32_t ticks = 0;
  int32_t evaluations = 0;
  std::vector<std::string> stops;  // "name:line" at each wait
  std::deque<int32_t> commands;    // the step mode to start at each wait
  bool paused_seen = false;     // the pause flag during the last wait
  bool profiling_seen = false;  // the profiling switch during the last wait
  pal::FakeClock* clock = nullptr;
  int64_t advance_per_tick = 0;
};
FakeDebugger g_fake;

// A fake clock the engine's timing reads for the scope.
struct FakeTime {
  pal::FakeClock clock{10000000};
  pal::ScopedClock installed{&clock};
  FakeTime() {
    Timing_Shutdown();
    Timing_Init();
  }
  ~FakeTime() { Timing_Shutdown(); }
};

int32_t LineOf(const VMExecContext* ctx) {
  CodeLinePair pair;
  const bool has = Code_FindLinePair(VM_LineTable(ctx), ctx->pc, &pair);
  return Code_FindSourceLine(has ? &pair : nullptr, VM_CodeSource(ctx), nullptr);
}

void FakeWait() {
  ++g_fake.waits;
  g_fake.paused_seen = Debug_State().paused;
  g_fake.profiling_seen = Debug_State().profiling;
  const VMExecContext* ctx = VM_CurrentContext();
  ASSERT_NE(ctx, nullptr);
  const int32_t line = LineOf(ctx);
  g_fake.stops.push_back(std::string(VM_CodeName(ctx) != nullptr ? VM_CodeName(ctx) : "?") + ":" +
                         std::to_string(line));
  if (g_fake.commands.empty()) return;
  DebuggerState& d = Debug_State();
  d.step_mode = g_fake.commands.front();
  g_fake.commands.pop_front();
  d.step_source = VM_CodeSource(ctx);
  d.step_line = line;
  d.step_depth = VM_DebugTotalDepth(ctx);
}

void FakeTick() {
  ++g_fake.ticks;
  if (g_fake.clock != nullptr) g_fake.clock->Advance(g_fake.advance_per_tick);
}

// A condition is 4 bytes: the code index of an entry that computes its value,
// run as the debugger runs a compiled expression (errors suppressed).
void FakeEvaluate(RValue* result, IBuffer* expression) {
  ++g_fake.evaluations;
  ASSERT_EQ(expression->Size(), 4u);
  int32_t index;
  std::memcpy(&index, expression->DataPtr(), 4);
  ErrorSuppressScope quiet;
  VM_Execute(g_fake.game->Code(index), nullptr, nullptr, result, nullptr, 0, nullptr);
}

// ---- Fixture -------------------------------------------------------------------------

class DebugSupportTest : public interp_test::ScriptGameTest {
 protected:
  void SetUp() override {
    ScriptGameTest::SetUp();
    g_fake = FakeDebugger{};
    g_fake.game = &Game();
    DebuggerState& d = Debug_State();
    d.on_wait_while_paused = FakeWait;
    d.on_tick = FakeTick;
    d.on_evaluate = FakeEvaluate;
  }
  void TearDown() override {
    VM_RemoveBreakpoints();
    DebugSupport_ResetState();
    Debug_ResetState();
    g_fake = FakeDebugger{};
    ScriptGameTest::TearDown();
  }

  // Declares the scripts, assembles them and the extra (non-script) entries,
  // commits, gives every script a source text and a line table, prepares the
  // script table. Extra entry j gets code index scripts.size() + j.
  void Build(const std::vector<ScriptDef>& scripts, const std::vector<std::string>& extra = {}) {
    DeclareScripts(scripts);
    for (const ScriptDef& s : scripts) Game().AddCode(s.name, s.source, s.entry);
    for (size_t j = 0; j < extra.size(); ++j) Game().AddCode("extra" + std::to_string(j), extra[j]);
    Game().Commit();
    const size_t n = scripts.size();
    sources_.clear();
    sources_.reserve(n);
    tables_.assign(n, {});
    for (size_t i = 0; i < n; ++i) {
      std::string text;
      for (int line = 1; line <= 9; ++line) text += scripts[i].name + " line " + std::to_string(line) + "\n";
      sources_.push_back(text);
      // Pairs in offset order: {label offset, position of the line's start}.
      std::vector<std::pair<int32_t, int32_t>> pairs;
      for (const auto& [label, offset] : Game().Block(static_cast<int32_t>(i)).labels) {
        if (label.size() < 2 || label[0] != 'l' || !std::isdigit(static_cast<unsigned char>(label[1]))) continue;
        const int line = std::stoi(label.substr(1));
        size_t pos = 0;
        for (int k = 1; k < line; ++k) pos = text.find('\n', pos) + 1;
        pairs.emplace_back(offset, static_cast<int32_t>(pos));
      }
      std::sort(pairs.begin(), pairs.end());
      std::vector<uint8_t>& t = tables_[i];
      const uint32_t words = static_cast<uint32_t>(pairs.size() * 2);
      t.resize(4 + 8 * pairs.size());
      std::memcpy(t.data(), &words, 4);
      for (size_t k = 0; k < pairs.size(); ++k) {
        std::memcpy(t.data() + 4 + 8 * k, &pairs[k].first, 4);
        std::memcpy(t.data() + 8 + 8 * k, &pairs[k].second, 4);
      }
    }
    source_ptrs_.clear();
    table_ptrs_.clear();
    debug_index_.clear();
    for (size_t i = 0; i < n; ++i) {
      source_ptrs_.push_back(sources_[i].c_str());
      table_ptrs_.push_back(tables_[i].data());
      debug_index_.push_back(static_cast<int32_t>(i));
    }
    CodeLoadState& s = CodeLoad_State();
    s.sources = source_ptrs_.data();
    s.source_count = static_cast<int32_t>(n);
    s.debug_index = debug_index_.data();
    s.debug_index_count = static_cast<int32_t>(n);
    s.line_tables = table_ptrs_.data();
    s.line_table_count = static_cast<int32_t>(n);
    ASSERT_TRUE(Script_Prepare());
  }

  CCode* ScriptCode(int32_t n) { return Script_Get(n)->m_code; }

  RValue RunScript(int32_t n) {
    RValue result;
    RValue_SetUndefined(&result);
    VM_Execute(ScriptCode(n), nullptr, nullptr, &result, nullptr, 0, nullptr);
    return result;
  }

  // The address of a label's instruction in script n's bytecode.
  uint8_t* At(int32_t n, const std::string& label) {
    CCode* code = ScriptCode(n);
    return code->m_buffer->m_bytecode + Game().Block(n).Label(label);
  }

  static void Attach() { Debug_State().attached = true; }

 private:
  std::vector<std::string> sources_;
  std::vector<std::vector<uint8_t>> tables_;
  std::vector<const char*> source_ptrs_;
  std::vector<const uint8_t*> table_ptrs_;
  std::vector<int32_t> debug_index_;
};

uint32_t WordAt(const uint8_t* at) {
  uint32_t w;
  std::memcpy(&w, at, 4);
  return w;
}

// 1 + 2 with the breakpoint on the 12-byte push of the 2.
const char* kSum = R"(
  l1:  push.d 1
  bp:  push.d 2
  l2:  add.d.d
       conv.d.v
       ret.v
)";

// ---- Breakpoints and conditions --------------------------------------------------

struct ConditionCase {
  const char* name;
  const char* condition;  // the condition entry's code; null: no condition
  bool header_flag;
  bool pauses;
};

TEST_F(DebugSupportTest, ABreakpointPausesAsItsConditionSaysAndTheInstructionStillRuns) {
  const ConditionCase cases[] = {
      {"no condition", nullptr, true, true},
      {"0.5 does not pause", "push.d 0.5\nconv.d.v\nret.v", true, false},
      {"0.51 pauses", "push.d 0.51\nconv.d.v\nret.v", true, true},
      {"0 does not pause", "push.d 0\nconv.d.v\nret.v", true, false},
      {"an error pauses", "call.i 100077 0\nret.v", true, true},
      {"old data always pauses", "push.d 0.5\nconv.d.v\nret.v", false, true},
  };
  for (const ConditionCase& c : cases) {
    SCOPED_TRACE(c.name);
    Restart();
    std::vector<std::string> extra;
    if (c.condition != nullptr) extra.push_back(c.condition);
    Build({{"main", kSum}}, extra);
    CodeLoad_State().header_version_flag = c.header_flag;
    const int32_t condition_index = 1;  // the first extra entry

    uint8_t* const bp = At(0, "bp");
    const uint32_t real = WordAt(bp);
    ASSERT_EQ(Breakpoint_Set(bp, c.condition != nullptr ? 4 : 0,
                             c.condition != nullptr ? reinterpret_cast<const uint8_t*>(&condition_index)
                                                    : nullptr),
              0);
    VM_InstallBreakpoints();
    EXPECT_EQ(WordAt(bp), vm::kBreakpointWord);
    Attach();

    RValue result = RunScript(0);
    ExpectReal(result, 3);
    EXPECT_EQ(g_fake.waits, c.pauses ? 1 : 0);
    if (c.pauses) {
      EXPECT_EQ(g_fake.stops, std::vector<std::string>{"main:1"});
    }
    EXPECT_EQ(g_fake.evaluations, c.condition != nullptr && c.header_flag ? 1 : 0);
    EXPECT_FALSE(Error_Pending());
    // Installed again after the break, the real word kept in the slot.
    EXPECT_EQ(WordAt(bp), vm::kBreakpointWord);
    EXPECT_EQ(Breakpoint_RealWord(bp), real);
    VM_RemoveBreakpoints();
    EXPECT_EQ(WordAt(bp), real);
  }
}

// The calls of a built-in the op table gives the loop's own op: a
// breakpoint on one, in a loop, pauses before it at every turn, the call
// running each time with its arguments as they were.
int32_t g_bumps = 0;
double g_bumped = 0;
void F_Bump(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  ++g_bumps;
  if (argc != 1) g_bumped = -100;
  else g_bumped += RValue_GetKind(args[0]) == VALUE_INT32 ? args[0].v32 : args[0].val;
  RValue_SetReal(result, 1);
}

TEST_F(DebugSupportTest, ABreakpointOnABuiltInCallPausesBeforeItAtEveryTurn) {
  BuiltinFunction_Add("test_bump", F_Bump, 1);
  g_bumps = 0;
  g_bumped = 0;
  Build({{"main", R"(
  l1:  push.i.e 0
       conv.i.v
       pop.v.v local.i
  top: push.l.v i
       push.i.e 3
       set.i.v lt
       bf done
       push.l.v i
  l2:
  bp:  call.i test_bump 1
       popz.v
       push.l.v i
       push.i.e 1
       add.i.v
       pop.v.v local.i
       b top
  done: push.l.v i
       ret.v
)"}});
  ASSERT_EQ(Breakpoint_Set(At(0, "bp"), 0, nullptr), 0);
  VM_InstallBreakpoints();
  Attach();
  ExpectReal(RunScript(0), 3);
  EXPECT_EQ(g_fake.waits, 3);
  EXPECT_EQ(g_fake.stops, (std::vector<std::string>{"main:2", "main:2", "main:2"}));
  EXPECT_EQ(g_bumps, 3);
  EXPECT_EQ(g_bumped, 0 + 1 + 2);
}

TEST_F(DebugSupportTest, APausingBreakSwitchesProfilingOffAndSetsThePauseFlag) {
  Build({{"main", kSum}});
  ASSERT_EQ(Breakpoint_Set(At(0, "bp"), 0, nullptr), 0);
  VM_InstallBreakpoints();
  Attach();
  Debug_State().profiling = true;
  ExpectReal(RunScript(0), 3);
  EXPECT_EQ(g_fake.waits, 1);
  EXPECT_TRUE(g_fake.paused_seen);
  EXPECT_FALSE(g_fake.profiling_seen);
  EXPECT_FALSE(Debug_State().profiling);
  EXPECT_FALSE(Debug_State().paused);  // the wait ended the pause
}

TEST_F(DebugSupportTest, CodeFirstPreparedWhileBreakpointsAreInstalledRunsItsRealInstructions) {
  // The breakpoints go in before the code ever ran, so preparation sees the
  // break words: it must decode the real 12-byte pushes behind them.
  Build({{"main", R"(
    l1:  push.d 1
    b1:  push.d 2
         add.d.d
    b2:  push.d 4
         add.d.d
         conv.d.v
         ret.v
  )"}});
  ASSERT_EQ(ScriptCode(0)->m_buffer->m_handlers, nullptr);
  Breakpoint_Set(At(0, "b1"), 0, nullptr);
  Breakpoint_Set(At(0, "b2"), 0, nullptr);
  VM_InstallBreakpoints();
  Attach();
  RValue result;
  const std::string errors = ErrorsOf([&] { result = RunScript(0); });
  EXPECT_EQ(errors, "");
  ExpectReal(result, 7);
  EXPECT_EQ(g_fake.waits, 2);
  EXPECT_EQ(ScriptCode(0)->m_buffer->GetInstructionCount(), 7);
}

TEST_F(DebugSupportTest, ABreakWordThatIsTheCodesOwnInstructionPausesOnce) {
  Build({{"main", "l1: push.d 5\nbreakpoint\nconv.d.v\nret.v"}});
  Attach();
  ExpectReal(RunScript(0), 5);
  EXPECT_EQ(g_fake.waits, 1);
}

TEST_F(DebugSupportTest, TheTableHoldsAtMost255BreakpointsAndSetsEachAddressOnce) {
  std::string many;
  for (int i = 0; i < 300; ++i) many += "popz.v\n";
  Build({{"main", many}});
  uint8_t* const code = ScriptCode(0)->m_buffer->m_bytecode;
  for (int i = 0; i < kBreakpointUsableSlots; ++i) {
    ASSERT_EQ(Breakpoint_Set(code + 4 * i, 0, nullptr), i);
  }
  EXPECT_EQ(Breakpoint_Count(), 255);
  EXPECT_EQ(Breakpoint_Set(code + 4 * 255, 0, nullptr), -1);  // full: nothing happens
  EXPECT_EQ(Breakpoint_Find(code + 4 * 255), -1);
  EXPECT_EQ(Breakpoint_Slot(255)->address, kBreakpointFree);
  EXPECT_EQ(Breakpoint_Set(code + 4 * 7, 0, nullptr), 7);  // already there
  EXPECT_EQ(Breakpoint_Count(), 255);

  Breakpoint_Remove(code + 4 * 3);
  EXPECT_EQ(Breakpoint_Find(code + 4 * 3), -1);
  EXPECT_EQ(Breakpoint_Set(code + 4 * 280, 0, nullptr), 3);  // the first free slot
  EXPECT_EQ(Breakpoint_Slot(3)->saved_word, WordAt(code + 4 * 280));

  Breakpoint_ClearAllAndPollCount();
  EXPECT_EQ(Breakpoint_Count(), 0);
  EXPECT_EQ(Breakpoint_Slot(0)->saved_word, 0u);
}

TEST_F(DebugSupportTest, InstallingAndRemovingPatchAndRestoreTheWords) {
  Build({{"main", kSum}});
  uint8_t* const bp = At(0, "bp");
  uint8_t* const l2 = At(0, "l2");
  const uint32_t real_bp = WordAt(bp);
  const uint32_t real_l2 = WordAt(l2);
  Breakpoint_Set(bp, 0, nullptr);
  Breakpoint_Set(l2, 0, nullptr);

  Breakpoint_SetSuspended(true);
  VM_InstallBreakpoints();
  EXPECT_EQ(WordAt(bp), real_bp);  // suspended: nothing written
  Breakpoint_SetSuspended(false);
  VM_InstallBreakpoints();
  EXPECT_EQ(WordAt(bp), vm::kBreakpointWord);
  EXPECT_EQ(WordAt(l2), vm::kBreakpointWord);
  VM_RemoveBreakpoints();
  EXPECT_EQ(WordAt(bp), real_bp);
  EXPECT_EQ(WordAt(l2), real_l2);

  // A breakpoint removed, or the table cleared, while installed gives its
  // word back rather than leaving a break word no slot can restore.
  VM_InstallBreakpoints();
  Breakpoint_Remove(bp);
  EXPECT_EQ(WordAt(bp), real_bp);
  Breakpoint_ClearAll();
  EXPECT_EQ(WordAt(l2), real_l2);
}

// ---- Stepping and the pause request -------------------------------------------------

// main calls callee on its line 2.
const std::vector<ScriptDef> kCallGame = {
    {"callee", R"(
      l1:  push.d 7
           conv.d.v
           popz.v
      l2:  push.d 8
           conv.d.v
           ret.v
    )"},
    {"main", R"(
      l1:  push.d 1
           conv.d.v
           popz.v
      l2:  call.i callee 0
           popz.v
      l3:  push.d 3
           conv.d.v
           ret.v
    )"},
};

struct StepCase {
  const char* name;
  std::vector<int32_t> commands;  // the step started at each stop
  std::vector<std::string> stops;
};

TEST_F(DebugSupportTest, StepsStopAtTheLinesTheirModeAllows) {
  const StepCase cases[] = {
      {"step into walks into the callee and back",
       {DEBUG_STEP_INTO, DEBUG_STEP_INTO, DEBUG_STEP_INTO, DEBUG_STEP_INTO, DEBUG_STEP_INTO},
       {"main:1", "main:2", "callee:1", "callee:2", "main:2", "main:3"}},
      {"step over does not stop inside the callee",
       {DEBUG_STEP_OVER, DEBUG_STEP_OVER},
       {"main:1", "main:2", "main:3"}},
      {"step out stops at the caller's next instruction",
       {DEBUG_STEP_INTO, DEBUG_STEP_INTO, DEBUG_STEP_OUT},
       {"main:1", "main:2", "callee:1", "main:2"}},
      {"step out of the outermost code runs to the end", {DEBUG_STEP_OUT}, {"main:1"}},
  };
  for (const StepCase& c : cases) {
    SCOPED_TRACE(c.name);
    Restart();
    Build(kCallGame);
    g_fake.commands.assign(c.commands.begin(), c.commands.end());
    Attach();
    Debug_State().pause_request = true;
    ExpectReal(RunScript(1), 3);
    EXPECT_EQ(g_fake.stops, c.stops);
    EXPECT_FALSE(Debug_State().pause_request.load());
  }
}

TEST_F(DebugSupportTest, APauseRequestStopsBeforeTheNextInstructionOnce) {
  Build(kCallGame);
  Attach();
  Debug_State().pause_request = true;
  ExpectReal(RunScript(1), 3);
  EXPECT_EQ(g_fake.stops, std::vector<std::string>{"main:1"});
  EXPECT_FALSE(Debug_State().pause_request.load());
  EXPECT_EQ(Debug_State().step_mode, DEBUG_STEP_NONE);
}

TEST_F(DebugSupportTest, APauseOnAConditionalBreakpointStopsWhateverTheCondition) {
  Build({{"main", kSum}}, {"push.d 0\nconv.d.v\nret.v"});
  const int32_t condition_index = 1;
  Breakpoint_Set(At(0, "l1"), 4, reinterpret_cast<const uint8_t*>(&condition_index));
  VM_InstallBreakpoints();
  Attach();
  Debug_State().pause_request = true;
  ExpectReal(RunScript(0), 3);
  EXPECT_EQ(g_fake.stops, std::vector<std::string>{"main:1"});
  EXPECT_EQ(g_fake.evaluations, 0);
}

TEST_F(DebugSupportTest, NothingStopsWhileTheDebuggerIsDetached) {
  Build(kCallGame);
  Debug_State().pause_request = true;
  Debug_State().step_mode = DEBUG_STEP_INTO;
  ExpectReal(RunScript(1), 3);
  EXPECT_EQ(g_fake.waits, 0);
}

// ---- The check itself, on hand-made contexts -------------------------------------------

class DebugCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Debug_ResetState();
    DebugSupport_ResetState();
    // Source "a\nb\nc\n"; pairs: offset 0 -> line 1, 8 -> line 2, 16 -> line 3.
    const int32_t pairs[] = {0, 0, 8, 2, 16, 4};
    std::memcpy(pairs_, pairs, sizeof pairs);
    table_.byte_count = sizeof pairs;
    table_.pairs = pairs_;
    outer_code_.m_source = other_source_;
    inner_code_.m_source = source_;
    inner_code_.m_lineTable = new CodeLineTable(table_);  // the code owns its table
    VM_SetCode(&outer_, &outer_code_);
    VM_SetCode(&inner_, &inner_code_);
    inner_.outer = &outer_;
    Debug_State().attached = true;
  }
  void TearDown() override {
    Debug_ResetState();
    DebugSupport_ResetState();
    vm::g_interp.current = nullptr;
  }

  const char* source_ = "a\nb\nc\n";
  const char* other_source_ = "x\n";
  uint8_t pairs_[24] = {};
  CodeLineTable table_;
  // The running codes' records, where a context finds its source and lines.
  CCode outer_code_{0};
  CCode inner_code_{1};
  VMExecContext outer_;
  VMExecContext inner_;
};

struct CheckCase {
  const char* name;
  int32_t mode;
  bool same_source;
  int32_t step_line;
  int32_t step_depth;
  int32_t pc;          // offset of the instruction checked
  int32_t call_depth;  // of the inner context (the outer adds 1)
  bool stops;
};

TEST_F(DebugCheckTest, TheStepRulesByModeSourceLineAndDepth) {
  const CheckCase cases[] = {
      {"into: same line", DEBUG_STEP_INTO, true, 1, 2, 4, 0, false},
      {"into: new line", DEBUG_STEP_INTO, true, 1, 2, 8, 0, true},
      {"into: other source, same line number", DEBUG_STEP_INTO, false, 1, 2, 0, 0, true},
      {"into: deeper", DEBUG_STEP_INTO, true, 1, 2, 8, 3, true},
      {"over: new line, same depth", DEBUG_STEP_OVER, true, 1, 2, 8, 0, true},
      {"over: new line, deeper", DEBUG_STEP_OVER, true, 1, 2, 8, 1, false},
      {"over: new line, shallower", DEBUG_STEP_OVER, true, 1, 3, 8, 0, true},
      {"out: same source never", DEBUG_STEP_OUT, true, 1, 2, 16, 0, false},
      {"out: other source, same depth", DEBUG_STEP_OUT, false, 1, 2, 16, 0, true},
      {"out: other source, deeper", DEBUG_STEP_OUT, false, 1, 2, 16, 1, false},
  };
  for (const CheckCase& c : cases) {
    SCOPED_TRACE(c.name);
    DebuggerState& d = Debug_State();
    d.step_mode = c.mode;
    d.step_source = c.same_source ? source_ : other_source_;
    d.step_line = c.step_line;
    d.step_depth = c.step_depth;
    inner_.pc = c.pc;
    inner_.call_depth = c.call_depth;
    const uint32_t word = 0x9E050000u;  // popz.v
    const uint32_t out = VM_DebugBeforeInstruction(&inner_, word);
    EXPECT_EQ(out, c.stops ? vm::kDebugStopWord : word);
    EXPECT_EQ(d.step_mode, c.stops ? DEBUG_STEP_NONE : c.mode);
  }
}

TEST_F(DebugCheckTest, CodeWithoutSourceNeverStopsAStepButAPauseRequestStillStops) {
  inner_code_.m_source = nullptr;
  Debug_State().step_mode = DEBUG_STEP_INTO;
  EXPECT_EQ(VM_DebugBeforeInstruction(&inner_, 1u), 1u);
  Debug_State().pause_request = true;
  EXPECT_EQ(VM_DebugBeforeInstruction(&inner_, 1u), vm::kDebugStopWord);
  EXPECT_FALSE(Debug_State().pause_request.load());
  EXPECT_EQ(VM_CurrentContext(), &inner_);
}

TEST_F(DebugCheckTest, TheTotalDepthSumsEveryContextsCallDepthPlusOne) {
  outer_.call_depth = 2;
  inner_.call_depth = 1;
  EXPECT_EQ(VM_DebugTotalDepth(&inner_), 5);
  EXPECT_EQ(VM_DebugTotalDepth(&outer_), 3);
}

TEST_F(DebugCheckTest, ThePollTicksAfterMoreThan20000InstructionsWhenHalfASecondPassed) {
  FakeTime time;
  pal::FakeClock& clock = time.clock;
  DebuggerState& d = Debug_State();
  int ticks = 0;
  static int* counter = nullptr;
  counter = &ticks;
  d.on_tick = [] { ++*counter; };
  d.polling = true;
  d.last_poll_us = Timing_Microseconds() - 600000;
  for (int i = 0; i < 20000; ++i) VM_DebugBeforeInstruction(&inner_, 1u);
  EXPECT_EQ(ticks, 0);
  VM_DebugBeforeInstruction(&inner_, 1u);  // the 20,001st
  EXPECT_EQ(ticks, 1);
  EXPECT_EQ(d.poll_count, 0);
  // The tick noted its time: the next check, 20,001 instructions on, finds
  // that less than half a second passed.
  for (int i = 0; i < 20001; ++i) VM_DebugBeforeInstruction(&inner_, 1u);
  EXPECT_EQ(ticks, 1);
  clock.Advance(500001);
  for (int i = 0; i < 20001; ++i) VM_DebugBeforeInstruction(&inner_, 1u);
  EXPECT_EQ(ticks, 2);
  // Polling off: nothing is counted.
  d.polling = false;
  clock.Advance(600000);
  for (int i = 0; i < 20001; ++i) VM_DebugBeforeInstruction(&inner_, 1u);
  EXPECT_EQ(ticks, 2);
  EXPECT_EQ(d.poll_count, 0);
}

// With nothing to check before each instruction (no step, pause or break
// word) the debug loop runs on the op table and polls every 20,001 of its
// dispatches; a dispatch runs one instruction or a fused run of them, so a
// loop of about 450,000 instructions ticks at least once per 20,001
// dispatches and at most once per 20,001 instructions.
TEST_F(DebugSupportTest, TheDebugLoopPollsTheDebugger) {
  FakeTime time;
  g_fake.clock = &time.clock;
  g_fake.advance_per_tick = 600000;
  Build({{"main", gamekit::CountingLoopListing(50000), {.locals = 1}}});
  Attach();
  Debug_State().polling = true;
  Debug_State().last_poll_us = Timing_Microseconds() - 600000;
  ExpectReal(RunScript(0), 50000);
  EXPECT_GE(g_fake.ticks, 2);
  EXPECT_LE(g_fake.ticks, 22);
}

}  // namespace
