// Clipping of drawn triangles by a clipping attachment's polygon. The
// polygon (any simple polygon, concave too) is triangulated and its
// triangles merged into convex parts; each triangle drawn while clipping is
// cut against every part.
#pragma once

#include "skeleton/runtime/skeleton.h"

namespace skel {

// Triangulates a simple polygon (x, y pairs; either winding) by ear
// clipping and merges the triangles into convex polygons, each
// counter-clockwise.
void decomposeConvex(const float* polygon, size_t vertexCount, Vector<Vector<float>>& convexParts);

class SkeletonClipping {
 public:
  // Starts clipping with the slot's clipping attachment; ignored (0) while
  // already clipping. Returns the number of convex parts.
  int clipStart(const Slot& slot, const ClippingAttachment& clip);
  // Ends clipping when the slot is the clipping attachment's end slot.
  void clipEnd(const Slot& slot);
  // Ends clipping (the end of the draw order).
  void clipEnd();
  bool isClipping() const { return clip_ != nullptr; }

  // Cuts the triangles (indices into vertices, whose x, y pairs start every
  // `stride` floats; uvs the same) against the clip polygon. The result is
  // in clippedVertices and clippedUVs (packed pairs) and clippedTriangles.
  void clipTriangles(const float* vertices, size_t vertexCount, const uint16_t* triangles, size_t triangleIndexCount,
                     const float* uvs, int stride);

  const PodArray<float>& clippedVertices() const { return clippedVertices_; }
  const PodArray<float>& clippedUVs() const { return clippedUVs_; }
  const PodArray<uint16_t>& clippedTriangles() const { return clippedTriangles_; }
  const Vector<Vector<float>>& convexParts() const { return parts_; }

 private:
  const ClippingAttachment* clip_ = nullptr;
  Vector<float> polygon_;
  Vector<Vector<float>> parts_;
  PodArray<float> clippedVertices_, clippedUVs_;
  PodArray<uint16_t> clippedTriangles_;
  Vector<float> work_, scratch_;
};

}  // namespace skel
