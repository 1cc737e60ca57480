// The per-frame layer step: layer scrolling, background and sprite image
// indices by speed and speed type with their one wrap, tilemap tile
// animation, the end of a layer's walk at its deactivated instances, the
// game speed used, and nothing at all for a game that is not format 2.
#include "layer/layer_animation.h"

#include <gtest/gtest.h>

#include "core/timing.h"
#include "services/game_header.h"
#include "layer/element_builtin_fixture.h"

namespace layer_test {
namespace {

// Steps the running room's layers one game frame at a time and checks how far offsets and frame
// indices moved. The helpers create elements through the built-in functions, look them up in the
// room by id and overwrite their animation state, so a test knows the exact starting point. Setup
// fixes a 60 frames a second target, which turns speeds per second into sixtieths, and a
// four-frame sprite 0, which sets the wrap length. The format flag and the target are
// process-wide, so they are saved first and restored at the end.
class LayerAnimationTest : public ElementBuiltinTest {
 protected:
  void SetUp() override {
    ElementBuiltinTest::SetUp();
    saved_format2_ = GameHeader().format2;
    saved_target_ = Timing_GetTargetFPS();
    GameHeader().format2 = true;
    Timing_SetTargetFPS(60);
    four_ = TestSprite_At(0);
    four_->frameCount = 4;
    four_->playbackSpeed = 1.0f;
    layer_ = NamedLayer(1, 0, "back");
  }
  void TearDown() override {
    ElementBuiltinTest::TearDown();
    Timing_SetTargetFPS(saved_target_);
    GameHeader().format2 = saved_format2_;
  }

  // Makes a background of sprite 0 on layer 1 and returns the element's own descriptor, so later
  // writes to it affect the next step directly.
  LayerBackgroundDesc* Background(float index, float speed, int32_t speed_type) {
    const int32_t id = static_cast<int32_t>(Num(F_LayerBackgroundCreate, {N(1), N(0)}));
    auto* e = static_cast<CLayerBackgroundElement*>(ElementMap_Find(&room_, id));
    e->m_background->imageIndex = index;
    e->m_background->imageSpeed = speed;
    e->m_background->speedType = speed_type;
    return e->m_background;
  }
  CLayerSpriteElement* SpriteElement(float index, float speed) {
    const int32_t id = static_cast<int32_t>(Num(F_LayerSpriteCreate, {N(1), N(0), N(0), N(0)}));
    auto* e = static_cast<CLayerSpriteElement*>(ElementMap_Find(&room_, id));
    e->m_imageIndex = index;
    e->m_imageSpeed = speed;
    return e;
  }
  CLayerTilemapElement* Tilemap(int32_t tile_set) {
    // This built-in returns a reference value and not a plain number, so the element id is taken
    // out with RValue_RefIndex.
    RValue r = Call(F_LayerTilemapCreate, {N(1), N(0), N(0), N(tile_set), N(2), N(2)});
    return static_cast<CLayerTilemapElement*>(ElementMap_Find(&room_, RValue_RefIndex(&r)));
  }

