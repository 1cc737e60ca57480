// The shape and primitive built-ins called through their family's rows on a
// recording device: argument counts, colours with the draw alpha, the
// outline flags, wide lines, arrows, buttons, health bars, paths, the
// primitive builder (whole primitives only, the 1001-vertex list, textures
// named by id or page entry) and the texture size queries.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "core/colour.h"
#include "core/thread.h"
#include "gfx/graphics.h"
#include "gfx/primitives.h"
#include "gfx/recording_fixture.h"
#include "gfx/texture_table.h"
#include "sprite/graphic_functions.h"
#include "support/struct_values.h"
#include "support/value_makers.h"
#include "value/error.h"
#include "value/exception.h"
#include "value/value_links.h"
#include "value/value_hooks.h"
#include "vm/variable_names.h"
#include "world/path.h"

namespace shape_fn_test {

using Topology = pal::GpuTopology;

// A built-in is looked up by name in ShapeFunctions_Rows, its handler is called directly, and the
// vertices that reach the recording device are decoded and compared. Runtime errors arrive through
// a value hook in the one static list returned here, which SetUp empties and tests empty again
// between cases. Draw state such as colour, alpha and circle precision has to be set before Call,
// and Drawn or AllDrawn has to be read before the next case, because reading also clears the
// device's records. Textures, page entries, the primitive list and paths are global, so the
// fixture resets them around each test.
std::vector<std::string>& Errors() {
  static std::vector<std::string> errors;
  return errors;
}

// One vertex as the device received it, from either vertex layout.
struct Seen {
  // u and v stay 0 for a draw in the 16-byte layout, from which no texture coordinates are read.
  float x, y, u, v;
  uint32_t colour;
};
struct SeenDraw {
  Topology topology;
  // The device id bound in texture slot 0, not an index into the texture table.
  uint32_t texture;
  std::vector<Seen> verts;
};

// The const_cast is needed because page entries are handed out as const pointers while
// RValue_SetPtr takes a mutable one.
RValue Ptr(const void* p) {
  RValue v;
  RValue_SetPtr(&v, const_cast<void*>(p));
  return v;
}

class ShapeFunctionsTest : public gfx_test::RecordingTest {
 protected:
  void SetUp() override {
    gfx_test::RecordingTest::SetUp();
    Thread_InitMainThread();
    Error_ResetState();
    Errors().clear();
    ValueHooks hooks{};
    // Errors are collected instead of shown, so a test can check both that one was raised and its
    // exact text.
    hooks.report_runtime_error = [](const char* text) { Errors().emplace_back(text); };
    Value_InstallHooks(&hooks);
    Start(64, 64);
    GR_Texture_FreeAllWithBackends();
    TexturePages_Reset();
    Primitives_Reset();
    // Anything still batched is pushed to the device first and then dropped with the records, so a
    // test's first Drawn sees just its own draws.
    Graphics::Flush();
    Gpu().ClearRecords();
  }
  // Undoes SetUp and also frees the paths that tests add. The base TearDown comes last, so
  // textures with their backends are released while the recording fixture is still up.
  void TearDown() override {
    Path_FreeAll();
    GR_Texture_FreeAllWithBackends();
    TexturePages_Reset();
    Primitives_Reset();
    Value_InstallHooks(nullptr);
    Error_ResetState();
    Thread_ShutdownMainThread();
    gfx_test::RecordingTest::TearDown();
  }

  static const BuiltinStandInRow* Row(const std::string& name) {
    for (const BuiltinStandInRow& r : ShapeFunctions_Rows())
      if (name == r.name) return &r;
    return nullptr;
  }
  // Calls the row's handler with exactly these arguments.
  static RValue Call(const std::string& name, std::vector<RValue> args) {
    RValue result;
    // A marker value: a handler that never writes its result leaves -12345 behind, which the
    // texture preload and priority checks rely on.
    RValue_SetReal(&result, -12345);
    const BuiltinStandInRow* row = Row(name);
    EXPECT_NE(row, nullptr) << name;
    // ASSERT_NE cannot be used in a function that returns a value, so an unknown name is recorded
    // as a failure and the marker is returned.
    if (row == nullptr) return result;
    // Self and other are null. An empty argument list is passed as a null pointer with count 0.
    row->handler(&result, nullptr, nullptr, static_cast<int32_t>(args.size()), args.empty() ? nullptr : args.data());
    return result;
  }
  static std::vector<RValue> Nums(const std::vector<double>& values) {
    std::vector<RValue> out;
    for (double d : values) out.push_back(Real(d));
    return out;
  }
  static double Num(const std::string& name, std::vector<RValue> args) { return Call(name, std::move(args)).val; }

