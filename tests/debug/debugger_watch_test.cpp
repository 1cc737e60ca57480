// Watches evaluated while a script is stopped in the debugger: the client
// sends an assembled expression while the main thread waits in the pause
// loop inside the script, then resumes it.
#include <functional>
#include <map>
#include <memory>

#include "debug/debugger_fixture.h"
#include "gamekit/assembler.h"
#include "gamekit/loader_state.h"
#include "value/buffer.h"
#include "value/builtin_table.h"
#include "value/ref_string.h"
#include "value/script_object.h"
#include "vm/code_load_state.h"
#include "vm/interpreter.h"

namespace debug_test {
namespace {

class WatchTest : public DebuggerTest {
 protected:
  void SetUp() override { WatchTestSetUp("push.i.e 1\nconv.i.v\npopz.v\nexit.i"); }
  void WatchTestSetUp(const char* source) {
    DebuggerTest::SetUp();
    state_ = std::make_unique<gamekit::LoaderState>();
    main_ = state_->AddCode("watched", source);
    state_->Commit();
    port_ = Start();
    ASSERT_TRUE(Attach(client_, port_));
  }
  void TearDown() override {
    Debug_ResetState();
    state_.reset();
    DebuggerTest::TearDown();
  }
  // A compiled expression without fix-ups.
  std::vector<uint8_t> Expression(const std::string& source) {
    const gamekit::AsmResult code = gamekit::Assemble(source, *state_);
    Bytes b;
    b.Str(source).U32(static_cast<uint32_t>(code.words.size() * 4));
    b.Put(code.words.data(), code.words.size() * 4);
    b.U32(0).U32(0).U32(0).U32(0);
    return b.data;
  }
  std::unique_ptr<gamekit::LoaderState> state_;
  int32_t main_ = -1;
  DebugClient client_;
  int port_ = 0;
};

TEST_F(WatchTest, AWatchRunsInTheStoppedScriptAndAnErrorIsUnableToEvaluate) {
  Bytes request;
  request.U32(2).U32(1);
  const std::vector<uint8_t> sum = Expression("push.i.e 40\nconv.i.v\npush.i.e 2\nconv.i.v\nadd.v.v\nret.v");
  request.Put(sum.data(), sum.size());
  request.U32(2);
  const std::vector<uint8_t> bad = Expression("push.i.e 1\nconv.i.v\npush.s \"a\"\nconv.s.v\nsub.v.v\nret.v");
  request.Put(bad.data(), bad.size());
  std::vector<uint8_t> reply;
  std::thread t([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (client_.Send(10, request.data)) reply = client_.Receive(5000);
    client_.Send(4);
  });
  CScriptObject* self = ScriptObject_New(0, static_cast<int32_t>(VALUE_UNSET), OBJECT_KIND_STRUCT);
  Debug_State().pause_request.store(true);  // stops at the script's first instruction
  RValue result;
  RValue_SetUndefined(&result);
  VM_Execute(state_->Code(main_), self, self, &result, nullptr, 0, nullptr);
  t.join();
  Reader r(reply);
  r.U32();
  r.U32();
  r.U32();
  ASSERT_EQ(r.U32(), 2u);
  EXPECT_EQ(r.U32(), 1u);
  const uint32_t kind = r.U32() & 0xFFFFFF;
  double value = 0;
  if (kind == VALUE_REAL) value = r.F64();
  if (kind == VALUE_INT32) value = r.S32();
  if (kind == VALUE_INT64) value = static_cast<double>(r.U64());
  EXPECT_EQ(value, 42.0) << "kind " << kind;
  EXPECT_EQ(r.U32(), 2u);
  EXPECT_EQ(r.U32(), 1u);
  EXPECT_EQ(r.Str(), "Unable to evaluate");
  EXPECT_FALSE(Debug_LinkPaused());
}

// Stops the script it is called from at its next instruction (the debug
// loop's pause request).
void PauseHere(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  RValue_SetUndefined(result);
  Debug_State().pause_request.store(true);
}

// Reads past one value record; its number when it holds one.
double ValueNumber(Reader& r) {
  switch (r.U32() & 0xFFFFFF) {
    case VALUE_REAL:
    case VALUE_BOOL:
      return r.F64();
    case VALUE_STRING:
      r.Str();
      return -1;
    case VALUE_ARRAY:
    case VALUE_PTR:
    case VALUE_INT64:
    case VALUE_REF:
      return static_cast<double>(r.U64());
    case VALUE_OBJECT:
      r.U64();
      r.S32();
      return -1;
    case VALUE_INT32:
      return r.S32();
    default:
      return -1;
  }
}

// An instance reference: the id, or -1 and the object's value record.
void SkipInstanceRef(Reader& r) {
  if (r.U32() == 0xFFFFFFFFu) ValueNumber(r);
}

// A locals or globals record: id -> number.
std::map<int32_t, double> IdValues(Reader& r) {
  std::map<int32_t, double> out;
  const uint32_t n = r.U32();
  for (uint32_t i = 0; i < n && !r.bad; ++i) {
    const int32_t id = r.S32();
    out[id] = ValueNumber(r);
  }
  return out;
}

class StoppedScriptTest : public WatchTest {
 protected:
  void SetUp() override {
    if (BuiltinFunction_Find("test_pause_here") < 0) BuiltinFunction_Add("test_pause_here", PauseHere, 0);
    WatchTestSetUp(
        "push.i.e 7\nconv.i.v\npop.v.v self.hp\n"
        "push.i.e 3\nconv.i.v\npop.v.v local.n\n"
        "push.i.e 11\nconv.i.v\npop.v.v global.total\n"
        "call.i test_pause_here 0\npopz.v\n"
        "push.i.e 1\nconv.i.v\npopz.v\nexit.i");
  }
  // Runs the code on this thread; the client's requests are answered from
  // the pause loop it stops in, then the client resumes it.
  void RunStopped(const std::function<void()>& client) {
    std::thread t([&] {
      client();
      client_.Send(4);
    });
    self_ = ScriptObject_New(0, static_cast<int32_t>(VALUE_UNSET), OBJECT_KIND_STRUCT);
    RValue result;
    RValue_SetUndefined(&result);
    VM_Execute(state_->Code(main_), self_, self_, &result, nullptr, 0, nullptr);
    t.join();
  }
  CScriptObject* self_ = nullptr;
};

TEST_F(StoppedScriptTest, WatchesReadSelfLocalsAndGlobals) {
  Bytes request;
  request.U32(3);
  const char* sources[] = {"push.v self.hp\nret.v", "push.v local.n\nret.v", "push.v global.total\nret.v"};
  for (uint32_t i = 0; i < 3; ++i) {
    request.U32(i);
    const std::vector<uint8_t> e = Expression(sources[i]);
    request.Put(e.data(), e.size());
  }
  std::vector<uint8_t> reply;
  RunStopped([&] {
    if (client_.Send(10, request.data)) reply = client_.Receive(5000);
  });
  Reader r(reply);
  r.U32();
  r.U32();
  r.U32();
  ASSERT_EQ(r.U32(), 3u);
  for (double want : {7.0, 3.0, 11.0}) {
    r.U32();
    EXPECT_EQ(ValueNumber(r), want);
  }
  EXPECT_EQ(r.Left(), 0u);
}

// The state command while stopped, every part asked for: where the script
// stands, self and other, its locals, the call stack of one context, the
// globals, the counts, the render state and the textures, no error text.
TEST_F(StoppedScriptTest, PausedStateRecordHasEveryPart) {
  std::vector<uint8_t> reply;
  RunStopped([&] {
    if (client_.Send(11, Bytes().S32(0x7F).data)) reply = client_.Receive(5000);
  });
  Reader r(reply);
  r.U32();
  r.U32();
  EXPECT_EQ(r.U32(), 11u);
  EXPECT_EQ(r.U32(), 1u) << "paused";
  r.U32();
  r.U64();
  const uint64_t at = r.U64();
  EXPECT_EQ(at, reinterpret_cast<uintptr_t>(state_->Code(main_)->m_buffer->m_bytecode));
  const uint32_t offset = r.U32();
  EXPECT_GT(offset, 0u);
  EXPECT_LT(offset, static_cast<uint32_t>(state_->Code(main_)->m_buffer->m_size));
  SkipInstanceRef(r);
  SkipInstanceRef(r);
  const std::map<int32_t, double> locals = IdValues(r);
  EXPECT_EQ(locals.size(), 1u);
  if (!locals.empty()) {
    EXPECT_EQ(locals.begin()->second, 3.0);
  }
  EXPECT_EQ(r.U32(), 0u) << "self is a struct: no instance record";
  EXPECT_EQ(r.U32(), 0u) << "the running script has no arguments";
  EXPECT_EQ(r.U32(), 0u) << "one context, no callers";
  const std::map<int32_t, double> globals = IdValues(r);
  bool total = false;
  for (const auto& [id, v] : globals) total = total || v == 11.0;
  EXPECT_TRUE(total) << "global.total among " << globals.size();
  for (const auto& [id, v] : globals) EXPECT_GE(id, 0) << "named globals go as their id less 100000";
  EXPECT_EQ(r.Str(), "") << "no capture";
  for (int i = 0; i < 6; ++i) r.U32();  // data-structure counts
  r.U32();                              // instance list: no room
  ASSERT_EQ(r.U32(), 38u) << "render state";
  for (int i = 0; i < 35; ++i) r.U32();
  const uint32_t colour = r.U32();
  const uint32_t alpha = r.U32();
  EXPECT_EQ(colour >> 24, alpha) << "the draw alpha in the colour's top byte";
  EXPECT_EQ(r.U32(), 0u);
  const uint32_t textures = r.U32();
  const uint32_t surfaces = r.U32();
  for (uint32_t i = 0; i < textures + 2 * surfaces; ++i) r.S32();
  EXPECT_EQ(r.Str(), "") << "no error";
  EXPECT_EQ(r.Left(), 0u);
  EXPECT_FALSE(r.bad);
}

// Without a stopped script a watch runs with the debugger's own instance as
// self and a fresh locals struct.
TEST_F(WatchTest, AWatchWithNoScriptStoppedRunsOnTheDebuggersInstance) {
  Bytes request;
  request.U32(1).U32(5);
  const std::vector<uint8_t> e =
      Expression("push.i.e 9\nconv.i.v\npop.v.v local.t\npush.v local.t\npush.i.e 1\nconv.i.v\nadd.v.v\nret.v");
  request.Put(e.data(), e.size());
  Reader r = Ask(client_, 10, request.data);
  r.U32();
  r.U32();
  r.U32();
  ASSERT_EQ(r.U32(), 1u);
  EXPECT_EQ(r.U32(), 5u);
  EXPECT_EQ(ValueNumber(r), 10.0);
  EXPECT_EQ(r.Left(), 0u);
}

// Counts its calls: a watch that calls it first shows whether it ran.
int g_watch_runs = 0;
void CountWatchRun(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  RValue_SetUndefined(result);
  ++g_watch_runs;
}

class WatchCheckTest : public WatchTest {
 protected:
  void SetUp() override {
    if (BuiltinFunction_Find("test_watch_ran") < 0) BuiltinFunction_Add("test_watch_ran", CountWatchRun, 0);
    g_watch_runs = 0;
    WatchTest::SetUp();
  }
  // A compiled expression: the words (as assembled, less `drop` bytes at the
  // end), no fix-ups, the string table given.
  std::vector<uint8_t> Compiled(const std::string& source, const std::vector<std::string>& strings,
                                size_t drop = 0) {
    const gamekit::AsmResult code = gamekit::Assemble(source, *state_);
    const size_t n = code.words.size() * 4 - drop;
    Bytes b;
    b.Str(source).U32(static_cast<uint32_t>(n));
    b.Put(code.words.data(), n);
    b.U32(0).U32(0).U32(static_cast<uint32_t>(strings.size()));
    for (const std::string& t : strings) b.Str(t);
    b.U32(0);
    return b.data;
  }
  // The reply to one watch: its string, or "" when the value is no string.
  std::string OneWatch(const std::vector<uint8_t>& expression) {
    Bytes request;
    request.U32(1).U32(7);
    request.Put(expression.data(), expression.size());
    Reader r = Ask(client_, 10, request.data);
    r.U32();
    r.U32();
    r.U32();
    EXPECT_EQ(r.U32(), 1u);
    EXPECT_EQ(r.U32(), 7u);
    if ((r.U32() & 0xFFFFFF) != VALUE_STRING) return "";
    return r.Str();
  }
};

// Bytecode the loader's check refuses never reaches the interpreter: each
// watch calls the counting built-in first, then goes wrong; the reply is
// "Unable to evaluate" and the counter stays 0.
TEST_F(WatchCheckTest, RefusedBytecodeAnswersUnableToEvaluateAndNeverRuns) {
  const std::string first = "call.i test_watch_ran 0\npopz.v\n";
  struct Case {
    const char* what;
    std::string source;
    std::vector<std::string> strings;
    size_t drop;
  };
  const Case cases[] = {
      {"an unknown opcode", first + ".word 0xB1000000", {}, 0},
      {"a branch past the end", first + ".word 0xB60003E8", {}, 0},
      {"a branch before the start", first + ".word 0xB67FFFF0", {}, 0},
      {"a stack underflow", first + "add.v.v\nret.v", {}, 0},
      {"an operand cut off", first + "push.i 70000\nconv.i.v\nret.v", {}, 12},
      {"a string past the expression's table", first + "push.ds #1\nconv.s.v\nret.v", {"only"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(OneWatch(Compiled(c.source, c.strings, c.drop)), "Unable to evaluate");
    EXPECT_TRUE(Logged("Expression not run"));
    value_test::TestNames().lines.clear();
  }
  EXPECT_EQ(g_watch_runs, 0);
  // The same start in checked code runs, and a type-7 push reads the
  // expression's own string table.
  EXPECT_EQ(OneWatch(Compiled(first + "push.ds #1\nconv.s.v\nret.v", {"zero", "one"})), "one");
  EXPECT_EQ(g_watch_runs, 1);
  EXPECT_EQ(CodeLoad_State().debug_strings, nullptr) << "the table is the expression's only for its run";
}

// The request the packet fuzzer found: one watch whose 4 bytes of code are
// an unknown opcode (the interpreter read its code record out of bounds).
TEST_F(WatchCheckTest, TheFuzzersWatchIsRefused) {
  const uint8_t payload[] = {0x01, 0, 0, 0, 0x05, 0, 0, 0, 0x02, 0, 0, 0, 'x', 0, 0x04, 0, 0, 0, 0, 0, 0, 0xB1,
                             0,    0, 0, 0, 0,    0, 0, 0, 0,    0, 0, 0, 0,   0, 0, 0, 0,    0, 0xFB, 0xFF};
  Reader r = Ask(client_, 10, std::vector<uint8_t>(payload, payload + sizeof payload));
  r.U32();
  r.U32();
  r.U32();
  ASSERT_EQ(r.U32(), 1u);
  EXPECT_EQ(r.U32(), 5u);
  EXPECT_EQ(r.U32() & 0xFFFFFF, static_cast<uint32_t>(VALUE_STRING));
  EXPECT_EQ(r.Str(), "Unable to evaluate");
}

// A breakpoint condition the check refuses is an erroring condition (the
// breakpoint stops) and does not run.
TEST_F(WatchCheckTest, ARefusedConditionErrsWithoutRunning) {
  const std::vector<uint8_t> condition = Compiled("call.i test_watch_ran 0\npopz.v\n.word 0xB1000000", {});
  IBuffer buffer(IBuffer::CopyTag{}, condition.data(), static_cast<int64_t>(condition.size()), BUFFER_KIND_FIXED, 1);
  RValue result;
  Error_SetPending(false);
  Debug_EvaluateCondition(&result, &buffer);
  EXPECT_TRUE(Error_Pending());
  Error_SetPending(false);
  EXPECT_EQ(g_watch_runs, 0);
}

// Deletes the buffer that wraps the request (the last one: the table starts
// empty, and the game's buffers made before take the first slots) as a
// watch's buffer_delete would, and makes one of the game's, which takes the
// freed slot; its index is the result.
void TakeTheRequestsSlot(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  RValue_SetReal(result, -1.0);
  for (int32_t i = Buffer_TableCount(); i-- > 0;) {
    if (Buffer_Get(i) == nullptr) continue;
    Buffer_Delete(i);
    RValue_SetReal(result, Buffer_Create(16, 1, 1));
    return;
  }
}

TEST_F(WatchCheckTest, ABufferAWatchMakesInTheRequestsSlotOutlivesTheRequest) {
  if (BuiltinFunction_Find("test_take_request_slot") < 0) {
    BuiltinFunction_Add("test_take_request_slot", TakeTheRequestsSlot, 0);
  }
  Bytes request;
  request.U32(1).U32(3);
  const std::vector<uint8_t> e = Compiled("call.i test_take_request_slot 0\nret.v", {});
  request.Put(e.data(), e.size());
  // Twice: the second request's wrapper takes the slot after the first one's
  // buffer.
  for (int turn = 0; turn < 2; ++turn) {
    SCOPED_TRACE(turn);
    Reader r = Ask(client_, 10, request.data);
    r.U32();
    r.U32();
    r.U32();
    ASSERT_EQ(r.U32(), 1u);
    EXPECT_EQ(r.U32(), 3u);
    const double made = ValueNumber(r);
    ASSERT_GE(made, 0.0);
    IBuffer* buffer = Buffer_Get(static_cast<int32_t>(made));
    ASSERT_NE(buffer, nullptr) << "the game's buffer was deleted with the request";
    EXPECT_EQ(buffer->Size(), 16u);
  }
}

// Stands for a dialog a watch opens: the poll around it, and whether it ran.
bool g_dialog_polled = false;
void OpenDialog(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  Debug_StartBackgroundPoll();
  g_dialog_polled = Debug_BackgroundPollRunning();
  Debug_StopBackgroundPoll();
  RValue_SetReal(result, 1.0);
}

TEST_F(WatchCheckTest, ADialogAWatchOpensDoesNotPollTheLinkFromAnotherThread) {
  // Around a dialog outside a request the link is polled.
  Debug_StartBackgroundPoll();
  EXPECT_TRUE(Debug_BackgroundPollRunning());
  Debug_StopBackgroundPoll();
  if (BuiltinFunction_Find("test_open_dialog") < 0) BuiltinFunction_Add("test_open_dialog", OpenDialog, 0);
  g_dialog_polled = true;
  Bytes request;
  request.U32(1).U32(4);
  const std::vector<uint8_t> e = Compiled("call.i test_open_dialog 0\nret.v", {});
  request.Put(e.data(), e.size());
  Reader r = Ask(client_, 10, request.data);
  r.U32();
  r.U32();
  r.U32();
  ASSERT_EQ(r.U32(), 1u);
  EXPECT_EQ(r.U32(), 4u);
  EXPECT_EQ(ValueNumber(r), 1.0);
  EXPECT_FALSE(g_dialog_polled) << "the request's own thread is inside the link";
  EXPECT_FALSE(Debug_BackgroundPollRunning());
}

}  // namespace
}  // namespace debug_test
