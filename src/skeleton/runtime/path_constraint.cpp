/*
 * Lays a chain of bones along the Bezier curves of a path attachment, blending each bone's world
 * position, rotation and, in one mode, x axis length towards the path. An update computes the
 * path's world points, sums arc lengths, turns the spacing settings into distances and places one
 * point per bone plus a last one for the final bone to aim at. Results go straight into the bones'
 * world values, and the applied values are derived from them afterwards. The bones that drive the
 * path and the constrained bones need current world transforms first, which the order built by
 * Skeleton::updateCache provides.
 */
#include <algorithm>

#include "skeleton/runtime/skeleton.h"
#include "skeleton/runtime/skeleton_math.h"

namespace skel {
namespace {

constexpr int kSegments = 16;  // samples per curve for the arc length

struct Curve {
  float x0, y0, x1, y1, x2, y2, x3, y3;
  void at(float t, float& x, float& y) const {
    float u = 1 - t, uu = u * u, tt = t * t;
    float w0 = uu * u, w1 = 3 * uu * t, w2 = 3 * u * tt, w3 = tt * t;
    x = w0 * x0 + w1 * x1 + w2 * x2 + w3 * x3;
    y = w0 * y0 + w1 * y1 + w2 * y2 + w3 * y3;
  }
  // The direction of travel (radians) at t; falls back to the chord where
  // the derivative vanishes (handles on the points).
  float tangent(float t) const {
    float u = 1 - t;
    float dx = 3 * (u * u * (x1 - x0) + 2 * u * t * (x2 - x1) + t * t * (x3 - x2));
    float dy = 3 * (u * u * (y1 - y0) + 2 * u * t * (y2 - y1) + t * t * (y3 - y2));
    if (dx * dx + dy * dy < 1e-12f) {
      dx = x3 - x0;
      dy = y3 - y0;
    }
    return std::atan2(dy, dx);
  }
};

}  // namespace

// Slot and bones are looked up by index, so the skeleton must have built both before its path
// constraints. The raw pointers stay owned by the skeleton.
PathConstraint::PathConstraint(PathConstraintData& d, Skeleton& skeleton)
    : data(d), target(skeleton.slots[size_t(d.target->index)].get()) {
  for (BoneData* bone : d.bones) bones.push_back(skeleton.bones[size_t(bone->index)].get());
  setToSetupPose();
}

void PathConstraint::setToSetupPose() {
  position = data.position, spacing = data.spacing;
  mixRotate = data.mixRotate, mixX = data.mixX, mixY = data.mixY;
}

void PathConstraint::update() {
  Attachment* attachment = target->attachment();
  if (!attachment || attachment->type() != AttachmentType::Path) return;
  if (mixRotate == 0 && mixX == 0 && mixY == 0) return;
  const auto& path = *static_cast<PathAttachment*>(attachment);
  int vertexCount = path.worldVerticesLength / 2;
  // Curve i uses vertices 3i+1 to 3i+4 and shares its end point with the next curve. An open path
  // leaves its first and last vertex unused: 9 vertices give 9 / 3 - 1 = 2 curves, over 1-4 and
  // 4-7. Closed, 6 vertices give 2 curves, the second wrapping through vertex 0 to vertex 1.
  int curveCount = path.closed ? vertexCount / 3 : vertexCount / 3 - 1;
  if (curveCount <= 0 || bones.empty()) return;

  world_.resize(size_t(path.worldVerticesLength));
  path.computeWorldVertices(*target, 0, path.worldVerticesLength, world_.data(), 0, 2);
  auto curve = [&](int i) {
    auto pt = [&](int v, float& x, float& y) {
      v %= vertexCount;
      x = world_[size_t(v) * 2];
      y = world_[size_t(v) * 2 + 1];
    };
    Curve c;
    pt(3 * i + 1, c.x0, c.y0);
    pt(3 * i + 2, c.x1, c.y1);
    pt(3 * i + 3, c.x2, c.y2);
    pt(3 * i + 4, c.x3, c.y3);
    return c;
  };
  // Cumulative arc lengths: per sample and per curve.
  samples_.resize(size_t(curveCount) * kSegments + 1);
  lengths_.resize(size_t(curveCount) + 1);
  samples_[0] = 0;
  lengths_[0] = 0;
  float total = 0;
  for (int i = 0; i < curveCount; ++i) {
    Curve c = curve(i);
    float px = c.x0, py = c.y0;
    for (int s = 1; s <= kSegments; ++s) {
      float x, y;
      c.at(float(s) / kSegments, x, y);
      total += std::sqrt((x - px) * (x - px) + (y - py) * (y - py));
      samples_[size_t(i) * kSegments + size_t(s)] = total;
      px = x, py = y;
    }
    lengths_[size_t(i) + 1] = total;
  }

  // The bones' spacing along the path.
  size_t n = bones.size();
  spaces_.resize(n);
  float lengthSum = 0;
  for (size_t i = 0; i < n; ++i) {
    Bone& b = *bones[i];
    lengthSum += b.data.length * std::sqrt(b.a * b.a + b.c * b.c);
  }
  for (size_t i = 0; i < n; ++i) {
    Bone& b = *bones[i];
    float length = b.data.length * std::sqrt(b.a * b.a + b.c * b.c);
    switch (data.spacingMode) {
      case SpacingMode::Length: spaces_[i] = length + spacing; break;
      case SpacingMode::Fixed: spaces_[i] = spacing; break;
      case SpacingMode::Percent: spaces_[i] = spacing * total; break;
      case SpacingMode::Proportional:
        // Each bone gets a share by its length: with spacing 0.5, a path of 300 and bones of 40
        // and 60, the gaps are 60 and 90.
        spaces_[i] = lengthSum > 0 ? spacing * total * length / lengthSum : 0;
        break;
    }
  }

  // Places a distance along the path: x, y and the direction of travel.
  auto place = [&](float s, float& x, float& y, float& angle) {
    if (path.closed && total > 0) {
      // fmod keeps the sign of s, so a negative distance needs one more lap: -30 on a path of 100
      // becomes 70.
      s = std::fmod(s, total);
      if (s < 0) s += total;
    }
    // Off either end of an open path, the point runs on in a straight line along the end's
    // tangent.
    if (s < 0 || total <= 0) {
      Curve c = curve(0);
      angle = c.tangent(0);
      x = c.x0 + std::cos(angle) * s;
      y = c.y0 + std::sin(angle) * s;
      return;
    }
    if (s > total) {
      Curve c = curve(curveCount - 1);
      angle = c.tangent(1);
      x = c.x3 + std::cos(angle) * (s - total);
      y = c.y3 + std::sin(angle) * (s - total);
      return;
    }
    float t;
    int ci;
    if (path.constantSpeed) {
      // Starting the search at the second sample keeps k - 1 valid; s equal to total finds nothing
      // and is clamped to the last sample. With k = 20 and f = 0.5, the point lies in curve 19 /
      // 16 = 1 at t = (3 + 0.5) / 16.
      size_t k = size_t(std::upper_bound(samples_.begin() + 1, samples_.end(), s) - samples_.begin());
      if (k >= samples_.size()) k = samples_.size() - 1;
      float s0 = samples_[k - 1], s1 = samples_[k];
      float f = s1 > s0 ? (s - s0) / (s1 - s0) : 0;
      ci = int((k - 1) / kSegments);
      t = (float((k - 1) % kSegments) + f) / kSegments;
    } else {
      size_t k = size_t(std::upper_bound(lengths_.begin() + 1, lengths_.end(), s) - lengths_.begin());
      if (k >= lengths_.size()) k = lengths_.size() - 1;
      float l0 = lengths_[k - 1], l1 = lengths_[k];
      ci = int(k - 1);
      // Here the share of the curve's length is used directly as t, so equal distances need not
      // give equal steps within a curve.
      t = l1 > l0 ? (s - l0) / (l1 - l0) : 0;
    }
    if (ci >= curveCount) ci = curveCount - 1, t = 1;
    Curve c = curve(ci);
    c.at(t, x, y);
    angle = c.tangent(t);
  };

  float start = data.positionMode == PositionMode::Percent ? position * total : position;
  positions_.resize((n + 1) * 3);
  float s = start;
  for (size_t i = 0; i <= n; ++i) {
    place(s, positions_[i * 3], positions_[i * 3 + 1], positions_[i * 3 + 2]);
    if (i < n) s += spaces_[i];
  }

  float offsetRotation = data.offsetRotation * kDegToRad;
  for (size_t i = 0; i < n; ++i) {
    Bone& b = *bones[i];
    float px = positions_[i * 3], py = positions_[i * 3 + 1];
    b.worldX += (px - b.worldX) * mixX;
    b.worldY += (py - b.worldY) * mixY;
    float nx = positions_[(i + 1) * 3], ny = positions_[(i + 1) * 3 + 1];
    if (data.rotateMode == RotateMode::ChainScale) {
      float length = b.data.length * std::sqrt(b.a * b.a + b.c * b.c);
      if (length > 0.0001f) {
        float reach = std::sqrt((nx - px) * (nx - px) + (ny - py) * (ny - py));
        // A bone of length 50 whose next point is 60 away, at mixRotate 0.5, is scaled by (1.2 -
        // 1) * 0.5 + 1 = 1.1.
        float scale = (reach / length - 1) * mixRotate + 1;
        b.a *= scale;
        b.c *= scale;
      }
    }
    if (mixRotate != 0) {
      float angle = data.rotateMode == RotateMode::Tangent ? positions_[i * 3 + 2] : std::atan2(ny - py, nx - px);
      // Coinciding points give no direction to aim in, so the path's tangent stands in.
      if (data.rotateMode != RotateMode::Tangent && (nx - px) * (nx - px) + (ny - py) * (ny - py) < 1e-12f)
        angle = positions_[i * 3 + 2];
      // The difference is wrapped before mixing, so a partial mix does not turn the long way
      // round.
      b.turnWorld(wrapRadians(angle + offsetRotation - std::atan2(b.c, b.a)) * mixRotate);
    }
    b.updateAppliedTransform();
  }
}

}  // namespace skel
