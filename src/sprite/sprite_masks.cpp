// Collision masks and bounding boxes: which mask serves a frame, masks
// built from the frame bitmaps, the rebuild that sprite_collision_mask asks
// for (box mode, mask kind, shared or separate masks), the bounding radius,
// the box in its three modes and the scaled box that instances take.
#include <algorithm>
#include <cmath>

#include "services/game_options.h"
#include "gfx/bitmap32.h"
#include "gfx/texture_table.h"
#include "sprite/nine_slice.h"
#include "sprite/sprite.h"
#include "sprite/vector_sprite.h"

namespace {

// Masks hold one bit per pixel, most significant bit first, in rows of MaskStride() bytes.
// BuildMasks and SetCollisionMask fill the sprite's own masks through BuildFrameMask, and
// GetMaskData prefers those over the stored block in maskData. SetCollisionMask settles the box
// before it builds masks, because the ellipse and diamond shapes are drawn from the box edges. The
// box edges name the first and last pixel inside, so GetScaledBBox adds one to the right and
// bottom before scaling.
constexpr float kFloatMax = 3.4028235e38f;

// The bitmap of a frame, null when the sprite holds none for it.
const CBitmap32* FrameBitmap(const CSprite* s, int32_t frame) {
  // Both the count and the vector's size are checked, since callers loop over frameCount, which
  // may exceed the bitmaps held. For a null the automatic box skips the frame, and a pixel mask
  // comes out empty.
  if (frame < 0 || frame >= s->bitmapCount || static_cast<size_t>(frame) >= s->bitmaps.size()) return nullptr;
  return s->bitmaps[static_cast<size_t>(frame)].get();
}

// A manual box edge clamped to 0 .. hi (NaN gives 0).
float ClampEdge(float v, int32_t hi) {
  // The negated test catches NaN, for which every comparison is false; a plain v <= 0 would let it
  // through.
  if (!(v > 0.0f)) return 0.0f;
  // A frame of size 0 passes hi as -1, which is raised to 0 so the range never turns inside out.
  const float top = static_cast<float>(std::max(hi, 0));
  return v > top ? top : v;
}

// A box coordinate truncated toward zero and kept inside lo .. hi.
int32_t TruncClamped(float v, int32_t lo, int32_t hi) {
  // Both limits are tested before the cast, because converting a float outside the int32_t range
  // is undefined.
  if (!(v >= static_cast<float>(lo))) return lo;  // NaN too
  if (v >= static_cast<float>(hi)) return hi;
  return static_cast<int32_t>(v);
}

}  // namespace

// Built masks win over the stored block. Null means there is no mask to test for this frame, so
// callers must check for it. The pointer leads into the sprite's own storage and lasts only until
// the masks are rebuilt or freed.
const uint8_t* CSprite::GetMaskData(int32_t frame) const {
  const size_t bytes = MaskBytes();
  if (bytes == 0) return nullptr;
  if (!masks.empty()) {
    const int32_t count = MaskCount();
    // With one mask for all frames, index 0 serves whatever frame is asked for. Otherwise a frame
    // already in range is used directly and only others go through the wrap.
    const int32_t i = !maskPerFrame ? 0 : frame >= 0 && frame < count ? frame : Sprite_WrapFrame(frame, count);
    const SpriteMask& m = masks[static_cast<size_t>(i)];
    return m.bits.size() >= bytes ? m.bits.data() : nullptr;
  }
  if (maskData == nullptr || storedMaskCount < 1) return nullptr;
  // The stored block is a run of masks of equal size, so mask 2 starts at 2 * bytes.
  const size_t index = maskPerFrame ? static_cast<size_t>(Sprite_WrapFrame(frame, storedMaskCount)) : 0;
  // A sprite refilled with larger frames keeps its old stored block: a mask
  // that would reach past the block is none.
  if (index >= maskDataSize / bytes) return nullptr;
  return maskData + index * bytes;
}

