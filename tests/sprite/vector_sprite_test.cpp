// Vector payloads read into the sprite: every payload version, the colour
// word orders and matrices, the fields the reader sets, truncated and
// corrupt payloads, run-length masks, gradients and bitmap decoding.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "gamekit/texture_pages.h"
#include "gamekit/vector_payload.h"
#include "gfx/graphics.h"
#include "gfx/image_decode.h"
#include "gfx/texture_table.h"
#include "io/io_roots_fixture.h"
#include "pal/console_output.h"
#include "sprite/sprite.h"
#include "sprite/vector_sprite.h"
#include "support/vector_payloads.h"

namespace {

using gamekit::VectorFillDesc;
using gamekit::VectorItemDesc;
using gamekit::VectorMeshDesc;
using gamekit::VectorObjectDesc;
using gamekit::VectorPayloadDesc;

int32_t TexturesInUse() {
  int32_t n = 0;
  for (int32_t i = 0; i < GR_Texture_Count(); ++i)
    if (GR_Texture_GetRecord(i) != nullptr) ++n;
  return n;
}

// The pixels of a texture made by the reader (CPU copy of its back end).
std::vector<uint32_t> TexturePixels(int32_t index) {
  std::vector<uint32_t> out;
  Texture* t = GR_Texture_GetRecord(index);
  if (t == nullptr || t->backend == nullptr) return out;
  out.resize(t->backend->cpu_pixels.size() / 4);
  std::memcpy(out.data(), t->backend->cpu_pixels.data(), out.size() * 4);
  return out;
}

class VectorSpriteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = pal::InstallConsoleOutput(&out_);
    GR_Texture_FreeAllWithBackends();
    sprite_ = std::make_unique<CSprite>();
    sprite_->type = SPRITE_TYPE_VECTOR;
  }
  void TearDown() override {
    sprite_.reset();
    FreePNGShared();
    GR_Texture_FreeAllWithBackends();
    pal::InstallConsoleOutput(previous_);
  }
  // Loads the bytes from a block of exactly their size (so that a read past
  // the end is caught by the sanitizer).
  bool Load(const std::vector<uint8_t>& bytes, int32_t xo = 0, int32_t yo = 0) {
    std::unique_ptr<uint8_t[]> block(new uint8_t[bytes.size() == 0 ? 1 : bytes.size()]);
    if (!bytes.empty()) std::memcpy(block.get(), bytes.data(), bytes.size());
    return sprite_->LoadVectorData(block.get(), bytes.size(), xo, yo);
  }
  std::string Console() const { return out_.Stdout(); }

  std::unique_ptr<CSprite> sprite_;
  pal::CapturingConsoleOutput out_;
  pal::ConsoleOutput* previous_ = nullptr;
};

// The payload of every record kind, its bitmap on page entry 3 and its
// gradient on entry 1 at version 8.
VectorPayloadDesc FullPayload(int32_t version) { return vector_payloads::EveryRecordKind(version, 3, 1); }

void ExpectMatrix2D(const Matrix& m, float a, float c, float tx, float b, float d, float ty, const std::string& what) {
  const float want[16] = {a, b, 0, 0, c, d, 0, 0, 0, 0, 1, 0, tx, ty, 0, 1};
  for (int i = 0; i < 16; ++i) EXPECT_FLOAT_EQ(m.m[i], want[i]) << what << " element " << i;
}

