// Textures on the recording device: CPU mips, the edge fill of copies, raw
// image blocks, read-back clipping and clipped writes, and the
// render-target stack.
#include <algorithm>
#include <cstring>
#include <numeric>
#include <utility>

#include "gfx/graphics.h"
#include "recording_fixture.h"

namespace gfx_test {
namespace {

using Graphics::BackendTexture;

class TextureTest : public RecordingTest {
 protected:
  void SetUp() override {
    RecordingTest::SetUp();
    Start();
  }
  // A texture of format 6 whose texel (x, y) holds bytes x, y, 7, 255.
  BackendTexture* Pattern(int32_t w, int32_t h) {
    BackendTexture* t = Graphics::CreateTexture(w, h, 0, 0, 6);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        uint8_t* p = t->cpu_pixels.data() + (static_cast<size_t>(y) * w + x) * 4;
        p[0] = static_cast<uint8_t>(x);
        p[1] = static_cast<uint8_t>(y);
        p[2] = 7;
        p[3] = 255;
      }
    return t;
  }
  const pal::RecordingGpuDevice::Texture& DeviceTexture(BackendTexture* t) {
    const auto* d = Gpu().FindTexture(t->gpu->texture);
    EXPECT_NE(d, nullptr);
    return *d;
  }
};

TEST_F(TextureTest, MipsAreMadeOnTheCpuAndAveragePairsOnceASideIsOne) {
  BackendTexture* t = Pattern(2000, 10);
  Graphics::PrepareTexture(t, true, 1);
  ASSERT_NE(t->gpu, nullptr);
  const auto& d = DeviceTexture(t);
  ASSERT_EQ(d.levels.size(), 11u);
  // Level 1 (1000 x 5) averages 2 x 2 blocks: red of pixel x is (2x + 2x + 1 + ...) / 4.
  EXPECT_EQ(d.levels[1][0], 0);       // (0 + 1 + 0 + 1) / 4
  EXPECT_EQ(d.levels[1][4], 2);       // (2 + 3 + 2 + 3) / 4
  EXPECT_EQ(d.levels[1][1], 0);       // green (0 + 0 + 1 + 1) / 4 truncates
  // Level 4 is 125 x 1; level 5 (62 x 1) averages two horizontal neighbours.
  const std::vector<uint8_t>& l4 = d.levels[4];
  const std::vector<uint8_t>& l5 = d.levels[5];
  ASSERT_EQ(l5.size(), 62u * 4);
  for (int x = 0; x < 62; ++x) EXPECT_EQ(l5[x * 4], (l4[2 * x * 4] + l4[(2 * x + 1) * 4]) / 2) << x;
  EXPECT_EQ(d.levels[10].size(), 4u);  // 1 x 1
  EXPECT_NE(t->gpu->flags & Graphics::kGpuHasMips, 0u);
  Graphics::FreeTexture(t);
}

TEST_F(TextureTest, MipKindsDecideWhetherARecordIsRemade) {
  BackendTexture* limited = Pattern(64, 64);
  limited->mip_limit = 3;
  Graphics::PrepareTexture(limited, true, 1);
  EXPECT_EQ(DeviceTexture(limited).levels.size(), 4u);
  // Bound with kind 0 afterwards: remade without mips.
  Graphics::PrepareTexture(limited, true, 0);
  EXPECT_EQ(DeviceTexture(limited).levels.size(), 1u);
  // A render target is not eligible and keeps its record under kind 1.
  BackendTexture* target = Graphics::CreateTexture(16, 16, 0, 0x2, 6);
  Graphics::PrepareTexture(target, true, -1);
  const pal::GpuTexture first = target->gpu->texture;
  Graphics::PrepareTexture(target, true, 1);
  EXPECT_EQ(target->gpu->texture.id, first.id);
  Graphics::FreeTexture(limited);
  Graphics::FreeTexture(target);
}

TEST_F(TextureTest, CopySurfaceRepeatsTheLastColumnRowAndCorner) {
  BackendTexture* t = Graphics::CreateTexture(16, 16, 0, 0, 12);
  std::vector<uint8_t> src(100);
  std::iota(src.begin(), src.end(), uint8_t{0});  // pixel (x, y) = 10y + x
  ASSERT_TRUE(Graphics::CopySurface(t, 10, 10, src.data(), src.size(), 12));
  auto at = [&](int x, int y) { return t->cpu_pixels.data()[static_cast<size_t>(y) * 16 + x]; };
  for (int y = 0; y < 10; ++y) EXPECT_EQ(at(10, y), 10 * y + 9) << y;
  for (int x = 0; x < 10; ++x) EXPECT_EQ(at(x, 10), 90 + x) << x;
  EXPECT_EQ(at(10, 10), 99);
  EXPECT_FALSE(Graphics::CopySurface(t, 10, 10, src.data(), 99, 12));  // too little data
  EXPECT_FALSE(Graphics::CopySurface(t, 10, 10, src.data(), src.size(), 6));  // other format
  Graphics::FreeTexture(t);
}

TEST_F(TextureTest, CpuCopiesStartZeroEvenWhereAFreedCopyWasWritten) {
  struct SizeCase {
    int32_t w, h, format;
    size_t bytes;
  };
  const SizeCase cases[] = {{16, 16, 6, 16 * 16 * 4}, {1024, 1024, 6, 1024 * 1024 * 4}, {300, 7, 12, 300 * 7}};
  for (const uint32_t flags : {0u, Graphics::kCreateDeferredClear}) {
    for (const SizeCase& c : cases) {
      // Twice: the second copy may be given the memory the first one filled.
      for (int round = 0; round < 2; ++round) {
        BackendTexture* t = Graphics::CreateTexture(c.w, c.h, 0, flags, c.format);
        ASSERT_EQ(t->cpu_pixels.size(), c.bytes) << c.w << "x" << c.h;
        EXPECT_EQ(t->cpu_pixels.pitch(), c.bytes / c.h);
        EXPECT_EQ(t->cpu_pixels.deferred(), flags != 0);
        EXPECT_EQ(t->upload_pixels, t->cpu_pixels.data());
        EXPECT_FALSE(t->cpu_pixels.deferred());  // read whole: settled
        const uint8_t* p = t->cpu_pixels.data();
        EXPECT_TRUE(std::all_of(p, p + c.bytes, [](uint8_t v) { return v == 0; }))
            << c.w << "x" << c.h << " " << round << " flags " << flags;
        std::memset(t->cpu_pixels.data(), 0xA5, c.bytes);
        Graphics::FreeTexture(t);
      }
    }
  }
  // Targets keep no CPU copy.
  BackendTexture* target = Graphics::CreateTexture(32, 32, 0, 0x2, 6);
  EXPECT_TRUE(target->cpu_pixels.empty());
  EXPECT_EQ(target->cpu_pixels.data(), nullptr);
  Graphics::FreeTexture(target);
}

TEST(TexelBlockTest, MovingHandsTheBytesOverAndLeavesTheSourceEmpty) {
  Graphics::TexelBlock a(64);
  ASSERT_EQ(a.size(), 64u);
  a.data()[63] = 9;
  const uint8_t* bytes = a.data();
  Graphics::TexelBlock b(std::move(a));
  EXPECT_EQ(b.data(), bytes);
  EXPECT_EQ(b.data()[63], 9);
  EXPECT_TRUE(a.empty());
  EXPECT_EQ(a.data(), nullptr);
  Graphics::TexelBlock c(8);
  c = std::move(b);  // c's own bytes are given back
  EXPECT_EQ(c.data(), bytes);
  EXPECT_EQ(c.size(), 64u);
  EXPECT_TRUE(b.empty());
  EXPECT_TRUE(Graphics::TexelBlock(0).empty());
  EXPECT_EQ(Graphics::TexelBlock(0).data(), nullptr);
}

// One step on a deferred block: a region overwritten with `value`, or
// reached (its bytes must read as written so far, then `value`, when not 0,
// goes into its first byte).
struct BlockStep {
  size_t top, bottom, begin, end;
  bool overwrite;
  uint8_t value;
};
struct BlockCase {
  const char* name;
  std::vector<BlockStep> steps;
};

TEST(TexelBlockTest, ADeferredBlockReadsAsZeroWhereverNothingWasWritten) {
  constexpr size_t kRows = 3, kPitch = 16;
  const BlockCase cases[] = {
      {"overwrites next to a span on both sides",
       {{0, 1, 4, 8, true, 1}, {0, 1, 8, 12, true, 2}, {0, 1, 0, 4, true, 3}}},
      {"gaps on both sides of a span", {{0, 2, 6, 8, true, 1}, {0, 1, 12, 14, true, 2}, {1, 2, 1, 2, true, 3}}},
      {"reads of bytes never reached", {{1, 3, 2, 10, false, 9}, {1, 2, 0, 16, false, 0}, {2, 3, 0, 16, false, 0}}},
      {"a read across a span keeps what it holds", {{2, 3, 4, 8, true, 5}, {2, 3, 0, 16, false, 6}}},
      {"an overwrite over a whole span", {{0, 1, 6, 8, true, 1}, {0, 1, 2, 12, true, 2}, {0, 1, 0, 16, false, 0}}},
      {"a read inside a span", {{1, 2, 0, 16, true, 4}, {1, 2, 3, 5, false, 8}, {1, 2, 0, 16, false, 0}}},
      {"empty regions reach nothing", {{0, 1, 5, 5, true, 7}, {1, 1, 0, 16, true, 7}, {0, 1, 3, 4, true, 1}}},
  };
  for (const BlockCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A block of the same size filled and freed first: the deferred one is
    // likely to be given its memory (a sanitizer fills new blocks anyway).
    {
      Graphics::TexelBlock dirty(kRows, kPitch);
      std::memset(dirty.data(), 0xA5, dirty.size());
    }
    Graphics::TexelBlock block = Graphics::TexelBlock::Deferred(kRows, kPitch);
    ASSERT_EQ(block.size(), kRows * kPitch);
    ASSERT_EQ(block.pitch(), kPitch);
    uint8_t model[kRows][kPitch] = {};
    for (const BlockStep& s : c.steps) {
      uint8_t* p = s.overwrite ? block.RegionToOverwrite(s.top, s.bottom, s.begin, s.end)
                               : block.Region(s.top, s.bottom, s.begin, s.end);
      EXPECT_EQ(p, block.address() + s.top * kPitch);
      for (size_t row = s.top; row < s.bottom; ++row, p += kPitch) {
        for (size_t i = s.begin; i < s.end; ++i) {
          if (s.overwrite) {
            p[i] = model[row][i] = s.value;
          } else {
            EXPECT_EQ(p[i], model[row][i]) << "row " << row << " byte " << i;
          }
        }
        if (!s.overwrite && s.value != 0 && s.begin < s.end) p[s.begin] = model[row][s.begin] = s.value;
      }
      EXPECT_TRUE(block.deferred());
    }
    const uint8_t* all = block.data();
    EXPECT_FALSE(block.deferred());
    for (size_t row = 0; row < kRows; ++row)
      for (size_t i = 0; i < kPitch; ++i)
        EXPECT_EQ(all[row * kPitch + i], model[row][i]) << "row " << row << " byte " << i;
    // Settled, the block hands out its bytes as they are.
    block.Region(0, kRows, 0, kPitch)[0] = 0x42;
    EXPECT_EQ(block.data()[0], 0x42);
  }
  // Moving a deferred block moves what it has still to zero.
  Graphics::TexelBlock a = Graphics::TexelBlock::Deferred(2, 8);
  a.RegionToOverwrite(0, 1, 0, 8)[3] = 0;
  Graphics::TexelBlock b(std::move(a));
  EXPECT_TRUE(a.empty());
  EXPECT_FALSE(a.deferred());
  ASSERT_TRUE(b.deferred());
  const uint8_t* bytes = b.data();
  EXPECT_TRUE(std::all_of(bytes + 8, bytes + 16, [](uint8_t v) { return v == 0; }));
  EXPECT_TRUE(Graphics::TexelBlock::Deferred(0, 16).empty());
  EXPECT_FALSE(Graphics::TexelBlock::Deferred(0, 16).deferred());
}

TEST_F(TextureTest, ADeferredCopyGoesToTheDeviceZeroedWhereNothingWasWritten) {
  for (int round = 0; round < 2; ++round) {
    // The first round's copy, filled and freed, may be the second one's memory.
    BackendTexture* t = Graphics::CreateTexture(8, 4, 0, Graphics::kCreateDeferredClear, 6);
    ASSERT_TRUE(t->cpu_pixels.deferred());
    // Texels (2, 1) to (3, 2) written; the rest never reached.
    uint8_t* p = t->cpu_pixels.RegionToOverwrite(1, 3, 8, 16) + 8;
    for (int row = 0; row < 2; ++row) std::memset(p + row * 32, 0x77, 8);
    Graphics::PrepareTexture(t, false, 0);
    ASSERT_NE(t->gpu, nullptr);
    EXPECT_FALSE(t->cpu_pixels.deferred());
    const std::vector<uint8_t>& level = DeviceTexture(t).levels.at(0);
    ASSERT_EQ(level.size(), 8u * 4u * 4u);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 8; ++x) {
        const bool written = x >= 2 && x < 4 && y >= 1 && y < 3;
        for (int i = 0; i < 4; ++i)
          EXPECT_EQ(level[(y * 8 + x) * 4 + i], written ? 0x77 : 0) << x << "," << y << " round " << round;
      }
    // A region update sends the copy's bytes of the region.
    t->cpu_pixels.data()[(3 * 8 + 7) * 4] = 0x11;
    EXPECT_TRUE(Graphics::UpdateTextureRegion(t, 6, 2, 2, 2));
    EXPECT_EQ(DeviceTexture(t).levels.at(0)[(3 * 8 + 7) * 4], 0x11);
    std::memset(t->cpu_pixels.data(), 0xA5, t->cpu_pixels.size());
    Graphics::FreeTexture(t);
  }
}