  // The draws since the last call.
  std::vector<SeenDraw> Drawn() {
    // Draws are batched, so without the flush the latest ones would not be in the device's records
    // yet.
    Graphics::Flush();
    std::vector<SeenDraw> out;
    for (const auto& d : Gpu().Draws()) {
      SeenDraw s{d.topology, d.textures[0].id, {}};
      // Offsets of x, y, u, v and colour in the 16- and 24-byte layouts.
      const bool wide = d.stride == 24;
      // In order x, y, u, v, colour. The 24-byte layout starts with u, v and the colour at 8, with
      // x, y at 12 and 16; the 16-byte one starts with x, y and has its colour at 12.
      const size_t at[5] = {wide ? 12u : 0u, wide ? 16u : 4u, 0, 4, wide ? 8u : 12u};
      for (uint32_t i = 0; i < d.vertex_count; ++i) {
        const uint8_t* p = d.vertices.data() + static_cast<size_t>(i) * d.stride;
        Seen v{};
        // The stream is plain bytes with no promised alignment, so the fields are copied out
        // rather than read through a cast pointer.
        std::memcpy(&v.x, p + at[0], 4);
        std::memcpy(&v.y, p + at[1], 4);
        if (wide) {
          std::memcpy(&v.u, p + at[2], 4);
          std::memcpy(&v.v, p + at[3], 4);
        }
        std::memcpy(&v.colour, p + at[4], 4);
        s.verts.push_back(v);
      }
      out.push_back(s);
    }
    // Makes the next call start empty; a test that needs the raw records must read them before
    // this.
    Gpu().ClearRecords();
    return out;
  }
  // Joins the vertices of all draws, for checks that should hold however the batches were split.
  std::vector<Seen> AllDrawn() {
    std::vector<Seen> out;
    for (const SeenDraw& d : Drawn()) out.insert(out.end(), d.verts.begin(), d.verts.end());
    return out;
  }
  static std::string LastError() { return Errors().empty() ? "" : Errors().back(); }

  // A w x h texture of the table.
  static int32_t MakeTexture(int32_t w, int32_t h) {
    // Four bytes for each pixel, all 0xFF. The returned table index is negative on failure, which
    // callers assert against.
    std::vector<uint8_t> pixels(static_cast<size_t>(w) * static_cast<size_t>(h) * 4, 0xFF);
    return GR_Texture_CreateFromData(w, h, pixels.data(), pixels.size(), 6);
  }
};

TEST_F(ShapeFunctionsTest, EveryRowRefusesTooFewArgumentsWithoutDrawing) {
  // Opens a point list so that a vertex built-in that wrongly accepted its arguments would raise
  // the count checked at the end.
  GR_Draw_PrimitiveBegin(1);
  for (const BuiltinStandInRow& r : ShapeFunctions_Rows()) {
    // A row with 0 arguments cannot be given fewer, and one with -1 takes any number.
    if (r.argCount <= 0) continue;
    Errors().clear();
    std::vector<RValue> args(static_cast<size_t>(r.argCount - 1), Real(1));
    const RValue result = Call(r.name, args);
    EXPECT_FALSE(Errors().empty()) << r.name;
    EXPECT_TRUE(Drawn().empty()) << r.name;
    // rfind with position 0 matches only at the start, so this is a prefix test. The size queries
    // answer 1 even when they refuse the call.
    if (std::string(r.name).rfind("texture_get_", 0) == 0) {
      EXPECT_EQ(result.val, 1) << r.name;
    }
  }
  EXPECT_EQ(GR_Draw_PrimitiveCount(), 0) << "no vertex went in";
}

TEST_F(ShapeFunctionsTest, PointsAndColouredLinesTakeTheDrawAlpha) {
  GR_Draw_SetColour(0x112233);
  GR_Draw_SetAlpha(0.5);
  // Points are shifted by one pixel on each axis, so (3, 4) arrives as (4, 5). Alpha 0.5 becomes
  // 127.5, cut to 0x7F, in the top byte.
  Call("draw_point", Nums({3, 4}));
  Call("draw_point_colour", Nums({5, 6, double(0xAA445566u)}));
  std::vector<SeenDraw> points = Drawn();
  ASSERT_FALSE(points.empty());
  EXPECT_EQ(points[0].topology, Topology::kPointList);
  // The two points are gathered from however many draws they came in.
  std::vector<Seen> p;
  for (const SeenDraw& draw : points) p.insert(p.end(), draw.verts.begin(), draw.verts.end());
  ASSERT_EQ(p.size(), 2u);
  EXPECT_EQ(p[0].x, 4);
  EXPECT_EQ(p[0].y, 5);
  EXPECT_EQ(p[0].colour, 0x7F112233u);
  EXPECT_EQ(p[1].colour, 0x7F445566u) << "the colour's own top byte is replaced";
  // Each end has its own colour, and the end point (10, 5) arrives as (11, 6).
  Call("draw_line_color", Nums({0, 0, 10, 5, 0x0000FF, 0x00FF00}));
  std::vector<SeenDraw> d = Drawn();
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].topology, Topology::kLineList);
  ASSERT_EQ(d[0].verts.size(), 2u);
  EXPECT_EQ(d[0].verts[1].x, 11);
  EXPECT_EQ(d[0].verts[1].y, 6);
  EXPECT_EQ(d[0].verts[0].colour, 0x7F0000FFu);
  EXPECT_EQ(d[0].verts[1].colour, 0x7F00FF00u);
}

