// GIF recording: gif_open starts a recording of a given size, gif_add_surface
// grabs a surface as the next frame, gif_save / gif_save_buffer write the
// file into a disk file or the buffer gif_open made.
//
// Each frame gets its own 256-colour palette from a neural-network colour
// quantiser with three reserved entries (black, white, the first sampled
// colour), or uses a fixed 8 x 8 x 4 colour cube when quantisation is off.
// giflib writes the container; its output goes into an engine grow buffer.
// Main thread only.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "value/builtin_table.h"

void F_GifOpen(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_GifAddSurface(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_GifSave(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_GifSaveBuffer(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);

// The fixed cube's palette index of a colour.
inline int32_t Gif_CubeIndex(uint8_t red, uint8_t green, uint8_t blue) {
  return (red * 8 / 256) * 32 + (green * 8 / 256) * 4 + (blue * 4 / 256);
}

// The quantiser of one frame. Pixels are given as RGBA bytes; the colour map
// after Run holds 256 entries of (blue, green, red, network position),
// sorted by green, and Map answers the position nearest a colour.
class GifQuantiser {
 public:
  static constexpr int32_t kNetSize = 256;
  static constexpr int32_t kReserved = 3;
  // Fewer pixels than this cannot be sampled with the prime strides.
  static constexpr int32_t kMinPixels = 503;

  // False (nothing learnt) for fewer than kMinPixels pixels.
  bool Run(const uint8_t* rgba, int32_t count);
  int32_t Map(int32_t blue, int32_t green, int32_t red) const;
  const std::array<int32_t, 4>& Entry(int32_t i) const { return colour_map_[static_cast<size_t>(i)]; }

 private:
  int32_t Contest(double blue, double green, double red);
  void MoveEntry(int32_t j, double alpha, double blue, double green, double red);
  void MoveNeighbours(int32_t j, int32_t radius, double alpha, double blue, double green, double red);
  void Learn();
  void Fix();
  void BuildGreenIndex();

  std::array<std::array<double, 3>, kNetSize> network_{};  // blue, green, red
  std::array<std::array<int32_t, 4>, kNetSize> colour_map_{};
  std::array<int32_t, kNetSize> green_index_{};
  std::array<double, kNetSize> bias_{};
  std::array<double, kNetSize> freq_{};
  std::vector<uint8_t> pixels_;  // a private copy, RGBA
  int32_t count_ = 0;
};

// Drops every recording without writing it (tests, engine restart).
void Gif_Reset();
