// Exception objects, the native exception, throws that find no handler and
// the unhandled-exception path (outside the interpreter; try blocks in
// running code are tested with the interpreter).
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/memory_manager.h"
#include "error_fixture.h"
#include "value/builtin_table.h"
#include "value/method.h"
#include "value/ref_array.h"
#include "vm/exception_dispatch.h"
#include "vm/try_builtins.h"
#include "value/value_fixture.h"

namespace {

// Throws and reports values with no try block around them and checks what remains: the error text,
// the dialogs, the exit status and the exception state. A test builds a string, an error object or
// an exception struct, passes it to a throw or to the unhandled path, then reads the results back
// through the error environment. The exception state is shared by the whole process, so the
// fixture resets it on both sides of each test.
class ExceptionTest : public value_test::ValueTest {
 protected:
  // The base fixture comes first because the tests create script values, and the state is reset
  // last, so a test starts with no exception pending.
  void SetUp() override {
    ValueTest::SetUp();
    env_ = std::make_unique<error_test::ErrorEnvironment>();
    Exception_ResetState();
  }
  // Undoes SetUp in reverse. A pending value can still refer to a script object after a test, so
  // it is cleared before the base fixture goes.
  void TearDown() override {
    Exception_ResetState();
    env_.reset();
    ValueTest::TearDown();
  }
  pal::ScriptedDialog& Dialog() { return env_->Dialog(); }

  // Returns null both for a name without an id and for an object without that slot, so check the
  // result before reading through it.
  static const RValue* Member(CScriptObject* obj, const char* name) {
    const int32_t id = value_test::FindByName(name);
    return id >= 0 ? obj->FindSlot(id) : nullptr;
  }
  // Exception_Create frees the call stack texts it is given, so they have to be MemoryManager
  // blocks and not literals. The size includes the terminator: "c" takes 2 bytes.
  static char* Text(const char* s) {
    const size_t n = std::strlen(s) + 1;
    char* copy = static_cast<char*>(MemoryManager::Alloc(n, __FILE__, __LINE__, false));
    std::memcpy(copy, s, n);
    return copy;
  }
  // Only the texts are handed over; the array holding them stays local. The report test expects
  // both lines word for word, so changing them here means changing them there.
  static RValue MakeException(const char* message, const char* long_message) {
    char* stack[2] = {Text("inner (line 4)"), Text("outer (line 9) - x = f();")};
    RValue ex;
    Exception_Create(&ex, nullptr, message, long_message, "scr_test", 4, stack, 2);
    return ex;
  }

