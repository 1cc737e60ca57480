// World transforms: every inherit mode against a double-precision
// computation written here from the modes' meaning, then the IK, transform
// and path constraints.
#include <cmath>

#include "skeleton_fixtures.h"

namespace skeleton_test {
namespace {

constexpr double kDeg = 3.14159265358979323846 / 180;

struct M2 {
  double a, b, c, d;  // [a b; c d]
};
M2 mul(const M2& p, const M2& q) {
  return {p.a * q.a + p.b * q.c, p.a * q.b + p.b * q.d, p.c * q.a + p.d * q.c, p.c * q.b + p.d * q.d};
}
M2 turn(double degrees) {
  double c = std::cos(degrees * kDeg), s = std::sin(degrees * kDeg);
  return {c, -s, s, c};
}
M2 diag(double x, double y) { return {x, 0, 0, y}; }
// A bone's local axes: x turned by rotation + shearX, y by rotation + 90 +
// shearY, each scaled.
M2 localAxes(double rot, double sx, double sy, double shx, double shy) {
  return {std::cos((rot + shx) * kDeg) * sx, std::cos((rot + 90 + shy) * kDeg) * sy,
          std::sin((rot + shx) * kDeg) * sx, std::sin((rot + 90 + shy) * kDeg) * sy};
}

struct World {
  M2 m;
  double x, y;
};

struct LocalPose {
  double x, y, rot, sx, sy, shx, shy;
};

// What each inherit mode means, for a bone under a parent's world transform
// with the skeleton scaled by S.
World reference(const World* parent, const LocalPose& l, skel::Inherit mode, const M2& S, double skx, double sky) {
  M2 L = localAxes(l.rot, l.sx, l.sy, l.shx, l.shy);
  if (!parent) return {mul(S, L), S.a * l.x + skx, S.d * l.y + sky};
  const M2& P = parent->m;
  World w{{}, P.a * l.x + P.b * l.y + parent->x, P.c * l.x + P.d * l.y + parent->y};
  M2 Sinv = diag(1 / S.a, 1 / S.d);
  switch (mode) {
    case skel::Inherit::Normal: w.m = mul(P, L); break;
    case skel::Inherit::OnlyTranslation: w.m = mul(S, L); break;
    case skel::Inherit::NoRotationOrReflection: {
      // The parent's stretch along its own x axis (and the area it keeps),
      // without its turn or reflection.
      M2 Pn = mul(Sinv, P);
      double angle = std::atan2(Pn.c, Pn.a) / kDeg;
      double lengthX = std::hypot(Pn.a, Pn.c);
      double s = std::fabs(P.a * P.d - P.b * P.c) / (P.a * P.a + P.c * P.c);
      M2 stretch = mul(mul(turn(angle), diag(lengthX, s * lengthX)), turn(-angle));
      w.m = mul(mul(S, stretch), L);
      break;
    }
    case skel::Inherit::NoScale:
    case skel::Inherit::NoScaleOrReflection: {
      // Only the direction the parent gives the bone's x axis; NoScale also
      // keeps the parent's reflection.
      M2 Pn = mul(Sinv, P);
      double vx = Pn.a * std::cos(l.rot * kDeg) + Pn.b * std::sin(l.rot * kDeg);
      double vy = Pn.c * std::cos(l.rot * kDeg) + Pn.d * std::sin(l.rot * kDeg);
      double flip = 1;
      if (mode == skel::Inherit::NoScale && ((P.a * P.d - P.b * P.c) < 0) != ((S.a < 0) != (S.d < 0))) flip = -1;
      M2 Z = mul(turn(std::atan2(vy, vx) / kDeg), diag(1, flip));
      w.m = mul(mul(S, Z), localAxes(0, l.sx, l.sy, l.shx, l.shy));
      break;
    }
  }
  return w;
}

class WorldTransformTest : public SkeletonTest {};

const char* modeName(skel::Inherit mode) {
  static const char* names[] = {"normal", "onlyTranslation", "noRotationOrReflection", "noScale",
                                "noScaleOrReflection"};
  return names[int(mode)];
}

TEST_F(WorldTransformTest, SetupPoseMatchesEveryInheritMode) {
  const LocalPose poses[] = {
      {5, -3, 10, 1.2, 0.8, 0, 0},      // root
      {10, 2, 30, 1.5, -0.7, 5, -8},    // negative y scale
      {7, -4, -20, 0.9, 1.3, 3, 12},    // the bone in the mode under test
      {4, 1, 45, -1.1, 1, 0, 0},        // a normal child below it
  };
  const skel::Inherit modes[] = {skel::Inherit::Normal, skel::Inherit::OnlyTranslation,
                                 skel::Inherit::NoRotationOrReflection, skel::Inherit::NoScale,
                                 skel::Inherit::NoScaleOrReflection};
  struct Scene {
    float scaleX, scaleY, x, y;
    bool yDown;
  } scenes[] = {{1, 1, 0, 0, false}, {1, 1, 3, 4, true}, {-1.5f, 2, 10, -5, false}, {0.5f, -0.75f, 0, 0, true}};
  for (skel::Inherit mode : modes) {
    char json[2048];
    std::snprintf(json, sizeof json,
                  R"({"skeleton": {"spine": "4.0.64"}, "bones": [
        {"name": "root", "x": 5, "y": -3, "rotation": 10, "scaleX": 1.2, "scaleY": 0.8},
        {"name": "b1", "parent": "root", "x": 10, "y": 2, "rotation": 30, "scaleX": 1.5, "scaleY": -0.7, "shearX": 5, "shearY": -8},
        {"name": "b2", "parent": "b1", "x": 7, "y": -4, "rotation": -20, "scaleX": 0.9, "scaleY": 1.3, "shearX": 3, "shearY": 12, "transform": "%s"},
        {"name": "b3", "parent": "b2", "x": 4, "y": 1, "rotation": 45, "scaleX": -1.1}]})",
                  modeName(mode));
    DataPtr data = readSkeleton(nullptr, json);
    ASSERT_TRUE(data) << ErrorLog::last;
    for (const Scene& scene : scenes) {
      SCOPED_TRACE(std::string(modeName(mode)) + (scene.yDown ? " y-down" : " y-up") +
                   " scale " + std::to_string(scene.scaleX));
      skel::setYDown(scene.yDown);
      SkeletonPtr skeleton(skel::Skeleton::create(*data));
      skeleton->scaleX = scene.scaleX, skeleton->scaleY = scene.scaleY;
      skeleton->x = scene.x, skeleton->y = scene.y;
      skeleton->updateWorldTransform();
      M2 S = diag(scene.scaleX, scene.yDown ? -scene.scaleY : scene.scaleY);
      World worlds[4];
      for (int i = 0; i < 4; ++i) {
        skel::Inherit m = i == 2 ? mode : skel::Inherit::Normal;
        worlds[i] = reference(i ? &worlds[i - 1] : nullptr, poses[i], m, S, scene.x, scene.y);
        const skel::Bone& bone = *skeleton->bones[size_t(i)];
        EXPECT_NEAR(bone.a, worlds[i].m.a, 1e-4) << "bone " << i;
        EXPECT_NEAR(bone.b, worlds[i].m.b, 1e-4) << "bone " << i;
        EXPECT_NEAR(bone.c, worlds[i].m.c, 1e-4) << "bone " << i;
        EXPECT_NEAR(bone.d, worlds[i].m.d, 1e-4) << "bone " << i;
        EXPECT_NEAR(bone.worldX, worlds[i].x, 1e-4) << "bone " << i;
        EXPECT_NEAR(bone.worldY, worlds[i].y, 1e-4) << "bone " << i;
      }
      // Local and world points round-trip through each bone.
      const skel::Bone& b3 = *skeleton->bones[3];
      float wx, wy, lx, ly;
      b3.localToWorld(3, -2, wx, wy);
      b3.worldToLocal(wx, wy, lx, ly);
      EXPECT_NEAR(lx, 3, 1e-4);
      EXPECT_NEAR(ly, -2, 1e-4);
    }
  }
}

