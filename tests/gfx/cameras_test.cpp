// Cameras: the 2-D and 3-D builds, the flag that tells a flat camera, the
// follow step's rule and its targets, Apply's hand-over to the back end, and
// the saved-game round trip.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "gfx/cameras.h"
#include "gfx/graphics.h"
#include "gfx/view_area.h"
#include "recording_fixture.h"
#include "value/buffer.h"
#include "world/instance.h"
#include "world/instance_id_table.h"
#include "world/object_def.h"

namespace {

// Returns the mapped point by value so that calls can be nested, as the Apply test does with the
// view first and the projection second. The point arrives as a copy, so its address can be handed
// on.
Vec3 CamMap(const Matrix& m, Vec3 p) {
  Vec3 out;
  Matrix_TransformPoint(m, &out, &p);
  return out;
}

class CameraTest : public gfx_test::RecordingTest {
 protected:
  void SetUp() override {
    gfx_test::RecordingTest::SetUp();
    cam_.Init();
  }
  void TearDown() override {
    // Taken down in the reverse of SetUp: the camera goes first, then the id table and the
    // objects, and the base fixture last.
    cam_.Free();
    InstanceIdTable_Forget();
    Object_Shutdown();
    gfx_test::RecordingTest::TearDown();
  }
  // Writes the fields and nothing else. The matrices stay as they were until a test calls
  // RebuildFromView or gets a rebuild through Update or Apply.
  void SetView(float x, float y, float w, float h, float angle = 0) {
    cam_.view_x = x;
    cam_.view_y = y;
    cam_.view_width = w;
    cam_.view_height = h;
    cam_.angle = angle;
  }
  CCamera cam_;
};

TEST_F(CameraTest, ANewCameraIsIdentityAndTwoD) {
  const float* m = cam_.view.m;
  // Indices 0, 5, 10 and 15 are the diagonal of a 4x4 matrix, and i % 5 == 0 picks just those.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(m[i], i % 5 == 0 ? 1.0f : 0.0f);
  EXPECT_TRUE(cam_.Is2D());
  EXPECT_EQ(cam_.target, -1);
  EXPECT_EQ(cam_.begin_script.val, -1);
  // Width and height 0: the orthographic builder gives the identity.
  cam_.RebuildFromView();
  for (int i = 0; i < 16; ++i) EXPECT_EQ(cam_.projection.m[i], i % 5 == 0 ? 1.0f : 0.0f) << i;
}

TEST_F(CameraTest, TwoDBuildMapsTheViewOntoClipSpace) {
  SetView(100, 50, 200, 100);
  cam_.RebuildFromView();
  EXPECT_TRUE(cam_.IsOrthographic());
  EXPECT_TRUE(cam_.Is2D());
  EXPECT_FALSE(cam_.IsDirty());
  struct Case {
    Vec3 room;
    float cx, cy;
  };
  // Unflipped: room y up is clip y up (Apply flips it for drawing).
  const Case cases[] = {{{200, 100, 0}, 0, 0}, {{300, 150, 0}, 1, 1}, {{100, 50, 0}, -1, -1}};
  for (const Case& c : cases) {
    // The view runs from 100 to 300 in x, so its centre is 200 and x = 300 gives (300 - 200) / 100
    // = 1. In y it runs from 50 to 150, so y = 50 gives (50 - 100) / 50 = -1.
    const Vec3 clip = CamMap(cam_.view_projection, c.room);
    EXPECT_NEAR(clip.x, c.cx, 1e-4f);
    EXPECT_NEAR(clip.y, c.cy, 1e-4f);
  }
  float x, y, z;
  cam_.GetPosition(&x, &y, &z);
  // The eye stands over the view's centre, 100 + 200 / 2 = 200 and 50 + 100 / 2 = 100. The depth
  // gets a wider tolerance because floats near 16000 are only about 0.001 apart.
  EXPECT_NEAR(x, 200, 1e-3f);
  EXPECT_NEAR(y, 100, 1e-3f);
  EXPECT_NEAR(z, -16000, 1e-1f);
  // The inverse view-projection brings clip space back to the room.
  const Vec3 back = CamMap(cam_.inverse_view_projection, {1, 1, 0});
  EXPECT_NEAR(back.x, 300, 1e-2f);
  EXPECT_NEAR(back.y, 150, 1e-2f);
}

TEST_F(CameraTest, ARotatedViewIsStillFlat) {
  SetView(0, 0, 100, 100, 30);
  cam_.RebuildFromView();
  EXPECT_TRUE(cam_.Is2D());
  // Rotated about the view centre.
  const Vec3 centre = CamMap(cam_.view_projection, {50, 50, 0});
  EXPECT_NEAR(centre.x, 0, 1e-4f);
  EXPECT_NEAR(centre.y, 0, 1e-4f);
  const Vec3 side = CamMap(cam_.view_projection, {100, 50, 0});
  // The point is 50 from the centre and half the view is 50, so its distance in clip space is 1
  // whatever the angle. This needs the square view: with unequal sides the two axes would scale
  // differently.
  EXPECT_NEAR(std::hypot(side.x, side.y), 1.0f, 1e-4f);
  // A turn of 30 degrees gives |y| = sin 30 = 0.5. The bound only shows that the view has turned;
  // the direction is left open.
  EXPECT_GT(std::fabs(side.y), 0.1f);
}

TEST_F(CameraTest, AperspectiveProjectionStaysThreeDAcrossRebuilds) {
  SetView(0, 0, 320, 240);
  Matrix p;
  Matrix_BuildPerspective(&p, 1, 1, 1, 1000);
  cam_.SetProjMat(p);
  // Handing over a perspective matrix is enough to turn the camera 3-D; no separate call sets the
  // flag.
  EXPECT_FALSE(cam_.Is2D());
  EXPECT_FALSE(cam_.IsOrthographic());
  cam_.view_x = 40;  // camera_set_view_pos marks the camera dirty
  cam_.MarkDirty();
  cam_.RebuildFromView();
  // The rebuild replaces the projection but reads the flag first, so a camera that was made 3-D
  // does not fall back to the orthographic build.
  EXPECT_FALSE(cam_.IsOrthographic());
  float x, y, z;
  cam_.GetPosition(&x, &y, &z);
  // The centre follows the moved view: 40 + 320 / 2 = 200 and 0 + 240 / 2 = 120.
  EXPECT_NEAR(x, 200, 1e-3f);
  EXPECT_NEAR(y, 120, 1e-3f);
  EXPECT_NEAR(z, -320, 1e-2f);  // the eye stands back by the view width
  // The perspective of the 3-D build, not the custom one.
  Matrix want;
  // The second argument is height over width, negated: -240 / 320 = -0.75. The comparison below is
  // bit for bit, so the expected matrix comes from the same builder.
  Matrix_BuildPerspective(&want, 1, -240.0f / 320.0f, 1, 32000);
  EXPECT_EQ(std::memcmp(cam_.projection.m, want.m, 64), 0);
}

TEST_F(CameraTest, FollowRule) {
  struct Case {
    const char* name;
    float pos, size, border, speed, inst, room;
    bool has_room;
    float want;
  };
  // Left border: 110 - 32 = 78. Right border: 290 + 32 - 200 = 122. A border of half the size or
  // more centres: 333 - 100 = 233. The room's end caps 822 at 1000 - 200 = 800. That cap comes
  // after the one at 0, so a view of 300 in a room of 200 ends at -100. Speed -1 sets no limit;
  // speed 5 cuts the move from 100 to 122 down to 105.
  const Case cases[] = {
      {"inside the borders stays", 100, 200, 32, -1, 200, 1000, true, 100},
      {"past the left border", 100, 200, 32, -1, 110, 1000, true, 78},
      {"past the right border", 100, 200, 32, -1, 290, 1000, true, 122},
      {"border over half keeps it centred", 100, 200, 100, -1, 333, 1000, true, 233},
      {"not below 0", 100, 200, 32, -1, 10, 1000, true, 0},
      {"not past the room's end", 700, 200, 32, -1, 990, 1000, true, 800},
      {"wider than the room ends negative", 0, 300, 200, -1, 50, 200, true, -100},
      {"without a room no upper limit", 700, 200, 32, -1, 990, 0, false, 822},
      {"speed limits a move left", 100, 200, 32, 5, 10, 1000, true, 95},
      {"speed limits a move right", 100, 200, 32, 5, 290, 1000, true, 105},
      {"speed 0 never moves", 100, 200, 32, 0, 290, 1000, true, 100},
  };
  // Exact equality works here because the inputs and results are whole numbers that a float holds
  // exactly.
  for (const Case& c : cases)
    EXPECT_EQ(Camera_FollowAxis(c.pos, c.size, c.border, c.speed, c.inst, c.room, c.has_room), c.want) << c.name;
}

TEST_F(CameraTest, UpdateFollowsAnInstanceByIdOrByObject) {
  auto inst = std::make_unique<CInstance>(100000, nullptr);
  inst->x = 500.7f;
  inst->y = 300.2f;
  inst->m_instanceFlags &= ~static_cast<uint32_t>(INSTANCE_FLAG_BBOX_DIRTY);
  Instance_Register(inst.get());
  SetView(0, 0, 200, 100);
  cam_.border_x = 100;  // centred: floor(500.7) - 100
  cam_.border_y = 50;
  cam_.speed_x = cam_.speed_y = -1;
  // One field holds both kinds of target: 100000 is looked up as an instance id, while 99999 and 3
  // below are taken as object indices.
  cam_.target = 100000;
  cam_.Update();
  EXPECT_EQ(cam_.view_x, 400);
  EXPECT_EQ(cam_.view_y, 250);
  EXPECT_FALSE(cam_.IsDirty());
  float x, y, z;
  cam_.GetPosition(&x, &y, &z);
  // The matrices were rebuilt as well as the field: the view at 400 is 200 wide, so the eye is at
  // 500.
  EXPECT_NEAR(x, 500, 1e-3f);
  // 99999 is an object index: no such object, the camera stays.
  cam_.target = 99999;
  // Moved so that a camera still following this instance would go to 800 and fail the check.
  inst->x = 900;
  cam_.Update();
  EXPECT_EQ(cam_.view_x, 400);
  // An object's first live instance.
  CObjectDef* object = Object_Create(3);
  // Put first in the object's list, so that taking the first entry without looking at its flags
  // would follow x = 50 instead of 900.
  auto dead = std::make_unique<CInstance>(100001, nullptr);
  dead->m_instanceFlags |= INSTANCE_FLAG_DEAD;
  dead->x = 50;
  object->m_allInstances.Append(dead.get());
  object->m_allInstances.Append(inst.get());
  cam_.target = 3;
  cam_.Update();
  EXPECT_EQ(cam_.view_x, 800);
  // A deactivated instance is not followed either.
  inst->m_instanceFlags |= INSTANCE_FLAG_DEACTIVATED;
  inst->x = 1200;
  cam_.Update();
  EXPECT_EQ(cam_.view_x, 800);
  // The instances are locals and are destroyed at the closing brace, before TearDown runs, so the
  // object's list and the id table let go of them here.
  object->m_allInstances.Clear();
  InstanceIdTable_Forget();
}

TEST_F(CameraTest, AnUpdateScriptSuppressesFollowingAndADirtyCameraRebuilds) {
  auto inst = std::make_unique<CInstance>(100000, nullptr);
  inst->x = 500;
  inst->m_instanceFlags &= ~static_cast<uint32_t>(INSTANCE_FLAG_BBOX_DIRTY);
  Instance_Register(inst.get());
  SetView(0, 0, 200, 100);
  cam_.border_x = 100;
  cam_.speed_x = -1;
  cam_.target = 100000;
  RValue script;
  RValue_SetReal(&script, 4);  // any index but -1
  cam_.SetUpdateScript(&script);
  // Following is off while the script is set, so the dirty flag is the only reason left for this
  // Update to rebuild.
  cam_.MarkDirty();
  cam_.Update();
  EXPECT_EQ(cam_.view_x, 0);
  EXPECT_FALSE(cam_.IsDirty());
  RValue none;
  RValue_SetReal(&none, -1);
  cam_.SetUpdateScript(&none);
  cam_.Update();
  // With the script back at -1 the same target is followed again: 500 - 100 = 400.
  EXPECT_EQ(cam_.view_x, 400);
  InstanceIdTable_Forget();
}

TEST_F(CameraTest, ApplySetsTheViewAreaAndHandsTheFlippedProjectionOver) {
  Start();
  SetView(10, 20, 64, 48);
  // Makes Apply rebuild before it hands anything over; otherwise it would pass on matrices that
  // know nothing of the new view.
  cam_.MarkDirty();
  cam_.Apply();
  EXPECT_FALSE(cam_.IsDirty());
  EXPECT_NEAR(GR_ViewArea.x, 10, 1e-3f);
  EXPECT_NEAR(GR_ViewArea.y, 20, 1e-3f);
  EXPECT_NEAR(GR_ViewArea.width, 64, 1e-3f);
  float view[16], proj[16];
  Graphics::GetMatrix(0, view);
  Graphics::GetMatrix(1, proj);
  EXPECT_EQ(std::memcmp(view, cam_.view.m, 64), 0);
  // Entries 1, 5, 9 and 13 feed clip y, and negating them turns the picture over. The camera's own
  // projection stays unflipped. The check goes float by float because a zero entry becomes -0,
  // which equals 0 but has other bits.
  for (int i = 0; i < 16; ++i) {
    const bool y_column = i % 4 == 1;
    EXPECT_EQ(proj[i], y_column ? -cam_.projection.m[i] : cam_.projection.m[i]) << i;
  }
  // The room's top-left now lands at the target's top-left (clip -1, +1).
  Matrix v, p;
  std::memcpy(v.m, view, 64);
  std::memcpy(p.m, proj, 64);
  const Vec3 clip = CamMap(p, CamMap(v, {10, 20, 0}));
  EXPECT_NEAR(clip.x, -1, 1e-4f);
  EXPECT_NEAR(clip.y, 1, 1e-4f);
}

TEST_F(CameraTest, SerialiseRoundTrip) {
  SetView(12, 34, 320, 240, 15);
  cam_.speed_x = 3;
  cam_.speed_y = -1;
  cam_.border_x = 8;
  cam_.border_y = 9;
  cam_.target = 100123;
  cam_.id = 5;
  // Set to 1 so that the zeros read back at the end show these two are not carried over.
  cam_.room_owned = cam_.keep = 1;
  cam_.RebuildFromView();
  // RebuildFromView clears the dirty flag, so it is set again here to have something to save.
  cam_.MarkDirty();
  RValue begin;
  RValue_SetReal(&begin, 7);
  cam_.SetBeginScript(&begin);
  RValue end;
  // An integer value where the begin script used a real: the setters have to take both kinds.
  RValue_SetInt32(&end, 9);
  cam_.SetEndScript(&end);
  IBuffer buffer;
  cam_.Serialise(&buffer);
  // That is 112 values of four bytes, 448 bytes in all, of which the six matrices take 96 values.
  // A field added to the save format changes this sum and the reading side with it.
  EXPECT_EQ(buffer.Tell(), 4u * (1 + 6 * 16 + 9 + 1 + 3 + 2));
  // Writing leaves the position at the end, so reading has to start over from 0.
  buffer.Seek(size_t{0});
  CCamera loaded;
  loaded.Init();
  loaded.Deserialise(&buffer);
  EXPECT_EQ(loaded.id, 5);
  EXPECT_EQ(loaded.target, 100123);
  EXPECT_EQ(std::memcmp(loaded.view.m, cam_.view.m, 64), 0);
  EXPECT_EQ(std::memcmp(loaded.inverse_view_projection.m, cam_.inverse_view_projection.m, 64), 0);
  EXPECT_EQ(loaded.view_x, 12);
  EXPECT_EQ(loaded.angle, 15);
  EXPECT_EQ(loaded.speed_x, 3);
  EXPECT_EQ(loaded.speed_y, -1);
  EXPECT_EQ(loaded.border_y, 9);
  EXPECT_EQ(loaded.begin_script.val, 7);
  EXPECT_EQ(loaded.end_script.val, 9);
  EXPECT_EQ(loaded.update_script.val, -1);
  EXPECT_TRUE(loaded.Is2D());
  EXPECT_TRUE(loaded.IsDirty());
  EXPECT_EQ(loaded.room_owned, 0);  // not saved
  EXPECT_EQ(loaded.keep, 0);
  // This camera is a local that TearDown does not know of, so the test frees it itself.
  loaded.Free();
}

}  // namespace
