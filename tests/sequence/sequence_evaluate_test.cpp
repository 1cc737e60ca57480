// Track evaluation: nodes by list position, parameters and their
// inheritance, exclusive parameter tracks, the traits bit, the matrix order
// and the parameter kinds of track names.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>

#include "particle/particle_system.h"
#include "particle/particle_types.h"
#include "sequence/sequence_evaluate.h"
#include "sequence/sequence_instance.h"
#include "param_tracks.h"
#include "sequence_fixture.h"

namespace sequence_test {
namespace {

// Evaluates one hand-built sequence on one instance, without any playback: the tests choose the
// head position themselves and then read the instance's node tree.
class EvaluateTest : public SequenceTest {
 protected:
  void SetUp() override {
    SequenceTest::SetUp();
    sequence_ = Sequence_Create();
    sequence_->length = 100;
    instance_ = SequenceInstance_Create();
  }
  void TearDown() override {
    // Instances are dropped before the base fixture's own teardown, because their nodes hold
    // pointers to tracks.
    SequenceInstances_Reset();
    SequenceTest::TearDown();
  }
  static RealTrack* Param(SequenceTrack* owner, int32_t kind, std::initializer_list<std::array<float, 3>> keys,
                          bool exclusive = false) {
    // Each key is a frame followed by two values, so {0, 100, 50} on a position track means x 100
    // and y 50 from frame 0. Parameters with one value use only the first.
    return AddRealParam(owner, kind, keys, exclusive);
  }
  SequenceTrack* Group(SequenceTrack* parent = nullptr) {
    SequenceTrack* t = SequenceTrack_New(eSTT_Group);
    // Without a parent the track goes to whatever sequence_ points at now, so top-level tracks
    // have to be added before a test swaps the sequence.
    if (parent != nullptr) parent->AppendChild(t); else sequence_->AppendTrack(t);
    return t;
  }
  void Evaluate(float head, bool force = false) {
    const Matrix identity{{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};
    // The address of the node list is passed so that evaluation can create the first node itself.
    // The walk starts at lastTrack, which is why the first node belongs to the track appended
    // last.
    Sequence_EvaluateTracks(instance_, sequence_, nullptr, &instance_->evalNodes, nullptr, nullptr,
                            sequence_->lastTrack, identity, head, force);
  }
  Sequence* sequence_ = nullptr;
  SequenceInstance* instance_ = nullptr;
};

TEST_F(EvaluateTest, ChildrenArePlacedInTheParentsSpace) {
  SequenceTrack* parent = Group();
  Param(parent, kSeqParam_Position, {{0, 100, 50}});
  SequenceTrack* child = Group(parent);
  Param(child, kSeqParam_Position, {{0, 10, 0}});
  Evaluate(0);
  SequenceEvalNode* p = instance_->evalNodes;
  ASSERT_NE(p, nullptr);
  SequenceEvalNode* c = p->firstChild;
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->parent, p);
  Matrix world;
  // The child's matrix is only relative to its parent, so it goes on the left of the product. The
  // translation is in elements 12 and 13: 10 + 100 gives 110, and 0 + 50 gives 50.
  Matrix_Multiply(&world, c->matrix, p->matrix);
  EXPECT_FLOAT_EQ(world.m[12], 110.0f);
  EXPECT_FLOAT_EQ(world.m[13], 50.0f);

