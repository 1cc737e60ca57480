// Makes the program's built-in image table: fifteen 64 x 64 particle shapes
// (entry 0 a plain white square, 1 to 14 the shapes pixel, disk, square,
// line, star, circle, ring, sphere, flare, spark, explosion, cloud, smoke,
// snow), the debug overlay's 256 x 128 font (DejaVu Sans Mono rasterised
// with FreeType, character c in cell c of a 16 x 8 grid of 16 x 16 cells)
// and a 64 x 64 PNG soft disc. Every image is white with the shape in its
// alpha. The table is written as a C++ source file:
//
//   make_builtin_images FONT.ttf OUT.cpp
//
// The output is committed (src/core/embedded_images_data.cpp); run this again
// only to change the images.
#include <ft2build.h>
#include FT_FREETYPE_H
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

void Put32(Bytes* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void PutBE32(Bytes* out, uint32_t v) {
  for (int i = 3; i >= 0; --i) out->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// RGBA bytes of a white image whose alpha is the coverage function (0..1).
Bytes WhiteImage(int w, int h, const std::function<double(double, double)>& coverage) {
  Bytes px;
  px.reserve(static_cast<size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // Four samples per pixel smooth the edges.
      double a = 0;
      for (int s = 0; s < 4; ++s) {
        const double sx = x + 0.25 + 0.5 * (s & 1), sy = y + 0.25 + 0.5 * (s >> 1);
        a += std::clamp(coverage(sx, sy), 0.0, 1.0);
      }
      px.insert(px.end(), {255, 255, 255, static_cast<uint8_t>(std::lround(a / 4 * 255))});
    }
  }
  return px;
}

Bytes RawImage(int w, int h, const Bytes& rgba) {
  Bytes out = {'R', 'A', 'W', ' '};
  Put32(&out, static_cast<uint32_t>(w));
  Put32(&out, static_cast<uint32_t>(h));
  Put32(&out, 0);
  out.insert(out.end(), rgba.begin(), rgba.end());
  return out;
}

void PngChunk(Bytes* out, const char* type, const Bytes& data) {
  PutBE32(out, static_cast<uint32_t>(data.size()));
  Bytes body(type, type + 4);
  body.insert(body.end(), data.begin(), data.end());
  out->insert(out->end(), body.begin(), body.end());
  PutBE32(out, static_cast<uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size()))));
}

Bytes PngImage(int w, int h, const Bytes& rgba) {
  Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  Bytes ihdr;
  PutBE32(&ihdr, static_cast<uint32_t>(w));
  PutBE32(&ihdr, static_cast<uint32_t>(h));
  ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});  // 8-bit RGBA
  PngChunk(&out, "IHDR", ihdr);
  Bytes raw;
  for (int y = 0; y < h; ++y) {
    raw.push_back(0);
    raw.insert(raw.end(), rgba.begin() + static_cast<long>(y) * w * 4,
               rgba.begin() + static_cast<long>(y + 1) * w * 4);
  }
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  Bytes packed(size);
  compress2(packed.data(), &size, raw.data(), static_cast<uLong>(raw.size()), 9);
  packed.resize(size);
  PngChunk(&out, "IDAT", packed);
  PngChunk(&out, "IEND", {});
  return out;
}

// A repeatable value noise in 0..1.
double Noise(int x, int y, uint32_t seed) {
  uint32_t h = static_cast<uint32_t>(x) * 374761393u + static_cast<uint32_t>(y) * 668265263u + seed * 982451653u;
  h = (h ^ (h >> 13)) * 1274126177u;
  return static_cast<double>((h ^ (h >> 16)) & 0xFFFF) / 65535.0;
}
double SmoothNoise(double x, double y, uint32_t seed) {
  const int ix = static_cast<int>(std::floor(x)), iy = static_cast<int>(std::floor(y));
  const double fx = x - ix, fy = y - iy;
  const double a = Noise(ix, iy, seed), b = Noise(ix + 1, iy, seed);
  const double c = Noise(ix, iy + 1, seed), d = Noise(ix + 1, iy + 1, seed);
  return (a * (1 - fx) + b * fx) * (1 - fy) + (c * (1 - fx) + d * fx) * fy;
}

constexpr double kC = 32.0;  // centre of a 64 x 64 image
double Radius(double x, double y) { return std::hypot(x - kC, y - kC); }
double Edge(double inside_distance) { return std::clamp(inside_distance + 0.5, 0.0, 1.0); }

