// Fixtures of the geometry and shape tests: instances owned by the test (id
// 0, no object, on no list), sprites put in the sprite table for the test
// only, and the whole-pixel option switched per case. Everything is put
// back in TearDown.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "services/game_options.h"
#include "sprite/sprite.h"
#include "sprite/sprite_table.h"
#include "support/test_sprites.h"
#include "world/collision_tree.h"
#include "world/instance.h"

namespace geometry_test {

class GeometryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GameOptions_Reset();
    TestSprites_Reset();
    CollisionTree_Free();
  }
  void TearDown() override {
    instances_.clear();
    TestSprites_Reset();
    CollisionTree_Free();
    GameOptions_Reset();
  }

  static void SetWholePixel(bool on) {
    if (on) {
      GameOptions().flags |= kOptionWholePixelBoxes;
    } else {
      GameOptions().flags &= ~kOptionWholePixelBoxes;
    }
  }

  // A sprite of the given size and origin whose box is the whole image, at
  // the next free index.
  int32_t AddSprite(int32_t width, int32_t height, int32_t xorigin, int32_t yorigin,
                    int32_t collision_kind = SPRITE_COLLISION_RECTANGLE) {
    const int32_t index = Sprite_GetCount();
    CSprite* sprite = TestSprite_At(index, width, height);
    sprite->xoffset = xorigin;
    sprite->yoffset = yorigin;
    sprite->collisionKind = collision_kind;
    return index;
  }
  CSprite& Sprite(int32_t index) { return *Sprite_Get(index); }

  // Frame pictures ('#' set, one list of rows per frame) made into the
  // sprite's bitmaps and masks by the sprite's own mask building.
  void Paint(int32_t index, const std::vector<std::vector<std::string>>& frames) {
    TestSprite_Paint(&Sprite(index), frames);
  }

  // An instance at (x, y) showing `sprite` with a fresh box.
  CInstance* Make(float x, float y, int32_t sprite = -1) {
    instances_.push_back(std::make_unique<CInstance>(x, y, 0, -1, false));
    CInstance* instance = instances_.back().get();
    instance->SetSpriteIndex(sprite);
    instance->m_instanceFlags |= INSTANCE_FLAG_BBOX_DIRTY;
    return instance;
  }

  static InstanceBBox Box(CInstance* instance) { return instance->GetBoundingBox(); }

  std::vector<std::unique_ptr<CInstance>> instances_;
};

}  // namespace geometry_test