TEST_F(TextureTest, RawBlocksAreCheckedAgainstTheirSize) {
  std::vector<uint8_t> block(16 + 4 * 2 * 2);
  std::memcpy(block.data(), "RAW ", 4);
  const uint32_t header[3] = {4, 2, 1};  // 4 x 2, 16-bit pixels
  std::memcpy(block.data() + 4, header, 12);
  Graphics::TextureInfo info;
  BackendTexture* t = Graphics::CreateTextureFromImage(block.data(), block.size(), &info, true);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->format, 11);
  EXPECT_EQ(info.bits_per_pixel, 16);
  EXPECT_EQ(t->upload_pixels, block.data() + 16);  // used in place
  Graphics::FreeTexture(t);
  // A header announcing more pixels than the block holds is refused.
  const uint32_t too_big[3] = {4, 3, 1};
  std::memcpy(block.data() + 4, too_big, 12);
  EXPECT_EQ(Graphics::CreateTextureFromImage(block.data(), block.size(), &info, true), nullptr);
  const uint32_t huge[3] = {0x10000, 0x10000, 0};
  std::memcpy(block.data() + 4, huge, 12);
  EXPECT_EQ(Graphics::CreateTextureFromImage(block.data(), block.size(), &info, true), nullptr);
  EXPECT_EQ(Graphics::CreateTextureFromImage(block.data(), 12, &info, true), nullptr);
}