TEST_F(ShapeFunctionsTest, WideLinesAreSixVerticesOrNothing) {
  GR_Draw_SetAlpha(0.5);
  // A diagonal line 3-4-5 long, width 10: half width along the normal is
  // (-4, 3).
  Call("draw_line_width_colour", Nums({0, 0, 3, 4, 10, 0x0000FF, 0xFF0000}));
  std::vector<SeenDraw> d = Drawn();
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].topology, Topology::kTriangleList);
  ASSERT_EQ(d[0].verts.size(), 6u);
  // Each corner is an end point plus or minus (-4, 3), then shifted by 1. The start gives (-3, 4)
  // and (5, -2), the end (0, 8) and (8, 2). The two triangles share the edge from (8, 2) to (-3,
  // 4).
  const float want[6][2] = {{-3, 4}, {0, 8}, {8, 2}, {8, 2}, {5, -2}, {-3, 4}};
  const uint32_t s = 0x7F0000FFu, e = 0x7FFF0000u;
  const uint32_t colours[6] = {s, e, e, e, s, s};
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_NEAR(d[0].verts[i].x, want[i][0], 1e-5f) << i;
    EXPECT_NEAR(d[0].verts[i].y, want[i][1], 1e-5f) << i;
    EXPECT_EQ(d[0].verts[i].colour, colours[i]) << i;
  }
  // Start and end coincide, so the line has no direction from which to take a normal, and nothing
  // is drawn.
  Call("draw_line_width", Nums({2, 2, 2, 2, 4}));
  Call("draw_line_width_color", Nums({2, 2, 2, 2, 4, 1, 2}));
  EXPECT_TRUE(Drawn().empty());
}

TEST_F(ShapeFunctionsTest, OutlineFlagsAreReadPerBuiltin) {
  struct Case {
    const char* name;
    std::vector<double> args;  // the outline flag last
    Topology first;            // of the first draw
  };
  const Topology strip = Topology::kLineStrip, filled = Topology::kTriangleList;
  // The flag is not read the same way everywhere. draw_rectangle fills at 0.3 and outlines at 0.6,
  // draw_roundrect_ext already outlines at 0.3, and draw_triangle outlines at 0.3 but fills at
  // -0.3. Moving them all to one conversion would change what existing calls draw.
  const Case cases[] = {
      {"draw_rectangle", {0, 0, 9, 9, 0.3}, filled},
      {"draw_rectangle", {0, 0, 9, 9, 0.6}, strip},
      {"draw_rectangle_colour", {0, 0, 9, 9, 1, 2, 3, 4, 0.3}, filled},
      {"draw_roundrect", {0, 0, 30, 30, 0.3}, filled},
      {"draw_roundrect_ext", {0, 0, 30, 30, 4, 4, 0.3}, strip},
      {"draw_roundrect_ext", {0, 0, 30, 30, 4, 4, 0}, filled},
      {"draw_roundrect_colour", {0, 0, 30, 30, 1, 2, 0.3}, filled},
      {"draw_roundrect_colour_ext", {0, 0, 30, 30, 4, 4, 1, 2, 0.6}, strip},
      {"draw_triangle", {0, 0, 9, 0, 0, 9, 0.3}, strip},
      {"draw_triangle", {0, 0, 9, 0, 0, 9, -0.3}, filled},
      {"draw_triangle_colour", {0, 0, 9, 0, 0, 9, 1, 2, 3, 0.3}, filled},
      {"draw_circle", {20, 20, 5, 0.3}, filled},
      {"draw_circle_colour", {20, 20, 5, 1, 2, 0.6}, strip},
      {"draw_ellipse", {0, 0, 20, 10, 0.6}, strip},
      {"draw_ellipse_colour", {0, 0, 20, 10, 1, 2, 0.3}, filled},
  };
  for (const Case& c : cases) {
    Call(c.name, Nums(c.args));
    const std::vector<SeenDraw> d = Drawn();
    ASSERT_FALSE(d.empty()) << c.name;
    // Only the first draw is compared, and a line strip there means outlined while a triangle list
    // means filled.
    EXPECT_EQ(d[0].topology, c.first) << c.name << " outline " << c.args.back();
  }
  EXPECT_TRUE(Errors().empty());
}

TEST_F(ShapeFunctionsTest, RoundRectanglesUseRadiusTenUnlessGiven) {
  GR_Draw_SetCirclePrecision(4);
  // With 4 segments the first two edge points lie right of and below the
  // lower-right corner's centre, the second on the bottom edge
  // (40 + 0.01 + 1); the corner's height is the y radius.
  struct Case {
    const char* name;
    std::vector<double> args;
    float radius_y;
  };
  const Case cases[] = {
      {"draw_roundrect", {0, 0, 40, 40, 1}, 10},
      {"draw_roundrect_colour", {0, 0, 40, 40, 0x0000FF, 0x00FF00, 1}, 10},
      {"draw_roundrect_ext", {0, 0, 40, 40, 6, 16, 1}, 16},
      {"draw_roundrect_colour_ext", {0, 0, 40, 40, 6, 16, 0x0000FF, 0x00FF00, 1}, 16},
  };
  for (const Case& c : cases) {
    Call(c.name, Nums(c.args));
    const std::vector<SeenDraw> d = Drawn();
    ASSERT_EQ(d.size(), 1u) << c.name;
    ASSERT_GE(d[0].verts.size(), 2u) << c.name;
    EXPECT_NEAR(d[0].verts[1].y, 41.01f, 1e-3f) << c.name << ": the bottom edge";
    // The first point lies half of radius_y above the bottom edge: 41.01 - 5 = 36.01 for 10, and
    // 41.01 - 8 = 33.01 for 16. The _ext calls pass different x and y radii, so swapping them
    // would give 38.01 and fail.
    EXPECT_NEAR(d[0].verts[0].y, 41.01f - c.radius_y / 2, 1e-3f) << c.name;
  }
}

