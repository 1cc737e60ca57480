// Animations read from skeleton files and applied to the pose: curves, each
// kind of timeline, the same poses from another writer, and broken files.
#include <cmath>

#include "animation_fixtures.h"

namespace skeleton_test {
namespace {

// Each test gets a freshly read fixture and a skeleton built on its data. A test calls pose() to
// reach a known state and then reads the skeleton through bone() and slot(), which hand out
// references into that one skeleton, so a reference taken early shows the result of later poses
// too.
class AnimationTest : public SkeletonTest {
 protected:
  void SetUp() override {
    SkeletonTest::SetUp();
    // A fatal failure here leaves SetUp before the data is dereferenced on the next line, and
    // GoogleTest then skips the test body.
    ASSERT_TRUE(fixture.data);
    skeleton.reset(skel::Skeleton::create(*fixture.data));
  }
  // The skeleton in its setup pose with the animation applied in full.
  skel::Skeleton& pose(const char* animation, float time) {
    // The reset keeps one pose from leaking into the next when a test calls pose() several times.
    // Values the animation does not key are then the setup values.
    skeleton->setToSetupPose();
    fixture.animation(animation).apply(*skeleton, time, 1, skel::MixBlend::First);
    return *skeleton;
  }
  // The result of the lookup is dereferenced unchecked, so the name must exist in the fixture. The
  // same holds for slot().
  skel::Bone& bone(const char* name) { return *skeleton->findBone(name); }
  skel::Slot& slot(const char* name) { return *skeleton->findSlot(name); }

