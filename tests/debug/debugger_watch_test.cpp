// Watches evaluated while a script is stopped in the debugger: the client
// sends an assembled expression while the main thread waits in the pause
// loop inside the script, then resumes it.
#include <memory>

#include "debug/debugger_fixture.h"
#include "gamekit/assembler.h"
#include "gamekit/loader_state.h"
#include "value/ref_string.h"
#include "value/script_object.h"
#include "vm/interpreter.h"

namespace debug_test {
namespace {

class WatchTest : public DebuggerTest {
 protected:
  void SetUp() override {
    DebuggerTest::SetUp();
    state_ = std::make_unique<gamekit::LoaderState>();
    main_ = state_->AddCode("watched", "push.i.e 1\nconv.i.v\npopz.v\nexit.i");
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

}  // namespace
}  // namespace debug_test
