// The fixture of the interpreter tests: a fresh loader state (name tables
// made, so interpreter and runtime errors are thrown as ZZKZLException), a
// helper that runs assembled code and one that collects the error texts a run
// produced (the thrown message and console lines).
#pragma once

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <memory>
#include <string>

#include "core/console.h"
#include "gamekit/loader_state.h"
#include "value/exception.h"
#include "value/ref_string.h"
#include "value/rvalue.h"
#include "value/script_object.h"
#include "vm/code.h"
#include "vm/interpreter.h"

namespace interp_test {

inline std::string& Collected() {
  static std::string text;
  return text;
}
inline void CollectLine(const char* text) { Collected() += text != nullptr ? text : ""; }

// A text built like printf (for assembly sources with computed ids).
inline std::string Format(const char* format, ...) {
  char buffer[4096];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof(buffer), format, args);
  va_end(args);
  return buffer;
}

// Runs f and returns every error text it produced: console lines and the
// message of a script exception that ended it.
template <typename F>
std::string ErrorsOf(F&& f) {
  Collected().clear();
  Console_SetOutputCallback(CollectLine);
  try {
    f();
  } catch (const ZZKZLException& e) {
    Collected() += e.what();
  }
  Console_SetOutputCallback(nullptr);
  return Collected();
}

class InterpreterTest : public ::testing::Test {
 protected:
  virtual gamekit::LoaderOptions Options() const { return {}; }

  void SetUp() override { game_ = std::make_unique<gamekit::LoaderState>(Options()); }
  void TearDown() override {
    Console_SetOutputCallback(nullptr);
    for (CScriptObject* object : objects_) ScriptObject_Free(object, false);
    objects_.clear();
    game_.reset();
  }

  gamekit::LoaderState& Game() { return *game_; }

  // A plain struct that lives until the end of the test.
  CScriptObject* NewStruct() {
    CScriptObject* object =
        ScriptObject_New(4, static_cast<int32_t>(VALUE_UNSET), OBJECT_KIND_STRUCT);
    objects_.push_back(object);
    return object;
  }

  // A plain script struct (class "Object", the standard property hooks).
  CScriptObject* NewPlainStruct() {
    RValue v;
    RValue_NewStruct(&v);
    Struct_InitPlain(&v);
    objects_.push_back(v.pObj);
    return v.pObj;
  }

  // Assembles one code entry, commits the loader state and runs it.
  RValue RunSource(const std::string& source, CScriptObject* self = nullptr,
                   CScriptObject* other = nullptr, int32_t argc = 0, RValue* args = nullptr,
                   const gamekit::EntryOptions& entry = {}) {
    const int32_t index = Game().AddCode("test_code", source, entry);
    Game().Commit();
    return Run(index, self, other, argc, args);
  }

  RValue Run(int32_t index, CScriptObject* self = nullptr, CScriptObject* other = nullptr,
             int32_t argc = 0, RValue* args = nullptr) {
    RValue result;
    RValue_SetUndefined(&result);
    VM_Execute(Game().Code(index), self, other, &result, nullptr, argc, args);
    return result;
  }

  template <typename F>
  std::string ErrorsOf(F&& f) {
    return interp_test::ErrorsOf(f);
  }

  // Assembles, commits and runs; returns the error texts.
  std::string ErrorsOfSource(const std::string& source, CScriptObject* self = nullptr,
                             int32_t argc = 0, RValue* args = nullptr) {
    const int32_t index = Game().AddCode("test_code", source);
    Game().Commit();
    return ErrorsOf([&] {
      RValue result = Run(index, self, nullptr, argc, args);
      if (RValue_IsRefKind(result.kind)) RValue_Free(&result);
    });
  }

 private:
  std::unique_ptr<gamekit::LoaderState> game_;
  std::vector<CScriptObject*> objects_;
};

inline void ExpectReal(const RValue& v, double expected) {
  EXPECT_EQ(RValue_GetKind(v), VALUE_REAL);
  EXPECT_DOUBLE_EQ(v.val, expected);
}

}  // namespace interp_test
