// The polygons of a posed skeleton's bounding-box attachments and their
// axis-aligned bounds, with point and segment tests.
#pragma once

#include "skeleton/runtime/skeleton.h"

namespace skel {

class SkeletonBounds {
 public:
  // Collects the world polygons of every slot showing a bounding box (of
  // active bones); with updateAabb also their axis-aligned bounds (else the
  // bounds are left as they were).
  void update(const Skeleton& skeleton, bool updateAabb);

  bool aabbContainsPoint(float x, float y) const;
  bool aabbIntersectsSegment(float x1, float y1, float x2, float y2) const;

  // The first bounding box whose polygon holds the point (even-odd rule,
  // so concave polygons work), or null.
  BoundingBoxAttachment* containsPoint(float x, float y) const;
  // The first bounding box whose polygon's edges the segment crosses, or null.
  BoundingBoxAttachment* intersectsSegment(float x1, float y1, float x2, float y2) const;
  static bool polygonContainsPoint(const PodArray<float>& polygon, float x, float y);
  static bool polygonIntersectsSegment(const PodArray<float>& polygon, float x1, float y1, float x2, float y2);

  // The polygon of a box of the last update, or null.
  const PodArray<float>* polygon(const BoundingBoxAttachment* box) const;

  size_t count() const { return count_; }
  BoundingBoxAttachment* boundingBox(size_t i) const { return boxes_[i]; }
  const PodArray<float>& polygonAt(size_t i) const { return *polygons_[i]; }

  float minX = 0, minY = 0, maxX = 0, maxY = 0;

 private:
  // Polygons are kept between updates so their storage is reused.
  Vector<BoundingBoxAttachment*> boxes_;
  Vector<Owned<PodArray<float>>> polygons_;
  size_t count_ = 0;
};

}  // namespace skel