TEST_F(ShapeFunctionsTest, CirclesAndEllipsesColours) {
  GR_Draw_SetCirclePrecision(4);
  GR_Draw_SetColour(0x123456);
  GR_Draw_SetAlpha(0.5);
  struct Case {
    const char* name;
    std::vector<double> args;
    uint32_t centre, edge;
  };
  const Case cases[] = {
      {"draw_circle", {20, 20, 5, 0}, 0x7F123456u, 0x7F123456u},
      {"draw_circle_colour", {20, 20, 5, 0x0000FF, 0x00FF00, 0}, 0x7F0000FFu, 0x7F00FF00u},
      {"draw_ellipse", {0, 0, 20, 10, 0}, 0x7F123456u, 0x7F123456u},
      {"draw_ellipse_color", {0, 0, 20, 10, 0x0000FF, 0x00FF00, 0}, 0x7F0000FFu, 0x7F00FF00u},
  };
  for (const Case& c : cases) {
    Call(c.name, Nums(c.args));
    const std::vector<Seen> v = AllDrawn();
    // Four segments filled as four triangles make 12 vertices; the first is the centre and the
    // second lies on the edge.
    ASSERT_EQ(v.size(), 12u) << c.name;
    EXPECT_EQ(v[0].colour, c.centre) << c.name;
    EXPECT_EQ(v[1].colour, c.edge) << c.name;
  }
  // draw_circle spans x - r .. x + r around the offset centre.
  Call("draw_circle", Nums({20, 20, 5, 1}));
  const std::vector<Seen> ring = AllDrawn();
  // An outline of four segments has five points, the last closing the ring. The centre 20 is drawn
  // at 21, so the ring reaches from 21 - 5 = 16 to 21 + 5 = 26.
  ASSERT_EQ(ring.size(), 5u);
  EXPECT_NEAR(ring[0].x, 26, 1e-4f);
  EXPECT_NEAR(ring[2].x, 16, 1e-4f);
}

TEST_F(ShapeFunctionsTest, CirclePrecisionThroughTheBuiltins) {
  // Pairs of the value set and the value read back. The precision is limited to 4..64 and cut down
  // to a multiple of 4, so 30 gives 28 and 7 gives 4.
  const int32_t cases[][2] = {{-3, 4}, {7, 4}, {30, 28}, {64, 64}, {1000, 64}};
  for (const auto& c : cases) {
    Call("draw_set_circle_precision", Nums({double(c[0])}));
    EXPECT_EQ(Num("draw_get_circle_precision", {}), c[1]) << c[0];
  }
}

TEST_F(ShapeFunctionsTest, ArrowHeadIsAtMostTheLinesLength) {
  struct Case {
    double size;
    float head;  // length of the head along the line
  };
  // The line is 20 long, so size 6 is kept while size 50 is cut to 20.
  for (const Case& c : {Case{6, 6}, Case{50, 20}}) {
    Call("draw_arrow", Nums({0, 0, 20, 0, c.size}));
    const std::vector<SeenDraw> d = Drawn();
    // The shaft comes first, then the head as one triangle. For size 6 its base is at x = 21 - 6 =
    // 15, with corners at y = 1 + 2 = 3 and 1 - 2 = -1.
    ASSERT_EQ(d.size(), 2u) << c.size;
    EXPECT_EQ(d[0].topology, Topology::kLineList);
    ASSERT_EQ(d[1].verts.size(), 3u);
    // (x2 - ax - ay / 3, y2 - ay + ax / 3), (x2, y2), (x2 - ax + ay / 3, ...), each + 1.
    EXPECT_NEAR(d[1].verts[0].x, 21 - c.head, 1e-4f) << c.size;
    EXPECT_NEAR(d[1].verts[0].y, 1 + c.head / 3, 1e-4f) << c.size;
    EXPECT_NEAR(d[1].verts[1].x, 21, 1e-4f);
    EXPECT_NEAR(d[1].verts[2].y, 1 - c.head / 3, 1e-4f) << c.size;
  }
  // An arrow without length has no direction, so neither shaft nor head is drawn.
  Call("draw_arrow", Nums({5, 5, 5, 5, 10}));
  EXPECT_TRUE(Drawn().empty());
}

TEST_F(ShapeFunctionsTest, ButtonTrianglesCarryTheDrawAlpha) {
  GR_Draw_SetColour(0x123456);
  GR_Draw_SetAlpha(0.5);
  for (double up : {1.0, 0.0}) {
    Call("draw_button", Nums({0, 0, 20, 10, up}));
    const std::vector<Seen> v = AllDrawn();
    // Two edge triangles come first and the face's two follow, so the face starts at vertex 6 and
    // covers the middle of the edges.
    ASSERT_EQ(v.size(), 12u);
    const uint32_t light = 0x7FFFFFFFu, dark = 0x7F808080u;
    // Light and dark trade places when the button is not up, which makes it look pressed in.
    EXPECT_EQ(v[0].colour, up > 0 ? light : dark);
    EXPECT_EQ(v[3].colour, up > 0 ? dark : light);
    // Upper-left (x1, y1), (x2, y1), (x1, y2); lower-right (x1, y2), (x2, y1), (x2, y2).
    EXPECT_EQ(v[2].y, 11);
    EXPECT_EQ(v[5].x, 21);
    // The face: (x1 + 2, y1 + 2) .. (x2 - 2, y2 - 2) in the draw colour.
    EXPECT_EQ(v[6].x, 2);
    EXPECT_EQ(v[6].y, 2);
    EXPECT_NEAR(v[8].x, 19.01f, 1e-4f);
    EXPECT_EQ(v[6].colour, 0x7F123456u);
  }
}

