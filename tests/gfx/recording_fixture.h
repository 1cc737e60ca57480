// The back end started on a recording device: the factory hands out
// recording devices (each new one is remembered, so a re-created device is
// reachable too), the console is captured, and everything is reset after
// the test so no table keeps a pointer to the test's objects.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "gfx/graphics.h"
#include "gfx/render_front.h"
#include "pal/console_output.h"
#include "pal/gpu_recording.h"

namespace gfx_test {

class RecordingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_output_ = pal::InstallConsoleOutput(&out_);
    Graphics::ResetAll();
    pal::GpuDevice_InstallFactory([this]() -> std::unique_ptr<pal::GpuDevice> {
      auto device = pal::GpuDevice_CreateRecording();
      if (configure_) configure_(*device);
      devices_.push_back(device.get());
      return device;
    });
  }
  void TearDown() override {
    Graphics::ResetAll();
    pal::GpuDevice_InstallFactory(nullptr);
    pal::InstallConsoleOutput(previous_output_);
  }

  // Starts the back end with a window of the size.
  void Start(int32_t width = 64, int32_t height = 48, uint32_t options = 0) {
    GR_D3D_Init(options, width, height);
    ASSERT_TRUE(Graphics::HasDevice());
  }
  pal::RecordingGpuDevice& Gpu() { return *devices_.back(); }
  std::string Console() const { return out_.Stdout(); }
  void ClearConsole() { out_.Clear(); }

  // Draws that a frame's present copy did not make (the copy reads the
  // application target).
  std::vector<pal::RecordedDraw> DrawsOnTarget(const Graphics::BackendTexture* t) {
    std::vector<pal::RecordedDraw> out;
    for (const auto& d : Gpu().Draws())
      if (t->gpu != nullptr && d.targets[0].id == t->gpu->texture.id) out.push_back(d);
    return out;
  }

  std::function<void(pal::RecordingGpuDevice&)> configure_;
  std::vector<pal::RecordingGpuDevice*> devices_;

 private:
  pal::CapturingConsoleOutput out_;
  pal::ConsoleOutput* previous_output_ = nullptr;
};

// A 16-byte vertex.
struct V16 {
  float x, y, z;
  uint32_t colour;
};

inline void PutVerts(uint8_t* dst, int32_t count, float base = 0) {
  for (int32_t i = 0; i < count; ++i) {
    V16 v{base + static_cast<float>(i), 0, 0, 0xFF000000u | static_cast<uint32_t>(i)};
    std::memcpy(dst + 16 * i, &v, 16);
  }
}

}  // namespace gfx_test
