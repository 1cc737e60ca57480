// The fixture of the gpu state, matrix, lighting and vertex-buffer tests: a
// clean value subsystem, the back end on a recording device, the family's
// rows registered (as for a game of data-format version 2), the runtime
// errors each test raised, and every table the built-ins touch reset after
// the test.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/thread.h"
#include "ds/ds_native.h"
#include "value/builtin_registrars.h"
#include "services/game_header.h"
#include "gfx/graphics.h"
#include "gfx/lighting.h"
#include "gfx/render_states.h"
#include "gfx/vertex_buffers.h"
#include "gfx/vertex_formats.h"
#include "pal/gpu_recording.h"
#include "value/builtin_table.h"
#include "value/ref_array.h"
#include "value/value_hooks.h"
#include "value/value_fixture.h"

namespace gfx3d_test {

// Gives the graphics tests a common start and end: tables are reset, the built-ins are registered,
// and devices are made by a factory that records calls. Raised() collects the runtime errors
// reported through the value hooks, and TakeRaised() hands them over and empties the store. A test
// calls built-ins by name through Call, and starts a device first if it needs to inspect one
// through Gpu(). The text is a function-local static, so the hook can reach it without a fixture
// pointer.
inline std::string& Raised() {
  static std::string text;
  return text;
}

class Graphics3DTest : public value_test::ValueTest {
 protected:
  void SetUp() override {
    value_test::ValueTest::SetUp();
    Graphics::ResetAll();
    RenderStates_Reset();
    Lighting_Reset();
    VertexBuffer_Reset();
    saved_version_ = GameHeader().major_version;
    // The version is set before the registration below, which depends on it, and the old value is
    // kept for TearDown.
    GameHeader().major_version = 2;
    // The built-in table outlives a single test, so each family is registered only when one of its
    // names cannot be found.
    if (BuiltinFunction_Find("gpu_set_fog") < 0) Graphics3D_InitFunctions();
    if (BuiltinFunction_Find("vertex_create_buffer") < 0) VertexBuffer_InitFunctions();
    if (BuiltinFunction_Find("vertex_format_begin") < 0) VertexFormat_InitFunctions();
    Raised().clear();
    Thread_InitMainThread();
    ValueHooks hooks{};
    hooks.report_runtime_error = [](const char* text) { Raised() += std::string(text) + "\n"; };
    Value_InstallHooks(&hooks);
    // The lambda captures this fixture, so TearDown must remove the factory before the fixture is
    // gone. The configure_ callback runs before the back end receives the device, which lets a
    // test alter it ahead of its first use.
    pal::GpuDevice_InstallFactory([this]() -> std::unique_ptr<pal::GpuDevice> {
      auto device = pal::GpuDevice_CreateRecording();
      if (configure_) configure_(*device);
      devices_.push_back(device.get());
      return device;
    });
  }
  void TearDown() override {
    VertexBuffer_Reset();
    Graphics::ResetAll();
    pal::GpuDevice_InstallFactory(nullptr);
    VertexFormat_Reset();
    RenderStates_Reset();
    Lighting_Reset();
    GameHeader().major_version = saved_version_;
    Value_InstallHooks(nullptr);
    Thread_ShutdownMainThread();
    value_test::ValueTest::TearDown();
  }

  // Any configure_ callback must be set before this call, because the device is created inside it.
  void StartDevice() {
    GR_D3D_Init(0, 64, 48);
    ASSERT_TRUE(Graphics::HasDevice());
  }
  // Needs a device to have been created already: back() on an empty vector is undefined.
  pal::RecordingGpuDevice& Gpu() { return *devices_.back(); }

  // The result starts as -12345, so a built-in that writes no result can be told from one that
  // returns 0. An unknown name fails the test and returns that same number.
  static RValue Call(const char* name, std::vector<RValue> args = {}) {
    RValue result;
    RValue_SetReal(&result, -12345);
    const int32_t index = BuiltinFunction_Find(name);
    EXPECT_GE(index, 0) << name;
    if (index >= 0)
      BuiltinFunction_Call(index, &result, nullptr, nullptr, static_cast<int32_t>(args.size()),
                           args.empty() ? nullptr : args.data());
    return result;
  }
  // The number is taken without a check of the result's kind, so use it only for built-ins that
  // return a real.
  static double CallReal(const char* name, std::vector<RValue> args = {}) {
    const RValue r = Call(name, std::move(args));
    return r.val;
  }
  // The reals of an array result.
  static std::vector<double> Reals(const RValue& v) {
    // Anything that is not an array gives an empty vector, which then fails a comparison with
    // expected values instead of crashing.
    std::vector<double> out;
    if (RValue_GetKind(&v) != VALUE_ARRAY || v.pRefArray == nullptr) return out;
    for (int32_t i = 0; i < v.pRefArray->length; ++i) out.push_back(v.pRefArray->pElements[i].val);
    return out;
  }
  static RValue MatrixValue(const float m[16]) {
    return ArrayOf({m[0], m[1], m[2], m[3], m[4], m[5], m[6], m[7], m[8], m[9], m[10], m[11], m[12], m[13], m[14],
                    m[15]});
  }
  // Emptying the text on each call means a check sees only the errors raised since the previous
  // one.
  static std::string TakeRaised() {
    std::string s = Raised();
    Raised().clear();
    return s;
  }

  std::function<void(pal::RecordingGpuDevice&)> configure_;
  // These pointers do not own the devices; each is valid only while the back end keeps its device
  // alive.
  std::vector<pal::RecordingGpuDevice*> devices_;

 private:
  uint32_t saved_version_ = 0;
};

}  // namespace gfx3d_test
