// The drawing built-ins called by name: the sprite drawing set-up with the
// drawing family registered, a call helper, and the check that every row
// of a family reached with too few arguments reads none of them.
#pragma once

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "value/builtin_registrars.h"
#include "value/builtin_stand_in_rows.h"
#include "sprite_draw_fixture.h"
#include "value/builtin_table.h"
#include "value/ref_string.h"

namespace sprite_test {

class GraphicCallTest : public SpriteDrawTest {
 protected:
  void SetUp() override {
    SpriteDrawTest::SetUp();
    BuiltinFunction_Clear();
    Graphic_InitFunctions();
  }
  void TearDown() override {
    BuiltinFunction_Clear();
    SpriteDrawTest::TearDown();
  }

  // Calls a registered built-in with these arguments (freed afterwards).
  static RValue CallNamed(const char* name, std::vector<RValue> args = {}) {
    const int32_t index = BuiltinFunction_Find(name);
    EXPECT_GE(index, 0) << name;
    RValue result;
    RValue_SetUndefined(&result);
    BuiltinFunction_Call(index, &result, nullptr, nullptr, static_cast<int32_t>(args.size()),
                         args.empty() ? nullptr : args.data());
    for (RValue& a : args) RValue_Free(&a);
    return result;
  }
  static double NumberOf(const char* name, std::vector<RValue> args = {}) {
    const RValue r = CallNamed(name, std::move(args));
    EXPECT_EQ(RValue_GetKind(r), VALUE_REAL) << name;
    return r.val;
  }

  // Calls every row with each argument count below its own (null arguments
  // for none): each call must report it and leave the result unset. Returns
  // the number of calls.
  static int32_t ExpectTooFewArgumentsRefused(std::span<const BuiltinStandInRow> rows) {
    int32_t calls = 0;
    for (const BuiltinStandInRow& row : rows) {
      for (int32_t argc = 0; argc < row.argCount; ++argc) {
        std::vector<RValue> args(static_cast<size_t>(argc));
        for (RValue& a : args) RValue_SetReal(&a, 1);
        Raised().clear();
        RValue result;
        RValue_SetUndefined(&result);
        row.handler(&result, nullptr, nullptr, argc, argc == 0 ? nullptr : args.data());
        EXPECT_EQ(RValue_GetKind(result), VALUE_UNDEFINED) << row.name;
        EXPECT_NE(Raised().find("expects"), std::string::npos) << row.name << " " << argc;
        ++calls;
      }
    }
    return calls;
  }
};

}  // namespace sprite_test
