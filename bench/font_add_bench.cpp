// font_add of DejaVu Sans at 64 points from the game's folder (a copy of the
// file in a temporary bundle folder) and the first frame of its text (every
// glyph of the text looked up, so each is rasterised into the glyph cache,
// with no graphics device), against FreeType alone: FT_New_Face on the same
// file, the same size, and each distinct glyph of the text loaded and
// rendered (FT_RENDER_MODE_NORMAL). Each side runs 21 times alternately; the
// median is taken. Prints both times (ms) and the ratio engine / FreeType.
// Target: ratio at most 1.5.
// Measured (Release, on a shared 8-core VM at load 20-38, interleaved with
// the build from before the cache texture's copy was deferred): engine median
// 0.66 ms against 0.78-0.81 ms before; FreeType alone 0.6-0.8 ms; ratio
// medians 0.90-0.97 (1.16-1.34 for the earlier build in the same runs).
// Single runs swing widely under such load. Instruction counts (callgrind,
// per run): engine about 5.6 M (10.6 M before), FreeType alone 2.7 M.
// FreeType's own work is about half of the engine's share: rasterising the
// text's glyphs (1.9 M: 45 renders for 40 distinct glyphs, as the cells are
// laid out again for each taller or wider glyph and the glyphs dropped then
// are rendered again), loading them (0.5 M) and the face's first glyph load
// (0.5 M). The rest: the walk of the face's whole character map (0.7 M) and
// the glyph records (0.3 M), whitening and filling the cells with their
// layouts (0.9 M), the one scan of the face's kerning table (0.2 M). The
// cache texture's 4 MB CPU copy is not cleared whole here (no device uploads
// it): only the cells the glyphs take are reached. Reading the font file
// whole is mostly the system's copy of it, which callgrind does not count.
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
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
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
  std::vector<double> engine_ms, freetype_ms;
  bool ok = true;
  FT_Library library = nullptr;
  FT_Init_FreeType(&library);
  for (auto _ : state) {
    for (int run = 0; run < kRuns; ++run) {
      auto t0 = std::chrono::steady_clock::now();
      const int32_t index = Font_Add("DejaVuSans.ttf", kSize, false, false, 32, 127);
      CFont* font = Font_Get(index);
      int32_t drawn = 0;
      if (font != nullptr) {
        for (const char* p = kText; *p != 0; ++p) {
          const CFontGlyph* g = font->GetGlyph(static_cast<uint8_t>(*p));
          drawn += g != nullptr && g->x >= 0 ? 1 : 0;
        }
      }
      auto t1 = std::chrono::steady_clock::now();
      engine_ms.push_back(Ms(t0, t1));
      if (font == nullptr || drawn < 40) ok = false;
      Font_Delete(index);

      t0 = std::chrono::steady_clock::now();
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
      t1 = std::chrono::steady_clock::now();
      freetype_ms.push_back(Ms(t0, t1));
      if (rendered < 30) ok = false;
    }
  }
  FT_Done_FreeType(library);
  Font_Init();
  FileSystem::Engine().SetRootsOverride(std::nullopt);
  std::filesystem::remove_all(folder, ec);
  const double e = Median(engine_ms), f = Median(freetype_ms);
  std::printf("font_add %.0f pt + first frame: engine %.2f ms, FreeType alone %.2f ms, ratio %.3f\n", kSize, e, f,
              f > 0 ? e / f : -1.0);
  state.counters["engine_ms"] = e;
  state.counters["freetype_ms"] = f;
  state.counters["ratio"] = f > 0 ? e / f : -1;
  if (!ok) state.SkipWithError("the font or its glyphs were not made");
}
BENCHMARK(BM_FontAdd64)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
