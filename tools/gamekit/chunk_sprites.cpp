/*
 * Turns sprite descriptions into the SPRT chunk, and builds such descriptions from drawn or
 * decoded strips of frames. AddSpriteStrip takes the pixels, appends a texture page, one page
 * entry per frame and a sprite to the game, and derives masks and bounding box from alpha. The
 * sprite's frames hold positions in the game's page entry list, which WriteSprt later turns into
 * references by TPAG label. Pixels are 0xRRGGBBAA throughout, so the low byte is the alpha.
 */
#include "gamekit/chunk_sprites.h"

#include <png.h>

#include <algorithm>
#include <cstring>

#include "gamekit/game_builder.h"

namespace gamekit {


namespace {

void PageRefs(DataWriter& w, const std::vector<int32_t>& frames) {
  for (int32_t f : frames) {
    if (f < 0) {
      w.U32(0);
    } else {
      w.Ref(TpagEntryLabel(static_cast<size_t>(f)));
    }
  }
}

// Emits one record: the fixed words, the layout's header, the type data, and then the blocks that
// the header refers to. The conditions for writing a reference and for placing its label must stay
// in step, or a reference would have no target.
void WriteRecord(DataWriter& w, const SpriteDesc& s, const std::string& label, bool format2) {
  w.Label(label);
  w.StringRef(s.name);
  for (int32_t v : {s.width, s.height, s.bbox_left, s.bbox_right, s.bbox_bottom, s.bbox_top,
                    static_cast<int32_t>(s.transparent), static_cast<int32_t>(s.smooth),
                    static_cast<int32_t>(s.preload), s.bbox_mode, s.collision_kind, s.xoffset, s.yoffset}) {
    w.I32(v);
  }
  // Tells the bitmap branch below whether a usable frame count is already in the record.
  bool count_known = false;
  if (!s.long_layout) {
    w.I32(static_cast<int32_t>(s.frames.size()));
    count_known = !s.frames.empty();
  } else {
    // The name and thirteen words fill 56 bytes, so this lands where the short layout has its
    // frame count; -1 marks the long layout.
    w.I32(-1);
    w.I32(s.version);
    w.I32(s.type);
    if (format2) {
      w.F32(s.playback_speed);
      w.I32(s.playback_speed_type);
      if (s.version >= 2) {
        if (s.sequence.empty() && s.own_sequence.empty()) w.U32(0); else w.Ref(label + ":sequence");
      }
      if (s.version >= 3) {
        if (!s.nine_slice) w.U32(0); else w.Ref(label + ":nineslice");
      }
    }
  }
  // The short layout has no kind word, so its type data is written as a bitmap's whatever s.type
  // says.
  const int32_t type = s.long_layout ? s.type : 0;
  if (s.raw_type_data) {
    w.Raw(s.type_data);
  } else if (type == 0) {
    // A long layout of an older game holds no frames.
    const bool frames_written = format2 || !s.long_layout;
    // In a format-2 game the count is repeated for a short layout with no frames, since its header
    // count was 0; a long layout gets its only count here.
    if (format2 && !count_known) w.U32(static_cast<uint32_t>(s.frames.size()));
    if (frames_written) PageRefs(w, s.frames);
    w.U32(static_cast<uint32_t>(s.masks.size()));
    for (const std::vector<uint8_t>& m : s.masks) w.Raw(m);
  } else if (type == 1) {
    w.U32(s.vector_version);
    if (s.vector_version >= 8) {
      w.U32(static_cast<uint32_t>(s.frames.size()));
      PageRefs(w, s.frames);
    }
    w.Raw(s.type_data);
  } else {
    w.U32(static_cast<uint32_t>(s.frames.size()));
    PageRefs(w, s.frames);
    w.Raw(s.type_data);
  }
  w.Align(4);
  // A described sequence wins over ready-made bytes, and only its first element is written. The
  // zero word ahead of the record belongs to the block, so the label sits before it.
  if (format2 && s.long_layout && s.version >= 2 && !s.own_sequence.empty()) {
    w.Label(label + ":sequence");
    w.U32(0);
    WriteSequenceRecord(w, s.own_sequence.front());
    w.Align(4);
  } else if (format2 && s.long_layout && s.version >= 2 && !s.sequence.empty()) {
    w.Label(label + ":sequence");
    w.Raw(s.sequence);
    w.Align(4);
  }
  if (format2 && s.long_layout && s.version >= 3 && s.nine_slice) {
    w.Label(label + ":nineslice");
    for (int32_t v : s.nine_slice_words) w.I32(v);
  }
}

}  // namespace

void WriteSprt(DataWriter& w, const std::vector<SpriteDesc>& sprites, bool format2) {
  w.BeginChunk("SPRT");
  w.U32(static_cast<uint32_t>(sprites.size()));
  std::vector<std::string> labels;
  for (const SpriteDesc& s : sprites) {
    labels.push_back(w.NewLabel("sprt"));
    if (s.empty_slot) w.U32(0); else w.Ref(labels.back());
  }
  for (size_t i = 0; i < sprites.size(); ++i) {
    if (!sprites[i].empty_slot) WriteRecord(w, sprites[i], labels[i], format2);
  }
  w.EndChunk();
}

std::vector<uint32_t> SpriteStripPixels(const SpriteStripDesc& strip) {
  // Decoded pixels replace the drawing entirely; shape, colours and inset then have no effect.
  if (!strip.png_pixels.empty()) return strip.png_pixels;
  const int32_t w = strip.width, h = strip.height, n = std::max(strip.frames, 1);
  std::vector<uint32_t> out(static_cast<size_t>(w) * n * h, 0);
  for (int32_t f = 0; f < n; ++f) {
    // Colours repeat when there are fewer than frames: with two colours, frame 2 uses the first
    // again.
    const uint32_t colour = strip.colours.empty() ? 0xFFFFFFFFu : strip.colours[static_cast<size_t>(f) % strip.colours.size()];
    // Both edges are inclusive. An inset that leaves l above r or t above b makes the loops draw
    // nothing, and the frame stays transparent.
    const int32_t l = strip.inset, t = strip.inset, r = w - 1 - strip.inset, b = h - 1 - strip.inset;
    const double cx = (l + r) / 2.0, cy = (t + b) / 2.0;
    const double rx = (r - l + 1) / 2.0, ry = (b - t + 1) / 2.0;
    for (int32_t y = t; y <= b; ++y) {
      for (int32_t x = l; x <= r; ++x) {
        if (strip.shape == StripShape::kDisc) {
          // Tests the pixel against an ellipse filling the box. For a 16 x 16 frame without inset
          // the centre is 7.5 and the radius 8, so pixel (0, 0) gives about 1.76 and is left out,
          // while (0, 7) gives about 0.88 and is drawn.
          const double dx = (x - cx) / rx, dy = (y - cy) / ry;
          if (dx * dx + dy * dy > 1.0) continue;
        }
        out[static_cast<size_t>(y) * w * n + static_cast<size_t>(f) * w + x] = colour;
      }
    }
  }
  return out;
}

std::vector<uint8_t> SpriteMaskFromAlpha(const std::vector<uint32_t>& pixels, int32_t stride, int32_t x0, int32_t w,
                                         int32_t h) {
  // Rows are padded to whole bytes and the leftmost pixel is the highest bit. A width of 10 takes
  // 2 bytes a row, and x = 9 sets 0x40 in the second.
  const int32_t row = (w + 7) / 8;
  std::vector<uint8_t> mask(static_cast<size_t>(row) * h, 0);
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      const size_t at = static_cast<size_t>(y) * stride + x0 + x;
      // Positions past the end of the pixels count as transparent.
      if (at < pixels.size() && (pixels[at] & 0xFF) != 0) {
        mask[static_cast<size_t>(y) * row + (x >> 3)] |= static_cast<uint8_t>(0x80 >> (x & 7));
      }
    }
  }
  return mask;
}

