// The shape tests of an instance: point, rectangle, ellipse and segment
// against one instance, and the overlap of two instances. Each runs from
// cheap to exact: the bounding box, then the oriented quad of a
// rotated-rectangle mask, then (on request, for a precise shape) the pixel
// mask.
//
// Edge tolerance of the box stage: with the whole-pixel option the box's
// right and bottom pixels are inside (e = 1); without it the right and
// bottom edges are outside, by a hair for points, ellipses and segments.
#include <cmath>
#include <limits>

#include "services/game_options.h"
#include "sprite/sprite.h"
#include "sprite/sprite_table.h"
#include "world/bounding_box.h"
#include "world/instance.h"
#include "world/instance_skeleton.h"
#include "world/shape_geometry.h"
#include "world/shape_tests.h"

namespace {

constexpr float kPointEdge = -0.00001f;
constexpr double kPi = 3.14159265358979323846;

bool WholePixel() { return GameOptions_Has(kOptionWholePixelBoxes); }

bool Dead(const CInstance* instance) {
  return (instance->m_instanceFlags & (INSTANCE_FLAG_DEAD | INSTANCE_FLAG_DESTROY_PENDING)) != 0;
}

float Nearest(float v) { return nearbyintf(v); }

// The mask sprite, null when missing (no sprite, or one without frames).
const CSprite* MaskOf(const CInstance* instance) {
  const CSprite* sprite = instance->MaskSprite();
  return sprite != nullptr && sprite->frameCount > 0 ? sprite : nullptr;
}

// The mask frame of the image index (truncated; out-of-range values give 0).
int32_t FrameOf(const CInstance* instance) {
  const float index = truncf(instance->image_index);
  if (!(std::fabs(index) < static_cast<float>(std::numeric_limits<int32_t>::max() / 2))) return 0;
  return static_cast<int32_t>(index);
}

SpriteBox BoxOf(const CInstance* instance) {
  return SpriteBox{instance->bbox_left, instance->bbox_top, instance->bbox_right, instance->bbox_bottom};
}

// The nearest whole pixel as the sprite's whole-pixel tests take it (kept
// inside int32; NaN gives 0).
int32_t NearestPixel(float v) {
  const double r = std::nearbyint(static_cast<double>(v));
  if (!(r > -2147483648.0)) return r != r ? 0 : std::numeric_limits<int32_t>::min();
  return r >= 2147483647.0 ? std::numeric_limits<int32_t>::max() : static_cast<int32_t>(r);
}

// The pixel test of a point: the mask bit under the point's nearest pixel,
// the sprite anchored half a pixel up and left of the instance's nearest
// pixel. Outside the frame: false; without a mask: true.
bool MaskCoversPoint(const CInstance* instance, const CSprite* s, float px, float py) {
  const double dx = std::nearbyint(static_cast<double>(px)) - (std::nearbyint(static_cast<double>(instance->x)) - 0.5);
  const double dy = std::nearbyint(static_cast<double>(py)) - (std::nearbyint(static_cast<double>(instance->y)) - 0.5);
  double u = dy;
  double t = dx;
  if (std::fabs(instance->image_angle) >= 0.0001f) {
    const double a = -static_cast<double>(instance->image_angle) * kPi / 180.0;
    u = dy * std::cos(a) - dx * std::sin(a);
    t = dy * std::sin(a) + dx * std::cos(a);
  }
  const double column = std::floor(t / instance->image_xscale + s->xoffset);
  const double row = std::floor(u / instance->image_yscale + s->yoffset);
  // NaN (a zero scale) fails both comparisons.
  if (!(column >= 0.0 && column < s->width && row >= 0.0 && row < s->height)) return false;
  // A mask holds the whole frame (GetMaskData), so the bit lies inside it.
  return SpriteMask_TestBit(s->GetMaskData(FrameOf(instance)), s->width, static_cast<int32_t>(column),
                            static_cast<int32_t>(row));
}

bool PreciseWanted(const CInstance* instance, bool precise) {
  return precise && (instance->m_instanceFlags & INSTANCE_FLAG_PRECISE) != 0;
}

}  // namespace

// A dead instance is rejected before its box is refreshed, so a test never
// brings an instance on its way out back into the collision structures.

bool CInstance::CollisionPoint(float px, float py, bool precise) {
  if (Dead(this)) return false;
  RefreshBoundingBox();
  const float e = WholePixel() ? 1.0f : kPointEdge;
  if (px >= bbox_right + e || px < bbox_left || py >= bbox_bottom + e || py < bbox_top) return false;
  const CSprite* mask = MaskOf(this);
  if (mask == nullptr) return false;
  if (mask->collisionKind == SPRITE_COLLISION_ROTATED && !QuadContainsPoint(GetOrientedBox(), {px, py})) {
    return false;
  }
  if (UsesSkeletonCollision()) return SkeletonState_CollidePoint(GetCollisionSkeleton(), this, px, py);
  if (!PreciseWanted(this, precise)) return true;
  return MaskCoversPoint(this, mask, px, py);
}

