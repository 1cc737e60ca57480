// stand-in: see sprite_table_stand_in.h.
#include "sprite/sprite_table_stand_in.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

CSpriteTable SpriteTable;

namespace {

constexpr double kPi = 3.14159265358979323846;

// The whole pixels (their centres at integer coordinates) from lo to hi,
// both included; empty when either end is not finite or lo > hi.
struct PixelRange {
  // The defaults 0 and -1 make a loop from first to last run zero times.
  int64_t first = 0;
  int64_t last = -1;
};

// Rounds inward: 2.3 to 5.7 gives pixels 3 to 5, while 2.2 to 2.8 gives 3 to 2, which is empty.
// The finite check comes first because casting an infinity or NaN to an integer is undefined.
PixelRange Pixels(double lo, double hi) {
  PixelRange range;
  if (!std::isfinite(lo) || !std::isfinite(hi) || lo > hi) return range;
  range.first = static_cast<int64_t>(std::ceil(lo));
  range.last = static_cast<int64_t>(std::floor(hi));
  return range;
}

bool Covers(const CSprite* sprite, const SpritePlacement& p, double px, double py) {
  return sprite->MaskCoversPoint(p.frame, p.x, p.y, p.xscale, p.yscale, p.angle, px, py);
}

bool InsideBox(const SpriteBox& box, double px, double py) {
  return px >= box.left && px <= box.right && py >= box.top && py <= box.bottom;
}

}  // namespace

// Any negative edge counts as unset, not just -1; a sprite 16 wide then yields 15.
float CSprite::BBoxRight() const {
  return m_bboxRight >= 0.0f ? m_bboxRight : static_cast<float>(m_width - 1);
}

float CSprite::BBoxBottom() const {
  return m_bboxBottom >= 0.0f ? m_bboxBottom : static_cast<float>(m_height - 1);
}

const std::vector<uint8_t>* CSprite::MaskOf(int32_t frame) const {
  if (m_masks.empty()) return nullptr;
  const int64_t count = static_cast<int64_t>(m_masks.size());
  // The remainder keeps the sign of the frame, so a negative one is shifted up: frame -1 with 4
  // masks gives -1, then slot 3.
  int64_t slot = static_cast<int64_t>(frame) % count;
  if (slot < 0) slot += count;
  return &m_masks[static_cast<size_t>(slot)];
}

const uint8_t* CSprite::GetMaskData(int32_t frame) const {
  const std::vector<uint8_t>* mask = MaskOf(frame);
  // An empty mask is reported like a missing one, which MaskCoversPoint takes as fully solid.
  return mask == nullptr || mask->empty() ? nullptr : mask->data();
}

size_t CSprite::MaskSize(int32_t frame) const {
  const std::vector<uint8_t>* mask = MaskOf(frame);
  return mask == nullptr ? 0 : mask->size();
}

SpriteBox CSprite::GetScaledBBox(float xscale, float yscale) const {
  const float l = (std::min(m_bboxLeft, BBoxRight()) - static_cast<float>(m_xorigin)) * xscale;
  // The added 1 turns the included last pixel into an exclusive edge. With a box of 0 to 15,
  // origin 8 and scale 2, left is -16 and right is 16. A negative scale swaps the two, so they are
  // sorted again below.
  const float r = (std::max(m_bboxLeft, BBoxRight()) - static_cast<float>(m_xorigin) + 1.0f) * xscale;
  const float t = (std::min(m_bboxTop, BBoxBottom()) - static_cast<float>(m_yorigin)) * yscale;
  const float b = (std::max(m_bboxTop, BBoxBottom()) - static_cast<float>(m_yorigin) + 1.0f) * yscale;
  SpriteBox box;
  box.left = std::min(l, r);
  box.right = std::max(l, r);
  box.top = std::min(t, b);
  box.bottom = std::max(t, b);
  return box;
}

// Works backwards from the room to the mask: takes the offset from the sprite's position, undoes
// the rotation, then the scale, and adds the origin to get a column and row.
bool CSprite::MaskCoversPoint(int32_t frame, float x, float y, float xscale, float yscale, float angle,
                              double px, double py) const {
  // The half pixel makes an integer point sample the middle of a pixel. With x = 10, origin 0 and
  // scale 2, px = 11 gives 1.5 / 2 and column 0, and px = 12 gives 2.5 / 2 and column 1.
  const double dx = std::nearbyint(px) - (std::nearbyint(static_cast<double>(x)) - 0.5);
  const double dy = std::nearbyint(py) - (std::nearbyint(static_cast<double>(y)) - 0.5);
  double u = dy;
  double t = dx;
  if (std::fabs(angle) >= 0.0001f) {
    // The room's y axis points down, so the angle is negated. At 90 degrees, a point with dx = 0
    // and dy = -3, which is above the position, gets t = 3 and lies along the sprite's own x axis.
    const double a = -static_cast<double>(angle) * kPi / 180.0;
    u = dy * std::cos(a) - dx * std::sin(a);
    t = dy * std::sin(a) + dx * std::cos(a);
  }
  const double column = std::floor(t / xscale + m_xorigin);
  const double row = std::floor(u / yscale + m_yorigin);
  // NaN (a zero scale) fails both comparisons.
  if (!(column >= 0.0 && column < m_width && row >= 0.0 && row < m_height)) return false;
  const uint8_t* mask = GetMaskData(frame);
  if (mask == nullptr) return true;
  const int64_t c = static_cast<int64_t>(column);
  const int64_t r = static_cast<int64_t>(row);
  // Rows are padded to whole bytes. At width 10 the stride is 2, so column 9 of row 1 is in byte
  // 3, under bit 0x40.
  const int64_t stride = (static_cast<int64_t>(m_width) + 7) / 8;
  const int64_t at = r * stride + c / 8;
  // A mask shorter than its sprite reads as clear past its end.
  if (at >= static_cast<int64_t>(MaskSize(frame))) return false;
  return (mask[at] & (0x80u >> (c % 8))) != 0;
}

