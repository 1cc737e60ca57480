/*
 * Cuts drawn triangles to the shape of a clipping polygon. clipStart computes the polygon's world
 * vertices and has decomposeConvex split them into counter-clockwise convex parts, because cutting
 * by one edge after another works only against a convex shape. Between clipStart and clipEnd, each
 * clipTriangles call replaces the output arrays with its own result, so that result must be used
 * before the next call or clipEnd clears it.
 */
#include "skeleton/runtime/clipping.h"

#include <cmath>

namespace skel {
namespace {

// Twice the signed area of triangle a, b, c: positive when c lies left of the line from a to b.
// For (0,0), (1,0), (0,1) it is 1.
float cross(float ax, float ay, float bx, float by, float cx, float cy) {
  return (bx - ax) * (cy - ay) - (by - ay) * (cx - ax);
}

// Expects a counter-clockwise triangle. Points on its border count as inside.
bool pointInTriangle(float px, float py, float ax, float ay, float bx, float by, float cx, float cy) {
  return cross(ax, ay, bx, by, px, py) >= 0 && cross(bx, by, cx, cy, px, py) >= 0 &&
         cross(cx, cy, ax, ay, px, py) >= 0;
}

// True when the counter-clockwise polygon stays convex.
bool convex(const Vector<float>& p) {
  size_t n = p.size() / 2;
  for (size_t i = 0; i < n; ++i) {
    size_t j = (i + 1) % n, k = (i + 2) % n;
    // The small negative tolerance lets nearly straight corners pass as convex despite rounding.
    if (cross(p[i * 2], p[i * 2 + 1], p[j * 2], p[j * 2 + 1], p[k * 2], p[k * 2 + 1]) < -1e-6f) return false;
  }
  return true;
}

}  // namespace

void decomposeConvex(const float* polygon, size_t vertexCount, Vector<Vector<float>>& parts) {
  parts.clear();
  if (vertexCount < 3) return;
  // Counter-clockwise order.
  double area = 0;
  for (size_t i = 0, j = vertexCount - 1; i < vertexCount; j = i++)
    area += double(polygon[j * 2]) * polygon[i * 2 + 1] - double(polygon[i * 2]) * polygon[j * 2 + 1];
  Vector<int> ring(vertexCount);
  // The ring holds indices into the input, not coordinates. A negative area means clockwise input,
  // so four vertices are then listed as 3, 2, 1, 0; the left-turn tests below depend on this
  // order.
  for (size_t i = 0; i < vertexCount; ++i) ring[i] = int(area < 0 ? vertexCount - 1 - i : i);
  auto X = [&](int v) { return polygon[size_t(v) * 2]; };
  auto Y = [&](int v) { return polygon[size_t(v) * 2 + 1]; };

  // Ear clipping: a corner is an ear when it turns left and no other corner
  // lies in its triangle.
  Vector<int> triangles;
  // Limits the search when no ear can be found, as with a self-crossing outline. It is reset after
  // each ear, so the limit applies to the search for a single ear.
  size_t guard = vertexCount * vertexCount + 8;
  size_t i = 0;
  while (ring.size() > 3 && guard-- > 0) {
    size_t n = ring.size();
    size_t prev = (i + n - 1) % n, next = (i + 1) % n;
    int a = ring[prev], b = ring[i], c = ring[next];
    bool ear = cross(X(a), Y(a), X(b), Y(b), X(c), Y(c)) > 0;
    for (size_t k = 0; ear && k < n; ++k) {
      int v = ring[k];
      if (v == a || v == b || v == c) continue;
      if (pointInTriangle(X(v), Y(v), X(a), Y(a), X(b), Y(b), X(c), Y(c))) ear = false;
    }
    if (ear) {
      triangles.push_back(a), triangles.push_back(b), triangles.push_back(c);
      ring.erase(ring.begin() + std::ptrdiff_t(i));
      // After the erase, i already names the following corner; it wraps only if the last one was
      // removed.
      if (i >= ring.size()) i = 0;
      guard = ring.size() * ring.size() + 8;
    } else {
      i = (i + 1) % n;
    }
  }
  // What is left (the last triangle, or a degenerate remainder) is cut as a fan.
  for (size_t k = 1; k + 1 < ring.size(); ++k) {
    triangles.push_back(ring[0]), triangles.push_back(ring[k]), triangles.push_back(ring[k + 1]);
  }

  // Merge each triangle into a part that shares one of its edges when the
  // part stays convex.
  Vector<Vector<int>> indexParts;
  for (size_t t = 0; t + 2 < triangles.size(); t += 3) {
    int tri[3] = {triangles[t], triangles[t + 1], triangles[t + 2]};
    // Triangles without area would add nothing to the clip shape, so they are dropped before
    // merging.
    if (std::fabs(cross(X(tri[0]), Y(tri[0]), X(tri[1]), Y(tri[1]), X(tri[2]), Y(tri[2]))) < 1e-9f) continue;
    bool merged = false;
    for (auto& part : indexParts) {
      size_t m = part.size();
      for (size_t e = 0; e < m && !merged; ++e) {
        int p0 = part[e], p1 = part[(e + 1) % m];
        for (int k = 0; k < 3 && !merged; ++k) {
          // The triangle runs the shared edge the other way.
          if (tri[k] != p1 || tri[(k + 1) % 3] != p0) continue;
          int apex = tri[(k + 2) % 3];
          Vector<int> grown(part);
          // The apex goes between the ends of the shared edge, which keeps the order
          // counter-clockwise. For a square cut into 3,0,1 and 1,2,3, the shared edge runs 1 to 3
          // in the part, apex 2 is inserted after 1, and the part becomes 3,0,1,2.
          grown.insert(grown.begin() + std::ptrdiff_t(e + 1), apex);
          Vector<float> points;
          for (int v : grown) points.push_back(X(v)), points.push_back(Y(v));
          if (convex(points)) {
            part = std::move(grown);
            merged = true;
          }
        }
      }
      if (merged) break;
    }
    if (!merged) indexParts.push_back(Vector<int>(tri, tri + 3));
  }
  for (auto& part : indexParts) {
    Vector<float> points;
    for (int v : part) points.push_back(X(v)), points.push_back(Y(v));
    parts.push_back(std::move(points));
  }
}

int SkeletonClipping::clipStart(const Slot& slot, const ClippingAttachment& clip) {
  if (clip_) return 0;
  int n = clip.worldVerticesLength / 2;
  if (n < 3) return 0;
  // Set before the split, so clipping is on even if no part results; clipTriangles then outputs
  // nothing. The attachment is kept by pointer and must stay alive until clipping ends, as
  // clipEnd(slot) reads its endSlot.
  clip_ = &clip;
  polygon_.resize(size_t(clip.worldVerticesLength));
  clip.computeWorldVertices(slot, 0, clip.worldVerticesLength, polygon_.data(), 0, 2);
  decomposeConvex(polygon_.data(), size_t(n), parts_);
  return int(parts_.size());
}

void SkeletonClipping::clipEnd(const Slot& slot) {
  if (clip_ && clip_->endSlot == &slot.data) clipEnd();
}

void SkeletonClipping::clipEnd() {
  clip_ = nullptr;
  parts_.clear();
  clippedVertices_.clear();
  clippedUVs_.clear();
  clippedTriangles_.clear();
}

void SkeletonClipping::clipTriangles(const float* vertices, size_t vertexCount, const uint16_t* triangles,
                                     size_t triangleIndexCount, const float* uvs, int stride) {
  clippedVertices_.clear();
  clippedUVs_.clear();
  clippedTriangles_.clear();
  if (!clip_ || stride < 2) return;
  for (size_t t = 0; t + 2 < triangleIndexCount; t += 3) {
    size_t i0 = triangles[t], i1 = triangles[t + 1], i2 = triangles[t + 2];
    // A triangle with an index outside the vertex array is skipped rather than read.
    if (i0 >= vertexCount || i1 >= vertexCount || i2 >= vertexCount) continue;
    size_t s = size_t(stride);
    float x1 = vertices[i0 * s], y1 = vertices[i0 * s + 1], u1 = uvs[i0 * s], v1 = uvs[i0 * s + 1];
    float x2 = vertices[i1 * s], y2 = vertices[i1 * s + 1], u2 = uvs[i1 * s], v2 = uvs[i1 * s + 1];
    float x3 = vertices[i2 * s], y3 = vertices[i2 * s + 1], u3 = uvs[i2 * s], v3 = uvs[i2 * s + 1];
    // Barycentric weights give the UVs of the cut points.
    float d0 = y2 - y3, d1 = x3 - x2, d2 = x1 - x3, d4 = y3 - y1;
    float denom = d0 * d2 + d1 * (y1 - y3);
    // A triangle without area has no usable weights. With inv at 0, a and b become 0 and c becomes
    // 1, so its points take the third corner's UV.
    float inv = std::fabs(denom) > 1e-12f ? 1 / denom : 0;
    for (const Vector<float>& part : parts_) {
      // Sutherland-Hodgman: keep the triangle's side of each edge of the
      // counter-clockwise convex part.
      work_.assign({x1, y1, x2, y2, x3, y3});
      size_t m = part.size() / 2;
      for (size_t e = 0; e < m && !work_.empty(); ++e) {
        float ax = part[e * 2], ay = part[e * 2 + 1];
        float bx = part[((e + 1) % m) * 2], by = part[((e + 1) % m) * 2 + 1];
        scratch_.clear();
        size_t k = work_.size() / 2;
        for (size_t p = 0; p < k; ++p) {
          float px = work_[p * 2], py = work_[p * 2 + 1];
          float qx = work_[((p + 1) % k) * 2], qy = work_[((p + 1) % k) * 2 + 1];
          float sp = cross(ax, ay, bx, by, px, py), sq = cross(ax, ay, bx, by, qx, qy);
          if (sp >= 0) scratch_.push_back(px), scratch_.push_back(py);
          if ((sp >= 0) != (sq >= 0)) {
            // The two sides differ in sign here, so sp - sq is not zero. With sp = 3 and sq = -1
            // the cut lies at 0.75 of the way from p to q.
            float f = sp / (sp - sq);
            scratch_.push_back(px + (qx - px) * f);
            scratch_.push_back(py + (qy - py) * f);
          }
        }
        std::swap(work_, scratch_);
      }
      size_t k = work_.size() / 2;
      // Fewer than three points means the triangle and this part do not overlap.
      if (k < 3) continue;
      // Stops with the pieces cut so far, before an index could wrap around.
      if (clippedVertices_.size() / 2 + k > 65535) return;  // indices are 16-bit
      uint16_t base = uint16_t(clippedVertices_.size() / 2);
      for (size_t p = 0; p < k; ++p) {
        float x = work_[p * 2], y = work_[p * 2 + 1];
        clippedVertices_.push(x);
        clippedVertices_.push(y);
        float a = (d0 * (x - x3) + d1 * (y - y3)) * inv;
        float b = (d4 * (x - x3) + d2 * (y - y3)) * inv;
        float c = 1 - a - b;
        clippedUVs_.push(u1 * a + u2 * b + u3 * c);
        clippedUVs_.push(v1 * a + v2 * b + v3 * c);
      }
      // A convex piece can be cut as a fan from its first point: four points give base, +1, +2 and
      // base, +2, +3. Pieces from different parts do not share vertices.
      for (size_t p = 1; p + 1 < k; ++p) {
        clippedTriangles_.push(base);
        clippedTriangles_.push(uint16_t(base + p));
        clippedTriangles_.push(uint16_t(base + p + 1));
      }
    }
  }
}

}  // namespace skel
