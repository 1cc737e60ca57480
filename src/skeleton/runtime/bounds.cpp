/*
 * Gathers the world polygons of a skeleton's bounding boxes into two parallel arrays and answers
 * point and segment queries on them. The queries read what update() stored, so it has to run again
 * after the pose changes. The per-box tests walk the entries in slot order and stop at the first
 * hit, while the aabb tests use the four stored extremes as a cheaper, coarser answer.
 */
#include "skeleton/runtime/bounds.h"

#include <algorithm>
#include <limits>

namespace skel {

void SkeletonBounds::update(const Skeleton& skeleton, bool updateAabb) {
  count_ = 0;
  for (const auto& slot : skeleton.slots) {
    if (!slot->bone.active) continue;
    Attachment* attachment = slot->attachment();
    if (!attachment || attachment->type() != AttachmentType::BoundingBox) continue;
    auto* box = static_cast<BoundingBoxAttachment*>(attachment);
    // Both arrays grow together and never shrink, so entries at count_ and beyond may be left from
    // an earlier, larger update. Loops must stop at count_, not at the array size.
    if (count_ == polygons_.size()) {
      polygons_.push_back(makeOwned<PodArray<float>>());
      boxes_.push_back(nullptr);
    }
    boxes_[count_] = box;
    PodArray<float>& polygon = *polygons_[count_];
    polygon.resize(size_t(box->worldVerticesLength));
    box->computeWorldVertices(*slot, 0, box->worldVerticesLength, polygon.data(), 0, 2);
    ++count_;
  }
  if (!updateAabb) return;
  float lowX = std::numeric_limits<float>::max(), lowY = lowX;
  float highX = std::numeric_limits<float>::lowest(), highY = highX;
  for (size_t i = 0; i < count_; ++i) {
    const PodArray<float>& polygon = *polygons_[i];
    for (size_t j = 0; j + 1 < polygon.size(); j += 2) {
      lowX = std::min(lowX, polygon[j]);
      highX = std::max(highX, polygon[j]);
      lowY = std::min(lowY, polygon[j + 1]);
      highY = std::max(highY, polygon[j + 1]);
    }
  }
  // With no vertices collected the extremes are still inverted (low at the float maximum, high at
  // the lowest), so the bounds collapse to zero.
  if (lowX > highX) lowX = highX = lowY = highY = 0;
  minX = lowX, minY = lowY, maxX = highX, maxY = highY;
}

bool SkeletonBounds::aabbContainsPoint(float x, float y) const {
  return x >= minX && x <= maxX && y >= minY && y <= maxY;
}

bool SkeletonBounds::aabbIntersectsSegment(float x1, float y1, float x2, float y2) const {
  // Trivially out when both ends are beyond one side.
  if ((x1 <= minX && x2 <= minX) || (y1 <= minY && y2 <= minY) || (x1 >= maxX && x2 >= maxX) ||
      (y1 >= maxY && y2 >= maxY))
    return false;
  // With an end inside, the answer is known. Otherwise the segment can still pass right through,
  // which the edge test below finds.
  if (aabbContainsPoint(x1, y1) || aabbContainsPoint(x2, y2)) return true;
  PodArray<float> box;
  box.resize(8);
  const float corners[8] = {minX, minY, maxX, minY, maxX, maxY, minX, maxY};
  for (int i = 0; i < 8; ++i) box[size_t(i)] = corners[i];
  return polygonIntersectsSegment(box, x1, y1, x2, y2);
}

bool SkeletonBounds::polygonContainsPoint(const PodArray<float>& polygon, float x, float y) {
  size_t n = polygon.size() / 2;
  bool inside = false;
  for (size_t i = 0, j = n - 1; i < n; j = i++) {
    float xi = polygon[i * 2], yi = polygon[i * 2 + 1], xj = polygon[j * 2], yj = polygon[j * 2 + 1];
    // The two comparisons differ only when yi and yj differ, so the division never sees zero. In
    // the square (0,0) (4,0) (4,4) (0,4), the point (1,2) has just the edge x = 4 to its right:
    // one toggle, so inside.
    if ((yi < y) != (yj < y) && x < xi + (y - yi) * (xj - xi) / (yj - yi)) inside = !inside;
  }
  return inside;
}

bool SkeletonBounds::polygonIntersectsSegment(const PodArray<float>& polygon, float x1, float y1, float x2,
                                              float y2) {
  size_t n = polygon.size() / 2;
  if (n < 2) return false;
  auto cross = [](float ax, float ay, float bx, float by) { return ax * by - ay * bx; };
  float dx = x2 - x1, dy = y2 - y1;
  for (size_t i = 0, j = n - 1; i < n; j = i++) {
    float x3 = polygon[j * 2], y3 = polygon[j * 2 + 1], x4 = polygon[i * 2], y4 = polygon[i * 2 + 1];
    float ex = x4 - x3, ey = y4 - y3;
    float denom = cross(dx, dy, ex, ey);
    if (denom == 0) continue;  // parallel
    // t is the position along the segment and u along the edge; both must lie in 0..1. Segment
    // (0,0)-(4,0) against edge (2,-1)-(2,1) gives denom 8 and t = u = 0.5, a hit. A segment wholly
    // inside the polygon meets no edge and yields false.
    float t = cross(x3 - x1, y3 - y1, ex, ey) / denom;
    float u = cross(x3 - x1, y3 - y1, dx, dy) / denom;
    if (t >= 0 && t <= 1 && u >= 0 && u <= 1) return true;
  }
  return false;
}

BoundingBoxAttachment* SkeletonBounds::containsPoint(float x, float y) const {
  for (size_t i = 0; i < count_; ++i)
    if (polygonContainsPoint(*polygons_[i], x, y)) return boxes_[i];
  return nullptr;
}

BoundingBoxAttachment* SkeletonBounds::intersectsSegment(float x1, float y1, float x2, float y2) const {
  for (size_t i = 0; i < count_; ++i)
    if (polygonIntersectsSegment(*polygons_[i], x1, y1, x2, y2)) return boxes_[i];
  return nullptr;
}

// Matches by pointer. The next update refills the same arrays, so a result describes the pose of
// the last update only until then.
const PodArray<float>* SkeletonBounds::polygon(const BoundingBoxAttachment* box) const {
  for (size_t i = 0; i < count_; ++i)
    if (boxes_[i] == box) return polygons_[i].get();
  return nullptr;
}

}  // namespace skel
