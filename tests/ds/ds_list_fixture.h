// What the ds_list tests share: a clean value subsystem and ds store for
// every test, handler calls with argument arrays, and readers of a list's
// slots.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "core/random.h"
#include "ds/ds_list.h"
#include "ds/ds_store.h"
#include "ds/ds_value.h"
#include "value/error.h"
#include "value/convert_test_support.h"
#include "value/value_fixture.h"

namespace ds_list_test {

using convert_test::Contains;
using convert_test::RaisedBy;

class DsListTest : public value_test::ValueTest {
 protected:
  void SetUp() override {
    ValueTest::SetUp();
    DS_ResetTables();
    DS_SetPrecision(1e-08);
    Random_Reset();
  }
  void TearDown() override {
    DS_ResetTables();
    Error_ResetState();  // the kept text of the last error
    DS_SetPrecision(1e-08);
    Random_Reset();
    ValueTest::TearDown();
  }

  // Calls a handler; the result starts as undefined, as the interpreter does.
  // String arguments are consumed (made with Str for the call).
  static RValue Call(BuiltinHandler handler, std::vector<RValue> args) {
    RValue result;
    RValue_SetUndefined(&result);
    // The interpreter releases its arguments after the call; so does this.
    struct ReleaseArgs {
      std::vector<RValue>& args;
      ~ReleaseArgs() {
        for (RValue& a : args) Release(&a);
      }
    } release{args};
    handler(&result, nullptr, nullptr, static_cast<int32_t>(args.size()), args.data());
    return result;
  }
  // The ds_list_create result (a ref).
  static RValue NewList() { return Call(F_DsListCreate, {}); }
  static CDsList* ListOf(const RValue& ref) { return DS_GetList(RValue_RefIndex(&ref)); }
  // ds_list_add(list, values...) with plain numbers.
  static void AddReals(const RValue& list, std::initializer_list<double> values) {
    std::vector<RValue> args{list};
    for (double d : values) args.push_back(Real(d));
    Call(F_DsListAdd, args);
  }
  // The numbers in slots 0 .. count - 1 (NaN for a slot that is not a number).
  static std::vector<double> Reals(const RValue& list) {
    std::vector<double> out;
    const CDsList* l = ListOf(list);
    for (int32_t i = 0; i < l->Count(); ++i) {
      const RValue* v = &l->Slots()[i];
      out.push_back(RValue_GetKind(v) == VALUE_REAL ? v->val : __builtin_nan(""));
    }
    return out;
  }
  static std::string Text(const RValue& v) { return RValue_GetStringOrEmpty(&v); }
  // Releases a handler result that holds a string.
  static void Release(RValue* v) {
    if ((v->kind & KIND_MASK) == VALUE_STRING) RValue_Free(v);
    RValue_SetUndefined(v);
  }
  static RValue Index(int32_t i) { return Real(i); }
};

}  // namespace ds_list_test