void CSprite::BuildMasks() {
  // Old masks go before the conditions are tested, so a sprite that no longer qualifies ends up
  // without built masks.
  if (masksBuilt) FreeMasks();
  // Pixel masks need bitmaps to read, and are made only for precise, transparent bitmap sprites
  // whose pages, if there are any, are their own.
  if (collisionKind != SPRITE_COLLISION_PRECISE || !transparent || frameCount <= 0 || type != SPRITE_TYPE_BITMAP ||
      bitmapCount == 0 || (HasPages() && !tpesOwned)) {
    return;
  }
  const size_t bytes = MaskBytes();
  masks.assign(static_cast<size_t>(frameCount), SpriteMask{});
  for (int32_t i = 0; i < frameCount; ++i) {
    SpriteMask& m = masks[static_cast<size_t>(i)];
    m.bits.assign(bytes, 0);
    BuildFrameMask(nullptr, &m, FrameBitmap(this, i), 0);
  }
  masksBuilt = true;
}

// Kind 0 marks pixels with any alpha, 2 fills an ellipse and 3 a diamond inside the box; any other
// kind leaves the mask empty. The caller sizes mask->bits beforehand, and writes past that size
// are dropped. When shared is given, its bits are added at the end.
void CSprite::BuildFrameMask(const SpriteMask* shared, SpriteMask* mask, const CBitmap32* bitmap, int32_t kind) {
  if (mask == nullptr) return;
  const int32_t stride = MaskStride();
  const size_t size = mask->bits.size();
  uint8_t* out = mask->bits.data();
  if (kind == 0) {
    const size_t count = bitmap != nullptr ? bitmap->Pixels().size() : 0;
    const uint32_t* pixels = bitmap != nullptr ? bitmap->Pixels().data() : nullptr;
    for (int32_t y = 0; y < height; ++y) {
      for (int32_t b = 0; b < stride; ++b) {
        const size_t at = static_cast<size_t>(y) * static_cast<size_t>(stride) + static_cast<size_t>(b);
        if (at >= size) break;
        uint8_t byte = 0;
        for (int32_t k = 0; k < 8; ++k) {
          const int32_t x = 8 * b + k;
          // Stopping at the frame's width leaves the padding bits of the last byte 0.
          if (x >= width) break;
          const size_t p = static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x);
          // The alpha sits in the top byte. Pixel x = 10 is bit k = 2 of byte 1, so it sets 0x20.
          if (p < count && (pixels[p] >> 24) != 0) byte |= static_cast<uint8_t>(0x80u >> k);
        }
        out[at] = byte;
      }
    }
  } else {
    // The shapes below only switch bits on, so the mask has to start out clear.
    std::fill(mask->bits.begin(), mask->bits.end(), 0);
    const float cx = (bbox_left + bbox_right) / 2.0f;
    const float cy = (bbox_top + bbox_bottom) / 2.0f;
    // The half pixel makes the radius reach the outer edge of the border pixels. For a box from 0
    // to 9 the centre is 4.5 and the radius 5, so pixel 0 lies at -0.9 and still counts as inside.
    const float rx = static_cast<float>(static_cast<double>(cx - bbox_left) + 0.5);
    const float ry = static_cast<float>(static_cast<double>(cy - bbox_top) + 0.5);
    if (rx > 0.0f && ry > 0.0f && (kind == 2 || kind == 3)) {
      // The rows and columns of the box, kept inside the frame: a bit past
      // a row's end would land in the padding or the next row.
      const int32_t y0 = TruncClamped(bbox_top, 0, height - 1);
      // The lower limit is -1, so a box that ends above the frame gives an empty loop instead of
      // marking row 0.
      const int32_t y1 = TruncClamped(bbox_bottom, -1, height - 1);
      const int32_t x0 = TruncClamped(bbox_left, 0, width - 1);
      const int32_t x1 = TruncClamped(bbox_right, -1, width - 1);
      for (int32_t y = y0; y <= y1; ++y) {
        const float ty = (static_cast<float>(y) - cy) / ry;
        for (int32_t x = x0; x <= x1; ++x) {
          const float tx = (static_cast<float>(x) - cx) / rx;
          // With a box from 0 to 9 on both axes, pixel (1, 1) has tx = ty = -0.7. The ellipse sums
          // to 0.98 and takes it, the diamond sums to 1.4 and does not.
          const bool inside = kind == 2 ? tx * tx + ty * ty < 1.0f : std::fabs(tx) + std::fabs(ty) < 1.0f;
          if (!inside) continue;
          const size_t at = static_cast<size_t>(y) * static_cast<size_t>(stride) + (static_cast<size_t>(x) >> 3);
          if (at < size) out[at] |= static_cast<uint8_t>(0x80u >> (x & 7));
        }
      }
    }
  }
  if (shared != nullptr) {
    const size_t n = std::min(size, shared->bits.size());
    for (size_t i = 0; i < n; ++i) out[i] |= shared->bits[i];
  }
}

