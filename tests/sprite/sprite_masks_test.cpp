// Collision masks and boxes: the mask layout, which mask a frame reads
// (built, stored, shared), mask building and its conditions, every box mode
// and mask kind of SetCollisionMask, the automatic box, the bounding radius
// and the scaled box with its nine-slice mapping and the inclusive option.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "gfx/texture_table.h"
#include "sprite/nine_slice.h"
#include "sprite_test_support.h"

namespace {

using sprite_test::MakeSprite;
using sprite_test::MaskBit;
using sprite_test::MaskedSprite;
using sprite_test::Picture;

// Checks collision masks and bounding boxes on small sprites whose pixels are drawn as text
// pictures. MakeSprite gives a sprite with bitmaps and a full box, MaskedSprite also runs
// BuildMasks, and MaskBit reads a pixel through GetMaskData, so it exercises the choice of mask as
// well as its bits. SetCollisionMask sets box and masks together, ComputeBoundingBox derives the
// box and radius, and GetScaledBBox maps the box to a drawn size. Boxes are stored with inclusive
// right and bottom edges. Tests that lend a sprite local page entries or mask bytes take the
// pointers back before the sprite is destroyed.
TEST(SpriteMaskLayout, TenPixelRowsTakeTwoBytes) {
  auto s = MaskedSprite({{"#........#", "#.........", ".........."}});
  ASSERT_EQ(s->MaskCount(), 1);
  ASSERT_TRUE(s->masksBuilt);
  const std::vector<uint8_t>& bits = s->masks[0].bits;
  // A row takes (10 + 7) / 8 = 2 bytes, so row y starts at byte 2 * y. Pixel x lies in byte x / 8
  // of its row under 0x80 >> (x % 8): x = 9 gives byte 1 and 0x40.
  ASSERT_EQ(bits.size(), 6u) << "stride 2 x 3 rows";
  EXPECT_EQ(bits[0], 0x80) << "pixel (0, 0): bit 7 of byte 0";
  EXPECT_EQ(bits[1], 0x40) << "pixel (9, 0): bit 6 of byte 1, padding clear";
  EXPECT_EQ(bits[2], 0x80) << "pixel (0, 1): bit 7 of byte 2";
  EXPECT_EQ(bits[3], 0x00);
  EXPECT_EQ(bits[4], 0x00);
  EXPECT_EQ(bits[5], 0x00);
  EXPECT_TRUE(MaskBit(*s, 0, 9, 0));
  EXPECT_FALSE(MaskBit(*s, 0, 8, 0));
}

TEST(SpriteMaskLayout, AlphaOneIsSolid) {
  auto s = MaskedSprite({{"1.#."}});
  // Columns 0 and 2 are set, 0x80 | 0x20 = 0xA0, so the faintest non-zero alpha counts as much as
  // an opaque pixel.
  EXPECT_EQ(s->masks[0].bits[0], 0xA0);
}

TEST(SpriteMaskChoice, BuiltMasksWrapAndCanBeShared) {
  auto s = MaskedSprite({{"#..."}, {".#.."}, {"..#."}});
  ASSERT_EQ(s->MaskCount(), 3);
  const struct {
    int32_t frame;
    int32_t column;
  } cases[] = {{0, 0}, {1, 1}, {2, 2}, {3, 0}, {4, 1}, {-1, 2}, {-3, 0}, {-4, 2}};
  // Frame i has its only solid pixel in column i, so the column tells which mask was read. The
  // index wraps to a non-negative remainder: 4 gives 1, and -4 gives 2.
  for (const auto& c : cases) EXPECT_TRUE(MaskBit(*s, c.frame, c.column, 0)) << "frame " << c.frame;
  s->maskPerFrame = false;
  // With maskPerFrame off, the frame number is ignored and mask 0 is returned; the other masks
  // still exist.
  for (int32_t frame : {0, 1, 2, -1}) EXPECT_EQ(s->GetMaskData(frame), s->masks[0].bits.data()) << frame;
}

TEST(SpriteMaskChoice, StoredMasksStayInsideTheirBlock) {
  CSprite s;
  s.width = 10;
  s.height = 2;
  s.frameCount = 4;
  const std::vector<uint8_t> block = {1, 2, 3, 4, 5, 6, 7, 8};  // two masks of 4 bytes
  EXPECT_EQ(s.GetMaskData(0), nullptr) << "no masks at all";
  s.maskData = block.data();
  s.maskDataSize = block.size();
  // The size of a stored mask comes from the sprite's dimensions, 2 bytes a row times 2 rows, and
  // storedMaskCount is what the frame number wraps by.
  s.storedMaskCount = 2;
  EXPECT_EQ(s.GetMaskData(0), block.data());
  EXPECT_EQ(s.GetMaskData(3), block.data() + 4) << "frame 3 wraps to mask 1";
  EXPECT_EQ(s.GetMaskData(-2), block.data());
  s.maskPerFrame = false;
  EXPECT_EQ(s.GetMaskData(3), block.data()) << "one mask for every frame";
  s.maskPerFrame = true;
  // Mask 1 covers bytes 4 to 7 and needs a block of 8, while mask 0 still fits into 7.
  s.maskDataSize = 7;
  EXPECT_EQ(s.GetMaskData(1), nullptr) << "mask 1 would reach past the block";
  EXPECT_EQ(s.GetMaskData(0), block.data());
  s.height = 3;  // refilled with larger frames: the old block no longer holds a mask
  s.maskDataSize = block.size();
  // Three rows make a mask 6 bytes long, so mask 1 would cover bytes 6 to 11 of an 8-byte block.
  EXPECT_EQ(s.GetMaskData(1), nullptr);
  // The sprite only borrows the block, which is declared after it and so is destroyed before it.
  s.maskData = nullptr;
}

TEST(SpriteMaskChoice, ABuiltMaskShorterThanItsFrameIsNone) {
  CSprite s;
  s.width = 8;
  s.height = 4;
  s.frameCount = 1;
  // An 8 x 4 frame needs 4 bytes and this mask has one. A short mask is refused as a whole, so
  // callers cannot read past its end.
  s.masks.push_back(SpriteMask{{0xFF}});
  EXPECT_EQ(s.GetMaskData(0), nullptr);
  s.masks[0].bits.resize(4);
  EXPECT_EQ(s.GetMaskData(0), s.masks[0].bits.data());
}

TEST(SpriteBuildMasks, OnlyPreciseRunTimeBitmapSpritesBuildMasks) {
  const Picture picture = {"##", "##"};
  TPE page;
  const struct {
    const char* what;
    // The lambdas capture nothing, so they convert to plain function pointers; that is why the
    // page entry is passed in as a parameter.
    void (*change)(CSprite*, TPE*);
    bool built;
  } cases[] = {
      {"precise, own bitmaps", [](CSprite*, TPE*) {}, true},
      {"rectangle kind", [](CSprite* s, TPE*) { s->collisionKind = SPRITE_COLLISION_RECTANGLE; }, false},
      {"not transparent", [](CSprite* s, TPE*) { s->transparent = false; }, false},
      {"vector", [](CSprite* s, TPE*) { s->type = SPRITE_TYPE_VECTOR; }, false},
      {"no bitmaps", [](CSprite* s, TPE*) { s->bitmapCount = 0; }, false},
      {"pages of the data file", [](CSprite* s, TPE* p) { s->tpes.assign(1, p); }, false},
      {"owned pages", [](CSprite* s, TPE* p) { s->tpes.assign(1, p), s->tpesOwned = true; }, true},
  };
  for (const auto& c : cases) {
    auto s = MaskedSprite({picture});
    // Masks must exist before the change, otherwise a false result below would not show that
    // BuildMasks drops old ones when a condition fails.
    ASSERT_TRUE(s->masksBuilt);
    c.change(s.get(), &page);
    s->BuildMasks();
    EXPECT_EQ(s->masksBuilt, c.built) << c.what;
    EXPECT_EQ(s->GetMaskData(0) != nullptr, c.built) << c.what << ": old masks are freed";
    // page is a local, so the sprite must not go out of scope still listing it as an owned entry.
    // The type is put back for the same clean-up.
    s->tpes.clear();
    s->tpesOwned = false;
    s->type = SPRITE_TYPE_BITMAP;
  }
}

TEST(SpriteSetCollisionMask, SharedMasksJoinFrameZero) {
  const std::vector<Picture> frames = {{"#...", "...."}, {".#..", "...."}, {"....", "...#"}};
  for (bool separate : {true, false}) {
    auto s = MakeSprite(frames);
    // With separate off, frame 0 is merged into the later masks but they are not merged with one
    // another: mask 2 holds the pixels of frames 0 and 2.
    s->SetCollisionMask(separate, SPRITE_BBOX_FULL, {}, 0, 0);
    ASSERT_EQ(s->MaskCount(), 3);
    EXPECT_TRUE(MaskBit(*s, 0, 0, 0));
    EXPECT_FALSE(MaskBit(*s, 0, 1, 0));
    EXPECT_TRUE(MaskBit(*s, 1, 1, 0));
    EXPECT_TRUE(MaskBit(*s, 2, 3, 1));
    EXPECT_EQ(MaskBit(*s, 1, 0, 0), !separate) << "frame 0's pixel in mask 1";
    EXPECT_EQ(MaskBit(*s, 2, 0, 0), !separate) << "frame 0's pixel in mask 2";
    EXPECT_FALSE(MaskBit(*s, 2, 1, 0)) << "frame 1's pixel stays out of mask 2";
    // Joining changes the bits only; frames still pick their own mask in both runs.
    EXPECT_TRUE(s->maskPerFrame);
  }
}

TEST(SpriteSetCollisionMask, BoxModes) {
  const Picture picture = {"........", "..1.....", "...#....", "........"};
  // Pixel (2, 1) has alpha 1 and pixel (3, 2) alpha 255. The tolerance sits in the top byte, like
  // alpha in a pixel, and a pixel counts when its alpha is greater, so at tolerance 1 only (3, 2)
  // remains and the box shrinks to that pixel.
  const struct {
    const char* what;
    int32_t mode;
    SpriteBox rect;
    uint32_t tolerance;
    SpriteBox box;
  } cases[] = {
      {"automatic, tolerance 0 counts alpha 1", SPRITE_BBOX_AUTOMATIC, {}, 0, {2, 1, 3, 2}},
      {"automatic, tolerance 1 does not", SPRITE_BBOX_AUTOMATIC, {}, 1u << 24, {3, 2, 3, 2}},
      {"automatic, tolerance 255 counts nothing", SPRITE_BBOX_AUTOMATIC, {}, 255u << 24, {0, 0, 0, 0}},
      {"full", SPRITE_BBOX_FULL, {}, 0, {0, 0, 7, 3}},
      {"manual, clamped", SPRITE_BBOX_MANUAL, {-5, 1, 1000, 1000}, 0, {0, 1, 7, 3}},
      {"manual, inside", SPRITE_BBOX_MANUAL, {1.5f, 1, 6, 2}, 0, {1.5f, 1, 6, 2}},
      {"an unknown mode keeps the box", 7, {}, 0, {1, 1, 2, 2}},
  };
  for (const auto& c : cases) {
    auto s = MakeSprite({picture});
    // This starting box differs from the other expected boxes, so the unknown mode passes only if
    // the box is left alone.
    s->bbox_left = s->bbox_top = 1;
    s->bbox_right = s->bbox_bottom = 2;
    s->SetCollisionMask(true, c.mode, c.rect, 0, c.tolerance);
    EXPECT_EQ(s->bboxMode, c.mode) << c.what;
    EXPECT_EQ(s->bbox_left, c.box.left) << c.what;
    EXPECT_EQ(s->bbox_top, c.box.top) << c.what;
    EXPECT_EQ(s->bbox_right, c.box.right) << c.what;
    EXPECT_EQ(s->bbox_bottom, c.box.bottom) << c.what;
    // Pixel (2, 1) is the faint one, so it stays in the mask even at tolerance 255, where the
    // automatic box is empty.
    EXPECT_TRUE(MaskBit(*s, 0, 2, 1)) << c.what << ": the mask ignores the tolerance";
  }
  // The limits come from the frame size: in a 32 x 32 frame, 1000 is cut to 31, and the 3 inside
  // the range is kept.
  auto big = MakeSprite({Picture(32, std::string(32, '.'))});
  big->SetCollisionMask(true, SPRITE_BBOX_MANUAL, {-5, 3, 1000, 1000}, 0, 0);
  EXPECT_EQ(big->bbox_left, 0);
  EXPECT_EQ(big->bbox_top, 3);
  EXPECT_EQ(big->bbox_right, 31);
  EXPECT_EQ(big->bbox_bottom, 31);
}

TEST(SpriteSetCollisionMask, EllipseAndDiamondKindsFillTheBox) {
  auto s = MakeSprite({Picture(10, std::string(10, '.'))});
  // The picture is clear, so set bits come from the shape alone. The box 0 to 9 has its centre at
  // 4.5 and a half size of 5: pixel 0 lies 0.9 from the centre and pixel 4 lies 0.1. The corner
  // gives 0.81 + 0.81, which is outside.
  s->SetCollisionMask(true, SPRITE_BBOX_MANUAL, {0, 0, 9, 9}, 2, 0);
  EXPECT_TRUE(MaskBit(*s, 0, 0, 4)) << "0.9^2 + 0.1^2 < 1";
  EXPECT_FALSE(MaskBit(*s, 0, 0, 0));
  EXPECT_TRUE(MaskBit(*s, 0, 4, 4));
  EXPECT_TRUE(MaskBit(*s, 0, 9, 5));
  // Kind 3 adds the two distances without squaring them, so (1, 4) is inside at 0.8 and (1, 1) is
  // outside at 1.4.
  s->SetCollisionMask(true, SPRITE_BBOX_MANUAL, {0, 0, 9, 9}, 3, 0);
  EXPECT_TRUE(MaskBit(*s, 0, 4, 4));
  EXPECT_TRUE(MaskBit(*s, 0, 1, 4)) << "0.7 + 0.1 < 1";
  EXPECT_FALSE(MaskBit(*s, 0, 1, 1)) << "0.7 + 0.7";
  EXPECT_FALSE(MaskBit(*s, 0, 0, 0));
  // Another kind: every bit clear, whatever the pixels.
  auto solid = MakeSprite({{"####", "####"}});
  solid->SetCollisionMask(true, SPRITE_BBOX_FULL, {}, 5, 0);
  // An unknown kind still leaves a mask in place, only an empty one; kind 1 leaves none.
  ASSERT_NE(solid->GetMaskData(0), nullptr);
  EXPECT_EQ(solid->masks[0].bits, (std::vector<uint8_t>{0, 0}));
}

TEST(SpriteSetCollisionMask, AShapeNeverSpillsPastTheFrame) {
  // A box that reaches past the frame (kept by an unknown mode): the rows
  // and columns outside the frame set no bit, the padding stays clear.
  auto s = MakeSprite({{"...", "..."}});
  s->bbox_left = -4;
  s->bbox_top = -4;
  s->bbox_right = 12;
  s->bbox_bottom = 12;
  s->SetCollisionMask(true, 9, {}, 2, 0);
  ASSERT_EQ(s->masks[0].bits.size(), 2u);
  // Three pixels use bits 7 to 5 of their row byte, so 0x1F picks the five padding bits.
  for (uint8_t b : s->masks[0].bits) EXPECT_EQ(b & 0x1F, 0) << "padding bits";
}

TEST(SpriteSetCollisionMask, KindOneFreesTheMasks) {
  auto s = MaskedSprite({{"##", "##"}});
  ASSERT_TRUE(s->masksBuilt);
  // The masks were there before the call, so the zero count afterwards shows that they were
  // released.
  s->SetCollisionMask(true, SPRITE_BBOX_FULL, {}, 1, 0);
  EXPECT_FALSE(s->masksBuilt);
  EXPECT_EQ(s->MaskCount(), 0);
  EXPECT_EQ(s->GetMaskData(0), nullptr);
}

TEST(SpriteSetCollisionMask, PagesOfTheDataFileKeepBoxAndStoredMasks) {
  CSprite s;
  s.width = 8;
  s.height = 1;
  s.frameCount = 1;
  s.fromDataFile = true;
  TPE page;
  s.tpes.assign(1, &page);
  const uint8_t stored[] = {0x81};
  s.maskData = stored;
  s.maskDataSize = 1;
  s.storedMaskCount = 1;
  s.bbox_left = 1;
  s.bbox_right = 6;
  // Both the full box and the ellipse are refused: the mode ends as automatic, the box stays 1 to
  // 6 instead of 0 to 7, and the stored byte is still the mask.
  s.SetCollisionMask(true, SPRITE_BBOX_FULL, {}, 2, 0);
  EXPECT_EQ(s.bboxMode, SPRITE_BBOX_AUTOMATIC);
  EXPECT_EQ(s.bbox_left, 1);
  EXPECT_EQ(s.bbox_right, 6);
  EXPECT_EQ(s.GetMaskData(0), stored);
  // page and stored are declared after s and so go first; the sprite must let go of both.
  s.tpes.clear();
  s.maskData = nullptr;
  // Only bitmap sprites change at all.
  auto vector_sprite = MakeSprite({{"##"}});
  vector_sprite->type = SPRITE_TYPE_VECTOR;
  // A bitmap sprite would get a left edge of 1 and a mask from this call.
  vector_sprite->SetCollisionMask(true, SPRITE_BBOX_MANUAL, {1, 0, 1, 0}, 0, 0);
  EXPECT_EQ(vector_sprite->bbox_left, 0);
  EXPECT_EQ(vector_sprite->MaskCount(), 0);
}

TEST(SpriteSetCollisionMask, OwnedPagesAreTrimmedOnceWhateverTheRuns) {
  auto s = MakeSprite({{"....", ".##.", "...."}, {"....", "....", "...."}});
  TPE pages[2];
  for (TPE& p : pages) {
    p.srcX = 100;
    p.srcY = 50;
    p.srcW = p.targetW = 4;
    p.srcH = p.targetH = 3;
  }
  s->tpes = {&pages[0], &pages[1]};
  s->tpesOwned = true;
  // The second run must give the same numbers. Trimming the already trimmed entry again would move
  // srcX from 101 to 102.
  for (int run = 0; run < 2; ++run) {
    s->SetCollisionMask(true, SPRITE_BBOX_AUTOMATIC, {}, 0, 0);
    // The solid pixels are columns 1 and 2 of row 1, so the source moves by (1, 1) from (100, 50)
    // and shrinks to 2 x 1, and the target offset records the same (1, 1).
    EXPECT_EQ(pages[0].srcX, 101) << run;
    EXPECT_EQ(pages[0].srcY, 51) << run;
    EXPECT_EQ(pages[0].srcW, 2) << run;
    EXPECT_EQ(pages[0].srcH, 1) << run;
    EXPECT_EQ(pages[0].targetX, 1) << run;
    EXPECT_EQ(pages[0].targetY, 1) << run;
    EXPECT_EQ(pages[0].targetW, 2) << run;
    EXPECT_EQ(pages[0].targetH, 1) << run;
    // A clear frame: a one-pixel target, its source rectangle whole.
    EXPECT_EQ(pages[1].srcX, 100) << run;
    EXPECT_EQ(pages[1].srcW, 4) << run;
    EXPECT_EQ(pages[1].targetX, 0) << run;
    EXPECT_EQ(pages[1].targetW, 1) << run;
    EXPECT_EQ(pages[1].targetH, 1) << run;
  }
  // The entries are locals although the sprite is marked as their owner, so both the list and the
  // mark are cleared before it is destroyed.
  s->tpes.clear();
  s->tpesOwned = false;
}

TEST(SpriteBoundingBox, EachModeGivesItsBox) {
  // The solid pixels are (2, 1) in frame 0 and (4, 2) in frame 1, so the automatic box has to join
  // both frames to reach 2, 1, 4, 2.
  const std::vector<Picture> frames = {{"......", "..#...", "......"}, {"......", "......", "....#."}};
  const struct {
    const char* what;
    int32_t mode;
    bool transparent;
    SpriteBox box;
  } cases[] = {
      {"automatic over every frame", SPRITE_BBOX_AUTOMATIC, true, {2, 1, 4, 2}},
      {"full", SPRITE_BBOX_FULL, true, {0, 0, 5, 2}},
      {"automatic, not transparent", SPRITE_BBOX_AUTOMATIC, false, {0, 0, 5, 2}},
      {"manual keeps its box", SPRITE_BBOX_MANUAL, true, {1, 1, 1, 1}},
  };
  for (const auto& c : cases) {
    auto s = MakeSprite(frames);
    s->bbox_left = s->bbox_top = s->bbox_right = s->bbox_bottom = 1;
    s->bboxMode = c.mode;
    s->transparent = c.transparent;
    s->ComputeBoundingBox();
    EXPECT_EQ(s->bbox_left, c.box.left) << c.what;
    EXPECT_EQ(s->bbox_top, c.box.top) << c.what;
    EXPECT_EQ(s->bbox_right, c.box.right) << c.what;
    EXPECT_EQ(s->bbox_bottom, c.box.bottom) << c.what;
  }
  auto clear = MakeSprite({{"....", "...."}});
  clear->ComputeBoundingBox();
  // The search starts with left and top at the far edge and right and bottom at 0. With no pixel
  // found it stays inverted, left 3 and right 0, unlike the all-zero box that SetCollisionMask
  // gives when nothing counts.
  EXPECT_EQ(clear->bbox_left, 3) << "no opaque pixel: the starting box stays";
  EXPECT_EQ(clear->bbox_top, 1);
  EXPECT_EQ(clear->bbox_right, 0);
  EXPECT_EQ(clear->bbox_bottom, 0);
  auto none = MakeSprite({{"##"}});
  none->frameCount = 0;
  none->ComputeBoundingBox();
  EXPECT_EQ(none->bbox_right, 0) << "no frames";
  auto textures_only = MakeSprite({{"#."}});
  textures_only->FreeBitmaps();
  // A fraction cannot come from a pixel scan, so finding it unchanged shows that the box was not
  // recomputed.
  textures_only->bbox_right = 0.5f;
  textures_only->ComputeBoundingBox();
  EXPECT_EQ(textures_only->bbox_right, 0.5f) << "no bitmaps to be had: the box stays";
}

TEST(SpriteBoundingBox, TheRadiusReachesTheFarthestCorner) {
  const struct {
    int32_t w, h, ox, oy, radius;
  } cases[] = {{32, 48, 16, 48, 51}, {10, 10, 0, 0, 15}, {64, 64, 32, 32, 46}, {1, 1, 0, 0, 2}};
  for (const auto& c : cases) {
    CSprite s;
    s.width = c.w;
    s.height = c.h;
    s.xoffset = c.ox;
    s.yoffset = c.oy;
    // Manual mode leaves the box as it is, yet the radius is still worked out, from the frame size
    // and origin.
    s.bboxMode = SPRITE_BBOX_MANUAL;
    s.ComputeBoundingBox();
    EXPECT_EQ(s.boundingRadius, c.radius) << c.w << " x " << c.h;
  }
}

class ScaledBoxTest : public ::testing::Test {
 protected:
  // SetInclusiveBoxes changes flags in the global options, which would otherwise carry over into
  // later tests.
  void TearDown() override { GameOptions_Reset(); }
  // GetScaledBBox fills the caller's box and also returns its address, which is checked on each
  // call.
  static SpriteBox Scaled(const CSprite& s, float xs, float ys) {
    SpriteBox b;
    EXPECT_EQ(s.GetScaledBBox(&b, xs, ys), &b);
    return b;
  }
  static void Expect(const SpriteBox& b, float l, float t, float r, float bottom, const char* what) {
    EXPECT_FLOAT_EQ(b.left, l) << what;
    EXPECT_FLOAT_EQ(b.top, t) << what;
    EXPECT_FLOAT_EQ(b.right, r) << what;
    EXPECT_FLOAT_EQ(b.bottom, bottom) << what;
  }
};

TEST_F(ScaledBoxTest, PlainBoxesScaleAboutTheOrigin) {
  CSprite s;
  s.width = s.height = 16;
  s.bbox_right = s.bbox_bottom = 15;
  s.xoffset = s.yoffset = 8;
  // The inclusive edge 15 becomes 16 before scaling. Across, (0 - 8) * 2 = -16 and (16 - 8) * 2 =
  // 16; down, the negative scale turns -8 and 8 round, and the edges are swapped so that top stays
  // below bottom in value.
  Expect(Scaled(s, 2, -1), -16, -8, 16, 8, "scale (2, -1)");
  sprite_test::SetInclusiveBoxes(true);
  // With the option on, one is taken off right and bottom after scaling, while left and top stay.
  Expect(Scaled(s, 2, -1), -16, -8, 15, 7, "inclusive boxes");
  sprite_test::SetInclusiveBoxes(false);
  s.nineSlice = new NineSlice();  // attached, not enabled
  s.nineSlice->left = s.nineSlice->right = 4;
  Expect(Scaled(s, 2, -1), -16, -8, 16, 8, "disabled nine-slice");
  s.bbox_left = 4;
  s.bbox_right = 11;
  // The edges 4 and 12 become 4 and -4 at scale -1, and swapping them puts the smaller one on the
  // left.
  Expect(Scaled(s, -1, 1), -4, -8, 4, 8, "mirrored");
}

TEST_F(ScaledBoxTest, NineSliceBoxesKeepTheirBorders) {
  CSprite s;
  s.width = 32;
  s.height = 32;
  s.nineSlice = new NineSlice();
  s.nineSlice->enabled = true;
  s.nineSlice->left = s.nineSlice->right = 8;
  s.nineSlice->top = s.nineSlice->bottom = 8;
  // At scale 2 the frame is drawn 64 wide, with borders still 8. The right border moves from 24 to
  // 56, so 28 becomes 60. The middle stretches from 16 to 48 pixels, so 16 becomes 8 + 8 * 3 = 32.
  const struct {
    const char* what;
    float l, r;     // box left and right + 1 (the mapped coordinates)
    float xscale;
    float out_l, out_r;
  } cases[] = {
      {"border edge 4 stays, 28 moves with the right border", 4, 28, 2, 4, 60},
      {"middle edge 16 stretches", 16, 28, 2, 32, 60},
      {"at scale 1 nothing moves", 4, 28, 1, 4, 28},
      // 12 wide: no middle, the right border from 8 on.
      {"drawn smaller than both borders", 4, 28, 12.0f / 32, 4, 12},
      // 6 wide: only the left border's first 6 pixels.
      {"drawn smaller than the left border", 4, 28, 6.0f / 32, 4, 6},
  };
  for (const auto& c : cases) {
    s.bbox_left = c.l;
    // The table holds the edge after the last pixel, while the sprite stores the last pixel
    // itself.
    s.bbox_right = c.r - 1;
    s.bbox_top = 0;
    s.bbox_bottom = 30;
    const SpriteBox b = Scaled(s, c.xscale, 1);
    EXPECT_FLOAT_EQ(b.left, c.out_l) << c.what;
    EXPECT_FLOAT_EQ(b.right, c.out_r) << c.what;
  }
  // The whole frame scales as a whole, then moves by the scaled origin.
  s.bbox_left = s.bbox_top = 0;
  s.bbox_right = s.bbox_bottom = 31;
  s.xoffset = 16;
  sprite_test::SetInclusiveBoxes(true);
  // The width 32 doubles to 64 and the origin 16 to 32, so the box runs from -32 to 32, and the
  // option takes one off the right and bottom.
  Expect(Scaled(s, 2, 0.5f), -32, 0, 31, 15, "the whole frame, inclusive");
  sprite_test::SetInclusiveBoxes(false);
  Expect(Scaled(s, 2, 0.5f), -32, 0, 32, 16, "the whole frame");
  Expect(Scaled(s, -2, 0.5f), -32, 0, 32, 16, "mirrored about the origin");
  s.xoffset = 0;
  // With the origin at 0, the right edge 32 * -2 = -64 becomes the left one.
  Expect(Scaled(s, -2, 0.5f), -64, 0, 0, 16, "mirrored, origin at the left");
}

}  // namespace