  CSprite* four_ = nullptr;
  CLayer* layer_ = nullptr;
  bool saved_format2_ = false;
  double saved_target_ = 0.0;
};

// Speed type 0 divides by the game speed and type 1 adds the speed as it is. The wrap adds or
// subtracts the frame count once: 0 - 1 becomes 3, while 9 becomes 5 and stays past the end of the
// four frames.
TEST_F(LayerAnimationTest, BackgroundsStepBySpeedAndSpeedTypeAndWrapOnce) {
  const struct {
    const char* what;
    float index, speed;
    int32_t speed_type;
    float after;
  } cases[] = {
      {"per second at 60", 0.0f, 0.5f, 0, 0.5f / 60.0f},
      {"per second past the end", 3.999f, 0.5f, 0, 3.999f + 0.5f / 60.0f - 4.0f},
      {"per game frame", 1.0f, 0.5f, 1, 1.5f},
      {"per game frame past the end", 3.5f, 1.0f, 1, 0.5f},
      {"backwards below 0", 0.0f, -1.0f, 1, 3.0f},
      {"far past the end: one correction only", 9.0f, 0.0f, 1, 5.0f},
  };
  for (const auto& c : cases) {
    LayerBackgroundDesc* bg = Background(c.index, c.speed, c.speed_type);
    Room_UpdateLayerAnimation();
    EXPECT_FLOAT_EQ(bg->imageIndex, c.after) << c.what;
  }
}

TEST_F(LayerAnimationTest, ABackgroundOfAMissingSpriteDoesNotWrap) {
  LayerBackgroundDesc* bg = Background(7.0f, 1.0f, 1);
  // No sprite has index 12, so there is no frame count to wrap by; the index still advances, from
  // 7 to 8.
  bg->spriteIndex = 12;
  Room_UpdateLayerAnimation();
  EXPECT_FLOAT_EQ(bg->imageIndex, 8.0f) << "no frames to wrap over";
}

TEST_F(LayerAnimationTest, SpriteElementsPlayAtTheSpritesSpeed) {
  // The step is the sprite's playback speed times the element's image speed, divided by the game
  // speed for type 0. At 60, 15 / 60 * 2 gives 0.5; for type 1, 3 + 2 * 1 is 5 and wraps to 1.
  const struct {
    const char* what;
    float playback;
    int32_t playback_type;
    float index, speed, after;
  } cases[] = {
      {"15 frames a second at 60, image speed 2", 15.0f, 0, 0.0f, 2.0f, 0.5f},
      {"2 frames a game frame, image speed 0.5", 2.0f, 1, 1.0f, 0.5f, 2.0f},
      {"wrapping past the last frame", 2.0f, 1, 3.0f, 1.0f, 1.0f},
      {"wrapping below 0", 1.0f, 1, 0.5f, -1.0f, 3.5f},
  };
  for (const auto& c : cases) {
    four_->playbackSpeed = c.playback;
    four_->playbackSpeedType = c.playback_type;
    CLayerSpriteElement* e = SpriteElement(c.index, c.speed);
    Room_UpdateLayerAnimation();
    EXPECT_FLOAT_EQ(e->m_imageIndex, c.after) << c.what;
    // Removes the element so that the next case, which changes the shared sprite's playback speed,
    // steps just its own.
    Call(F_LayerSpriteDestroy, {N(e->m_id)});
  }
  CLayerSpriteElement* missing = SpriteElement(2.0f, 1.0f);
  // Unlike a background, a sprite element takes its rate from the sprite, so without one it does
  // not move at all.
  missing->m_spriteIndex = 40;
  Room_UpdateLayerAnimation();
  EXPECT_FLOAT_EQ(missing->m_imageIndex, 2.0f) << "a missing sprite stays put";
}

TEST_F(LayerAnimationTest, WithoutATargetOrAMeasuredFrameTheGameSpeedIs30) {
  // With no target set and no frame measured, the step falls back to 30 frames a second, so a
  // speed of 1 per second moves the index by 1 / 30.
  Timing_SetTargetFPS(0);
  LayerBackgroundDesc* bg = Background(0.0f, 1.0f, 0);
  Room_UpdateLayerAnimation();
  EXPECT_FLOAT_EQ(bg->imageIndex, 1.0f / 30.0f);
}

TEST_F(LayerAnimationTest, TilemapsStepTheirAnimationFrame) {
  for (int32_t index : {0, 1, 2}) {
    CBackground* set = Background_Insert(index, "tiles");
    set->tile_width = set->tile_height = 16;
    set->tile_count = 4;
    set->frame_count = 3;
    set->frameLength = 100000;  // ten frames a second: 1/6 of a frame per game frame at 60
  }
  Background_Get(1)->frame_count = 0;  // nothing to wrap over
  Background_Get(2)->frameLength = 0;
  CLayerTilemapElement* map = Tilemap(0);
  CLayerTilemapElement* stuck = Tilemap(1);
  CLayerTilemapElement* frozen = Tilemap(2);
  // Nothing was inserted at index 9, so this map has no tile set to take a frame length or count
  // from and must keep its frame.
  CLayerTilemapElement* orphan = Tilemap(9);
  map->m_frame = 2.9f;
  stuck->m_frame = frozen->m_frame = orphan->m_frame = 1.0f;
  Room_UpdateLayerAnimation();
  // 2.9 plus 1/6 is about 3.067, and taking off the three frames leaves 0.067.
  EXPECT_NEAR(map->m_frame, 2.9 + 1.0 / 6.0 - 3.0, 1e-5) << "wrapped over the frames per tile";
  EXPECT_EQ(stuck->m_frame, 1.0f);
  EXPECT_EQ(frozen->m_frame, 1.0f);
  EXPECT_EQ(orphan->m_frame, 1.0f) << "no tile set";
  // Six more steps make 7/6 of a frame in total: 2.9 + 1.167 - 3 is about 1.067, still with a
  // single wrap. The tolerance is wider because float rounding adds up over the steps.
  for (int i = 0; i < 6; ++i) Room_UpdateLayerAnimation();
  EXPECT_NEAR(map->m_frame, 2.9 + 7.0 / 6.0 - 3.0, 1e-4);
}

TEST_F(LayerAnimationTest, LayersScrollAndTheWalkEndsAtDeactivatedInstances) {
  layer_->m_hSpeed = 1.5f;
  layer_->m_vSpeed = -2.0f;
  CLayer* front = NamedLayer(2, -10, "front");
  front->m_hSpeed = 3.0f;
  // A deactivated instance ahead of the sprite element stops the walk of this layer's elements
  // before the sprite is reached. Scrolling belongs to the layer itself and goes on, as does the
  // other layer.
  CInstance* sleeper = MakeInstance(100001, 0.0f, INSTANCE_FLAG_DEACTIVATED);
  // Only deactivated instances and, after them, a sprite element.
  CLayerInstanceElement* held = Layer_NewInstanceElement();
  held->m_instanceId = sleeper->m_id;
  held->m_instance = sleeper;
  Layer_AddNewElement(&room_, layer_, held, false);
  CLayerSpriteElement* after = Layer_NewSpriteElement();
  after->m_spriteIndex = 0;
  four_->playbackSpeedType = 1;
  Layer_InsertElement(&room_, layer_, after, true);
  // The order is the point of the test: with the sprite ahead of the instance, it would be stepped
  // even while the instance sleeps.
  ASSERT_EQ(Order(layer_), "i100001 s");
  Room_UpdateLayerAnimation();
  Room_UpdateLayerAnimation();
  EXPECT_EQ(layer_->m_xOffset, 3.0f);
  EXPECT_EQ(layer_->m_yOffset, -4.0f);
  EXPECT_EQ(front->m_xOffset, 6.0f);
  EXPECT_EQ(after->m_imageIndex, 0.0f) << "not reached";
  // With the flag cleared the third step passes the instance, and the sprite moves by its playback
  // speed of 1 per game frame.
  sleeper->m_instanceFlags &= ~static_cast<uint32_t>(INSTANCE_FLAG_DEACTIVATED);
  Room_UpdateLayerAnimation();
  EXPECT_EQ(after->m_imageIndex, 1.0f) << "reached once the instance is active";
}

// Layers of instance elements alone only scroll; a sprite element made
// later, behind active instances on another layer, is stepped from the next
// frame on, and so is one made after the last was destroyed.
TEST_F(LayerAnimationTest, LayersOfInstancesOnlyScrollAndAnElementMadeLaterSteps) {
  layer_->m_hSpeed = 2.0f;
  CLayer* front = NamedLayer(2, -10, "front");
  for (int32_t i = 0; i < 3; ++i) {
    CInstance* instance = MakeInstance(100001 + i);
    CLayerInstanceElement* held = Layer_NewInstanceElement();
    held->m_instanceId = instance->m_id;
    held->m_instance = instance;
    // The first instance goes to the front layer and the other two to the back one, so both hold
    // instance elements and nothing that animates.
    Layer_AddNewElement(&room_, i == 0 ? front : layer_, held, false);
  }
  four_->playbackSpeedType = 1;
  // The in-use state is global and may already be true from elements outside this test, so the
  // checks for false run only when it started out false.
  const bool before = Layer_AnyStepElementInUse();
  Room_UpdateLayerAnimation();
  EXPECT_EQ(layer_->m_xOffset, 2.0f);
  if (!before) {
    EXPECT_FALSE(Layer_AnyStepElementInUse());
  }
  CLayerSpriteElement* sprite = SpriteElement(0.0f, 1.0f);
  ASSERT_EQ(sprite->m_layer, layer_);
  EXPECT_TRUE(Layer_AnyStepElementInUse());
  Room_UpdateLayerAnimation();
  EXPECT_EQ(sprite->m_imageIndex, 1.0f);
  EXPECT_EQ(layer_->m_xOffset, 4.0f);
  // Destroying the sole animated element must clear the in-use state again, yet the layer still
  // scrolls on the next step, from 4 to 6.
  Call(F_LayerSpriteDestroy, {N(sprite->m_id)});
  if (!before) {
    EXPECT_FALSE(Layer_AnyStepElementInUse());
  }
  Room_UpdateLayerAnimation();
  EXPECT_EQ(layer_->m_xOffset, 6.0f);
  // An element made after the state was cleared must set it again; if it did not, the index would
  // stay at 2 instead of reaching 3.
  CLayerSpriteElement* again = SpriteElement(2.0f, 1.0f);
  Room_UpdateLayerAnimation();
  EXPECT_EQ(again->m_imageIndex, 3.0f);
  LayerBackgroundDesc* bg = Background(0.0f, 1.0f, 1);
  Room_UpdateLayerAnimation();
  EXPECT_EQ(bg->imageIndex, 1.0f);
}

TEST_F(LayerAnimationTest, AGameThatIsNotFormat2MovesNothing) {
  GameHeader().format2 = false;
  layer_->m_hSpeed = 1.0f;
  LayerBackgroundDesc* bg = Background(0.0f, 1.0f, 1);
  Room_UpdateLayerAnimation();
  EXPECT_EQ(layer_->m_xOffset, 0.0f);
  EXPECT_EQ(bg->imageIndex, 0.0f);
  GameHeader().format2 = true;
  // With the format flag back on, a null running room must still make the step do nothing. The
  // room is put back below, before teardown.
  Run_Room = nullptr;
  Room_UpdateLayerAnimation();
  EXPECT_EQ(layer_->m_xOffset, 0.0f) << "no running room";
  Run_Room = &room_;
}

TEST(SpriteFrameCount, CountsFramesOfTheSpritesThatExist) {
  CSprite& bitmap = *TestSprite_At(0);
  bitmap.frameCount = 6;
  // Index 2 leaves slot 1 empty, which separates a hole inside the table from an index past its
  // end; both count as 0 frames.
  CSprite& skeleton = *TestSprite_At(2);
  skeleton.type = SPRITE_TYPE_SKELETON;
  // The stored count of 9 is not used for a skeleton sprite: without skeleton data the answer is
  // 1.
  skeleton.frameCount = 9;
  TestSprite_FullBox(&bitmap);
  TestSprite_FullBox(&skeleton);
  EXPECT_EQ(Sprite_GetFrameCount(0), 6);
  EXPECT_EQ(Sprite_GetFrameCount(1), 0) << "an empty slot";
  EXPECT_EQ(Sprite_GetFrameCount(2), 1) << "a skeleton sprite without skeleton data";
  EXPECT_EQ(Sprite_GetFrameCount(3), 0) << "past the table";
  EXPECT_EQ(Sprite_GetFrameCount(-1), 0);
  // This test has no fixture, so it must clear the shared sprite table itself.
  TestSprites_Reset();
}

}  // namespace
}  // namespace layer_test
