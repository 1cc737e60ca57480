// Test helper: frames captured as PNG files (an X window's image, say), read
// and written as RGBA rows, and their comparison with an expected image
// within a tolerance.
#pragma once

#include <png.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

struct FrameRgb {
  int r, g, b;
};

struct FrameImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgba;
  FrameRgb At(int x, int y) const {
    const uint8_t* p = &rgba[(static_cast<size_t>(y) * width + x) * 4];
    return {p[0], p[1], p[2]};
  }
};

inline bool FrameImage_Read(const std::string& path, FrameImage* out) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
  image.format = PNG_FORMAT_RGBA;
  out->width = static_cast<int>(image.width);
  out->height = static_cast<int>(image.height);
  out->rgba.assign(PNG_IMAGE_SIZE(image), 0);
  const bool ok = png_image_finish_read(&image, nullptr, out->rgba.data(), 0, nullptr) != 0;
  png_image_free(&image);
  return ok;
}

inline bool FrameImage_Write(const std::string& path, const FrameImage& in) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(in.width);
  image.height = static_cast<png_uint_32>(in.height);
  image.format = PNG_FORMAT_RGBA;
  return png_image_write_to_file(&image, path.c_str(), 0, in.rgba.data(), 0, nullptr) != 0;
}

// The pixels of two images of the same size whose colours differ by more
// than `tolerance` in some channel.
inline int FrameImage_PixelsOff(const FrameImage& a, const FrameImage& b, int tolerance) {
  int off = 0;
  for (int y = 0; y < a.height; ++y) {
    for (int x = 0; x < a.width; ++x) {
      const FrameRgb p = a.At(x, y);
      const FrameRgb q = b.At(x, y);
      if (std::abs(p.r - q.r) > tolerance || std::abs(p.g - q.g) > tolerance || std::abs(p.b - q.b) > tolerance) {
        ++off;
      }
    }
  }
  return off;
}
