// Primitive drawing: each operation's vertex stream as the device receives
// it (primitive type, count, positions, colours), the draw state and its
// colour helpers, and the script's primitive builder.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "gfx/graphics.h"
#include "gfx/primitives.h"
#include "recording_fixture.h"

namespace {

// Draws shapes through the GR_Draw functions and compares the vertices the recording device
// received with worked-out positions and colours. A test draws, then calls Drawn or AllDrawn,
// which flush the back end, decode the recorded bytes into these structs and clear the records, so
// each check sees only what came since the last one. Colour, alpha, circle precision and the
// builder's list are state outside the test object, so the fixture resets the primitives before
// and after each test.
struct PrimVertex {
  float x, y, u, v;
  uint32_t colour;
};
// One draw as the device received it, with its vertices in submission order. The back end decides
// how shapes are batched into draws.
struct PrimDraw {
  pal::GpuTopology topology;
  std::vector<PrimVertex> verts;
};

class PrimitivesTest : public gfx_test::RecordingTest {
 protected:
  void SetUp() override {
    gfx_test::RecordingTest::SetUp();
    Primitives_Reset();
    Start(64, 48);
    // Whatever Start queued is flushed and thrown away, so that the draw counts in the tests hold
    // only their own shapes.
    Graphics::Flush();
    Gpu().ClearRecords();
  }
  void TearDown() override {
    Primitives_Reset();
    gfx_test::RecordingTest::TearDown();
  }
  // What the operations since the last call drew.
  std::vector<PrimDraw> Drawn() {
    Graphics::Flush();
    std::vector<PrimDraw> out;
    for (const auto& d : Gpu().Draws()) {
      PrimDraw p{d.topology, {}};
      // Vertex i starts at i * stride, so vertex 2 of a 16-byte stream starts at byte 32. The
      // fields are copied with memcpy because the byte buffer promises no float alignment.
      for (uint32_t i = 0; i < d.vertex_count; ++i) {
        const uint8_t* v = d.vertices.data() + static_cast<size_t>(i) * d.stride;
        PrimVertex pv{};
        // The 16-byte layout has the position first and the colour at byte 12, with no texture
        // coordinates, so u and v keep the zeros from the initialiser. The other layout starts
        // with u and v, then the colour at byte 8 and the position at byte 12.
        if (d.stride == 16) {
          std::memcpy(&pv.x, v, 4);
          std::memcpy(&pv.y, v + 4, 4);
          std::memcpy(&pv.colour, v + 12, 4);
        } else {
          std::memcpy(&pv.u, v, 4);
          std::memcpy(&pv.v, v + 4, 4);
          std::memcpy(&pv.colour, v + 8, 4);
          std::memcpy(&pv.x, v + 12, 4);
          std::memcpy(&pv.y, v + 16, 4);
        }
        p.verts.push_back(pv);
      }
      out.push_back(p);
    }
    // Safe to clear now, since out holds copies of the vertices; without this the next call would
    // return these draws again.
    Gpu().ClearRecords();
    return out;
  }
  // Every vertex drawn, across the batches the back end made of them.
  std::vector<PrimVertex> AllDrawn() {
    // For shapes whose split into draws is not the point of the test, such as the button, where
    // the vertex order and total matter.
    std::vector<PrimVertex> out;
    for (const PrimDraw& d : Drawn()) out.insert(out.end(), d.verts.begin(), d.verts.end());
    return out;
  }
  static std::vector<std::pair<float, float>> Points(const PrimDraw& d) {
    std::vector<std::pair<float, float>> out;
    for (const PrimVertex& v : d.verts) out.emplace_back(v.x, v.y);
    return out;
  }
};

using PrimPoints = std::vector<std::pair<float, float>>;
using PrimTopology = pal::GpuTopology;

// Both coordinates gain 1, so the point (3, 4) arrives at (4, 5), and both ends of a line move
// alike.
TEST_F(PrimitivesTest, PointsAndLinesAreOffsetByOnePixel) {
  GR_Draw_SetColour(0x112233);
  GR_Draw_Point(3, 4);
  auto d = Drawn();
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].topology, PrimTopology::kPointList);
  EXPECT_EQ(Points(d[0]), (PrimPoints{{4, 5}}));
  EXPECT_EQ(d[0].verts[0].colour, 0xFF112233u);
  GR_Draw_LineColour(0, 0, 10, 5, 0x0000FF, 0x00FF00);
  d = Drawn();
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].topology, PrimTopology::kLineList);
  EXPECT_EQ(Points(d[0]), (PrimPoints{{1, 1}, {11, 6}}));
  EXPECT_EQ(d[0].verts[0].colour, 0xFF0000FFu);
  EXPECT_EQ(d[0].verts[1].colour, 0xFF00FF00u);
}