  // Declared before the skeleton on purpose: members are destroyed in reverse order, so the
  // skeleton goes first, while the data it was created from still exists.
  Animated fixture;
  SkeletonPtr skeleton;
};

// The Bezier from (0, 0) through (0.2, 10), (0.6, 95) to (1, 90) at x,
// solved in double precision.
double bezierAt(double x) {
  // The start point is (0, 0), so its term drops out of both sums. The last term of bx is u cubed
  // times the end x of 1.
  auto bx = [](double u) { return 3 * (1 - u) * (1 - u) * u * 0.2 + 3 * (1 - u) * u * u * 0.6 + u * u * u; };
  auto by = [](double u) { return 3 * (1 - u) * (1 - u) * u * 10 + 3 * (1 - u) * u * u * 95 + u * u * u * 90; };
  double lo = 0, hi = 1;
  // Bisection finds the u whose x is the one asked for. It works because bx rises steadily from 0
  // to 1, its control points being in increasing order. 200 halvings go well beyond what a double
  // can resolve, so the loop needs no stopping test.
  for (int i = 0; i < 200; ++i) {
    double mid = (lo + hi) / 2;
    (bx(mid) < x ? lo : hi) = mid;
  }
  // For x = 0.5 the search ends near u = 0.57, where y is about 59.7. The straight line from 0 to
  // 90 would give 45.
  return by((lo + hi) / 2);
}

TEST_F(AnimationTest, RotateKeysGiveTheAngleBetweenThem) {
  struct Case {
    const char* animation;
    float time;
    double expected;  // setup rotation 10 plus the key value
    // Zero selects the comparison within a few units in the last place. The Bezier rows need a
    // real tolerance because they are checked against the separate solution in bezierAt().
    double tolerance;
  };
  // The linear rows follow from keys 0 at time 0 and 90 at time 1: at 0.25 the value is 22.5, plus
  // the setup 10 makes 32.5. The stepped rows hold 10 right up to 0.999 and jump at 1 exactly.
  const Case cases[] = {
      {"turn", 0.5f, 55, 0},
      {"turn", 0.25f, 32.5, 0},
      {"turn", 1, 100, 0},
      {"turn", 3, 100, 0},  // past the last key: held
      {"turn-stepped", 0.5f, 10, 0},
      {"turn-stepped", 0.999f, 10, 0},
      {"turn-stepped", 1, 100, 0},
      {"turn-bezier", 0.5f, 10 + bezierAt(0.5), 1e-3},
      {"turn-bezier", 0.1f, 10 + bezierAt(0.1), 1e-3},
      {"turn-bezier", 0.9f, 10 + bezierAt(0.9), 1e-3},
      {"turn-bezier", 0.999f, 10 + bezierAt(0.999), 1e-3},
  };
  for (const Case& c : cases) {
    pose(c.animation, c.time);
    if (c.tolerance == 0)
      EXPECT_FLOAT_EQ(bone("spin").rotation, float(c.expected)) << c.animation << " " << c.time;
    else
      EXPECT_NEAR(bone("spin").rotation, c.expected, c.tolerance) << c.animation << " " << c.time;
  }
  // The Bezier is not the straight line between its keys.
  EXPECT_GT(std::fabs(bezierAt(0.5) - 45), 5);
}

TEST_F(AnimationTest, RotationBlendsTheShortWayRound) {
  // 170 and -170 are 20 degrees apart across 180, not 340 across 0.
  pose("left", 0);
  EXPECT_FLOAT_EQ(bone("spin").rotation, 170);
  // Half weight from the current 170 towards -170, which is the same angle as 190, gives 180.
  // Blending the plain numbers would give 0 instead.
  fixture.animation("right").apply(*skeleton, 0, 0.5f, skel::MixBlend::Replace);
  // The difference is wrapped before the comparison, so 180 and -180 both pass as the same
  // direction.
  EXPECT_NEAR(skel::wrapDegrees(bone("spin").rotation - 180), 0, 1e-4);
  // The setup blend ignores the current 180 and starts from 10. The gap to -170 is exactly half a
  // turn, so neither way is shorter; the expected -35 (10 - 45) pins the falling direction, where
  // the rising one would give 55.
  fixture.animation("right").apply(*skeleton, 0, 0.25f, skel::MixBlend::Setup);  // from the setup 10 to -170
  EXPECT_NEAR(skel::wrapDegrees(bone("spin").rotation - (10 - 45)), 0, 1e-4);
}

TEST_F(AnimationTest, BoneAxesSplitAndJoined) {
  // At time 1: x 5 + 10, y before its only key at 1 is keyed there (-8),
  // scale x 2 * 2, scale y 1 * 0.75, shear x 1 + 15, shear y -1 + 10.
  pose("move", 1);
  // The reference stays valid through the later pose() calls, because they change this skeleton in
  // place and do not build a new one.
  skel::Bone& b = bone("move");
  EXPECT_FLOAT_EQ(b.x, 15);
  EXPECT_FLOAT_EQ(b.y, -2);
  EXPECT_FLOAT_EQ(b.scaleX, 4);
  EXPECT_FLOAT_EQ(b.scaleY, 0.75f);
  EXPECT_FLOAT_EQ(b.shearX, 16);
  EXPECT_FLOAT_EQ(b.shearY, 9);
  // Before translate y's first key the first blend goes back to the setup y.
  b.y = 99;
  // Time 0.5 is before the y key at 1. The planted 99 shows whether y is written: the First blend
  // restores the setup 6, while the Replace blend further down leaves 99 alone.
  fixture.animation("move").apply(*skeleton, 0.5f, 1, skel::MixBlend::First);
  EXPECT_FLOAT_EQ(b.y, 6);
  b.y = 99;
  fixture.animation("move").apply(*skeleton, 0.5f, 1, skel::MixBlend::Replace);
  EXPECT_FLOAT_EQ(b.y, 99);

  // The joined timelines: the same scale and shear; translate's two values
  // each follow their own Bezier, here with control points a third of the
  // way along, which makes them the straight lines 0 to 20 and 0 to -8.
  pose("move-joined", 1);
  EXPECT_FLOAT_EQ(b.scaleX, 4);
  EXPECT_FLOAT_EQ(b.scaleY, 0.75f);
  EXPECT_FLOAT_EQ(b.shearX, 16);
  EXPECT_FLOAT_EQ(b.shearY, 9);
  // Time 1 is halfway along the lines, so x is 5 + 10 and y is 6 - 4. This y differs from the -2
  // of the split form, whose key at time 1 already holds -8.
  EXPECT_NEAR(b.x, 15, 1e-4);
  EXPECT_NEAR(b.y, 2, 1e-4);
  // A quarter of the way along: x is 5 + 20 / 4 = 10 and y is 6 - 8 / 4 = 4.
  pose("move-joined", 0.5f);
  EXPECT_NEAR(b.x, 10, 1e-4);
  EXPECT_NEAR(b.y, 4, 1e-4);
}

TEST_F(AnimationTest, ColourAndTwoColourTimelines) {
  pose("colors", 0.5f);
  // Takes the four channels as separate numbers so that a failure names the channel that is off.
  // The small tolerance absorbs rounding in the blends.
  auto near = [](const skel::Color& c, float r, float g, float b, float a) {
    EXPECT_NEAR(c.r, r, 1e-5);
    EXPECT_NEAR(c.g, g, 1e-5);
    EXPECT_NEAR(c.b, b, 1e-5);
    EXPECT_NEAR(c.a, a, 1e-5);
  };
  // Alpha is halfway between the byte value 128 and full: (0.502 + 1) / 2, about 0.751.
  near(slot("body").color, 0.5f, 0.5f, 0, (128 / 255.0f + 1) / 2);
  near(slot("light").color, 0.5f, 0.5f, 0.5f, 0.5f);
  // The dark colour is checked apart from the light one, with three different channel values, so a
  // mix-up between the two colours or between channels would show.
  near(slot("light").darkColor, 0.5f, 64 / 255.0f, 32 / 255.0f, 1);
  near(slot("arm").color, 0.5f, 0.5f, 1, 0.5f);
  near(slot("rail").color, 0.5f, 0, 0.5f, 1);
  near(slot("rail").darkColor, 0.5f, 0.5f, 0, 1);
  // Added colours stay within 0 to 1.
  pose("colors", 1);
  // Applied a second time on top of its own result, at full weight. One channel is checked at each
  // limit, green at 1 and red at 0.
  fixture.animation("colors").apply(*skeleton, 1, 1, skel::MixBlend::Add);
  EXPECT_FLOAT_EQ(slot("body").color.g, 1);
  EXPECT_FLOAT_EQ(slot("body").color.r, 0);
}

TEST_F(AnimationTest, AttachmentAndDrawOrderSwitch) {
  struct Case {
    float time;
    // Null stands for a slot that shows nothing, which is what the last row expects.
    const char* attachment;
    const char* order;
  };
  // These values switch and are not blended: 0.75 still shows exactly what 0.5 set. At time 1 the
  // slot is emptied and the draw order is back to that of the first row.
  const Case cases[] = {{0.25f, "body", "body arm light rail"},
                        {0.5f, "body-blue", "arm light body rail"},
                        {0.75f, "body-blue", "arm light body rail"},
                        {1, nullptr, "body arm light rail"}};
  for (const Case& c : cases) {
    pose("swap", c.time);
    skel::Attachment* a = slot("body").attachment();
    if (c.attachment) {
      // Has to be fatal, since the next line reads the name through the pointer.
      ASSERT_TRUE(a) << c.time;
      EXPECT_EQ(a->name, c.attachment) << c.time;
    } else {
      EXPECT_EQ(a, nullptr) << c.time;
    }
    std::string order;
    for (skel::Slot* s : skeleton->drawOrder) order += (order.empty() ? "" : " ") + std::string(s->data.name);
    EXPECT_EQ(order, c.order) << c.time;
  }
  // Below half weight they do not switch; the setup blend goes back.
  pose("swap", 0.5f);
  skeleton->setToSetupPose();
  // The threshold is tested from both sides. Weight 0.49 leaves the setup attachment in place, and
  // exactly 0.5 already switches.
  fixture.animation("swap").apply(*skeleton, 0.5f, 0.49f, skel::MixBlend::Replace);
  EXPECT_EQ(slot("body").attachment()->name, "body");
  fixture.animation("swap").apply(*skeleton, 0.5f, 0.5f, skel::MixBlend::Replace);
  EXPECT_EQ(slot("body").attachment()->name, "body-blue");
  // The slot shows body-blue at this point, so a low weight in the setup blend does more than skip
  // the key: it puts the setup attachment and draw order back. The swapped order would have arm
  // first.
  fixture.animation("swap").apply(*skeleton, 0.5f, 0.2f, skel::MixBlend::Setup);
  EXPECT_EQ(slot("body").attachment()->name, "body");
  EXPECT_EQ(skeleton->drawOrder[0], &slot("body"));
}

TEST_F(AnimationTest, DeformMovesAWeightedMesh) {
  pose("bend", 0.5f);
  skel::Slot& arm = slot("arm");
  // Offsets per bone weight: the second and third weights move by half the
  // keyed (4, 6) and (8, 0).
  std::vector<float> deform(arm.deform.begin(), arm.deform.end());
  // Eight floats are four weights of x and y, not the six floats of three vertices. Vertex 1 has
  // two weights and so owns the second and third pairs.
  EXPECT_EQ(deform, (std::vector<float>{0, 0, 2, 3, 4, 0, 0, 0}));
  // Weighted vertices are placed by the bones' world transforms, so these must be brought up to
  // date before the vertices are computed.
  skeleton->updateWorldTransform();
  auto* mesh = static_cast<skel::MeshAttachment*>(arm.attachment());
  float world[6];
  // Asks for six floats, that is three vertices, written from index 0 of world with a stride of 2.
  mesh->computeWorldVertices(arm, 0, 6, world, 0, 2);
  // Vertex 1: half on m1 (100 + 10 + 2, 3), half on m2 (150 + 5 + 4, 0).
  EXPECT_FLOAT_EQ(world[0], 100);
  // Half of 112 plus half of 159 is 135.5. In y, half of 3 plus half of 0 is 1.5.
  EXPECT_FLOAT_EQ(world[2], 135.5f);
  EXPECT_FLOAT_EQ(world[3], 1.5f);
  EXPECT_FLOAT_EQ(world[4], 150);
  EXPECT_FLOAT_EQ(world[5], 10);
  // Before the first key (none here: key 0 is at 0) and in the setup blend
  // at weight 0 the offsets go back to nothing.
  fixture.animation("bend").apply(*skeleton, 0.5f, 0, skel::MixBlend::Setup);
  // An empty deform passes as well as one filled with zeros; both mean no offsets.
  for (float v : arm.deform) EXPECT_EQ(v, 0);
}

TEST_F(AnimationTest, DeformCurvesRunFromKeyToKey) {
  // A Bezier of a deform key is the progress to the next key (0 to 1), in
  // every segment: here the straight line, from the first and second key.
  const char* json = R"({"skeleton": {"spine": "4.1.0"}, "bones": [{"name": "root"}],
    "slots": [{"name": "s", "bone": "root", "attachment": "m"}],
    "skins": [{"name": "default", "attachments": {"s": {"m": {"type": "boundingbox", "vertexCount": 2,
      "vertices": [0, 0, 10, 0]}}}}],
    "animations": {"d": {"deform": {"default": {"s": {"m": [
      {"curve": [0.3333333, 0.3333333, 0.6666667, 0.6666667]},
      {"time": 1, "vertices": [10, 20], "curve": [1.3333333, 0.3333333, 1.6666667, 0.6666667]},
      {"time": 2, "curve": "stepped"}, {"time": 3, "vertices": [1, 1]}]}}}}}})";
  std::string error;
  // No atlas is passed. The only attachment is a bounding box, which has no image to look up.
  DataPtr data = readSkeleton(nullptr, json, &error);
  ASSERT_TRUE(data) << error;
  SkeletonPtr s(skel::Skeleton::create(*data));
  struct Case {
    float time;
    // Without weights the deform holds whole positions, the setup vertices (0, 0) and (10, 0) plus
    // the offsets, unlike the weighted mesh where it holds offsets alone.
    std::vector<float> deform;
  };
  // At 0.3 the first vertex has 0.3 of (10, 20), so (3, 6). At 1.5 it is halfway back from (10,
  // 20) to the third key, which lists no vertices and so means no offsets. At 2.9 the stepped key
  // still holds that, and at 3 the last key gives (1, 1). The second vertex stays at (10, 0).
  const Case cases[] = {{0.3f, {3, 6, 10, 0}}, {1.5f, {5, 10, 10, 0}}, {2.9f, {0, 0, 10, 0}}, {3, {1, 1, 10, 0}}};
  for (const Case& c : cases) {
    s->setToSetupPose();
    data->animations[0]->apply(*s, c.time, 1, skel::MixBlend::First);
    // Fatal, so that the loop below cannot index past the end of a shorter deform.
    ASSERT_EQ(s->slots[0]->deform.size(), 4u) << c.time;
    for (size_t i = 0; i < 4; ++i) EXPECT_NEAR(s->slots[0]->deform[i], c.deform[i], 1e-4) << c.time << " " << i;
  }
}