TEST_F(WorldTransformTest, AppliedValuesGiveBackTheWorldTransform) {
  // A constraint that changes a bone's world axes sets its applied values
  // from them: posing from those values gives the same world transform, in
  // every inherit mode.
  const skel::Inherit modes[] = {skel::Inherit::Normal, skel::Inherit::OnlyTranslation,
                                 skel::Inherit::NoRotationOrReflection, skel::Inherit::NoScale,
                                 skel::Inherit::NoScaleOrReflection};
  for (skel::Inherit mode : modes) {
    for (bool yDown : {false, true}) {
      SCOPED_TRACE(std::string(modeName(mode)) + (yDown ? " y-down" : " y-up"));
      skel::setYDown(yDown);
      char json[1024];
      std::snprintf(json, sizeof json, R"({"skeleton": {"spine": "4.1.0"}, "bones": [
          {"name": "root", "rotation": 5, "scaleX": 1.5},
          {"name": "p", "parent": "root", "x": 2, "rotation": 30, "scaleX": 2, "scaleY": 0.5, "shearY": 10},
          {"name": "a", "parent": "p", "x": 3, "rotation": 40, "scaleX": 1.2, "scaleY": -0.5, "shearY": 15,
           "transform": "%s"}]})",
                    modeName(mode));
      DataPtr data = readSkeleton(nullptr, json);
      ASSERT_TRUE(data);
      SkeletonPtr skeleton(skel::Skeleton::create(*data));
      skeleton->scaleX = -1.25f;
      skeleton->updateWorldTransform();
      skel::Bone& a = *skeleton->findBone("a");
      a.turnWorld(0.3f);  // as a constraint would
      a.worldX += 1;
      float before[6] = {a.a, a.b, a.c, a.d, a.worldX, a.worldY};
      a.updateAppliedTransform();
      a.updateWorldTransformWith(a.ax, a.ay, a.arotation, a.ascaleX, a.ascaleY, a.ashearX, a.ashearY);
      float after[6] = {a.a, a.b, a.c, a.d, a.worldX, a.worldY};
      for (int i = 0; i < 6; ++i) EXPECT_NEAR(after[i], before[i], 1e-4) << i;
    }
  }
}