TEST_F(PrimitivesTest, AWideLineIsSixVerticesAroundItsAxis) {
  GR_Draw_LineWidthColour(0, 0, 10, 0, 4, 0x0000FF, 0xFF0000);
  auto d = Drawn();
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].topology, PrimTopology::kTriangleList);
  // The axis runs from (1, 1) to (11, 1) after the offset, and half the width of 4 puts the sides
  // at y 3 and -1.
  EXPECT_EQ(Points(d[0]), (PrimPoints{{1, 3}, {11, 3}, {11, -1}, {11, -1}, {1, -1}, {1, 3}}));
  const uint32_t s = 0xFF0000FFu, e = 0xFFFF0000u;
  std::vector<uint32_t> colours;
  for (const auto& v : d[0].verts) colours.push_back(v.colour);
  // The colour follows the end and not the side: vertices at x 1 have the start colour, those at x
  // 11 the end colour.
  EXPECT_EQ(colours, (std::vector<uint32_t>{s, e, e, e, s, s}));
  // A line without length has no direction to widen across, so nothing may be drawn.
  GR_Draw_LineWidth(5, 5, 5, 5, 3);  // zero length
  EXPECT_TRUE(Drawn().empty());
}

TEST_F(PrimitivesTest, TrianglesFilledAndOutlined) {
  GR_Draw_Triangle(0, 0, 10, 0, 0, 10, false);
  auto d = Drawn();
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].topology, PrimTopology::kTriangleList);
  EXPECT_EQ(Points(d[0]), (PrimPoints{{1, 1}, {11, 1}, {1, 11}}));
  GR_Draw_TriangleColour(0, 0, 10, 0, 0, 10, 1, 2, 3, true);
  d = Drawn();
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].topology, PrimTopology::kLineStrip);
  // The outline repeats the first corner to close the strip, and that fourth vertex takes the
  // first corner's colour again.
  EXPECT_EQ(Points(d[0]), (PrimPoints{{1, 1}, {11, 1}, {1, 11}, {1, 1}}));
  EXPECT_EQ(d[0].verts[3].colour, 0xFF000001u);
}

TEST_F(PrimitivesTest, RectangleEdgesGetTheFractionAndSwapIntoOrder) {
  struct Case {
    float x1, y1, x2, y2;
    float left, top, right, bottom;
  };
  // The second coordinate of a pair gains 1, and the greater edge gains another 0.01 when it is a
  // whole number. So 0 to 9 becomes 0 to 10.01, and 10 to 0 becomes 10.01 and 1, which are then
  // swapped. The edges 9.5 and 4.25 already have a fraction and become 10.5 and 5.25.
  const Case cases[] = {
      {0, 0, 9, 9, 0, 0, 10.01f, 10.01f},
      {10, 10, 0, 0, 1, 1, 10.01f, 10.01f},
      {0.5f, 1, 9.5f, 4.25f, 0.5f, 1, 10.5f, 5.25f},
  };
  for (const Case& c : cases) {
    GR_Draw_Rectangle(c.x1, c.y1, c.x2, c.y2, false);
    auto d = Drawn();
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].topology, PrimTopology::kTriangleList);
    const PrimPoints want{{c.left, c.top}, {c.right, c.top}, {c.right, c.bottom}, {c.right, c.bottom},
                 {c.left, c.bottom}, {c.left, c.top}};
    EXPECT_EQ(Points(d[0]), want) << c.x1 << "," << c.y1;
  }
}