struct ReadCase {
  int32_t x, y, w, h;
  // Expected (red, green) of each returned pixel; -1 -1 for a zero pixel.
  std::vector<std::pair<int, int>> pixels;
};

TEST_F(TextureTest, ReadBackClipsToTheTextureAndKeepsPixelsInPlace) {
  BackendTexture* t = Pattern(10, 10);
  const ReadCase cases[] = {
      {-2, 0, 4, 1, {{-1, -1}, {-1, -1}, {0, 0}, {1, 0}}},
      {8, 8, 4, 4,
       {{8, 8}, {9, 8}, {-1, -1}, {-1, -1}, {8, 9}, {9, 9}, {-1, -1}, {-1, -1},
        {-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}}},
      {3, -1, 1, 2, {{-1, -1}, {3, 0}}},
  };
  for (const ReadCase& c : cases) {
    std::unique_ptr<uint8_t[]> px = Graphics::ReadSurfacePixels(t, c.x, c.y, c.w, c.h);
    ASSERT_NE(px, nullptr);
    for (size_t i = 0; i < c.pixels.size(); ++i) {
      const uint8_t* p = &px[i * 4];
      if (c.pixels[i].first < 0) {
        EXPECT_EQ(p[0] | p[1] | p[2] | p[3], 0) << c.x << "," << c.y << " pixel " << i;
      } else {
        EXPECT_EQ(p[0], c.pixels[i].first) << c.x << "," << c.y << " pixel " << i;
        EXPECT_EQ(p[1], c.pixels[i].second) << c.x << "," << c.y << " pixel " << i;
      }
    }
  }
  EXPECT_EQ(Graphics::ReadSurfacePixels(t, 10, 0, 4, 4), nullptr);
  EXPECT_EQ(Graphics::ReadSurfacePixels(t, -4, 0, 4, 4), nullptr);
  // A request whose size overflows 32 bits is refused, not wrapped.
  EXPECT_EQ(Graphics::ReadSurfacePixels(t, 0, 0, 0x10000, 0x10000), nullptr);
  Graphics::FreeTexture(t);
}

