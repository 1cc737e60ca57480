// Shared fixture of the variable tests: fresh name tables (errors throw once
// the name map exists), the full built-in table, an empty world and a clean
// value state; runtime error texts collected whether they are thrown or only
// written to the console.
#pragma once

#include <gtest/gtest.h>

#include <exception>
#include <string>

#include "core/console.h"
#include "value/gc.h"
#include "value/object_prototype.h"
#include "support/value_makers.h"
#include "value/gc_write_target.h"
#include "value/ref_array.h"
#include "value/script_object.h"
#include "value/value_links.h"
#include "vm/builtin_variables.h"
#include "vm/rollback_write_guard.h"
#include "vm/variable_names.h"
#include "vm/variables.h"
#include "world/instance.h"

namespace variable_test {

using test_values::Real;

inline std::string& Collected() {
  static std::string text;
  return text;
}

inline void CollectLine(const char* text) { Collected() += text ? text : ""; }

// Runs f and returns every text it reported: console lines and the message of
// an exception that ended it.
template <typename F>
std::string ErrorsOf(F&& f) {
  Collected().clear();
  Console_SetOutputCallback(CollectLine);
  try {
    f();
  } catch (const std::exception& e) {
    Collected() += e.what();
  }
  Console_SetOutputCallback(nullptr);
  return Collected();
}

inline void ResetAll() {
  // Prototypes an earlier test made hold member ids of its name table, which
  // is about to be replaced: they are forgotten with it, as at game end.
  JS_ForgetPrototypes();
  World_Reset();
  Rollback_GuardReset();
  Array_ResetState();
  GC_ResetWriteTargets();
  Variable_ResetForTests();
}

// Plain script objects made for a test and deleted with it.
class VariableTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetAll(); }
  void TearDown() override {
    Value_SetGlobalObject(nullptr);
    for (CScriptObject* object : objects_) delete object;
    objects_.clear();
    World_Reset();
    Variable_ResetState();
    Variable_FreeTables();
    Variable_BuiltIn_Reset();
    // The engine's own objects of the test (the shared prototypes, made on an
    // instance's first need with member ids of this test's name table) go
    // with it, the prototypes forgotten.
    GC_StopWorker();
    ScriptObject_DeleteAll();
  }

  CScriptObject* NewStruct(int32_t slots = 0) {
    CScriptObject* object = new CScriptObject(slots, static_cast<int32_t>(VALUE_UNSET));
    objects_.push_back(object);
    return object;
  }

  CInstance* NewInstance(int32_t id, CObjectDef* object) {
    CInstance* instance = new CInstance(id, object);
    objects_.push_back(instance);
    Instance_Register(instance);
    return instance;
  }

  std::vector<CScriptObject*> objects_;
};


inline RValue Unset() {
  RValue v;
  RValue_SetUnset(&v);
  return v;
}

}  // namespace variable_test
