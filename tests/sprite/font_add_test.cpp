// font_add on the DejaVu faces: metrics and kerning against FreeType's own
// figures, the file search and its failures, the glyph cache (cells laid out
// by the first glyph, rebuilt for a taller one, reused from the tail with a
// flush when the cell was drawn this frame, clipped to a texture smaller
// than a cell), SDF on and off, and the first/last clamps.
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "debug/debug_overlay.h"
#include "gfx/font_page_size.h"
#include "gfx/graphics.h"
#include "gfx/texture_table.h"
#include "sprite/font_effects.h"
#include "sprite/font_fixture.h"

namespace font_test {
namespace {

const char kDejaVuSans[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

int32_t FtCeil6(FT_Pos v) { return static_cast<int32_t>((v + 63) >> 6); }

// FreeType's own face at the size font_add sets.
class ReferenceFace {
 public:
  ReferenceFace(const char* path, float size) {
    ok_ = FT_Init_FreeType(&lib_) == 0 && FT_New_Face(lib_, path, 0, &face_) == 0 &&
          FT_Set_Char_Size(face_, 0, static_cast<FT_F26Dot6>(size * 64.0f), 96, 96) == 0 &&
          FT_Select_Charmap(face_, FT_ENCODING_UNICODE) == 0;
  }
  ~ReferenceFace() {
    if (face_ != nullptr) FT_Done_Face(face_);
    if (lib_ != nullptr) FT_Done_FreeType(lib_);
  }
  bool ok() const { return ok_; }
  FT_Face face() const { return face_; }
  FT_Glyph_Metrics Metrics(uint32_t ch) const {
    FT_Load_Char(face_, ch, FT_LOAD_DEFAULT);
    return face_->glyph->metrics;
  }
  int32_t Kerning(uint32_t previous, uint32_t ch) const {
    FT_Vector v{};
    FT_Get_Kerning(face_, FT_Get_Char_Index(face_, previous), FT_Get_Char_Index(face_, ch), FT_KERNING_DEFAULT, &v);
    return FtCeil6(v.x);
  }
  // The map's codes below U+10000.
  int32_t CodeCount() const {
    int32_t n = 0;
    FT_UInt index = 0;
    for (FT_ULong c = FT_Get_First_Char(face_, &index); index != 0; c = FT_Get_Next_Char(face_, c, &index))
      n += c < 0x10000 ? 1 : 0;
    return n;
  }

 private:
  FT_Library lib_ = nullptr;
  FT_Face face_ = nullptr;
  bool ok_ = false;
};

class FontAddTest : public FontLoadTest {
 protected:
  void SetUp() override {
    FontLoadTest::SetUp();
    ASSERT_TRUE(Load(GameWithPage())) << GameLoad_LastError();
  }
  void TearDown() override {
    Font_ResetTexturePageSize();
    Font_SetAddAntialias(true);
    FontLoadTest::TearDown();
  }
  static int32_t CellAlpha(const CFont* f, const CFontGlyph* g) {
    const Graphics::BackendTexture* t = f->cache.backendTexture;
    int32_t sum = 0;
    for (int32_t y = g->y; y < g->y + g->h; ++y)
      for (int32_t x = g->x; x < g->x + g->w; ++x) sum += t->cpu_pixels.data()[(static_cast<size_t>(y) * t->width + x) * 4 + 3];
    return sum;
  }
};

TEST_F(FontAddTest, MetricsAndKerningComeFromTheFace) {
  ReferenceFace ref(kDejaVuSans, 16.0f);
  ASSERT_TRUE(ref.ok());
  const int32_t index = Font_Add("DejaVuSans.ttf", 16.0f, false, true, 32, 127);
  ASSERT_GE(index, 0) << out_.Debugger();
  EXPECT_STREQ(Font_GetName(index), ("__newfont" + std::to_string(index)).c_str());
  CFont* f = Font_Get(index);
  ASSERT_NE(f, nullptr);
  EXPECT_TRUE(f->IsFreeType());
  EXPECT_STREQ(f->name, "DejaVuSans.ttf");
  EXPECT_TRUE(f->italic);
  EXPECT_EQ(f->antialias, 3);
  EXPECT_EQ(f->tpe, nullptr);
  EXPECT_GE(f->texture, 0);
  EXPECT_EQ(f->lineHeight, FtCeil6(ref.face()->size->metrics.height));
  // One entry per code below U+10000 plus the leading space.
  EXPECT_EQ(f->glyphCount, 1 + ref.CodeCount());
  for (int32_t i = 1; i < f->glyphCount; ++i) ASSERT_LE(f->glyphs[i - 1]->ch, f->glyphs[i]->ch);
  const FT_Pos asc = ref.face()->size->metrics.ascender;
  for (uint32_t ch : {uint32_t{'A'}, uint32_t{'g'}, uint32_t{'j'}, uint32_t{0xE9}}) {
    SCOPED_TRACE(ch);
    int32_t at = 0;
    for (int32_t i = 0; i < f->glyphCount; ++i)
      if (f->glyphs[i]->ch == ch) at = i;
    ASSERT_EQ(f->glyphs[at]->ch, ch);
    // Metrics (and kerning pairs) are read on the first lookup; the record
    // may grow for its pairs.
    EXPECT_EQ(f->metricsPending[static_cast<size_t>(at)], 1);
    f->LoadMetrics(at);
    EXPECT_EQ(f->metricsPending[static_cast<size_t>(at)], 0);
    CFontGlyph* g = f->glyphs[at];
    const FT_Glyph_Metrics m = ref.Metrics(ch);
    EXPECT_EQ(g->x, -1);
    EXPECT_EQ(g->y, -1);
    EXPECT_EQ(g->w, FtCeil6(m.width));
    EXPECT_EQ(g->h, FtCeil6(asc + m.height - m.horiBearingY));
    EXPECT_EQ(g->shift, FtCeil6(m.horiAdvance));
    EXPECT_EQ(g->offset, FtCeil6(m.horiBearingX));
  }
  // Kerning pairs within the range, as FreeType gives them.
  if (FT_HAS_KERNING(ref.face())) {
    int32_t pairs = 0;
    for (uint32_t prev = 32; prev < 128; ++prev) {
      const int32_t k = ref.Kerning(prev, 'A');
      const CFontKerning* pair = CFontGlyph::FindKerning(f->GetGlyph('A'), prev);
      if (k == 0) {
        EXPECT_EQ(pair, nullptr) << prev;
      } else {
        ASSERT_NE(pair, nullptr) << prev;
        EXPECT_EQ(pair->amount, k) << prev;
        ++pairs;
      }
    }
    EXPECT_GT(pairs, 0);
    // Codes outside the range have none.
    for (int32_t i = 0; i < f->glyphCount; ++i)
      if (f->glyphs[i]->ch > 127) {
        EXPECT_EQ(f->glyphs[i]->kerningCount, 0) << f->glyphs[i]->ch;
      }
  }
}

// The glyph table: the leading space and every code of the face's map below
// U+10000 in ascending order, the map's own space after the leading one (the
// faces' format 12 maps; FontCmapTest checks the format 4 ones).
TEST_F(FontAddTest, TheGlyphTableHoldsEveryCodeOfTheMapInOrder) {
  for (const char* file : {"DejaVuSans.ttf", "DejaVuSansMono.ttf", "DejaVuSerif.ttf"}) {
    SCOPED_TRACE(file);
    ReferenceFace ref((std::string("/usr/share/fonts/truetype/dejavu/") + file).c_str(), 12.0f);
    ASSERT_TRUE(ref.ok());
    std::vector<uint32_t> expected;
    FT_UInt glyph = 0;
    for (FT_ULong c = FT_Get_First_Char(ref.face(), &glyph); glyph != 0; c = FT_Get_Next_Char(ref.face(), c, &glyph))
      if (c < 0x10000) expected.push_back(static_cast<uint32_t>(c));
    ASSERT_TRUE(std::is_sorted(expected.begin(), expected.end()));
    expected.insert(std::lower_bound(expected.begin(), expected.end(), 32u), 32u);
    const int32_t index = Font_Add(file, 12.0f, false, false, 32, 127);
    ASSERT_GE(index, 0);
    CFont* f = Font_Get(index);
    ASSERT_EQ(f->glyphCount, static_cast<int32_t>(expected.size()));
    int32_t wrong = 0;
    for (int32_t i = 0; i < f->glyphCount; ++i) wrong += f->glyphs[i]->ch != expected[static_cast<size_t>(i)] ? 1 : 0;
    EXPECT_EQ(wrong, 0);
    Font_Delete(index);
  }
}

// Every pair of the range, whatever order the glyphs are first looked up in
// and however often, equals FreeType's figure; the leading space keeps its
// place and advance among the records.
TEST_F(FontAddTest, EveryKerningPairOfTheRangeMatchesTheFace) {
  ReferenceFace ref(kDejaVuSans, 13.0f);
  ASSERT_TRUE(ref.ok());
  ASSERT_TRUE(FT_HAS_KERNING(ref.face()));
  const int32_t index = Font_Add("DejaVuSans.ttf", 13.0f, false, false, 40, 122);
  ASSERT_GE(index, 0);
  CFont* f = Font_Get(index);
  int32_t pairs = 0;
  for (int pass = 0; pass < 2; ++pass) {
    for (uint32_t ch = 127; ch >= 32; --ch) {
      const CFontGlyph* g = f->GetGlyph(ch);
      ASSERT_NE(g, nullptr) << ch;
      ASSERT_EQ(g->ch, ch == 127 ? 0x25AF : ch);  // DEL falls back
      const bool inRange = g->ch >= 40 && g->ch <= 122;
      for (uint32_t prev = 32; prev < 128; ++prev) {
        const int32_t k = inRange && prev >= 40 && prev <= 122 ? ref.Kerning(prev, ch) : 0;
        const CFontKerning* pair = CFontGlyph::FindKerning(g, prev);
        if (k == 0) {
          EXPECT_EQ(pair, nullptr) << prev << " " << ch;
        } else {
          ASSERT_NE(pair, nullptr) << prev << " " << ch;
          EXPECT_EQ(pair->amount, k) << prev << " " << ch;
          pairs += pass == 0 ? 1 : 0;
        }
      }
    }
  }
  EXPECT_GT(pairs, 50);
  // The first record of U+0020 is the leading space (loaded at font_add,
  // after every code below it), the map's own one follows.
  int32_t space = -1;
  for (int32_t i = 0; i < f->glyphCount && space < 0; ++i)
    if (f->glyphs[i]->ch == 32) space = i;
  ASSERT_GE(space, 0);
  if (space > 0) {
    EXPECT_LT(f->glyphs[space - 1]->ch, 32);
  }
  EXPECT_EQ(f->metricsPending[static_cast<size_t>(space)], 0);
  EXPECT_EQ(f->glyphs[space + 1]->ch, 32);
  EXPECT_EQ(f->glyphs[space]->shift, FtCeil6(ref.Metrics(32).horiAdvance));
}

TEST_F(FontAddTest, RangeIsClampedAndAntialiasFollowsTheSwitch) {
  Font_SetAddAntialias(false);
  EXPECT_FALSE(Font_GetAddAntialias());
  const int32_t index = Font_Add("DejaVuSans.ttf", 10.0f, true, false, -5, 1000);
  ASSERT_GE(index, 0);
  CFont* f = Font_Get(index);
  EXPECT_EQ(f->first, 0);
  EXPECT_EQ(f->last, 255);
  EXPECT_EQ(f->antialias, 0);
  EXPECT_TRUE(f->bold);
  // Pairs only among the first 256 codes (looked up, so they are read).
  int32_t paired = 0;
  for (int32_t i = 0; i < std::min(f->glyphCount, 400); ++i) {
    const CFontGlyph* g = f->GetGlyph(f->glyphs[i]->ch);
    paired += g->kerningCount > 0 ? 1 : 0;
    if (g->ch > 255) {
      EXPECT_EQ(g->kerningCount, 0);
    }
    for (int32_t k = 0; k < g->kerningCount; ++k) EXPECT_LE(g->Kerning()[k].ch, 255);
  }
  EXPECT_GT(paired, 0);
  // A monochrome glyph is all 0 or 255.
  const CFontGlyph* a = f->GetGlyph('a');
  ASSERT_NE(a, nullptr);
  ASSERT_GE(a->x, 0);
  const Graphics::BackendTexture* t = f->cache.backendTexture;
  std::set<int> levels;
  for (int32_t y = a->y; y < a->y + a->h; ++y)
    for (int32_t x = a->x; x < a->x + a->w; ++x) levels.insert(t->cpu_pixels.data()[(static_cast<size_t>(y) * t->width + x) * 4 + 3]);
  EXPECT_EQ(levels, (std::set<int>{0, 255}));
}

TEST_F(FontAddTest, FileSearchAndFailures) {
  // A bare name without ".ttf" finds the face with it.
  EXPECT_GE(Font_Add("DejaVuSansMono", 12.0f, false, false, 32, 127), 0);
  const int32_t count = Font_GetCount();
  out_.Clear();
  EXPECT_EQ(Font_Add("no_such_font.ttf", 12.0f, false, false, 32, 127), -1);
  EXPECT_NE(out_.Stdout().find("FreeType :: unable to find font file no_such_font.ttf\n"), std::string::npos)
      << out_.Stdout();
  EXPECT_EQ(Font_GetCount(), count);
  // A folder in the name is not searched for.
  EXPECT_EQ(Font_Add("../../etc/DejaVuSans.ttf", 12.0f, false, false, 32, 127), -1);
  EXPECT_EQ(Font_GetCount(), count);
}

TEST_F(FontAddTest, CacheLaysOutCellsAndRebuildsForATallerGlyph) {
  const int32_t index = Font_Add("DejaVuSans.ttf", 20.0f, false, false, 32, 127);
  ASSERT_GE(index, 0);
  CFont* f = Font_Get(index);
  EXPECT_EQ(f->cache.cellWidth, -1);
  EXPECT_EQ(f->cache.head, nullptr);
  CFontGlyph* a = f->GetGlyph('a');
  ASSERT_NE(a, nullptr);
  EXPECT_GE(a->x, 2);
  EXPECT_GE(a->y, 2);
  EXPECT_GT(CellAlpha(f, a), 0);
  const int32_t firstHeight = f->cache.cellHeight;
  const int32_t slots = f->cache.slotCount;
  EXPECT_GT(slots, 1);
  EXPECT_EQ(f->cache.cellWidth, a->w);
  // The space has no image: no cell.
  EXPECT_EQ(f->GetGlyph(' ')->x, -1);
  // The same glyph again keeps its cell.
  const int16_t ax = a->x;
  EXPECT_EQ(f->GetGlyph('a')->x, ax);
  // A taller glyph lays the cells out again; 'a' is dropped and cached again next time.
  CFontGlyph* bar = f->GetGlyph('|');
  ASSERT_NE(bar, nullptr);
  EXPECT_GT(f->cache.cellHeight, firstHeight);
  EXPECT_LT(f->cache.slotCount, slots);
  EXPECT_EQ(a->x, -1);
  EXPECT_EQ(a->y, -1);
  EXPECT_GE(bar->x, 0);
  f->GetGlyph('a');
  EXPECT_GE(a->x, 0);
  EXPECT_GT(CellAlpha(f, a), 0);
  EXPECT_GT(CellAlpha(f, bar), 0);
  // Cells stay inside the texture and apart.
  for (FontGlyphCacheSlot* c = f->cache.head; c != nullptr; c = c->next) {
    EXPECT_LE(c->x + f->cache.cellWidth, f->cache.texWidth);
    EXPECT_LE(c->y + f->cache.cellHeight, f->cache.texHeight);
  }
}

// A glyph's metrics and the texels of its rectangle in the cache.
struct PlacedGlyph {
  int16_t w, h, shift, offset;
  std::vector<uint8_t> texels;
  bool operator==(const PlacedGlyph&) const = default;
};

PlacedGlyph Placed(CFont* f, const CFontGlyph* g) {
  PlacedGlyph p{g->w, g->h, g->shift, g->offset, {}};
  const Graphics::BackendTexture* t = f->cache.backendTexture;
  for (int32_t y = g->y; y < g->y + g->h; ++y) {
    const uint8_t* row = t->cpu_pixels.data() + (static_cast<size_t>(y) * t->width + g->x) * 4;
    p.texels.insert(p.texels.end(), row, row + static_cast<size_t>(g->w) * 4);
  }
  return p;
}

TEST_F(FontAddTest, GlyphsALargerLayoutDroppedComeBackAsARenderMakesThem) {
  for (const bool antialias : {true, false}) {
    SCOPED_TRACE(antialias ? "antialiased" : "mono");
    Font_SetAddAntialias(antialias);
    const int32_t index = Font_Add("DejaVuSans.ttf", 20.0f, false, false, 32, 127);
    ASSERT_GE(index, 0);
    CFont* f = Font_Get(index);
    const char kSmall[] = "aoe";
    for (const char* p = kSmall; *p != 0; ++p) ASSERT_GE(f->GetGlyph(static_cast<uint8_t>(*p))->x, 0);
    // A taller glyph lays the cells out again: the three are dropped, their
    // bitmaps kept.
    const int32_t height = f->cache.cellHeight;
    f->GetGlyph('|');
    ASSERT_GT(f->cache.cellHeight, height);
    EXPECT_EQ(f->cache.kept.size(), 4u);
    std::vector<PlacedGlyph> again;
    for (const char* p = kSmall; *p != 0; ++p) {
      CFontGlyph* g = f->GetGlyph(static_cast<uint8_t>(*p));
      ASSERT_GE(g->x, 0);
      again.push_back(Placed(f, g));
    }
    // Distance fields on and off drop the bitmaps: rendered anew, in cells
    // of the same size.
    f->SetSDFEnabled(true);
    f->SetSDFEnabled(false);
    EXPECT_TRUE(f->cache.kept.empty());
    for (size_t i = 0; i < again.size(); ++i) {
      CFontGlyph* g = f->GetGlyph(static_cast<uint8_t>(kSmall[i]));
      ASSERT_GE(g->x, 0);
      EXPECT_EQ(Placed(f, g), again[i]) << kSmall[i];
      EXPECT_GT(CellAlpha(f, g), 0) << kSmall[i];
    }
    Font_Delete(index);
  }
}

TEST_F(FontAddTest, ACellAndItsMarginAreWhiteWithTheGlyphsCoverageAsAlpha) {
  for (const bool antialias : {true, false}) {
    SCOPED_TRACE(antialias ? "antialiased" : "mono");
    Font_SetAddAntialias(antialias);
    ReferenceFace ref(kDejaVuSans, 20.0f);
    ASSERT_TRUE(ref.ok());
    const int32_t index = Font_Add("DejaVuSans.ttf", 20.0f, false, false, 32, 127);
    ASSERT_GE(index, 0);
    CFont* f = Font_Get(index);
    const FontGlyphCache& cache = f->cache;
    for (const char ch : {'W', 'g', 'i', '@'}) {
      SCOPED_TRACE(ch);
      const CFontGlyph* g = f->GetGlyph(static_cast<uint8_t>(ch));
      ASSERT_GE(g->x, cache.padX);
      ASSERT_EQ(FT_Load_Char(ref.face(), static_cast<uint8_t>(ch), FT_LOAD_DEFAULT), 0);
      ASSERT_EQ(FT_Render_Glyph(ref.face()->glyph, antialias ? FT_RENDER_MODE_NORMAL : FT_RENDER_MODE_MONO), 0);
      const FT_Bitmap& bm = ref.face()->glyph->bitmap;
      const int32_t top = g->h - static_cast<int32_t>(bm.rows);
      const Graphics::BackendTexture* t = cache.backendTexture;
      int32_t wrong = 0;
      for (int32_t y = g->y - cache.padY; y < g->y + cache.cellHeight + cache.padY; ++y) {
        for (int32_t x = g->x - cache.padX; x < g->x + cache.cellWidth + cache.padX; ++x) {
          const int32_t bx = x - g->x, by = y - g->y - top;
          uint8_t alpha = 0;
          if (bx >= 0 && by >= 0 && bx < static_cast<int32_t>(bm.width) && by < static_cast<int32_t>(bm.rows)) {
            const uint8_t* row = bm.buffer + static_cast<ptrdiff_t>(by) * bm.pitch;
            alpha = antialias ? row[bx] : ((row[bx >> 3] & (0x80 >> (bx & 7))) != 0 ? 255 : 0);
          }
          const uint8_t* texel = t->cpu_pixels.data() + (static_cast<size_t>(y) * t->width + x) * 4;
          if (texel[0] != 255 || texel[1] != 255 || texel[2] != 255 || texel[3] != alpha) ++wrong;
        }
      }
      EXPECT_EQ(wrong, 0);
    }
    Font_Delete(index);
  }
}

TEST_F(FontAddTest, ACellTakenByAnotherGlyphTakesItsBitmapAway) {
  Font_TexturePageSize = 64;
  const int32_t index = Font_Add("DejaVuSansMono.ttf", 12.0f, false, false, 32, 127);
  ASSERT_GE(index, 0);
  CFont* f = Font_Get(index);
  // Every letter once: the cells grow to the largest of them.
  const char* letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  for (const char* p = letters; *p != 0; ++p) f->GetGlyph(static_cast<uint8_t>(*p));
  const int32_t slots = f->cache.slotCount;
  ASSERT_GT(slots, 2);
  ASSERT_LT(slots, static_cast<int32_t>(std::strlen(letters)));
  // All dropped with their bitmaps; the cells keep their size.
  f->SetSDFEnabled(true);
  f->SetSDFEnabled(false);
  ASSERT_TRUE(f->cache.kept.empty());
  std::vector<CFontGlyph*> cached;
  for (int32_t i = 0; i < slots; ++i) cached.push_back(f->GetGlyph(static_cast<uint8_t>(letters[i])));
  ASSERT_EQ(f->cache.slotCount, slots);
  EXPECT_EQ(f->cache.kept.size(), static_cast<size_t>(slots));
  // One more: the first glyph's cell goes to it, and so does its bitmap.
  f->GetGlyph(static_cast<uint8_t>(letters[slots]));
  ASSERT_EQ(f->cache.slotCount, slots);
  EXPECT_EQ(cached[0]->x, -1);
  EXPECT_EQ(f->cache.kept.count(cached[0]), 0u);
  // Every cell holds one glyph and only those glyphs keep a bitmap.
  EXPECT_EQ(f->cache.kept.size(), static_cast<size_t>(slots));
  size_t bytes = 0;
  for (const auto& [glyph, bitmap] : f->cache.kept) {
    EXPECT_NE(glyph->x, -1) << static_cast<char>(glyph->ch);
    bytes += bitmap.size;
  }
  EXPECT_EQ(f->cache.keptBytes, bytes);
  Font_Delete(index);
}

TEST_F(FontAddTest, CellsAreReusedFromTheTailFlushingWhenDrawnThisFrame) {
  // A small cache: few cells.
  Font_TexturePageSize = 64;
  const int32_t index = Font_Add("DejaVuSansMono.ttf", 12.0f, false, false, 32, 127);
  ASSERT_GE(index, 0);
  CFont* f = Font_Get(index);
  EXPECT_EQ(f->cache.texWidth, 64);
  f->GetGlyph('M');  // lays the cells out
  const int32_t slots = f->cache.slotCount;
  ASSERT_GT(slots, 2);
  ASSERT_LT(slots, 60);
  // Fill every cell this frame, then one more: the cell taken is the one
  // filled first, and the batch is flushed before its pixels change.
  const char* letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::vector<CFontGlyph*> cached;
  for (int32_t i = 0; i < slots - 1; ++i) cached.push_back(f->GetGlyph(static_cast<uint8_t>(letters[i])));
  CFontGlyph* oldest = f->GetGlyph('M');
  ASSERT_NE(oldest->x, -1);
  const int32_t flushes = Graphics::Batch().batches_this_frame;
  std::memset(Graphics::AllocVerts(4, nullptr, 16, 3), 0, 48);
  CFontGlyph* extra = f->GetGlyph('#');
  EXPECT_EQ(Graphics::Batch().vertex_count, 0) << "flushed before the reuse";
  EXPECT_EQ(Graphics::Batch().batches_this_frame, flushes + 1);
  EXPECT_GE(extra->x, 0);
  // The oldest cell went to '#': every other glyph kept its cell.
  EXPECT_EQ(cached[0]->x, -1);
  for (size_t i = 1; i < cached.size(); ++i) EXPECT_NE(cached[i]->x, -1) << letters[i];
  // In a later frame a reuse needs no flush.
  DebugOverlay_Draw();
  std::memset(Graphics::AllocVerts(4, nullptr, 16, 3), 0, 48);
  f->GetGlyph('%');
  EXPECT_EQ(Graphics::Batch().vertex_count, 3);
  Graphics::Flush();
}

TEST_F(FontAddTest, ACacheTextureSmallerThanACellIsNeverWrittenPast) {
  // Cells larger than the texture: whatever is drawn is cut at the edge.
  Font_TexturePageSize = 16;
  const int32_t index = Font_Add("DejaVuSans.ttf", 64.0f, false, false, 32, 127);
  ASSERT_GE(index, 0);
  CFont* f = Font_Get(index);
  ASSERT_EQ(f->cache.texWidth, 16);
  for (const char* p = "W|g@"; *p != 0; ++p) {
    CFontGlyph* g = f->GetGlyph(static_cast<uint8_t>(*p));
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(f->cache.slotCount, 1);
  }
  EXPECT_EQ(f->cache.backendTexture->cpu_pixels.size(), 16u * 16u * 4u);
}

TEST_F(FontAddTest, TheCacheTextureReadsZeroOutsideTheCellsItsGlyphsWhitened) {
  // A 32 x 32 page (4 KB, which a sanitizer fills when it is handed out):
  // few cells, reused and laid out again as the glyphs grow.
  Font_TexturePageSize = 32;
  const int32_t index = Font_Add("DejaVuSans.ttf", 8.0f, false, false, 32, 127);
  ASSERT_GE(index, 0);
  CFont* f = Font_Get(index);
  ASSERT_EQ(f->cache.texWidth, 32);
  const Graphics::BackendTexture* t = f->cache.backendTexture;
  // Every rectangle a glyph's cell and margin took, as it was cached.
  struct Rect {
    int32_t x, y, w, h;
  };
  std::vector<Rect> cleared;
  for (const char* p = "aeWg|j.Q@"; *p != 0; ++p) {
    const CFontGlyph* g = f->GetGlyph(static_cast<uint8_t>(*p));
    ASSERT_NE(g, nullptr);
    if (g->x >= 0)
      cleared.push_back({g->x - f->cache.padX, g->y - f->cache.padY, f->cache.cellWidth + 2 * f->cache.padX,
                         f->cache.cellHeight + 2 * f->cache.padY});
  }
  ASSERT_GT(cleared.size(), 3u);
  // With no device, caching reaches only the cells: the rest is still to zero.
  EXPECT_TRUE(t->cpu_pixels.deferred());
  const uint8_t* texels = t->cpu_pixels.data();
  for (int32_t y = 0; y < t->height; ++y)
    for (int32_t x = 0; x < t->width; ++x) {
      const uint8_t* p = texels + (static_cast<size_t>(y) * t->width + x) * 4;
      const bool inCell = std::any_of(cleared.begin(), cleared.end(), [&](const Rect& r) {
        return x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h;
      });
      if (inCell) {
        EXPECT_TRUE(p[0] == 0xFF && p[1] == 0xFF && p[2] == 0xFF) << x << "," << y;
      } else {
        EXPECT_EQ(p[0] | p[1] | p[2] | p[3], 0) << x << "," << y;
      }
    }
  // The glyphs still cached show their coverage.
  for (const char* p = "aeWg|j.Q@"; *p != 0; ++p) {
    const CFontGlyph* g = f->GetGlyph(static_cast<uint8_t>(*p));
    if (g->x >= 0 && g->w > 0) {
      EXPECT_GT(CellAlpha(f, g), 0) << *p;
    }
  }
}

TEST_F(FontAddTest, SdfOnAndOffDropsTheCache) {
  const int32_t index = Font_Add("DejaVuSans.ttf", 24.0f, false, false, 32, 127);
  ASSERT_GE(index, 0);
  CFont* f = Font_Get(index);
  CFontGlyph* i = f->GetGlyph('I');
  const int16_t plainWidth = i->w;
  ASSERT_GE(i->x, 0);
  f->SetSDFEnabled(true);
  EXPECT_TRUE(f->GetSDFEnabled());
  EXPECT_TRUE(f->cache.sdf);
  EXPECT_EQ(i->x, -1);
  // Distance fields reach the spread beyond the outline on each side.
  f->GetGlyph('I');
  EXPECT_EQ(i->w, plainWidth + 2 * f->sdfSpread);
  // Inside the stem the field is above the edge value (0.5).
  const Graphics::BackendTexture* t = f->cache.backendTexture;
  const int32_t cx = i->x + i->w / 2, cy = i->y + i->h / 2;
  EXPECT_GT(t->cpu_pixels.data()[(static_cast<size_t>(cy) * t->width + cx) * 4 + 3], 128);
  // A new spread drops the cache only while SDF is on.
  f->SetSDFSpread(4);
  EXPECT_EQ(f->GetSDFSpread(), 4);
  EXPECT_EQ(i->x, -1);
  // Cached outside an SDF pass, the glyph still gets the font's spread.
  f->GetGlyph('I');
  EXPECT_EQ(i->w, plainWidth + 2 * 4);
  f->SetSDFEnabled(false);
  f->GetGlyph('I');
  EXPECT_EQ(i->w, plainWidth);
  f->SetSDFSpread(6);
  EXPECT_GE(i->x, 0);

  // A chunk font is left alone.
  gamekit::GameDesc d = GameWithPage();
  d.fonts.push_back(SmallFont());
  ASSERT_TRUE(Load(d));
  CFont* chunk = Font_Get(0);
  chunk->SetSDFEnabled(true);
  chunk->SetSDFSpread(3);
  EXPECT_FALSE(chunk->GetSDFEnabled());
  EXPECT_NE(chunk->GetSDFSpread(), 3);
}

TEST_F(FontAddTest, SdfBeginSetsTheFreeTypeSpreadOfTheFont) {
  const int32_t index = Font_Add("DejaVuSans.ttf", 24.0f, false, false, 32, 127);
  ASSERT_GE(index, 0);
  CFont* f = Font_Get(index);
  f->SetSDFEnabled(true);
  f->SetSDFSpread(12);
  Font_SetCurrent(index);
  Font_SelectCurrent();
  Font_SDFBegin(false, nullptr);  // no SDF shaders: nothing applied
  EXPECT_EQ(Font_SDFActiveKind(), -1);
  Font_SDFEnd();
  CFontGlyph* i = f->GetGlyph('I');
  f->SetSDFEnabled(false);
  const CFontGlyph plain = *f->GetGlyph('I');
  f->SetSDFEnabled(true);
  f->GetGlyph('I');
  EXPECT_EQ(i->w, plain.w + 24);
}

TEST_F(FontAddTest, DeletingARuntimeFontFreesItsCacheTexture) {
  const int32_t index = Font_Add("DejaVuSans.ttf", 12.0f, false, false, 32, 127);
  ASSERT_GE(index, 0);
  const int32_t texture = Font_Get(index)->texture;
  ASSERT_NE(GR_Texture_GetBackend(texture), nullptr);
  Font_Get(index)->GetGlyph('x');
  EXPECT_TRUE(Font_Delete(index));
  EXPECT_EQ(GR_Texture_GetBackend(texture), nullptr);
}

}  // namespace
}  // namespace font_test