double Star(double x, double y, int points, double outer, double inner) {
  const double r = Radius(x, y);
  const double angle = std::atan2(y - kC, x - kC) + M_PI / 2;
  const double sector = 2 * M_PI / points;
  double t = std::fmod(angle + 4 * M_PI, sector) / sector;  // 0..1 across one point
  t = std::abs(t - 0.5) * 2;                                // 1 at the tip, 0 between
  const double limit = inner + (outer - inner) * std::pow(1 - t, 1.5);
  return Edge(limit - r);
}

// A pixel's own value: the samples of a pixel all fall in it.
int Px(double v) { return static_cast<int>(std::floor(v)); }
double Ramp(double v) { return std::clamp(v, 0.0, 1.0); }

std::vector<std::function<double(double, double)>> Shapes() {
  return {
      [](double, double) { return 1.0; },  // 0 white
      [](double x, double y) {              // pixel: one opaque pixel, a faint cross of 13
        const int dx = std::abs(Px(x) - 32), dy = std::abs(Px(y) - 32);
        if (dx == 0 && dy == 0) return 1.0;
        if (dx + dy == 1) return 118 / 255.0;
        if (dx == 1 && dy == 1) return 45 / 255.0;
        if ((dx == 2 && dy == 0) || (dx == 0 && dy == 2)) return 26 / 255.0;
        return 0.0;
      },
      [](double x, double y) {  // disk: radius 28 about (31.5, 31), smoothed over 3 pixels
        return Ramp((29.5 - std::hypot(x - 32.0, y - 31.5)) / 3);
      },
      [](double x, double y) {  // square: 56 x 56 (4..59) with a partly transparent border
        return Edge(28.5 - std::max(std::abs(x - kC), std::abs(y - kC)));
      },
      [](double x, double y) {  // line: rows 29..34 opaque, 27-28 and 35-37 fading, x 4..59
        const int row = Px(y), col = Px(x);
        double v = 0;
        if (row >= 29 && row <= 34) v = 1;
        if (row == 27) v = 1 / 3.0;
        if (row == 28) v = 2 / 3.0;
        if (row == 35) v = 0.75;
        if (row == 36) v = 0.5;
        if (row == 37) v = 0.25;
        if (col < 4 || col > 59) return 0.0;
        return v * Ramp((col - 3) / 4.0) * Ramp((60 - col) / 4.0);
      },
      [](double x, double y) { return Star(x, y, 5, 26, 11) * 222 / 255.0; },  // star
      [](double x, double y) { return Edge(2 - std::abs(Radius(x, y) - 25)) * 206 / 255.0; },  // circle
      [](double x, double y) {  // ring: 0 at radius 8 up to 220 at 24..25, 0 by 28
        const double r = Radius(x, y);
        double a = 0;
        if (r > 8 && r < 24) a = (r - 8) / 16;
        if (r >= 24 && r <= 25) a = 1;
        if (r > 25 && r < 28) a = (28 - r) / 3;
        return a * 220 / 255.0;
      },
      [](double x, double y) { return Ramp(1 - Radius(x, y) / 30) * 238 / 255.0; },  // sphere
      [](double x, double y) {  // flare: an opaque core of radius 3, a halo to about 10 at the border
        const double r = Radius(x, y);
        return r <= 3 ? 1.0 : std::pow(3 / r, 1.37);
      },
      [](double x, double y) {  // spark: a bright centre with thin rays, gone by radius 27
        const double r = Radius(x, y);
        const double dx = std::abs(x - kC), dy = std::abs(y - kC);
        const double arms = std::max(Edge(1 - dx), Edge(1 - dy)) * Ramp(1 - r / 27);
        return std::max(arms, std::exp(-r * r / 12)) * Ramp((27 - r) / 2);
      },
      [](double x, double y) {  // explosion: cloudy 160..200 over most of the image
        const double r = Radius(x, y);
        const double n = SmoothNoise(x / 6, y / 6, 7) * 0.6 + SmoothNoise(x / 3, y / 3, 8) * 0.4;
        return (160 + 40 * n) / 255.0 * Ramp((31 - r) / 6);
      },
      [](double x, double y) {  // cloud: faint, at most 92
        const double blobs[4][3] = {{24, 34, 13}, {38, 30, 15}, {32, 40, 12}, {44, 40, 10}};
        double a = 0;
        for (const auto& b : blobs) {
          const double d = std::hypot(x - b[0], y - b[1]) / b[2];
          a = std::max(a, 1 - d * d);
        }
        return a * (0.8 + 0.2 * SmoothNoise(x / 4, y / 4, 3)) * 92 / 255.0;
      },
      [](double x, double y) {  // smoke: about 205 at the centre, about 4 at radius 32
        const double r = Radius(x, y);
        return std::exp(-0.003845 * r * r) * (0.9 + 0.1 * SmoothNoise(x / 5, y / 5, 5)) * 205 / 255.0;
      },
      [](double x, double y) {  // snow: opaque within radius 13, six arms to radius 27
        const double r = Radius(x, y);
        if (r > 28) return 0.0;
        const double angle = std::atan2(y - kC, x - kC);
        double best = 1e9;
        for (int k = 0; k < 6; ++k) {
          const double a = k * M_PI / 3;
          const double along = std::cos(angle - a) * r, across = std::abs(std::sin(angle - a) * r);
          if (along > 0) best = std::min(best, across);
        }
        return std::max(Edge(13 - r), Edge(1.5 - best) * Ramp((27.5 - r) / 1.5));
      },
  };
}

