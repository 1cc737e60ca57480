// The fixture of the operator, comparison and conversion tests: every case of
// a table is assembled as its own code entry of one game, run through
// VM_Execute and checked.
//
// A case pushes its operands (setup), runs one instruction (op) and names the
// stack type of the result it expects. The program around it checks the
// result's width: a marker int is pushed first, the result is turned into a
// variable (conv.T.v), stored, and the marker must then be the top item;
// otherwise the program returns the text "bad stack shape".
//
// Error cases run without the wrapper and collect the texts the run reported
// (the interpreter's and the runtime errors, thrown as the script exception).
// Reference-error cases run inside a try block and return the caught error's
// "message", since an uncaught ReferenceError is dropped without a report.
// The catch code unhooks the try record itself: the record of a run's first
// frame is not freed when the run ends.
//
// Globals every program can read (kinds that no push instruction makes):
//   i32_7, i32_max, i32_min, i32_m1   int32 values
//   i64_5, i64_m8                     int64 values
//   bool_1                            a bool holding 1.0
//   undef, nul, arr, ptr, ref, obj    undefined, null, an array, a ptr, a
//                                     ref, a plain struct with the members
//                                     "x" (1) and "u" (undefined)
//   bare                              a struct without prototype or members
//   cstr, notext                      a string of a constant record holding
//                                     "const", a string whose record holds
//                                     no text
// and the built-in ops_unset, which returns an unset value.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "gamekit/assembler.h"
#include "interpreter_fixture.h"
#include "script_fixture.h"
#include "value/builtin_table.h"
#include "value/exception.h"
#include "value/property.h"
#include "value/ref_array.h"
#include "value/ref_string.h"
#include "vm/try_builtins.h"
#include "vm/compare_epsilon.h"
#include "vm/variable_names.h"
#include "vm/variables.h"

namespace ops_test {

using interp_test::Format;

struct Want {
  enum Form : uint8_t { NUMBER, INT32, INT64, BOOL, STRING, ERROR, REF_ERROR };
  Form form;
  double number;
  int64_t integer;
  const char* text;
};
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr int64_t kI64Min = std::numeric_limits<int64_t>::min();

inline Want Num(double d) { return {Want::NUMBER, d, 0, nullptr}; }
inline Want I32(int32_t i) { return {Want::INT32, 0, i, nullptr}; }
inline Want I64(int64_t l) { return {Want::INT64, 0, l, nullptr}; }
inline Want Bool(bool b) { return {Want::BOOL, b ? 1.0 : 0.0, 0, nullptr}; }
inline Want Str(const char* s) { return {Want::STRING, 0, 0, s}; }
// An error whose text contains the message.
inline Want Err(const char* message) { return {Want::ERROR, 0, 0, message}; }
// A ReferenceError with exactly this message.
inline Want RefErr(const char* message) { return {Want::REF_ERROR, 0, 0, message}; }

struct OpCase {
  const char* setup;  // pushes the operands, left first
  const char* op;     // the instruction under test
  char type;          // the result's stack type: d f i l b s v (ignored for errors)
  Want want;
};

inline void F_OpsUnset(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  RValue_SetUnset(result);
}

class OpsTest : public interp_test::ScriptGameTest {
 protected:
  void SetUp() override {
    ScriptGameTest::SetUp();
    vm::Compare_ResetEpsilon();
    TryBuiltins_Register();
    BuiltinFunction_Add("ops_unset", F_OpsUnset, 0);
    DeclareScripts({});

    RValue v;
    RValue_SetInt32(&v, 7);
    SetGlobal("i32_7", v);
    RValue_SetInt32(&v, INT32_MAX);
    SetGlobal("i32_max", v);
    RValue_SetInt32(&v, INT32_MIN);
    SetGlobal("i32_min", v);
    RValue_SetInt32(&v, -1);
    SetGlobal("i32_m1", v);
    RValue_SetInt64(&v, 5);
    SetGlobal("i64_5", v);
    RValue_SetInt64(&v, -8);
    SetGlobal("i64_m8", v);
    RValue_SetBool(&v, true);
    SetGlobal("bool_1", v);
    RValue_SetUndefined(&v);
    SetGlobal("undef", v);
    RValue_SetNull(&v);
    SetGlobal("nul", v);
    RValue_SetArray(&v, Array_Create());
    SetGlobal("arr", v);
    RValue_SetPtr(&v, &v);
    SetGlobal("ptr", v);
    RValue_SetRef(&v, 0x01000000u, 3);
    SetGlobal("ref", v);
    CScriptObject* object = NewPlainStruct();
    RValue member;
    RValue_SetReal(&member, 1);
    JS_PutProperty(object, &member, "x");
    RValue_SetUndefined(&member);
    JS_PutProperty(object, &member, "u");
    RValue_SetObject(&v, object);
    SetGlobal("obj", v);
    RValue_SetObject(&v, NewStruct());
    SetGlobal("bare", v);
    static const RefString kConstant{const_cast<char*>("const"), 1, INT32_MIN};
    RValue text;
    RValue_InitStringRecord(&text, &kConstant);
    SetGlobal("cstr", text);
    RValue_Free(&text);
    RValue_InitString(&text, nullptr);
    SetGlobal("notext", text);
    RValue_Free(&text);
  }
  void TearDown() override {
    vm::Compare_ResetEpsilon();
    ScriptGameTest::TearDown();
  }

