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

std::vector<std::function<double(double, double)>> Shapes() {
  return {
      [](double, double) { return 1.0; },                                          // 0 white
      [](double x, double y) { return Edge(4 - std::max(std::abs(x - kC), std::abs(y - kC))); },  // pixel
      [](double x, double y) { return Edge(30 - Radius(x, y)); },                 // disk
      [](double x, double y) { return Edge(30 - std::max(std::abs(x - kC), std::abs(y - kC))); },  // square
      [](double x, double y) {                                                    // line
        return Edge(3 - std::abs(y - kC)) * std::clamp((31 - std::abs(x - kC)) / 6, 0.0, 1.0);
      },
      [](double x, double y) { return Star(x, y, 5, 30, 12); },                   // star
      [](double x, double y) { return Edge(2 - std::abs(Radius(x, y) - 28)); },  // circle
      [](double x, double y) {                                                    // ring
        const double d = (Radius(x, y) - 22) / 6;
        return std::exp(-d * d);
      },
      [](double x, double y) {                                                    // sphere
        const double r = Radius(x, y) / 30;
        return r >= 1 ? 0.0 : std::sqrt(1 - r * r);
      },
      [](double x, double y) {                                                    // flare
        const double r = Radius(x, y);
        const double core = std::exp(-r * r / 60);
        const double rays = std::exp(-std::abs(x - kC) / 1.5) + std::exp(-std::abs(y - kC) / 1.5);
        return std::max(core, rays * std::clamp(1 - r / 31, 0.0, 1.0));
      },
      [](double x, double y) {                                                    // spark
        const double r = Radius(x, y);
        const double dx = std::abs(x - kC), dy = std::abs(y - kC);
        const double arms = std::max(Edge(1 - dx), Edge(1 - dy)) * std::clamp(1 - r / 30, 0.0, 1.0);
        return std::max(arms, std::exp(-r * r / 12));
      },
      [](double x, double y) {                                                    // explosion
        const double r = Radius(x, y);
        const double n = SmoothNoise(x / 6, y / 6, 7) * 0.6 + SmoothNoise(x / 3, y / 3, 8) * 0.4;
        return std::clamp((1 - r / 30) * 1.6 * (0.4 + n), 0.0, 1.0);
      },
      [](double x, double y) {                                                    // cloud
        const double blobs[4][3] = {{24, 34, 13}, {38, 30, 15}, {32, 40, 12}, {44, 40, 10}};
        double a = 0;
        for (const auto& b : blobs) {
          const double d = std::hypot(x - b[0], y - b[1]) / b[2];
          a = std::max(a, 1 - d * d);
        }
        return a * (0.8 + 0.2 * SmoothNoise(x / 4, y / 4, 3));
      },
      [](double x, double y) {                                                    // smoke
        const double r = Radius(x, y) / 28;
        return std::exp(-3 * r * r) * (0.6 + 0.4 * SmoothNoise(x / 5, y / 5, 5));
      },
      [](double x, double y) {                                                    // snow
        const double r = Radius(x, y);
        if (r > 30) return 0.0;
        const double angle = std::atan2(y - kC, x - kC);
        double best = 1e9;
        for (int k = 0; k < 6; ++k) {
          const double a = k * M_PI / 3;
          // Distance to the arm along angle a.
          const double along = std::cos(angle - a) * r, across = std::abs(std::sin(angle - a) * r);
          if (along > 0) best = std::min(best, across);
        }
        return Edge(1.5 - best) * std::clamp((30 - r) / 3, 0.0, 1.0);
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