// Amounts outside 0..100 are limited to it; an amount that is not a number
// shows nothing, as 0 does, and only the back is drawn.
TEST_F(ShapeFunctionsTest, HealthBarAmountsOutsideTheRange) {
  const uint32_t back = 0x010203, lo = 0x0000FF, hi = 0x00FF00;
  const double kNaN = std::numeric_limits<double>::quiet_NaN(), kInf = std::numeric_limits<double>::infinity();
  struct Case {
    double amount;
    bool bar;
  };
  // 1e300 fits neither a float nor a 32-bit integer, so narrowing the amount must not get round
  // the limit. Not-a-number fails every ordered comparison, so a plain minimum and maximum may let
  // it through.
  const Case cases[] = {{kNaN, false}, {-kInf, false}, {-5, false}, {-1e300, false},
                        {250, true},   {kInf, true},   {1e300, true}};
  GR_Draw_SetAlpha(1);
  for (const Case& c : cases) {
    Call("draw_healthbar", Nums({0, 0, 100, 10, c.amount, back, lo, hi, 0, 1, 0}));
    const std::vector<Seen> v = AllDrawn();
    // The back is six vertices and comes first; a visible bar adds six more.
    ASSERT_EQ(v.size(), c.bar ? 12u : 6u) << c.amount;
    EXPECT_EQ(v[0].colour, 0xFF010203u) << "the back, " << c.amount;
    if (!c.bar) continue;
    EXPECT_EQ(v[6].colour, 0xFF000000u | hi) << c.amount;
    // Amounts above 100 fill the whole width: 100 plus the offset of 1.01.
    EXPECT_NEAR(v[7].x, 101.01f, 1e-3f) << c.amount;
  }
}

TEST_F(ShapeFunctionsTest, HealthBarBlendsThroughTheHalfwayColour) {
  const uint32_t back = 0x010203, lo = 0x0000FF, hi = 0x00FF00;
  // Halfway between 0x0000FF and 0x00FF00 both channels are 127.5, which comes out as 0x80.
  const uint32_t mid = Colour_Merge(lo, hi, 0.5f);
  ASSERT_EQ(mid, 0x008080u);
  struct Case {
    double amount;
    double direction;
    uint32_t colour;
    float left, right;
  };
  // Colours run from lo at 0 through mid at 50 to hi at 100, so 25 lies halfway between lo and
  // mid. Direction 0 grows from the left, 0 to 25 + 1.01; direction 1 is held at the right edge,
  // so its left side is at 100 - 25 = 75.
  const Case cases[] = {
      {50, 0, mid, 0, 51.01f},
      {25, 0, Colour_Merge(lo, mid, 0.5f), 0, 26.01f},
      {100, 1, hi, 0, 101.01f},
      {25, 1, Colour_Merge(lo, mid, 0.5f), 75, 101.01f},
  };
  GR_Draw_SetAlpha(0.5);
  for (const Case& c : cases) {
    Call("draw_healthbar", Nums({0, 0, 100, 10, c.amount, back, lo, hi, c.direction, 1, 0}));
    const std::vector<Seen> v = AllDrawn();
    ASSERT_EQ(v.size(), 12u) << c.amount;
    EXPECT_EQ(v[0].colour, 0x7F010203u) << "the back";
    EXPECT_EQ(v[6].colour, 0x7F000000u | c.colour) << c.amount;
    EXPECT_NEAR(v[6].x, c.left, 1e-3f) << c.amount;
    EXPECT_NEAR(v[7].x, c.right, 1e-3f) << c.amount;
  }
  // No back, no border, nothing to show.
  Call("draw_healthbar", Nums({0, 0, 100, 10, 0, back, lo, hi, 0, 0, 0}));
  EXPECT_TRUE(Drawn().empty());
  // The border outlines back and bar in black.
  Call("draw_healthbar", Nums({0, 0, 100, 10, 40, back, lo, hi, 2, 0, 1}));
  size_t strips = 0;
  for (const SeenDraw& d : Drawn()) {
    // The filled bar is a triangle list, so only outlines are counted.
    if (d.topology != Topology::kLineStrip) continue;
    ++strips;
    EXPECT_EQ(d.verts[0].colour, 0x7F000000u);
  }
  EXPECT_EQ(strips, 1u) << "without the back only the bar is outlined";
}