const char kIkSkeleton[] = R"({"skeleton": {"spine": "4.1.11"}, "bones": [
  {"name": "root"},
  {"name": "upper", "parent": "root", "length": 10, "rotation": 10},
  {"name": "lower", "parent": "upper", "x": 10, "length": 10, "rotation": 5},
  {"name": "goal", "parent": "root", "x": 12, "y": 8},
  {"name": "single", "parent": "root", "x": -20, "length": 5},
  {"name": "goal2", "parent": "root", "x": -20, "y": 10}],
"ik": [
  {"name": "two", "bones": ["upper", "lower"], "target": "goal"},
  {"name": "one", "order": 1, "bones": ["single"], "target": "goal2"}]})";

float tipDistance(const skel::Bone& bone, float tx, float ty) {
  float x, y;
  bone.localToWorld(bone.data.length, 0, x, y);
  return std::hypot(x - tx, y - ty);
}

TEST_F(WorldTransformTest, IkReachesAReachableTargetAndPointsAtAnUnreachableOne) {
  DataPtr data = readSkeleton(nullptr, kIkSkeleton);
  ASSERT_TRUE(data) << ErrorLog::last;
  for (bool yDown : {false, true}) {
    SCOPED_TRACE(yDown ? "y-down" : "y-up");
    skel::setYDown(yDown);
    SkeletonPtr skeleton(skel::Skeleton::create(*data));
    skel::Bone& upper = *skeleton->findBone("upper");
    skel::Bone& lower = *skeleton->findBone("lower");
    skel::Bone& goal = *skeleton->findBone("goal");
    skel::Bone& single = *skeleton->findBone("single");
    skel::Bone& goal2 = *skeleton->findBone("goal2");
    for (int bend : {1, -1}) {
      skeleton->findIkConstraint("two")->bendDirection = bend;
      skeleton->updateWorldTransform();
      EXPECT_LT(tipDistance(lower, goal.worldX, goal.worldY), 1e-3);
      // The elbow bends to the asked side: a positive bend turns the child
      // counter-clockwise (y up), so the parent points clockwise of the
      // target.
      float cross = upper.a * (goal.worldY - upper.worldY) - upper.c * (goal.worldX - upper.worldX);
      EXPECT_GT(cross * (yDown ? -1 : 1) * float(bend), 0) << "bend " << bend;
    }
    // The one-bone constraint points its bone at the target.
    EXPECT_NEAR(std::atan2(single.c, single.a), std::atan2(goal2.worldY - single.worldY, goal2.worldX - single.worldX),
                1e-4);

    // Out of reach: both bones lie on the line to the target.
    goal.x = 30, goal.y = 30;
    goal2.x = -60, goal2.y = -60;
    skeleton->updateWorldTransform();
    float want = std::atan2(goal.worldY - upper.worldY, goal.worldX - upper.worldX);
    EXPECT_NEAR(std::atan2(upper.c, upper.a), want, 1e-4);
    EXPECT_NEAR(std::atan2(lower.c, lower.a), want, 1e-4);
    EXPECT_NEAR(std::atan2(single.c, single.a), std::atan2(goal2.worldY - single.worldY, goal2.worldX - single.worldX),
                1e-4);

    // Stretching one bone reaches the far target.
    skeleton->findIkConstraint("one")->stretch = true;
    skeleton->updateWorldTransform();
    EXPECT_LT(tipDistance(single, goal2.worldX, goal2.worldY), 1e-3);

    // A parent scaled unevenly still reaches a reachable target.
    goal.x = 5, goal.y = 12;
    upper.scaleY = 2.5f;
    upper.scaleX = 0.8f;
    skeleton->updateWorldTransform();
    EXPECT_LT(tipDistance(lower, goal.worldX, goal.worldY), 1e-3);

    // A child off its parent's axis still puts its tip on the target.
    upper.scaleX = upper.scaleY = 1;
    lower.y = 3;
    for (int bend : {1, -1}) {
      skeleton->findIkConstraint("two")->bendDirection = bend;
      skeleton->updateWorldTransform();
      EXPECT_LT(tipDistance(lower, goal.worldX, goal.worldY), 1e-3) << "bend " << bend;
    }

    // Softness eases the last stretch: a target at full reach (20) is met
    // at 15 + 5 * (1 - (5/10 - 1)^2) = 18.75 with a softness of 5.
    lower.y = 0;
    goal.x = 20, goal.y = 0;
    skeleton->findIkConstraint("two")->softness = 5;
    skeleton->updateWorldTransform();
    {
      float tx, ty;
      lower.localToWorld(lower.data.length, 0, tx, ty);
      EXPECT_NEAR(std::hypot(tx - upper.worldX, ty - upper.worldY), 18.75, 1e-3);
      EXPECT_NEAR(ty, 0, 1e-3);
    }
    skeleton->findIkConstraint("two")->softness = 0;

    // Mix 0 leaves the pose alone.
    skeleton->findIkConstraint("two")->mix = 0;
    skeleton->updateWorldTransform();
    EXPECT_NEAR(std::atan2(upper.c, upper.a), 10 * kDeg * (yDown ? -1 : 1), 1e-4);
  }
}

