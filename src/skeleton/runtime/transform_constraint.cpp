/*
 * Pulls a list of bones toward a target bone, each property by its own mix, where 0 leaves it
 * alone and 1 applies it in full. update picks one of two paths from the data: world space edits
 * the bone's matrix in place, while local space works out new applied values and has the world
 * transform rebuilt from them. Both paths handle the bones in list order and have an absolute and
 * a relative form.
 */
#include "skeleton/runtime/skeleton.h"
#include "skeleton/runtime/skeleton_math.h"

namespace skel {

TransformConstraint::TransformConstraint(TransformConstraintData& d, Skeleton& skeleton)
    : data(d), target(skeleton.bones[size_t(d.target->index)].get()) {
  // The data refers to bones by index, so the skeleton's own bones must already exist when this
  // runs.
  for (BoneData* bone : d.bones) bones.push_back(skeleton.bones[size_t(bone->index)].get());
  setToSetupPose();
}

void TransformConstraint::setToSetupPose() {
  // The mixes are copies, so changing them on the constraint leaves the shared data as it was.
  mixRotate = data.mixRotate, mixX = data.mixX, mixY = data.mixY;
  mixScaleX = data.mixScaleX, mixScaleY = data.mixScaleY, mixShearY = data.mixShearY;
}

void TransformConstraint::update() {
  if (mixRotate == 0 && mixX == 0 && mixY == 0 && mixScaleX == 0 && mixScaleY == 0 && mixShearY == 0) return;
  if (data.local) applyLocal();
  else applyWorld();
}

// World space: each bone's world axes and origin move toward the target's
// (plus the offsets) by the mixes; relative adds the target's values on top
// of the bone's instead.
void TransformConstraint::applyWorld() {
  const bool relative = data.relative;
  float ta = target->a, tb = target->b, tc = target->c, td = target->d;
  // A reflected target turns the offsets the other way.
  float reflect = ta * td - tb * tc > 0 ? kDegToRad : -kDegToRad;
  // Offsets are stored in degrees; this factor converts them to radians and sets their sign in one
  // step.
  float offsetRotation = data.offsetRotation * reflect, offsetShearY = data.offsetShearY * reflect;
  for (Bone* bone : bones) {
    Bone& b = *bone;
    if (mixRotate != 0) {
      float r = relative ? std::atan2(tc, ta) + offsetRotation
                         : std::atan2(tc, ta) - std::atan2(b.c, b.a) + offsetRotation;
      // Wrapping makes the turn take the short way: from -170 to 170 degrees the raw difference is
      // 340, wrapped to -20, so a mix of 0.5 turns by -10.
      b.turnWorld(wrapRadians(r) * mixRotate);
    }
    if (mixX != 0 || mixY != 0) {
      float tx, ty;
      // The offset is a point in the target's local space, so it turns and scales with the target.
      target->localToWorld(data.offsetX, data.offsetY, tx, ty);
      if (relative) {
        b.worldX += tx * mixX;
        b.worldY += ty * mixY;
      } else {
        b.worldX += (tx - b.worldX) * mixX;
        b.worldY += (ty - b.worldY) * mixY;
      }
    }
    if (mixScaleX != 0) {
      float s = std::sqrt(b.a * b.a + b.c * b.c);
      float targetScale = std::sqrt(ta * ta + tc * tc);
      // The result is a factor for the axis, not a new length: with length 2, target 4, no offset
      // and mix 0.5 it is 1.5, giving length 3.
      float scale = relative ? 1 + (targetScale - 1 + data.offsetScaleX) * mixScaleX
                             : (s != 0 ? (s + (targetScale - s + data.offsetScaleX) * mixScaleX) / s : 0);
      // An axis of zero length has no direction to stretch and would mean dividing by zero, so
      // absolute mode leaves it alone.
      if (relative || s != 0) b.a *= scale, b.c *= scale;
    }
    if (mixScaleY != 0) {
      float s = std::sqrt(b.b * b.b + b.d * b.d);
      float targetScale = std::sqrt(tb * tb + td * td);
      float scale = relative ? 1 + (targetScale - 1 + data.offsetScaleY) * mixScaleY
                             : (s != 0 ? (s + (targetScale - s + data.offsetScaleY) * mixScaleY) / s : 0);
      if (relative || s != 0) b.b *= scale, b.d *= scale;
    }
    if (mixShearY > 0) {
      // The angle between the y and x axes moves toward the target's.
      float bAngleY = std::atan2(b.d, b.b);
      float targetBetween = std::atan2(td, tb) - std::atan2(tc, ta);
      // Unsheared axes are a quarter turn apart, so relative mode takes off that right angle and
      // adds only the target's shear.
      float r = relative ? targetBetween - kPi / 2 : targetBetween - (bAngleY - std::atan2(b.c, b.a));
      r = bAngleY + (wrapRadians(r) + offsetShearY) * mixShearY;
      // The y axis is rebuilt from its new angle with its old length, so shearing doesn't undo the
      // scale step above.
      float s = std::sqrt(b.b * b.b + b.d * b.d);
      b.b = std::cos(r) * s;
      b.d = std::sin(r) * s;
    }
    // Must follow all the matrix edits above, since they bypass the applied values.
    b.updateAppliedTransform();
  }
}

// Local space: the bones' applied values move toward the target's applied
// values (absolute) or take them on top (relative), then the world
// transform is recomputed.
void TransformConstraint::applyLocal() {
  const bool relative = data.relative;
  const Bone& t = *target;
  for (Bone* bone : bones) {
    Bone& b = *bone;
    float rotation = b.arotation;
    if (mixRotate != 0) {
      if (relative) rotation += (t.arotation + data.offsetRotation) * mixRotate;
      else rotation += wrapDegrees(t.arotation - rotation + data.offsetRotation) * mixRotate;
    }
    // No mix test is needed here, as a zero mix adds nothing.
    float x = b.ax, y = b.ay;
    if (relative) {
      x += (t.ax + data.offsetX) * mixX;
      y += (t.ay + data.offsetY) * mixY;
    } else {
      x += (t.ax - x + data.offsetX) * mixX;
      y += (t.ay - y + data.offsetY) * mixY;
    }
    float scaleX = b.ascaleX, scaleY = b.ascaleY;
    if (relative) {
      // Relative scale multiplies: with target scale 3, no offset and mix 0.5 the factor is 2, and
      // a target scale of 1 changes nothing.
      if (mixScaleX != 0) scaleX *= ((t.ascaleX - 1 + data.offsetScaleX) * mixScaleX) + 1;
      if (mixScaleY != 0) scaleY *= ((t.ascaleY - 1 + data.offsetScaleY) * mixScaleY) + 1;
    } else {
      if (mixScaleX != 0) scaleX += (t.ascaleX - scaleX + data.offsetScaleX) * mixScaleX;
      if (mixScaleY != 0) scaleY += (t.ascaleY - scaleY + data.offsetScaleY) * mixScaleY;
    }
    float shearY = b.ashearY;
    if (mixShearY != 0) {
      if (relative) shearY += (t.ashearY + data.offsetShearY) * mixShearY;
      else shearY += wrapDegrees(t.ashearY - shearY + data.offsetShearY) * mixShearY;
    }
    // There is no mix for x shear, so the bone's own value is passed through.
    b.updateWorldTransformWith(x, y, rotation, scaleX, scaleY, b.ashearX, shearY);
  }
}

}  // namespace skel
