// The compressed-texture decoders on hand-made blocks, the Morton helpers,
// twiddling and the legacy PVR header.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "gfx/texture_compressed.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes EtcBlock(uint32_t hi, uint32_t lo) {
  return {static_cast<uint8_t>(hi >> 24), static_cast<uint8_t>(hi >> 16), static_cast<uint8_t>(hi >> 8),
          static_cast<uint8_t>(hi),       static_cast<uint8_t>(lo >> 24), static_cast<uint8_t>(lo >> 16),
          static_cast<uint8_t>(lo >> 8),  static_cast<uint8_t>(lo)};
}

TEST(Etc1, IndividualAndDifferentialBlocks) {
  struct Case {
    const char* what;
    uint32_t hi, lo;
    int x, y;
    uint8_t r, g, b;
  };
  // Individual mode: R1 8 (136), R2 4 (68), G1 G2 0, B1 B2 0; table 0 {2, 8}.
  const uint32_t ind = (0x8u << 28) | (0x4u << 24);
  // Differential: R 16 (132) with delta -2 -> 14 (115); G 31 (255) delta 0;
  // B 0 delta +3 -> 3 (24); tables 7 {47, 183} and 1 {5, 17}; flip set.
  const uint32_t dif = (16u << 27) | (6u << 24) | (31u << 19) | (0u << 16) | (0u << 11) | (3u << 8) | (7u << 5) |
                       (1u << 2) | 2u | 1u;
  const std::vector<Case> cases = {
      {"individual, selector 0 adds a", ind, 0x00000000, 0, 0, 138, 2, 2},
      {"individual, right sub-block without flip", ind, 0x00000000, 3, 0, 70, 2, 2},
      // Pixel (1, 0) is index 4: lsb bit 4 set, msb clear -> selector 1 (+b).
      {"individual, selector 1 adds b", ind, 1u << 4, 1, 0, 144, 8, 8},
      // Pixel (0, 1) is index 1: msb bit 17 -> selector 2 (-a).
      {"individual, selector 2 subtracts a and clamps", ind, 1u << 17, 0, 1, 134, 0, 0},
      // Pixel (2, 2) is index 10: both bits -> selector 3 (-b).
      {"individual, selector 3 subtracts b", ind, (1u << 26) | (1u << 10), 2, 2, 60, 0, 0},
      {"differential with flip, top sub-block", dif, 0, 3, 1, 179, 255, 47},
      {"differential with flip, bottom sub-block", dif, 0, 0, 2, 120, 255, 29},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes block = EtcBlock(c.hi, c.lo);
    uint8_t out[4 * 4 * 4] = {};
    ETC1_Decompress(block.data(), 4, 4, out);
    const uint8_t* p = out + (c.y * 4 + c.x) * 4;
    EXPECT_EQ(p[0], c.r);
    EXPECT_EQ(p[1], c.g);
    EXPECT_EQ(p[2], c.b);
    EXPECT_EQ(p[3], 255);
  }
}

TEST(Etc1, SmallAndUnalignedImagesCopyOnlyTheVisiblePart) {
  // Two blocks side by side (a 6 x 3 image): red-ish and green-ish.
  Bytes data = EtcBlock(0xF0000000u, 0);
  const Bytes second = EtcBlock(0x00F00000u, 0);
  data.insert(data.end(), second.begin(), second.end());
  std::vector<uint8_t> out(6 * 3 * 4 + 8, 0xEE);
  ETC1_Decompress(data.data(), 6, 3, out.data());
  EXPECT_EQ(out[0], 255);      // (0, 0) red from the first block
  EXPECT_EQ(out[4 * 4 + 1], 255) << "(4, 0) from the second block";
  EXPECT_EQ(out[(2 * 6 + 5) * 4 + 1], 255) << "(5, 2), the last visible pixel";
  EXPECT_EQ(out[6 * 3 * 4], 0xEE) << "nothing past the image is written";
  uint8_t tiny[2 * 2 * 4 + 4];
  std::memset(tiny, 0xEE, sizeof tiny);
  ETC1_Decompress(EtcBlock(0xF0000000u, 0).data(), 2, 2, tiny);
  EXPECT_EQ(tiny[12], 255);
  EXPECT_EQ(tiny[16], 0xEE) << "a 2 x 2 image is cut from its 4 x 4 block";
}

// A PVRTC block: modulation word, colour word (mode in bit 0).
Bytes PvrBlock(uint32_t mod, uint32_t colour) {
  Bytes b(8);
  std::memcpy(b.data(), &mod, 4);
  std::memcpy(b.data() + 4, &colour, 4);
  return b;
}

