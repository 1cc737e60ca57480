// stand-in: see sprite_precise_stand_in.h.
#include "sprite/sprite_precise_stand_in.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace {

// Decides whether placed sprites touch each other or a simple shape by testing room pixels one at
// a time against the sprite masks. The shape tests restrict their candidates to the placement's
// box, then ask Sprite_MaskCoversPoint, which maps the pixel back into the frame and reads one
// mask bit. That bit comes from CSprite::GetMaskData, and MaskLength must choose its mask the same
// way so that the read stays inside it. GetScaledBBox stands apart and gives a scaled box relative
// to the sprite's origin.
constexpr double kPi = 3.14159265358979323846;

// The whole pixels (their centres at integer coordinates) from lo to hi,
// both included; empty when either end is not finite or lo > hi.
struct PixelRange {
  // The default pair is already empty: a loop from 0 up to -1 never runs, so callers need no
  // separate flag.
  int64_t first = 0;
  int64_t last = -1;
};

// Rounds inward: 2.3 to 5.7 gives 3 to 5, while 2.3 to 2.7 gives 3 to 2, which is empty again.
PixelRange Pixels(double lo, double hi) {
  PixelRange range;
  if (!std::isfinite(lo) || !std::isfinite(hi) || lo > hi) return range;
  range.first = static_cast<int64_t>(std::ceil(lo));
  range.last = static_cast<int64_t>(std::floor(hi));
  return range;
}

// The placement's box is not consulted here; callers limit the point to it first.
bool Covers(const CSprite* sprite, const SpritePlacement& p, double px, double py) {
  return Sprite_MaskCoversPoint(sprite, p.frame, p.x, p.y, p.xscale, p.yscale, p.angle, px, py);
}

bool InsideBox(const SpriteBox& box, double px, double py) {
  return px >= box.left && px <= box.right && py >= box.top && py <= box.bottom;
}

// The bytes of the mask a frame reads (a built mask may be shorter than
// its frame; it then reads as clear past its end).
int64_t MaskLength(const CSprite* s, int32_t frame) {
  // GetMaskData has already moved its pointer to the frame's own mask, so this is the length of
  // one mask, not of the whole stored block.
  if (s->masks.empty()) return static_cast<int64_t>(s->MaskBytes());
  const SpriteMask& m = s->maskPerFrame ? s->masks[static_cast<size_t>(Sprite_WrapFrame(frame, s->MaskCount()))]
                                        : s->masks[0];
  return m.Size();
}

}  // namespace

bool Sprite_MaskCoversPoint(const CSprite* s, int32_t frame, float x, float y, float xscale, float yscale,
                            float angle, double px, double py) {
  // The half pixel samples at the pixel's centre. With px equal to x and xoffset 8, scale 1 gives
  // 8.5 and column 8, while scale -1 gives 7.5 and column 7.
  const double dx = std::nearbyint(px) - (std::nearbyint(static_cast<double>(x)) - 0.5);
  const double dy = std::nearbyint(py) - (std::nearbyint(static_cast<double>(y)) - 0.5);
  double u = dy;
  double t = dx;
  if (std::fabs(angle) >= 0.0001f) {
    // The angle is negated to undo the rotation, with y growing downward. At 90 degrees a point 10
    // above the position (dx 0, dy -10) becomes t 10, u 0, which is to the right in the unrotated
    // sprite.
    const double a = -static_cast<double>(angle) * kPi / 180.0;
    u = dy * std::cos(a) - dx * std::sin(a);
    t = dy * std::sin(a) + dx * std::cos(a);
  }
  // Scale acts along the sprite's own axes, so it is divided out only after the rotation is
  // undone.
  const double column = std::floor(t / xscale + s->xoffset);
  const double row = std::floor(u / yscale + s->yoffset);
  // NaN (a zero scale) fails both comparisons.
  if (!(column >= 0.0 && column < s->width && row >= 0.0 && row < s->height)) return false;
  const uint8_t* mask = s->GetMaskData(frame);
  // The frame check has already passed, so a sprite without a mask acts as a solid rectangle of
  // its frame size.
  if (mask == nullptr) return true;
  const int64_t c = static_cast<int64_t>(column);
  const int64_t r = static_cast<int64_t>(row);
  // Rows are padded to whole bytes: width 10 gives a stride of 2, so column 9 of row 3 lies in
  // byte 3 * 2 + 1 = 7.
  const int64_t stride = (static_cast<int64_t>(s->width) + 7) / 8;
  const int64_t at = r * stride + c / 8;
  // A mask shorter than its sprite reads as clear past its end.
  if (at >= MaskLength(s, frame)) return false;
  // The leftmost pixel is the highest bit: column 9 tests 0x80 >> 1, which is 0x40.
  return (mask[at] & (0x80u >> (c % 8))) != 0;
}

bool Sprite_PreciseCollision(const CSprite* a, const SpritePlacement& pa, const CSprite* b,
                             const SpritePlacement& pb, bool whole_pixel) {
  if (a == nullptr || b == nullptr) return false;
  // Boxes that do not meet give a low edge above the high one, which Pixels turns into an empty
  // range.
  const double lo_x = std::max(pa.box.left, pb.box.left);
  const double lo_y = std::max(pa.box.top, pb.box.top);
  double hi_x = std::min(pa.box.right, pb.box.right);
  double hi_y = std::min(pa.box.bottom, pb.box.bottom);
  if (!whole_pixel) {
    // Right and bottom edges are exclusive: the last pixel lies below them.
    hi_x = std::ceil(hi_x) - 1.0;
    // Rounding up before subtracting keeps the pixel a fractional edge cuts: an edge at 20 ends at
    // 19, one at 20.3 ends at 20.
    hi_y = std::ceil(hi_y) - 1.0;
  }
  const PixelRange xs = Pixels(lo_x, hi_x);
  const PixelRange ys = Pixels(lo_y, hi_y);
  for (int64_t py = ys.first; py <= ys.last; ++py) {
    for (int64_t px = xs.first; px <= xs.last; ++px) {
      const double fx = static_cast<double>(px);
      const double fy = static_cast<double>(py);
      if (Covers(a, pa, fx, fy) && Covers(b, pb, fx, fy)) return true;
    }
  }
  return false;
}

