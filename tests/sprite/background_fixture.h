// The fixture of the background tests: a fresh engine on the recording GPU
// device, a game that gamekit builds (its pages become textures of the
// table), the drawn vertices, and the script errors raised. Everything is
// reset after the test, the background table first.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/thread.h"
#include "services/engine_globals.h"
#include "services/game_data.h"
#include "services/game_load_error.h"
#include "engine/vesker_startup.h"
#include "gamekit/game_builder.h"
#include "gfx/graphics.h"
#include "gfx/texture_table.h"
#include "pal/console_output.h"
#include "pal/gpu_recording.h"
#include "sprite/background.h"
#include "value/value_hooks.h"
#include "vm/code_load_state.h"
#include "support/drawn_vertices.h"

namespace sprite_test {

using QuadVertex = DrawnVertex24;

inline std::string& RaisedErrors() {
  static std::string text;
  return text;
}

class BackgroundTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_output_ = pal::InstallConsoleOutput(&out_);
    Vesker_ResetEngine();
    Run_Headless = true;
    Graphics::ResetAll();
    pal::GpuDevice_InstallFactory([this]() -> std::unique_ptr<pal::GpuDevice> {
      auto device = pal::GpuDevice_CreateRecording();
      gpu_ = device.get();
      return device;
    });
    GR_D3D_Init(0, 64, 64);
    ASSERT_TRUE(Graphics::HasDevice());
    // Script errors are raised on the main thread only.
    Thread_InitMainThread();
    RaisedErrors().clear();
    ValueHooks hooks{};
    hooks.report_runtime_error = [](const char* text) { RaisedErrors() += text; };  // the reporter returns
    Value_InstallHooks(&hooks);
  }
  void TearDown() override {
    Background_Shutdown();
    Vesker_ResetEngine();
    GR_Texture_FreeAllWithBackends();
    TexturePages_Reset();
    Value_InstallHooks(nullptr);
    Graphics::ResetAll();
    pal::GpuDevice_InstallFactory(nullptr);
    pal::InstallConsoleOutput(previous_output_);
  }

  // A game with a 4 x 4 page (pixel i is 0x01020300 + i, opaque) and the
  // entries and backgrounds given.
  static gamekit::GameDesc Game(std::vector<gamekit::PageEntryDesc> entries,
                                std::vector<gamekit::BackgroundDesc> backgrounds) {
    gamekit::GameDesc desc = gamekit::MinimalGameDesc();
    gamekit::TexturePageDesc page;
    page.width = 4;
    page.height = 4;
    for (uint32_t i = 0; i < 16; ++i) page.pixels.push_back(0x01020300u + (i << 8) + 0xFF);
    desc.texture_pages = {page};
    desc.page_entries = std::move(entries);
    desc.backgrounds = std::move(backgrounds);
    return desc;
  }
  // An entry of the whole w x h frame at (x, y) on page 0.
  static gamekit::PageEntryDesc Entry(int16_t x, int16_t y, int16_t w, int16_t h) {
    gamekit::PageEntryDesc e;
    e.src_x = x;
    e.src_y = y;
    e.src_w = e.target_w = e.bound_w = w;
    e.src_h = e.target_h = e.bound_h = h;
    return e;
  }

  // Builds and loads the game (the file stays alive for the test).
  bool Load(const gamekit::GameDesc& desc) { return LoadBytes(gamekit::BuildGame(desc).bytes); }
  bool LoadBytes(const std::vector<uint8_t>& bytes) {
    GameLoad_ResetErrors();
    GameData_SetBlock(bytes.data(), bytes.size());
    if (!Code_Load()) return false;
    return LoadGameData(CodeLoad_State().base, CodeLoad_State().size);
  }
  // The address in the loaded block of a file offset.
  static const uint8_t* InFile(uint32_t offset) { return CodeLoad_State().base + offset; }

  pal::RecordingGpuDevice& Gpu() { return *gpu_; }
  std::vector<QuadVertex> Drawn() { return DrawnVertices24(Gpu()); }

 private:
  pal::RecordingGpuDevice* gpu_ = nullptr;
  pal::CapturingConsoleOutput out_;
  pal::ConsoleOutput* previous_output_ = nullptr;
};

}  // namespace sprite_test
