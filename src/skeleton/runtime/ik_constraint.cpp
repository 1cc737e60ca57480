#include <algorithm>

#include "skeleton/runtime/skeleton.h"
#include "skeleton/runtime/skeleton_math.h"

namespace skel {
namespace {

// The frame a bone's local values are in: its parent's world transform, or
// the skeleton's position and scale for a root bone.
struct Frame {
  float a, b, c, d, x, y;
};

Frame parentFrame(const Bone& bone) {
  if (bone.parent) {
    const Bone& p = *bone.parent;
    return {p.a, p.b, p.c, p.d, p.worldX, p.worldY};
  }
  const Skeleton& s = bone.skeleton;
  return {s.scaleX, 0, 0, s.worldScaleY(), s.x, s.y};
}

// A world point in a frame's local coordinates; false when the frame is
// degenerate.
bool toLocal(const Frame& f, float wx, float wy, float& lx, float& ly) {
  float det = f.a * f.d - f.b * f.c;
  if (std::fabs(det) <= 0.0001f) return false;
  float x = wx - f.x, y = wy - f.y;
  lx = (x * f.d - y * f.b) / det;
  ly = (y * f.a - x * f.c) / det;
  return true;
}

}  // namespace

IkConstraint::IkConstraint(IkConstraintData& d, Skeleton& skeleton)
    : data(d),
      target(skeleton.bones[size_t(d.target->index)].get()),
      bendDirection(d.bendDirection),
      compress(d.compress),
      stretch(d.stretch),
      mix(d.mix),
      softness(d.softness) {
  for (BoneData* bone : d.bones) bones.push_back(skeleton.bones[size_t(bone->index)].get());
}

void IkConstraint::setToSetupPose() {
  bendDirection = data.bendDirection;
  compress = data.compress;
  stretch = data.stretch;
  mix = data.mix;
  softness = data.softness;
}

void IkConstraint::update() {
  if (mix == 0) return;
  if (bones.size() == 1)
    apply(*bones[0], target->worldX, target->worldY, compress, stretch, data.uniform, mix);
  else if (bones.size() == 2)
    apply(*bones[0], *bones[1], target->worldX, target->worldY, bendDirection, stretch, data.uniform, softness, mix);
}

void IkConstraint::apply(Bone& bone, float targetX, float targetY, bool compress, bool stretch, bool uniform,
                         float alpha) {
  Frame f = parentFrame(bone);
  const Skeleton& skeleton = bone.skeleton;
  float sx = skeleton.scaleX, sy = skeleton.worldScaleY();
  float turn = -bone.ashearX - bone.arotation;
  float tx = 0, ty = 0;
  if (bone.inherit == Inherit::OnlyTranslation) {
    tx = (targetX - bone.worldX) * signOf(sx);
    ty = (targetY - bone.worldY) * signOf(sy);
  } else {
    if (bone.inherit == Inherit::NoRotationOrReflection && bone.parent) {
      // The frame such a bone really has: the parent's without its rotation.
      float s = std::fabs(f.a * f.d - f.b * f.c) / std::max(0.0001f, f.a * f.a + f.c * f.c);
      float ua = f.a / sx, uc = f.c / sy;
      f.b = -uc * s * sx;
      f.d = ua * s * sy;
      turn += atan2Deg(uc, ua);
    }
    float lx, ly;
    if (toLocal(f, targetX, targetY, lx, ly)) {
      tx = lx - bone.ax;
      ty = ly - bone.ay;
    }
  }
  turn += atan2Deg(ty, tx);
  if (bone.ascaleX < 0) turn += 180;
  turn = wrapDegrees(turn);
  float scaleX = bone.ascaleX, scaleY = bone.ascaleY;
  if (compress || stretch) {
    if (bone.inherit == Inherit::NoScale || bone.inherit == Inherit::NoScaleOrReflection) {
      tx = targetX - bone.worldX;
      ty = targetY - bone.worldY;
    }
    float length = bone.data.length * scaleX, dist = std::sqrt(tx * tx + ty * ty);
    if (((compress && dist < length) || (stretch && dist > length)) && length > 0.0001f) {
      float s = (dist / length - 1) * alpha + 1;
      scaleX *= s;
      if (uniform) scaleY *= s;
    }
  }
  bone.updateWorldTransformWith(bone.ax, bone.ay, bone.arotation + turn * alpha, scaleX, scaleY, bone.ashearX,
                                bone.ashearY);
}

void IkConstraint::apply(Bone& parent, Bone& child, float targetX, float targetY, int bendDirection, bool stretch,
                         bool uniform, float softness, float alpha) {
  // Everything below is in the parent's frame (where the parent's local
  // position is), relative to the parent's origin. The parent's shear is
  // dropped so its local matrix is a rotation times its scale S.
  Frame f = parentFrame(parent);
  float tx, ty;
  if (!toLocal(f, targetX, targetY, tx, ty)) return;
  tx -= parent.ax;
  ty -= parent.ay;
  float psx = parent.ascaleX, psy = parent.ascaleY;
  float cx = child.ax, cy = child.ay;
  // The child's tip in the parent's bone space is C + L2 * dir(childAngle).
  float l2 = child.data.length * child.ascaleX;
  float l1 = std::sqrt(cx * cx + cy * cy);
  if (l1 < 0.0001f || std::fabs(l2) < 0.0001f) {
    apply(parent, targetX, targetY, false, stretch, false, alpha);
    child.updateWorldTransformWith(cx, cy, child.arotation, child.ascaleX, child.ascaleY, child.ashearX,
                                   child.ashearY);
    return;
  }
  float flip = l2 < 0 ? 180.0f : 0.0f;
  l2 = std::fabs(l2);
  float reachOf0 = 0;  // set below: the straight chain's length in the frame
  auto tipLength = [&](float angle, float& vx, float& vy) {
    vx = cx + l2 * std::cos(angle);
    vy = cy + l2 * std::sin(angle);
    float sx = vx * psx, sy = vy * psy;
    return std::sqrt(sx * sx + sy * sy);
  };
  float childBase = std::atan2(cy, cx);
  float bend = bendDirection < 0 ? -1.0f : 1.0f;
  float vx, vy;
  reachOf0 = tipLength(childBase, vx, vy);
  float dist = std::sqrt(tx * tx + ty * ty);
  if (softness > 0 && dist > 0) {
    // Ease the last `softness` of the reach so the chain slows before it
    // straightens.
    float soft = softness * std::fabs(psx);
    float start = reachOf0 - soft;
    float over = dist - start;
    if (over > 0 && soft > 0) {
      float t = std::min(1.0f, over / (2 * soft)) - 1;
      float eased = start + soft * (1 - t * t);
      tx *= eased / dist;
      ty *= eased / dist;
      dist = eased;
    }
  }
  float bendAngle;  // the child's turn away from the straight chain
  float parentScaleX = psx, parentScaleY = psy;
  if (dist >= reachOf0) {
    bendAngle = 0;
    if (stretch && reachOf0 > 0.0001f) {
      float s = (dist / reachOf0 - 1) * alpha + 1;
      parentScaleX *= s;
      if (uniform) parentScaleY *= s;
    }
  } else if (std::fabs(std::fabs(psx) - std::fabs(psy)) <= 0.0001f) {
    // Uniform scale: the law of cosines in bone units.
    float s = std::fabs(psx);
    float want = dist / s;
    float cosine = (want * want - l1 * l1 - l2 * l2) / (2 * l1 * l2);
    bendAngle = std::acos(std::clamp(cosine, -1.0f, 1.0f));
  } else {
    // Non-uniform scale: the reach falls as the bend grows; find the bend
    // that matches by bisection (sampled first, as the fall need not be
    // monotonic everywhere).
    constexpr int kSamples = 32;
    float lo = 0, hi = kPi, best = 0, bestError = 1e30f;
    float prev = reachOf0;
    bool bracketed = false;
    for (int i = 1; i <= kSamples && !bracketed; ++i) {
      float angle = kPi * float(i) / kSamples;
      float reach = tipLength(childBase + bend * angle, vx, vy);
      float error = std::fabs(reach - dist);
      if (error < bestError) bestError = error, best = angle;
      if ((prev - dist) * (reach - dist) <= 0) {
        lo = kPi * float(i - 1) / kSamples;
        hi = angle;
        bracketed = true;
      }
      prev = reach;
    }
    if (bracketed) {
      float loReach = tipLength(childBase + bend * lo, vx, vy);
      for (int i = 0; i < 30; ++i) {
        float mid = (lo + hi) / 2;
        float reach = tipLength(childBase + bend * mid, vx, vy);
        if ((loReach - dist) * (reach - dist) <= 0) hi = mid;
        else lo = mid, loReach = reach;
      }
      best = (lo + hi) / 2;
    }
    bendAngle = best;
  }
  float childAngle = childBase + bend * bendAngle;
  tipLength(childAngle, vx, vy);
  // The parent turns so its scaled tip direction points at the target.
  float parentAngle = std::atan2(ty, tx) - std::atan2(vy * psy, vx * psx);
  float parentRotation = parent.arotation;
  float parentTurn = wrapDegrees(parentAngle * kRadToDeg - parentRotation);
  parent.updateWorldTransformWith(parent.ax, parent.ay, parentRotation + parentTurn * alpha, parentScaleX,
                                  parentScaleY, 0, 0);
  float childRotation = child.arotation;
  float childTurn = wrapDegrees(childAngle * kRadToDeg - flip - child.ashearX - childRotation);
  child.updateWorldTransformWith(cx, cy, childRotation + childTurn * alpha, child.ascaleX, child.ascaleY,
                                 child.ashearX, child.ashearY);
}

}  // namespace skel