TEST_F(PrimitivesTest, AnOutlineRectangleAlsoLightsItsCorners) {
  GR_Draw_RectangleColour(0, 0, 9, 4, 1, 2, 3, 4, true);
  auto d = Drawn();
  ASSERT_EQ(d.size(), 2u);
  EXPECT_EQ(d[0].topology, PrimTopology::kLineStrip);
  // Five points for four corners, the last closing the strip; the point list that follows has the
  // four corners once, in the same order.
  EXPECT_EQ(Points(d[0]), (PrimPoints{{0, 0}, {10.01f, 0}, {10.01f, 5.01f}, {0, 5.01f}, {0, 0}}));
  EXPECT_EQ(d[1].topology, PrimTopology::kPointList);
  EXPECT_EQ(Points(d[1]), (PrimPoints{{0, 0}, {10.01f, 0}, {10.01f, 5.01f}, {0, 5.01f}}));
  std::vector<uint32_t> colours;
  // Masking off the alpha leaves the four corner colours, given clockwise from the top left.
  for (const auto& v : d[1].verts) colours.push_back(v.colour & 0xFFFFFF);
  EXPECT_EQ(colours, (std::vector<uint32_t>{1, 2, 3, 4}));
}

TEST_F(PrimitivesTest, CirclePrecisionIsAMultipleOfFourInRange) {
  struct Case {
    int32_t asked, got;
  };
  // The request is rounded down to a multiple of four and held between 4 and 64: 5 gives 4, 63
  // gives 60, 0 gives 4 and 100 gives 64.
  const Case cases[] = {{0, 4}, {5, 4}, {24, 24}, {63, 60}, {100, 64}};
  for (const Case& c : cases) {
    GR_Draw_SetCirclePrecision(c.asked);
    EXPECT_EQ(GR_Draw_GetCirclePrecision(), c.got) << c.asked;
    GR_Draw_Circle(20, 20, 5, true);
    auto d = Drawn();
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].topology, PrimTopology::kLineStrip);
    // The strip returns to its first point, hence one more than the precision. The filled circle
    // below has a triangle per segment: for 24 that is 25 vertices against 72.
    EXPECT_EQ(d[0].verts.size(), static_cast<size_t>(c.got + 1)) << c.asked;
    GR_Draw_Circle(20, 20, 5, false);
    d = Drawn();
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].verts.size(), static_cast<size_t>(3 * c.got)) << c.asked;
  }
}

TEST_F(PrimitivesTest, EllipsePointsAndColours) {
  // Four segments put the points exactly on the axes, so the expected positions need no
  // trigonometry.
  GR_Draw_SetCirclePrecision(4);
  GR_Draw_EllipseColour(0, 0, 20, 10, 0x0000FF, 0x00FF00, true);
  auto d = Drawn();
  ASSERT_EQ(d.size(), 1u);
  ASSERT_EQ(d[0].verts.size(), 5u);
  // Centre (11, 6), radii 10 and 5.
  const PrimPoints want{{21, 6}, {11, 11}, {1, 6}, {11, 1}, {21, 6}};
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_NEAR(d[0].verts[i].x, want[i].first, 1e-4f) << i;
    EXPECT_NEAR(d[0].verts[i].y, want[i].second, 1e-4f) << i;
    EXPECT_EQ(d[0].verts[i].colour, 0xFF00FF00u) << "only the edge colour shows";
  }
  GR_Draw_EllipseColour(0, 0, 20, 10, 0x0000FF, 0x00FF00, false);
  d = Drawn();
  // Four triangles of three vertices. Each begins at the centre, which is why vertex 0 has the
  // centre colour and x 11 while vertex 1 has the edge colour.
  ASSERT_EQ(d[0].verts.size(), 12u);
  EXPECT_EQ(d[0].verts[0].colour, 0xFF0000FFu);
  EXPECT_EQ(d[0].verts[1].colour, 0xFF00FF00u);
  EXPECT_NEAR(d[0].verts[0].x, 11, 1e-4f);
}

