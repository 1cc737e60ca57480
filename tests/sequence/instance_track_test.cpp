// Instance tracks: a sequence element's first update makes an instance for
// every instance-track channel that names an object (also when paused); the
// instance of the keyframe under the head is shown and follows the track,
// the other hidden; an override with an id of 10000 or more hands the
// channel an existing instance that release never destroys; release
// destroys the instances made for the sequence.
#include <gtest/gtest.h>

#include <array>

#include "layer/sequence_stack.h"
#include "sequence/sequence_evaluate.h"
#include "sequence/sequence_instance_tracks.h"
#include "sequence/sequence_instance.h"
#include "sequence/sequence_model.h"
#include "sequence/sequence_playback.h"
#include "param_tracks.h"
#include "world/instance_command_support.h"
#include "world/instance_commands.h"
#include "world/instance_id_table.h"

namespace sequence_test {
namespace {

class InstanceTrackTest : public world_test::InstanceWorldTest {
 protected:
  void SetUp() override {
    InstanceWorldTest::SetUp();
    Object_Create(0, "obj_driven");
    sequence_ = Sequence_Create();
    sequence_->length = 20;
    sequence_->playbackSpeed = 1;
    sequence_->playbackSpeedType = 1;
    sequence_->loopMode = eSeqLoop_Loop;
    track_ = SequenceTrack_New(eSTT_Instance);
    sequence_->AppendTrack(track_);
    for (float frame : {0.0f, 10.0f}) {
      auto* d = new SequenceInstanceKeyframeData();
      d->channel = 0;
      d->objectIndex = 0;
      track_->keyframes->AddKeyframeWith(frame, 10, false, 0, d);
    }
    // Position from (0, 0) at frame 0 to (20, 40) at frame 20.
    AddRealParam(track_, kSeqParam_Position, {{0, 0, 0}, {20, 20, 40}});
    element_.m_sequenceIndex = sequence_->index;
    element_.m_instanceIndex = SequenceInstance_New(sequence_->index);
    instance_ = SequenceInstance_Get(element_.m_instanceIndex);
  }
  void TearDown() override {
    SequenceInstances_Reset();
    SequenceStack_Reset();
    TrackRegistry_Reset();
    InstanceWorldTest::TearDown();
  }
  CInstance* Made(size_t k) {
    return k < instance_->trackInstances.size() ? Instance_FindByID(instance_->trackInstances[k].instanceId) : nullptr;
  }
  Sequence* sequence_ = nullptr;
  SequenceTrack* track_ = nullptr;
  CLayerSequenceElement element_;
  SequenceInstance* instance_ = nullptr;
};

TEST_F(InstanceTrackTest, TheActiveKeyframesInstanceIsShownAndFollowsTheTrack) {
  instance_->paused = 1;
  instance_->headPosition = 5;
  SequenceElement_Update(nullptr, &element_, false);
  ASSERT_EQ(instance_->trackInstances.size(), 2u) << "made at the first update, also when paused";
  CInstance* first = Made(0);
  CInstance* second = Made(1);
  ASSERT_TRUE(first != nullptr && second != nullptr);
  EXPECT_TRUE(first->IsInSequence());
  EXPECT_TRUE(first->IsVisible());
  EXPECT_FALSE(second->IsVisible());
  EXPECT_FLOAT_EQ(first->x, 5.0f);
  EXPECT_FLOAT_EQ(first->y, 10.0f);
  EXPECT_EQ(first->m_pSequenceInstance, instance_) << "made with the sequence instance as owner";
  EXPECT_EQ(second->m_pSequenceInstance, instance_);
  // The node of the track names the shown instance.
  ASSERT_NE(instance_->evalNodes, nullptr);
  EXPECT_EQ(instance_->evalNodes->instanceId, first->m_id);
  // Playing on into the second keyframe.
  instance_->paused = 0;
  for (int i = 0; i < 10; ++i) SequenceElement_Update(nullptr, &element_, false);
  EXPECT_EQ(instance_->headPosition, 15.0f);
  EXPECT_FALSE(first->IsVisible());
  EXPECT_TRUE(second->IsVisible());
  EXPECT_FLOAT_EQ(second->x, 15.0f);
  EXPECT_FLOAT_EQ(second->y, 30.0f);
  EXPECT_EQ(instance_->trackInstances.size(), 2u) << "no second creation";
  // Pause clears the marks.
  SequenceInstance_Pause(instance_);
  EXPECT_FALSE(second->IsInSequence());
  // Release destroys what the sequence made.
  const int32_t first_id = first->m_id;
  SequenceInstance_ReleaseTrackInstances(instance_);
  const CInstance* gone = Instance_FindByID(first_id);
  EXPECT_TRUE(gone == nullptr || (gone->m_instanceFlags & INSTANCE_FLAG_DEAD) != 0);
}

TEST_F(InstanceTrackTest, AnOverriddenChannelDrivesAnExistingInstanceAndKeepsIt) {
  CInstance* own = Command_InstanceCreateDepth(0, 50, 50, 0, nullptr, nullptr);
  ASSERT_NE(own, nullptr);
  ASSERT_GE(own->m_id, 10000);
  SequenceInstance_OverrideObject(instance_, 0, own->m_id);
  ASSERT_EQ(instance_->trackInstances.size(), 2u);
  EXPECT_FALSE(instance_->trackInstances[0].owned);
  SequenceElement_Update(nullptr, &element_, false);
  EXPECT_TRUE(own->IsInSequence());
  EXPECT_FLOAT_EQ(own->x, 1.0f) << "the head moved to 1";
  SequenceInstance_ReleaseTrackInstances(instance_);
  EXPECT_EQ(own->m_instanceFlags & INSTANCE_FLAG_DEAD, 0u);
  EXPECT_FALSE(own->IsInSequence());
}

}  // namespace
}  // namespace sequence_test

