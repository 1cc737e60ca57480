// World vertices of regions (rotation, scale, offset, rotated and stripped
// atlas regions) and of weighted meshes.
#include <cmath>

#include "skeleton_fixtures.h"

namespace skeleton_test {
namespace {

class VerticesTest : public SkeletonTest {};

constexpr double kRad = 3.14159265358979323846 / 180;

// The corners of a w x h box about its centre, scaled, turned and moved,
// then through a bone's world transform.
void expectedCorners(const skel::Bone& bone, double x, double y, double rot, double sx, double sy, double x1,
                     double y1, double x2, double y2, double out[8]) {
  const double local[8] = {x1, y1, x1, y2, x2, y2, x2, y1};
  for (int i = 0; i < 4; ++i) {
    double lx = local[2 * i] * sx, ly = local[2 * i + 1] * sy;
    double px = x + std::cos(rot * kRad) * lx - std::sin(rot * kRad) * ly;
    double py = y + std::sin(rot * kRad) * lx + std::cos(rot * kRad) * ly;
    out[2 * i] = bone.a * px + bone.b * py + bone.worldX;
    out[2 * i + 1] = bone.c * px + bone.d * py + bone.worldY;
  }
}

TEST_F(VerticesTest, RegionWithRotationScaleAndOffset) {
  AtlasPtr atlas = fixtureAtlas();
  DataPtr data = readSkeleton(atlas.get(), fixtureSkeletonText());
  ASSERT_TRUE(data);
  SkeletonPtr skeleton(skel::Skeleton::create(*data));
  skeleton->x = 7, skeleton->y = -3;
  skeleton->updateWorldTransform();
  skel::Slot& slot = *skeleton->findSlot("body");
  auto& region = static_cast<skel::RegionAttachment&>(*slot.attachment());
  region.x = 10, region.y = 5, region.rotation = 30, region.scaleX = 2, region.scaleY = 0.5f;
  region.updateOffset();
  float world[16];
  region.computeWorldVertices(slot, world, 0, 4);  // stride 4: room for colour or UVs between
  double want[8];
  expectedCorners(slot.bone, 10, 5, 30, 2, 0.5, -20, -10, 20, 10, want);
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(world[i * 4], want[i * 2], 1e-4) << i;
    EXPECT_NEAR(world[i * 4 + 1], want[i * 2 + 1], 1e-4) << i;
  }
  // Unrotated region: bottom left (u, v2), top left (u, v), top right (u2, v).
  const skel::AtlasRegion& r = *atlas->findRegion("body");
  EXPECT_FLOAT_EQ(region.uvs[0], r.u);
  EXPECT_FLOAT_EQ(region.uvs[1], r.v2);
  EXPECT_FLOAT_EQ(region.uvs[2], r.u);
  EXPECT_FLOAT_EQ(region.uvs[3], r.v);
  EXPECT_FLOAT_EQ(region.uvs[4], r.u2);
  EXPECT_FLOAT_EQ(region.uvs[5], r.v);
}

TEST_F(VerticesTest, RotatedAndStrippedAtlasRegions) {
  AtlasPtr atlas = fixtureAtlas();
  DataPtr data = readSkeleton(atlas.get(), fixtureSkeletonText());
  ASSERT_TRUE(data);
  // Packed a quarter turn: the image's bottom left is the packed
  // rectangle's bottom right, its top left the packed bottom left.
  auto* blue = static_cast<skel::RegionAttachment*>(data->findSkin("blue")->getAttachment(0, "body"));
  ASSERT_TRUE(blue);
  const skel::AtlasRegion& r = *atlas->findRegion("body-blue");
  const float want[8] = {r.u2, r.v2, r.u, r.v2, r.u, r.v, r.u2, r.v};
  for (int i = 0; i < 8; ++i) EXPECT_FLOAT_EQ(blue->uvs[i], want[i]) << i;
  EXPECT_FLOAT_EQ(r.u2 - r.u, 20 / 256.0f);  // 20 wide on the page
  EXPECT_FLOAT_EQ(r.v2 - r.v, 40 / 128.0f);

  // Stripped whitespace: the corners sit where the kept pixels are in the
  // original 20 x 22 image (2 in from the left, 3 up from the bottom).
  SkeletonPtr skeleton(skel::Skeleton::create(*data));
  skeleton->setSkin("red");
  skeleton->updateWorldTransform();
  skel::Slot& handSlot = *skeleton->findSlot("hand");
  auto& hand = static_cast<skel::RegionAttachment&>(*handSlot.attachment());
  float world[8];
  hand.computeWorldVertices(handSlot, world, 0, 2);
  double expect[8];
  expectedCorners(handSlot.bone, 0, 0, 0, 1, 1, -10 + 2, -11 + 3, -10 + 2 + 16, -11 + 3 + 16, expect);
  for (int i = 0; i < 8; ++i) EXPECT_NEAR(world[i], expect[i], 1e-4) << i;

  // A mesh on the rotated "arm" region: its image corners map as the
  // region's do.
  auto* mesh = static_cast<skel::MeshAttachment*>(data->defaultSkin->getAttachment(1, "arm"));
  const skel::AtlasRegion& arm = *atlas->findRegion("arm");
  // uvs (0,1) is the image's bottom left, (1,0) its top right.
  EXPECT_FLOAT_EQ(mesh->uvs[0], arm.u2);
  EXPECT_FLOAT_EQ(mesh->uvs[1], arm.v2);
  EXPECT_FLOAT_EQ(mesh->uvs[4], arm.u);
  EXPECT_FLOAT_EQ(mesh->uvs[5], arm.v);
  EXPECT_NEAR(mesh->uvs[2], arm.u2, 1e-6);  // image bottom right: packed top right
  EXPECT_NEAR(mesh->uvs[3], arm.v, 1e-6);
}

TEST_F(VerticesTest, WeightedMeshSumsTheBonesByWeight) {
  AtlasPtr atlas = fixtureAtlas();
  DataPtr data = readSkeleton(atlas.get(), fixtureSkeletonText());
  ASSERT_TRUE(data);
  for (bool yDown : {false, true}) {
    skel::setYDown(yDown);
    SkeletonPtr skeleton(skel::Skeleton::create(*data));
    skeleton->findIkConstraint("reach")->mix = 0;
    skeleton->findBone("hip")->rotation = 70;
    skeleton->updateWorldTransform();
    skel::Slot& slot = *skeleton->findSlot("arm");
    auto& mesh = static_cast<skel::MeshAttachment&>(*slot.attachment());
    const skel::Bone& hip = *skeleton->findBone("hip");
    const skel::Bone& arm = *skeleton->findBone("arm");
    const double local[4][4] = {{40, -5, 0, -5}, {40, 25, 30, -5}, {10, 25, 30, 5}, {10, -5, 0, 5}};
    float world[8];
    mesh.computeWorldVertices(slot, 0, 8, world, 0, 2);
    for (int i = 0; i < 4; ++i) {
      const double* v = local[i];
      double x = 0.25 * (hip.a * v[0] + hip.b * v[1] + hip.worldX) + 0.75 * (arm.a * v[2] + arm.b * v[3] + arm.worldX);
      double y = 0.25 * (hip.c * v[0] + hip.d * v[1] + hip.worldY) + 0.75 * (arm.c * v[2] + arm.d * v[3] + arm.worldY);
      EXPECT_NEAR(world[i * 2], x, 1e-5) << i;
      EXPECT_NEAR(world[i * 2 + 1], y, 1e-5) << i;
    }
    // Part of the vertices, at an offset: the same values.
    float part[6] = {};
    mesh.computeWorldVertices(slot, 4, 4, part, 2, 2);
    EXPECT_FLOAT_EQ(part[2], world[4]);
    EXPECT_FLOAT_EQ(part[5], world[7]);
    // A deform moves each bone's vertex by its offset.
    slot.deform.assign(16, 0.0f);
    slot.deform[0] = 4;  // vertex 0, first bone, x
    mesh.computeWorldVertices(slot, 0, 8, world, 0, 2);
    double x0 = 0.25 * (hip.a * 44 + hip.b * -5 + hip.worldX) + 0.75 * (arm.a * 0 + arm.b * -5 + arm.worldX);
    EXPECT_NEAR(world[0], x0, 1e-5);
  }
}

TEST_F(VerticesTest, UnweightedVerticesFollowTheSlotBoneAndTheDeform) {
  AtlasPtr atlas = fixtureAtlas();
  DataPtr data = readSkeleton(atlas.get(), fixtureSkeletonText());
  ASSERT_TRUE(data);
  SkeletonPtr skeleton(skel::Skeleton::create(*data));
  skeleton->updateWorldTransform();
  skel::Slot& slot = *skeleton->findSlot("hitbox");
  auto& box = static_cast<skel::BoundingBoxAttachment&>(*slot.attachment());
  const skel::Bone& hip = slot.bone;
  float world[8];
  box.computeWorldVertices(slot, 0, 8, world, 0, 2);
  EXPECT_NEAR(world[0], hip.a * -10 + hip.b * -10 + hip.worldX, 1e-5);
  EXPECT_NEAR(world[1], hip.c * -10 + hip.d * -10 + hip.worldY, 1e-5);
  slot.deform.assign({-1, -1, 1, -1, 1, 1, -1, 1});
  box.computeWorldVertices(slot, 0, 8, world, 0, 2);
  EXPECT_NEAR(world[0], hip.a * -1 + hip.b * -1 + hip.worldX, 1e-5);
  // A deform of the wrong length is not used.
  slot.deform.assign({1, 2});
  box.computeWorldVertices(slot, 0, 8, world, 0, 2);
  EXPECT_NEAR(world[0], hip.a * -10 + hip.b * -10 + hip.worldX, 1e-5);
  // Changing the attachment clears the deform.
  slot.setAttachment(nullptr);
  EXPECT_TRUE(slot.deform.empty());
  // The point attachment.
  auto* tip = static_cast<skel::PointAttachment*>(skeleton->getAttachment(slot.data.index, "tip"));
  float px, py;
  tip->computeWorldPosition(hip, px, py);
  EXPECT_NEAR(px, hip.a * 3 + hip.b * 4 + hip.worldX, 1e-5);
  EXPECT_NEAR(tip->computeWorldRotation(hip), hip.worldRotationX() + 45, 1e-3);
}

}  // namespace
}  // namespace skeleton_test