bool Sprite_PreciseRectangle(const CSprite* s, const SpritePlacement& p, float x1, float y1, float x2, float y2) {
  // The corners may come in either order, and the box's right and bottom edges count as included.
  const PixelRange xs = Pixels(std::max(std::min(x1, x2), p.box.left), std::min(std::max(x1, x2), p.box.right));
  const PixelRange ys = Pixels(std::max(std::min(y1, y2), p.box.top), std::min(std::max(y1, y2), p.box.bottom));
  for (int64_t py = ys.first; py <= ys.last; ++py) {
    for (int64_t px = xs.first; px <= xs.last; ++px) {
      if (Covers(s, p, static_cast<double>(px), static_cast<double>(py))) return true;
    }
  }
  return false;
}

bool Sprite_PreciseEllipse(const CSprite* s, const SpritePlacement& p, float x1, float y1, float x2, float y2) {
  const double min_x = std::min(x1, x2);
  const double max_x = std::max(x1, x2);
  const double min_y = std::min(y1, y2);
  const double max_y = std::max(y1, y2);
  const double cx = (min_x + max_x) / 2.0;
  const double cy = (min_y + max_y) / 2.0;
  const double rx = (max_x - min_x) / 2.0;
  const double ry = (max_y - min_y) / 2.0;
  const PixelRange xs = Pixels(std::max<double>(min_x, p.box.left), std::min<double>(max_x, p.box.right));
  const PixelRange ys = Pixels(std::max<double>(min_y, p.box.top), std::min<double>(max_y, p.box.bottom));
  for (int64_t py = ys.first; py <= ys.last; ++py) {
    for (int64_t px = xs.first; px <= xs.last; ++px) {
      const double fx = static_cast<double>(px);
      const double fy = static_cast<double>(py);
      // Dividing by the radii puts the ellipse's edge at distance 1. When x1 equals x2, 0 / 0
      // gives NaN, the comparison fails and nothing is hit.
      const double ex = (fx - cx) / rx;
      const double ey = (fy - cy) / ry;
      if (ex * ex + ey * ey <= 1.0 && Covers(s, p, fx, fy)) return true;
    }
  }
  return false;
}

bool Sprite_PreciseLine(const CSprite* s, const SpritePlacement& p, float x1, float y1, float x2, float y2) {
  const double dx = static_cast<double>(x2) - x1;
  const double dy = static_cast<double>(y2) - y1;
  // Stepping along the longer axis keeps samples at most one unit apart: spans of 3.5 and 1 give 4
  // steps and 5 samples.
  const double length = std::max(std::fabs(dx), std::fabs(dy));
  if (!std::isfinite(length)) return false;
  // One sample per whole unit along the major axis, both ends included.
  const int64_t steps = static_cast<int64_t>(std::ceil(length));
  for (int64_t i = 0; i <= steps; ++i) {
    // A segment whose ends coincide has no steps; f is then 0 and its single point is still
    // tested.
    const double f = steps == 0 ? 0.0 : static_cast<double>(i) / static_cast<double>(steps);
    const double sx = std::nearbyint(x1 + dx * f);
    const double sy = std::nearbyint(y1 + dy * f);
    if (InsideBox(p.box, sx, sy) && Covers(s, p, sx, sy)) return true;
  }
  return false;
}


// Built masks win over the stored block. Null means there is no mask to read, which
// Sprite_MaskCoversPoint takes as solid; the pointer refers to the sprite's own storage and is not
// for the caller to free.
const uint8_t* CSprite::GetMaskData(int32_t frame) const {
  if (!masks.empty()) {
    const SpriteMask& m = maskPerFrame ? masks[static_cast<size_t>(Sprite_WrapFrame(frame, MaskCount()))] : masks[0];
    return m.bits.empty() ? nullptr : m.bits.data();
  }
  if (maskData == nullptr || storedMaskCount < 1) return nullptr;
  if (!maskPerFrame) return maskData;
  // Stored masks lie back to back, MaskBytes() apart, and the wrapped frame picks one.
  return maskData + static_cast<size_t>(Sprite_WrapFrame(frame, storedMaskCount)) * MaskBytes();
}

// stand-in: nine-slice boxes are not mapped through the border geometry; a
// nine-slice sprite's box scales about the origin like any other.
SpriteBox* CSprite::GetScaledBBox(SpriteBox* out, float xscale, float yscale) const {
  const float l = (std::min(bbox_left, bbox_right) - static_cast<float>(xoffset)) * xscale;
  // The box edges name included pixels, so the far side gains 1: edges 0 and 31 with origin 16 and
  // scale 2 give -32 to 32.
  const float r = (std::max(bbox_left, bbox_right) - static_cast<float>(xoffset) + 1.0f) * xscale;
  const float t = (std::min(bbox_top, bbox_bottom) - static_cast<float>(yoffset)) * yscale;
  const float b = (std::max(bbox_top, bbox_bottom) - static_cast<float>(yoffset) + 1.0f) * yscale;
  // A negative scale swaps the sides, so they are sorted again to keep left <= right and top <=
  // bottom.
  out->left = std::min(l, r);
  out->right = std::max(l, r);
  out->top = std::min(t, b);
  out->bottom = std::max(t, b);
  return out;
}