namespace sequence_test {
namespace {

TEST_F(InstanceTrackTest, AnInstanceTrackOfANestedSequenceMakesAndDrivesItsInstance) {
  Sequence* inner = Sequence_Create();
  inner->length = 20;
  inner->playbackSpeed = 1;
  SequenceTrack* driver = SequenceTrack_New(eSTT_Instance);
  inner->AppendTrack(driver);
  auto* d = new SequenceInstanceKeyframeData();
  d->channel = 0;
  d->objectIndex = 0;
  driver->keyframes->AddKeyframeWith(0, 20, false, 0, d);
  Sequence* outer = Sequence_Create();
  outer->length = 20;
  outer->playbackSpeed = 1;
  outer->playbackSpeedType = 1;
  SequenceTrack* nest = SequenceTrack_New(eSTT_Sequence);
  outer->AppendTrack(nest);
  auto* n = new SequenceSequenceKeyframeData();
  n->channel = 0;
  n->sequence = inner->index;
  nest->keyframes->AddKeyframeWith(0, 20, false, 0, n);
  // The inner sequence names the outer one too: the walk enters it once.
  SequenceTrack* back = SequenceTrack_New(eSTT_Sequence);
  inner->AppendTrack(back);
  auto* b = new SequenceSequenceKeyframeData();
  b->channel = 0;
  b->sequence = outer->index;
  back->keyframes->AddKeyframeWith(0, 20, false, 0, b);

  CLayerSequenceElement element;
  element.m_sequenceIndex = outer->index;
  element.m_instanceIndex = SequenceInstance_New(outer->index);
  SequenceInstance* playing = SequenceInstance_Get(element.m_instanceIndex);
  for (int i = 0; i < 3; ++i) SequenceElement_Update(nullptr, &element, false);
  ASSERT_EQ(playing->trackInstances.size(), 1u) << "one instance for the nested channel";
  CInstance* made = Instance_FindByID(playing->trackInstances[0].instanceId);
  ASSERT_NE(made, nullptr);
  EXPECT_TRUE(made->IsVisible());
  EXPECT_TRUE(made->IsInSequence()) << "the nested evaluation found it under its path";
  EXPECT_EQ(made->m_pSequenceInstance, playing);
  SequenceInstance_ReleaseTrackInstances(playing);
}

}  // namespace
}  // namespace sequence_test

