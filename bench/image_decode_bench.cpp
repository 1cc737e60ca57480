// Decoding a texture page: a 2048 x 2048 RGBA page of noise over a gradient,
// written by libpng at compression level 6, decoded single-threaded to RGBA8
// by the engine's PNG reader against libpng's own simplified reader
// (png_image_begin_read_from_memory / png_image_finish_read into a buffer
// allocated each time, as the engine's reader allocates its own) of the same
// file in the same run. Each side decodes the file 7 times; the median is
// taken. Both results are compared byte for byte. Prints both times (ms per
// decode) and the ratio engine / libpng. Target: ratio at most 1.2.
// Measured (Release, on a shared and heavily loaded 8-core VM): engine
// 314-378 ms, libpng 372-386 ms, ratio 0.84-0.98.
#include <benchmark/benchmark.h>
#include <png.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/memory_manager.h"
#include "gfx/image_decode.h"

namespace {

constexpr int kSide = 2048, kRuns = 7;

void Append(png_structp png, png_bytep data, png_size_t n) {
  auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + n);
}
void NoFlush(png_structp) {}
struct EncodeFailure {};
void OnError(png_structp, png_const_charp) { throw EncodeFailure{}; }

// Noise over a gradient: compressible enough to look like art, noisy enough
// that inflating and unfiltering do real work.
std::vector<uint8_t> MakePage() {
  std::vector<uint8_t> px(size_t{kSide} * kSide * 4);
  uint32_t seed = 12345;
  for (int y = 0; y < kSide; ++y) {
    for (int x = 0; x < kSide; ++x) {
      seed = seed * 1664525u + 1013904223u;
      const uint32_t noise = (seed >> 24) & 0x1F;
      uint8_t* p = &px[(size_t{static_cast<uint32_t>(y)} * kSide + x) * 4];
      p[0] = static_cast<uint8_t>((x >> 3) + noise);
      p[1] = static_cast<uint8_t>((y >> 3) + noise);
      p[2] = static_cast<uint8_t>(((x + y) >> 4) ^ noise);
      p[3] = static_cast<uint8_t>(255 - (noise << 2));
    }
  }
  return px;
}

std::vector<uint8_t> EncodeLevel6(const std::vector<uint8_t>& px) {
  std::vector<uint8_t> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, OnError, nullptr);
  png_infop info = png_create_info_struct(png);
  try {
    png_set_write_fn(png, &out, Append, NoFlush);
    png_set_compression_level(png, 6);
    png_set_IHDR(png, info, kSide, kSide, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<png_bytep> rows(kSide);
    for (int y = 0; y < kSide; ++y) rows[y] = const_cast<png_bytep>(px.data() + size_t{static_cast<uint32_t>(y)} * kSide * 4);
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
  } catch (const EncodeFailure&) {
    out.clear();
  }
  png_destroy_write_struct(&png, &info);
  return out;
}

double Ms(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void BM_PngPageDecode(benchmark::State& state) {
  const std::vector<uint8_t> source = MakePage();
  const std::vector<uint8_t> file = EncodeLevel6(source);
  std::vector<double> engine_ms, libpng_ms;
  bool same = true;
  for (auto _ : state) {
    for (int run = 0; run < kRuns; ++run) {
      auto t0 = std::chrono::steady_clock::now();
      int32_t w = 0, h = 0;
      uint8_t* ours = DecodePNG(file.data(), file.size(), &w, &h, false);
      auto t1 = std::chrono::steady_clock::now();
      engine_ms.push_back(Ms(t0, t1));

      t0 = std::chrono::steady_clock::now();
      png_image image;
      std::memset(&image, 0, sizeof image);
      image.version = PNG_IMAGE_VERSION;
      png_image_begin_read_from_memory(&image, file.data(), file.size());
      image.format = PNG_FORMAT_RGBA;
      auto* theirs = static_cast<uint8_t*>(MemoryManager::Alloc(PNG_IMAGE_SIZE(image), __FILE__, __LINE__, false));
      png_image_finish_read(&image, nullptr, theirs, 0, nullptr);
      t1 = std::chrono::steady_clock::now();
      libpng_ms.push_back(Ms(t0, t1));

      if (ours == nullptr || w != kSide || h != kSide || std::memcmp(ours, theirs, source.size()) != 0 ||
          std::memcmp(ours, source.data(), source.size()) != 0)
        same = false;
      MemoryManager::Free(ours);
      MemoryManager::Free(theirs);
    }
  }
  const double e = Median(engine_ms), l = Median(libpng_ms);
  std::printf("png page %dx%d (%zu bytes): engine %.2f ms, libpng simplified %.2f ms, ratio %.3f%s\n", kSide, kSide,
              file.size(), e, l, l > 0 ? e / l : -1.0, same ? "" : " (RESULTS DIFFER)");
  state.counters["engine_ms"] = e;
  state.counters["libpng_ms"] = l;
  state.counters["ratio"] = l > 0 ? e / l : -1;
  if (!same) state.SkipWithError("the decoded pixels differ");
}
BENCHMARK(BM_PngPageDecode)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
