// The surface built-ins called by name through the built-in table, with
// their runtime errors collected instead of thrown. The back end runs on
// the device the derived fixture starts; every table the tests touch is
// reset afterwards.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/thread.h"
#include "debug/debugger.h"
#include "value/builtin_registrars.h"
#include "services/game_header.h"
#include "gfx/surfaces.h"
#include "gfx/texture_table.h"
#include "gfx/views.h"
#include "support/value_makers.h"
#include "value/builtin_table.h"
#include "value/error.h"
#include "value/ref_array.h"
#include "value/ref_string.h"
#include "value/value_hooks.h"
#include "world/room.h"

namespace surface_test {

constexpr uint32_t kFontRefTag = 0x01000007;
constexpr const char* kMissing = "Trying to use non-existing surface.";

inline std::vector<std::string>& Raised() {
  static std::vector<std::string> raised;
  return raised;
}

inline RValue Text(const char* text) {
  RValue v;
  RValue_SetReal(&v, 0);
  RValue_SetString(&v, text);
  return v;
}

inline RValue SurfaceRef(int32_t id) { return Ref(kSurfaceRefTag, id); }

// Enters the drawing built-ins and collects errors; the derived fixture
// starts its device after this SetUp.
class SurfaceCalls {
 protected:
  void StartCalls() {
    Thread_InitMainThread();
    Error_ResetState();
    Raised().clear();
    ValueHooks hooks{};
    hooks.report_runtime_error = [](const char* text) { Raised().emplace_back(text); };
    Value_InstallHooks(&hooks);
    GR_Texture_FreeAllWithBackends();
    Surfaces_Reset();
    Debug_ResetState();
    BuiltinFunction_Clear();
    Graphic_InitFunctions();
  }
  void StopCalls() {
    for (RValue& r : results_) RValue_Free(&r);
    results_.clear();
    Run_Room = nullptr;
    GameHeader().format2 = false;
    GameHeader().debugger_quiet = 0;
    Views_Reset();
    Surfaces_Reset();
    GR_Texture_FreeAllWithBackends();
    Debug_ResetState();
    BuiltinFunction_Clear();
    Value_InstallHooks(nullptr);
    Error_ResetState();
    Raised().clear();
    Thread_ShutdownMainThread();
  }

  // Calls the built-in as the interpreter does (its name is the running
  // one, the result starts undefined); the result lives until the test ends. Errors of earlier calls are
  // forgotten.
  const RValue& Call(const char* name, std::vector<RValue> args) {
    Raised().clear();
    const int32_t index = BuiltinFunction_Find(name);
    EXPECT_GE(index, 0) << name;
    RValue result;
    RValue_SetUndefined(&result);
    BuiltinFunction_Call(index, &result, nullptr, nullptr, static_cast<int32_t>(args.size()),
                         args.empty() ? nullptr : args.data());
    for (RValue& a : args) RValue_Free(&a);
    results_.push_back(result);
    return results_.back();
  }
  double Num(const char* name, std::vector<RValue> args) { return Call(name, std::move(args)).val; }
  // A new surface's id (through surface_create).
  int32_t Create(int32_t w, int32_t h, int32_t format = 6) {
    const RValue& r = Call("surface_create", {Real(w), Real(h), Real(format)});
    EXPECT_EQ(RValue_GetKind(r), static_cast<uint32_t>(VALUE_REF));
    return RValue_RefIndex(&r);
  }
  static std::string Errors() {
    std::string all;
    for (const std::string& e : Raised()) all += e + "\n";
    return all;
  }
  static std::string LastError() { return Raised().empty() ? "" : Raised().back(); }

  std::vector<RValue> results_;
};

}  // namespace surface_test
