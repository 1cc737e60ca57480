// The fixture of the value tests: a clean value subsystem for every test, a
// small name table standing in for the variable tables, and the console lines
// (runtime errors) each test produced.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/console.h"
#include "value/array_owner.h"
#include "value/gc.h"
#include "value/gc_write_target.h"
#include "value/object_prototype.h"
#include "value/property.h"
#include "value/object_table.h"
#include "value/ref_array.h"
#include "value/ref_string.h"
#include "value/rvalue.h"
#include "value/script_object.h"
#include "value/temp_string.h"
#include "value/value_links.h"
#include "support/test_names.h"
#include "support/value_makers.h"

namespace value_test {

inline void ResetValueSubsystem() {
  GC_StopWorker();  // the worker's lists must be idle before objects go
  ScriptObject_DeleteAll();
  Array_ResetState();
  GC_ResetState();
  GC_ResetWriteTargets();
  Value_ResetLinks();
  JS_SetObjectPrototype(nullptr);
  TempString_Shutdown();
  ScriptObject_SetDefaultSlotCount(0);
}

class ValueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetValueSubsystem();
    TestNames().ids.clear();
    TestNames().lines.clear();
    Value_SetNameResolvers(SlotIdFromName, FindByName);
    Console_SetOutputCallback(CollectLine);
  }
  void TearDown() override {
    Console_SetOutputCallback(nullptr);
    ResetValueSubsystem();
  }

  // True when some console line produced by the test contains the text.
  static bool Reported(const std::string& text) {
    for (const auto& line : TestNames().lines) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }
  static size_t LineCount() { return TestNames().lines.size(); }

  static RValue Str(const char* text) {
    RValue v;
    v.flags = 0;
    RValue_InitString(&v, text);
    return v;
  }
  static RValue Undefined() {
    RValue v;
    RValue_SetUndefined(&v);
    return v;
  }
  static void Drop(RValue* v) {
    if (RValue_IsRefKind(v->kind)) RValue_Free(v);
    RValue_SetUndefined(v);
  }
  // A plain script struct (standard hooks, the shared struct prototype).
  static CScriptObject* Plain() {
    RValue v;
    RValue_NewStruct(&v);
    Struct_InitPlain(&v);
    return v.pObj;
  }
  // A new array value with the given reals.
  static RValue ArrayOf(std::initializer_list<double> reals) {
    RValue v;
    RefArray* a = Array_Create();
    RValue_SetArray(&v, a);
    for (double d : reals) {
      RValue e = Real(d);
      Array_Push(a, &e);
    }
    return v;
  }
};

}  // namespace value_test