bool CSprite::PreciseCollision(const CSprite* a, const SpritePlacement& pa, const CSprite* b,
                               const SpritePlacement& pb, bool whole_pixel) {
  if (a == nullptr || b == nullptr) return false;
  // Only the overlap of the two boxes is walked; boxes that do not meet give an empty range and
  // the answer false.
  const double lo_x = std::max(pa.box.left, pb.box.left);
  const double lo_y = std::max(pa.box.top, pb.box.top);
  double hi_x = std::min(pa.box.right, pb.box.right);
  double hi_y = std::min(pa.box.bottom, pb.box.bottom);
  if (!whole_pixel) {
    // Right and bottom edges are exclusive: the last pixel lies below them.
    hi_x = std::ceil(hi_x) - 1.0;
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

bool CSprite::PreciseRectangle(const SpritePlacement& p, float x1, float y1, float x2, float y2) const {
  // The corners may come in either order. Unlike the default form of PreciseCollision, the box's
  // right and bottom edges count as included here: a box edge at 4.5 ends the walk at 4, and one
  // at 4 also does.
  const PixelRange xs = Pixels(std::max(std::min(x1, x2), p.box.left), std::min(std::max(x1, x2), p.box.right));
  const PixelRange ys = Pixels(std::max(std::min(y1, y2), p.box.top), std::min(std::max(y1, y2), p.box.bottom));
  for (int64_t py = ys.first; py <= ys.last; ++py) {
    for (int64_t px = xs.first; px <= xs.last; ++px) {
      if (Covers(this, p, static_cast<double>(px), static_cast<double>(py))) return true;
    }
  }
  return false;
}

bool CSprite::PreciseEllipse(const SpritePlacement& p, float x1, float y1, float x2, float y2) const {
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
      // Offsets are scaled by the radii so that the rim lies at 1. For x from 0 to 10, centre and
      // radius are 5, and pixel 0 at the centre's height gives exactly 1, which still counts.
      const double ex = (fx - cx) / rx;
      const double ey = (fy - cy) / ry;
      if (ex * ex + ey * ey <= 1.0 && Covers(this, p, fx, fy)) return true;
    }
  }
  return false;
}

bool CSprite::PreciseLine(const SpritePlacement& p, float x1, float y1, float x2, float y2) const {
  const double dx = static_cast<double>(x2) - x1;
  const double dy = static_cast<double>(y2) - y1;
  // Stepping along the longer axis keeps neighbouring samples at most one unit apart on both axes.
  // A segment from (0,0) to (4,2) takes 5 samples.
  const double length = std::max(std::fabs(dx), std::fabs(dy));
  if (!std::isfinite(length)) return false;
  // One sample per whole unit along the major axis, both ends included.
  const int64_t steps = static_cast<int64_t>(std::ceil(length));
  for (int64_t i = 0; i <= steps; ++i) {
    // A segment of zero length has steps 0 and is tested as one point; the check avoids dividing
    // by zero.
    const double f = steps == 0 ? 0.0 : static_cast<double>(i) / static_cast<double>(steps);
    const double sx = std::nearbyint(x1 + dx * f);
    const double sy = std::nearbyint(y1 + dy * f);
    if (InsideBox(p.box, sx, sy) && Covers(this, p, sx, sy)) return true;
  }
  return false;
}

CSprite* Sprite_Data(int32_t index) {
  if (index < 0 || static_cast<size_t>(index) >= SpriteTable.items.size()) return nullptr;
  return SpriteTable.items[static_cast<size_t>(index)];
}

void Sprite_TableSet(int32_t index, CSprite* sprite) {
  if (index < 0) return;
  std::vector<CSprite*>& items = SpriteTable.items;
  // Index 5 on an empty table makes 6 slots, the first five null. A pointer already in the slot is
  // overwritten and its sprite is not deleted.
  if (static_cast<size_t>(index) >= items.size()) items.resize(static_cast<size_t>(index) + 1, nullptr);
  items[static_cast<size_t>(index)] = sprite;
}

void Sprite_StandInReset() {
  SpriteTable.items.clear();
  SpriteTable.items.shrink_to_fit();
}
