// What the ds_map and native entry point tests share: a clean value subsystem
// and ds store for every test, handler calls with argument arrays, and a few
// value makers.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ds/ds_list.h"
#include "ds/ds_map.h"
#include "ds/ds_map_functions.h"
#include "ds/ds_store.h"
#include "ds/ds_value.h"
#include "value/convert_test_support.h"
#include "value/value_fixture.h"
#include "support/value_makers.h"

namespace ds_map_test {

using convert_test::Contains;
using convert_test::RaisedBy;

class DsMapTest : public value_test::ValueTest {
 protected:
  void SetUp() override {
    ValueTest::SetUp();
    DS_ResetTables();
    DS_SetPrecision(1e-08);
  }
  void TearDown() override {
    for (RValue& v : Held()) RValue_Free(&v);
    Held().clear();
    DS_ResetTables();
    DS_SetPrecision(1e-08);
    ValueTest::TearDown();
  }

  // Strings made by the tests and string results of handlers, released when
  // the test ends (so the tests never release them themselves).
  static std::vector<RValue>& Held() {
    static std::vector<RValue> held;
    return held;
  }
  static RValue Str(const char* text) {
    RValue v = ValueTest::Str(text);
    Held().push_back(v);
    return v;
  }
  // Calls a handler; the result starts as undefined, as the interpreter does.
  static RValue Call(BuiltinHandler handler, std::vector<RValue> args) {
    RValue result;
    RValue_SetUndefined(&result);
    handler(&result, nullptr, nullptr, static_cast<int32_t>(args.size()), args.data());
    if (RValue_GetKind(&result) == VALUE_STRING) Held().push_back(result);
    return result;
  }
  static RValue NewMap() { return Call(F_DsMapCreate, {}); }
  static RValue NewMap(int32_t buckets) { return Call(F_DsMapCreate, {Real(buckets)}); }
  static RValue NewList() { return Call(F_DsListCreate, {}); }
  static CDsMap* MapOf(const RValue& ref) { return DS_Maps().Get(RValue_RefIndex(&ref)); }
  static RValue Index(int32_t i) { return Real(i); }

  static RValue Ref(uint32_t tag, int32_t index) {
    RValue v;
    RValue_SetRef(&v, tag, index);
    return v;
  }
  static RValue OfKind(uint32_t kind, int64_t payload) {
    RValue v;
    v.v64 = payload;
    v.flags = 0;
    v.kind = kind;
    return v;
  }

  static std::string Text(const RValue& v) { return RValue_GetStringOrEmpty(&v); }
  // The double of a number result (NaN for anything else).
  static double Num(const RValue& v) {
    return RValue_GetKind(&v) == VALUE_REAL ? v.val : __builtin_nan("");
  }

  // The string keys of a map in iteration order (find_first / find_next).
  static std::vector<std::string> KeyOrder(const RValue& map) {
    std::vector<std::string> out;
    RValue key = Call(F_DsMapFindFirst, {map});
    while (RValue_GetKind(&key) == VALUE_STRING) {
      out.push_back(Text(key));
      key = Call(F_DsMapFindNext, {map, key});
    }
    return out;
  }
};

}  // namespace ds_map_test