  // The parent's origin moves the children unless its traits bit 0 is set.
  Param(parent, kSeqParam_Origin, {{0, 16, 16}});
  // The head has to move for the new origin to be read, since an evaluation at an unchanged head
  // keeps the old parameters.
  Evaluate(1);
  // The parent's origin of (16, 16) is added to the child's own (10, 0), giving (26, 16), while
  // the parent's x drops from 100 to 84.
  EXPECT_FLOAT_EQ(c->matrix.m[12], 26.0f);
  EXPECT_FLOAT_EQ(c->matrix.m[13], 16.0f);
  EXPECT_FLOAT_EQ(p->matrix.m[12], 84.0f) << "the node's own origin is taken off";
  parent->traits = 1;
  Evaluate(2);
  EXPECT_FLOAT_EQ(c->matrix.m[12], 10.0f);
  EXPECT_FLOAT_EQ(c->matrix.m[13], 0.0f);
}

// A transform field written by script leaves the node's matrix to be
// rebuilt: an evaluation that does not read the parameters again (the same
// head) still places the track with the written field.
TEST_F(EvaluateTest, AWrittenTransformIsRebuiltBeforeTheNodeIsUsed) {
  SequenceTrack* group = Group();
  Param(group, kSeqParam_Position, {{0, 10, 5}});
  Evaluate(0);
  SequenceEvalNode* n = instance_->evalNodes;
  ASSERT_NE(n, nullptr);
  EXPECT_FLOAT_EQ(n->matrix.m[12], 10.0f);
  n->posx = 30;  // what a script's write of posx does
  // The flag has to accompany the write. It is what tells an evaluation at the same head to
  // rebuild the matrix from the fields.
  n->matrixStale = true;
  Evaluate(0);
  EXPECT_FALSE(n->matrixStale);
  EXPECT_FLOAT_EQ(n->matrix.m[12], 30.0f);
  // Only x was written, so y must still come from the earlier read of the track.
  EXPECT_FLOAT_EQ(n->matrix.m[13], 5.0f);
  // A new head reads the parameters again: the track's value.
  n->posx = 40;
  n->matrixStale = true;
  Evaluate(1);
  EXPECT_FALSE(n->matrixStale);
  EXPECT_FLOAT_EQ(n->matrix.m[12], 10.0f);
}

// Nodes go to tracks by list position: a node that held another track at
// the last evaluation is read again, also at the same head, whether a track
// before it was disabled or enabled, or the instance plays another sequence.
TEST_F(EvaluateTest, ANodeThatHeldAnotherTrackIsReadAgainAtTheSameHead) {
  SequenceTrack* first = Group();
  Param(first, kSeqParam_Position, {{0, 10, 10}});
  SequenceTrack* second = Group();
  Param(second, kSeqParam_Position, {{0, 50, 60}});
  Sequence* other = Sequence_Create();
  other->length = 100;
  SequenceTrack* elsewhere = SequenceTrack_New(eSTT_Group);
  other->AppendTrack(elsewhere);
  Param(elsewhere, kSeqParam_Position, {{0, 70, 80}});
  struct Case {
    const char* what;
    std::function<void()> change;
    const SequenceTrack* track;
    float x, y;
  };
  const Case cases[] = {
      {"the track before it disabled", [&] { second->SetEnabled(false); }, first, 10, 10},
      {"and enabled again", [&] { second->SetEnabled(true); }, second, 50, 60},
      {"another sequence", [&] { sequence_ = other; }, elsewhere, 70, 80},
  };
  // The head stays at 5 from here on, so a fresh read in the loop can only be caused by the node
  // having been given a different track.
  Evaluate(5);
  ASSERT_EQ(instance_->evalNodes->track, second) << "the list is walked from its last track";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.change();
    Evaluate(5);
    const SequenceEvalNode* n = instance_->evalNodes;
    ASSERT_EQ(n->track, c.track);
    EXPECT_FLOAT_EQ(n->posx, c.x);
    EXPECT_FLOAT_EQ(n->posy, c.y);
    EXPECT_FLOAT_EQ(n->matrix.m[12], c.x);
    EXPECT_FLOAT_EQ(n->matrix.m[13], c.y);
  }
}

TEST_F(EvaluateTest, TheMatrixIsOriginScaleRotationThenPosition) {
  Matrix m{{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};
  // The arguments are position (100, 50), scale (2, 3), rotation 90 and origin (4, 0).
  SequenceEvalNode_BuildMatrix(&m, 100, 50, 2, 3, 90, 4, 0);
  // The origin point (4, 0) lands on the position; (5, 0) one scaled and
  // turned unit further.
  auto apply = [&](float x, float y, float* ox, float* oy) {
    *ox = x * m.m[0] + y * m.m[4] + m.m[12];
    *oy = x * m.m[1] + y * m.m[5] + m.m[13];
  };
  float x = 0, y = 0;
  apply(4, 0, &x, &y);
  EXPECT_NEAR(x, 100.0f, 1e-4);
  EXPECT_NEAR(y, 50.0f, 1e-4);
  // The point is one unit from the origin. Scaling makes that 2, and the quarter turn points it
  // towards smaller y, so it lands at (100, 50 - 2). With the scale or origin applied in another
  // order, the result would differ.
  apply(5, 0, &x, &y);
  EXPECT_NEAR(x, 100.0f, 1e-4);
  EXPECT_NEAR(y, 48.0f, 1e-4);
}

TEST_F(EvaluateTest, GainMultipliesAndImageIndexAdds) {
  SequenceTrack* parent = Group();
  Param(parent, kSeqParam_Gain, {{0, 0.5f, 0}});
  Param(parent, kSeqParam_ImageIndex, {{0, 3, 0}});
  SequenceTrack* with = Group(parent);
  Param(with, kSeqParam_Gain, {{0, 0.5f, 0}});
  Param(with, kSeqParam_ImageIndex, {{0, 2, 0}});
  // Appended last, so it gets the first child node. It shows what is inherited when a track sets
  // nothing itself.
  Group(parent);  // without parameters of its own
  Evaluate(0);
  SequenceEvalNode* p = instance_->evalNodes;
  SequenceEvalNode* a = p->firstChild;
  SequenceEvalNode* b = a->next;
  ASSERT_NE(b, nullptr);
  // The list walks from the last child: `b` is the track without gain.
  EXPECT_EQ(b->gain, 0.25f);
  // 3 from the parent plus 2 of its own gives 5, just as the gains multiply to 0.5 * 0.5 = 0.25.
  EXPECT_EQ(b->imageindex, 5.0f);
  EXPECT_EQ(a->gain, 0.5f);
  EXPECT_EQ(a->imageindex, 3.0f);
  // The flag is set on a track that has no image index parameter, so an inherited value counts as
  // set.
  EXPECT_NE(a->flags & kEvalNode_ImageIndex, 0u);
}

TEST_F(EvaluateTest, TheFirstAppendedOfTwoRotationsWins) {
  SequenceTrack* t = Group();
  Param(t, kSeqParam_Rotation, {{0, 30, 0}});
  Param(t, kSeqParam_Rotation, {{0, 60, 0}});
  Evaluate(0);
  // Lists are walked from the last track, so 60 comes up first and 30 after it, and the value read
  // later is the one that stays.
  EXPECT_EQ(instance_->evalNodes->rotation, 30.0f);
}

TEST_F(EvaluateTest, AnExclusiveParameterAppliesOnceWhileTheParentSetsNone) {
  SequenceTrack* t = Group();
  Param(t, kSeqParam_Position, {{0, 0, 0}, {10, 10, 0}}, true);
  Evaluate(0);
  EXPECT_EQ(instance_->evalNodes->posx, 0.0f);
  // The mask has one bit per parameter kind. The shifted one must be 64 bits wide because kinds go
  // beyond 31.
  EXPECT_NE(instance_->evalNodes->setMask & (uint64_t{1} << kSeqParam_Position), 0u);
  Evaluate(10);
  // An ordinary position track would give 10 at this frame. The value stays at 0 and the bit is
  // cleared again, so the mask describes the latest evaluation only.
  EXPECT_EQ(instance_->evalNodes->posx, 0.0f) << "recorded as applied: skipped";
  EXPECT_EQ(instance_->evalNodes->setMask & (uint64_t{1} << kSeqParam_Position), 0u);
}

TEST_F(EvaluateTest, AnUnmovedHeadKeepsTheValuesAndADisabledTrackShiftsTheNodes) {
  SequenceTrack* first = Group();
  Param(first, kSeqParam_Position, {{0, 1, 0}});
  SequenceTrack* second = Group();
  Param(second, kSeqParam_Position, {{0, 2, 0}});
  Evaluate(0);
  SequenceEvalNode* n0 = instance_->evalNodes;
  SequenceEvalNode* n1 = n0->next;
  EXPECT_EQ(n0->track, second) << "the last track is walked first";
  EXPECT_EQ(n1->track, first);
  // A marker no track would produce. It survives only if the parameters are not read again.
  n0->posx = 99;
  Evaluate(0);
  EXPECT_EQ(n0->posx, 99.0f);
  Evaluate(0, true);
  EXPECT_EQ(n0->posx, 2.0f) << "forced";
  second->SetEnabled(false);
  // With the second track disabled, the first one moves up to the first position and takes over
  // the node, and its own x of 1 replaces the old value.
  Evaluate(1);
  EXPECT_EQ(instance_->evalNodes, n0) << "nodes are kept by position";
  EXPECT_EQ(n0->track, first);
  EXPECT_EQ(n0->posx, 1.0f);
}

TEST_F(EvaluateTest, TrackNamesGiveTheirParameterKinds) {
  // Matching ignores case, and a name that is unknown, empty or null gives 0, meaning that the
  // track sets no parameter.
  const std::pair<const char*, int32_t> cases[] = {
      {"position", 14}, {"POSITION", 14}, {"image_angle", 8}, {"image_blend", 10}, {"frame_size", 20},
      {"paragraphSpacing", 23}, {"textEffect_shadowColour", 33}, {"texteffect_SHADOWCOLOUR", 33},
      {"nothing", 0}, {"", 0}};
  for (const auto& [name, kind] : cases) EXPECT_EQ(SequenceTrack_ResolveParameterKind(name), kind) << name;
  EXPECT_EQ(SequenceTrack_ResolveParameterKind(nullptr), 0);
}

TEST_F(EvaluateTest, ColourParametersUnpackRedFirst) {
  SequenceTrack* t = Group();
  auto* colour = static_cast<ColourTrack*>(SequenceTrack_New(eSTT_Colour));
  // The subtype is what makes this child a parameter of its parent. It is set by hand because the
  // Param helper builds only real-valued tracks.
  colour->subType = kSeqParam_BlendMultiply;
  // One channel per component (alpha, red, green, blue), each holding the
  // packed colour.
  KeyframeChannelMap* map = KeyframeChannelMap_New();
  for (int32_t ch = 0; ch < 4; ++ch) {
    auto* d = new SequenceColourKeyframeData();
    d->channel = ch;
    // The bytes from the top are alpha, blue, green and red. The unpacked array runs the other
    // way, so red is element 0 (0), blue element 2 (1) and alpha element 3 (128 / 255).
    d->colour = 0x80FF0000u;  // alpha 0x80, blue 0xFF
    map->Insert(ch, d);
  }
  colour->keyframes->AddKeyframe(0, 100, false, map);
  t->AppendChild(colour);
  Evaluate(0);
  const float* c = instance_->evalNodes->colourmultiply;
  EXPECT_NEAR(c[0], 0.0f, 1e-6);
  EXPECT_NEAR(c[2], 1.0f, 1e-6);
  EXPECT_NEAR(c[3], 128.0f / 255.0f, 1e-6);
}

TEST_F(EvaluateTest, ANestedSequenceShowsItsFrame0AtItsKeyframesStart) {
  Sequence* nested = Sequence_Create();
  nested->length = 30;
  nested->playbackSpeed = 1;
  SequenceTrack* inner = SequenceTrack_New(eSTT_Group);
  nested->AppendTrack(inner);
  // Position x rises by 1 per frame from 5, so it also tells which nested frame was evaluated.
  Param(inner, kSeqParam_Position, {{0, 5, 0}, {30, 35, 0}});
  sequence_->playbackSpeed = 1;
  sequence_->playbackSpeedType = 1;
  SequenceTrack* track = SequenceTrack_New(eSTT_Sequence);
  sequence_->AppendTrack(track);
  auto* d = new SequenceSequenceKeyframeData();
  d->channel = 0;
  d->sequence = nested->index;
  // The keyframe starts at 10, and that start is subtracted from the outer head. With both speeds
  // at 1, head 20 is nested frame 10, where x is 5 + 10 = 15.
  track->keyframes->AddKeyframeWith(10, 40, false, 0, d);
  Evaluate(10);
  SequenceEvalNode* n = instance_->evalNodes;
  ASSERT_NE(n, nullptr);
  ASSERT_NE(n->firstChild, nullptr);
  EXPECT_EQ(n->firstChild->lastHead, 0.0f) << "the nested sequence's frame 0";
  EXPECT_EQ(n->firstChild->posx, 5.0f);
  Evaluate(20);
  EXPECT_EQ(n->firstChild->lastHead, 10.0f);
  EXPECT_EQ(n->firstChild->posx, 15.0f);
}

TEST_F(EvaluateTest, ASequenceThatNestsItselfIsEnteredOnce) {
  SequenceTrack* track = SequenceTrack_New(eSTT_Sequence);
  sequence_->AppendTrack(track);
  auto* d = new SequenceSequenceKeyframeData();
  d->channel = 0;
  d->sequence = sequence_->index;
  track->keyframes->AddKeyframeWith(0, 100, false, 0, d);
  Evaluate(5);
  // The track still gets its node. Only the step into the sequence already being evaluated is left
  // out, which keeps the recursion finite.
  ASSERT_NE(instance_->evalNodes, nullptr);
  EXPECT_EQ(instance_->evalNodes->firstChild, nullptr);
}

TEST_F(EvaluateTest, AParticleTrackReburstsItsBurstEmittersOnAWrap) {
  const int32_t type = ParticleType_Create();
  const int32_t system = ParticleSystem_Create(-1, true, nullptr);
  ASSERT_GE(system, 0);
  const int32_t id = ParticleSystem_CreateEmitter(system);
  CParticleEmitter* emitter = ParticleSystem_Get(system)->emitters[static_cast<size_t>(id)];
  emitter->mode = 1;
  emitter->number = 5;
  emitter->parttype = type;
  SequenceTrack* track = SequenceTrack_New(eSTT_Particle);
  sequence_->AppendTrack(track);
  auto* d = new SequenceParticleKeyframeData();
  d->channel = 0;
  d->particleSystemIndex = 0;
  track->keyframes->AddKeyframeWith(0, 100, false, 0, d);
  // Evaluation finds the live particle system through this map, keyed by the track's serial, so
  // the test has to fill it in itself.
  instance_->trackParticleSystems[track->serial] = system;
  Evaluate(1);
  EXPECT_EQ(emitter->count, 0) << "no wrap: no burst";
  // Playback is not running here, so the wrap is marked by hand. It makes the emitter release its
  // 5 particles at once.
  instance_->wrapped = 1;
  Evaluate(2);
  EXPECT_EQ(emitter->count, 5);
  // Systems go before types, as the emitter refers to its type by number.
  Particles_DestroyAll();
  ParticleType_DestroyAll();
}

}  // namespace
}  // namespace sequence_test