TEST_F(PrimitivesTest, RoundedRectangleCornersAndCounts) {
  GR_Draw_SetCirclePrecision(8);
  GR_Draw_RoundRect(0, 0, 19, 9, 4, 4, true);
  auto d = Drawn();
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].topology, PrimTopology::kLineStrip);
  // Each quarter has 8 / 4 + 1 = 3 points, because the point between two quarters is used by both
  // corners. Four quarters make 12, and the closing point makes 13.
  ASSERT_EQ(d[0].verts.size(), 8u + 5);
  // right 19 + 0.01 + 1 = 20.01; the first point is the right side's lower end.
  EXPECT_NEAR(d[0].verts[0].x, 20.01f, 1e-4f);
  EXPECT_NEAR(d[0].verts.back().x, d[0].verts[0].x, 1e-6f);
  for (const auto& v : d[0].verts) {
    EXPECT_EQ(v.u, 0);
    EXPECT_EQ(v.v, 0);
  }
  GR_Draw_RoundRect(0, 0, 19, 9, 4, 4, false);
  d = Drawn();
  // The outline's 12 edges become 12 triangles, 36 vertices in all.
  ASSERT_EQ(d[0].verts.size(), 3u * (8 + 4));
  // Corners wider than the rectangle: the corner ellipses span it (dx 0), so
  // the two right-hand quarter points meet the left-hand ones at the centre x.
  GR_Draw_RoundRect(0, 0, 9, 9, 100, 4, true);
  d = Drawn();
  // The left edge is 1 and the right one 9 + 0.01 + 1 = 10.01, so the centre lies at 5.505.
  const float cx = (1 + 9.01f + 1) / 2;
  EXPECT_NEAR(d[0].verts[2].x, cx, 1e-3f);  // entry q around the right corner centre
  EXPECT_NEAR(d[0].verts[3].x, cx, 1e-3f);  // the same entry around the left one
}

TEST_F(PrimitivesTest, ArrowIsALineAndAHead) {
  GR_Draw_Arrow(0, 0, 30, 0, 6);
  auto d = Drawn();
  ASSERT_EQ(d.size(), 2u);
  EXPECT_EQ(d[0].topology, PrimTopology::kLineList);
  EXPECT_EQ(d[1].topology, PrimTopology::kTriangleList);
  // The tip is the line's end after the offset, (31, 1). The base lies the head size of 6 behind
  // it, at x 25, and reaches a third of that size, 2, to either side.
  EXPECT_EQ(Points(d[1]), (PrimPoints{{25, 3}, {31, 1}, {25, -1}}));
  GR_Draw_Arrow(4, 4, 4, 4, 6);
  EXPECT_TRUE(Drawn().empty());
}

// The first two triangles are the lit and shaded edges, which trade white and grey when the button
// is pressed. The face comes last, in the draw colour and inset by 2, so it covers the middle of
// both.
TEST_F(PrimitivesTest, ButtonColoursFollowUp) {
  GR_Draw_SetColour(0x123456);
  for (bool up : {true, false}) {
    GR_Draw_Button(0, 0, 20, 20, up);
    const std::vector<PrimVertex> v = AllDrawn();
    ASSERT_EQ(v.size(), 12u);  // three triangle lists
    EXPECT_EQ(v[0].colour & 0xFFFFFF, up ? 0xFFFFFFu : 0x808080u);
    EXPECT_EQ(v[3].colour & 0xFFFFFF, up ? 0x808080u : 0xFFFFFFu);
    EXPECT_EQ(v[6].colour, 0xFF123456u);
    EXPECT_EQ(v[6].x, 2);
  }
}