  static void SetGlobal(const char* name, const RValue& value) {
    RValue copy = value;
    Variable_Global_Set(Variable_FindOrAddName(name), VARIABLE_NO_INDEX, &copy);
  }

  // The program of a case.
  std::string Program(const OpCase& c) {
    switch (c.want.form) {
      case Want::ERROR:
        return Format("%s\n%s\nexit.i", c.setup, c.op);
      case Want::REF_ERROR: {
        const int32_t catch_offset = gamekit::Assemble(TryProgram(c, 0), Game()).Label("catch");
        return TryProgram(c, catch_offset);
      }
      default:
        break;
    }
    std::string convert;
    if (c.type != 'v') convert = Format("conv.%c.v\n", c.type);
    return Format(R"(
          push.i 777
          %s
          %s
          %spop.v.v local.r
          push.i 777
          set.i.i eq
          bf bad
          push.l.v r
          ret.v
    bad:  push.s "bad stack shape"
          conv.s.v
          ret.v
    )",
                  c.setup, c.op, convert.c_str());
  }

  static std::string TryProgram(const OpCase& c, int32_t catch_offset) {
    return Format(R"(
          push.i -1
          conv.i.v
          push.i %d
          conv.i.v
          call.i @@try_hook@@ 2
          popz.v
          %s
          %s
          push.s "no exception"
          conv.s.v
          ret.v
    catch:
          push.v stacktop.message
          pop.v.v local.m
          call.i @@finish_catch@@ 0
          popz.v
          call.i @@try_unhook@@ 0
          popz.v
          push.l.v m
          ret.v
    )",
                  catch_offset, c.setup, c.op);
  }

  // Assembles every case as a code entry of one game, runs each and checks
  // its outcome. One table per test: the game is committed once.
  void Check(const std::vector<OpCase>& cases) {
    std::vector<int32_t> entries;
    for (size_t i = 0; i < cases.size(); ++i) {
      entries.push_back(Game().AddCode(Format("case_%zu", i), Program(cases[i])));
    }
    Game().Commit();
    ASSERT_TRUE(Script_Prepare());
    for (size_t i = 0; i < cases.size(); ++i) {
      const OpCase& c = cases[i];
      SCOPED_TRACE(Format("%s | %s", c.setup, c.op));
      RValue result;
      RValue_SetUndefined(&result);
      const std::string errors = ErrorsOf([&] { result = Run(entries[i]); });
      Expect(c, result, errors);
      if (RValue_IsRefKind(result.kind)) RValue_Free(&result);
    }
  }

  static void Expect(const OpCase& c, const RValue& result, const std::string& errors) {
    const Want& w = c.want;
    const uint32_t kind = RValue_GetKind(result);
    switch (w.form) {
      case Want::ERROR:
        EXPECT_NE(errors.find(w.text), std::string::npos) << "errors: " << errors;
        return;
      case Want::REF_ERROR:
        EXPECT_TRUE(errors.empty()) << errors;
        ASSERT_EQ(kind, VALUE_STRING);
        EXPECT_STREQ(RValue_GetStringOrEmpty(&result), w.text);
        EXPECT_FALSE(Exception_Pending());
        return;
      default:
        break;
    }
    ASSERT_TRUE(errors.empty()) << errors;
    if (kind == VALUE_STRING && w.form != Want::STRING) {
      ADD_FAILURE() << "result: " << RValue_GetStringOrEmpty(&result);
      return;
    }
    switch (w.form) {
      case Want::NUMBER:
        ASSERT_EQ(kind, VALUE_REAL);
        if (std::isnan(w.number)) {
          EXPECT_TRUE(std::isnan(result.val)) << result.val;
        } else {
          EXPECT_DOUBLE_EQ(result.val, w.number);
        }
        return;
      case Want::INT32:
        ASSERT_EQ(kind, VALUE_INT32);
        EXPECT_EQ(result.v32, w.integer);
        return;
      case Want::INT64:
        ASSERT_EQ(kind, VALUE_INT64);
        EXPECT_EQ(result.v64, w.integer);
        return;
      case Want::BOOL:
        ASSERT_EQ(kind, VALUE_BOOL);
        EXPECT_EQ(result.val, w.number);
        return;
      default:
        ASSERT_EQ(kind, VALUE_STRING);
        EXPECT_STREQ(RValue_GetStringOrEmpty(&result), w.text);
        return;
    }
  }
};

}  // namespace ops_test