namespace sequence_test {
namespace {

TEST_F(EvaluateTest, TextEffectParametersSwitchTheTextTracksEffects) {
  SequenceTrack* text = SequenceTrack_New(eSTT_Text);
  sequence_->AppendTrack(text);
  // The text is present from frame 0 to 50, and the heads used below are chosen to fall inside or
  // outside that span.
  text->keyframes->AddKeyframeWith(0, 50, false, 0, new SequenceTextKeyframeData());
  Param(text, 29, {{0, 2, 0}});  // outline distance 2
  Evaluate(10);
  SequenceEvalNode* n = instance_->evalNodes;
  ASSERT_NE(n, nullptr);
  ASSERT_NE(n->textEffects, nullptr);
  EXPECT_EQ(n->textEffects->outlineDistance, 2.0f);
  // No switch was set directly. A distance above zero turns on the outline and, with it, the
  // overall effects flag.
  EXPECT_TRUE(n->textEffects->effectsEnabled);
  EXPECT_TRUE(n->textEffects->outlineEnable);
  EXPECT_FALSE(n->textEffects->glowEnable);
  // Past the text keyframe nothing changes; a zero distance switches off.
  Evaluate(60);
  EXPECT_TRUE(n->textEffects->effectsEnabled);
  Param(text, 29, {{0, 0, 0}});
  // The track appended first has precedence, so the new zero would have no effect while the old
  // distance track is still enabled.
  text->lastChild->prev->SetEnabled(false);  // the first distance track
  // The head goes back inside the text keyframe, since past its end the effects would be left
  // alone.
  Evaluate(20);
  EXPECT_FALSE(n->textEffects->outlineEnable);
  // The outline was the only effect in use, so the overall flag goes off with it.
  EXPECT_FALSE(n->textEffects->effectsEnabled);
}

}  // namespace
}  // namespace sequence_test