TEST_F(WorldTransformTest, TransformConstraintMixes) {
  const char* base = R"({"skeleton": {"spine": "4.1.0"}, "bones": [
      {"name": "root"},
      {"name": "target", "parent": "root", "x": 20, "y": 10, "rotation": 60, "scaleX": 2, "scaleY": 3},
      {"name": "bone", "parent": "root", "x": -10, "y": 4, "rotation": 10}],
    "transform": [{"name": "t", "bones": ["bone"], "target": "target", %s}]})";
  struct Case {
    const char* settings;
    float rotation, x, y, scaleX, scaleY;  // the bone's world rotation, position and axis lengths
  } cases[] = {
      {R"("mixRotate": 0.5, "mixX": 1, "mixY": 0, "mixScaleX": 1, "mixScaleY": 0, "mixShearY": 0)", 35, 20, 4, 2, 1},
      {R"("mixRotate": 1, "mixX": 0.25, "mixScaleX": 0, "mixScaleY": 0.5, "mixShearY": 0, "rotation": 5)", 65, -2.5f, 5.5f,
       1, 2},
      {R"("local": true, "mixRotate": 0.5, "mixX": 0.5, "mixY": 1, "mixScaleX": 0, "mixScaleY": 1, "mixShearY": 0)", 35,
       5, 10, 1, 3},
      {R"("local": true, "relative": true, "mixRotate": 0.5, "mixX": 0, "mixScaleX": 1, "mixScaleY": 0, "mixShearY": 0)",
       40, -10, 4, 2, 1},
      {R"("relative": true, "mixRotate": 1, "mixX": 1, "mixScaleX": 0, "mixScaleY": 0, "mixShearY": 0)", 70, 10, 14, 1,
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings);
    char json[1024];
    std::snprintf(json, sizeof json, base, c.settings);
    DataPtr data = readSkeleton(nullptr, json);
    ASSERT_TRUE(data) << ErrorLog::last;
    SkeletonPtr skeleton(skel::Skeleton::create(*data));
    skeleton->updateWorldTransform();
    const skel::Bone& bone = *skeleton->findBone("bone");
    EXPECT_NEAR(bone.worldRotationX(), c.rotation, 1e-3);
    EXPECT_NEAR(bone.worldX, c.x, 1e-3);
    EXPECT_NEAR(bone.worldY, c.y, 1e-3);
    EXPECT_NEAR(bone.worldScaleX(), c.scaleX, 1e-3);
    EXPECT_NEAR(bone.worldScaleY(), c.scaleY, 1e-3);
  }
}

