// The debug drawer on the recording device: the script flags that reach the
// library, the colours of the library in the draw colour's bytes and the
// draw colour given back, circles as ellipses, polygons as lines, the four
// joint kinds of a body's own drawing and the particle slot.
#include <cstring>

#include "gfx/graphics.h"
#include "gfx/primitives.h"
#include "gfx/view_area.h"
#include "pal/gpu_device.h"
#include "pal/gpu_recording.h"
#include "physics_test_support.h"

namespace {

using physics_test::PhysicsTest;

struct Drawn {
  pal::GpuTopology topology;
  uint32_t vertices;
  uint32_t colour;  // of the first vertex
};

// Swaps the graphics device for a recording one, so that a test can draw through the debug drawer
// and then read back topology, vertex count and colour.
class PhysicsDebugDrawTest : public PhysicsTest {
 protected:
  void SetUp() override {
    PhysicsTest::SetUp();
    Graphics::ResetAll();
    // The factory must be in place before GR_D3D_Init, which asks it for the device. The graphics
    // code owns the device; device_ only observes it.
    pal::GpuDevice_InstallFactory([this]() -> std::unique_ptr<pal::GpuDevice> {
      auto device = pal::GpuDevice_CreateRecording();
      device_ = device.get();
      return device;
    });
    ASSERT_TRUE(GR_D3D_Init(0, 64, 64));
    Primitives_Reset();
    GR_D3D_SetViewArea(0, 0, 640, 480, 0);
    Graphics::Flush();
    // Draws left over from the setup would otherwise show up in a test's first Take.
    device_->ClearRecords();
  }
  void TearDown() override {
    Primitives_Reset();
    Graphics::ResetAll();
    ViewArea_Reset();
    // The factory captures this fixture, so it must not stay installed once the fixture is gone.
    pal::GpuDevice_InstallFactory(nullptr);
    PhysicsTest::TearDown();
  }
  // Flushes the batched primitives to the device, copies what was recorded and clears it, so each
  // call returns only what was drawn since the one before.
  std::vector<Drawn> Take() {
    Graphics::Flush();
    std::vector<Drawn> out;
    for (const auto& d : device_->Draws()) {
      uint32_t colour = 0;
      // The colour follows the position: it starts at byte 12 in a 16-byte vertex and at byte 8 in
      // the other format. A draw with too few bytes keeps colour 0.
      const size_t at = d.stride == 16 ? 12 : 8;
      if (d.vertices.size() >= at + 4) std::memcpy(&colour, d.vertices.data() + at, 4);
      out.push_back({d.topology, d.vertex_count, colour});
    }
    device_->ClearRecords();
    return out;
  }
  pal::RecordingGpuDevice* device_ = nullptr;
};

TEST_F(PhysicsDebugDrawTest, FlagsColoursAndTheDrawColourGivenBack) {
  world_->SetGravity(0, 0);
  Box(0, 100, 100, 8, 1);
  Bound(1, 200, 100, CircleFixture(8, 1));
  GR_Draw_SetColour(0xFF123456u);
  world_->DrawDebug(0x20);
  EXPECT_TRUE(Take().empty()) << "0x20 draws nothing";
  world_->DrawDebug(0x10);
  EXPECT_TRUE(Take().empty());
  world_->DrawDebug(0x41);
  const std::vector<Drawn> shapes = Take();
  ASSERT_FALSE(shapes.empty()) << "shapes";
  // The top byte is the alpha, so only the lower three are compared.
  EXPECT_EQ(GR_Draw_GetColour() & 0xFFFFFFu, 0x123456u) << "the draw colour is back";
  // Channels are scaled by 255 and rounded, with red in the low byte: 0.5 gives 127.5 and so 128,
  // 0.25 gives 63.75 and so 64, 0.9 gives about 229.5 and so 230.
  EXPECT_EQ(Physics_ColourToInt(b2Color(0.5f, 0.25f, 0.9f)), 128u | (64u << 8) | (230u << 16));
  // The flags are set for the length of one DrawDebug call and are 0 again after it.
  EXPECT_EQ(world_->m_pDebugDraw->GetFlags(), 0u);

  // Each slot in the library's colour with the draw alpha.
  GR_Draw_SetAlpha(1.0);
  world_->m_pDebugDraw->DrawSegment(b2Vec2(0, 0), b2Vec2(1, 1), b2Color(0.5f, 0.25f, 0.9f));
  std::vector<Drawn> line = Take();
  ASSERT_EQ(line.size(), 1u);
  EXPECT_EQ(line[0].topology, pal::GpuTopology::kLineList);
  EXPECT_EQ(line[0].colour & 0xFFFFFFu, 128u | (64u << 8) | (230u << 16));
  const b2Vec2 square[] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  world_->m_pDebugDraw->DrawSolidPolygon(square, 4, b2Color(1, 0, 0));
  std::vector<Drawn> fill = Take();
  ASSERT_EQ(fill.size(), 1u);
  EXPECT_EQ(fill[0].topology, pal::GpuTopology::kTriangleList);
  // Four corners fan out into two triangles of three vertices.
  EXPECT_EQ(fill[0].vertices, 6u);
  world_->m_pDebugDraw->DrawPolygon(square, 4, b2Color(1, 0, 0));
  std::vector<Drawn> outline = Take();
  ASSERT_EQ(outline.size(), 1u);
  EXPECT_EQ(outline[0].vertices, 8u) << "four lines";
  world_->m_pDebugDraw->DrawCircle(b2Vec2(1, 1), 1, b2Color(0, 1, 0));
  std::vector<Drawn> circle = Take();
  ASSERT_EQ(circle.size(), 1u);
  EXPECT_NE(circle[0].topology, pal::GpuTopology::kTriangleList) << "an outlined ellipse";
  const b2Vec2 centres[] = {{1, 1}, {2, 2}};
  const uint32_t colours[] = {0x0000FFu, 0x00FF00u};
  world_->m_pDebugDraw->DrawParticles(centres, 0.5f, colours, 2);
  std::vector<Drawn> particles = Take();
  ASSERT_FALSE(particles.empty());
  // Each particle has its own entry in the colour array, and the first vertex belongs to particle
  // 0.
  EXPECT_EQ(particles[0].colour & 0xFFFFFFu, 0x0000FFu);
}

TEST_F(PhysicsDebugDrawTest, ABodyDrawsItsShapesAndItsJoints) {
  world_->SetGravity(0, 0);
  CInstance* a = Box(0, 100, 100, 8, 1);
  CInstance* b = Bound(1, 200, 100, CircleFixture(8, 1));
  a->m_pPhysicsObject->DebugDraw(10);
  std::vector<Drawn> box = Take();
  uint32_t lines = 0;
  // Vertices are summed over the draws, so the result does not depend on how the lines were
  // batched.
  for (const Drawn& d : box) lines += d.vertices;
  EXPECT_EQ(lines, 8u) << "a box as four lines";
  b->m_pPhysicsObject->DebugDraw(10);
  EXPECT_FALSE(Take().empty()) << "a circle as an ellipse";

  // Revolute: two diagonals; prismatic and distance: one line; pulley: two.
  struct Case {
    int32_t id;
    uint32_t line_vertices;
  } cases[] = {
      {Physics_CreateRevoluteJoint(world_, a->m_pPhysicsObject, b->m_pPhysicsObject, 150, 100, 0, 0, false, 0, 0,
                                   false, false),
       4},
      {Physics_CreatePrismaticJoint(world_, a->m_pPhysicsObject, b->m_pPhysicsObject, 150, 100, 1, 0, 0, 0, false,
                                    0, 0, false, false),
       2},
      {Physics_CreateDistanceJoint(world_, a->m_pPhysicsObject, b->m_pPhysicsObject, 100, 100, 200, 100, false), 2},
      {Physics_CreatePulleyJoint(world_, a->m_pPhysicsObject, b->m_pPhysicsObject, 100, 0, 200, 0, 0, 0, 0, 0, 1,
                                 false),
       4},
  };
  // Joint ids start at 1 and a refused joint gives -1, so this makes sure that all four exist
  // before their lines are counted.
  for (const Case& c : cases) ASSERT_GE(c.id, 1);
  // Every joint: 4 + 2 + 2 + 4 line vertices beside the box's 8.
  a->m_pPhysicsObject->DebugDraw(10);
  uint32_t all = 0;
  for (const Drawn& d : Take()) all += d.vertices;
  // All four joints hang on a's body, so drawing a alone shows them: 8 for the box and 12 for the
  // joints, 20 in all.
  EXPECT_EQ(all, 8u + 4 + 2 + 2 + 4);
}

}  // namespace
