// The fixture of the array access and editing tests: the maths family
// registered in a small game (so script errors unwind as exceptions and the
// table's own rows are called), with helpers that build arrays and show them.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "value/builtin_registrars.h"
#include "value/builtin_table.h"
#include "value/ref_array.h"
#include "value/ref_string.h"
#include "value/script_object.h"
#include "vm/script_fixture.h"
#include "support/value_makers.h"

namespace array_test {

class ArrayBuiltinTest : public interp_test::ScriptGameTest {
 protected:
  void SetUp() override {
    ScriptGameTest::SetUp();
    Array_ResetState();
    BuildGame("exit.i");
    BuiltinFunction_Clear();
    Math_InitFunctions();
  }
  void TearDown() override {
    for (RValue& v : owned_) RValue_Free(&v);
    owned_.clear();
    Array_ResetState();
    ScriptGameTest::TearDown();
  }

  // Calls the registered row of that name as the interpreter would.
  RValue Call(const char* name, std::vector<RValue> args) {
    const BuiltinFunction* record = BuiltinFunction_Record(BuiltinFunction_Find(name));
    RValue result;
    RValue_SetUndefined(&result);
    if (record == nullptr || record->handler == nullptr) {
      ADD_FAILURE() << name << " is not registered";
      return result;
    }
    record->handler(&result, nullptr, nullptr, static_cast<int32_t>(args.size()), args.data());
    return Keep(result);
  }
  // The error texts raised by the call (empty when none).
  std::string ErrorsOfCall(const char* name, std::vector<RValue> args) {
    return ErrorsOf([&] { Call(name, std::move(args)); });
  }
  // Strings are released at the end of the test.
  RValue Keep(RValue v) {
    if (v.kind == VALUE_STRING) owned_.push_back(v);
    return v;
  }

  RValue Str(const char* text) {
    RValue v;
    RValue_SetUndefined(&v);
    RValue_SetString(&v, text);
    return Keep(v);
  }
  static RValue Ptr(RValue* slot) {
    RValue v;
    RValue_SetPtr(&v, slot);
    return v;
  }
  // A new array of numbers.
  static RValue Nums(const std::vector<double>& values) {
    RValue v;
    RefArray* a = Array_Create();
    RValue_SetArray(&v, a);
    Array_Resize(a, static_cast<int32_t>(values.size()));
    for (size_t i = 0; i < values.size(); ++i) RValue_SetReal(&a->pElements[i], values[i]);
    return v;
  }
  // A new array holding copies of the values.
  static RValue Values(const std::vector<RValue>& values) {
    RValue v = Nums({});
    for (const RValue& e : values) Array_Push(v.pRefArray, &e);
    return v;
  }
  // An array as text: numbers (%g), 'strings', nested arrays, u for
  // undefined, ? for anything else.
  static std::string Show(const RValue& v) {
    if (v.kind != VALUE_ARRAY || v.pRefArray == nullptr) return "<not an array>";
    std::string out = "[";
    const RefArray* a = v.pRefArray;
    for (int32_t i = 0; i < a->length; ++i) {
      if (i > 0) out += ",";
      const RValue& e = a->pElements[i];
      switch (RValue_GetKind(e)) {
        case VALUE_REAL: {
          char buf[32];
          std::snprintf(buf, sizeof buf, "%g", e.val);
          out += buf;
          break;
        }
        case VALUE_STRING:
          out += std::string("'") + RefString_Text(e.pRefString) + "'";
          break;
        case VALUE_ARRAY:
          out += Show(e);
          break;
        case VALUE_UNDEFINED:
          out += "u";
          break;
        default:
          out += "?";
      }
    }
    return out + "]";
  }

 private:
  std::vector<RValue> owned_;
};

}  // namespace array_test