int32_t AddSpriteStrip(GameDesc& game, const SpriteStripDesc& strip) {
  const int32_t n = std::max(strip.frames, 1);
  int32_t w = strip.width, h = strip.height, stride = w * n;
  if (!strip.png_pixels.empty()) {
    stride = strip.png_width;
    // The division drops a remainder: a PNG 100 pixels wide with 3 frames gives frames of 33, and
    // the last column belongs to none.
    w = strip.png_width / n;
    h = strip.png_height;
  }
  // Checked before anything is appended, so a rejected strip leaves the game unchanged. The limit
  // of 16384 applies to the whole strip's width, not to one frame's.
  if (w < 1 || h < 1 || stride > 0x4000 || h > 0x4000) {
    throw WriterError("sprite " + strip.name + ": frame size " + std::to_string(w) + " x " + std::to_string(h));
  }
  const std::vector<uint32_t> pixels = SpriteStripPixels(strip);
  TexturePageDesc page;
  page.width = static_cast<uint32_t>(stride);
  page.height = static_cast<uint32_t>(h);
  page.pixels = pixels;
  const auto page_index = static_cast<int16_t>(game.texture_pages.size());
  game.texture_pages.push_back(page);

  SpriteDesc s;
  s.name = strip.name;
  s.width = w;
  s.height = h;
  s.xoffset = strip.xoffset;
  s.yoffset = strip.yoffset;
  s.collision_kind = strip.collision_kind;
  s.bbox_mode = strip.bbox_mode;
  // Starts as an inverted box that the first visible pixel replaces; r still at -1 afterwards
  // means that no pixel in any frame was visible.
  int32_t l = w, t = h, r = -1, b = -1;
  std::vector<uint8_t> all;
  for (int32_t f = 0; f < n; ++f) {
    PageEntryDesc e;
    e.src_x = static_cast<int16_t>(f * w);
    e.src_w = e.target_w = e.bound_w = static_cast<int16_t>(w);
    e.src_h = e.target_h = e.bound_h = static_cast<int16_t>(h);
    e.page = page_index;
    // The position is taken before the push, so it is the index the new entry is about to get.
    s.frames.push_back(static_cast<int32_t>(game.page_entries.size()));
    game.page_entries.push_back(e);
    std::vector<uint8_t> mask = SpriteMaskFromAlpha(pixels, stride, f * w, w, h);
    for (int32_t y = 0; y < h; ++y) {
      for (int32_t x = 0; x < w; ++x) {
        if ((pixels[static_cast<size_t>(y) * stride + f * w + x] & 0xFF) == 0) continue;
        l = std::min(l, x), t = std::min(t, y), r = std::max(r, x), b = std::max(b, y);
      }
    }
    if (all.empty()) all.assign(mask.size(), 0);
    // Gathers the union of the frames' masks for Masks::kOne; this has to come before the mask is
    // moved away.
    for (size_t k = 0; k < mask.size(); ++k) all[k] |= mask[k];
    if (strip.masks == SpriteStripDesc::Masks::kPerFrame) s.masks.push_back(std::move(mask));
  }
  if (strip.masks == SpriteStripDesc::Masks::kOne) s.masks.push_back(all);
  if (strip.bbox_mode == 2) {
    s.bbox_left = strip.bbox_left, s.bbox_top = strip.bbox_top;
    // A box taken from the pixels spans all frames and is inclusive: 16-pixel boxes with an inset
    // of 2 give 2 to 13. A fully transparent strip falls back to the full frame.
    s.bbox_right = strip.bbox_right, s.bbox_bottom = strip.bbox_bottom;
  } else if (strip.bbox_mode == 1 || r < 0) {
    s.bbox_left = 0, s.bbox_top = 0, s.bbox_right = w - 1, s.bbox_bottom = h - 1;
  } else {
    s.bbox_left = l, s.bbox_top = t, s.bbox_right = r, s.bbox_bottom = b;
  }
  game.sprites.push_back(std::move(s));
  return static_cast<int32_t>(game.sprites.size()) - 1;
}