TEST_F(TextureTest, WritesTakeTheTopLeftOfALargerSourceRowByRow) {
  BackendTexture* t = Graphics::CreateTexture(10, 10, 0, 0x2, 12);
  std::vector<uint8_t> src(400);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 20; ++x) src[y * 20 + x] = static_cast<uint8_t>(y * 20 + x);
  Graphics::WriteSurfacePixels(src.data(), t, 20, 20);
  std::unique_ptr<uint8_t[]> px = Graphics::ReadSurfacePixels(t, 0, 0, 10, 10);
  ASSERT_NE(px, nullptr);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 10; ++x) EXPECT_EQ(px[y * 10 + x], static_cast<uint8_t>(y * 20 + x)) << x << "," << y;
  Graphics::FreeTexture(t);
}

TEST_F(TextureTest, TheTargetStackHoldsEightLevels) {
  for (int i = 0; i < 7; ++i) EXPECT_TRUE(Graphics::PushTargets()) << i;
  EXPECT_FALSE(Graphics::PushTargets());
  EXPECT_EQ(Graphics::TargetLevel(), 7);
  for (int i = 0; i < 9; ++i) Graphics::PopTargets();
  EXPECT_EQ(Graphics::TargetLevel(), 0);
}

TEST_F(TextureTest, ASurfaceSetAsTargetIsItsOwnDepthAndLeavesTheStages) {
  BackendTexture* surface = Graphics::CreateTexture(8, 8, 0, 0x2, 6);  // no depth buffer
  Graphics::SetTexture(2, surface, false);
  ASSERT_EQ(Graphics::StageTexture(2), surface);
  ASSERT_TRUE(Graphics::PushTargets());
  ASSERT_TRUE(Graphics::SetTarget(0, surface));
  EXPECT_EQ(Graphics::TargetSlot(1, 4), surface);
  EXPECT_EQ(Graphics::StageTexture(2), nullptr);
  EXPECT_EQ(Gpu().Bound().textures[2].id, Graphics::WhiteTexture()->gpu->texture.id);
  EXPECT_EQ(Gpu().Bound().targets[0].id, surface->gpu->texture.id);
  EXPECT_FALSE(Gpu().Bound().depth_target);  // no depth buffer: no depth
  // Bound as a target, it cannot be sampled unless forced.
  Graphics::SetTexture(3, surface, false);
  EXPECT_EQ(Graphics::StageTexture(3), nullptr);
  // Slot 0 made it the depth target too, and that test comes first.
  EXPECT_NE(Console().find("Trying to set texture that is also bound as depth buffer - bailing...\n"),
            std::string::npos);
  EXPECT_FALSE(Graphics::SetTarget(4, surface));
  Graphics::PopTargets();
  Graphics::FreeTexture(surface);
}

TEST_F(TextureTest, ALevelWithoutTargetsRendersIntoTheBackBuffer) {
  ASSERT_TRUE(Graphics::PushTargets());
  Graphics::SetTarget(0, nullptr);
  EXPECT_FALSE(Gpu().Bound().targets[0]);
  EXPECT_FALSE(Gpu().Bound().depth_target);
  Graphics::PopTargets();
}

}  // namespace
}  // namespace gfx_test