TEST_F(VectorSpriteTest, EveryPayloadVersionReadsBackItsRecords) {
  struct Case {
    int32_t version;
    bool version_word;
  };
  const Case cases[] = {{4, false}, {4, true}, {5, true}, {6, true}, {8, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE("version " + std::to_string(c.version) + (c.version_word ? " with word" : " implicit"));
    VectorPayloadDesc desc = FullPayload(c.version);
    desc.version_word = c.version_word;
    const std::vector<uint8_t> bytes = gamekit::BuildVectorPayload(desc);
    ASSERT_TRUE(Load(bytes, 50, 25));
    ASSERT_EQ(sprite_->vectorItems.size(), 3u);

    // The bitmap item.
    ASSERT_EQ(sprite_->vectorItems[0]->type, VECTOR_ITEM_BITMAP);
    const auto* bitmap = static_cast<const VectorBitmap*>(sprite_->vectorItems[0]);
    EXPECT_EQ(bitmap->id, 7);
    EXPECT_EQ(bitmap->width, 2);
    EXPECT_EQ(bitmap->height, 1);
    if (c.version >= 8) {
      EXPECT_EQ(bitmap->tpeIndex, 3);
      EXPECT_EQ(bitmap->textureIndex, -1);
    } else {
      EXPECT_EQ(bitmap->tpeIndex, -1);
      ASSERT_GE(bitmap->textureIndex, 0);
      // Stored (b0, b1, b2, b3) pixels become (b2, b1, b0, b3).
      EXPECT_EQ(TexturePixels(bitmap->textureIndex), (std::vector<uint32_t>{0x04010203u, 0x08050607u}));
    }

    // The shape item.
    ASSERT_EQ(sprite_->vectorItems[1]->type, VECTOR_ITEM_SHAPE);
    const auto* shape = static_cast<const VectorShape*>(sprite_->vectorItems[1]);
    EXPECT_EQ(shape->id, 9);
    EXPECT_FLOAT_EQ(shape->bounds[0], -20);  // not scaled
    EXPECT_FLOAT_EQ(shape->bounds[3], 80);
    ASSERT_EQ(shape->subshapeCount, 1);
    const VectorSubshape& sub = shape->subshapes[0];
    ASSERT_EQ(sub.fillCount, 4);
    ASSERT_EQ(sub.lineCount, 2);
    ASSERT_EQ(sub.meshCount, 1);
    EXPECT_EQ(sub.lineColours[1], 0x11223344u);
    ASSERT_NE(sub.fills[0], nullptr);
    EXPECT_EQ(sub.fills[0]->type, VECTOR_FILL_SOLID);
    EXPECT_EQ(sub.fills[0]->colour, 0x80112233u);
    const VectorFillStyle* g = sub.fills[1];
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->type, VECTOR_FILL_GRADIENT);
    EXPECT_EQ(g->tpeIndex, c.version >= 8 ? 1 : -1);
    EXPECT_EQ(g->stopCount, 2);
    EXPECT_EQ(g->stops[1].ratio, 255);
    EXPECT_EQ(g->stops[1].colour, 0xFFFF0000u);
    EXPECT_GE(g->textureIndex, 0);
    ExpectMatrix2D(g->matrix, 2, 3, 4, 5, 6, 7, "gradient");
    const VectorFillStyle* b = sub.fills[2];
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->type, VECTOR_FILL_BITMAP);
    EXPECT_EQ(b->bitmapKind, 1);
    EXPECT_EQ(b->bitmapId, 7);
    EXPECT_EQ(b->bitmapItem, 0);
    ExpectMatrix2D(b->matrix, 0.5f, 0, 10, 0, 0.25f, 20, "bitmap fill");
    EXPECT_EQ(sub.fills[3], nullptr);

    const VectorMesh& mesh = sub.meshes[0];
    EXPECT_EQ(mesh.meshFlags, 5);
    EXPECT_EQ(mesh.fillStyleIndex, 0);
    EXPECT_EQ(mesh.lineColourIndex, 1);
    EXPECT_EQ(mesh.fillVertexCount, 3);
    EXPECT_EQ(mesh.pairCount, 1);
    EXPECT_EQ(mesh.fillTriangleCount, 1);
    EXPECT_EQ(mesh.lineVertexCount, 4);
    EXPECT_EQ(mesh.lineTriangleCount, 2);
    EXPECT_FLOAT_EQ(mesh.fillVertices[2], 100);
    EXPECT_EQ(mesh.lineTriangles[5], 3);
    EXPECT_EQ(mesh.fillEdgeCount, c.version >= 5 ? 2 : 0);
    EXPECT_EQ(mesh.fillOffsetCount, c.version >= 5 ? 3 : 0);
    EXPECT_EQ(mesh.lineEdgeCount, c.version >= 6 ? 1 : 0);
    EXPECT_EQ(mesh.lineOffsetCount, c.version >= 6 ? 2 : 0);
    EXPECT_EQ(mesh.fillEdges == nullptr, c.version < 5);
    EXPECT_EQ(mesh.lineOffsets == nullptr, c.version < 6);
    if (c.version >= 5) {
      EXPECT_FLOAT_EQ(mesh.fillOffsets[5], 1);
    }

    // The item of another kind is empty.
    EXPECT_EQ(sprite_->vectorItems[2]->type, VECTOR_ITEM_NONE);
    EXPECT_EQ(sprite_->vectorItems[2]->id, 11);

    // The timeline and its frame, bounds x 0.05.
    const VectorTimeline* tl = sprite_->vectorTimeline;
    ASSERT_NE(tl, nullptr);
    EXPECT_EQ(tl->word, 42);
    EXPECT_FLOAT_EQ(tl->right, 100);
    EXPECT_FLOAT_EQ(tl->bottom, 50);
    ASSERT_EQ(tl->frameCount, 1);
    const VectorFrame& f = tl->frames[0];
    EXPECT_FLOAT_EQ(f.left, 1);
    EXPECT_FLOAT_EQ(f.right, 10);
    EXPECT_FLOAT_EQ(f.top, 2);
    EXPECT_FLOAT_EQ(f.bottom, 20);
    ASSERT_EQ(f.objectCount, 2);
    EXPECT_EQ(f.objects[0].clipDepth, 3);
    const VectorObject& o = f.objects[1];
    EXPECT_EQ(o.hasItem, 1);
    EXPECT_EQ(o.itemIndex, 1);
    EXPECT_EQ(o.depth, 2);
    EXPECT_EQ(o.clipDepth, 0);
    EXPECT_EQ(std::vector<int32_t>(o.multiply, o.multiply + 4), (std::vector<int32_t>{10, 20, 30, 40}));
    EXPECT_EQ(std::vector<int32_t>(o.add, o.add + 4), (std::vector<int32_t>{1, 2, 3, 4}));
    // The outer ring loses the red add.
    EXPECT_EQ(std::vector<int32_t>(o.outerAdd, o.outerAdd + 4), (std::vector<int32_t>{0, 2, 3, 4}));
    EXPECT_FLOAT_EQ(o.left, 5);
    EXPECT_FLOAT_EQ(o.right, 15);
    EXPECT_FLOAT_EQ(o.top, 25);
    EXPECT_FLOAT_EQ(o.bottom, 35);
    ExpectMatrix2D(o.matrix, 1.5f, 0.25f, 60, -0.5f, 2, 80, "object");

    // What the reader sets on a sprite added at run time.
    EXPECT_EQ(sprite_->frameCount, 1);
    EXPECT_EQ(sprite_->width, 100);
    EXPECT_EQ(sprite_->height, 50);
    EXPECT_EQ(sprite_->collisionKind, SPRITE_COLLISION_RECTANGLE);
    EXPECT_EQ(sprite_->bboxMode, SPRITE_BBOX_AUTOMATIC);
    EXPECT_FLOAT_EQ(sprite_->bbox_right, 100);
    EXPECT_FLOAT_EQ(sprite_->bbox_bottom, 50);
    EXPECT_EQ(sprite_->xoffset, 50);
    EXPECT_EQ(sprite_->yoffset, 25);
    EXPECT_EQ(sprite_->boundingRadius, 55);  // 55.9 truncated
    EXPECT_TRUE(sprite_->transparent);
    EXPECT_FALSE(sprite_->masksBuilt);
    EXPECT_EQ(sprite_->FindVectorItem(9), sprite_->vectorItems[1]);
    EXPECT_EQ(sprite_->FindVectorItem(8), nullptr);
  }
}

