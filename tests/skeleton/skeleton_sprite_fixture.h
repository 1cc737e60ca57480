// The engine-side skeleton tests' fixture: a two-bone skeleton ("hero")
// with a region on the root, a mesh on the arm bone (20 units along x), a
// bounding box over both and two 1-second animations ("idle", and "walk"
// with a "step" event at 0.5 s), its atlas (one 16 x 16 page: "red" the left
// half, "blue" the right) and a gamekit game holding it as a skeleton
// sprite; and the engine reset around each test.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/vesker_startup.h"
#include "gamekit/game_builder.h"
#include "gamekit/skeleton_sprites.h"
#include "pal/console_output.h"
#include "services/engine_globals.h"
#include "services/game_data.h"
#include "services/game_load_error.h"
#include "skeleton/skeleton_sprite.h"
#include "sprite/sprite.h"
#include "sprite/sprite_table.h"
#include "vm/code_load_state.h"

namespace skeleton_sprite_test {

inline const char kHeroJson[] = R"({
"skeleton": { "hash": "hero", "spine": "4.1.20" },
"bones": [ { "name": "root" }, { "name": "arm", "parent": "root", "x": 20 } ],
"slots": [
  { "name": "body", "bone": "root", "attachment": "red" },
  { "name": "arm", "bone": "arm", "attachment": "blue" },
  { "name": "hit", "bone": "root", "attachment": "hit" }
],
"skins": [ { "name": "default", "attachments": {
  "body": { "red": { "width": 8, "height": 8 } },
  "arm": { "blue": { "type": "mesh", "uvs": [ 0, 1, 1, 1, 1, 0, 0, 0 ], "triangles": [ 0, 2, 1, 0, 3, 2 ],
                     "hull": 4, "vertices": [ -4, -4, 4, -4, 4, 4, -4, 4 ], "width": 8, "height": 8 } },
  "hit": { "hit": { "type": "boundingbox", "vertexCount": 4, "vertices": [ -4, -4, 24, -4, 24, 4, -4, 4 ] } }
} } ],
"events": { "step": { "int": 3, "float": 0.5, "string": "left" } },
"animations": {
  "idle": { "bones": { "arm": { "rotate": [ { "time": 0, "value": 0 }, { "time": 1, "value": 0 } ] } } },
  "walk": { "bones": { "arm": { "translate": [ { "time": 0, "x": 0 }, { "time": 1, "x": 0 } ] } },
            "events": [ { "time": 0.5, "name": "step" } ] }
}
})";

inline const char kHeroAtlas[] =
    "hero.png\n"
    "size: 16, 16\n"
    "filter: Nearest, Nearest\n"
    "red\n"
    "  bounds: 0, 0, 8, 8\n"
    "blue\n"
    "  bounds: 8, 0, 8, 8\n";

constexpr uint32_t kRed = 0xFF0000FFu;   // 0xRRGGBBAA
constexpr uint32_t kBlue = 0x0000FFFFu;

// The 16 x 16 page: red on the left half, blue on the right (rows 0-7; the
// rest transparent).
inline gamekit::SkeletonPageDesc HeroPage() {
  gamekit::SkeletonPageDesc page;
  page.width = 16;
  page.height = 16;
  page.pixels.assign(256, 0);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 16; ++x) page.pixels[static_cast<size_t>(y * 16 + x)] = x < 8 ? kRed : kBlue;
  return page;
}

inline gamekit::SkeletonSpriteDesc HeroSprite(uint32_t version = 3) {
  gamekit::SkeletonSpriteDesc s;
  s.name = "spr_hero";
  s.json = kHeroJson;
  s.atlas = kHeroAtlas;
  s.pages.push_back(HeroPage());
  s.version = version;
  s.width = 32;
  s.height = 16;
  return s;
}

inline gamekit::GameDesc GameWith(const std::vector<gamekit::SkeletonSpriteDesc>& sprites) {
  gamekit::GameDesc d = gamekit::MinimalGameDesc("exit.i\n");
  d.header.major_version = 2;
  for (const auto& s : sprites) gamekit::AddSkeletonSprite(d, s);
  return d;
}

class SkeletonGameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = pal::InstallConsoleOutput(&out_);
    Vesker_ResetEngine();
    Run_Headless = true;
    GameLoad_ResetErrors();
    Skeleton_ResetErrors();
  }
  void TearDown() override {
    Sprite_Init();
    Vesker_ResetEngine();
    GameLoad_ResetErrors();
    Skeleton_ResetErrors();
    Skeleton_RemoveRuntimeHooks();
    pal::InstallConsoleOutput(previous_);
  }
  bool Load(const gamekit::GameDesc& desc) {
    bytes_ = gamekit::BuildGame(desc).bytes;
    GameData_SetBlock(bytes_.data(), bytes_.size());
    if (!Code_Load()) return false;
    return LoadGameData(CodeLoad_State().base, CodeLoad_State().size);
  }
  std::string Console() const { return out_.Stdout(); }

  std::vector<uint8_t> bytes_;
  pal::CapturingConsoleOutput out_;
  pal::ConsoleOutput* previous_ = nullptr;
};

}  // namespace skeleton_sprite_test