 private:
  std::unique_ptr<error_test::ErrorEnvironment> env_;
};

TEST_F(ExceptionTest, ExceptionStructMembersArePresentButHidden) {
  // The null in the middle is a frame without text. It must become an empty string in its own
  // place, so that the trace keeps length 3 and "c" stays at index 2.
  char* stack[3] = {Text("a (line 1)"), nullptr, Text("c")};
  RValue ex;
  Exception_Create(&ex, nullptr, "bad thing", "long text", "scr_main", 12, stack, 3);
  EXPECT_EQ(stack[0], nullptr);  // the texts were taken and freed
  EXPECT_EQ(stack[2], nullptr);
  ASSERT_EQ(RValue_GetKind(ex), VALUE_OBJECT);
  CScriptObject* obj = ex.pObj;
  EXPECT_TRUE(Exception_IsExceptionStruct(&ex));
  EXPECT_STREQ(obj->m_className, "ZZKZLException");
  ASSERT_NE(obj->m_prototype, nullptr);
  EXPECT_STREQ(obj->m_prototype->m_className, "[[ZZKZLException]]");
  EXPECT_EQ(obj->m_prototype->m_objectKind, OBJECT_KIND_PROTOTYPE);
  EXPECT_EQ(obj->m_prototype->m_prototype, nullptr);
  const RValue* to_string = Member(obj->m_prototype, "toString");
  ASSERT_NE(to_string, nullptr);
  EXPECT_NE(Method_FromValue(to_string), nullptr);
  // An exact comparison: toString must not be enumerable, but unlike the data members it can be
  // replaced.
  EXPECT_EQ(to_string->flags, RVFLAG_CONFIGURABLE | RVFLAG_WRITABLE);

  const struct {
    const char* name;
    uint32_t kind;
    const char* text;
  } members[] = {{"message", VALUE_STRING, "bad thing"},
                 {"longMessage", VALUE_STRING, "long text"},
                 {"script", VALUE_STRING, "scr_main"},
                 {"line", VALUE_REAL, nullptr},
                 {"stacktrace", VALUE_ARRAY, nullptr}};
  for (const auto& m : members) {
    const RValue* v = Member(obj, m.name);
    ASSERT_NE(v, nullptr) << m.name;
    EXPECT_EQ(RValue_GetKind(v), m.kind) << m.name;
    EXPECT_EQ(v->flags, 0u) << m.name;  // not enumerable, configurable or writable
    // Members with a null text are not strings; their values are checked after the loop.
    if (m.text != nullptr) {
      EXPECT_STREQ(RValue_GetStringOrEmpty(v), m.text);
    }
  }
  EXPECT_EQ(Member(obj, "line")->val, 12.0);
  RefArray* trace = Member(obj, "stacktrace")->pRefArray;
  ASSERT_EQ(trace->length, 3);
  EXPECT_STREQ(RValue_GetStringOrEmpty(&trace->pElements[0]), "a (line 1)");
  EXPECT_STREQ(RValue_GetStringOrEmpty(&trace->pElements[1]), "");
  EXPECT_STREQ(RValue_GetStringOrEmpty(&trace->pElements[2]), "c");

  // The native exception carries the short message, not the long one.
  EXPECT_STREQ(ZZKZLException(ex).what(), "bad thing");
}

// With no frames, stacktrace is a real 0 and not an empty array, so its kind must be checked
// before it is used as an array. A null script name becomes "unknown".
TEST_F(ExceptionTest, AnEmptyCallStackGivesTheNumberZero) {
  RValue ex;
  Exception_Create(&ex, nullptr, "m", "l", nullptr, -1, nullptr, 0);
  const RValue* trace = Member(ex.pObj, "stacktrace");
  ASSERT_NE(trace, nullptr);
  EXPECT_EQ(RValue_GetKind(trace), VALUE_REAL);
  EXPECT_EQ(trace->val, 0.0);
  EXPECT_STREQ(RValue_GetStringOrEmpty(Member(ex.pObj, "script")), "unknown");
}

TEST_F(ExceptionTest, ErrorObjects) {
  RValue message = Str("no such variable");
  RValue err;
  JS_NewError("ReferenceError", &err, 1, &message);
  // Dropped before the members are read: the error object must keep the text without the caller's
  // reference.
  Drop(&message);
  CScriptObject* obj = err.pObj;
  EXPECT_STREQ(obj->m_className, "Error");
  EXPECT_EQ(obj->m_prototype, nullptr);
  EXPECT_NE(obj->m_flags & OBJFLAG_EXTENSIBLE, 0u);
  EXPECT_STREQ(RValue_GetStringOrEmpty(Member(obj, "message")), "no such variable");
  EXPECT_STREQ(RValue_GetStringOrEmpty(Member(obj, "name")), "ReferenceError");
  ASSERT_NE(Member(obj, "callstack"), nullptr);
  EXPECT_EQ(RValue_GetKind(Member(obj, "callstack")), VALUE_STRING);
  // The struct in slot 0 points back to the error object through its constructor member, so the
  // two form a cycle.
  const RValue* bare = obj->FindSlot(0);
  ASSERT_NE(bare, nullptr);
  EXPECT_EQ(RValue_GetKind(bare), VALUE_OBJECT);
  EXPECT_EQ(bare->flags, 6u);
  const RValue* constructor = Member(bare->pObj, "constructor");
  ASSERT_NE(constructor, nullptr);
  EXPECT_EQ(constructor->pObj, obj);
  EXPECT_EQ(constructor->flags, 6u);

  RValue none;
  // Without arguments the message member still exists, as an empty string.
  JS_NewError("ReferenceError", &none, 0, nullptr);
  EXPECT_STREQ(RValue_GetStringOrEmpty(Member(none.pObj, "message")), "");
}

// ---- Throws that find no handler ---------------------------------------------

TEST_F(ExceptionTest, ThrowOfAStringWithNoTryReportsIt) {
  RValue oops = Str("oops");
  JS_Throw(&oops);
  // JS_Throw leaves the caller's reference with the caller, which drops it here.
  Drop(&oops);
  EXPECT_STREQ(Error_LastText(),
               "ERROR in\naction number 1\nof Create Event\nfor object <undefined>:\n\n\n"
               "Unable to find a handler for exception oops\n\n");
  // Nothing waits for a handler, and no stale exception stays pending.
  EXPECT_FALSE(Exception_HandlerFound());
  EXPECT_FALSE(Exception_Pending());
}

// Unlike a string, an error object gives no text and no dialog. Its value stays readable after the
// pending flag is down, so the value alone does not tell that an exception is pending.
TEST_F(ExceptionTest, ErrorObjectWithNoTryIsDroppedSilently) {
  JS_ThrowReferenceError("variable x not set");
  EXPECT_FALSE(Error_Occurred());
  EXPECT_TRUE(Dialog().ShownDialogs().empty());
  EXPECT_FALSE(Exception_Pending());
  EXPECT_FALSE(Exception_HandlerFound());
  // The pending value is the error object.
  ASSERT_EQ(RValue_GetKind(Exception_PendingValue()), VALUE_OBJECT);
  EXPECT_STREQ(Exception_PendingValue()->pObj->m_className, "Error");
}

TEST_F(ExceptionTest, ExceptionStructWithNoTryGoesOnAsTheNativeException) {
  RValue ex = MakeException("native", "long");
  try {
    JS_Throw(&ex);
    FAIL() << "no native exception";
  } catch (const ZZKZLException& e) {
    // The same object travels in the native exception, not a copy of it.
    EXPECT_EQ(e.value.pObj, ex.pObj);
    EXPECT_STREQ(e.what(), "native");
  }
  EXPECT_FALSE(Exception_Pending());
}

TEST_F(ExceptionTest, FinishFinallyWithNothingPendingGivesUndefined) {
  RValue result;
  RValue_SetUndefined(&result);
  F_FinishFinally(&result, nullptr, nullptr, 0, nullptr);
  EXPECT_EQ(RValue_GetKind(result), VALUE_UNDEFINED);
}

// ---- The unhandled exception -------------------------------------------------

TEST_F(ExceptionTest, UnhandledReportOfAnExceptionStruct) {
  // This long message already ends in a newline, and the report must not add a second one before
  // the closing frame.
  RValue ex = MakeException("m", "the long message\n");
  char* report = Exception_UnhandledReport(&ex);
  const std::string frame = std::string(92, '#') + "\n";
  EXPECT_EQ(report, frame + "the long message\n" + frame + "inner (line 4)\nouter (line 9) - x = f();\n");
  // The report belongs to the caller, who frees it.
  MemoryManager::Free(report);

  // A value that is not an exception struct gets no frame and no stack, just its text and a
  // newline.
  RValue text = Str("just text");
  report = Exception_UnhandledReport(&text);
  EXPECT_STREQ(report, "just text\n");
  MemoryManager::Free(report);
  Drop(&text);
}

TEST_F(ExceptionTest, UnhandledWithoutHandlerShowsTheReportAndEndsWithStatusOne) {
  RValue ex = MakeException("m", "long message");
  EXPECT_EQ(Exception_Unhandled(&ex), 1);
  // The environment records the requested end of the run, so the test goes on and can check that
  // it came once.
  ASSERT_EQ(error_test::EndedWith().size(), 1u);
  EXPECT_EQ(error_test::EndedWith()[0], 1);
  EXPECT_EQ(Run_ExitCode, 1);
  ASSERT_EQ(Dialog().ShownDialogs().size(), 1u);
  EXPECT_FALSE(Dialog().ShownDialogs()[0].ignore_allowed);
  EXPECT_NE(std::string(Error_LastText()).find(std::string(92, '#') + "\nlong message"), std::string::npos);
  EXPECT_EQ(Run_PendingRoomChange, kRoomChangeAbort);
}

// The handler is a plain function without captures, so it passes its argument to the test through
// this global.
RValue g_handler_saw;
void HandlerReturningSeven(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  g_handler_saw = argc >= 1 ? args[0] : RValue{};
  RValue_SetReal(result, 7.9);
}

TEST_F(ExceptionTest, UnhandledWithHandlerEndsWithItsResult) {
  RValue handler;
  RValue_NewBuiltinMethod(&handler, HandlerReturningSeven, nullptr, "handler");
  RValue previous;
  RValue_SetUndefined(&previous);
  F_ExceptionUnhandledHandler(&previous, nullptr, nullptr, 1, &handler);
  EXPECT_EQ(RValue_GetKind(previous), VALUE_UNDEFINED);

  RValue ex = MakeException("m", "l");
  // The handler returns 7.9 and the status is 7: the fraction is cut off, not rounded to 8.
  EXPECT_EQ(Exception_Unhandled(&ex), 7);
  ASSERT_EQ(error_test::EndedWith().size(), 1u);
  EXPECT_EQ(error_test::EndedWith()[0], 7);
  EXPECT_EQ(Run_ExitCode, 7);
  EXPECT_EQ(g_handler_saw.pObj, ex.pObj);
  EXPECT_TRUE(Dialog().ShownDialogs().empty());
  EXPECT_TRUE(Error_Suppressed());  // later runtime errors are silent
}

TEST_F(ExceptionTest, UnhandledHandlerBuiltIn) {
  RValue handler;
  RValue_NewBuiltinMethod(&handler, HandlerReturningSeven, nullptr, "handler");
  RValue result;
  RValue_SetUndefined(&result);
  F_ExceptionUnhandledHandler(&result, nullptr, nullptr, 1, &handler);

  // Undefined clears it and gives the previous one back.
  RValue undefined = Undefined();
  // Each call returns the handler it replaces: the first undefined gives the method back, the
  // second finds nothing set.
  F_ExceptionUnhandledHandler(&result, nullptr, nullptr, 1, &undefined);
  EXPECT_EQ(result.pObj, handler.pObj);
  RValue_SetUndefined(&result);
  F_ExceptionUnhandledHandler(&result, nullptr, nullptr, 1, &undefined);
  EXPECT_EQ(RValue_GetKind(result), VALUE_UNDEFINED);
}

TEST_F(ExceptionTest, UnhandledHandlerRefusals) {
  const struct {
    RValue argument;
    const char* message;
  } cases[] = {
      {Real(12345.0), "attempting to call invalid function with script index 12345"},
      {Real(-1.0), "attempting to call invalid function with script index -1"},
      {Str("not a function"), "argument needs to be callable"},
  };
  for (const auto& c : cases) {
    // A fresh environment for each case, so the text of the previous refusal cannot satisfy this
    // one.
    error_test::ErrorEnvironment env;
    RValue arg = c.argument;
    RValue result;
    RValue_SetUndefined(&result);
    F_ExceptionUnhandledHandler(&result, nullptr, nullptr, 1, &arg);
    EXPECT_NE(std::string(Error_LastText()).find(c.message), std::string::npos) << Error_LastText();
    EXPECT_EQ(RValue_GetKind(result), VALUE_UNDEFINED);
    // Only reference kinds own something to free; the two numbers do not.
    if (RValue_IsRefKind(arg.kind)) RValue_Free(&arg);
  }
}

TEST_F(ExceptionTest, RegistrationOrder) {
  // Starts from an empty table, so that indexes 0 to 5 belong to this registration alone.
  BuiltinFunction_Clear();
  TryBuiltins_Register();
  const char* const names[] = {"@@try_hook@@",     "@@try_unhook@@",     "@@throw@@",
                               "@@finish_catch@@", "@@finish_finally@@", "exception_unhandled_handler"};
  // Runs parallel to names: index 2, @@throw@@, takes 1 argument.
  const int32_t counts[] = {2, 0, 1, 0, 0, 1};
  ASSERT_EQ(BuiltinFunction_Count(), 6);
  for (int32_t i = 0; i < 6; ++i) {
    const BuiltinFunction* record = BuiltinFunction_Record(i);
    EXPECT_STREQ(record->name, names[i]);
    EXPECT_EQ(record->argCount, counts[i]);
  }
  BuiltinFunction_Clear();
}

}  // namespace