// Three chained bones of length 20 on a path in slot "rail" of the root.
std::string pathSkeleton(const char* vertices, const char* settings,
                         const char* shape = R"("vertexCount": 6, "lengths": [100, 200])") {
  char json[4096];
  std::snprintf(json, sizeof json, R"({"skeleton": {"spine": "4.1.0"}, "bones": [
      {"name": "root"},
      {"name": "c1", "parent": "root", "x": -40, "y": 30, "rotation": 90, "length": 20},
      {"name": "c2", "parent": "c1", "x": 20, "length": 20},
      {"name": "c3", "parent": "c2", "x": 20, "length": 20}],
    "slots": [{"name": "rail", "bone": "root", "attachment": "rail"}],
    "path": [{"name": "p", "bones": ["c1", "c2", "c3"], "target": "rail", %s}],
    "skins": [{"name": "default", "attachments": {"rail": {"rail": {"type": "path", %s, "vertices": [%s]}}}}]})",
                settings, shape, vertices);
  return json;
}

TEST_F(WorldTransformTest, PathConstraintPlacesBonesAlongAStraightPath) {
  std::string json = pathSkeleton("-10, 0, 0, 0, 33.333333, 0, 66.666667, 0, 100, 0, 110, 0",
                                  R"("positionMode": "fixed", "position": 10, "spacingMode": "length")");
  DataPtr data = readSkeleton(nullptr, json);
  ASSERT_TRUE(data) << ErrorLog::last;
  SkeletonPtr skeleton(skel::Skeleton::create(*data));
  skeleton->updateWorldTransform();
  const float expectX[] = {10, 30, 50};
  for (int i = 0; i < 3; ++i) {
    const skel::Bone& bone = *skeleton->bones[size_t(i + 1)];
    EXPECT_NEAR(bone.worldX, expectX[i], 1e-3) << i;
    EXPECT_NEAR(bone.worldY, 0, 1e-3) << i;
    EXPECT_NEAR(bone.worldRotationX(), 0, 1e-3) << i;
  }
}

TEST_F(WorldTransformTest, PathConstraintPlacesBonesAlongACurve) {
  // A quarter circle of radius 100 about the origin, as one curve.
  std::string json = pathSkeleton("100, -10, 100, 0, 100, 55.22847, 55.22847, 100, 0, 100, -10, 100",
                                  R"("positionMode": "percent", "position": 0, "spacingMode": "fixed", "spacing": 30,
                                     "rotateMode": "tangent", "rotation": 0)");
  DataPtr data = readSkeleton(nullptr, json);
  ASSERT_TRUE(data) << ErrorLog::last;
  SkeletonPtr skeleton(skel::Skeleton::create(*data));
  skeleton->updateWorldTransform();
  for (int i = 0; i < 3; ++i) {
    const skel::Bone& bone = *skeleton->bones[size_t(i + 1)];
    double angle = std::atan2(bone.worldY, bone.worldX);
    EXPECT_NEAR(std::hypot(bone.worldX, bone.worldY), 100, 0.05) << i;
    EXPECT_NEAR(angle * 100, 30.0 * i, 0.2) << i;  // arc length along the circle
    EXPECT_NEAR(bone.worldRotationX(), angle / kDeg + 90, 0.3) << i;
  }
  // Chain mode points each bone at the next one's position.
  skel::PathConstraint& path = *skeleton->findPathConstraint("p");
  const_cast<skel::PathConstraintData&>(path.data).rotateMode = skel::RotateMode::Chain;
  skeleton->updateWorldTransform();
  const skel::Bone& c1 = *skeleton->bones[1];
  const skel::Bone& c2 = *skeleton->bones[2];
  EXPECT_NEAR(c1.worldRotationX(), std::atan2(c2.worldY - c1.worldY, c2.worldX - c1.worldX) / kDeg, 1e-2);
  // Chain scale also stretches each bone to reach the next (spacing 30,
  // length 20).
  const_cast<skel::PathConstraintData&>(path.data).rotateMode = skel::RotateMode::ChainScale;
  skeleton->updateWorldTransform();
  float tx, ty;
  c1.localToWorld(c1.data.length, 0, tx, ty);
  EXPECT_NEAR(std::hypot(tx - c2.worldX, ty - c2.worldY), 0, 1e-2);
}

