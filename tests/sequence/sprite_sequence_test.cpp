// A sprite's own sequence drives the animation of an instance that shows
// the sprite: the head advances by the sequence's speed and image_index
// follows its sprite-frames track; a script's image_index moves the head;
// reaching the end wraps the head and fires Animation End.
#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "sequence/sequence_events.h"
#include "sequence/sequence_instance.h"
#include "sequence/sequence_playback.h"
#include "services/game_header.h"
#include "world/layer_records.h"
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

// A script may give image_index NaN or an infinity: neither names a
// keyframe, so the head is left where it was (set directly and when the
// animation step sees the changed index) and then advances as usual.
TEST_F(SpriteSequenceTest, ANonFiniteImageIndexLeavesTheHead) {
  const float cases[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                         -std::numeric_limits<float>::infinity()};
  for (const float index : cases) {
    CInstance instance(0, nullptr);
    instance.sprite_index = 0;
    instance.image_speed = 1;
    instance.SetImageIndex(2.5f);
    ASSERT_EQ(instance.m_sequenceHeadPosition, 5.0f);
    instance.SetImageIndex(index);
    EXPECT_EQ(instance.m_sequenceHeadPosition, 5.0f) << index;
    instance.AdvanceAnimation();
    EXPECT_EQ(instance.m_sequenceHeadPosition, 6.0f) << index;
    instance.image_index = index;
    instance.AdvanceAnimation();
    EXPECT_EQ(instance.m_sequenceHeadPosition, 7.0f) << index;
  }
}

}  // namespace
}  // namespace sequence_test

namespace sequence_test {
namespace {

TEST_F(SpriteSequenceTest, AGraphicTrackQueuesTheMessageEventsOfItsSpritesOwnSequence) {
  own_->playbackSpeed = 1;
  own_->playbackSpeedType = 0;  // its time runs as the playing sequence's
  auto* message = new SequenceMessageEventKeyframeData();
  message->channel = 0;
  message->events = {"step"};
  own_->messageEventKeyframes->AddKeyframeWith(3, 0, false, 0, message);
  Sequence* playing = Sequence_Create();
  playing->length = 100;
  playing->playbackSpeed = 1;
  playing->playbackSpeedType = 1;
  SequenceTrack* graphic = SequenceTrack_New(eSTT_Graphic);
  playing->AppendTrack(graphic);
  auto* shows = new SequenceGraphicKeyframeData();
  shows->channel = 0;
  shows->spriteIndex = 0;
  graphic->keyframes->AddKeyframeWith(0, 100, false, 0, shows);
  CLayerSequenceElement element;
  element.m_sequenceIndex = playing->index;
  element.m_instanceIndex = SequenceInstance_New(playing->index);
  SequenceEvents_Reset();
  std::vector<int32_t> counts;
  for (int i = 0; i < 5; ++i) {
    SequenceElement_Update(nullptr, &element, false);
    counts.push_back(SpriteMessageEvents_Count());
  }
  // The heads run 1, 2, 3, 4, 5: the move from 3 to 4 crosses frame 3.
  EXPECT_EQ(counts, (std::vector<int32_t>{0, 0, 0, 1, 1})) << "queued once";
  Sprite_BroadcastMessageEvents();
  EXPECT_EQ(SpriteMessageEvents_Count(), 0);
  SequenceInstances_Reset();
}

}  // namespace
}  // namespace sequence_test