TEST_F(AnimationTest, ConstraintTimelines) {
  pose("constraints", 0.5f);
  const skel::IkConstraint& ik = *skeleton->ikConstraints[0];
  EXPECT_FLOAT_EQ(ik.mix, 0.5f);
  EXPECT_FLOAT_EQ(ik.softness, 2);
  EXPECT_EQ(ik.bendDirection, -1);
  // Rotate, translate, scale and shear each have their own value, so a value written to the wrong
  // kind of mix would show.
  const skel::TransformConstraint& t = *skeleton->transformConstraints[0];
  EXPECT_FLOAT_EQ(t.mixRotate, 0.6f);
  EXPECT_FLOAT_EQ(t.mixX, 0.7f);
  EXPECT_FLOAT_EQ(t.mixY, 0.7f);  // follows mix x
  EXPECT_FLOAT_EQ(t.mixScaleX, 0.8f);
  EXPECT_FLOAT_EQ(t.mixScaleY, 0.8f);
  EXPECT_FLOAT_EQ(t.mixShearY, 0.9f);
  const skel::PathConstraint& p = *skeleton->pathConstraints[0];
  EXPECT_FLOAT_EQ(p.position, 0.5f);
  EXPECT_FLOAT_EQ(p.spacing, 4);
  EXPECT_FLOAT_EQ(p.mixRotate, 1);
  EXPECT_FLOAT_EQ(p.mixX, 0.5f);
  EXPECT_FLOAT_EQ(p.mixY, 0.5f);
}