TEST_F(VectorSpriteTest, TheHeadWordChoosesVersionAndTables) {
  // 0: version 4, no tables, the item count in the second word.
  const uint32_t v4[] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  std::vector<uint8_t> bytes(sizeof v4);
  std::memcpy(bytes.data(), v4, sizeof v4);
  ASSERT_TRUE(Load(bytes));
  EXPECT_TRUE(sprite_->vectorItems.empty());
  ASSERT_NE(sprite_->vectorTimeline, nullptr);
  EXPECT_EQ(sprite_->vectorTimeline->frames, nullptr);
  EXPECT_EQ(sprite_->frameCount, 0);

  // Tables of 5 bytes are padded to 8 before the item count.
  VectorPayloadDesc d = FullPayload(6);
  d.jpeg_tables = {0xFF, 0xD8, 0xFF, 0xDB, 0x00};
  bytes = gamekit::BuildVectorPayload(d);
  uint32_t head, version, count;
  std::memcpy(&head, bytes.data(), 4);
  std::memcpy(&version, bytes.data() + 4, 4);
  std::memcpy(&count, bytes.data() + 16, 4);
  EXPECT_EQ(head, 0x80000005u);
  EXPECT_EQ(version, 6u);
  EXPECT_EQ(count, 3u);
  ASSERT_TRUE(Load(bytes));
  EXPECT_EQ(sprite_->vectorItems.size(), 3u);

  // Only bit 31, then 8: version 8 without tables.
  bytes = gamekit::BuildVectorPayload(FullPayload(8));
  std::memcpy(&head, bytes.data(), 4);
  EXPECT_EQ(head, 0x80000000u);
  ASSERT_TRUE(Load(bytes));
  EXPECT_EQ(static_cast<const VectorBitmap*>(sprite_->vectorItems[0])->tpeIndex, 3);
}