bool CInstance::CollisionRectangle(float x1, float y1, float x2, float y2, bool precise) {
  if (Dead(this)) return false;
  RefreshBoundingBox();
  const bool whole_pixel = WholePixel();
  const float e = whole_pixel ? 1.0f : 0.0f;
  float min_x = std::fmin(x1, x2);
  float max_x = std::fmax(x1, x2);
  float min_y = std::fmin(y1, y2);
  float max_y = std::fmax(y1, y2);
  if (min_x >= bbox_right + e || bbox_left > max_x || min_y >= bbox_bottom + e || bbox_top > max_y) return false;
  const CSprite* mask = MaskOf(this);
  if (mask == nullptr) return false;
  if (mask->collisionKind == SPRITE_COLLISION_ROTATED &&
      !QuadOverlapsQuad(GetOrientedBox(), ShapeQuad_FromRectangle(x1, y1, x2, y2))) {
    return false;
  }
  if (UsesSkeletonCollision()) return SkeletonState_CollideRectangle(GetCollisionSkeleton(), this, x1, y1, x2, y2);
  if (PreciseWanted(this, precise)) {
    if (whole_pixel) {
      min_x = Nearest(min_x);
      min_y = Nearest(min_y);
      max_x = Nearest(max_x);
      max_y = Nearest(max_y);
    }
    return mask->CollisionRectangle(FrameOf(this), BoxOf(this), NearestPixel(x), NearestPixel(y), image_xscale,
                                    image_yscale, image_angle, SpriteBox{min_x, min_y, max_x, max_y});
  }
  if (whole_pixel) return true;
  // The overlap must hold a pixel centre in both axes.
  if (std::floor(std::fmax(min_x, bbox_left) + 0.5f) == std::floor(std::fmin(max_x, bbox_right) + 0.5f)) {
    return false;
  }
  if (std::floor(std::fmax(min_y, bbox_top) + 0.5f) == std::floor(std::fmin(max_y, bbox_bottom) + 0.5f)) {
    return false;
  }
  return true;
}

bool CInstance::CollisionEllipse(float x1, float y1, float x2, float y2, bool precise) {
  if (Dead(this)) return false;
  RefreshBoundingBox();
  const float e = WholePixel() ? 1.0f : kPointEdge;
  const float min_x = std::fmin(x1, x2);
  const float max_x = std::fmax(x1, x2);
  const float min_y = std::fmin(y1, y2);
  const float max_y = std::fmax(y1, y2);
  if (min_x >= bbox_right + e || bbox_left > max_x || min_y >= bbox_bottom + e || bbox_top > max_y) return false;
  if (Nearest(x1) == Nearest(x2) || Nearest(y1) == Nearest(y2)) return CollisionRectangle(x1, y1, x2, y2, precise);
  // The rounded rectangle the ellipse is inscribed in.
  const float rx1 = Nearest(min_x);
  const float ry1 = Nearest(min_y);
  const float rx2 = Nearest(max_x);
  const float ry2 = Nearest(max_y);
  const float cx = (x1 + x2) / 2.0f;
  const float cy = (y1 + y2) / 2.0f;
  if ((cx < bbox_left || cx > bbox_right) && (cy < bbox_top || cy > bbox_bottom)) {
    // The centre lies beyond a corner of the box: the box meets the
    // ellipse only when one of its corners does.
    const bool corner_inside = EllipseContainsPoint(rx1, ry1, rx2, ry2, bbox_left, bbox_top) ||
                               EllipseContainsPoint(rx1, ry1, rx2, ry2, bbox_left, bbox_bottom) ||
                               EllipseContainsPoint(rx1, ry1, rx2, ry2, bbox_right, bbox_top) ||
                               EllipseContainsPoint(rx1, ry1, rx2, ry2, bbox_right, bbox_bottom);
    if (!corner_inside) return false;
  }
  const CSprite* mask = MaskOf(this);
  if (mask == nullptr) return false;
  if (mask->collisionKind == SPRITE_COLLISION_ROTATED &&
      !QuadOverlapsEllipse(GetOrientedBox(), {cx, cy}, std::fabs(x1 - x2) / 2.0, std::fabs(y2 - y1) / 2.0)) {
    return false;
  }
  if (UsesSkeletonCollision()) return SkeletonState_CollideEllipse(GetCollisionSkeleton(), this, x1, y1, x2, y2);
  if (!PreciseWanted(this, precise)) return true;
  return mask->CollisionEllipse(FrameOf(this), BoxOf(this), NearestPixel(x), NearestPixel(y), image_xscale,
                                image_yscale, image_angle, SpriteBox{rx1, ry1, rx2, ry2});
}

