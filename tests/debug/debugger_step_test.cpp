// Steps across a script call, driven over the link from the pause loop: into
// the callee (the call stack then names its caller and the argument), out
// of it back to the caller, over the rest of a line; each stop read back
// through the state command's paused-state record.
#include <memory>

#include "debug/debugger_fixture.h"
#include "gamekit/assembler.h"
#include "gamekit/loader_state.h"
#include "gamekit/scpt_builder.h"
#include "value/script_object.h"
#include "vm/code_load_state.h"
#include "vm/debug_support.h"
#include "vm/interpreter.h"
#include "vm/script.h"

namespace debug_test {
namespace {

struct StepScript {
  std::string name;
  std::string source;
};

// Script 0 is called by script 1 with one argument; lN labels start lines.
const StepScript kScripts[] = {
    {"callee", "l1:\npush.i.e 5\nconv.i.v\npop.v.v local.inner\nl2:\npush.i.e 2\nconv.i.v\nret.v"},
    {"caller",
     "l1:\npush.i.e 3\nconv.i.v\ncall.i callee 1\npopz.v\nl2:\npush.i.e 1\nconv.i.v\npopz.v\nl3:\nexit.i"},
};

// Where a stop is: the running code's bytecode and offset, and, when the
// call stack was asked for, the running script's arguments and the frames
// below it (their bytecode addresses).
struct Stop {
  uint64_t code = 0;
  uint32_t offset = 0;
  std::vector<double> arguments;
  std::vector<uint64_t> callers;
  bool read = false;
};

void SkipStepValue(Reader& r) {
  switch (r.U32() & 0xFFFFFF) {
    case VALUE_REAL:
    case VALUE_BOOL:
      r.F64();
      break;
    case VALUE_STRING:
      r.Str();
      break;
    case VALUE_ARRAY:
    case VALUE_PTR:
    case VALUE_INT64:
    case VALUE_REF:
      r.U64();
      break;
    case VALUE_OBJECT:
      r.U64();
      r.S32();
      break;
    case VALUE_INT32:
      r.S32();
      break;
    default:
      break;
  }
}
void SkipStepRef(Reader& r) {
  if (r.U32() == 0xFFFFFFFFu) SkipStepValue(r);
}
void SkipStepLocals(Reader& r) {
  const uint32_t n = r.U32();
  for (uint32_t i = 0; i < n && !r.bad; ++i) {
    r.S32();
    SkipStepValue(r);
  }
}
double StepNumber(Reader& r) {
  const uint32_t kind = r.U32() & 0xFFFFFF;
  if (kind == VALUE_REAL) return r.F64();
  if (kind == VALUE_INT32) return r.S32();
  return -1;
}

Stop ReadStop(std::vector<uint8_t> reply) {
  Stop s;
  Reader r(std::move(reply));
  r.U32();
  r.U32();
  if (r.U32() != 11 || r.U32() != 1) return s;  // the state command, paused
  r.U32();
  r.U64();
  s.code = r.U64();
  s.offset = r.U32();
  SkipStepRef(r);
  SkipStepRef(r);
  SkipStepLocals(r);
  r.U32();  // no self instance record
  const uint32_t argc = r.U32();
  for (uint32_t i = 0; i < argc && !r.bad; ++i) s.arguments.push_back(StepNumber(r));
  const uint32_t frames = r.U32();
  for (uint32_t f = 0; f < frames && !r.bad; ++f) {
    s.callers.push_back(r.U64());
    r.U32();
    SkipStepRef(r);
    SkipStepRef(r);
    const uint32_t n = r.U32();
    for (uint32_t i = 0; i < n && !r.bad; ++i) SkipStepValue(r);
    SkipStepLocals(r);
  }
  s.read = !r.bad;
  return s;
}

class StepTest : public DebuggerTest {
 protected:
  void SetUp() override {
    DebuggerTest::SetUp();
    state_ = std::make_unique<gamekit::LoaderState>();
    for (size_t i = 0; i < std::size(kScripts); ++i) scripts_.Add(kScripts[i].name, static_cast<int32_t>(i));
    ASSERT_TRUE(scripts_.Load());
    for (const StepScript& d : kScripts) state_->AddCode(d.name, d.source);
    state_->Commit();
    // A source text and a line table for each script, from its lN labels.
    for (size_t i = 0; i < std::size(kScripts); ++i) {
      std::string text;
      for (int line = 1; line <= 4; ++line) text += kScripts[i].name + " line " + std::to_string(line) + "\n";
      sources_.push_back(text);
      std::vector<std::pair<int32_t, int32_t>> pairs;
      for (const auto& [label, offset] : state_->Block(static_cast<int32_t>(i)).labels) {
        const int line = std::stoi(label.substr(1));
        size_t pos = 0;
        for (int k = 1; k < line; ++k) pos = text.find('\n', pos) + 1;
        pairs.emplace_back(offset, static_cast<int32_t>(pos));
      }
      std::sort(pairs.begin(), pairs.end());
      std::vector<uint8_t> t(4 + 8 * pairs.size());
      const uint32_t words = static_cast<uint32_t>(pairs.size() * 2);
      std::memcpy(t.data(), &words, 4);
      for (size_t k = 0; k < pairs.size(); ++k) {
        std::memcpy(t.data() + 4 + 8 * k, &pairs[k].first, 4);
        std::memcpy(t.data() + 8 + 8 * k, &pairs[k].second, 4);
      }
      tables_.push_back(std::move(t));
    }
    for (size_t i = 0; i < std::size(kScripts); ++i) {
      source_ptrs_.push_back(sources_[i].c_str());
      table_ptrs_.push_back(tables_[i].data());
      debug_index_.push_back(static_cast<int32_t>(i));
    }
    CodeLoadState& s = CodeLoad_State();
    s.sources = source_ptrs_.data();
    s.source_count = static_cast<int32_t>(source_ptrs_.size());
    s.debug_index = debug_index_.data();
    s.debug_index_count = static_cast<int32_t>(debug_index_.size());
    s.line_tables = table_ptrs_.data();
    s.line_table_count = static_cast<int32_t>(table_ptrs_.size());
    port_ = Start();
    ASSERT_TRUE(Attach(client_, port_));
    ASSERT_TRUE(Script_Prepare());
  }
  void TearDown() override {
    Debug_ResetState();
    CodeLoadState& s = CodeLoad_State();
    s.sources = nullptr;
    s.source_count = 0;
    s.debug_index = nullptr;
    s.debug_index_count = 0;
    s.line_tables = nullptr;
    s.line_table_count = 0;
    Script_Free();
    state_.reset();
    DebuggerTest::TearDown();
  }
  uint64_t Address(int32_t script) const {
    return reinterpret_cast<uintptr_t>(Script_Get(script)->m_code->m_buffer->m_bytecode);
  }
  uint32_t Label(int32_t script, const std::string& label) const {
    return static_cast<uint32_t>(state_->Block(script).Label(label));
  }
  // The state once stopped after a step of `kind` (-1: none): asked again
  // until the record says paused (the step runs between two polls), at
  // most 200 times.
  Stop StepAndRead(int32_t kind) {
    if (kind >= 0 && !client_.Send(6, Bytes().U32(static_cast<uint32_t>(kind)).data)) return {};
    for (int i = 0; i < 200; ++i) {
      if (!client_.Send(11, Bytes().S32(0x40).data)) return {};
      Stop s = ReadStop(client_.Receive(5000));
      if (s.read) return s;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return {};
  }
  std::unique_ptr<gamekit::LoaderState> state_;
  gamekit::ScptBuilder scripts_;
  std::vector<std::string> sources_;
  std::vector<std::vector<uint8_t>> tables_;
  std::vector<const char*> source_ptrs_;
  std::vector<const uint8_t*> table_ptrs_;
  std::vector<int32_t> debug_index_;
  DebugClient client_;
  int port_ = 0;
};

TEST_F(StepTest, IntoTheCalleeOutToTheCallerAndOverALine) {
  std::vector<Stop> stops;
  std::thread t([&] {
    stops.push_back(StepAndRead(-1));
    stops.push_back(StepAndRead(0));
    stops.push_back(StepAndRead(2));
    stops.push_back(StepAndRead(1));
    client_.Send(4);
  });
  CScriptObject* self = ScriptObject_New(0, static_cast<int32_t>(VALUE_UNSET), OBJECT_KIND_STRUCT);
  Debug_State().pause_request.store(true);  // stops at the caller's first instruction
  RValue result;
  RValue_SetUndefined(&result);
  VM_Execute(Script_Get(1)->m_code, self, self, &result, nullptr, 0, nullptr);
  t.join();
  ASSERT_EQ(stops.size(), 4u);
  for (size_t i = 0; i < stops.size(); ++i) ASSERT_TRUE(stops[i].read) << "stop " << i;
  // The first stop: the caller's start, no caller below it.
  EXPECT_EQ(stops[0].code, Address(1));
  EXPECT_EQ(stops[0].offset, 0u);
  EXPECT_TRUE(stops[0].arguments.empty());
  EXPECT_TRUE(stops[0].callers.empty());
  // Into: the callee's first instruction, its argument 3, the caller below.
  EXPECT_EQ(stops[1].code, Address(0));
  EXPECT_EQ(stops[1].offset, 0u);
  EXPECT_EQ(stops[1].arguments, std::vector<double>{3.0});
  EXPECT_EQ(stops[1].callers, std::vector<uint64_t>{Address(1)});
  // Out: back in the caller, after the call and before its next line.
  EXPECT_EQ(stops[2].code, Address(1));
  EXPECT_GT(stops[2].offset, 0u);
  EXPECT_LT(stops[2].offset, Label(1, "l2"));
  EXPECT_TRUE(stops[2].callers.empty());
  // Over: the caller's next line.
  EXPECT_EQ(stops[3].code, Address(1));
  EXPECT_EQ(stops[3].offset, Label(1, "l2"));
  EXPECT_FALSE(Debug_LinkPaused());
}

// A breakpoint the debugger sets stops the script there (the loop leaves
// its op table once the break word is in the code); cleared from the pause
// loop, the next run goes to its end.
TEST_F(StepTest, ABreakpointStopsTheRunAndOnceClearedNoLonger) {
  const uint64_t at = Address(1) + Label(1, "l2");
  Drive([&] { client_.Send(9, Bytes().U32(1).U64(at).U32(1).U32(0).data); });
  Pump(200, [] { return Debug_State().breakpoints_in_code; });
  ASSERT_TRUE(Debug_State().breakpoints_in_code);
  std::vector<Stop> stops;
  std::thread t([&] {
    stops.push_back(StepAndRead(-1));
    client_.Send(9, Bytes().U32(1).U64(at).U32(0).U32(0).data);
    client_.Send(4);
  });
  CScriptObject* self = ScriptObject_New(0, static_cast<int32_t>(VALUE_UNSET), OBJECT_KIND_STRUCT);
  RValue result;
  RValue_SetUndefined(&result);
  VM_Execute(Script_Get(1)->m_code, self, self, &result, nullptr, 0, nullptr);
  t.join();
  ASSERT_EQ(stops.size(), 1u);
  ASSERT_TRUE(stops[0].read);
  EXPECT_EQ(stops[0].code, Address(1));
  EXPECT_EQ(stops[0].offset, Label(1, "l2"));
  EXPECT_EQ(stops[0].callers.size(), 0u);
  EXPECT_EQ(Breakpoint_Count(), 0);
  // The word is the program's own again: a second run does not stop.
  VM_RemoveBreakpoints();
  VM_Execute(Script_Get(1)->m_code, self, self, &result, nullptr, 0, nullptr);
  EXPECT_FALSE(Debug_LinkPaused());
}

}  // namespace
}  // namespace debug_test