TEST_F(ShapeFunctionsTest, DrawPathNeedsAnExistingPath) {
  const int32_t kept = Path_Add();
  const int32_t gone = Path_Add();
  Path_Get(kept)->AddPoint(0, 0, 100);
  Path_Get(kept)->AddPoint(40, 0, 100);
  ASSERT_TRUE(Path_Delete(gone));
  // A deleted path, a negative index and one beyond the two paths added here must all be refused
  // with the same message.
  for (double index : {double(gone), -1.0, 99.0}) {
    Errors().clear();
    Call("draw_path", Nums({index, 0, 0, 1}));
    EXPECT_EQ(LastError(), "Trying to drawn non-existing path.") << index;
  }
  Errors().clear();
  // Both values of the last argument are run, and here it is enough that no error is raised.
  Call("draw_path", Nums({double(kept), 10, 10, 0}));
  Call("draw_path", Nums({double(kept), 10, 10, 1}));
  EXPECT_TRUE(Errors().empty()) << LastError();
}

// What a position's valueOf does while draw_path runs.
std::function<void()> g_drawPathAction;

void DrawPathValueOf(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  // Calling an empty std::function throws, so the action is optional. The number is returned even
  // after the action, so draw_path has to notice the deletion or the throw by itself.
  if (g_drawPathAction) g_drawPathAction();
  RValue_SetReal(result, 10.0);
}

// A position's valueOf deletes the path or throws to a handler outside:
// nothing is drawn (and nothing read from the freed path); one that does
// neither draws the path from its number.
TEST_F(ShapeFunctionsTest, DrawPathWhosePositionDeletesThePathOrThrows) {
  // The fixture does not set up the variable name tables, so the test makes them, adds the name
  // its struct needs, and frees them at the end.
  Variable_InitTables(0, 0);
  Variable_FindOrAddName("valueOf");
  enum class Action { kNone, kDelete, kThrow };
  for (const Action action : {Action::kNone, Action::kDelete, Action::kThrow}) {
    SCOPED_TRACE(static_cast<int>(action));
    const int32_t path = Path_Add();
    Path_Get(path)->AddPoint(0, 0, 100);
    Path_Get(path)->AddPoint(40, 0, 100);
    if (action == Action::kDelete) {
      g_drawPathAction = [path] { Path_Delete(path); };
    } else if (action == Action::kThrow) {
      // Sets the state that a throw caught by an outer handler leaves, without unwinding anything.
      g_drawPathAction = [] { vm::g_exception_state.handler_found = true; };
    }
    Drawn();
    // The struct is the y position, so its valueOf runs inside draw_path, while the arguments are
    // being read.
    Call("draw_path", {Real(path), Real(10), StructWithValueOf(DrawPathValueOf), Real(0)});
    g_drawPathAction = nullptr;
    // The handler flag is global; left set, it would carry over into the next case.
    Exception_ResetState();
    const std::vector<SeenDraw> drawn = Drawn();
    EXPECT_EQ(drawn.empty(), action != Action::kNone);
    if (!drawn.empty()) {
      // The path's first point (0, 0) is placed at the y position 10 that valueOf returned.
      EXPECT_EQ(drawn[0].verts.at(0).y, 10.0f);
    }
    EXPECT_TRUE(Errors().empty()) << LastError();
    Path_Delete(path);
  }
  Value_ResetLinks();
  Variable_FreeTables();
}

// -------------------------------------------------------------- primitives

TEST_F(ShapeFunctionsTest, APartialTriangleListNeverMisalignsWhatFollows) {
  Call("draw_primitive_begin", Nums({4}));
  // Five vertices make one triangle and leave two over. If those two reached the batch, the next
  // list's first vertex would complete a triangle from 3, 4 and 10, and everything after it would
  // be shifted.
  for (int i = 0; i < 5; ++i) Call("draw_vertex", Nums({double(i), 0}));
  Call("draw_primitive_end", {});
  Call("draw_primitive_begin", Nums({4}));
  for (int i = 0; i < 3; ++i) Call("draw_vertex", Nums({double(10 + i), 7}));
  Call("draw_primitive_end", {});
  const std::vector<Seen> v = AllDrawn();
  ASSERT_EQ(v.size(), 6u) << "one whole triangle of each list";
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(v[static_cast<size_t>(i)].x, i);
    EXPECT_EQ(v[static_cast<size_t>(3 + i)].x, 10 + i) << "the second list's triangle is its own";
    EXPECT_EQ(v[static_cast<size_t>(3 + i)].y, 7);
  }
}

TEST_F(ShapeFunctionsTest, PrimitiveCountsPerKind) {
  struct Case {
    int32_t kind, vertices;
    size_t drawn;
    Topology topology;
  };
  // Lists drop an incomplete tail, so 5 line vertices draw 4 and 7 triangle vertices draw 6. A
  // line strip needs two vertices and a triangle strip three. Kinds 0 and 7 draw nothing, and the
  // topology of a row with no draws is not compared.
  const Case cases[] = {
      {1, 3, 3, Topology::kPointList},     {2, 5, 4, Topology::kLineList},
      {2, 1, 0, Topology::kLineList},      {3, 1, 0, Topology::kLineStrip},
      {3, 4, 4, Topology::kLineStrip},     {4, 7, 6, Topology::kTriangleList},
      {5, 2, 0, Topology::kTriangleStrip}, {5, 5, 5, Topology::kTriangleStrip},
      {0, 6, 0, Topology::kPointList},     {7, 6, 0, Topology::kPointList},
  };
  for (const Case& c : cases) {
    Call("draw_primitive_begin", Nums({double(c.kind)}));
    for (int32_t i = 0; i < c.vertices; ++i) Call("draw_vertex", Nums({double(i), 0}));
    Call("draw_primitive_end", {});
    const std::vector<SeenDraw> d = Drawn();
    if (c.drawn == 0) {
      EXPECT_TRUE(d.empty()) << c.kind << " with " << c.vertices;
      continue;
    }
    ASSERT_EQ(d.size(), 1u) << c.kind;
    EXPECT_EQ(d[0].topology, c.topology) << c.kind;
    EXPECT_EQ(d[0].verts.size(), c.drawn) << c.kind << " with " << c.vertices;
  }
}

