// The vertex batch on the recording device: merging, fans, the ring of
// dynamic buffers across frames, and the batch memory.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <limits>
#include <vector>

#include "gfx/graphics.h"
#include "gfx/graphics_internal.h"
#include "gfx/render_states.h"
#include "gfx/vertex_formats.h"
#include "recording_fixture.h"

namespace gfx_test {
namespace {

using Graphics::AllocVerts;

// The textured 24-byte vertex: u, v, colour, x, y, z.
struct BatchQuadVertex {
  float u, v;
  uint32_t colour;
  float x, y, z;
};

// White 8 x 8 textured quads at (left, 10), two triangles each, written to dst.
void PutQuads(uint8_t* dst, const std::vector<float>& lefts) {
  for (size_t q = 0; q < lefts.size(); ++q) {
    const float x0 = lefts[q], x1 = x0 + 8;
    const BatchQuadVertex a{0, 0, 0xFFFFFFFFu, x0, 10, 0}, b{1, 0, 0xFFFFFFFFu, x1, 10, 0},
        c{0, 1, 0xFFFFFFFFu, x0, 18, 0}, d{1, 1, 0xFFFFFFFFu, x1, 18, 0};
    const BatchQuadVertex quad[6] = {a, b, c, b, d, c};
    std::memcpy(dst + q * sizeof quad, quad, sizeof quad);
  }
}

class BatchTest : public RecordingTest {
 protected:
  void SetUp() override {
    RecordingTest::SetUp();
    Start();
    Gpu().ClearRecords();
  }
};

struct MergeCase {
  const char* name;
  int32_t first_type, second_type;
  bool second_texture;  // the second request uses another texture
  bool state_change;    // a render state changes between the two
  std::vector<uint32_t> draw_counts;
};

TEST_F(BatchTest, RequestsMergeOnlyWhenTypeTextureFormatAndStatesAgree) {
  const MergeCase cases[] = {
      {"two lists", 4, 4, false, false, {6}},
      {"two strips", 5, 5, false, false, {3, 3}},
      {"list then strip", 4, 5, false, false, {3, 3}},
      {"other texture", 4, 4, true, false, {3, 3}},
      {"state change", 4, 4, false, true, {3, 3}},
  };
  Graphics::BackendTexture* other = Graphics::CreateTexture(4, 4, 0, 0, 6);
  // Room for both requests, so that only the rules below end a batch.
  AllocVerts(4, nullptr, 16, 64);
  RenderStates().SetRenderState(12, 0);  // blending off, so that the case below turns it on
  Graphics::Flush();
  for (const MergeCase& c : cases) {
    Gpu().ClearRecords();
    PutVerts(AllocVerts(c.first_type, nullptr, 16, 3), 3);
    if (c.state_change) RenderStates().SetRenderState(12, 1);  // blending on
    PutVerts(AllocVerts(c.second_type, c.second_texture ? other : nullptr, 16, 3), 3);
    Graphics::Flush();
    std::vector<uint32_t> counts;
    for (const auto& d : Gpu().Draws()) counts.push_back(d.vertex_count);
    EXPECT_EQ(counts, c.draw_counts) << c.name;
    if (c.state_change) {
      // The first draw kept the old blend state, the second has the new one.
      ASSERT_EQ(Gpu().Draws().size(), 2u);
      EXPECT_FALSE(Gpu().Draws()[0].blend_desc.enable);
      EXPECT_TRUE(Gpu().Draws()[1].blend_desc.enable);
      RenderStates().SetRenderState(12, 0);
      Graphics::Flush();
    }
  }
  Graphics::FreeTexture(other);
}

TEST_F(BatchTest, FansBecomeTriangleListsAndShortFansDrawNothing) {
  PutVerts(AllocVerts(6, nullptr, 16, 5), 5);
  Graphics::Flush();
  ASSERT_EQ(Gpu().Draws().size(), 1u);
  const pal::RecordedDraw& d = Gpu().Draws()[0];
  EXPECT_EQ(d.topology, pal::GpuTopology::kTriangleList);
  ASSERT_EQ(d.vertex_count, 9u);
  ASSERT_EQ(d.vertices.size(), 9u * 16);
  const float expected[9] = {0, 1, 2, 0, 2, 3, 0, 3, 4};
  for (int i = 0; i < 9; ++i) {
    float x;
    std::memcpy(&x, d.vertices.data() + 16 * i, 4);
    EXPECT_EQ(x, expected[i]) << "vertex " << i;
  }
  Gpu().ClearRecords();
  PutVerts(AllocVerts(6, nullptr, 16, 2), 2);
  Graphics::Flush();
  EXPECT_TRUE(Gpu().Draws().empty());
  EXPECT_EQ(Graphics::Batch().vertex_count, 0);
}

TEST_F(BatchTest, RingBuffersAreAppendedWithinAFrameAndDiscardedInTheNext) {
  // 0x4000 vertices of 16 bytes fill 0x40000 bytes: two fit one ring buffer
  // of 0x90000 bytes, the third needs another buffer in the same frame.
  for (int i = 0; i < 3; ++i) {
    AllocVerts(4, nullptr, 16, 0x4000);
    Graphics::Flush();
  }
  std::vector<const Graphics::GPUVertexBuffer*> ring = Graphics::RingBuffers();
  ASSERT_EQ(ring.size(), 2u);
  const auto* first = Gpu().FindBuffer(ring[0]->buffer);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->maps, (std::vector<pal::GpuMap>{pal::GpuMap::kWriteDiscard, pal::GpuMap::kWriteNoOverwrite}));
  EXPECT_EQ(Gpu().Draws()[1].offset, 0x40000u);