// Replaces the box and the masks together. Kind 1 sets the box alone; the other kinds build a mask
// for each frame, using the box just set. An unknown bbox_mode is stored but leaves the edges as
// they were.
void CSprite::SetCollisionMask(bool separate, int32_t bbox_mode, const SpriteBox& rect, int32_t kind,
                               uint32_t tolerance) {
  if (type != SPRITE_TYPE_BITMAP) return;
  if (masksBuilt) FreeMasks();
  // Frames that are pages of the data file keep their box and stored masks.
  if (HasPages() && !tpesOwned) return;
  bboxMode = bbox_mode;
  switch (bbox_mode) {
    case SPRITE_BBOX_AUTOMATIC: {
      float left = kFloatMax, top = kFloatMax, right = -kFloatMax, bottom = -kFloatMax;
      for (int32_t i = 0; i < frameCount; ++i) {
        const CBitmap32* bitmap = FrameBitmap(this, i);
        if (bitmap == nullptr) continue;
        const int32_t bw = bitmap->Width();
        const int32_t bh = bitmap->Height();
        const std::vector<uint32_t>& pixels = bitmap->Pixels();
        // Two extents are gathered in one pass: the collision box counts pixels above the
        // tolerance, while the page trim counts any alpha, so faint pixels are still drawn. max_x
        // stays -1 when the frame is blank.
        int32_t min_x = bw, min_y = bh, max_x = -1, max_y = -1;
        for (int32_t y = 0; y < bh; ++y) {
          for (int32_t x = 0; x < bw; ++x) {
            const size_t p = static_cast<size_t>(y) * static_cast<size_t>(bw) + static_cast<size_t>(x);
            if (p >= pixels.size()) break;
            // The alpha is left in the top byte, so tolerance is on that scale: alpha 0x80
            // compares as 0x80000000.
            const uint32_t a = pixels[p] & 0xFF000000u;
            if (a > tolerance) {
              left = std::min(left, static_cast<float>(x));
              right = std::max(right, static_cast<float>(x));
              top = std::min(top, static_cast<float>(y));
              bottom = std::max(bottom, static_cast<float>(y));
            }
            if (a != 0) {
              min_x = std::min(min_x, x);
              max_x = std::max(max_x, x);
              min_y = std::min(min_y, y);
              max_y = std::max(max_y, y);
            }
          }
        }
        if (tpesOwned && static_cast<size_t>(i) < tpes.size() && tpes[static_cast<size_t>(i)] != nullptr) {
          TPE& e = *tpes[static_cast<size_t>(i)];
          // Back to the untrimmed rectangle first, so that a second run does
          // not add the trim offsets again.
          e.srcX = static_cast<int16_t>(e.srcX - e.targetX);
          e.srcY = static_cast<int16_t>(e.srcY - e.targetY);
          e.srcW = static_cast<int16_t>(width);
          e.srcH = static_cast<int16_t>(height);
          // Trims the page entry to the visible pixels. With the untrimmed srcX at 100 and pixels
          // in columns 5 to 20, srcX becomes 105, the width 16 and targetX 5.
          if (max_x >= 0) {
            e.srcX = static_cast<int16_t>(e.srcX + min_x);
            e.srcY = static_cast<int16_t>(e.srcY + min_y);
            e.srcW = e.targetW = static_cast<int16_t>(max_x - min_x + 1);
            e.srcH = e.targetH = static_cast<int16_t>(max_y - min_y + 1);
            e.targetX = static_cast<int16_t>(min_x);
            e.targetY = static_cast<int16_t>(min_y);
          } else {
            e.targetX = e.targetY = 0;
            e.targetW = e.targetH = 1;
          }
        }
      }
      // No pixel passed the tolerance, so the starting extremes are replaced with a box at 0
      // rather than kept as edges.
      if (left == kFloatMax || frameCount <= 0) left = top = right = bottom = 0.0f;
      bbox_left = left;
      bbox_top = top;
      bbox_right = right;
      bbox_bottom = bottom;
      break;
    }
    case SPRITE_BBOX_FULL:
      bbox_left = bbox_top = 0.0f;
      bbox_right = static_cast<float>(width - 1);
      bbox_bottom = static_cast<float>(height - 1);
      break;
    case SPRITE_BBOX_MANUAL:
      bbox_left = ClampEdge(rect.left, width - 1);
      bbox_right = ClampEdge(rect.right, width - 1);
      bbox_top = ClampEdge(rect.top, height - 1);
      bbox_bottom = ClampEdge(rect.bottom, height - 1);
      break;
    default:
      break;
  }
  if (kind == 1) return;
  const size_t bytes = MaskBytes();
  // The vector gets its full size before the loop, so the pointer to masks[0] stays valid while
  // later frames are built.
  masks.assign(static_cast<size_t>(std::max(frameCount, 0)), SpriteMask{});
  for (SpriteMask& m : masks) m.bits.assign(bytes, 0);
  for (int32_t i = 0; i < frameCount; ++i) {
    const SpriteMask* shared = separate || i == 0 ? nullptr : &masks[0];
    BuildFrameMask(shared, &masks[static_cast<size_t>(i)], FrameBitmap(this, i), kind);
  }
  masksBuilt = true;
}