TEST_F(AnimationTest, DurationsAndEventKeys) {
  struct Case {
    const char* name;
    float duration;
  };
  // The duration matches the last key's time, as with turn, whose keys end at 1. An animation can
  // have a duration of 0 and still set a pose, as left does with its 170 degrees at time 0.
  const Case cases[] = {{"turn", 1}, {"move", 2}, {"left", 0}, {"still", 0}, {"events", 1}, {"swap", 1}};
  for (const Case& c : cases) EXPECT_FLOAT_EQ(fixture.animation(c.name).duration(), c.duration) << c.name;
  // Adding an animation to the fixture, or removing one, means changing this count.
  EXPECT_EQ(fixture.data->animations.size(), 14u);
  EXPECT_EQ(fixture.data->animations[0]->name(), "turn");  // file order
  EXPECT_EQ(fixture.data->findAnimation("none"), nullptr);
  const skel::EventTimeline* events = fixture.animation("events").eventTimeline();
  ASSERT_TRUE(events);
  ASSERT_EQ(events->events().size(), 4u);
  // This key carries values of its own, which take the place of the event's. The first key,
  // checked below, falls back to them.
  const skel::Event& step = events->events()[1];
  EXPECT_EQ(step.data->name, "step");
  EXPECT_EQ(step.intValue, 7);
  EXPECT_FLOAT_EQ(step.floatValue, 2.5f);
  EXPECT_EQ(step.stringValue, "left");
  const skel::Event& hit = events->events()[0];  // the event's own values
  EXPECT_EQ(hit.intValue, 1);
  EXPECT_FLOAT_EQ(hit.floatValue, 0.5f);
  EXPECT_EQ(hit.stringValue, "thüd");
  EXPECT_EQ(fixture.animation("turn").eventTimeline(), nullptr);
}

