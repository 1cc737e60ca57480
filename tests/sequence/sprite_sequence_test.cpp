// A sprite's own sequence drives the animation of an instance that shows
// the sprite: the head advances by the sequence's speed and image_index
// follows its sprite-frames track; a script's image_index moves the head;
// reaching the end wraps the head and fires Animation End.
#include <gtest/gtest.h>

#include "services/game_header.h"
#include "sequence_fixture.h"
#include "sprite/sprite.h"
#include "support/test_sprites.h"
#include "world/instance.h"

namespace sequence_test {
namespace {

class SpriteSequenceTest : public SequenceTest {
 protected:
  void SetUp() override {
    SequenceTest::SetUp();
    GameHeader().format2 = true;
    CSprite* sprite = TestSprite_At(0, 4, 4);
    sprite->frameCount = 4;
    own_ = new Sequence();
    own_->length = 8;
    own_->loopMode = eSeqLoop_Loop;
    own_->playbackSpeed = 1;
    own_->playbackSpeedType = 1;
    SequenceTrack* frames = SequenceTrack_New(eSTT_SpriteFrames);
    own_->AppendTrack(frames);
    // Frame k for two sequence frames each: keyframes at 0, 2, 4, 6.
    for (int32_t k = 0; k < 4; ++k) {
      auto* d = new SequenceSpriteFramesKeyframeData();
      d->channel = 0;
      d->imageIndex = k;
      frames->keyframes->AddKeyframeWith(static_cast<float>(2 * k), 2, false, 0, d);
    }
    sprite->sequence = own_;
  }
  void TearDown() override {
    Sprite_Get(0)->sequence = nullptr;
    TestSprites_Reset();
    GameHeader().format2 = false;
    SequenceTest::TearDown();
  }
  Sequence* own_ = nullptr;
};

TEST_F(SpriteSequenceTest, TheHeadAdvancesAndImageIndexFollowsTheFramesTrack) {
  CInstance instance(0, nullptr);
  instance.sprite_index = 0;
  instance.image_speed = 1;
  instance.AdvanceAnimation();
  EXPECT_EQ(instance.m_sequenceHeadPosition, 1.0f);
  EXPECT_FLOAT_EQ(instance.image_index, 0.5f) << "half way through keyframe 0";
  instance.AdvanceAnimation();
  EXPECT_EQ(instance.m_sequenceHeadPosition, 2.0f);
  EXPECT_FLOAT_EQ(instance.image_index, 1.0f);
  // A script's image_index moves the head to that frame's keyframe.
  instance.image_index = 3.0f;
  instance.AdvanceAnimation();
  EXPECT_EQ(instance.m_sequenceHeadPosition, 7.0f);
  EXPECT_FLOAT_EQ(instance.image_index, 3.5f);
  // Past the end the loop wraps the head.
  instance.AdvanceAnimation();
  EXPECT_EQ(instance.m_sequenceHeadPosition, 0.0f);
  EXPECT_FLOAT_EQ(instance.image_index, 0.0f);
  // SetImageIndex puts the head into the keyframe the index names.
  instance.SetImageIndex(2.5f);
  EXPECT_EQ(instance.m_sequenceHeadPosition, 5.0f);
}

}  // namespace
}  // namespace sequence_test