// Takes the largest distance from the origin to the four frame corners, rounded up. A 32 by 32
// frame with its origin at 16, 16 gives 22.63, so 23. The differences are 64-bit so that a far-off
// origin cannot overflow them.
void CSprite::ComputeBoundingRadius() {
  int32_t radius = 0;
  const int64_t xs[2] = {0, width};
  const int64_t ys[2] = {0, height};
  for (int64_t cx : xs) {
    for (int64_t cy : ys) {
      const int64_t dx = cx - xoffset;
      const int64_t dy = cy - yoffset;
      const float d = std::sqrt(static_cast<float>(dx * dx) + static_cast<float>(dy * dy));
      const float up = std::ceil(d);
      // As a float the limit is 2 to the power 31, so anything below it fits the cast and anything
      // else is held at the maximum.
      radius = std::max(radius, up < 2147483647.0f ? static_cast<int32_t>(up) : 2147483647);
    }
  }
  boundingRadius = radius;
}

// The radius is refreshed first because it depends on size and origin, not on the box mode; a
// manual box returns right after it.
void CSprite::ComputeBoundingBox() {
  ComputeBoundingRadius();
  if (bboxMode == SPRITE_BBOX_MANUAL) return;
  if (!transparent || bboxMode == SPRITE_BBOX_FULL) {
    bbox_left = bbox_top = 0.0f;
    bbox_right = static_cast<float>(width - 1);
    bbox_bottom = static_cast<float>(height - 1);
    return;
  }
  if (frameCount == 0) {
    bbox_left = bbox_top = bbox_right = bbox_bottom = 0.0f;
    return;
  }
  if (type == SPRITE_TYPE_VECTOR) {
    // The timeline's bounds; without a timeline the box stays as it is.
    if (vectorTimeline != nullptr) {
      bbox_left = vectorTimeline->left;
      bbox_right = vectorTimeline->right;
      bbox_top = vectorTimeline->top;
      bbox_bottom = vectorTimeline->bottom;
    }
    return;
  }
  if (bboxMode != SPRITE_BBOX_AUTOMATIC) return;
  bool made = false;
  if (bitmapCount == 0) {
    if (!GenerateBitmapData() || bitmapCount == 0) return;  // no bitmaps to be had: the box stays
    made = true;
  }
  // Starts from the opposite edges so that each frame's bounds can only widen the box.
  float left = static_cast<float>(width - 1);
  float top = static_cast<float>(height - 1);
  float right = 0.0f;
  float bottom = 0.0f;
  for (int32_t i = 0; i < frameCount; ++i) {
    const CBitmap32* bitmap = FrameBitmap(this, i);
    if (bitmap == nullptr) continue;
    const BitmapBounds b = bitmap->GetBoundingBox();
    left = std::min(left, b.left);
    top = std::min(top, b.top);
    right = std::max(right, b.right);
    bottom = std::max(bottom, b.bottom);
  }
  bbox_left = left;
  bbox_top = top;
  bbox_right = right;
  bbox_bottom = bottom;
  // Only bitmaps generated for this measurement are released; those the sprite already held stay.
  if (made) FreeBitmaps();
}