// Four equal blocks: a 2 x 2-block image whose interpolation is flat.
Bytes FourOf(const Bytes& block) {
  Bytes out;
  for (int i = 0; i < 4; ++i) out.insert(out.end(), block.begin(), block.end());
  return out;
}

TEST(Pvrtc, ColoursAndModulationWeightsOnFlatImages) {
  // Colour A opaque black (0x8000), colour B opaque white (0xFFFF).
  const uint32_t opaque = 0x8000u | (0xFFFFu << 16);
  // A translucent: alpha 3 (of 7), red 15, green 0, blue 0 -> ARGB3443 0x3F00;
  // B translucent: alpha 7, blue 15 -> 0x700F.
  const uint32_t translucent = (0x3F00u) | (0x700Fu << 16);
  struct Case {
    const char* what;
    uint32_t mod, colour;
    uint8_t r, g, b, a;
  };
  const std::vector<Case> cases = {
      {"weight 0: colour A", 0x00000000, opaque, 0, 0, 0, 255},
      {"weight 3/8", 0x55555555, opaque, 96, 96, 96, 255},
      {"weight 5/8", 0xAAAAAAAA, opaque, 159, 159, 159, 255},
      {"weight 8/8: colour B", 0xFFFFFFFF, opaque, 255, 255, 255, 255},
      {"punch-through 1: half", 0x55555555, opaque | 1u, 128, 128, 128, 255},
      {"punch-through 2: half and transparent", 0xAAAAAAAA, opaque | 1u, 128, 128, 128, 0},
      {"translucent colour A", 0x00000000, translucent, 255, 0, 0, 109},
      {"translucent colour B", 0xFFFFFFFF, translucent, 0, 0, 255, 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes data = FourOf(PvrBlock(c.mod, c.colour));
    std::vector<uint8_t> out(8 * 8 * 4);
    PVRTC_Decompress(data.data(), false, 8, 8, 0, out.data());
    for (size_t i = 0; i < out.size(); i += 4) {
      ASSERT_EQ(out[i], c.r) << "pixel " << i / 4;
      ASSERT_EQ(out[i + 1], c.g);
      ASSERT_EQ(out[i + 2], c.b);
      ASSERT_EQ(out[i + 3], c.a);
    }
  }
}

TEST(Pvrtc, BlockCentresTakeTheirOwnBlocksColour) {
  // Four blocks, each a different opaque colour A (weight 0): at a block's
  // centre pixel (2, 2) the bilinear weights are all its own. Blocks are in
  // Morton order: (0,0), (1,0), (0,1), (1,1).
  const uint32_t red = 0x8000u | (0x1Fu << 10), green = 0x8000u | (0x1Fu << 5), blue = 0x8000u | 0x1Eu;
  const uint32_t white = 0xFFFEu;
  Bytes data;
  for (uint32_t c : {red, green, blue, white}) {
    const Bytes b = PvrBlock(0, c);
    data.insert(data.end(), b.begin(), b.end());
  }
  std::vector<uint8_t> out(8 * 8 * 4);
  PVRTC_Decompress(data.data(), false, 8, 8, 0, out.data());
  auto at = [&](int x, int y) { return Bytes(out.begin() + (y * 8 + x) * 4, out.begin() + (y * 8 + x) * 4 + 4); };
  EXPECT_EQ(at(2, 2), (Bytes{255, 0, 0, 255}));
  EXPECT_EQ(at(6, 2), (Bytes{0, 255, 0, 255}));
  EXPECT_EQ(at(2, 6), (Bytes{0, 0, 255, 255}));
  EXPECT_EQ(at(6, 6), (Bytes{255, 255, 255, 255}));
  EXPECT_EQ(at(4, 2), (Bytes{128, 128, 0, 255})) << "half-way between red and green";
}

TEST(Pvrtc, TwoBitDirectModulation) {
  // One bit a pixel: the first row's even pixels take colour B.
  const Bytes data = FourOf(PvrBlock(0x55u, 0x8000u | (0xFFFFu << 16)));
  std::vector<uint8_t> out(16 * 8 * 4);
  PVRTC_Decompress(data.data(), true, 16, 8, 0, out.data());
  EXPECT_EQ(out[0], 255);
  EXPECT_EQ(out[4], 0);
  EXPECT_EQ(out[8], 255);
  EXPECT_EQ(out[(1 * 16) * 4], 0) << "the block's second row has no bits set";
  EXPECT_EQ(out[(4 * 16 + 8) * 4], 255) << "the next blocks repeat the pattern";
}

// Interpolated two-bit blocks: even rows store weight 8, odd rows weight 0.
// An unstored pixel averages its stored neighbours, the ones above the top
// row coming from the block below it (the image wraps), in the direction(s)
// the block's flag bits choose; the flag bits take the value of the bit above.
TEST(Pvrtc, TwoBitInterpolatedModulation) {
  const uint32_t colours = 0x8000u | (0xFFFFu << 16) | 1u;  // black A, white B, interpolated
  struct Case {
    const char* what;
    uint32_t mod;
    int x, y;
    uint8_t red;
  };
  const Case cases[] = {
      {"both: a stored pixel", 0x00FF00FEu, 0, 0, 255},
      {"both: four neighbours, two across the wrap", 0x00FF00FEu, 1, 0, 128},
      {"both: odd row", 0x00FF00FEu, 0, 1, 128},
      {"both: a stored pixel of an odd row", 0x00FF00FEu, 1, 1, 0},
      {"horizontal", 0x00EF00FFu, 1, 0, 255},
      {"horizontal: odd row, the left neighbour in the other block", 0x00EF00FFu, 0, 1, 0},
      {"horizontal: the right neighbour in the next block", 0x00EF00FFu, 7, 0, 255},
      {"vertical", 0x00FF00FFu, 1, 0, 0},
      {"vertical: odd row", 0x00FF00FFu, 0, 1, 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes data = FourOf(PvrBlock(c.mod, colours));
    std::vector<uint8_t> out(16 * 8 * 4);
    PVRTC_Decompress(data.data(), true, 16, 8, 0, out.data());
    EXPECT_EQ(out[(c.y * 16 + c.x) * 4], c.red);
    EXPECT_EQ(out[(c.y * 16 + c.x) * 4 + 3], 255);
  }
}

TEST(Morton, InterleaveAndTwiddle) {
  struct Case {
    uint16_t x, y;
    uint32_t index;
  };
  for (const Case& c : {Case{0, 0, 0}, Case{1, 0, 1}, Case{0, 1, 2}, Case{3, 3, 15}, Case{5, 2, 0b011001},
                        Case{0xFFFF, 0, 0x55555555}, Case{0, 0xFFFF, 0xAAAAAAAA}}) {
    EXPECT_EQ(Morton_Interleave(c.x, c.y), c.index) << c.x << "," << c.y;
    uint16_t x = 0, y = 0;
    Morton_Deinterleave(c.index, &x, &y);
    EXPECT_EQ(x, c.x);
    EXPECT_EQ(y, c.y);
  }
  // A 2 x 2 source repeated over 4 x 4, read in Morton order.
  const uint8_t src[4] = {1, 2, 3, 4};
  uint8_t dst[16] = {};
  Texture_Twiddle(dst, 4, 4, src, 2, 2, 1, true);
  const uint8_t expect[16] = {1, 2, 3, 4, 1, 2, 3, 4, 1, 2, 3, 4, 1, 2, 3, 4};
  EXPECT_EQ(std::memcmp(dst, expect, 16), 0);
  Texture_Twiddle(dst, 4, 1, src, 2, 2, 1, false);
  const uint8_t linear[4] = {1, 2, 1, 2};
  EXPECT_EQ(std::memcmp(dst, linear, 4), 0);
  for (uint32_t v : {1u, 2u, 1024u}) EXPECT_TRUE(IsPowerOfTwo(v)) << v;
  for (uint32_t v : {0u, 3u, 6u, 0xFFFFFFFFu}) EXPECT_FALSE(IsPowerOfTwo(v)) << v;
}

TEST(PvrHeader, SizesOfEveryLevel) {
  struct Case {
    int32_t w, h, minw, minh, bpp;
    bool mips;
    uint32_t data_size;
  };
  // 8 x 4 at 4 bpp with 8 x 8 minimum: 8x8, 8x8 (4x2), 8x8 (2x1), 8x8 (1x1): 4 x 32.
  for (const Case& c : {Case{8, 4, 8, 8, 4, true, 128}, Case{8, 4, 8, 8, 4, false, 32},
                        Case{4, 4, 1, 1, 32, true, 64 + 16 + 4}}) {
    const std::vector<uint8_t> h = PVR_CreateHeader(c.w, c.h, c.minw, c.minh, c.bpp, c.mips);
    ASSERT_EQ(h.size(), 52u + c.data_size);
    uint32_t words[13];
    std::memcpy(words, h.data(), sizeof words);
    EXPECT_EQ(words[0], 52u);
    EXPECT_EQ(words[1], static_cast<uint32_t>(c.h));
    EXPECT_EQ(words[2], static_cast<uint32_t>(c.w));
    EXPECT_EQ(words[5], c.data_size);
    EXPECT_EQ(words[6], static_cast<uint32_t>(c.bpp));
    EXPECT_EQ(words[12], 1u);
  }
}

}  // namespace