bool FontImage(const char* font_path, Bytes* rgba) {
  constexpr int kW = 256, kH = 128, kCell = 16;
  rgba->assign(static_cast<size_t>(kW) * kH * 4, 0);
  for (size_t i = 0; i < rgba->size(); i += 4) (*rgba)[i] = (*rgba)[i + 1] = (*rgba)[i + 2] = 255;
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  if (FT_Init_FreeType(&library) != 0) return false;
  if (FT_New_Face(library, font_path, 0, &face) != 0 || FT_Set_Pixel_Sizes(face, 0, 14) != 0) {
    FT_Done_FreeType(library);
    return false;
  }
  for (int c = 33; c < 127; ++c) {
    if (FT_Load_Char(face, static_cast<FT_ULong>(c), FT_LOAD_RENDER) != 0) continue;
    const FT_GlyphSlot g = face->glyph;
    const int cell_x = (c % 16) * kCell, cell_y = (c / 16) * kCell;
    const int baseline = 12;
    const int advance = static_cast<int>(g->advance.x >> 6);
    const int left = cell_x + (kCell - advance) / 2 + g->bitmap_left;
    const int top = cell_y + baseline - g->bitmap_top;
    for (unsigned row = 0; row < g->bitmap.rows; ++row) {
      for (unsigned col = 0; col < g->bitmap.width; ++col) {
        const int x = left + static_cast<int>(col), y = top + static_cast<int>(row);
        if (x < cell_x || x >= cell_x + kCell || y < cell_y || y >= cell_y + kCell) continue;
        const uint8_t a = g->bitmap.buffer[row * static_cast<unsigned>(g->bitmap.pitch) + col];
        (*rgba)[(static_cast<size_t>(y) * kW + x) * 4 + 3] = a;
      }
    }
  }
  FT_Done_Face(face);
  FT_Done_FreeType(library);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make_builtin_images FONT.ttf OUT.cpp\n");
    return 2;
  }
  std::vector<Bytes> images;
  for (const auto& shape : Shapes()) images.push_back(RawImage(64, 64, WhiteImage(64, 64, shape)));
  Bytes font;
  if (!FontImage(argv[1], &font)) {
    std::fprintf(stderr, "cannot rasterise %s\n", argv[1]);
    return 1;
  }
  images.push_back(RawImage(256, 128, font));
  images.push_back(PngImage(64, 64, WhiteImage(64, 64, [](double x, double y) {
    const double r = Radius(x, y) / 30;
    return r >= 1 ? 0.0 : (1 - r) * (1 - r);
  })));

  // The table: count, {size, offset} per entry, then the images.
  Bytes table;
  Put32(&table, static_cast<uint32_t>(images.size()));
  uint32_t offset = 4 + 8 * static_cast<uint32_t>(images.size());
  for (const Bytes& image : images) {
    Put32(&table, static_cast<uint32_t>(image.size()));
    Put32(&table, offset);
    offset += static_cast<uint32_t>(image.size());
  }
  for (const Bytes& image : images) table.insert(table.end(), image.begin(), image.end());

  std::FILE* out = std::fopen(argv[2], "w");
  if (out == nullptr) return 1;
  std::fprintf(out,
               "// The built-in image table, made by tools/builtin_images/make_builtin_images.\n"
               "// Do not edit: run the tool again.\n"
               "#include <cstddef>\n#include <cstdint>\n\n"
               "extern const uint8_t kEmbeddedImageTable[];\n"
               "extern const size_t kEmbeddedImageTableSize;\n"
               "alignas(4) const uint8_t kEmbeddedImageTable[] = {\n");
  for (size_t i = 0; i < table.size(); ++i) {
    std::fprintf(out, "%u,%s", table[i], (i % 32 == 31) ? "\n" : "");
  }
  std::fprintf(out, "\n};\nconst size_t kEmbeddedImageTableSize = %zu;\n", table.size());
  std::fclose(out);
  return 0;
}
