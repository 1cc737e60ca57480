// The asset built-ins against plain references, each pair run alternately
// in the same process; every figure prints both medians and their ratio.
//
// - sprite_save of a 1024 x 1024 frame against libpng writing the same RGBA
//   pixels to a file with the same (default) compression level and filters.
//   Target: ratio at most 1.2.
// - The tag walk of tag_get_asset_ids (TagManager_GetAssets) over 10,000
//   tagged assets with 50 tags against a brute-force
//   std::unordered_map<std::string, std::vector<int32_t>> (asset name -> tag
//   numbers) built in the bench and walked whole for each query, the tag
//   text found by a scan of the 50 names. Target: ratio at most 2.
// - asset_get_index's lookup (Asset_RefFromName) of the last asset of each
//   filled kind in a game of 2,000 assets (objects, sprites, paths, fonts,
//   timelines: 400 each) against a plain scan of the same 13 name tables in
//   the same order. Target: ratio at most 1.5.
// Measured (Release, GCC, three runs on a shared 15-core machine while other
// engineers compiled, so noisy): sprite_save 513-529 ms against libpng
// 508-535 ms, pair-ratio medians 0.97-0.99; the tag walk 155-170 us against
// 179-203 us, 0.85-0.88; the lookup 41-50 us against 37-42 us, 1.09-1.20.
#include <benchmark/benchmark.h>
#include <png.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <unordered_map>
#include <vector>

#include "asset/asset_lookup.h"
#include "asset/resource_handlers.h"
#include "asset/tag_manager.h"
#include "io/file_system.h"
#include "sprite/font.h"
#include "sprite/font_table.h"
#include "sprite/sprite_resources.h"
#include "sprite/sprite_table.h"
#include "support/scratch_dir.h"
#include "value/ref_string.h"
#include "world/object_def.h"
#include "world/path.h"
#include "world/timeline.h"

namespace {

using Clock = std::chrono::steady_clock;

double Us(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::micro>(b - a).count(); }
double Median(std::vector<double> v) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void Report(benchmark::State& state, const char* what, const std::vector<double>& engine,
            const std::vector<double>& reference, const std::vector<double>& ratios) {
  const double e = Median(engine), r = Median(reference), q = Median(ratios);
  std::printf("%s: engine %.1f us, reference %.1f us, median of pair ratios %.3f\n", what, e, r, q);
  state.counters["engine_us"] = e;
  state.counters["reference_us"] = r;
  state.counters["ratio"] = q;
}

// ---------------------------------------------------------------- sprite_save
bool LibpngWrite(const std::string& path, const std::vector<uint8_t>& rgba, int32_t w, int32_t h) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  bool ok = false;
  if (info != nullptr && setjmp(png_jmpbuf(png)) == 0) {
    png_init_io(png, f);
    png_set_IHDR(png, info, static_cast<png_uint_32>(w), static_cast<png_uint_32>(h), 8, PNG_COLOR_TYPE_RGBA,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int32_t y = 0; y < h; ++y) png_write_row(png, rgba.data() + static_cast<size_t>(y) * w * 4);
    png_write_end(png, nullptr);
    ok = true;
  }
  png_destroy_write_struct(&png, &info);
  std::fclose(f);
  return ok;
}

void BM_SpriteSave(benchmark::State& state) {
  bench::ScratchDir dir("asset_bench");
  FileSystemRoots roots;
  roots.save = dir.Path().string() + "/save";
  roots.bundle = dir.Path().string();
  roots.current = dir.Path().string();
  std::filesystem::create_directories(roots.save);
  FileSystem::Engine().SetRootsOverride(roots);
  constexpr int32_t kSide = 1024;
  // A frame with structure (gradients and noise) so that both sides compress.
  std::vector<uint32_t> words(static_cast<size_t>(kSide) * kSide);
  uint32_t seed = 12345;
  for (size_t i = 0; i < words.size(); ++i) {
    seed = seed * 1664525u + 1013904223u;
    const uint32_t x = static_cast<uint32_t>(i % kSide), y = static_cast<uint32_t>(i / kSide);
    words[i] = 0xFF000000u | ((x & 0xFF) << 16) | ((y & 0xFF) << 8) | ((seed >> 28) * 16);
  }
  Sprite_Init();
  const int32_t sprite = Sprite_AddFromPixels(words.data(), kSide, kSide, 1, false, false, 0, 0);
  std::vector<uint8_t> rgba(words.size() * 4);
  std::memcpy(rgba.data(), words.data(), rgba.size());
  std::vector<double> engine, reference, ratios;
  RValue args[3];
  RValue_SetReal(&args[0], sprite);
  RValue_SetReal(&args[1], 0);
  RValue_SetUndefined(&args[2]);
  RValue_SetString(&args[2], "saved.png");
  bool ok = sprite >= 0;
  for (auto _ : state) {
    for (int run = 0; run < 11 && ok; ++run) {
      RValue result;
      auto t0 = Clock::now();
      F_SpriteSave(&result, nullptr, nullptr, 3, args);
      auto t1 = Clock::now();
      ok = ok && LibpngWrite(dir.Path().string() + "/reference.png", rgba, kSide, kSide);
      auto t2 = Clock::now();
      engine.push_back(Us(t0, t1));
      reference.push_back(Us(t1, t2));
      ratios.push_back(Us(t0, t1) / Us(t1, t2));
    }
  }
  ok = ok && std::filesystem::exists(roots.save + "/saved.png");
  RValue_Free(&args[2]);
  Sprite_Init();
  FileSystem::Engine().SetRootsOverride(std::nullopt);
  Report(state, "sprite_save 1024 x 1024 / libpng", engine, reference, ratios);
  if (!ok) state.SkipWithError("a side did not write its file");
}
BENCHMARK(BM_SpriteSave)->Iterations(1)->Unit(benchmark::kMillisecond);