TEST_F(ShapeFunctionsTest, TheListHolds1001VerticesAndEndCanRepeat) {
  Call("draw_primitive_begin", Nums({1}));
  for (int i = 0; i < 1200; ++i) Call("draw_vertex", Nums({double(i), 0}));
  // The last 199 vertices are dropped without an error.
  EXPECT_EQ(GR_Draw_PrimitiveCount(), 1001);
  Call("draw_primitive_end", {});
  // Ending a list does not empty it, so the second end draws the same 1001 points again.
  Call("draw_primitive_end", {});
  const std::vector<Seen> v = AllDrawn();
  ASSERT_EQ(v.size(), 2002u);
  EXPECT_EQ(v[1000].x, 1000);
  EXPECT_EQ(v[1001].x, 0) << "the same list again";
  EXPECT_TRUE(Errors().empty());
}

TEST_F(ShapeFunctionsTest, VertexColoursAndAlphas) {
  GR_Draw_SetColour(0x00FF00);
  GR_Draw_SetAlpha(0.5);
  Graphics::SetDrawDepth(7);
  Call("draw_primitive_begin", Nums({1}));
  Call("draw_vertex", Nums({1, 2}));
  // The colour's top byte 0xEE is replaced by the vertex's own alpha, which is limited to 0..1:
  // 2.0 gives 0xFF, and -1.0 in the next call gives 0.
  Call("draw_vertex_colour", Nums({3, 4, double(0xEE0000FFu), 2.0}));
  Call("draw_vertex_color", Nums({5, 6, 0x0000FF, -1.0}));
  Call("draw_vertex_texture", Nums({7, 8, 0.25, 0.75}));
  Call("draw_vertex_texture_colour", Nums({9, 10, 0.5, 0.125, 0xFF0000, 0.5}));
  Call("draw_primitive_end", {});
  Graphics::Flush();
  ASSERT_EQ(Gpu().Draws().size(), 1u);
  float z;
  // Byte 20 is z in the 24-byte layout. Drawn does not decode it, so it is read from the raw
  // record, before AllDrawn clears the records.
  std::memcpy(&z, Gpu().Draws()[0].vertices.data() + 20, 4);
  EXPECT_EQ(z, 7) << "at the draw depth";
  const std::vector<Seen> v = AllDrawn();
  ASSERT_EQ(v.size(), 5u);
  // The first and fourth vertices name no colour and take the draw colour and alpha; the others
  // carry their own.
  const uint32_t want[5] = {0x7F00FF00u, 0xFF0000FFu, 0x000000FFu, 0x7F00FF00u, 0x7FFF0000u};
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(v[i].colour, want[i]) << i;
    EXPECT_EQ(v[i].x, static_cast<float>(2 * i + 1)) << "no offset";
  }
  EXPECT_EQ(v[3].u, 0.25f) << "no page entry: the coordinates as given";
  EXPECT_EQ(v[4].v, 0.125f);
  // The fixture does not reset the draw depth, so it is put back here.
  Graphics::SetDrawDepth(0);
}

