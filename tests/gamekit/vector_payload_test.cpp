// gamekit's vector payload writer: the words each version writes, the
// stored colour order of objects, the run-length mask coder and the data a
// version cannot carry.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "gamekit/vector_payload.h"

namespace {

using gamekit::VectorPayloadDesc;

std::vector<uint32_t> Words(const std::vector<uint8_t>& bytes) {
  std::vector<uint32_t> w(bytes.size() / 4);
  std::memcpy(w.data(), bytes.data(), w.size() * 4);
  return w;
}
uint32_t Bits(float f) {
  uint32_t v;
  std::memcpy(&v, &f, 4);
  return v;
}

TEST(VectorPayloadWriter, MeshCountsFollowTheVersion) {
  struct Case {
    int32_t version;
    size_t count_words;  // mesh header words
    uint32_t head;
  };
  const Case cases[] = {{4, 8, 0}, {5, 10, 0x80000000u}, {6, 12, 0x80000000u}, {8, 12, 0x80000000u}};
  for (const Case& c : cases) {
    VectorPayloadDesc d;
    d.version = c.version;
    d.items.push_back(gamekit::SolidShape(3, 0x11223344u, {0, 0, 20, 0, 0, 20}, {0, 1, 2}));
    const std::vector<uint32_t> w = Words(gamekit::BuildVectorPayload(d));
    const size_t base = c.version == 4 ? 1 : 2;  // after the head (and version) words
    EXPECT_EQ(w[0], c.head) << c.version;
    if (c.version != 4) {
      EXPECT_EQ(w[1], static_cast<uint32_t>(c.version));
    }
    EXPECT_EQ(w[base], 1u);              // item count
    EXPECT_EQ(w[base + 1], 1u);          // kind
    EXPECT_EQ(w[base + 2], 3u);          // id
    EXPECT_EQ(w[base + 4], Bits(20));    // bounds: left, right, top, bottom
    EXPECT_EQ(w[base + 6], Bits(20));
    // Subshape count; fill, line and mesh counts; the solid fill; the mesh.
    EXPECT_EQ(w[base + 7], 1u);
    EXPECT_EQ(w[base + 8], 1u);
    EXPECT_EQ(w[base + 9], 0u);
    EXPECT_EQ(w[base + 10], 1u);
    EXPECT_EQ(w[base + 11], 1u);         // fill type solid
    EXPECT_EQ(w[base + 12], 0x11223344u);
    const size_t mesh = base + 13;
    EXPECT_EQ(w[mesh + 1], 0u);          // fill style 0
    EXPECT_EQ(w[mesh + 2], 0xFFFFFFFFu); // no line colour
    EXPECT_EQ(w[mesh + 3], 3u);          // fill vertices
    EXPECT_EQ(w[mesh + 5], 1u);          // fill triangles
    const size_t arrays = mesh + c.count_words;
    EXPECT_EQ(w[arrays + 2], Bits(20)) << c.version;  // the second vertex's x
    EXPECT_EQ(w[arrays + 6 + 2], 2u);                 // the third index
    // Then the 9-word timeline header and nothing else.
    EXPECT_EQ(w.size(), arrays + 6 + 3 + 9) << c.version;
  }
}

TEST(VectorPayloadWriter, ObjectsStoreTheirColoursBlueFirst) {
  VectorPayloadDesc d;
  d.frames.resize(1);
  gamekit::VectorObjectDesc o;
  o.multiply[0] = 1;  // red
  o.multiply[1] = 2;
  o.multiply[2] = 3;
  o.multiply[3] = 4;
  o.add[0] = 5;
  o.add[3] = 8;
  o.matrix = {1, 2, 3, 4, 5, 6};
  d.frames[0].objects = {o};
  const std::vector<uint32_t> w = Words(gamekit::BuildVectorPayload(d));
  const size_t object = 1 + 1 + 9 + 5;  // head, item count, timeline, frame head
  ASSERT_EQ(w.size(), object + 25);
  const std::vector<uint32_t> colours(w.begin() + object + 4, w.begin() + object + 12);
  EXPECT_EQ(colours, (std::vector<uint32_t>{3, 2, 1, 4, 0, 0, 5, 8}));
  // a, c, tx, b, d, ty, then three zero words.
  EXPECT_EQ(w[object + 16], Bits(1));
  EXPECT_EQ(w[object + 21], Bits(6));
  EXPECT_EQ(w[object + 24], 0u);
}

TEST(VectorPayloadWriter, BitmapsCarryBytesOrAPageEntry) {
  VectorPayloadDesc d;
  gamekit::VectorItemDesc b;
  b.kind = 2;
  b.width = 1;
  b.height = 1;
  b.image = {1, 2, 3, 4, 5};
  d.items = {b};
  std::vector<uint32_t> w = Words(gamekit::BuildVectorPayload(d));
  // kind, id, bitmap kind, width, height, three sizes, 5 bytes padded to 8.
  EXPECT_EQ(w[5], 1u);
  EXPECT_EQ(w[7], 5u);
  EXPECT_EQ(w[8], 0u);
  EXPECT_EQ(w[9], 0u);
  EXPECT_EQ(w[10], 0x04030201u);
  EXPECT_EQ(w[11], 5u);
  EXPECT_EQ(w.size(), 12u + 9u);

  d.version = 8;
  d.items[0].image.clear();
  d.items[0].tpe_index = 4;
  w = Words(gamekit::BuildVectorPayload(d));
  EXPECT_EQ(w[8], 4u);
  EXPECT_EQ(w.size(), 9u + 9u);
}

TEST(VectorPayloadWriter, DataAVersionCannotCarryIsRefused) {
  VectorPayloadDesc d;
  d.items.push_back(gamekit::SolidShape(0, 0, {0, 0, 1, 0, 0, 1}, {0, 1, 2}));
  d.items[0].subshapes[0].meshes[0].fill_edges = {0, 1};
  EXPECT_THROW(gamekit::BuildVectorPayload(d), gamekit::WriterError);  // fringe at 4
  d.version = 5;
  EXPECT_NO_THROW(gamekit::BuildVectorPayload(d));
  d.items[0].subshapes[0].meshes[0].line_offsets = {0, 1};
  EXPECT_THROW(gamekit::BuildVectorPayload(d), gamekit::WriterError);  // line fringe at 5
  d.items[0].subshapes[0].meshes[0].line_offsets.clear();
  d.items[0].subshapes[0].meshes[0].fill_vertices.push_back(1);  // half a vertex
  EXPECT_THROW(gamekit::BuildVectorPayload(d), gamekit::WriterError);
  VectorPayloadDesc v;
  v.version = 7;
  EXPECT_THROW(gamekit::BuildVectorPayload(v), gamekit::WriterError);
  VectorPayloadDesc b;
  b.version = 8;
  gamekit::VectorItemDesc bitmap;
  bitmap.kind = 2;
  bitmap.image = {1};
  b.items = {bitmap};
  EXPECT_THROW(gamekit::BuildVectorPayload(b), gamekit::WriterError);
}

TEST(VectorPayloadWriter, MaskRunsSplitAt128AndCrossRows) {
  EXPECT_EQ(gamekit::EncodeMaskRle({1, 1, 1, 1, 0, 0}), (std::vector<uint8_t>{0x83, 0x01}));
  std::vector<uint8_t> long_run(130, 1);
  long_run.push_back(0);
  EXPECT_EQ(gamekit::EncodeMaskRle(long_run), (std::vector<uint8_t>{0xFF, 0x81, 0x00}));
  EXPECT_TRUE(gamekit::EncodeMaskRle({}).empty());
  VectorPayloadDesc d;
  d.mask_width = 2;
  d.mask_height = 1;
  d.masks = {{0x81}, {0x80, 0x00, 0x01}};
  const std::vector<uint32_t> w = Words(gamekit::BuildVectorPayload(d));
  // Timeline: mask count 2, width 2, height 1; then size 1 + 1 padded word,
  // size 3 + 1 padded word.
  EXPECT_EQ(w[8], 2u);
  EXPECT_EQ(w[9], 2u);
  EXPECT_EQ(w[11], 1u);
  EXPECT_EQ(w[12], 0x81u);
  EXPECT_EQ(w[13], 3u);
  EXPECT_EQ(w[14], 0x010080u);
  EXPECT_EQ(w.size(), 15u);
}

}  // namespace