TEST_F(VectorSpriteTest, ANullPayloadLeavesTheSpriteUnchanged) {
  ASSERT_TRUE(Load(gamekit::BuildVectorPayload(FullPayload(6))));
  VectorTimeline* before = sprite_->vectorTimeline;
  EXPECT_FALSE(sprite_->LoadVectorData(nullptr, 100, 0, 0));
  EXPECT_EQ(sprite_->vectorTimeline, before);
  EXPECT_EQ(sprite_->vectorItems.size(), 3u);
}

TEST_F(VectorSpriteTest, APayloadCutAtAnyLengthIsRefusedWithoutReadingPastItsEnd) {
  VectorPayloadDesc d = FullPayload(6);
  d.jpeg_tables = {1, 2, 3};
  d.mask_width = 3;
  d.mask_height = 2;
  // The last code fills its words, so that every cut removes bytes the
  // reader needs (a missing final pad is not missing data).
  d.masks = {{0x85}, {0x82, 0x02, 0x00, 0x00}};
  const std::vector<uint8_t> bytes = gamekit::BuildVectorPayload(d);
  ASSERT_TRUE(Load(bytes));
  sprite_->FreeVectorData();
  const int32_t textures = TexturesInUse();
  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut) + " of " + std::to_string(bytes.size()));
    std::vector<uint8_t> part(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut));
    ASSERT_TRUE(Load(bytes));
    EXPECT_FALSE(Load(part));
    EXPECT_TRUE(sprite_->vectorItems.empty());
    EXPECT_EQ(sprite_->vectorTimeline, nullptr);
    // Nothing the partial read made stays behind.
    EXPECT_EQ(TexturesInUse(), textures);
  }
  EXPECT_NE(Console().find("truncated or corrupt"), std::string::npos);
}

// Word positions inside a version-6 payload without tables.
TEST_F(VectorSpriteTest, ImpossibleCountsAreRefused) {
  VectorPayloadDesc d;
  d.version = 6;
  d.items.push_back(gamekit::SolidShape(1, 0xFFFFFFFFu, {0, 0, 10, 0, 0, 10}, {0, 1, 2}));
  d.bounds[1] = d.bounds[3] = 200;
  d.frames.resize(1);
  d.frames[0].objects.resize(1);
  const std::vector<uint8_t> good = gamekit::BuildVectorPayload(d);
  ASSERT_TRUE(Load(good));
  // Words: 0 head, 1 version, 2 item count, 3 kind, 4 id, 5-8 bounds,
  // 9 subshape count, 10 fill count, 11 line count, 12 mesh count, 13-14 the
  // solid fill, 15 mesh flags, 16 fill style, 17 line colour, 18 fill vertex
  // count, ... then the timeline: frame count 1 word after its first.
  const size_t timeline = good.size() / 4 - 9 - 5 - 25;
  struct Case {
    const char* what;
    size_t word;
    uint32_t value;
  };
  const Case cases[] = {
      {"item count", 2, 0x7FFFFFFF},       {"negative item count", 2, 0x80000000u},
      {"subshape count", 9, 0x10000000},   {"fill count", 10, 0x7FFFFFFF},
      {"mesh count", 12, 1000},            {"fill vertex count", 18, 0x7FFFFFFF},
      {"negative vertex count", 18, 0xFFFFFFFFu}, {"frame count", timeline + 1, 0x7FFFFFF},
      {"object count", timeline + 9, 2},   {"mask count", timeline + 6, 0x7FFFFFFF},
      {"negative mask count", timeline + 6, 0xFFFFFFFFu},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> bad = good;
    ASSERT_LT(c.word * 4 + 4, bad.size() + 1);
    std::memcpy(bad.data() + c.word * 4, &c.value, 4);
    EXPECT_FALSE(Load(bad));
    EXPECT_TRUE(sprite_->vectorItems.empty());
  }
  // A mask whose width or height is 0 or absurd.
  d.masks = {{0x80}};
  for (int32_t w : {0, -1, 1 << 20}) {
    d.mask_width = w;
    d.mask_height = 1;
    EXPECT_FALSE(Load(gamekit::BuildVectorPayload(d))) << w;
  }
}

