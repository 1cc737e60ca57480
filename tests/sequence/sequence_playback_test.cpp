// The play head: its advance per update, the three loop modes at and past
// both ends, and the update of a sequence element (paused, dirty, finished).
#include <gtest/gtest.h>

#include "sequence/sequence_instance.h"
#include "sequence/sequence_playback.h"
#include "sequence_fixture.h"
#include "world/layer_records.h"

namespace sequence_test {
namespace {

class PlaybackTest : public SequenceTest {
 protected:
  // The instances made by these tests are cleared before the base fixture takes down its own
  // state.
  void TearDown() override {
    SequenceInstances_Reset();
    SequenceTest::TearDown();
  }
  // With the default speed and speed type an update moves the head by one frame, so head positions
  // can be read off the number of updates.
  Sequence* Make(int32_t loop, float length, float speed = 1.0f, int32_t speed_type = 1) {
    Sequence* s = Sequence_Create();
    s->loopMode = loop;
    s->length = length;
    s->playbackSpeed = speed;
    s->playbackSpeedType = speed_type;
    return s;
  }
  // An element playing the sequence from a head position.
  CLayerSequenceElement* Element(Sequence* s, float head, float direction = 1.0f) {
    // There is one element, reused by each call: it is pointed at a fresh instance, and instance_
    // follows it. A pointer from an earlier call therefore shows the new instance afterwards.
    element_.m_sequenceIndex = s->index;
    element_.m_instanceIndex = SequenceInstance_New(s->index);
    instance_ = SequenceInstance_Get(element_.m_instanceIndex);
    instance_->headPosition = head;
    instance_->headDirection = direction;
    return &element_;
  }
  CLayerSequenceElement element_;
  SequenceInstance* instance_ = nullptr;
};

TEST_F(PlaybackTest, TheLoopModesBringTheHeadInside) {
  struct Case {
    int32_t loop;
    float length, head, direction;
    float want_head, want_direction;
    bool finished, wrapped;
  };
  // For ping-pong, divide the head's distance from 0 by the length, giving n whole lengths and a
  // rest r. An even n gives r moving forwards, an odd n gives length - r moving backwards. So 25
  // has n = 2 and r = 5, giving 5 forwards; 10.5 has n = 1 and r = 0.5, giving 9.5 backwards.
  // Playing once clamps the head and finishes only when it moves outwards at that end.
  const Case cases[] = {
      {eSeqLoop_Once, 10, 10, 1, 10, 1, true, true},       // the far end moving forwards
      {eSeqLoop_Once, 10, 12, -1, 10, -1, false, false},   // past the end moving away
      {eSeqLoop_Once, 10, 0, 1, 0, 1, false, false},
      {eSeqLoop_Once, 10, 0, -1, 0, -1, true, true},
      {eSeqLoop_Once, 10, -3, 0, 0, 0, false, false},      // no direction never finishes
      {eSeqLoop_Loop, 10, -0.5f, 1, 9.5f, 1, false, true},
      {eSeqLoop_Loop, 10, 10, 1, 0, 1, false, true},
      {eSeqLoop_Loop, 10, 0, 1, 0, 1, false, false},
      {eSeqLoop_Loop, 0, 3, 1, 3, 1, false, true},          // length 0: wrapped, head kept
      {eSeqLoop_PingPong, 10, 10.5f, 1, 9.5f, -1, false, true},
      {eSeqLoop_PingPong, 10, -0.5f, -1, 0.5f, 1, false, true},
      {eSeqLoop_PingPong, 10, 10, 1, 10, -1, false, true},  // c = length: n = 1
      {eSeqLoop_PingPong, 10, 25, 1, 5, 1, false, true},    // two lengths over: forwards
      {eSeqLoop_PingPong, 10, -15, -1, 5, -1, false, true}, // one length under: backwards
      {7, 10, 30, 1, 30, 1, false, false},                  // another mode: nothing
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.loop << " head " << c.head << " direction " << c.direction);
    Sequence* s = Make(c.loop, c.length);
    // Head and direction are both read and written by the call, so they are copied out of the
    // constant table row.
    float head = c.head, direction = c.direction;
    bool finished = false, wrapped = false;
    Sequence_ApplyLoopMode(s, &head, &direction, &finished, &wrapped);
    // Exact comparison works for these floats because the values are whole numbers and halves,
    // which are held without rounding.
    EXPECT_EQ(head, c.want_head);
    EXPECT_EQ(direction, c.want_direction);
    EXPECT_EQ(finished, c.finished);
    EXPECT_EQ(wrapped, c.wrapped);
    Sequence_Destroy(s);
  }
}

TEST_F(PlaybackTest, PlayingOnceFinishesAtTheEndItMovesTo) {
  Sequence* s = Make(eSeqLoop_Once, 10);
  CLayerSequenceElement* e = Element(s, 0);
  for (int i = 0; i < 9; ++i) SequenceElement_Update(nullptr, e, false);
  EXPECT_EQ(instance_->headPosition, 9.0f);
  EXPECT_EQ(instance_->finished, 0);
  // The tenth update reaches the length and sets finished in the same call, not one update later.
  SequenceElement_Update(nullptr, e, false);
  EXPECT_EQ(instance_->headPosition, 10.0f);
  EXPECT_EQ(instance_->finished, 1);
  SequenceElement_Update(nullptr, e, false);
  EXPECT_EQ(instance_->headPosition, 10.0f) << "a finished instance stays";

  // A finished instance no longer moves, so the backwards run needs a new one. From 5, five steps
  // of -1 reach 0, which is the end for that direction.
  e = Element(s, 5, -1);
  for (int i = 0; i < 5; ++i) SequenceElement_Update(nullptr, e, false);
  EXPECT_EQ(instance_->headPosition, 0.0f);
  EXPECT_EQ(instance_->finished, 1);
}

TEST_F(PlaybackTest, TheStepFollowsTheSpeedTypeAndScale) {
  Sequence* per_second = Make(eSeqLoop_Loop, 100, 30, 0);
  SequenceInstance& instance = *SequenceInstance_Create();
  SequenceInstance_AdvanceHead(&instance, per_second, 60.0, false);
  EXPECT_EQ(instance.headPosition, 0.5f) << "30 a second in a 60 game: half a frame";
  EXPECT_EQ(instance.lastHeadPosition, 0.0f);
  Sequence* per_frame = Make(eSeqLoop_Loop, 100, 2, 1);
  // For speed type 1 the game speed of 60 plays no part: the step is 2 * -1.5 = -3, taking the
  // head from 10 to 7.
  instance.speedScale = -1.5f;
  instance.headPosition = 10;
  SequenceInstance_AdvanceHead(&instance, per_frame, 60.0, false);
  EXPECT_EQ(instance.headPosition, 7.0f);
  // At draw time the head stays, but the last position is still brought up to it, from 10 to 7.
  SequenceInstance_AdvanceHead(&instance, per_frame, 60.0, true);
  EXPECT_EQ(instance.headPosition, 7.0f) << "no move at draw time";
  EXPECT_EQ(instance.lastHeadPosition, 7.0f);

  // Speed scale 0 keeps the head, but the loop step still runs.
  Sequence* loop = Make(eSeqLoop_Loop, 10);
  // The head starts on the length itself, so the loop step takes it to 0 and reports a wrap
  // although the speed adds nothing. The second update starts inside the range and clears the
  // flag, so wrapped tells of the latest update alone.
  CLayerSequenceElement* e = Element(loop, 10);
  instance_->speedScale = 0;
  SequenceElement_Update(nullptr, e, false);
  EXPECT_EQ(instance_->headPosition, 0.0f);
  EXPECT_EQ(instance_->wrapped, 1);
  SequenceElement_Update(nullptr, e, false);
  EXPECT_EQ(instance_->headPosition, 0.0f);
  EXPECT_EQ(instance_->wrapped, 0);
}

TEST_F(PlaybackTest, PausedAndDirtyElements) {
  Sequence* s = Make(eSeqLoop_Loop, 10);
  CLayerSequenceElement* e = Element(s, 4);
  instance_->paused = 1;
  SequenceElement_Update(nullptr, e, false);
  EXPECT_EQ(instance_->started, 1) << "a new instance updates once while paused";
  EXPECT_EQ(instance_->headPosition, 4.0f);
  // The value lies beyond the length of 10 on purpose: if the update ran at all, the loop step
  // would change it.
  instance_->headPosition = 12;  // a head set from outside, not updated yet
  SequenceElement_Update(nullptr, e, false);
  EXPECT_EQ(instance_->headPosition, 12.0f) << "a paused, started instance is left alone";
  // A nonzero override mask makes the element dirty, which lets the update through despite the
  // pause. The head is not stepped, but the loop step brings 12 back to 2, and the mask is cleared
  // so that the work is done once.
  e->m_overrideMask = 1;
  SequenceElement_Update(nullptr, e, true);
  EXPECT_EQ(instance_->headPosition, 2.0f) << "a dirty element updates at the unchanged head";
  EXPECT_EQ(e->m_overrideMask, 0u);
  instance_->paused = 0;
  SequenceElement_Update(nullptr, e, true);
  EXPECT_EQ(instance_->headPosition, 2.0f) << "drawing never moves the head";
  // With the pause lifted and no drawing, the head takes its normal step from 2 to 3, and the last
  // position keeps the 2 it came from.
  SequenceElement_Update(nullptr, e, false);
  EXPECT_EQ(instance_->headPosition, 3.0f);
  EXPECT_EQ(instance_->lastHeadPosition, 2.0f);

  // A missing sequence makes the update a no-op.
  Sequence_Destroy(s);
  // The element still carries the index of the destroyed sequence, so the update has to look it up
  // and stop when nothing is there, leaving the head at 3.
  SequenceElement_Update(nullptr, e, false);
  EXPECT_EQ(instance_->headPosition, 3.0f);
}

}  // namespace
}  // namespace sequence_test