namespace sequence_test {
namespace {

// Code in the Create and Destroy events of the instances a sequence makes
// runs while the sequence walks its channels' entries: it may override the
// sequence's objects (entries replaced and added) or end the element's
// instance. The walk holds no entry across an event, and nothing the
// sequence makes outlives it.
class InstanceTrackEventsTest : public InstanceTrackTest {
 protected:
  void SetUp() override {
    InstanceTrackTest::SetUp();
    Object_Create(1, "obj_other");
    Object_Create(2, "obj_third");
  }
  // A third keyframe of obj_driven on the instance track, then every
  // obj_driven channel overridden with obj_third: the entries grow.
  void GrowAndOverride() {
    auto* d = new SequenceInstanceKeyframeData();
    d->channel = 0;
    d->objectIndex = 0;
    track_->keyframes->AddKeyframeWith(20, 10, false, 0, d);
    SequenceInstance_OverrideObject(instance_, 0, 2);
  }
  // Live instances of the object in the room.
  int Live(int32_t object) const {
    int n = 0;
    for (const CInstance* i = room_.m_Active.m_pFirst; i != nullptr; i = i->m_pNext) {
      if (i->m_objectIndex == object && i->IsLive()) ++n;
    }
    return n;
  }
  // Every entry names no instance or a live one of its own object.
  void ExpectEntriesHoldTheirObjects() const {
    for (const SequenceTrackInstance& e : instance_->trackInstances) {
      if (e.instanceId == -1) continue;
      const CInstance* q = Instance_FindByID(e.instanceId);
      ASSERT_NE(q, nullptr);
      EXPECT_TRUE(q->IsLive());
      EXPECT_EQ(q->m_objectIndex, e.objectIndex);
    }
  }
};

TEST_F(InstanceTrackEventsTest, ACreateEventOverridingTheObjectsReplacesTheInstanceBeingMade) {
  // The channels wait for obj_other when the first update makes them; the
  // first one's Create event replaces it by obj_third.
  SequenceInstance_OverrideObject(instance_, 0, 1);
  ASSERT_EQ(instance_->trackInstances.size(), 2u);
  int fired = 0;
  Event_SetCode(1, EVENT_CREATE, 0, [this, &fired](CScriptObject*, CScriptObject*) {
    if (fired++ == 0) GrowAndOverride();
  });
  SequenceElement_Update(nullptr, &element_, false);
  EXPECT_EQ(fired, 1);
  ASSERT_EQ(instance_->trackInstances.size(), 3u);
  ExpectEntriesHoldTheirObjects();
  EXPECT_EQ(Live(1), 0) << "the instance whose object was replaced went";
  EXPECT_EQ(Live(2), 2) << "the channels met after the override made theirs";
  SequenceInstance_ReleaseTrackInstances(instance_);
  EXPECT_EQ(Live(2), 0);
}

TEST_F(InstanceTrackEventsTest, ADestroyEventOverridingTheObjectsDuringTheReleaseLeavesNothing) {
  SequenceElement_Update(nullptr, &element_, false);
  ASSERT_EQ(instance_->trackInstances.size(), 2u);
  ASSERT_EQ(Live(0), 2);
  int fired = 0;
  Event_SetCode(0, EVENT_DESTROY, 0, [this, &fired](CScriptObject*, CScriptObject*) {
    if (fired++ == 0) GrowAndOverride();
  });
  SequenceInstance_ReleaseTrackInstances(instance_);
  EXPECT_EQ(fired, 2);
  EXPECT_EQ(Live(0), 0);
  EXPECT_EQ(Live(2), 0);
  for (const SequenceTrackInstance& e : instance_->trackInstances) EXPECT_EQ(e.instanceId, -1);
}

TEST_F(InstanceTrackEventsTest, ACreateEventEndingTheElementsInstanceStopsTheUpdate) {
  int fired = 0;
  Event_SetCode(0, EVENT_CREATE, 0, [this, &fired](CScriptObject*, CScriptObject*) {
    if (fired++ == 0) SequenceInstance_FreeForElement(nullptr, &element_);
  });
  SequenceElement_Update(nullptr, &element_, false);
  EXPECT_EQ(fired, 1) << "no instance made for the second keyframe";
  EXPECT_EQ(element_.m_instanceIndex, -1);
  EXPECT_EQ(Live(0), 0) << "nothing left that the ended instance made";
  EXPECT_EQ(instance_->evalNodes, nullptr) << "the ended instance is not evaluated";
  // The ended instance's struct, kept by a script, overrides without making
  // anything either.
  SequenceInstance_OverrideObject(instance_, 1, 2);
  EXPECT_EQ(Live(0), 0);
}

}  // namespace
}  // namespace sequence_test