TEST_F(PrimitivesTest, HealthBarAmountsDirectionsAndColours) {
  const uint32_t back = 0x010101, lo = 0x0000FF, mid = 0x00FF00, hi = 0xFF0000;
  struct Case {
    const char* name;
    float amount;
    int32_t direction;
    size_t bar_vertices;  // of the bar's own rectangle (0: none)
    float left, top, right, bottom;
    uint32_t colour;
  };
  // The amount is a percentage held to 0 to 100. Below 50 the colour blends from lo to mid and
  // above it from mid to hi, so 25 and 75 are both halfway blends. At 25 from the right, the bar
  // covers x 75 to the right edge; a direction outside the known ones grows from the left like 0.
  const Case cases[] = {
      {"negative", -5, 0, 0, 0, 0, 0, 0, 0},
      {"above 100", 150, 0, 6, 0, 0, 101.01f, 11.01f, hi},
      {"from the right", 25, 1, 6, 75, 0, 101.01f, 11.01f, GR_Draw_MergeColour(lo, mid, 0.5)},
      {"from the top", 50, 2, 6, 0, 0, 101.01f, 6.01f, mid},
      {"from the bottom", 50, 3, 6, 0, 5, 101.01f, 11.01f, mid},
      {"unknown direction", 75, 7, 6, 0, 0, 76.01f, 11.01f, GR_Draw_MergeColour(mid, hi, 0.5)},
  };
  for (const Case& c : cases) {
    GR_Draw_Healthbar(0, 0, 100, 10, c.amount, back, lo, mid, hi, c.direction, true, false);
    const std::vector<PrimVertex> v = AllDrawn();
    // The background rectangle comes first with 6 vertices, so the bar, if there is one, starts at
    // index 6. An amount of 0 or less leaves the background alone.
    ASSERT_EQ(v.size(), 6 + c.bar_vertices) << c.name;
    EXPECT_EQ(v[0].colour, 0xFF010101u) << c.name;
    if (c.bar_vertices == 0) continue;
    const PrimVertex* bar = &v[6];
    EXPECT_NEAR(bar[0].x, c.left, 1e-3f) << c.name;
    EXPECT_NEAR(bar[0].y, c.top, 1e-3f) << c.name;
    EXPECT_NEAR(bar[2].x, c.right, 1e-3f) << c.name;
    EXPECT_NEAR(bar[2].y, c.bottom, 1e-3f) << c.name;
    EXPECT_EQ(bar[0].colour, 0xFF000000u | c.colour) << c.name;
  }
  // With a border: outline strips and points in black around back and bar.
  GR_Draw_Healthbar(0, 0, 100, 10, 50, back, lo, mid, hi, 0, true, true);
  const auto d = Drawn();
  size_t strips = 0, points = 0;
  for (const PrimDraw& draw : d) {
    if (draw.topology == PrimTopology::kLineStrip) ++strips;
    if (draw.topology == PrimTopology::kPointList) ++points;
    if (draw.topology != PrimTopology::kTriangleList) {
      EXPECT_EQ(draw.verts[0].colour, 0xFF000000u);
    }
  }
  // An outlined rectangle is a strip plus a point list, and both the background and the bar have
  // one.
  EXPECT_EQ(strips, 2u);
  EXPECT_EQ(points, 2u);
}

TEST_F(PrimitivesTest, DrawStateColourHelpers) {
  GR_Draw_SetAlpha(0.5);
  // Alpha is truncated, so 0.5 * 255 = 127.5 gives 127. The colour merge further down rounds the
  // same 127.5 to 128, and the two must not be made to agree.
  EXPECT_EQ(GR_Draw_GetAlphaByte(), 127);
  EXPECT_FLOAT_EQ(GR_Draw_GetAlpha(), 127.0f / 255.0f);
  GR_Draw_SetColour(0xABCDEF);
  EXPECT_EQ(GR_Draw_GetColour(), 0x7FABCDEFu);
  // Alpha above 1 is held at 1, which gives a top byte of 0xFF.
  GR_Draw_SetAlpha(2.0);
  EXPECT_EQ(GR_Draw_GetColour(), 0xFFABCDEFu);
  const uint32_t merged = GR_Draw_MergeColour(0x0000FF, 0xFF0000, 0.5);
  EXPECT_EQ(merged, 0x800080u);  // 127.5 rounds to 128
  EXPECT_EQ(GR_Draw_MergeColour(0x000001, 0x000002, 0.5), 0x000002u);  // 1.5 to even
  EXPECT_EQ(GR_Draw_MergeColour(0x000003, 0x000004, 0.5), 0x000004u);  // 3.5 to even
  EXPECT_EQ(GR_Draw_MergeColour(0x000002, 0x000003, 0.5), 0x000002u);  // 2.5 to even
}

