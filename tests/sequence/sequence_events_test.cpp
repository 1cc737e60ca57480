// Sequence events: the message events and moments an update's head move
// crosses are queued in crossing order (two runs on a wrap, descending when
// played backwards), nothing for paused or finished instances; a broadcast
// holds its map in the event data only while it runs.
#include <gtest/gtest.h>

#include "sequence/sequence_events.h"
#include "sequence/sequence_instance.h"
#include "sequence/sequence_playback.h"
#include "sequence_fixture.h"
#include "services/frame_values.h"
#include "sprite/sprite_sequence_calls.h"
#include "world/layer_records.h"

namespace sequence_test {
namespace {

class EventsTest : public SequenceTest {
 protected:
  void SetUp() override {
    SequenceTest::SetUp();
    sequence_ = Sequence_Create();
    sequence_->length = 10;
    sequence_->playbackSpeed = 1;
    sequence_->playbackSpeedType = 1;
    for (float f : {1.0f, 3.0f, 8.0f}) {
      auto* d = new SequenceMessageEventKeyframeData();
      d->channel = 0;
      d->events = {"m"};
      sequence_->messageEventKeyframes->AddKeyframeWith(f, 0, false, 0, d);
      auto* m = new SequenceMomentKeyframeData();
      m->channel = 0;
      sequence_->momentKeyframes->AddKeyframeWith(f, 0, false, 0, m);
    }
    element_.m_id = 42;
    element_.m_sequenceIndex = sequence_->index;
    element_.m_instanceIndex = SequenceInstance_New(sequence_->index);
    instance_ = SequenceInstance_Get(element_.m_instanceIndex);
    SequenceEvents_Clear();
  }
  void TearDown() override {
    SequenceInstances_Reset();
    SequenceTest::TearDown();
  }
  // Moves the head from `from` to `to` (the loop step as an update does)
  // and queues what it crossed.
  void Move(float from, float to, float direction, bool wrapped) {
    instance_->lastHeadPosition = from;
    instance_->headPosition = to;
    instance_->headDirection = direction;
    instance_->wrapped = wrapped ? 1 : 0;
    SequenceInstance_QueueMessageEvents(instance_, sequence_, element_.m_id, 60.0);
    SequenceInstance_QueueMoments(instance_, sequence_, 60.0);
  }
  Sequence* sequence_ = nullptr;
  CLayerSequenceElement element_;
  SequenceInstance* instance_ = nullptr;
};

TEST_F(EventsTest, CrossedKeyframesQueueInCrossingOrder) {
  sequence_->loopMode = eSeqLoop_Loop;
  Move(0.5f, 3.5f, 1, false);
  EXPECT_EQ(SequenceMessageEvents_Count(), 2);
  EXPECT_EQ(SequenceMoments_Count(), 2);
  SequenceEvents_Clear();
  // A wrap: from 7.5 past the end to 1.5 gives the run to the end, then
  // the run from the start.
  Move(7.5f, 1.5f, 1, true);
  EXPECT_EQ(SequenceMessageEvents_Count(), 2);
  SequenceEvents_Clear();
  Move(9.0f, 0.5f, -1, false);  // backwards, no wrap
  EXPECT_EQ(SequenceMessageEvents_Count(), 3);
  EXPECT_EQ(SequenceMoments_Count(), 3);
}

TEST_F(EventsTest, PausedAndFinishedInstancesQueueNothing) {
  sequence_->loopMode = eSeqLoop_Once;
  instance_->headPosition = 0.5f;
  instance_->started = 1;
  instance_->paused = 1;
  element_.m_overrideMask = 1;  // forced: evaluates, never queues
  for (int i = 0; i < 3; ++i) SequenceElement_Update(nullptr, &element_, false);
  EXPECT_EQ(SequenceMessageEvents_Count(), 0);
  instance_->paused = 0;
  SequenceElement_Update(nullptr, &element_, false);
  EXPECT_EQ(SequenceMessageEvents_Count(), 1) << "0.5 to 1.5 crosses frame 1";
  instance_->finished = 1;
  instance_->headPosition = 2.5f;
  element_.m_overrideMask = 1;
  SequenceElement_Update(nullptr, &element_, false);
  EXPECT_EQ(SequenceMessageEvents_Count(), 1);
}

TEST_F(EventsTest, TheEventDataIsAMapOnlyDuringABroadcast) {
  EXPECT_EQ(EventDataMapIndex, -1);
  sequence_->loopMode = eSeqLoop_Loop;
  Move(0.5f, 1.5f, 1, false);
  ASSERT_EQ(SequenceMessageEvents_Count(), 1);
  Sequence_BroadcastMessageEvents();  // no room: no instance hears it
  EXPECT_EQ(EventDataMapIndex, -1);
  Sequence_DispatchMoments();  // moments without a bound method: nothing
}

TEST_F(EventsTest, ASpritesOwnSequenceQueuesSpriteEvents) {
  sequence_->loopMode = eSeqLoop_Loop;
  SpriteSequence_QueueMessageEvents(sequence_, 7, 60.0, 1.0f, 1.0f, 0.5f, 3.5f);
  EXPECT_EQ(SpriteMessageEvents_Count(), 2);
  EXPECT_EQ(SequenceMessageEvents_Count(), 0) << "a list of its own";
  Sprite_BroadcastMessageEvents();
  EXPECT_EQ(SpriteMessageEvents_Count(), 0) << "emptied after the broadcast";
  EXPECT_EQ(EventDataMapIndex, -1);
}

TEST_F(EventsTest, CreateAndCleanUpRunForTheElementsInstance) {
  const int32_t before = SequenceInstance_EventCount();
  CLayerSequenceElement e;
  e.m_sequenceIndex = sequence_->index;
  e.m_headPosition = 4;
  e.m_speedScale = 2;
  ASSERT_TRUE(SequenceInstance_CreateForElement(nullptr, &e));
  SequenceInstance* made = SequenceInstance_Get(e.m_instanceIndex);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->headPosition, 4.0f);
  EXPECT_EQ(made->speedScale, 2.0f);
  EXPECT_EQ(SequenceInstance_EventCount(), before + 1);
  SequenceInstance_FreeForElement(nullptr, &e);
  EXPECT_EQ(SequenceInstance_EventCount(), before + 2);
  EXPECT_EQ(e.m_instanceIndex, -1);
}

}  // namespace
}  // namespace sequence_test
