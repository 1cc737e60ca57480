/*
 * Poses a skeleton: it turns local bone values into world matrices, derives local values back from
 * changed matrices, and manages slots, skins and the update order. Skeleton's constructor builds
 * bones, slots and constraints from shared data, then updateCache flattens them into updateList,
 * where a bone can appear again after a constraint has moved one of its ancestors.
 * updateWorldTransform runs that list front to back, each bone reading its parent's finished
 * matrix. The list depends on the active skin, so changing the skin rebuilds it. Setup pose calls
 * reset local values only; world matrices follow at the next updateWorldTransform.
 */
#include "skeleton/runtime/skeleton.h"

#include <algorithm>

#include "skeleton/runtime/skeleton_math.h"

namespace skel {

// ---- Bone ----

Bone::Bone(BoneData& d, Skeleton& s, Bone* p) : inherit(d.inherit), parent(p), skeleton(s), data(d) {
  // updateWorldTransform reads this flag to tell bones from constraints before it casts a list
  // item.
  isBone = true;
  setToSetupPose();
}

void Bone::setToSetupPose() {
  x = data.x, y = data.y, rotation = data.rotation, scaleX = data.scaleX, scaleY = data.scaleY;
  shearX = data.shearX, shearY = data.shearY;
  inherit = data.inherit;
}

// Stores the given values as the applied ones and computes the world matrix, in which (a, c) is
// the x axis and (b, d) the y axis. The parent's world values must be current. The skeleton's
// scale enters at the root and reaches Normal children through their parents; the other modes
// build a matrix without it and multiply it in at the end.
void Bone::updateWorldTransformWith(float lx, float ly, float lrotation, float lscaleX, float lscaleY,
                                    float lshearX, float lshearY) {
  // The local matrix: the x axis turned by rotation + shearX, the y axis by
  // rotation + 90 + shearY, scaled (kept while the applied values it was
  // made from stay the same).
  if (!localValid_ || arotation != lrotation || ashearX != lshearX || ashearY != lshearY || ascaleX != lscaleX ||
      ascaleY != lscaleY) {
    // The trigonometry is the costly part, so a bone that only moves reuses the cached matrix; lx
    // and ly are left out of the check because they do not affect it.
    const float rx = lrotation + lshearX, ry = lrotation + 90 + lshearY;
    la_ = cosDeg(rx) * lscaleX, lb_ = cosDeg(ry) * lscaleY;
    lc_ = sinDeg(rx) * lscaleX, ld_ = sinDeg(ry) * lscaleY;
    localValid_ = true;
  }
  ax = lx, ay = ly, arotation = lrotation, ascaleX = lscaleX, ascaleY = lscaleY, ashearX = lshearX,
  ashearY = lshearY;
  const float la = la_, lb = lb_, lc = lc_, ld = ld_;
  if (parent && inherit == Inherit::Normal) [[likely]] {
    const Bone& p = *parent;
    // Under a parent at (10, 0) turned 90 degrees and scaled by 2 (a = 0, b = -2, c = 2, d = 0), a
    // bone at (3, 0) lands at (10, 6).
    worldX = p.a * lx + p.b * ly + p.worldX;
    worldY = p.c * lx + p.d * ly + p.worldY;
    a = p.a * la + p.b * lc, b = p.a * lb + p.b * ld;
    c = p.c * la + p.d * lc, d = p.c * lb + p.d * ld;
    return;
  }
  float sx = skeleton.scaleX, sy = skeleton.worldScaleY();
  if (!parent) {
    a = la * sx, b = lb * sx, c = lc * sy, d = ld * sy;
    worldX = lx * sx + skeleton.x;
    worldY = ly * sy + skeleton.y;
    return;
  }
  float pa = parent->a, pb = parent->b, pc = parent->c, pd = parent->d;
  worldX = pa * lx + pb * ly + parent->worldX;
  worldY = pc * lx + pd * ly + parent->worldY;
  switch (inherit) {
    case Inherit::Normal:
      a = pa * la + pb * lc, b = pa * lb + pb * ld;
      c = pc * la + pd * lc, d = pc * lb + pd * ld;
      return;
    case Inherit::OnlyTranslation:
      a = la, b = lb, c = lc, d = ld;
      break;
    case Inherit::NoRotationOrReflection: {
      // The parent's scale and shear without its rotation: the parent's
      // axes turned back by the parent x axis's angle, reflection dropped.
      float s = pa * pa + pc * pc, parentRotation;
      if (s > 0.0001f) {
        // The parent's area divided by its squared x length gives the factor for a y axis square
        // to the x axis. A parent turned 90 degrees and scaled 2 by 3 gives 6 / 4 = 1.5, so pa =
        // 0, pc = 2, pb = 3, pd = 0. A child with rotation 90 then gets the x axis (0, 2): it
        // still points at 90 degrees, not 180, but takes the parent's scale.
        s = std::fabs(pa * pd - pb * pc) / s;
        pa /= sx;
        pc /= sy;
        pb = pc * s;
        pd = pa * s;
        parentRotation = atan2Deg(pc, pa);
      } else {
        pa = 0;
        pc = 0;
        parentRotation = 90 - atan2Deg(pd, pb);
      }
      float rxa = lrotation + lshearX - parentRotation, rya = lrotation + lshearY - parentRotation + 90;
      float ua = cosDeg(rxa) * lscaleX, ub = cosDeg(rya) * lscaleY;
      float uc = sinDeg(rxa) * lscaleX, ud = sinDeg(rya) * lscaleY;
      a = pa * ua - pb * uc, b = pa * ub - pb * ud;
      c = pc * ua + pd * uc, d = pc * ub + pd * ud;
      break;
    }
    case Inherit::NoScale:
    case Inherit::NoScaleOrReflection: {
      // The parent's rotation only: the bone's rotation carried through the
      // parent, its length dropped.
      float cos = cosDeg(lrotation), sin = sinDeg(lrotation);
      float za = (pa * cos + pb * sin) / sx, zc = (pc * cos + pd * sin) / sy;
      float s = std::sqrt(za * za + zc * zc);
      // The x direction is brought to length 1. A direction too short to normalise is not
      // inverted, which avoids dividing by nearly zero and leaves the axes almost collapsed.
      if (s > 0.00001f) s = 1 / s;
      za *= s;
      zc *= s;
      s = std::sqrt(za * za + zc * zc);
      // A negative determinant means mirroring, but the skeleton's own scale can cause it too.
      // With sy = -1 and sx = 1, an unmirrored parent already has a negative determinant; both
      // sides are then true and the y axis is not flipped.
      if (inherit == Inherit::NoScale && (pa * pd - pb * pc < 0) != ((sx < 0) != (sy < 0))) s = -s;
      float r = kPi / 2 + std::atan2(zc, za);
      float zb = std::cos(r) * s, zd = std::sin(r) * s;
      float ua = cosDeg(lshearX) * lscaleX, ub = cosDeg(90 + lshearY) * lscaleY;
      float uc = sinDeg(lshearX) * lscaleX, ud = sinDeg(90 + lshearY) * lscaleY;
      a = za * ua + zb * uc, b = za * ub + zb * ud;
      c = zc * ua + zd * uc, d = zc * ub + zd * ud;
      break;
    }
  }
  // The modes that break out of the switch have left the skeleton's scale out so far; Normal
  // returned earlier because its parent matrix already contains it.
  a *= sx, b *= sx, c *= sy, d *= sy;
}

namespace {

// Local values (shear x taken as 0) from a local 2x2 matrix.
void decompose(float la, float lb, float lc, float ld, float& rotation, float& scaleX, float& scaleY,
               float& shearY) {
  float lengthX = std::sqrt(la * la + lc * lc);
  if (lengthX > 0.0001f) {
    float det = la * ld - lb * lc;
    float lengthY = std::sqrt(lb * lb + ld * ld);
    scaleX = lengthX;
    rotation = atan2Deg(lc, la);
    scaleY = det < 0 ? -lengthY : lengthY;
    // The shear is how far the y axis strays from a right angle to the x axis. When mirrored,
    // scaleY is negative, so the measured angle is half a turn away and 270 replaces 90: axes (1,
    // 0) and (0, -1) give -90 - 0 - 270 = -360, a full turn and so no shear.
    shearY = wrapDegrees(atan2Deg(ld, lb) - rotation - (det < 0 ? 270.0f : 90.0f));
  } else {
    scaleX = 0;
    scaleY = std::sqrt(lb * lb + ld * ld);
    shearY = 0;
    rotation = 90 - atan2Deg(ld, lb);
  }
}

// m = inverse(m) (left as it is when singular); false when singular.
bool invert(float& a, float& b, float& c, float& d) {
  float det = a * d - b * c;
  if (std::fabs(det) <= 1e-12f) return false;
  float inv = 1 / det;
  float na = d * inv, nb = -b * inv, nc = -c * inv, nd = a * inv;
  a = na, b = nb, c = nc, d = nd;
  return true;
}

}  // namespace

// The inverse of updateWorldTransformWith for each inherit mode, with the
// shear x taken as 0.
void Bone::updateAppliedTransform() {
  // Needed after code writes world values directly, as PathConstraint::update does, so that the
  // applied values describe the same pose. The parent's matrix must still be the one the world
  // values are relative to.
  float sx = skeleton.scaleX, sy = skeleton.worldScaleY();
  // The world axes without the skeleton's scale.
  float wa = sx != 0 ? a / sx : 0, wb = sx != 0 ? b / sx : 0;
  float wc = sy != 0 ? c / sy : 0, wd = sy != 0 ? d / sy : 0;
  localValid_ = false;  // the applied values change here, the local matrix with them at the next update
  // The matrix cannot tell shear x from rotation, so any shear x the bone had ends up in arotation
  // and shear y.
  ashearX = 0;
  if (!parent) {
    ax = sx != 0 ? (worldX - skeleton.x) / sx : 0;
    ay = sy != 0 ? (worldY - skeleton.y) / sy : 0;
    decompose(wa, wb, wc, wd, arotation, ascaleX, ascaleY, ashearY);
    return;
  }
  float pa = parent->a, pb = parent->b, pc = parent->c, pd = parent->d;
  {
    float ia = pa, ib = pb, ic = pc, id = pd;
    float dx = worldX - parent->worldX, dy = worldY - parent->worldY;
    // The offset from the parent is taken back through the parent's matrix; a parent collapsed to
    // a line or point has no inverse, and the position becomes zero.
    if (invert(ia, ib, ic, id)) ax = ia * dx + ib * dy, ay = ic * dx + id * dy;
    else ax = ay = 0;
  }
  switch (inherit) {
    case Inherit::Normal: {
      float ia = pa, ib = pb, ic = pc, id = pd;
      if (!invert(ia, ib, ic, id)) ia = ib = ic = id = 0;
      decompose(ia * a + ib * c, ia * b + ib * d, ic * a + id * c, ic * b + id * d, arotation, ascaleX, ascaleY,
                ashearY);
      return;
    }
    case Inherit::OnlyTranslation:
      decompose(wa, wb, wc, wd, arotation, ascaleX, ascaleY, ashearY);
      return;
    case Inherit::NoRotationOrReflection: {
      // World = S E R(-parentRotation) L: undo E, then turn back.
      float s = pa * pa + pc * pc, parentRotation;
      float ea, eb, ec, ed;
      if (s > 0.0001f) {
        s = std::fabs(pa * pd - pb * pc) / s;
        float ua = pa / sx, uc = pc / sy;
        // Rebuilds the same parent matrix as the forward computation, with the minus sign of its a
        // and b terms folded into eb.
        ea = ua, eb = -uc * s, ec = uc, ed = ua * s;
        parentRotation = atan2Deg(uc, ua);
      } else {
        ea = 0, eb = -pb, ec = 0, ed = pd;
        parentRotation = 90 - atan2Deg(pd, pb);
      }
      if (!invert(ea, eb, ec, ed)) ea = eb = ec = ed = 0;
      float ma = ea * wa + eb * wc, mb = ea * wb + eb * wd, mc = ec * wa + ed * wc, md = ec * wb + ed * wd;
      float cos = cosDeg(parentRotation), sin = sinDeg(parentRotation);
      // The forward step turned the local axes by minus parentRotation, so turning by plus
      // parentRotation recovers the bone's own rotation.
      decompose(cos * ma - sin * mc, cos * mb - sin * md, sin * ma + cos * mc, sin * mb + cos * md, arotation,
                ascaleX, ascaleY, ashearY);
      return;
    }
    case Inherit::NoScale:
    case Inherit::NoScaleOrReflection: {
      // World = S Z L0 with Z the turn (and reflection) the parent gives the
      // local rotation, L0 the scale and shear: Z's angle is the world x
      // axis's; the local rotation is the one the parent carries there.
      float zAngle = std::atan2(wc, wa);
      float flip = inherit == Inherit::NoScale && (pa * pd - pb * pc < 0) != ((sx < 0) != (sy < 0)) ? -1.0f : 1.0f;
      float ua = pa / sx, ub = pb / sx, uc = pc / sy, ud = pd / sy;
      // Starts from the current applied rotation, which is kept when the parent has no inverse and
      // the rotation cannot be recovered.
      float rotation = arotation;
      if (invert(ua, ub, uc, ud)) {
        float zc = std::cos(zAngle), zs = std::sin(zAngle);
        rotation = atan2Deg(uc * zc + ud * zs, ua * zc + ub * zs);
      }
      float cos = std::cos(-zAngle), sin = std::sin(-zAngle);
      float ma = cos * wa - sin * wc, mb = cos * wb - sin * wd;
      // The forward step reversed Z's y axis for a mirrored parent, so the second row changes sign
      // to undo it.
      float mc = (sin * wa + cos * wc) * flip, md = (sin * wb + cos * wd) * flip;
      float unusedRotation;
      // The matrix has been turned so that its x axis lies at angle zero, so the rotation found
      // here says nothing about the bone; the one recovered through the parent is stored instead.
      decompose(ma, mb, mc, md, unusedRotation, ascaleX, ascaleY, ashearY);
      arotation = rotation;
      return;
    }
  }
}

// Turns both world axes about the bone's origin, leaving worldX and worldY alone. The old values
// are copied first because each result mixes two of them. The applied values are not touched, so
// the caller follows up with updateAppliedTransform.
void Bone::turnWorld(float radians) {
  float cos = std::cos(radians), sin = std::sin(radians);
  float oa = a, ob = b, oc = c, od = d;
  a = cos * oa - sin * oc;
  b = cos * ob - sin * od;
  c = sin * oa + cos * oc;
  d = sin * ob + cos * od;
}

void Bone::worldToLocal(float wx, float wy, float& lx, float& ly) const {
  float det = a * d - b * c;
  // A matrix without an inverse maps every world point to the local origin instead of dividing by
  // zero.
  float inv = std::fabs(det) > 1e-12f ? 1 / det : 0;
  float x0 = wx - worldX, y0 = wy - worldY;
  lx = (x0 * d - y0 * b) * inv;
  ly = (y0 * a - x0 * c) * inv;
}

void Bone::localToWorld(float lx, float ly, float& wx, float& wy) const {
  wx = lx * a + ly * b + worldX;
  wy = lx * c + ly * d + worldY;
}

float Bone::worldToLocalRotation(float worldRotation) const {
  float sin = sinDeg(worldRotation), cos = cosDeg(worldRotation);
  // Takes the direction back through the world matrix, then adds the pose's rotation less shearX.
  // localToWorldRotation subtracts the same amount first, so for an unmirrored bone the two undo
  // each other up to whole turns. Both read the pose fields, not the applied ones.
  return atan2Deg(a * sin - c * cos, d * cos - b * sin) + rotation - shearX;
}

float Bone::localToWorldRotation(float localRotation) const {
  localRotation -= rotation - shearX;
  float sin = sinDeg(localRotation), cos = cosDeg(localRotation);
  return atan2Deg(cos * c + sin * d, cos * a + sin * b);
}

float Bone::worldRotationX() const { return atan2Deg(c, a); }
float Bone::worldRotationY() const { return atan2Deg(d, b); }
float Bone::worldScaleX() const { return std::sqrt(a * a + c * c); }
float Bone::worldScaleY() const { return std::sqrt(b * b + d * d); }

// ---- Slot ----

Slot::Slot(SlotData& d, Bone& b) : bone(b), data(d), hasDarkColor(d.hasDarkColor) { setToSetupPose(); }

void Slot::setAttachment(Attachment* attachment) {
  // Setting the same attachment again changes nothing: the deform stays and the attachment time
  // keeps running.
  if (attachment == attachment_) return;
  auto timelineOf = [](Attachment* a) -> VertexAttachment* {
    if (!a) return nullptr;
    switch (a->type()) {
      case AttachmentType::Mesh:
      case AttachmentType::LinkedMesh:
      case AttachmentType::BoundingBox:
      case AttachmentType::Path:
      case AttachmentType::Clipping: return static_cast<VertexAttachment*>(a)->timelineAttachment;
      default: return nullptr;
    }
  };
  VertexAttachment* before = timelineOf(attachment_);
  VertexAttachment* after = timelineOf(attachment);
  // Deform offsets fit one set of vertices. They survive a swap only when both attachments name
  // the same timelineAttachment; otherwise they are dropped.
  if (!before || before != after) deform.clear();
  attachment_ = attachment;
  attachmentStart_ = bone.skeleton.time;
}

// Only the start time is stored, so the value advances with the skeleton's time without any update
// per slot.
float Slot::attachmentTime() const { return bone.skeleton.time - attachmentStart_; }
void Slot::setAttachmentTime(float t) { attachmentStart_ = bone.skeleton.time - t; }

void Slot::setToSetupPose() {
  color = data.color;
  darkColor = data.darkColor;
  if (data.attachmentName.empty()) {
    setAttachment(nullptr);
  } else {
    // Clearing the pointer first defeats the early return in setAttachment, so a slot already
    // showing its setup attachment still drops its deform and restarts its time.
    attachment_ = nullptr;
    setAttachment(bone.skeleton.getAttachment(data.index, data.attachmentName));
  }
}

// ---- Skeleton ----

Skeleton::Skeleton(SkeletonData& d)
    : data(d),
      arena_(Arena::footprint(sizeof(Bone)) * d.bones.size() + Arena::footprint(sizeof(Slot)) * d.slots.size()) {
  bones.reserve(d.bones.size());
  for (auto& boneData : d.bones) {
    // The parent is fetched from the bones built so far, so the data must list parents before
    // their children.
    Bone* parent = boneData->parent ? bones[size_t(boneData->parent->index)].get() : nullptr;
    bones.push_back(arena_.make<Bone>(*boneData, *this, parent));
    if (parent) parent->children.push_back(bones.back().get());
  }
  slots.reserve(d.slots.size());
  for (auto& slotData : d.slots) {
    slots.push_back(arena_.make<Slot>(*slotData, *bones[size_t(slotData->boneData->index)]));
    drawOrder.push_back(slots.back().get());
  }
  // Constraints look up bones and slots by index as they are built, and updateCache needs all of
  // them, hence this order.
  for (auto& c : d.ikConstraints) ikConstraints.push_back(makeOwned<IkConstraint>(*c, *this));
  for (auto& c : d.transformConstraints)
    transformConstraints.push_back(makeOwned<TransformConstraint>(*c, *this));
  for (auto& c : d.pathConstraints) pathConstraints.push_back(makeOwned<PathConstraint>(*c, *this));
  updateCache();
}

Skeleton::~Skeleton() = default;

// Both walks use a list of their own, not recursion: a file may chain
// thousands of bones.
void Skeleton::sortBone(Bone* bone) {
  // Collects the bone and its ancestors up to the first one already listed, then appends them in
  // reverse so that parents come first: with A listed, asking for C under B under A appends B,
  // then C. A null bone adds nothing.
  sortScratch_.clear();
  for (Bone* b = bone; b && !b->sorted; b = b->parent) sortScratch_.push_back(b);
  for (size_t i = sortScratch_.size(); i-- > 0;) {
    sortScratch_[i]->sorted = true;
    updateList.push_back(sortScratch_[i]);
  }
}

void Skeleton::sortReset(Vector<Bone*>& list) {
  // Clears the sorted flag below a moved bone so that its descendants are listed again after the
  // constraint. Bones not yet listed need no clearing and their children are not walked. Inactive
  // bones are skipped, since their flag is what keeps them out of the list. The scratch list is
  // shared with sortBone, so neither walk may run inside the other.
  sortScratch_.assign(list.begin(), list.end());
  while (!sortScratch_.empty()) {
    Bone* bone = sortScratch_.back();
    sortScratch_.pop_back();
    if (!bone->active) continue;
    if (bone->sorted) sortScratch_.insert(sortScratch_.end(), bone->children.begin(), bone->children.end());
    bone->sorted = false;
  }
}

void Skeleton::sortPathAttachment(Attachment* attachment, Bone* slotBone) {
  if (!attachment || attachment->type() != AttachmentType::Path) return;
  auto* path = static_cast<PathAttachment*>(attachment);
  if (path->bones.empty()) {
    sortBone(slotBone);
    return;
  }
  for (size_t i = 0; i < path->bones.size();) {
    // The array holds, for each vertex, a count followed by that many bone indices: 2, 5, 7, 1, 3
    // means one vertex on bones 5 and 7 and the next on bone 3.
    int n = path->bones[i++];
    for (int j = 0; j < n; ++j) sortBone(bones[size_t(path->bones[i++])].get());
  }
}

void Skeleton::sortPathAttachment(Skin* skin, int slotIndex, Bone* slotBone) {
  // Takes every entry the skin has for the slot, not just the one showing, because changing a
  // slot's attachment does not rebuild the update list.
  for (const Skin::Entry& entry : skin->entries())
    if (entry.slotIndex == slotIndex) sortPathAttachment(entry.attachment, slotBone);
}

void Skeleton::updateCache() {
  updateList.clear();
  for (auto& bone : bones) {
    // A bone that needs a skin starts out as already sorted, which makes sortBone pass over it;
    // the skin loop below clears that for the bones it brings in.
    bone->sorted = bone->data.skinRequired;
    bone->active = !bone->sorted;
  }
  if (skin_) {
    // A skin's bones and their parents are active.
    for (BoneData* boneData : skin_->bones()) {
      for (Bone* bone = bones[size_t(boneData->index)].get(); bone; bone = bone->parent) {
        bone->sorted = false;
        bone->active = true;
      }
    }
  }
  struct Item {
    int order;
    Updatable* constraint;
    ConstraintKind kind;
  };
  Vector<Item> constraints;
  for (auto& c : ikConstraints) constraints.push_back({c->data.order, c.get(), ConstraintKind::Ik});
  for (auto& c : transformConstraints) constraints.push_back({c->data.order, c.get(), ConstraintKind::Transform});
  for (auto& c : pathConstraints) constraints.push_back({c->data.order, c.get(), ConstraintKind::Path});
  // The stable sort settles equal orders by insertion: IK first, then transform, then path
  // constraints.
  std::stable_sort(constraints.begin(), constraints.end(),
                   [](const Item& x, const Item& y) { return x.order < y.order; });
  auto needed = [&](const ConstraintData& data) {
    return !data.skinRequired || (skin_ && skin_->hasConstraint(&data));
  };
  for (const Item& item : constraints) {
    switch (item.kind) {
      case ConstraintKind::Ik: {
        auto* c = static_cast<IkConstraint*>(item.constraint);
        // A constraint runs only if its target and all its bones are active; otherwise it is left
        // off the list.
        c->active = c->target->active && needed(c->data);
        for (Bone* bone : c->bones) c->active = c->active && bone->active;
        if (!c->active) break;
        sortBone(c->target);
        Bone* parent = c->bones.front();
        sortBone(parent);
        if (c->bones.size() == 1) {
          updateList.push_back(c);
          sortReset(parent->children);
        } else {
          Bone* child = c->bones.back();
          sortBone(child);
          updateList.push_back(c);
          sortReset(parent->children);
          // The reset above also cleared the child. Marking it again keeps it from being listed
          // after the constraint, while its own descendants stay cleared and are computed anew.
          child->sorted = true;
        }
        break;
      }
      case ConstraintKind::Transform: {
        auto* c = static_cast<TransformConstraint*>(item.constraint);
        c->active = c->target->active && needed(c->data);
        for (Bone* bone : c->bones) c->active = c->active && bone->active;
        if (!c->active) break;
        sortBone(c->target);
        for (Bone* bone : c->bones) {
          if (c->data.local) {
            // sortBone stops at once on a bone already listed, so the parent is asked for
            // separately in case it was reset since.
            sortBone(bone->parent);
            sortBone(bone);
          } else {
            sortBone(bone);
          }
        }
        updateList.push_back(c);
        for (Bone* bone : c->bones) sortReset(bone->children);
        // A separate loop, because one constrained bone may descend from another: a reset run
        // after the marking would clear its flag and list it again behind the constraint.
        for (Bone* bone : c->bones) bone->sorted = true;
        break;
      }
      case ConstraintKind::Path: {
        auto* c = static_cast<PathConstraint*>(item.constraint);
        c->active = c->target->bone.active && needed(c->data);
        for (Bone* bone : c->bones) c->active = c->active && bone->active;
        if (!c->active) break;
        Slot* slot = c->target;
        int slotIndex = slot->data.index;
        Bone* slotBone = &slot->bone;
        if (skin_) sortPathAttachment(skin_, slotIndex, slotBone);
        // The default skin is searched too, since getAttachment falls back to it; the comparison
        // avoids walking the same skin twice.
        if (data.defaultSkin && data.defaultSkin != skin_) sortPathAttachment(data.defaultSkin, slotIndex, slotBone);
        sortPathAttachment(slot->attachment(), slotBone);
        for (Bone* bone : c->bones) sortBone(bone);
        updateList.push_back(c);
        for (Bone* bone : c->bones) sortReset(bone->children);
        for (Bone* bone : c->bones) bone->sorted = true;
        break;
      }
    }
  }
  // Lists the bones no constraint asked for and those reset by the last constraints that moved
  // their ancestors.
  for (auto& bone : bones) sortBone(bone.get());
}

// Every constraint in the list comes after the bones it reads, so each
// bone's applied values are set (by its own update) before they are used.
void Skeleton::updateWorldTransform() {
  size_t n = updateList.size(), slotCount = drawOrder.size();
  Updatable* const* list = updateList.data();
  Slot* const* order = drawOrder.data();
  for (size_t i = 0; i < n; ++i) {
    // The next items' objects (both lines a bone's update reads) are fetched
    // while this one computes, and the slots in draw order with them: a draw
    // of the pose reads those next.
    if (i + 4 < n) {
      const char* next = reinterpret_cast<const char*>(list[i + 4]);
      __builtin_prefetch(next);
      __builtin_prefetch(next + kCacheLine);
    }
    if (i < slotCount) __builtin_prefetch(order[i]);
    Updatable* item = list[i];
    if (item->isBone) static_cast<Bone*>(item)->update();
    else item->update();
  }
}

void Skeleton::prefetchPose() const {
  auto lines = [](const void* block, size_t bytes) {
    for (size_t i = 0; i < bytes; i += kCacheLine) __builtin_prefetch(static_cast<const char*>(block) + i);
  };
  lines(updateList.data(), updateList.size() * sizeof(Updatable*));
  lines(drawOrder.data(), drawOrder.size() * sizeof(Slot*));
  // The constructor places bones in the arena before slots, so the first bytes belong to the first
  // bones of the skeleton.
  arena_.prefetch(4 * Arena::footprint(sizeof(Bone)));
}

void Skeleton::setToSetupPose() {
  setBonesToSetupPose();
  setSlotsToSetupPose();
}

// Also resets the constraints' own settings, such as the mixes of a path constraint, not just the
// bones.
void Skeleton::setBonesToSetupPose() {
  for (auto& bone : bones) bone->setToSetupPose();
  for (auto& c : ikConstraints) c->setToSetupPose();
  for (auto& c : transformConstraints) c->setToSetupPose();
  for (auto& c : pathConstraints) c->setToSetupPose();
}

void Skeleton::setSlotsToSetupPose() {
  // The setup draw order is the order of the slots; the list is rebuilt because it may have been
  // rearranged.
  drawOrder.clear();
  for (auto& slot : slots) drawOrder.push_back(slot.get());
  for (auto& slot : slots) slot->setToSetupPose();
}

void Skeleton::setSkin(Skin* newSkin) {
  // With a previous skin, attachAll gets it to work out what to swap; without one, slots whose
  // setup attachment name exists in the new skin take it. A null skin leaves the slots'
  // attachments as they are. The cache is rebuilt last, once skin_ is set, because it decides
  // which bones and constraints are active.
  if (newSkin == skin_) return;
  if (newSkin) {
    if (skin_) {
      newSkin->attachAll(*this, *skin_);
    } else {
      for (auto& slot : slots) {
        if (slot->data.attachmentName.empty()) continue;
        if (Attachment* a = newSkin->getAttachment(slot->data.index, slot->data.attachmentName))
          slot->setAttachment(a);
      }
    }
  }
  skin_ = newSkin;
  updateCache();
}

bool Skeleton::setSkin(std::string_view name) {
  Skin* found = data.findSkin(name);
  // An unknown name leaves the current skin in place.
  if (!found) return false;
  setSkin(found);
  return true;
}

Attachment* Skeleton::getAttachment(int slotIndex, std::string_view name) const {
  if (name.empty()) return nullptr;
  // The active skin overrides the default one: the default skin is asked only when the active skin
  // has no attachment under that name for this slot.
  if (skin_)
    if (Attachment* a = skin_->getAttachment(slotIndex, name)) return a;
  return data.defaultSkin ? data.defaultSkin->getAttachment(slotIndex, name) : nullptr;
}

bool Skeleton::setAttachment(std::string_view slotName, std::string_view attachmentName) {
  Slot* slot = findSlot(slotName);
  if (!slot) return false;
  // An empty name hides the slot's attachment and counts as success. An unknown slot or attachment
  // returns false and changes nothing.
  if (attachmentName.empty()) {
    slot->setAttachment(nullptr);
    return true;
  }
  Attachment* a = getAttachment(slot->data.index, attachmentName);
  if (!a) return false;
  slot->setAttachment(a);
  return true;
}

Bone* Skeleton::findBone(std::string_view name) const {
  // A linear search by name, as in the other find methods: the first match wins and null means
  // there is none. The skeleton keeps ownership of the result.
  for (auto& bone : bones)
    if (equals(bone->data.name, name)) return bone.get();
  return nullptr;
}

Slot* Skeleton::findSlot(std::string_view name) const {
  for (auto& slot : slots)
    if (equals(slot->data.name, name)) return slot.get();
  return nullptr;
}

IkConstraint* Skeleton::findIkConstraint(std::string_view name) const {
  for (auto& c : ikConstraints)
    if (equals(c->data.name, name)) return c.get();
  return nullptr;
}

TransformConstraint* Skeleton::findTransformConstraint(std::string_view name) const {
  for (auto& c : transformConstraints)
    if (equals(c->data.name, name)) return c.get();
  return nullptr;
}

PathConstraint* Skeleton::findPathConstraint(std::string_view name) const {
  for (auto& c : pathConstraints)
    if (equals(c->data.name, name)) return c.get();
  return nullptr;
}

}  // namespace skel
