// font_add of DejaVu Sans at 64 points from the game's folder (a copy of the
// file in a temporary bundle folder) and the first frame of its text (every
// glyph of the text looked up, so each is rasterised into the glyph cache,
// with no graphics device), against FreeType alone: FT_New_Face on the same
// file, the same size, and each distinct glyph of the text loaded and
// rendered (FT_RENDER_MODE_NORMAL). 21 alternating pairs (the side that goes
// first swaps from pair to pair; bench/support/pairs.h). Prints both sides'
// median times (ms) and the ratio engine / FreeType of the pairs: median,
// minimum and maximum. Target: ratio at most 1.5.
// Measured (Release, wall time, a shared 15-core machine at load average 20
// to 23, two runs): engine 1.53-1.59 ms against FreeType alone 0.73-0.79 ms,
// ratio 1.92-1.97 (single pairs 0.31 to 8.9 under that load). Later (load 3
// to 13, pinned to one core, runs of the two builds alternated): before the
// cells were kept in one block, ratio 1.83-2.00 (medians of six runs,
// 1.85 typical); after, 1.75-1.86 (five runs; engine 0.88-1.46 ms against
// FreeType 0.51-0.83 ms); the engine's instructions a run 5.60 M -> 5.39 M
// against FreeType's 2.79 M.
// Then (14 pairs of runs of the two builds, pinned to one core, load 12 to
// 15): ratio 1.84 -> 1.57 (median of the runs' medians; engine 1.26 -> 1.08
// ms against FreeType 0.70-0.72 ms), with the Unicode maps' codes read from
// the cmap table (5.40 M -> 4.74 M instructions a run), the bitmaps of the
// glyphs a layout change drops kept and placed again (4.74 -> 4.45 M), a
// cell whitened and written in one pass (4.45 -> 4.41 M), the kerning scan
// keeping only pairs of two range glyphs (4.41 -> 4.35 M) and the glyph
// records laid out in straight runs (4.35 -> 4.24 M), against FreeType's
// 2.76 M (instruction ratio 1.54).
// Earlier instruction counts (callgrind, per run): engine about 5.6 M, FreeType
// alone 2.7 M, so the engine does about twice FreeType's work. FreeType's
// own share of the engine's run: rasterising the text's glyphs (1.9 M: 45
// renders for 40 distinct glyphs, as the cells are laid out again for each
// taller or wider glyph and the glyphs dropped then are rendered again),
// loading them (0.5 M) and the face's first glyph load (0.5 M). The rest: the
// walk of the face's whole character map (0.7 M) and the glyph records
// (0.3 M), whitening and filling the cells with their layouts (0.9 M; the
// layouts' cell allocations, 0.2 M of it, are gone now), the one scan of
// the face's kerning table (0.2 M). The cache texture's 4 MB CPU
// copy is not cleared whole here (no device uploads it): only the cells the
// glyphs take are reached. Reading the font file whole is mostly the
// system's copy of it, which callgrind does not count.
#include <benchmark/benchmark.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "io/file_system.h"
#include "support/pairs.h"

#include "sprite/font.h"
#include "sprite/font_table.h"

namespace {

constexpr int kRuns = 21;
constexpr float kSize = 64.0f;
const char kFile[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const char kText[] = "The quick brown fox jumps over the lazy dog. 0123456789!";

double Ms(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

void BM_FontAdd64(benchmark::State& state) {
  // The game's folder: a temporary one holding the font file.
  char folder[] = "/tmp/font_add_bench_XXXXXX";
  if (mkdtemp(folder) == nullptr) {
    state.SkipWithError("no temporary folder");
    return;
  }
  std::error_code ec;
  std::filesystem::copy_file(kFile, std::string(folder) + "/DejaVuSans.ttf", ec);
  std::filesystem::create_directory(std::string(folder) + "/save", ec);
  FileSystemRoots roots;
  roots.save = std::string(folder) + "/save";
  roots.bundle = folder;
  roots.current = folder;
  FileSystem::Engine().SetRootsOverride(roots);
  Font_Init();
  bench::Pairs pairs;
  bool ok = true;
  FT_Library library = nullptr;
  FT_Init_FreeType(&library);
  auto engine_side = [&] {
    const int32_t index = Font_Add("DejaVuSans.ttf", kSize, false, false, 32, 127);
    CFont* font = Font_Get(index);
    int32_t drawn = 0;
    if (font != nullptr) {
      for (const char* p = kText; *p != 0; ++p) {
        const CFontGlyph* g = font->GetGlyph(static_cast<uint8_t>(*p));
        drawn += g != nullptr && g->x >= 0 ? 1 : 0;
      }
    }
    if (font == nullptr || drawn < 40) ok = false;
    return index;
  };
  auto freetype_side = [&] {
    FT_Face face = nullptr;
    int32_t rendered = 0;
    if (FT_New_Face(library, kFile, 0, &face) == 0) {
      FT_Set_Char_Size(face, 0, static_cast<FT_F26Dot6>(kSize * 64.0f), 96, 96);
      std::set<char> seen;
      for (const char* p = kText; *p != 0; ++p) {
        if (!seen.insert(*p).second) continue;
        if (FT_Load_Char(face, static_cast<uint8_t>(*p), FT_LOAD_DEFAULT) == 0 &&
            FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL) == 0)
          ++rendered;
      }
      FT_Done_Face(face);
    }
    if (rendered < 30) ok = false;
  };
  for (auto _ : state) {
    for (int run = 0; run < kRuns; ++run) {
      int32_t index = -1;
      double engine = 0, freetype = 0;
      for (int side = 0; side < 2; ++side) {
        const bool engine_now = (side == 0) == (run % 2 == 0);
        const auto t0 = std::chrono::steady_clock::now();
        if (engine_now) {
          index = engine_side();
        } else {
          freetype_side();
        }
        const double ms = Ms(t0, std::chrono::steady_clock::now());
        (engine_now ? engine : freetype) = ms;
      }
      Font_Delete(index);
      pairs.AddValues(engine, freetype);
    }
  }
  FT_Done_FreeType(library);
  Font_Init();
  FileSystem::Engine().SetRootsOverride(std::nullopt);
  std::filesystem::remove_all(folder, ec);
  pairs.ReportAs(state, "engine_ms", "freetype_ms", "ratio");
  std::printf("font_add %.0f pt + first frame: engine %.2f ms, FreeType alone %.2f ms, ratio %.3f (%.3f to %.3f)\n",
              kSize, state.counters["engine_ms"].value, state.counters["freetype_ms"].value,
              state.counters["ratio"].value, state.counters["ratio_min"].value, state.counters["ratio_max"].value);
  if (!ok) state.SkipWithError("the font or its glyphs were not made");
}
BENCHMARK(BM_FontAdd64)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
