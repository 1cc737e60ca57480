// The data-structure built-ins called by name from assembled code, through
// the interpreter's built-in calls: arguments pushed last first, the result
// left on the stack, errors thrown as the language's exception.
#include <gtest/gtest.h>

#include <string>

#include "ds/ds_store.h"
#include "value/builtin_table.h"
#include "value/ref_string.h"
#include "vm/interpreter_fixture.h"

namespace {

using interp_test::ExpectReal;
using interp_test::InterpreterTest;

class DsScriptTest : public InterpreterTest {
 protected:
  void SetUp() override {
    InterpreterTest::SetUp();
    if (BuiltinFunction_Find("ds_list_create") < 0) DS_InitFunctions();
  }
  void TearDown() override {
    DS_DestroyAll();
    InterpreterTest::TearDown();
  }
};

TEST_F(DsScriptTest, ListBuiltInsRunFromBytecode) {
  RValue result = RunSource(R"(
    call.i ds_list_create 0
    pop.v.v local.l
    push.d 3
    conv.d.v
    push.s "x"
    conv.s.v
    push.l.v l
    call.i ds_list_add 3
    popz.v
    push.d 1
    conv.d.v
    push.l.v l
    call.i ds_list_find_value 2
    pop.v.v local.v
    push.l.v l
    call.i ds_list_size 1
    push.l.v v
    add.v.v
    ret.v
  )");
  ExpectReal(result, 5);  // size 2 + the value at position 1 (3)
}

TEST_F(DsScriptTest, MapBuiltInsRunFromBytecode) {
  RValue result = RunSource(R"(
    call.i ds_map_create 0
    pop.v.v local.m
    push.d 7
    conv.d.v
    push.s "key"
    conv.s.v
    push.l.v m
    call.i ds_map_add 3
    popz.v
    push.s "key"
    conv.s.v
    push.l.v m
    call.i ds_map_find_value 2
    ret.v
  )");
  ExpectReal(result, 7);
}

TEST_F(DsScriptTest, AContainerOfAnotherKindIsAnError) {
  const std::string errors = ErrorsOfSource(R"(
    call.i ds_map_create 0
    call.i ds_list_size 1
    ret.v
  )");
  EXPECT_NE(errors.find("ds_list_size argument 1 incorrect type (ds_map) expecting a ds_list"),
            std::string::npos)
      << errors;
}

}  // namespace