std::vector<uint32_t> DecodePngFile(const std::string& path, int32_t* width, int32_t* height) {
  png_image image;
  // libpng's simplified API requires a zeroed structure with the version set before the first
  // call.
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) {
    throw WriterError("cannot read PNG " + path + ": " + image.message);
  }
  // Requesting RGBA makes libpng convert other colour types, and PNG_IMAGE_SIZE depends on it, so
  // it is set before the buffer is sized.
  image.format = PNG_FORMAT_RGBA;
  if (image.width == 0 || image.height == 0 || image.width > 0x4000 || image.height > 0x4000) {
    // Leaving between begin and finish has to release libpng's state by hand;
    // png_image_finish_read does so itself.
    png_image_free(&image);
    throw WriterError("PNG " + path + ": unsupported size");
  }
  std::vector<uint8_t> rgba(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr)) {
    throw WriterError("cannot decode PNG " + path + ": " + image.message);
  }
  std::vector<uint32_t> out(size_t{image.width} * image.height);
  for (size_t i = 0; i < out.size(); ++i) {
    // Packs by shifts, independent of host byte order: bytes 10 20 30 FF become 0x102030FF.
    out[i] = uint32_t{rgba[i * 4]} << 24 | uint32_t{rgba[i * 4 + 1]} << 16 | uint32_t{rgba[i * 4 + 2]} << 8 |
             rgba[i * 4 + 3];
  }
  *width = static_cast<int32_t>(image.width);
  *height = static_cast<int32_t>(image.height);
  return out;
}

}  // namespace gamekit