TEST_F(AnimationTest, PythonWrittenFileGivesTheSamePoses) {
  std::string json = pythonSkeleton(kPythonAnimated, "animated_python");
  ASSERT_FALSE(json.empty()) << "python3 did not write the fixture";
  // If both texts were the same, the comparison below would prove nothing about a second writer.
  ASSERT_NE(json, animatedSkeletonText());
  std::string error;
  // Both skeletons are read against the same atlas, so differences in the pose can come from the
  // skeleton text alone.
  DataPtr other = readSkeleton(fixture.atlas.get(), json, &error);
  ASSERT_TRUE(other) << error;
  ASSERT_EQ(other->animations.size(), fixture.data->animations.size());
  SkeletonPtr theirs(skel::Skeleton::create(*other));
  for (auto& animation : fixture.data->animations) {
    const skel::Animation* same = other->findAnimation(animation->name());
    ASSERT_TRUE(same) << animation->name();
    EXPECT_FLOAT_EQ(same->duration(), animation->duration());
    // The times take in the start, points between keys, time 1, where several of the animations
    // end, and 1.6, which lies past that end.
    for (float time : {0.0f, 0.3f, 0.5f, 0.75f, 1.0f, 1.6f}) {
      skeleton->setToSetupPose();
      theirs->setToSetupPose();
      // Weight 0.7 is above the half at which attachments and draw order switch, yet below 1, so
      // the other values are true mixes with the setup pose.
      animation->apply(*skeleton, time, 0.7f, skel::MixBlend::First);
      same->apply(*theirs, time, 0.7f, skel::MixBlend::First);
      EXPECT_EQ(poseText(*theirs), poseText(*skeleton)) << animation->name() << " at " << time;
    }
  }
}