TEST_F(WorldTransformTest, PathConstraintWrapsAroundAClosedPath) {
  // A circle of radius 100 as four curves, from (100, 0) counter-clockwise;
  // the bones start at 90% of the way and are 10% apart, so the second is at
  // the start again and the third past it.
  std::string json = pathSkeleton(
      "100, -55.22847, 100, 0, 100, 55.22847,  55.22847, 100, 0, 100, -55.22847, 100,"
      "-100, 55.22847, -100, 0, -100, -55.22847,  -55.22847, -100, 0, -100, 55.22847, -100",
      R"("positionMode": "percent", "position": 0.9, "spacingMode": "percent", "spacing": 0.1)",
      R"("closed": true, "vertexCount": 12, "lengths": [157, 314, 471, 628])");
  DataPtr data = readSkeleton(nullptr, json);
  ASSERT_TRUE(data) << ErrorLog::last;
  SkeletonPtr skeleton(skel::Skeleton::create(*data));
  skeleton->updateWorldTransform();
  const double expectTurn[] = {0.9, 0.0, 0.1};
  for (int i = 0; i < 3; ++i) {
    const skel::Bone& bone = *skeleton->bones[size_t(i + 1)];
    EXPECT_NEAR(std::hypot(bone.worldX, bone.worldY), 100, 0.05) << i;
    double angle = std::atan2(bone.worldY, bone.worldX);
    if (angle < -1e-3) angle += 2 * 3.14159265358979323846;
    double turn = angle / (2 * 3.14159265358979323846);
    if (turn > 0.99) turn -= 1;
    EXPECT_NEAR(turn, expectTurn[i], 2e-3) << i;
  }
}

TEST_F(WorldTransformTest, SkinBonesAndConstraintsAreActiveOnlyWithTheirSkin) {
  AtlasPtr atlas = fixtureAtlas();
  DataPtr data = readSkeleton(atlas.get(), fixtureSkeletonText());
  ASSERT_TRUE(data);
  SkeletonPtr skeleton(skel::Skeleton::create(*data));
  skel::Bone& hand = *skeleton->findBone("hand");
  EXPECT_FALSE(hand.active);
  auto listed = [&](skel::Updatable* item) {
    return std::find(skeleton->updateList.begin(), skeleton->updateList.end(), item) != skeleton->updateList.end();
  };
  EXPECT_FALSE(listed(&hand));
  skeleton->setSkin("red");
  EXPECT_TRUE(hand.active);
  EXPECT_TRUE(listed(&hand));
  // Constraints come in their order, each after its target and bones.
  auto at = [&](skel::Updatable* item) {
    return std::find(skeleton->updateList.begin(), skeleton->updateList.end(), item) - skeleton->updateList.begin();
  };
  skel::IkConstraint* reach = skeleton->findIkConstraint("reach");
  skel::TransformConstraint* follow = skeleton->findTransformConstraint("follow");
  EXPECT_LT(at(follow), at(reach));
  EXPECT_LT(at(skeleton->findBone("aim")), at(reach));
  EXPECT_LT(at(reach), at(&hand));  // the arm's child follows the constrained arm
  EXPECT_EQ(skeleton->updateList.size(), 7u);
}

}  // namespace
}  // namespace skeleton_test
