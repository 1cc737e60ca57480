// Loads a gamekit-made game with sprites in-process (both loader passes) for
// the tests of the SPRT reader; the engine is reset after each test.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "services/engine_globals.h"
#include "services/game_data.h"
#include "services/game_load_error.h"
#include "engine/vesker_startup.h"
#include "gamekit/game_builder.h"
#include "sprite/sprite.h"
#include "sprite/sprite_table.h"
#include "vm/code_load_state.h"

namespace sprite_test {

class SpriteLoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Vesker_ResetEngine();
    Run_Headless = true;
    GameLoad_ResetErrors();
  }
  void TearDown() override {
    Sprite_Init();
    Vesker_ResetEngine();
    GameLoad_ResetErrors();
  }

  bool Load(const gamekit::GameDesc& desc) {
    bytes_ = gamekit::BuildGame(desc).bytes;
    return LoadBytes();
  }
  bool LoadBytes() {
    GameData_SetBlock(bytes_.data(), bytes_.size());
    if (!Code_Load()) return false;
    return LoadGameData(CodeLoad_State().base, CodeLoad_State().size);
  }
  const uint8_t* Base() const { return CodeLoad_State().base; }

  // A minimal game (major version 1 or 2) with two 8 x 8 page entries on a
  // 16 x 8 page.
  static gamekit::GameDesc GameWithPages(uint32_t major = 2) {
    gamekit::GameDesc d = gamekit::MinimalGameDesc("exit.i\n");
    d.header.major_version = major;
    gamekit::TexturePageDesc page;
    page.width = 16;
    page.height = 8;
    d.texture_pages.push_back(page);
    for (int16_t i = 0; i < 2; ++i) {
      gamekit::PageEntryDesc e;
      e.src_x = static_cast<int16_t>(8 * i);
      e.src_w = e.target_w = e.bound_w = 8;
      e.src_h = e.target_h = e.bound_h = 8;
      d.page_entries.push_back(e);
    }
    return d;
  }

  std::vector<uint8_t> bytes_;
};

}  // namespace sprite_test