  Graphics::EndBatchFrame();
  // The next frame finds the second buffer (current) full and takes the
  // first again, from offset 0, without making a new one.
  AllocVerts(4, nullptr, 16, 0x4000);
  Graphics::Flush();
  AllocVerts(4, nullptr, 16, 0x4000);
  Graphics::Flush();
  EXPECT_EQ(Graphics::RingBuffers().size(), 2u);
  EXPECT_EQ(Gpu().FindBuffer(ring[0]->buffer)->maps.back(), pal::GpuMap::kWriteDiscard);
}

// Frames that each need more ring buffers than the ring keeps: the first
// such frame gives the excess back at its end, but once two frames in a row
// needed them they stay, and later frames reuse them instead of making new
// ones every frame; a lighter frame gives them back again.
TEST_F(BatchTest, SteadyFramesAboveTheBudgetKeepTheirRingBuffers) {
  // 0x4000 vertices of 16 bytes: two flushes a ring buffer.
  const int32_t buffers = static_cast<int32_t>(Graphics::kRingBudgetBytes / Graphics::kRingBufferSize) + 4;
  auto frame = [this](int32_t flushes) {
    for (int32_t i = 0; i < flushes; ++i) {
      AllocVerts(4, nullptr, 16, 0x4000);
      Graphics::Flush();
    }
    Gpu().ClearRecords();
  };
  auto kept_bytes = [] {
    int64_t kept = 0;
    for (const Graphics::GPUVertexBuffer* b : Graphics::RingBuffers()) kept += b->size;
    return kept;
  };
  auto ids = [] {
    std::vector<uint32_t> out;
    for (const Graphics::GPUVertexBuffer* b : Graphics::RingBuffers()) out.push_back(b->buffer.id);
    std::sort(out.begin(), out.end());
    return out;
  };
  frame(2 * buffers);
  ASSERT_EQ(static_cast<int32_t>(Graphics::RingBuffers().size()), buffers);
  Graphics::EndBatchFrame();
  EXPECT_LE(kept_bytes(), Graphics::kRingBudgetBytes) << "one heavy frame is given back";

  frame(2 * buffers);
  Graphics::EndBatchFrame();
  EXPECT_EQ(static_cast<int32_t>(Graphics::RingBuffers().size()), buffers) << "two heavy frames in a row keep theirs";
  const std::vector<uint32_t> before = ids();
  for (int f = 0; f < 3; ++f) {
    frame(2 * buffers);
    Graphics::EndBatchFrame();
    EXPECT_EQ(ids(), before) << "frame " << f << " made new ring buffers";
  }
  EXPECT_EQ(Graphics::Batch().ring_buffers, buffers);

  frame(2);
  Graphics::EndBatchFrame();
  EXPECT_LE(kept_bytes(), Graphics::kRingBudgetBytes) << "a light frame gives the excess back";
  EXPECT_EQ(Graphics::Batch().ring_buffers, static_cast<int32_t>(Graphics::RingBuffers().size()));
}

TEST_F(BatchTest, AnOversizedFlushGetsABufferOfExactlyItsSize) {
  const int32_t count = 0x4000;  // 0x4000 x 48 bytes = 0xC0000, above 0x90000
  // Position, colour and three four-float elements: 48 bytes.
  ASSERT_TRUE(VertexFormat_Begin());
  VertexFormat_AddElement(4, 1);
  VertexFormat_AddElement(4, 2);
  VertexFormat_AddElement(4, 4);
  const VertexFormat* big = VertexFormat_Commit();
  ASSERT_EQ(big->stride, 48);
  AllocVerts(4, nullptr, big->code, count);
  Graphics::Flush();
  ASSERT_EQ(Graphics::RingBuffers().size(), 1u);
  EXPECT_EQ(Graphics::RingBuffers()[0]->size, count * 48);
  AllocVerts(4, nullptr, 16, 3);
  Graphics::Flush();
  // Smaller flushes get the standard size.
  ASSERT_EQ(Graphics::RingBuffers().size(), 2u);
  EXPECT_EQ(Graphics::RingBuffers()[1]->size, Graphics::kRingBufferSize / 16 * 16);
}

TEST_F(BatchTest, MemoryGrowsInPowersOfTwo) {
  AllocVerts(4, nullptr, 24, 5);
  EXPECT_EQ(Graphics::Batch().memory_size, 128);
  EXPECT_EQ(Graphics::Batch().capacity, 5);
  // An overflowing request keeps the old batch as headroom.
  AllocVerts(4, nullptr, 24, 3);
  EXPECT_EQ(Graphics::Batch().memory_size, 256);
  EXPECT_EQ(Graphics::Batch().vertex_count, 3);
}

// Memory grown for a narrow format holds fewer vertices of a wider one: the
// batch must grow again rather than hand out space past its end, and it
// keeps the vertices it already holds while doing so.
TEST_F(BatchTest, AWiderFormatAfterANarrowOneNeverRunsPastTheMemory) {
  struct WidenCase {
    uint32_t narrow, wide;
    int32_t narrow_count;
  };
  const WidenCase cases[] = {{16, 24, 5}, {16, 36, 7}, {24, 36, 5}};
  for (const WidenCase& c : cases) {
    Graphics::internal::ResetBatchState();
    Graphics::CreateBuiltinShaders();
    std::memset(AllocVerts(4, nullptr, c.narrow, c.narrow_count), 0x11,
                static_cast<size_t>(c.narrow) * static_cast<size_t>(c.narrow_count));
    Graphics::Flush();
    Gpu().ClearRecords();
    const int32_t memory = Graphics::Batch().memory_size;
    const int32_t fits = memory / static_cast<int32_t>(c.wide);
    // One vertex at a time up to one past what the memory holds.
    for (int32_t n = 1; n <= fits + 1; ++n) {
      uint8_t* out = AllocVerts(4, nullptr, c.wide, 1);
      ASSERT_NE(out, nullptr) << c.narrow << " to " << c.wide << " vertex " << n;
      std::memset(out, n & 0xFF, c.wide);
      EXPECT_LE(int64_t{Graphics::Batch().vertex_count} * c.wide, Graphics::Batch().memory_size)
          << c.narrow << " to " << c.wide << " vertex " << n;
    }
    EXPECT_EQ(Graphics::Batch().vertex_count, fits + 1) << c.narrow << " to " << c.wide;
    EXPECT_GT(Graphics::Batch().memory_size, memory) << c.narrow << " to " << c.wide;
    Graphics::Flush();
    EXPECT_EQ(Gpu().Draws().size(), 1u) << c.narrow << " to " << c.wide;
  }
}

TEST_F(BatchTest, AnUnknownGameFormatIsReportedPerLookupAndHasStrideOne) {
  ClearConsole();
  EXPECT_EQ(Graphics::FormatStride(0x1000077), 1);
  EXPECT_NE(Console().find("Invalid vertex format: 0x1000077\n"), std::string::npos);
}

TEST_F(BatchTest, DrawVertexBufferOfANullRecordDoesNothing) {
  Graphics::DrawVertexBuffer(4, 3, 16, nullptr, nullptr);
  EXPECT_TRUE(Gpu().Draws().empty());
}


// Textured quads (the 24-byte layout) drawn with the built-in programs: the
// quads that reach past the view's sides go as draws of their own, so the
// draws of the quads inside it stay free of clipping on a software
// rasteriser; every quad is drawn once, in order.
TEST_F(BatchTest, TexturedQuadsPastTheViewsSidesGoAsDrawsOfTheirOwnInOrder) {
  struct Case {
    const char* name;
    std::vector<float> lefts;  // each quad 8 x 8 at (left, 10)
    std::vector<uint32_t> counts;
  };
  // The window and the view are 64 x 48.
  const Case cases[] = {
      {"all inside", {0, 10, 20, 56}, {24}},
      {"one past the right side", {0, 60, 20}, {6, 6, 6}},
      {"two past the sides together", {0, -4, 60, 20, 30}, {6, 12, 12}},
      {"the first and the last past the sides", {-1, 10, 59}, {6, 6, 6}},
      {"all past the sides", {-2, 62}, {12}},
  };
  for (const Case& c : cases) {
    Gpu().ClearRecords();
    PutQuads(AllocVerts(4, nullptr, 24, 6 * static_cast<int32_t>(c.lefts.size())), c.lefts);
    Graphics::Flush();
    std::vector<uint32_t> counts;
    std::vector<float> xs;
    uint32_t next = 0;
    for (const pal::RecordedDraw& d : Gpu().Draws()) {
      counts.push_back(d.vertex_count);
      EXPECT_EQ(d.first_vertex, next) << c.name << ": the draws follow one another";
      next += d.vertex_count;
      for (uint32_t i = 0; i < d.vertex_count && (i + 1) * 24 <= d.vertices.size(); i += 6) {
        float x;
        std::memcpy(&x, d.vertices.data() + static_cast<size_t>(i) * 24 + 12, 4);
        xs.push_back(x);
      }
    }
    EXPECT_EQ(counts, c.counts) << c.name;
    EXPECT_EQ(xs, c.lefts) << c.name << ": each quad once, in order";
  }
}

// The same split where no whole-batch shortcut may stand in for the quad by
// quad test: positions that are not numbers or not finite (anywhere in the
// vertex, z included), and transforms that turn or slant the view, where the
// batch's extreme positions say nothing about its corners on screen.
TEST_F(BatchTest, QuadsPastTheSidesAreFoundUnderEveryTransformAndWithOddPositions) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  // x and y trade places: (x, y) goes to (y, x).
  const float swap[16] = {0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  // Slanted: x gains y.
  const float slant[16] = {1, 0, 0, 0, 1, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  // Slanted the other way and moved: x goes to x - y + 20, so a quad's
  // top right corner lands furthest right while the batch's extreme
  // positions, (least x, least y) and (most x, most y), stay inside.
  const float slant_back[16] = {1, 0, 0, 0, -1, 1, 0, 0, 0, 0, 1, 0, 20, 0, 0, 1};
  struct Case {
    const char* name;
    const float* world;
    std::vector<float> lefts;  // each quad 8 x 8 at (left, 10)
    int32_t odd_quad;          // the quad whose vertex 4 gets `odd_value`, -1 for none
    int32_t odd_coordinate;    // 0 x, 1 y, 2 z
    float odd_value;
    std::vector<uint32_t> counts;
  };
  // The window and the view are 64 x 48.
  const Case cases[] = {
      {"plain, all inside", identity, {0, 20, 40}, -1, 0, 0, {18}},
      {"a NaN x in the middle", identity, {0, 20, 40}, 1, 0, nan, {6, 6, 6}},
      {"a NaN y in the middle", identity, {0, 20, 40}, 1, 1, nan, {6, 6, 6}},
      {"an infinite z in the middle", identity, {0, 20, 40}, 1, 2, inf, {6, 6, 6}},
      {"a NaN z first", identity, {0, 20, 40}, 0, 2, nan, {6, 12}},
      {"an infinite x last", identity, {0, 20, 40}, 2, 0, -inf, {12, 6}},
      {"swapped, one past the bottom", swap, {0, 44, 20}, -1, 0, 0, {6, 6, 6}},
      {"swapped, all inside", swap, {0, 20, 30}, -1, 0, 0, {18}},
      {"slanted, one past the right side", slant, {0, 40, 10}, -1, 0, 0, {6, 6, 6}},
      {"slanted back, one past the right side", slant_back, {0, 50, 20}, -1, 0, 0, {6, 6, 6}},
      {"slanted back, all inside", slant_back, {0, 30, 20}, -1, 0, 0, {18}},
  };
  for (const Case& c : cases) {
    Graphics::SetMatrix(2, c.world);
    Gpu().ClearRecords();
    uint8_t* dst = AllocVerts(4, nullptr, 24, 6 * static_cast<int32_t>(c.lefts.size()));
    PutQuads(dst, c.lefts);
    if (c.odd_quad >= 0) {
      // Vertex 4 of the odd quad, its position's coordinate.
      const size_t at = (static_cast<size_t>(c.odd_quad) * 6 + 4) * sizeof(BatchQuadVertex) +
                        offsetof(BatchQuadVertex, x) + static_cast<size_t>(c.odd_coordinate) * sizeof(float);
      std::memcpy(dst + at, &c.odd_value, sizeof(float));
    }
    Graphics::Flush();
    std::vector<uint32_t> counts;
    for (const pal::RecordedDraw& d : Gpu().Draws()) counts.push_back(d.vertex_count);
    EXPECT_EQ(counts, c.counts) << c.name;
  }
  Graphics::SetMatrix(2, identity);
}

// A caller that shows a run of textured quads inside the view lets the
// flush draw them whole without testing each; a rectangle that reaches past
// a side, or a batch with vertices before the run that nobody vouched for,
// is not taken at its word, and the quads past the sides still go alone.
TEST_F(BatchTest, QuadsShownInsideTheViewGoWholeAndNothingElseIsTrusted) {
  struct Run {
    std::vector<float> lefts;  // each quad 8 x 8 at (left, 10)
    bool mark;                 // vouched for with the run's bounds
    bool marked;               // what the mark answers
  };
  struct Case {
    const char* name;
    std::vector<Run> runs;
    std::vector<uint32_t> counts;
  };
  // The window and the view are 64 x 48.
  const Case cases[] = {
      {"one run inside", {{{1, 10, 20, 50}, true, true}}, {24}},
      {"two runs inside", {{{1, 10}, true, true}, {{30, 40}, true, true}}, {24}},
      // Touching a side is not vouched for (rounding could put it past);
      // tested one by one, the quads are inside.
      {"a run touching the left side", {{{0, 10}, true, false}}, {12}},
      {"a run reaching past the right side", {{{0, 60, 20}, true, false}}, {6, 6, 6}},
      {"an unmarked run first", {{{0, 60}, false, false}, {{20, 30}, true, false}}, {6, 6, 12}},
      {"a marked run, then one past a side", {{{1, 10}, true, true}, {{60}, false, false}}, {12, 6}},
  };
  for (const Case& c : cases) {
    Gpu().ClearRecords();
    for (const Run& r : c.runs) {
      const int32_t n = static_cast<int32_t>(r.lefts.size()) * 6;
      PutQuads(AllocVerts(4, nullptr, 24, n), r.lefts);
      if (!r.mark) continue;
      float l = 1e9f, right = -1e9f;
      for (float x : r.lefts) {
        l = std::min(l, x);
        right = std::max(right, x + 8);
      }
      EXPECT_EQ(Graphics::MarkVertsInside(n, l, 10, right, 18, 0), r.marked) << c.name;
    }
    Graphics::Flush();
    std::vector<uint32_t> counts;
    for (const pal::RecordedDraw& d : Gpu().Draws()) counts.push_back(d.vertex_count);
    EXPECT_EQ(counts, c.counts) << c.name;
  }
  // Vertices given back leave the mark with them; a bad count or an empty
  // rectangle marks nothing.
  Gpu().ClearRecords();
  uint8_t* dst = AllocVerts(4, nullptr, 24, 18);
  PutQuads(dst, {1, 10, 60});
  EXPECT_FALSE(Graphics::MarkVertsInside(0, 0, 10, 18, 18, 0));
  EXPECT_FALSE(Graphics::MarkVertsInside(18, 20, 10, 0, 18, 0));
  Graphics::UnallocVerts(6);
  EXPECT_TRUE(Graphics::MarkVertsInside(12, 1, 10, 18, 18, 0));
  PutQuads(AllocVerts(4, nullptr, 24, 6), {60});
  Graphics::Flush();
  std::vector<uint32_t> counts;
  for (const pal::RecordedDraw& d : Gpu().Draws()) counts.push_back(d.vertex_count);
  EXPECT_EQ(counts, (std::vector<uint32_t>{12, 6}));
}

}  // namespace
}  // namespace gfx_test