TEST_F(ShapeFunctionsTest, TexturedPrimitivesByIdOrPageEntry) {
  const int32_t page = MakeTexture(64, 32);
  ASSERT_GE(page, 0);
  const Texture* record = GR_Texture_GetRecord(page);
  ASSERT_NE(record, nullptr);
  // The page's device texture exists once it has been drawn with.
  auto page_id = [record]() { return record->backend->gpu != nullptr ? record->backend->gpu->texture.id : 0u; };
  TPE e;
  // A 32 x 16 area at (16, 8) on the 64 x 32 page, so u maps to (16 + 32u) / 64 and v to (8 + 16v)
  // / 32. The corner (1, 1) lands at 48 / 64 and 24 / 32.
  e.srcX = 16;
  e.srcY = 8;
  e.srcW = e.targetW = 32;
  e.srcH = e.targetH = 16;
  e.boundW = 32;
  e.boundH = 16;
  e.texture = static_cast<int16_t>(page);
  const uint8_t* entry = TexturePages_Add(e);

  // By page entry, as a pointer value and as a plain number: u, v map onto
  // the entry's place on the page.
  for (const RValue handle : {Ptr(entry), Int64(static_cast<int64_t>(reinterpret_cast<uintptr_t>(entry)))}) {
    Call("draw_primitive_begin_texture", {Real(2), handle});
    Call("draw_vertex_texture", Nums({0, 0, 0, 0}));
    Call("draw_vertex_texture_color", Nums({1, 1, 1, 1, 0xFFFFFF, 1}));
    Call("draw_primitive_end", {});
    const std::vector<SeenDraw> d = Drawn();
    ASSERT_EQ(d.size(), 1u);
    EXPECT_NE(page_id(), 0u);
    // The id is asked for after the draw, since it is 0 until the page has a device texture.
    EXPECT_EQ(d[0].texture, page_id());
    ASSERT_EQ(d[0].verts.size(), 2u);
    EXPECT_FLOAT_EQ(d[0].verts[0].u, 16.0f / 64);
    EXPECT_FLOAT_EQ(d[0].verts[0].v, 8.0f / 32);
    EXPECT_FLOAT_EQ(d[0].verts[1].u, 48.0f / 64);
    EXPECT_FLOAT_EQ(d[0].verts[1].v, 24.0f / 32);
  }
  // By texture id: coordinates unchanged.
  Call("draw_primitive_begin_texture", Nums({2, double(page)}));
  Call("draw_vertex_texture", Nums({0, 0, 0.5, 0.5}));
  Call("draw_vertex_texture", Nums({1, 1, 1, 1}));
  Call("draw_primitive_end", {});
  std::vector<SeenDraw> d = Drawn();
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].texture, page_id());
  // An id names the whole texture, so 0.5 is not remapped as it would be through the entry.
  EXPECT_EQ(d[0].verts[0].u, 0.5f);
  // -1: untextured.
  Call("draw_primitive_begin_texture", Nums({2, -1}));
  Call("draw_vertex_texture", Nums({0, 0, 0.5, 0.5}));
  Call("draw_vertex_texture", Nums({1, 1, 1, 1}));
  Call("draw_primitive_end", {});
  d = Drawn();
  ASSERT_EQ(d.size(), 1u);
  EXPECT_NE(d[0].texture, page_id());
  EXPECT_TRUE(Errors().empty()) << LastError();
}

TEST_F(ShapeFunctionsTest, NumbersThatNameNoTextureAreRefused) {
  ASSERT_GE(MakeTexture(4, 4), 0);
  TPE e;
  e.texture = 0;
  const uint8_t* entry = TexturePages_Add(e);
  // The address is a real entry's until the removal, so this shows that numbers are checked
  // against the current entries.
  const auto address = static_cast<int64_t>(reinterpret_cast<uintptr_t>(entry));
  TexturePages_Remove(entry);  // a stale entry
  const std::vector<RValue> bad = {Real(5), Real(16384), Real(-5), Real(1e12), Int64(address),
                                   Ptr(reinterpret_cast<void*>(0x12345678))};
  for (const RValue& value : bad) {
    Errors().clear();
    Call("draw_primitive_begin_texture", {Real(4), value});
    EXPECT_EQ(LastError(), "Illegal texture supplied.") << value.val;
    // The list is untextured afterwards and still works.
    Call("draw_vertex_texture", Nums({0, 0, 0.5, 0.5}));
    Call("draw_vertex", Nums({1, 0}));
    Call("draw_vertex", Nums({0, 1}));
    Call("draw_primitive_end", {});
    const std::vector<SeenDraw> d = Drawn();
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].verts[0].u, 0.5f);
    for (const char* query : {"texture_get_width", "texture_get_height"}) {
      // The size queries answer 1 for a bad value, the same as for -1.
      EXPECT_EQ(Call(query, {value}).val, 1) << query << " " << value.val;
    }
    Errors().clear();
    Call("texture_preload", {value});
    Call("texture_set_priority", {value, Real(3)});
    EXPECT_TRUE(Errors().empty()) << LastError();
  }
}

TEST_F(ShapeFunctionsTest, TextureSizesInTextureSpace) {
  const int32_t page = MakeTexture(30, 20);
  ASSERT_GE(page, 0);
  const Texture* record = GR_Texture_GetRecord(page);
  ASSERT_NE(record, nullptr);
  // The size comes from the record instead of the 30 x 20 asked for. The width goes through float
  // first because EXPECT_DOUBLE_EQ allows only a few last-place units of a double, so a product
  // rounded differently would fail.
  const double w = static_cast<float>(record->width) * record->texelWidth;
  const double h = static_cast<float>(record->height) * record->texelHeight;
  EXPECT_GT(w, 0);
  EXPECT_LE(w, 1);
  TPE e;
  e.texture = static_cast<int16_t>(page);
  const uint8_t* entry = TexturePages_Add(e);
  struct Case {
    RValue value;
    double width, height;
  };
  const Case cases[] = {
      {Real(-1), 1, 1},
      {Real(page), w, h},
      {Ptr(entry), w, h},
      {Real(page + 1), 1, 1},  // no such texture
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(Num("texture_get_width", {c.value}), c.width) << c.value.val;
    EXPECT_DOUBLE_EQ(Num("texture_get_height", {c.value}), c.height) << c.value.val;
  }
  // The preload leaves the result alone; the priority only fetches.
  EXPECT_EQ(Num("texture_preload", {Real(page)}), -12345);
  EXPECT_EQ(Num("texture_set_priority", {Ptr(entry), Real(1)}), -12345);
  EXPECT_TRUE(Errors().empty()) << LastError();
}

}  // namespace shape_fn_test