TEST_F(PrimitivesTest, QuadColoursWithAndWithoutCornerIds) {
  struct Case {
    bool corner_ids;
    uint32_t colour;
    double alpha;
    uint32_t want[4];
  };
  // With corner ids on, bit 0 of the colour takes the low bit of the corner number and bit 16 the
  // high one. For 0x123456 corner 1 gives 0x123457, corner 2 gives 0x133456 and corner 3 has both
  // bits set. White shows that the bits are cleared as well as set. Alpha is held to 0 to 1 before
  // it becomes the top byte.
  const Case cases[] = {
      {true, 0xFFFFFF, 1.0, {0xFFFEFFFEu, 0xFFFEFFFFu, 0xFFFFFFFEu, 0xFFFFFFFFu}},
      {false, 0xFFFFFF, 0.5, {0x7FFFFFFFu, 0x7FFFFFFFu, 0x7FFFFFFFu, 0x7FFFFFFFu}},
      {true, 0xFFFFFF, 0.5, {0x7FFEFFFEu, 0x7FFEFFFFu, 0x7FFFFFFEu, 0x7FFFFFFFu}},
      {false, 0x123456, 1.0, {0xFF123456u, 0xFF123456u, 0xFF123456u, 0xFF123456u}},
      {true, 0x123456, 2.0, {0xFF123456u, 0xFF123457u, 0xFF133456u, 0xFF133457u}},
      {false, 0x123456, -1.0, {0x00123456u, 0x00123456u, 0x00123456u, 0x00123456u}},
  };
  for (const Case& c : cases) {
    GR_Draw_SetCornerIdMode(c.corner_ids);
    const uint32_t* q = GR_Draw_GetQuadColours(c.colour, c.alpha);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(q[i], c.want[i]) << std::hex << c.colour << " corner " << i;
  }
}

TEST_F(PrimitivesTest, ClearsFlushAndUseTheGivenAlpha) {
  GR_Draw_Point(1, 1);
  GR_Draw_ClearAlpha(0x0000FF, 0.5);
  // The test does not flush here, so the clear itself must have sent the waiting point; otherwise
  // the point would land on top of the cleared picture.
  ASSERT_EQ(Gpu().Draws().size(), 1u);  // the point went first
  ASSERT_FALSE(Gpu().Clears().empty());
  EXPECT_NEAR(Gpu().Clears().back().rgba[0], 1.0f, 1e-6f);
  EXPECT_NEAR(Gpu().Clears().back().rgba[3], 127.0f / 255.0f, 1e-3f);
}