TEST_F(VectorSpriteTest, RunLengthMasksFillRowsAndStopAtTheirArea) {
  sprite_->collisionKind = SPRITE_COLLISION_PRECISE;
  struct Case {
    int32_t width, height;
    std::vector<uint8_t> code;
    std::vector<uint8_t> rows;
  };
  const Case cases[] = {
      // Four solid pixels, then two empty ones, over rows of 2.
      {2, 3, {0x83, 0x01}, {0xC0, 0xC0, 0x00}},
      // A run continues into the next row; the bits past the width stay 0.
      {3, 2, {0x85}, {0xE0, 0xE0}},
      // Runs past the area stop at its end.
      {3, 2, {0xFF, 0xFF, 0xFF, 0xFF}, {0xE0, 0xE0}},
      {9, 2, {0x00, 0x88, 0xFF}, {0x7F, 0x80, 0xFF, 0x80}},
      // A code that ends early leaves the rest empty.
      {4, 2, {0x81}, {0xC0, 0x00}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    sprite_->width = c.width;
    sprite_->height = c.height;
    const uint8_t* codes[2] = {c.code.data(), c.code.data()};
    const uint32_t sizes[2] = {static_cast<uint32_t>(c.code.size()), 1};
    sprite_->BuildMasksFromRLE(codes, sizes, 2);
    ASSERT_EQ(sprite_->MaskCount(), 2);
    EXPECT_TRUE(sprite_->masksBuilt);
    EXPECT_EQ(sprite_->masks[0].bits, c.rows);
    EXPECT_EQ(sprite_->masks[1].Size(), static_cast<int32_t>(c.rows.size()));
  }
  // Only precise sprites get masks; missing arrays change nothing.
  sprite_->BuildMasksFromRLE(nullptr, nullptr, 1);
  EXPECT_EQ(sprite_->MaskCount(), 2);
  sprite_->collisionKind = SPRITE_COLLISION_RECTANGLE;
  const uint8_t code = 0x80;
  const uint8_t* codes[1] = {&code};
  const uint32_t sizes[1] = {1};
  sprite_->BuildMasksFromRLE(codes, sizes, 1);
  EXPECT_EQ(sprite_->MaskCount(), 0);
  EXPECT_FALSE(sprite_->masksBuilt);
}

TEST_F(VectorSpriteTest, PayloadMasksSetSizeKindBoxAndOrigin) {
  VectorPayloadDesc d = FullPayload(5);
  d.mask_width = 2;
  d.mask_height = 3;
  d.masks = {gamekit::EncodeMaskRle({1, 1, 1, 1, 0, 0}), {0x80, 0x04}};
  const std::vector<uint8_t> bytes = gamekit::BuildVectorPayload(d);

  // Added at run time: precise, masks built, the timeline's box, the origin.
  ASSERT_TRUE(Load(bytes, 3, 4));
  EXPECT_EQ(sprite_->width, 2);
  EXPECT_EQ(sprite_->height, 3);
  EXPECT_EQ(sprite_->collisionKind, SPRITE_COLLISION_PRECISE);
  ASSERT_EQ(sprite_->MaskCount(), 2);
  EXPECT_EQ(sprite_->masks[0].bits, (std::vector<uint8_t>{0xC0, 0xC0, 0x00}));
  EXPECT_EQ(sprite_->masks[1].bits, (std::vector<uint8_t>{0x80, 0x00, 0x00}));
  EXPECT_EQ(sprite_->xoffset, 3);
  EXPECT_FLOAT_EQ(sprite_->bbox_right, 100);

  // From the data file with a rectangle kind: no masks, the record's box
  // and origin stay.
  sprite_ = std::make_unique<CSprite>();
  sprite_->type = SPRITE_TYPE_VECTOR;
  sprite_->fromDataFile = true;
  sprite_->collisionKind = SPRITE_COLLISION_RECTANGLE;
  sprite_->bboxMode = SPRITE_BBOX_MANUAL;
  sprite_->bbox_right = 7;
  sprite_->xoffset = 1;
  ASSERT_TRUE(Load(bytes, 3, 4));
  EXPECT_EQ(sprite_->MaskCount(), 0);
  EXPECT_EQ(sprite_->collisionKind, SPRITE_COLLISION_RECTANGLE);
  EXPECT_EQ(sprite_->bboxMode, SPRITE_BBOX_MANUAL);
  EXPECT_FLOAT_EQ(sprite_->bbox_right, 7);
  EXPECT_EQ(sprite_->xoffset, 1);

  // From the data file with a precise kind: masks, and the timeline's box.
  sprite_->collisionKind = SPRITE_COLLISION_PRECISE;
  ASSERT_TRUE(Load(bytes, 3, 4));
  EXPECT_EQ(sprite_->MaskCount(), 2);
  EXPECT_FLOAT_EQ(sprite_->bbox_right, 100);
  EXPECT_EQ(sprite_->xoffset, 3);
}

VectorFillStyle Gradient(std::vector<VectorGradientStop>* stops) {
  VectorFillStyle s{};
  s.type = VECTOR_FILL_GRADIENT;
  s.stops = stops->data();
  s.stopCount = static_cast<int32_t>(stops->size());
  s.textureIndex = -1;
  return s;
}

TEST_F(VectorSpriteTest, GradientColoursBetweenStops) {
  std::vector<VectorGradientStop> stops = {{64, 0x00000000u}, {128, 0xFF8040FFu}, {128, 0x10101010u}, {192, 0x20202020u}};
  VectorFillStyle s = Gradient(&stops);
  struct Case {
    int32_t t;
    uint32_t colour;
  };
  const Case cases[] = {
      {-5, 0x00000000u},   // clamped to 0, before the first stop
      {0, 0x00000000u},    {64, 0x00000000u},
      // f = (96 - 64) x 256 / 64 = 128: half of each byte.
      {96, 0x7F40207Fu},
      // f = 1 x 256 / 64 = 4: 0xFF, 0x40, 0x80 x 4 / 256 = 3, 1, 2.
      {65, 0x03020103u},
      {128, 0xFF8040FFu},  // the first stop whose ratio reaches t
      // Between the equal-ratio stop and the next: f = 32 x 256 / 64 = 128.
      {160, 0x18181818u},
      {192, 0x20202020u},  {255, 0x20202020u}, {900, 0x20202020u},
  };
  for (const Case& c : cases) EXPECT_EQ(VectorGradient_ColourAt(&s, c.t), c.colour) << c.t;
  EXPECT_EQ(VectorGradient_ColourAt(nullptr, 10), 0u);
  VectorFillStyle empty{};
  EXPECT_EQ(VectorGradient_ColourAt(&empty, 10), 0u);
}

TEST_F(VectorSpriteTest, GradientTexturesHoldTheRampAndTheRing) {
  std::vector<VectorGradientStop> stops = {{0, 0xFF000000u}, {255, 0xFFFFFFFFu}};
  VectorFillStyle linear = Gradient(&stops);
  ASSERT_TRUE(VectorGradient_MakeTexture(&linear));
  const std::vector<uint32_t> ramp = TexturePixels(linear.textureIndex);
  ASSERT_EQ(ramp.size(), 256u);
  for (int32_t i : {0, 1, 100, 255}) EXPECT_EQ(ramp[static_cast<size_t>(i)], VectorGradient_ColourAt(&linear, i)) << i;
  EXPECT_NE(linear.texture, nullptr);

  VectorFillStyle radial = Gradient(&stops);
  radial.gradientKind = 1;
  ASSERT_TRUE(VectorGradient_MakeTexture(&radial));
  const std::vector<uint32_t> ring = TexturePixels(radial.textureIndex);
  ASSERT_EQ(ring.size(), 64u * 64u);
  EXPECT_EQ(ring[31 * 64 + 31], 0xFF000000u);                                        // the centre
  EXPECT_EQ(ring[31 * 64 + 62], VectorGradient_ColourAt(&radial, 255));              // 31 to the right
  EXPECT_EQ(ring[0], VectorGradient_ColourAt(&radial, static_cast<int32_t>(std::sqrt(2.0f * 31 * 31) / 31 * 255)));

  VectorFillStyle other = Gradient(&stops);
  other.gradientKind = 2;
  EXPECT_FALSE(VectorGradient_MakeTexture(&other));
  EXPECT_EQ(other.textureIndex, -1);
  GR_Texture_Free(linear.textureIndex);
  GR_Texture_Free(radial.textureIndex);
}

TEST_F(VectorSpriteTest, BitmapsDecodeByKind) {
  VectorBitmap b{};
  // Palette indices, rows padded to 4 bytes; an index past the palette is clear.
  const std::vector<uint8_t> indexed = {0, 1, 5, 9, 1, 0, 0, 0};
  const std::vector<uint8_t> palette = {0x10, 0x20, 0x30, 0x40, 0xAA, 0xBB, 0xCC, 0xDD};
  for (int32_t kind : {5, 8}) {
    VectorBitmap_Decode(&b, kind, 3, 2, indexed.data(), indexed.size(), nullptr, 0, palette.data(), palette.size(),
                        nullptr, 0);
    ASSERT_GE(b.textureIndex, 0) << kind;
    EXPECT_EQ(TexturePixels(b.textureIndex),
              (std::vector<uint32_t>{0x40102030u, 0xDDAABBCCu, 0, 0xDDAABBCCu, 0x40102030u, 0x40102030u}));
    GR_Texture_Free(b.textureIndex);
  }
  // Too few image bytes for the size, kinds above 9 and bad image files give
  // no texture.
  VectorBitmap_Decode(&b, 6, 3, 3, indexed.data(), indexed.size(), nullptr, 0, nullptr, 0, nullptr, 0);
  EXPECT_EQ(b.textureIndex, -1);
  VectorBitmap_Decode(&b, 10, 1, 1, indexed.data(), indexed.size(), nullptr, 0, nullptr, 0, nullptr, 0);
  EXPECT_EQ(b.textureIndex, -1);
  for (int32_t kind : {0, 1, 2, 3, 4}) {
    VectorBitmap_Decode(&b, kind, 1, 1, indexed.data(), indexed.size(), indexed.data(), 4, nullptr, 0,
                        indexed.data(), 2);
    EXPECT_EQ(b.textureIndex, -1) << kind;
  }
}

// The shared PNG reader is released after each bitmap, so the next PNG
// bitmap gets its own pixels (and nothing is freed twice).
TEST_F(VectorSpriteTest, PngBitmapsReleaseTheSharedReader) {
  gamekit::TexturePageDesc red, blue;
  red.width = blue.width = 2;
  red.height = blue.height = 1;
  red.pixels = {0xFF0000FFu, 0xFF0000FFu};
  blue.pixels = {0x0000FFFFu, 0x0000FF80u};
  const std::vector<uint8_t> red_png = gamekit::EncodePagePng(red), blue_png = gamekit::EncodePagePng(blue);
  VectorBitmap a{}, b{};
  VectorBitmap_Decode(&a, 3, 0, 0, red_png.data(), red_png.size(), nullptr, 0, nullptr, 0, nullptr, 0);
  VectorBitmap_Decode(&b, 3, 0, 0, blue_png.data(), blue_png.size(), nullptr, 0, nullptr, 0, nullptr, 0);
  ASSERT_GE(a.textureIndex, 0);
  ASSERT_GE(b.textureIndex, 0);
  EXPECT_EQ(a.width, 2);
  EXPECT_EQ(TexturePixels(a.textureIndex), (std::vector<uint32_t>{0xFF0000FFu, 0xFF0000FFu}));
  EXPECT_EQ(TexturePixels(b.textureIndex), (std::vector<uint32_t>{0xFFFF0000u, 0x80FF0000u}));
  // The reader holds nothing now: a third decode reads its own data.
  int32_t w = 0, h = 0;
  EXPECT_EQ(DecodePNGShared(nullptr, 0, &w, &h, false), nullptr);
}

TEST_F(VectorSpriteTest, VectorFilesAreFoundInTheSaveAreaThenTheBundle) {
  io_test::IoRoots roots;
  VectorPayloadDesc d = FullPayload(6);
  const std::vector<uint8_t> bytes = gamekit::BuildVectorPayload(d);
  const std::string text(bytes.begin(), bytes.end());
  io_test::IoRoots::Write(roots.Root("save/saved.zzs"), text);
  io_test::IoRoots::Write(roots.Root("game/shipped.zzs"), text);
  io_test::IoRoots::Write(roots.Root("game/short.zzs"), text.substr(0, 30));
  for (const char* name : {"saved.zzs", "shipped.zzs"}) {
    CSprite s;
    ASSERT_TRUE(s.LoadVectorFile(name, 5, 6)) << name;
    EXPECT_EQ(s.type, SPRITE_TYPE_VECTOR);
    EXPECT_EQ(s.vectorItems.size(), 3u);
    EXPECT_EQ(s.xoffset, 5);
  }
  CSprite missing;
  EXPECT_FALSE(missing.LoadVectorFile("absent.zzs", 0, 0));
  EXPECT_FALSE(missing.LoadVectorFile("short.zzs", 0, 0));
  EXPECT_EQ(missing.type, SPRITE_TYPE_BITMAP);
}

}  // namespace