bool CInstance::CollisionLine(float x1, float y1, float x2, float y2, bool precise) {
  if (Dead(this)) return false;
  RefreshBoundingBox();
  const float e = WholePixel() ? 1.0f : kPointEdge;
  const float right = bbox_right + e;
  const float bottom = bbox_bottom + e;
  if (std::fmin(x1, x2) >= right || bbox_left > std::fmax(x1, x2) || std::fmin(y1, y2) >= bottom ||
      bbox_top > std::fmax(y1, y2)) {
    return false;
  }
  if (x1 > x2) {
    std::swap(x1, x2);
    std::swap(y1, y2);
  }
  // Clip the segment to the box's columns.
  if (bbox_left > x1) {
    y1 = y1 + (bbox_left - x1) * (y2 - y1) / (x2 - x1);
    x1 = bbox_left;
  }
  const float ye = right < x2 ? y2 + (right - x2) * (y2 - y1) / (x2 - x1) : y2;
  const float xe = std::fmin(right, x2);
  if ((bbox_top > y1 && bbox_top > ye) || (bottom <= y1 && bottom <= ye)) return false;
  const CSprite* mask = MaskOf(this);
  if (mask == nullptr) return false;
  if (mask->collisionKind == SPRITE_COLLISION_ROTATED &&
      !QuadOverlapsSegment(GetOrientedBox(), {x1, y1}, {xe, ye})) {
    return false;
  }
  if (UsesSkeletonCollision()) return SkeletonState_CollideLine(GetCollisionSkeleton(), this, x1, y1, xe, ye);
  if (!PreciseWanted(this, precise)) return true;
  return mask->CollisionLine(FrameOf(this), BoxOf(this), NearestPixel(x), NearestPixel(y), image_xscale,
                             image_yscale, image_angle, NearestPixel(x1), NearestPixel(y1), NearestPixel(xe),
                             NearestPixel(ye));
}

bool CInstance::CollisionSkeleton(CInstance* other) {
  if (other == nullptr || Dead(this) || Dead(other)) return false;
  RefreshBoundingBox();
  other->RefreshBoundingBox();
  if (other->bbox_left >= bbox_right + kPointEdge || bbox_left >= other->bbox_right + 1.0f ||
      other->bbox_top >= bbox_bottom + kPointEdge || bbox_top >= other->bbox_bottom + 1.0f) {
    return false;
  }
  if (MaskOf(other) == nullptr) return false;
  // Another skeleton: the polygons' edges; a sprite: its box against the
  // polygons (the other instance's outline as a rectangle).
  if (other->UsesSkeletonCollision())
    return SkeletonState_CollideSkeleton(GetCollisionSkeleton(), this, other->GetCollisionSkeleton(), other);
  return SkeletonState_CollideRectangle(GetCollisionSkeleton(), this, other->bbox_left, other->bbox_top,
                                        other->bbox_right, other->bbox_bottom) ||
         SkeletonState_CollidePoint(GetCollisionSkeleton(), this, other->bbox_left, other->bbox_top);
}

bool Collision_Instance(CInstance* self, CInstance* other, bool refresh_boxes) {
  if (self == nullptr || other == nullptr || self == other || Dead(self) || Dead(other)) return false;
  if (self->UsesSkeletonCollision()) return self->CollisionSkeleton(other);
  if (other->UsesSkeletonCollision()) return other->CollisionSkeleton(self);
  if (refresh_boxes) {
    Compute_BoundingBoxWhenDirty(other);
    Compute_BoundingBoxWhenDirty(self);
  }
  const bool whole_pixel = WholePixel();
  const float e = whole_pixel ? 1.0f : 0.0f;
  if (other->bbox_left >= self->bbox_right + e || self->bbox_left >= other->bbox_right + e ||
      other->bbox_top >= self->bbox_bottom + e || self->bbox_top >= other->bbox_bottom + e) {
    return false;
  }
  const CSprite* self_mask = MaskOf(self);
  const CSprite* other_mask = MaskOf(other);
  if (self_mask == nullptr || other_mask == nullptr) return false;
  const int32_t ks = self_mask->collisionKind;
  const int32_t ko = other_mask->collisionKind;
  const bool any_precise = ks == SPRITE_COLLISION_PRECISE || ko == SPRITE_COLLISION_PRECISE;
  const bool turned = self->image_angle != 0.0f || other->image_angle != 0.0f;
  if ((ks == SPRITE_COLLISION_ROTATED || ko == SPRITE_COLLISION_ROTATED || (any_precise && turned)) &&
      !QuadOverlapsQuad(self->GetOrientedBox(), other->GetOrientedBox())) {
    return false;
  }
  if (any_precise) {
    const auto test = whole_pixel ? &CSprite::PreciseCollisionInclusive : &CSprite::PreciseCollision;
    return (self_mask->*test)(FrameOf(self), BoxOf(self), self->x, self->y, self->image_xscale,
                              self->image_yscale, self->image_angle, other_mask, FrameOf(other), BoxOf(other),
                              other->x, other->y, other->image_xscale, other->image_yscale, other->image_angle);
  }
  if (whole_pixel) return true;
  const float l = std::fmax(self->bbox_left, other->bbox_left);
  const float r = std::fmin(self->bbox_right, other->bbox_right);
  const float t = std::fmax(self->bbox_top, other->bbox_top);
  const float b = std::fmin(self->bbox_bottom, other->bbox_bottom);
  if (std::floor(l + 0.49999f) == std::floor(r + 0.5f) || std::floor(t + 0.49999f) == std::floor(b + 0.5f)) {
    return false;
  }
  return true;
}
