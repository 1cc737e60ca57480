// What the search, callback and set tests of arrays share: a built-in table
// holding the maths family (rows called by name, so messages name them),
// arrays built from short lists of values, a text form of any result for
// table comparisons, calls that release their arguments, and native methods
// over test routines.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "value/builtin_registrars.h"
#include "value/builtin_table.h"
#include "value/convert_test_support.h"
#include "value/error.h"
#include "value/method.h"
#include "value/ref_array.h"
#include "value/ref_string.h"
#include "value/script_object.h"
#include "value/value_fixture.h"
#include "support/value_makers.h"

namespace array_walk_test {

// One element of a test array: a number, a text or a bool.
struct Elem {
  Elem(double d) : number(d) {}                  // NOLINT: table brevity
  Elem(int i) : number(i) {}                     // NOLINT
  Elem(const char* s) : kind(VALUE_STRING), text(s) {}  // NOLINT
  static Elem Bool(bool b) {
    Elem e(b ? 1 : 0);
    e.kind = VALUE_BOOL;
    return e;
  }
  uint32_t kind = VALUE_REAL;
  double number = 0;
  std::string text;
};

inline RValue MakeValue(const Elem& e) {
  RValue v;
  switch (e.kind) {
    case VALUE_STRING:
      v.flags = 0;
      RValue_InitString(&v, e.text.c_str());
      break;
    case VALUE_BOOL:
      RValue_SetBool(&v, e.number != 0);
      break;
    default:
      RValue_SetReal(&v, e.number);
  }
  return v;
}

// A new array value holding copies of the elements.
inline RValue ElemsArray(const std::vector<Elem>& elems) {
  RValue v;
  RefArray* a = Array_Create();
  RValue_SetArray(&v, a);
  for (const Elem& e : elems) {
    RValue x = MakeValue(e);
    Array_Push(a, &x);
    if (RValue_IsRefKind(x.kind)) RValue_Free(&x);
  }
  return v;
}


// Text form: numbers as %g, texts quoted, bools, arrays in brackets.
inline std::string Describe(const RValue& v) {
  char buffer[64];
  switch (RValue_GetKind(&v)) {
    case VALUE_REAL:
      std::snprintf(buffer, sizeof buffer, "%g", v.val);
      return buffer;
    case VALUE_STRING: {
      const char* t = RefString_Text(v.pRefString);
      return std::string("\"") + (t != nullptr ? t : "") + "\"";
    }
    case VALUE_BOOL:
      return v.val != 0 ? "true" : "false";
    case VALUE_UNDEFINED:
      return "undefined";
    case VALUE_ARRAY: {
      std::string s = "[";
      const RefArray* a = v.pRefArray;
      for (int32_t i = 0; a != nullptr && i < a->length; ++i) {
        if (i > 0) s += ",";
        s += Describe(a->pElements[i]);
      }
      return s + "]";
    }
    default:
      return "<kind " + std::to_string(RValue_GetKind(&v)) + ">";
  }
}

inline void Drop(RValue* v) {
  if (RValue_IsRefKind(v->kind)) RValue_Free(v);
  RValue_SetUndefined(v);
}

// Calls the registered row of that name as the interpreter does and
// releases the arguments afterwards; the caller drops the result.
inline RValue CallWith(const char* name, CScriptObject* self, std::vector<RValue> args) {
  RValue result;
  RValue_SetUndefined(&result);
  struct ReleaseArgs {
    std::vector<RValue>& args;
    ~ReleaseArgs() {
      for (RValue& a : args) Drop(&a);
    }
  } release{args};
  const int32_t index = BuiltinFunction_Find(name);
  const BuiltinFunction* record = BuiltinFunction_Record(index);
  if (record == nullptr || record->handler == nullptr) {
    ADD_FAILURE() << name << " is not registered";
    return result;
  }
  BuiltinFunction_Call(index, &result, self, self, static_cast<int32_t>(args.size()),
                       args.empty() ? nullptr : args.data());
  return result;
}

// Calls and gives the text form of the result (released).
inline std::string CallText(const char* name, CScriptObject* self, std::vector<RValue> args) {
  RValue r = CallWith(name, self, std::move(args));
  std::string text = Describe(r);
  Drop(&r);
  return text;
}

// A method value over a native routine.
inline RValue MethodOver(BuiltinHandler routine) {
  RValue v;
  RValue_NewBuiltinMethod(&v, routine, nullptr, "test_callback");
  return v;
}

// The fixture: a clean value subsystem, the maths family in the built-in
// table and a calling instance.
class ArrayWalkTest : public value_test::ValueTest {
 protected:
  void SetUp() override {
    ValueTest::SetUp();
    BuiltinFunction_Clear();
    Math_InitFunctions();
    self_ = Plain();
  }
  void TearDown() override {
    Error_ResetState();
    BuiltinFunction_Clear();
    ValueTest::TearDown();
  }
  std::string Text(const char* name, std::vector<RValue> args) {
    return CallText(name, self_, std::move(args));
  }
  // What the call reported, its result released.
  std::string Errors(const char* name, std::vector<RValue> args) {
    return convert_test::RaisedBy([&] {
      RValue r = CallWith(name, self_, std::move(args));
      Drop(&r);
    });
  }
  // A call whose report is checked: the message must be among what it
  // raised, and the result (when the report returned) must read as given.
  struct ErrorCase {
    const char* name;
    std::vector<RValue> (*args)();
    const char* message;
    const char* result;
  };
  void ExpectErrors(const std::vector<ErrorCase>& cases) {
    for (const ErrorCase& c : cases) {
      std::string result;
      const std::string errors = convert_test::RaisedBy([&] {
        RValue r = CallWith(c.name, self_, c.args());
        result = Describe(r);
        Drop(&r);
      });
      EXPECT_NE(errors.find(c.message), std::string::npos) << c.name << ": " << errors;
      if (!result.empty()) {
        EXPECT_EQ(result, c.result) << c.name;
      }
    }
  }
  // Calls name over a new array of the elements and the numbers; the array
  // as it is afterwards goes to *after. Gives the result's text.
  std::string InPlace(const char* name, const std::vector<Elem>& elems, const std::vector<double>& numbers,
                      std::string* after);
  CScriptObject* self_ = nullptr;
};

inline std::string ArrayWalkTest::InPlace(const char* name, const std::vector<Elem>& elems,
                                          const std::vector<double>& numbers, std::string* after) {
  RValue a = ElemsArray(elems);
  std::vector<RValue> args = {a};
  for (double d : numbers) args.push_back(Real(d));
  std::string result = Text(name, std::move(args));
  *after = Describe(a);
  // The elements go now rather than with the collector's objects.
  for (int32_t i = 0; i < a.pRefArray->length; ++i) Drop(&a.pRefArray->pElements[i]);
  return result;
}

}  // namespace array_walk_test