namespace {

// The automatic box of a vector sprite is its timeline's bounds (a pixel is
// 20 payload units), whatever box the sprite had before.
TEST_F(VectorSpriteTest, TheBoundingBoxOfAVectorSpriteIsItsTimelinesBounds) {
  VectorPayloadDesc d;
  d.items.push_back(gamekit::SolidShape(1, 0xFF0000FFu, {0, 0, 200, 0, 0, 200}, {0, 1, 2}));
  d.bounds[0] = 20;
  d.bounds[1] = 300;
  d.bounds[2] = 40;
  d.bounds[3] = 500;
  gamekit::VectorFrameDesc frame;
  frame.objects.push_back(VectorObjectDesc{});
  d.frames.push_back(frame);
  sprite_->collisionKind = SPRITE_COLLISION_RECTANGLE;
  ASSERT_TRUE(Load(gamekit::BuildVectorPayload(d)));
  ASSERT_GT(sprite_->frameCount, 0);
  sprite_->bbox_left = sprite_->bbox_top = 7.0f;
  sprite_->bbox_right = sprite_->bbox_bottom = 9.0f;
  sprite_->bboxMode = SPRITE_BBOX_AUTOMATIC;
  sprite_->transparent = true;
  sprite_->ComputeBoundingBox();
  EXPECT_FLOAT_EQ(sprite_->bbox_left, 1.0f);
  EXPECT_FLOAT_EQ(sprite_->bbox_right, 15.0f);
  EXPECT_FLOAT_EQ(sprite_->bbox_top, 2.0f);
  EXPECT_FLOAT_EQ(sprite_->bbox_bottom, 25.0f);
}

// A payload without masks takes its size from the timeline's bounds, which
// a file may give as any float: the mask row size of the widest such sprite
// is still whole, and it has no mask to read.
TEST_F(VectorSpriteTest, TimelineBoundsOfAnySizeGiveAUsableMaskLayout) {
  struct Case {
    float right;  // twentieths
    int32_t width;
  } cases[] = {
      {1e12f, 2147483647}, {4.2949673e10f, 2147483647}, {NAN, 0}, {-1e12f, -2147483647 - 1}, {160.0f, 8},
  };
  for (const Case& c : cases) {
    VectorPayloadDesc d;
    d.items.push_back(gamekit::SolidShape(1, 0xFF0000FFu, {0, 0, 200, 0, 0, 200}, {0, 1, 2}));
    d.bounds[1] = c.right;
    d.bounds[3] = 100;
    gamekit::VectorFrameDesc frame;
    frame.objects.push_back(VectorObjectDesc{});
    d.frames.push_back(frame);
    ASSERT_TRUE(Load(gamekit::BuildVectorPayload(d))) << c.right;
    EXPECT_EQ(sprite_->width, c.width) << c.right;
    EXPECT_EQ(sprite_->MaskStride(), static_cast<int32_t>((int64_t{c.width} + 7) >> 3)) << c.right;
    EXPECT_EQ(sprite_->MaskBytes(), c.width > 0 ? static_cast<size_t>((int64_t{c.width} + 7) >> 3) * 5u : 0u)
        << c.right;
    EXPECT_EQ(sprite_->GetMaskData(0), nullptr) << c.right;
  }
}

}  // namespace
