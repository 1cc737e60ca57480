// What the stack, queue and priority tests share: owned script values, a
// handler call with a list of arguments, record texts built byte by byte,
// and a fixture with a clean store and a collector ready to run.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "ds/ds_store.h"
#include "value/builtin_table.h"
#include "value/convert_test_support.h"
#include "value/gc_fixture.h"
#include "value/ref_array.h"
#include "value/ref_string.h"

namespace sqp_test {

using Handler = void (*)(RValue*, CScriptObject*, CScriptObject*, int32_t, RValue*);

// One script value that releases what it holds when it goes.
class Value {
 public:
  Value() { RValue_SetUndefined(&v_); }
  Value(const RValue& v) { RValue_Copy(&v_, &v); }  // NOLINT: values convert freely
  Value(const Value& other) { RValue_Copy(&v_, &other.v_); }
  Value& operator=(const Value& other) {
    if (this != &other) {
      RValue copy;
      RValue_Copy(&copy, &other.v_);
      RValue_Free(&v_);
      v_ = copy;
    }
    return *this;
  }
  ~Value() { RValue_Free(&v_); }
  // Takes over a value without taking a new reference.
  static Value Adopt(const RValue& v) {
    Value out;
    out.v_ = v;
    return out;
  }

  const RValue& operator*() const { return v_; }
  const RValue* get() const { return &v_; }
  uint32_t kind() const { return v_.kind; }
  double real() const { return v_.val; }
  std::string text() const { return RValue_GetStringOrEmpty(&v_); }
  bool is(uint32_t kind) const { return v_.kind == kind; }

 private:
  RValue v_;
};

inline Value Num(double d) {
  RValue v;
  RValue_SetReal(&v, d);
  return Value::Adopt(v);
}
inline Value Text(const char* text) {
  RValue v;
  RValue_InitString(&v, text);
  return Value::Adopt(v);
}
inline Value Undef() { return Value(); }
// A new array of the given numbers.
inline Value Array(std::initializer_list<double> numbers) {
  RefArray* a = Array_Create();
  RValue v;
  RValue_SetArray(&v, a);
  int32_t i = 0;
  for (double n : numbers) {
    RValue e;
    RValue_SetReal(&e, n);
    Array_SetElement(&v, &e, nullptr, i++);
  }
  return Value::Adopt(v);
}

// Calls the handler with copies of the arguments; the result as a value.
inline Value Call(Handler handler, std::initializer_list<Value> args) {
  std::vector<RValue> argv;
  for (const Value& a : args) {
    RValue copy;
    RValue_Copy(&copy, a.get());
    argv.push_back(copy);
  }
  RValue result;
  RValue_SetUndefined(&result);
  try {
    handler(&result, nullptr, nullptr, static_cast<int32_t>(argv.size()), argv.empty() ? nullptr : argv.data());
  } catch (...) {
    for (RValue& a : argv) RValue_Free(&a);
    RValue_Free(&result);
    throw;
  }
  for (RValue& a : argv) RValue_Free(&a);
  return Value::Adopt(result);
}

// What the call raised (empty when nothing), the result dropped.
inline std::string Raised(Handler handler, std::initializer_list<Value> args) {
  return convert_test::RaisedBy([&] { Call(handler, args); });
}

// Record texts byte by byte: little-endian int32 and double fields.
inline std::string I32(int32_t x) {
  const uint32_t u = static_cast<uint32_t>(x);
  char buf[9];
  std::snprintf(buf, sizeof buf, "%02X%02X%02X%02X", u & 0xFF, (u >> 8) & 0xFF, (u >> 16) & 0xFF, u >> 24);
  return buf;
}
inline std::string F64(double d) {
  uint8_t bytes[8];
  std::memcpy(bytes, &d, sizeof bytes);
  std::string out;
  char buf[3];
  for (uint8_t b : bytes) {
    std::snprintf(buf, sizeof buf, "%02X", b);
    out += buf;
  }
  return out;
}
// Serialised value records.
inline std::string RecNum(double d) { return I32(VALUE_REAL) + F64(d); }
inline std::string RecUndef() { return I32(VALUE_UNDEFINED); }
inline std::string RecStr(const std::string& s) {
  std::string out = I32(VALUE_STRING) + I32(static_cast<int32_t>(s.size()));
  char buf[3];
  for (unsigned char c : s) {
    std::snprintf(buf, sizeof buf, "%02X", c);
    out += buf;
  }
  return out;
}
// The legacy value form: kind, a double that is dropped, then a string.
inline std::string RecLegacy(const std::string& s) {
  std::string str = RecStr(s);
  return I32(VALUE_REAL) + F64(0) + str.substr(8);
}

// A clean store (and value subsystem) around every test; the collector is
// ready for the tests that start a game.
class DsSqpTest : public value_test::GCTest {
 protected:
  void SetUp() override {
    GCTest::SetUp();
    DS_ResetTables();
  }
  void TearDown() override {
    DS_ResetTables();
    BuiltinFunction_Clear();
    GCTest::TearDown();
  }
};

}  // namespace sqp_test
