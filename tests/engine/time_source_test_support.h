// What the time-source tests share: a game set up as the loader does (global
// struct, object container), runtime errors thrown as script exceptions, a
// native callback that records its calls and may run a test's action inside
// the firing, and every time source below the roots deleted afterwards.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "value/builtin_registrars.h"
#include "engine/time_sources.h"
#include "value/builtin_table.h"
#include "value/error_fixture.h"
#include "value/gc_fixture.h"
#include "value/method.h"
#include "value/object_container.h"
#include "vm/variable_names.h"

namespace time_source_test {

// One call of the recording callback: its argument count and the numbers it
// got.
struct FiredCall {
  int32_t argc;
  std::vector<double> numbers;
};

struct FireLog {
  std::vector<FiredCall> calls;
  std::function<void()> during;  // run inside every firing
};
inline FireLog& Fired() {
  static FireLog log;
  return log;
}

inline void RecordFiring(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetUndefined(result);
  FiredCall call{argc, {}};
  for (int32_t i = 0; i < argc; ++i) {
    call.numbers.push_back(RValue_GetKind(&args[i]) == VALUE_REAL ? args[i].val : -12345.0);
  }
  Fired().calls.push_back(call);
  // A copy: the action may replace itself while it runs.
  const std::function<void()> during = Fired().during;
  if (during) during();
}

class TimeSourceFixture : public value_test::GCTest {
 protected:
  void SetUp() override {
    GCTest::SetUp();
    env_ = std::make_unique<error_test::ErrorEnvironment>();
    Variable_InitTables(0, 0);  // runtime errors become script exceptions
    StartGame(false);
    if (BuiltinFunction_Find("time_source_create") < 0) Time_InitFunctions();
    if (BuiltinFunction_Find("test_time_source_fired") < 0) {
      BuiltinFunction_Add("test_time_source_fired", RecordFiring, -1);
    }
    Fired() = FireLog{};
    RValue_SetReal(&callback_, BuiltinFunction_Find("test_time_source_fired"));
  }
  void TearDown() override {
    TimeSource_ResetAll();
    Fired() = FireLog{};
    env_.reset();
    Variable_FreeTables();  // the tables made above go with the test
    Variable_InitStartTables();
    GCTest::TearDown();
  }

  // A method object over the recording callback.
  static RValue RecordingMethod() {
    RValue method;
    RValue_NewBuiltinMethod(&method, RecordFiring, nullptr, "recording");
    return method;
  }
  static int32_t FiredCount() { return static_cast<int32_t>(Fired().calls.size()); }

  // A script source under a parent with the recording callback.
  int32_t Make(int32_t parent, double period, int32_t units, int64_t repetitions = 1,
               const RValue* arguments = nullptr) {
    return TimeSource_Create(parent, period, units, &callback_, arguments, repetitions, 1);
  }
  static CTimeSource* Source(int32_t id) { return dynamic_cast<CTimeSource*>(TimeSource_Find(id)); }
  static int32_t StateOf(int32_t id) { return static_cast<int32_t>(TimeSource_GetState(id)); }

  // The console lines since the last call, joined.
  static std::string TakeLines() {
    std::string all;
    for (const std::string& line : value_test::TestNames().lines) all += line;
    value_test::TestNames().lines.clear();
    return all;
  }

  // One update: `real` µs of real time for roots 0 and 2, `frame` µs of game
  // time for root 1.
  static void Update(int64_t real, int64_t frame) {
    TimeSource_Root(kTimeSourceGlobalId)->Tick(real);
    TimeSource_Root(kTimeSourceCallLaterRootId)->Tick(real);
    TimeSource_Update(frame);
  }

  RValue callback_;
  std::unique_ptr<error_test::ErrorEnvironment> env_;
};

}  // namespace time_source_test
