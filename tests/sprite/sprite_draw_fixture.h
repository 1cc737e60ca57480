// The sprite drawing tests' set-up: a game as the loader makes it (object
// container, names), the back end on a recording device with a 64 x 64
// view, a 32 x 32 page texture, runtime errors and console lines collected,
// and everything reset afterwards so no table keeps a pointer to a test's
// objects.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/thread.h"
#include "gfx/graphics.h"
#include "gfx/primitives.h"
#include "gfx/surfaces.h"
#include "gfx/texture_table.h"
#include "gfx/textured_quads.h"
#include "gfx/view_area.h"
#include "pal/gpu_device.h"
#include "pal/gpu_recording.h"
#include "sprite/nine_slice.h"
#include "sprite/sprite.h"
#include "support/test_sprites.h"
#include "value/gc_fixture.h"
#include "value/object_prototype.h"
#include "value/value_hooks.h"
#include "vm/debug_link.h"
#include "support/drawn_vertices.h"

namespace sprite_test {

inline std::string& Raised() {
  static std::string text;
  return text;
}

using DrawnVertex = DrawnVertex24;

// A page entry on `page`: source (sx, sy, sw, sh) landing at (tx, ty) with
// the same size inside a frame of bw x bh.
inline TPE PageEntry(int16_t sx, int16_t sy, int16_t sw, int16_t sh, int16_t tx, int16_t ty, int16_t bw,
                     int16_t bh, int32_t page) {
  TPE e;
  e.srcX = sx;
  e.srcY = sy;
  e.srcW = sw;
  e.srcH = sh;
  e.targetX = tx;
  e.targetY = ty;
  e.targetW = sw;
  e.targetH = sh;
  e.boundW = bw;
  e.boundH = bh;
  e.texture = static_cast<int16_t>(page);
  return e;
}

class SpriteDrawTest : public value_test::GCTest {
 protected:
  void SetUp() override {
    value_test::GCTest::SetUp();
    Thread_InitMainThread();
    StartGame(false);
    Raised().clear();
    ValueHooks hooks{};
    hooks.report_runtime_error = [](const char* text) { Raised() += std::string(text) + "\n"; };
    Value_InstallHooks(&hooks);
    Graphics::ResetAll();
    pal::GpuDevice_InstallFactory([this]() -> std::unique_ptr<pal::GpuDevice> {
      auto device = pal::GpuDevice_CreateRecording();
      devices_.push_back(device.get());
      return device;
    });
    GR_D3D_Init(0, 64, 64);
    ASSERT_TRUE(Graphics::HasDevice());
    Primitives_Reset();
    GR_Texture_FreeAllWithBackends();
    TexturePages_Reset();
    pixels_.assign(32 * 32 * 4, 0xFF);
    page_ = GR_Texture_CreateFromData(32, 32, pixels_.data(), pixels_.size(), 6);
    ASSERT_GE(page_, 0);
    const Texture* t = GR_Texture_GetRecord(page_);
    ASSERT_NE(t, nullptr);
    tw_ = t->texelWidth;
    th_ = t->texelHeight;
    GR_D3D_SetViewArea(0, 0, 64, 64, 0);
    Graphics::Flush();
    Gpu().ClearRecords();
    value_test::TestNames().lines.clear();
  }
  void TearDown() override {
    TestSprites_Reset();
    GR_NoCulling = 0;
    DebugLink_Reset();
    GR_Texture_FreeAllWithBackends();
    TexturePages_Reset();
    Primitives_Reset();
    Graphics::ResetAll();
    ViewArea_Reset();
    pal::GpuDevice_InstallFactory(nullptr);
    Value_InstallHooks(nullptr);
    JS_ForgetPrototypes();  // the settings' class prototype goes with the game
    Thread_ShutdownMainThread();
    value_test::GCTest::TearDown();
  }

  pal::RecordingGpuDevice& Gpu() { return *devices_.back(); }

  // A page entry of the test texture (see PageEntry).
  TPE Entry(int16_t sx, int16_t sy, int16_t sw, int16_t sh, int16_t tx, int16_t ty, int16_t bw, int16_t bh) const {
    return PageEntry(sx, sy, sw, sh, tx, ty, bw, bh, page_);
  }

  // The vertices drawn since the last call.
  std::vector<DrawnVertex> Drawn() { return DrawnVertices24(Gpu()); }

  // Console lines that contain the text.
  static int32_t LinesWith(const std::string& text) {
    int32_t n = 0;
    for (const auto& line : value_test::TestNames().lines)
      if (line.find(text) != std::string::npos) ++n;
    return n;
  }

  std::vector<pal::RecordingGpuDevice*> devices_;
  std::vector<uint8_t> pixels_;
  int32_t page_ = -1;
  float tw_ = 0, th_ = 0;
};

}  // namespace sprite_test