// ------------------------------------------------------------ tag_get_asset_ids
void BM_TagAssetIds(benchmark::State& state) {
  constexpr int32_t kAssets = 10000, kTags = 50;
  Tags_Reset();
  std::vector<std::string> names;
  for (int32_t t = 0; t < kTags; ++t) names.push_back("tag" + std::to_string(t));
  std::unordered_map<std::string, std::vector<int32_t>> brute;
  for (int32_t a = 0; a < kAssets; ++a) {
    // Three tags per asset, spread over the 50.
    const int32_t picks[3] = {a % kTags, (a * 7 + 3) % kTags, (a * 13 + 11) % kTags};
    const char* texts[3];
    std::vector<int32_t>& own = brute["asset" + std::to_string(a)];
    for (int k = 0; k < 3; ++k) {
      texts[k] = names[static_cast<size_t>(picks[k])].c_str();
      if (std::find(own.begin(), own.end(), picks[k]) == own.end()) own.push_back(picks[k]);
    }
    TagManager_AddTags(a % 2000, a / 2000, texts, 3);
  }
  std::vector<double> engine, reference, ratios;
  size_t found_engine = 0, found_reference = 0;
  std::vector<TaggedAsset> out;
  std::vector<std::string> hits;
  for (auto _ : state) {
    for (int run = 0; run < 51; ++run) {
      const std::string& query = names[static_cast<size_t>(run % kTags)];
      const char* text = query.c_str();
      auto t0 = Clock::now();
      TagManager_GetAssets(&text, 1, -1, &out);
      auto t1 = Clock::now();
      hits.clear();
      int32_t tag = -1;
      for (int32_t t = 0; t < kTags; ++t) {
        if (names[static_cast<size_t>(t)] == query) tag = t;
      }
      for (const auto& [asset, tags] : brute) {
        if (std::find(tags.begin(), tags.end(), tag) != tags.end()) hits.push_back(asset);
      }
      auto t2 = Clock::now();
      found_engine += out.size();
      found_reference += hits.size();
      engine.push_back(Us(t0, t1));
      reference.push_back(Us(t1, t2));
      ratios.push_back(Us(t0, t1) / Us(t1, t2));
    }
  }
  Tags_Reset();
  Report(state, "tag_get_asset_ids over 10,000 assets / brute-force map", engine, reference, ratios);
  if (found_engine != found_reference) state.SkipWithError("the two sides found different assets");
}
BENCHMARK(BM_TagAssetIds)->Iterations(1)->Unit(benchmark::kMillisecond);

// -------------------------------------------------------------- asset_get_index
void BM_AssetGetIndex(benchmark::State& state) {
  constexpr int32_t kPerKind = 400;
  Sprite_Init();
  Font_Init();
  Path_FreeAll();
  TimeLine_FreeAll();
  Object_Shutdown();
  // The 13 name tables in the search order, as a plain scan reads them.
  std::vector<std::vector<std::string>> tables(13);
  for (int32_t i = 0; i < kPerKind; ++i) {
    const std::string object = "obj_" + std::to_string(i);
    Object_Create(i, object.c_str());
    tables[0].push_back(object);
    tables[1].push_back(Sprite_GetName(Sprite_AddEmpty()));
    tables[4].push_back(Path_GetName(Path_Add()));
    const int32_t font = Font_TakeSlot();
    const std::string font_name = "fnt_" + std::to_string(i);
    Font_SetSlot(font, new CFont(), font_name.c_str());
    tables[5].push_back(font_name);
    tables[6].push_back(TimeLine_GetName(TimeLine_Add()));
  }
  const std::vector<std::string> queries = {tables[0].back(), tables[1].back(), tables[4].back(), tables[5].back(),
                                            tables[6].back()};
  std::vector<double> engine, reference, ratios;
  int32_t hits_engine = 0, hits_reference = 0;
  for (auto _ : state) {
    for (int run = 0; run < 101; ++run) {
      auto t0 = Clock::now();
      for (const std::string& q : queries) {
        RValue out;
        hits_engine += Asset_RefFromName(q.c_str(), &out) ? 1 : 0;
      }
      auto t1 = Clock::now();
      for (const std::string& q : queries) {
        bool hit = false;
        for (const auto& table : tables) {
          for (const std::string& name : table) {
            if (std::strcmp(name.c_str(), q.c_str()) == 0) {
              hit = true;
              break;
            }
          }
          if (hit) break;
        }
        hits_reference += hit ? 1 : 0;
      }
      auto t2 = Clock::now();
      engine.push_back(Us(t0, t1));
      reference.push_back(Us(t1, t2));
      ratios.push_back(Us(t0, t1) / Us(t1, t2));
    }
  }
  Sprite_Init();
  Font_Init();
  Path_FreeAll();
  TimeLine_FreeAll();
  Object_Shutdown();
  Report(state, "asset_get_index of the last of each kind, 2,000 assets / plain scan", engine, reference, ratios);
  if (hits_engine != hits_reference) state.SkipWithError("the two sides found different assets");
}
BENCHMARK(BM_AssetGetIndex)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