TEST_F(PrimitivesTest, PrimitiveBuilderListAndCounts) {
  struct Case {
    int32_t kind;
    int32_t vertices;
    size_t drawn;  // vertices submitted (0: nothing drawn); lists keep whole primitives only
  };
  // Kinds 2 and 4 are lists that drop an incomplete tail: 3 vertices of kind 2 draw 2, and 4 of
  // kind 4 draw 3. Strips and fans draw all their vertices once they have enough, and the kinds 0
  // and 7 outside the range draw nothing.
  const Case cases[] = {{1, 1, 1}, {2, 3, 2}, {2, 1, 0}, {3, 2, 2}, {4, 2, 0}, {4, 4, 3},
                        {5, 2, 0}, {5, 3, 3}, {6, 3, 3}, {0, 5, 0}, {7, 5, 0}};
  for (const Case& c : cases) {
    GR_Draw_PrimitiveBegin(c.kind);
    for (int32_t i = 0; i < c.vertices; ++i) GR_Draw_Vertex(static_cast<float>(i), 0);
    GR_Draw_PrimitiveEnd();
    auto d = Drawn();
    size_t n = 0;
    for (const auto& draw : d) n += draw.verts.size();
    // Fans reach the device as triangle lists.
    if (c.kind == 6 && c.drawn != 0) {
      // A fan of n vertices has n - 2 triangles, so 3 vertices give 3 again.
      EXPECT_EQ(n, 3u * (c.drawn - 2)) << c.kind;
    } else {
      EXPECT_EQ(n, c.drawn) << c.kind << " with " << c.vertices;
    }
  }
}

TEST_F(PrimitivesTest, PrimitiveBuilderVerticesTakeNoOffsetAndTheListHolds1001) {
  GR_Draw_SetColour(0x00FF00);
  GR_Draw_PrimitiveBegin(1);
  for (int32_t i = 0; i < 1002; ++i) GR_Draw_Vertex(static_cast<float>(i), 2);
  // The 1002nd vertex is dropped without changing the list already held.
  EXPECT_EQ(GR_Draw_PrimitiveCount(), 1001);
  GR_Draw_VertexColour(5, 5, 0x0000FF, 0.5);  // dropped too
  GR_Draw_PrimitiveEnd();
  // Ending does not empty the list, so the same 1001 vertices are drawn twice, which gives the
  // 2002 below.
  GR_Draw_PrimitiveEnd();  // the same list again
  auto d = Drawn();
  size_t n = 0;
  for (const auto& draw : d) n += draw.verts.size();
  EXPECT_EQ(n, 2002u);
  // The first vertex was given as (0, 2) and arrives unchanged, without the one-pixel shift that
  // points and lines get.
  EXPECT_EQ(d[0].verts[0].x, 0);
  EXPECT_EQ(d[0].verts[0].y, 2);
  EXPECT_EQ(d[0].verts[0].colour, 0xFF00FF00u);
  // Beginning again drops the old list, so the next draw has just the two new vertices.
  GR_Draw_PrimitiveBegin(2);
  GR_Draw_VertexColour(0, 0, 0x0000FF, 0.5);
  GR_Draw_VertexTextureColour(1, 1, 0.25f, 0.75f, 0x00FF00, 1.0);
  GR_Draw_PrimitiveEnd();
  d = Drawn();
  ASSERT_EQ(d.size(), 1u);
  // The alpha given with the vertex becomes its top byte, 0.5 giving 0x7F.
  EXPECT_EQ(d[0].verts[0].colour, 0x7F0000FFu);
  EXPECT_EQ(d[0].verts[1].u, 0.25f);  // no entry: the coordinates as given
  EXPECT_EQ(d[0].verts[1].v, 0.75f);
}

TEST_F(PrimitivesTest, UntexturedShapesDrawWithTheWhiteTextureAtTheDrawDepth) {
  Graphics::SetDrawDepth(42);
  GR_Draw_Rectangle(0, 0, 3, 3, false);
  Graphics::Flush();
  // The records are read directly because Drawn would clear them and keeps neither the texture nor
  // the depth.
  ASSERT_EQ(Gpu().Draws().size(), 1u);
  const auto& draw = Gpu().Draws()[0];
  ASSERT_NE(Graphics::WhiteTexture(), nullptr);
  EXPECT_EQ(draw.textures[0].id, Graphics::WhiteTexture()->gpu->texture.id);
  float z;
  // The depth follows x and y, which lie at bytes 12 and 16 in the textured layout.
  std::memcpy(&z, draw.vertices.data() + 20, 4);
  EXPECT_EQ(z, 42);
  // The draw depth belongs to the back end's state, so it is put back for whatever draws next.
  Graphics::SetDrawDepth(0);
}

}  // namespace
