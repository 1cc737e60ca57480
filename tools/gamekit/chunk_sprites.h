// gamekit's SPRT writer and sprite strips.
//
// WriteSprt writes {u32 n; n record offsets} and each sprite record in the
// short layout (frame count at word 56) or the long one (word 56 = -1, the
// version, the kind and, for format-2 games, the speed words and the
// sequence and nine-slice offsets as the version has them), then its type
// data: for a bitmap sprite the frame count (format-2 games, long layout or
// a short one with no frames), the page entry offsets and the stored masks;
// for a vector sprite the vector version, its page offsets (version 8 and
// up) and the payload; for a skeleton sprite the page offsets and the rest
// of the payload. `raw_type_data` writes the given bytes as the whole type
// data instead.
//
// A sprite strip is made from a description of its frames (filled boxes or
// discs in given colours, or a PNG file's pixels): the strip becomes a
// texture page (written as a PNG), each frame a page entry on it, and the
// sprite's stored masks and automatic box come from the pixels' alpha.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gamekit/chunk_sequences.h"
#include "gamekit/data_writer.h"
#include "gamekit/texture_pages.h"

namespace gamekit {

struct GameDesc;

struct SpriteDesc {
  bool empty_slot = false;  // writes offset 0 for this index
  std::string name;
  int32_t width = 1, height = 1;
  int32_t bbox_left = 0, bbox_right = 0, bbox_bottom = 0, bbox_top = 0;
  bool transparent = true, smooth = false, preload = true;
  int32_t bbox_mode = 0;       // 0 automatic, 1 full image, 2 manual
  int32_t collision_kind = 1;  // 0 rectangle, 1 precise, 2 rotated
  int32_t xoffset = 0, yoffset = 0;
  bool long_layout = true;     // false: the short layout (type 0 only)
  int32_t version = 3;         // V of the long layout
  int32_t type = 0;            // 0 bitmap, 1 vector, 2 skeleton
  float playback_speed = 30.0f;
  int32_t playback_speed_type = 0;
  // The frames' page entries by TPAG position (-1 writes offset 0); the
  // page offsets of a vector or skeleton sprite.
  std::vector<int32_t> frames;
  // Stored masks, each height rows of (width + 7) / 8 bytes.
  std::vector<std::vector<uint8_t>> masks;
  uint32_t vector_version = 8;     // type 1: W
  std::vector<uint8_t> type_data;  // type 1: the payload; type 2: after the page offsets
  bool raw_type_data = false;      // type_data is the whole type data
  std::vector<uint8_t> sequence;   // the embedded sequence block; empty: offset 0
  std::vector<SequenceDesc> own_sequence;  // one: written as the embedded block (before `sequence`)
  bool nine_slice = false;         // the nine-slice block below is written
  int32_t nine_slice_words[10] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
};

// SPRT; `format2` is the game's major version 2 flag (the layouts follow it).
void WriteSprt(DataWriter& w, const std::vector<SpriteDesc>& sprites, bool format2);

enum class StripShape { kBox, kDisc };

struct SpriteStripDesc {
  std::string name;
  int32_t width = 16, height = 16;  // frame size (a PNG strip: its height and width / frames)
  int32_t frames = 1;
  StripShape shape = StripShape::kBox;
  std::vector<uint32_t> colours = {0xFFFFFFFFu};  // 0xRRGGBBAA per frame (cycled)
  int32_t inset = 0;                 // blank border round each frame's shape
  std::vector<uint32_t> png_pixels;  // a decoded strip instead of shapes (0xRRGGBBAA)
  int32_t png_width = 0, png_height = 0;
  int32_t xoffset = 0, yoffset = 0;
  int32_t collision_kind = 1;
  int32_t bbox_mode = 0;  // manual: the box below
  int32_t bbox_left = 0, bbox_top = 0, bbox_right = 0, bbox_bottom = 0;
  enum class Masks { kPerFrame, kOne, kNone } masks = Masks::kPerFrame;
};

// The strip's pixels, frames side by side (0xRRGGBBAA, rows from the top).
std::vector<uint32_t> SpriteStripPixels(const SpriteStripDesc& strip);
// A mask of a w x h block at column x0 of a strip `stride` pixels wide: a
// bit set where the alpha is not 0.
std::vector<uint8_t> SpriteMaskFromAlpha(const std::vector<uint32_t>& pixels, int32_t stride, int32_t x0,
                                         int32_t w, int32_t h);
// Adds the strip's page, its page entries and the sprite to the game; the
// sprite's index.
int32_t AddSpriteStrip(GameDesc& game, const SpriteStripDesc& strip);
// An 8-bit RGBA PNG's pixels (0xRRGGBBAA); throws WriterError.
std::vector<uint32_t> DecodePngFile(const std::string& path, int32_t* width, int32_t* height);

}  // namespace gamekit