namespace {

// One axis of the nine-slice box mapping: a frame coordinate to its place
// in the drawn size `drawn` (= frame size x |scale|), borders kept.
float MapNineSlice(float v, int32_t frame, int32_t near_border, int32_t far_border, float drawn) {
  const float sl = static_cast<float>(near_border);
  const float sr = static_cast<float>(far_border);
  const float w = static_cast<float>(frame);
  float f, g;
  if (sl > drawn) {
    f = drawn;
    g = 0.0f;
  } else {
    f = sl;
    g = drawn < sl + sr ? 0.0f : drawn - (sl + sr);
  }
  if (v <= sl) return v;
  if (v >= w - sr) return v - (w - sr) + g + f;
  // Here sl < v < w - sr, so the middle is never empty.
  return (v - sl) / (w - sr - sl) * g + f;
}

}  // namespace

// Gives the box relative to the sprite's origin. Sizes are worked out with the absolute scales,
// then a negative scale mirrors the result. With its origin at 0, a box from 0 to 31 at scale -1
// becomes -32 to 0 before the whole-pixel option takes its 1 off.
SpriteBox* CSprite::GetScaledBBox(SpriteBox* out, float xscale, float yscale) const {
  const float e = GameOptions_Has(kOptionWholePixelBoxes) ? 1.0f : 0.0f;
  const float sx = std::fabs(xscale);
  const float sy = std::fabs(yscale);
  const float l = bbox_left;
  const float t = bbox_top;
  const float r = bbox_right + 1.0f;
  const float b = bbox_bottom + 1.0f;
  const float ox = static_cast<float>(xoffset);
  const float oy = static_cast<float>(yoffset);
  float left, top, right, bottom;
  if (!IsNineSlice()) {
    left = (l - ox) * sx;
    right = (r - ox) * sx;
    top = (t - oy) * sy;
    bottom = (b - oy) * sy;
  } else {
    const NineSlice& n = *nineSlice;
    if (l == 0.0f && t == 0.0f && std::trunc(r) == std::trunc(static_cast<float>(width) - 1.0f + e) &&
        std::trunc(b) == std::trunc(static_cast<float>(height) - 1.0f + e)) {
      // The box is the whole frame.
      left = top = 0.0f;
      right = r * sx;
      bottom = b * sy;
    } else {
      const float sw = static_cast<float>(width) * sx;
      const float sh = static_cast<float>(height) * sy;
      // The mapping can pass the drawn size when the borders do not fit: frame 32, borders of 8
      // and drawn 5 send 28 to 9, which the minimum brings back to 5.
      left = std::min(MapNineSlice(l, width, n.left, n.right, sw), sw);
      right = std::min(MapNineSlice(r, width, n.left, n.right, sw), sw);
      top = std::min(MapNineSlice(t, height, n.top, n.bottom, sh), sh);
      bottom = std::min(MapNineSlice(b, height, n.top, n.bottom, sh), sh);
    }
    // The mapped edges count from the frame's corner. The origin itself scales plainly, without
    // regard to borders, and is taken off here to match the other branch.
    left -= ox * sx;
    right -= ox * sx;
    top -= oy * sy;
    bottom -= oy * sy;
  }
  if (xscale < 0.0f) {
    left = -left;
    right = -right;
  }
  if (yscale < 0.0f) {
    top = -top;
    bottom = -bottom;
  }
  // Mirroring reverses the order of the edges, so they are swapped to keep left <= right and top
  // <= bottom.
  if (left > right) std::swap(left, right);
  if (top > bottom) std::swap(top, bottom);
  out->left = left;
  out->top = top;
  // Taken off after the swap, so the whole-pixel correction falls on the larger edge for mirrored
  // sprites too.
  out->right = right - e;
  out->bottom = bottom - e;
  return out;
}