// Each broken animations section gives no data and an error naming the fault.
TEST_F(AnimationTest, BrokenAnimationsAreRefused) {
  // The text stops right after the animation's name; each case supplies the animation and the
  // closing braces are added later. It defines two slots, one box of four floats and an IK
  // constraint k, which the cases refer to.
  const std::string head = R"({"skeleton": {"spine": "4.1.0"},
    "bones": [{"name": "root"}, {"name": "b", "parent": "root"}],
    "slots": [{"name": "s", "bone": "b", "attachment": "m"}, {"name": "t", "bone": "root"}],
    "ik": [{"name": "k", "bones": ["b"], "target": "root"}],
    "skins": [{"name": "default", "attachments": {"s": {"m": {"type": "boundingbox", "vertexCount": 2,
       "vertices": [0, 0, 1, 1]}}}}],
    "events": {"e": {}},
    "animations": {"a": )";
  struct Case {
    const char* animation;
    // A fragment of the expected message, searched for anywhere in the error.
    const char* error;
  };
  // The transform and path cases name k, which exists but is an IK constraint. Offset 3 with two
  // values would end at 5, past the box's four floats. With slots s and t at 0 and 1, moving s by
  // 2 or t by -2 leaves the list, and moving s by 1 while t stays would put both in place 1.
  const Case cases[] = {
      {R"({"bones": {"nobody": {"rotate": [{"value": 1}]}}})", "unknown bone \"nobody\""},
      {R"({"bones": {"b": {"twist": [{"value": 1}]}}})", "unknown bone timeline"},
      {R"({"bones": {"b": {"rotate": {"value": 1}}}})", "not an array"},
      {R"({"bones": {"b": {"rotate": [{"time": 1}, {"time": 0.5}]}}})", "key time goes backwards"},
      {R"({"bones": {"b": {"rotate": [{"time": -1}]}}})", "key time before 0"},
      {R"({"bones": {"b": {"rotate": [{"time": 0, "value": 1e999}]}}})", "not a finite number"},
      {R"({"bones": {"b": {"rotate": [{"curve": [0, 1, 2]}, {"time": 1}]}}})", "curve array has the wrong length"},
      {R"({"bones": {"b": {"translate": [{"curve": [0, 1, 2, 3]}, {"time": 1}]}}})",
       "curve array has the wrong length"},
      {R"({"bones": {"b": {"rotate": [{"curve": "wobbly"}, {"time": 1}]}}})", "unknown curve"},
      {R"({"slots": {"nothing": {"alpha": [{"value": 1}]}}})", "unknown slot \"nothing\""},
      {R"({"slots": {"s": {"attachment": [{"name": "ghost"}]}}})", "unknown attachment \"ghost\""},
      {R"({"slots": {"s": {"rgba": [{"color": "ff00ff"}]}}})", "not a colour"},
      {R"({"slots": {"s": {"rgba2": [{"light": "ff00ffff"}]}}})", "missing"},
      {R"({"ik": {"nope": [{"mix": 1}]}})", "unknown IK constraint \"nope\""},
      {R"({"transform": {"k": [{"mixX": 1}]}})", "unknown transform constraint \"k\""},
      {R"({"path": {"k": {"position": [{"value": 1}]}}})", "unknown path constraint \"k\""},
      {R"({"events": [{"name": "shout"}]})", "unknown event \"shout\""},
      {R"({"attachments": {"other": {"s": {"m": {"deform": [{}]}}}}})", "unknown skin \"other\""},
      {R"({"attachments": {"default": {"s": {"q": {"deform": [{}]}}}}})", "unknown attachment \"q\""},
      {R"({"attachments": {"default": {"s": {"m": {"deform": [{"offset": 3, "vertices": [1, 2]}]}}}}})",
       "deform vertices run past the attachment's vertices"},
      {R"({"deform": {"default": {"s": {"m": [{"offset": 0, "vertices": [1, 2, 3, 4, 5]}]}}}})",
       "deform vertices run past the attachment's vertices"},
      {R"({"drawOrder": [{"offsets": [{"slot": "s", "offset": 2}]}]})", "draw-order offset outside the slots"},
      {R"({"drawOrder": [{"offsets": [{"slot": "t", "offset": -2}]}]})", "draw-order offset outside the slots"},
      {R"({"drawOrder": [{"offsets": [{"slot": "t", "offset": 0}, {"slot": "s", "offset": 0}]}]})",
       "slot listed out of order or twice"},
      {R"({"drawOrder": [{"offsets": [{"slot": "s", "offset": 1}, {"slot": "t", "offset": 0}]}]})",
       "draw-order offset outside the slots"},
  };
  for (const Case& c : cases) {
    // The two braces close the animations object and the whole file.
    std::string json = head + c.animation + "}}";
    std::string error;
    DataPtr data = readSkeleton(nullptr, json, &error);
    EXPECT_FALSE(data) << c.animation;
    EXPECT_NE(error.find(c.error), std::string::npos) << c.animation << " gave: " << error;
  }
  // Deform keys that would each copy a large mesh are refused before
  // anything is made.
  {
    std::string big = R"({"skeleton": {"spine": "4.1.0"}, "bones": [{"name": "root"}],
      "slots": [{"name": "s", "bone": "root"}], "skins": [{"name": "default", "attachments": {"s": {"m":
      {"type": "boundingbox", "vertexCount": 60000, "vertices": [0)";
    // The first zero is already in the text, so this makes 120000 numbers, two for each of the
    // 60000 vertices.
    for (int i = 1; i < 120000; ++i) big += ",0";
    big += R"(]}}}}], "animations": {"a": {"deform": {"default": {"s": {"m": [{})";
    // Together with the first key this makes 600. At 120000 floats each they would need 72 million
    // floats, about 288 MB, from a short run of empty keys.
    for (int i = 1; i < 600; ++i) big += ",{}";
    big += "]}}}}}}";
    std::string error;
    EXPECT_FALSE(readSkeleton(nullptr, big, &error));
    EXPECT_NE(error.find("keys are too large"), std::string::npos) << error;
  }
  // The same head with a sound animation reads.
  std::string error;
  // Shows that the refusals come from the animations and not from the shared head. The literal
  // carries its own two closing braces.
  DataPtr data = readSkeleton(nullptr, head + R"({"bones": {"b": {"rotate": [{"value": 1}]}}}}})", &error);
  EXPECT_TRUE(data) << error;
}

}  // namespace
}  // namespace skeleton_test
