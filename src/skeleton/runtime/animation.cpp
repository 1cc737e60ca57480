/*
 * Plays keyed animation onto a skeleton's pose. A timeline stores key times in rows and finds the
 * last key at or before a given time; curve timelines then interpolate toward the next key, while
 * attachments and draw orders switch in whole steps. The result is mixed into the pose by alpha
 * and the blend mode, which also decides what happens before the first key. Animation runs its
 * timelines in order on the same skeleton, so later ones build on what earlier ones wrote. Keys
 * must be set in ascending time, and before the Bezier curves that join them.
 */
#include "skeleton/runtime/animation.h"

#include <algorithm>
#include <cmath>

#include "skeleton/runtime/skeleton.h"
#include "skeleton/runtime/skeleton_math.h"

namespace skel {
namespace {

// A value of the pose moved toward the timeline's value.
inline float blendValue(float current, float setup, float target, float alpha, MixBlend blend) {
  // Setup ignores the current pose, First and Replace start from it, and Add puts the distance
  // from setup on top: current 5, setup 2, target 4 and alpha 1 give 7. An alpha of exactly 1
  // returns the target itself, free of rounding.
  switch (blend) {
    case MixBlend::Setup: return alpha == 1 ? target : setup + (target - setup) * alpha;
    case MixBlend::First:
    case MixBlend::Replace: return alpha == 1 ? target : current + (target - current) * alpha;
    case MixBlend::Add: return current + (target - setup) * alpha;
  }
  return current;
}

// The same before the timeline's first key.
inline float beforeFirst(float current, float setup, float alpha, MixBlend blend) {
  // This is where First and Replace differ: First eases the pose back to setup (current 8, setup
  // 2, alpha 0.5 give 5), while Replace and Add leave it alone. Setup takes the setup value
  // whatever alpha is.
  switch (blend) {
    case MixBlend::Setup: return setup;
    case MixBlend::First: return alpha == 1 ? setup : current + (setup - current) * alpha;
    default: return current;
  }
}

// Angles blend the short way round.
inline float blendRotation(float current, float setup, float target, float alpha, MixBlend blend) {
  // From 170 to -170 at alpha 0.5 the difference of -340 wraps to 20, giving 180 instead of
  // swinging back through 0. Add does not wrap, so a keyed turn of more than half a circle counts
  // in full.
  switch (blend) {
    case MixBlend::Setup: return alpha == 1 ? target : setup + wrapDegrees(target - setup) * alpha;
    case MixBlend::First:
    case MixBlend::Replace: return alpha == 1 ? target : current + wrapDegrees(target - current) * alpha;
    case MixBlend::Add: return current + (target - setup) * alpha;
  }
  return current;
}

// Follows the rules of beforeFirst, but goes back to setup the short way: from 350 to 10 at alpha
// 0.5 gives 360, not 180.
inline float rotationBeforeFirst(float current, float setup, float alpha, MixBlend blend) {
  switch (blend) {
    case MixBlend::Setup: return setup;
    case MixBlend::First: return alpha == 1 ? setup : current + wrapDegrees(setup - current) * alpha;
    default: return current;
  }
}

// A field keyed (blended toward target) or before the first key.
inline void blendField(float& field, float setup, float target, bool keyed, float alpha, MixBlend blend) {
  field = keyed ? blendValue(field, setup, target, alpha, blend) : beforeFirst(field, setup, alpha, blend);
}

inline float clamp01(float v) { return v < 0 ? 0 : v > 1 ? 1 : v; }

// Colour parts added together stay in [0, 1].
inline float blendColor(float current, float setup, float target, float alpha, MixBlend blend) {
  // Adding can overshoot: 0.8 + (0.9 - 0.5) at alpha 1 is 1.2 and is cut to 1.
  float v = blendValue(current, setup, target, alpha, blend);
  return blend == MixBlend::Add ? clamp01(v) : v;
}

}  // namespace

// ---- Timeline ----

Timeline::Timeline(int frameCount, int values)
    : frameCount_(frameCount < 0 ? 0 : frameCount),
      stride_(values + 1),
      frames_(size_t(frameCount_) * size_t(stride_), 0.0f) {}

// Binary search over ascending key times; of several keys at the same time the last one wins. With
// keys at 0, 1 and 2, a time of 1.5 gives 1, a time of 5 gives 2 and a time of -1 gives -1. An
// empty timeline also gives -1, which callers treat as before the first key.
int Timeline::search(float time) const {
  // The last frame with frame time <= time.
  int lo = 0, hi = frameCount_;
  while (lo < hi) {
    int mid = (lo + hi) >> 1;
    if (frames_[size_t(mid) * size_t(stride_)] <= time)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo - 1;
}

// ---- CurveTimeline ----

CurveTimeline::CurveTimeline(int frameCount, int values)
    : Timeline(frameCount, values), curves_(size_t(frameCount_) * size_t(values), kLinear) {}

void CurveTimeline::setFrame(int frame, float time, const float* values) {
  // Each key is a row of stride_ floats, the time first and then the values. With two values the
  // stride is 3, so key 2 starts at index 6. The caller supplies stride_ - 1 values and a frame
  // within the count given at construction.
  float* f = &frames_[size_t(frame) * size_t(stride_)];
  f[0] = time;
  for (int i = 1; i < stride_; ++i) f[i] = values[i - 1];
}

void CurveTimeline::setStepped(int frame) {
  // curves_ has one entry per key and value and none for the time, so its rows are stride_ - 1
  // wide, unlike those of frames_.
  for (int v = 0; v < stride_ - 1; ++v) curves_[size_t(frame) * size_t(stride_ - 1) + size_t(v)] = kStepped;
}

void CurveTimeline::setBezier(int frame, int v, float cx1, float cy1, float cx2, float cy2) {
  if (frame + 1 >= frameCount_) return;  // the last key has no curve
  // The end points are read from the stored keys, so setFrame must have been called for this key
  // and the next one. The control points are in the same units as the keys: absolute times and
  // values, not fractions.
  double x0 = frameTime(frame), y0 = value(frame, v);
  double x3 = frameTime(frame + 1), y3 = value(frame + 1, v);
  // The entry holds kBezier plus the offset of this curve's block in samples_, so it has to be
  // taken before anything is appended. Setting the same curve again appends a new block and points
  // the entry at that one.
  curves_[size_t(frame) * size_t(stride_ - 1) + size_t(v)] = kBezier + int32_t(samples_.size());
  // Power form of p0 (1-u)^3 + 3 p1 u (1-u)^2 + 3 p2 u^2 (1-u) + p3 u^3.
  auto power = [&](double p0, double p1, double p2, double p3) {
    // Coefficients go from the cubic term down to the constant. Points 0, 0, 1, 1 give -2, 3, 0,
    // 0, that is -2u^3 + 3u^2, which is 0.5 at u = 0.5.
    samples_.push_back(float(p3 - 3 * p2 + 3 * p1 - p0));
    samples_.push_back(float(3 * p2 - 6 * p1 + 3 * p0));
    samples_.push_back(float(3 * p1 - 3 * p0));
    samples_.push_back(float(p0));
  };
  // The block order is fixed, as curveValue relies on it: four coefficients for time, four for the
  // value, then the sampled times.
  power(x0, cx1, cx2, x3);
  power(y0, cy1, cy2, y3);
  for (int k = 1; k <= kBezierSamples; ++k) {
    // Only times are sampled, at evenly spaced inner parameters; the times at both ends are the
    // keys' own and are taken from there.
    double u = double(k) / kBezierSegments, w = 1 - u;
    samples_.push_back(float(w * w * w * x0 + 3 * w * w * u * cx1 + 3 * w * u * u * cx2 + u * u * u * x3));
  }
}

// Value v at a time at or after the given key. The frame comes from search, so it must not be
// negative, and past the last key that key's value is held.
float CurveTimeline::curveValue(int frame, int v, float time) const {
  float t0 = frameTime(frame), v0 = value(frame, v);
  if (frame + 1 >= frameCount_) return v0;
  float t1 = frameTime(frame + 1), v1 = value(frame + 1, v);
  int32_t curve = curves_[size_t(frame) * size_t(stride_ - 1) + size_t(v)];
  if (curve == kStepped) return v0;
  // Keys (1, 10) and (3, 20) give 15 at time 2. The test on the times avoids dividing by zero when
  // two keys share one time.
  if (curve == kLinear) return t1 > t0 ? v0 + (v1 - v0) * (time - t0) / (t1 - t0) : v0;
  if (!(t1 > t0)) return v0;
  const float* b = &samples_[size_t(curve - kBezier)];
  const float* xs = b + 8;
  // The samples around the time give a first parameter...
  int k = 0;
  while (k < kBezierSamples && xs[k] < time) ++k;
  // The time now lies between xa and xb. Before the first sample the lower bound is this key's
  // time, and after the last sample the upper bound is the next key's.
  float xa = k == 0 ? t0 : xs[k - 1], xb = k == kBezierSamples ? t1 : xs[k];
  float ua = float(k) / kBezierSegments, step = 1.0f / kBezierSegments;
  // The first guess assumes the curve is straight between the two samples: with a step of 0.1, k =
  // 3 and a time halfway between them, u starts at 0.35. When the samples coincide, it starts at
  // the lower end.
  float u = xb > xa ? ua + step * (time - xa) / (xb - xa) : ua;
  // ... which Newton steps on x(u) = time refine, kept inside the samples.
  for (int i = 0; i < 3; ++i) {
    float x = ((b[0] * u + b[1]) * u + b[2]) * u + b[3];
    float dx = (3 * b[0] * u + 2 * b[1]) * u + b[2];
    // On a flat or falling slope the division would fail or throw u far off, so the guess so far
    // is kept.
    if (!(dx > 0)) break;
    float next = u - (x - time) / dx;
    // A step may not leave the bracket found above, where the solution lies.
    u = next < ua ? ua : next > ua + step ? ua + step : next;
  }
  // The same u now goes into the value polynomial, whose coefficients follow the four for time.
  return ((b[4] * u + b[5]) * u + b[6]) * u + b[7];
}

// Fills stride_ - 1 floats, so out must have room for all values of the timeline. Before the first
// key it returns false and leaves out untouched. Each value follows its own curve, so one may be
// stepped while another is linear.
bool CurveTimeline::evaluate(float time, float* out) const {
  int frame = search(time);
  if (frame < 0) return false;
  for (int v = 0; v < stride_ - 1; ++v) out[v] = curveValue(frame, v, time);
  return true;
}

// ---- BoneTimeline ----

namespace {
// These counts set the row width and must agree with the entries of v that BoneTimeline::apply
// reads for each kind; its buffer holds two.
int boneValues(BoneProperty kind) {
  switch (kind) {
    case BoneProperty::Translate:
    case BoneProperty::Scale:
    case BoneProperty::Shear: return 2;
    default: return 1;
  }
}
}  // namespace

BoneTimeline::BoneTimeline(int frameCount, BoneProperty kind, int boneIndex)
    : CurveTimeline(frameCount, boneValues(kind)), kind_(kind), bone_(boneIndex) {
  // Properties tell which parts of the pose the timeline changes. A two-axis kind lists both axes
  // under the ids the one-axis kinds use, so Translate and TranslateX on the same bone are seen to
  // overlap.
  uint32_t b = uint32_t(boneIndex);
  switch (kind) {
    case BoneProperty::Rotate: properties_ = {propertyId(Property::Rotate, b)}; break;
    case BoneProperty::Translate: properties_ = {propertyId(Property::X, b), propertyId(Property::Y, b)}; break;
    case BoneProperty::TranslateX: properties_ = {propertyId(Property::X, b)}; break;
    case BoneProperty::TranslateY: properties_ = {propertyId(Property::Y, b)}; break;
    case BoneProperty::Scale: properties_ = {propertyId(Property::ScaleX, b), propertyId(Property::ScaleY, b)}; break;
    case BoneProperty::ScaleX: properties_ = {propertyId(Property::ScaleX, b)}; break;
    case BoneProperty::ScaleY: properties_ = {propertyId(Property::ScaleY, b)}; break;
    case BoneProperty::Shear: properties_ = {propertyId(Property::ShearX, b), propertyId(Property::ShearY, b)}; break;
    case BoneProperty::ShearX: properties_ = {propertyId(Property::ShearX, b)}; break;
    case BoneProperty::ShearY: properties_ = {propertyId(Property::ShearY, b)}; break;
  }
}

void BoneTimeline::apply(Skeleton& skeleton, float time, float alpha, MixBlend blend) const {
  if (size_t(bone_) >= skeleton.bones.size()) return;  // a skeleton of other data
  Bone& bone = *skeleton.bones[size_t(bone_)];
  // An inactive bone keeps its pose; the slot timelines make the same test on their slot's bone.
  if (!bone.active) return;
  const BoneData& setup = bone.data;
  float v[2];
  bool keyed = evaluate(time, v);
  auto one = [&](float& field, float setupValue, float target) {
    blendField(field, setupValue, target, keyed, alpha, blend);
  };
  // Keys are relative to the setup pose: rotation, translation and shear are added to it, scale
  // multiplies it. A setup scale of 2 with a key of 1.5 aims at 3.
  switch (kind_) {
    case BoneProperty::Rotate:
      bone.rotation = keyed ? blendRotation(bone.rotation, setup.rotation, setup.rotation + v[0], alpha, blend)
                            : rotationBeforeFirst(bone.rotation, setup.rotation, alpha, blend);
      break;
    case BoneProperty::Translate:
      one(bone.x, setup.x, setup.x + v[0]);
      one(bone.y, setup.y, setup.y + v[1]);
      break;
    case BoneProperty::TranslateX: one(bone.x, setup.x, setup.x + v[0]); break;
    // A one-axis timeline has a single value, so the Y kinds read v[0] as well.
    case BoneProperty::TranslateY: one(bone.y, setup.y, setup.y + v[0]); break;
    case BoneProperty::Scale:
      one(bone.scaleX, setup.scaleX, setup.scaleX * v[0]);
      one(bone.scaleY, setup.scaleY, setup.scaleY * v[1]);
      break;
    case BoneProperty::ScaleX: one(bone.scaleX, setup.scaleX, setup.scaleX * v[0]); break;
    case BoneProperty::ScaleY: one(bone.scaleY, setup.scaleY, setup.scaleY * v[0]); break;
    case BoneProperty::Shear:
      one(bone.shearX, setup.shearX, setup.shearX + v[0]);
      one(bone.shearY, setup.shearY, setup.shearY + v[1]);
      break;
    case BoneProperty::ShearX: one(bone.shearX, setup.shearX, setup.shearX + v[0]); break;
    case BoneProperty::ShearY: one(bone.shearY, setup.shearY, setup.shearY + v[0]); break;
  }
}

// ---- ColorTimeline ----

namespace {
// Seven values are a light colour with alpha followed by a dark colour without; this order is what
// apply unpacks.
int colorValues(ColorProperty kind) {
  switch (kind) {
    case ColorProperty::Rgba: return 4;
    case ColorProperty::Rgb: return 3;
    case ColorProperty::Alpha: return 1;
    case ColorProperty::Rgba2: return 7;
    case ColorProperty::Rgb2: return 6;
  }
  return 1;
}
}  // namespace

// The two-colour kinds list the light and the dark colour separately, so they overlap with plain
// colour timelines on the same slot.
ColorTimeline::ColorTimeline(int frameCount, ColorProperty kind, int slotIndex)
    : CurveTimeline(frameCount, colorValues(kind)), kind_(kind), slot_(slotIndex) {
  uint32_t s = uint32_t(slotIndex);
  switch (kind) {
    case ColorProperty::Rgba: properties_ = {propertyId(Property::Rgb, s), propertyId(Property::Alpha, s)}; break;
    case ColorProperty::Rgb: properties_ = {propertyId(Property::Rgb, s)}; break;
    case ColorProperty::Alpha: properties_ = {propertyId(Property::Alpha, s)}; break;
    case ColorProperty::Rgba2:
      properties_ = {propertyId(Property::Rgb, s), propertyId(Property::Alpha, s), propertyId(Property::Rgb2, s)};
      break;
    case ColorProperty::Rgb2: properties_ = {propertyId(Property::Rgb, s), propertyId(Property::Rgb2, s)}; break;
  }
}

void ColorTimeline::apply(Skeleton& skeleton, float time, float alpha, MixBlend blend) const {
  if (size_t(slot_) >= skeleton.slots.size()) return;
  Slot& slot = *skeleton.slots[size_t(slot_)];
  if (!slot.bone.active) return;
  const SlotData& setup = slot.data;
  float v[7];
  bool keyed = evaluate(time, v);
  // Colour keys are absolute, unlike bone keys, so the value is the target itself and setup
  // matters only for blending.
  auto one = [&](float& field, float setupValue, const float* value) {
    field = keyed ? blendColor(field, setupValue, *value, alpha, blend) : beforeFirst(field, setupValue, alpha, blend);
  };
  auto rgb = [&](Color& c, const Color& s, const float* value) {
    one(c.r, s.r, value);
    one(c.g, s.g, value + 1);
    one(c.b, s.b, value + 2);
  };
  switch (kind_) {
    case ColorProperty::Rgba:
      rgb(slot.color, setup.color, v);
      one(slot.color.a, setup.color.a, v + 3);
      break;
    case ColorProperty::Rgb: rgb(slot.color, setup.color, v); break;
    case ColorProperty::Alpha: one(slot.color.a, setup.color.a, v); break;
    case ColorProperty::Rgba2:
      rgb(slot.color, setup.color, v);
      one(slot.color.a, setup.color.a, v + 3);
      // The dark colour starts at 4, after the light colour's alpha; in the kind without alpha
      // below it starts at 3.
      rgb(slot.darkColor, setup.darkColor, v + 4);
      break;
    case ColorProperty::Rgb2:
      rgb(slot.color, setup.color, v);
      rgb(slot.darkColor, setup.darkColor, v + 3);
      break;
  }
}

// ---- AttachmentTimeline ----

AttachmentTimeline::AttachmentTimeline(int frameCount, int slotIndex)
    : Timeline(frameCount, 0), slot_(slotIndex), names_(size_t(frameCount_)) {
  properties_ = {propertyId(Property::Attachment, uint32_t(slotIndex))};
}

void AttachmentTimeline::setFrame(int frame, float time, std::string_view name) {
  // Without values the stride is 1, so the frame number indexes the times directly.
  frames_[size_t(frame)] = time;
  names_[size_t(frame)].assign(name);
}

void AttachmentTimeline::apply(Skeleton& skeleton, float time, float alpha, MixBlend blend) const {
  if (size_t(slot_) >= skeleton.slots.size()) return;
  Slot& slot = *skeleton.slots[size_t(slot_)];
  if (!slot.bone.active) return;
  auto toSetup = [&] { slot.setAttachment(skeleton.getAttachment(slot_, slot.data.attachmentName)); };
  // An attachment cannot be mixed halfway, so it switches at half strength. Below that, Setup
  // shows the setup attachment and the other modes leave the slot as it is.
  if (alpha < 0.5f) {
    if (blend == MixBlend::Setup) toSetup();
    return;
  }
  int frame = search(time);
  if (frame < 0) {
    if (blend == MixBlend::Setup || blend == MixBlend::First) toSetup();
    return;
  }
  const String& name = names_[size_t(frame)];
  // An empty name is a key that hides the slot's attachment; other names are looked up for this
  // slot on each apply.
  slot.setAttachment(name.empty() ? nullptr : skeleton.getAttachment(slot_, name));
}

// ---- DeformTimeline ----

DeformTimeline::DeformTimeline(int frameCount, int slotIndex, VertexAttachment* attachment)
    : CurveTimeline(frameCount, 1), slot_(slotIndex), attachment_(attachment), vertices_(size_t(frameCount_)) {
  // The attachment's id is part of the property, so deforms of different attachments in one slot
  // are not taken for the same one.
  properties_ = {propertyId(Property::Deform, uint32_t(slotIndex), uint32_t(attachment->id))};
}

// The curve's value at a frame is the frame's number, so that the curve
// from a frame to the next runs from 0 to 1 above it.
void DeformTimeline::setFrame(int frame, float time, Vector<float> vertices) {
  const float progress[1] = {float(frame)};
  CurveTimeline::setFrame(frame, time, progress);
  vertices_[size_t(frame)] = std::move(vertices);
}

void DeformTimeline::apply(Skeleton& skeleton, float time, float alpha, MixBlend blend) const {
  if (size_t(slot_) >= skeleton.slots.size()) return;
  Slot& slot = *skeleton.slots[size_t(slot_)];
  if (!slot.bone.active) return;
  Attachment* shown = slot.attachment();
  if (!shown) return;
  // Only these types have vertices to deform, and the cast below depends on this test; for the
  // others there is nothing to do.
  switch (shown->type()) {
    case AttachmentType::Mesh:
    case AttachmentType::LinkedMesh:
    case AttachmentType::BoundingBox:
    case AttachmentType::Path:
    case AttachmentType::Clipping: break;
    default: return;
  }
  auto* vertex = static_cast<VertexAttachment*>(shown);
  // The slot may be showing something else than this timeline was made for. The comparison goes
  // through timelineAttachment, so an attachment that refers to another one can take that one's
  // keys.
  if (vertex->timelineAttachment != attachment_) return;
  Vector<float>& deform = slot.deform;
  bool weighted = vertex->weighted();
  // Weighted vertices come in groups of three floats, two of which take a deform value: 12 floats
  // need 8. Unweighted ones need one for each float.
  size_t n = weighted ? vertex->vertices.size() / 3 * 2 : vertex->vertices.size();
  // The setup values: the attachment's own vertices, or no offsets.
  auto setupValue = [&](size_t i) { return weighted ? 0.0f : vertex->vertices[i]; };
  int frame = search(time);
  if (frame < 0) {
    // An empty deform stands for the undeformed shape, so a full return to setup just clears it.
    if (blend == MixBlend::Setup || (blend == MixBlend::First && alpha == 1)) {
      deform.clear();
      return;
    }
    // First at partial strength eases an existing deform back to setup. Without one of the right
    // size the shape is already undeformed, and Replace and Add change nothing before the first
    // key.
    if (blend != MixBlend::First || deform.size() != n) return;
    for (size_t i = 0; i < n; ++i) deform[i] += (setupValue(i) - deform[i]) * alpha;
    return;
  }
  const Vector<float>& from = vertices_[size_t(frame)];
  if (from.size() != n) return;  // the attachment changed size since it was read
  const Vector<float>* to = frame + 1 < frameCount_ ? &vertices_[size_t(frame) + 1] : nullptr;
  // Between keys 3 and 4 the curve gives, say, 3.25; taking off the frame number leaves 0.25 as
  // the way from one shape to the next. After the last key its shape is held.
  float percent = to ? curveValue(frame, 0, time) - float(frame) : 0;
  // A missing deform, or one left from an attachment of another size, starts from the setup
  // values, so that modes which build on the current pose have a valid one.
  if (deform.size() != n) {
    deform.resize(n);
    for (size_t i = 0; i < n; ++i) deform[i] = setupValue(i);
  }
  for (size_t i = 0; i < n; ++i) {
    float target = to ? from[i] + ((*to)[i] - from[i]) * percent : from[i];
    deform[i] = blendValue(deform[i], setupValue(i), target, alpha, blend);
  }
}

// ---- DrawOrderTimeline ----

DrawOrderTimeline::DrawOrderTimeline(int frameCount, int) : Timeline(frameCount, 0), orders_(size_t(frameCount_)) {
  // The draw order belongs to the whole skeleton, so the id uses index 0 and any two of these
  // timelines share it.
  properties_ = {propertyId(Property::DrawOrder, 0)};
}

void DrawOrderTimeline::setFrame(int frame, float time, Vector<int> order) {
  frames_[size_t(frame)] = time;
  orders_[size_t(frame)] = std::move(order);
}

void DrawOrderTimeline::apply(Skeleton& skeleton, float time, float alpha, MixBlend blend) const {
  // The setup draw order is simply the order of the slots.
  auto toSetup = [&] {
    for (size_t i = 0; i < skeleton.slots.size() && i < skeleton.drawOrder.size(); ++i)
      skeleton.drawOrder[i] = skeleton.slots[i].get();
  };
  // An order cannot be mixed either, so it follows the same half-strength rule as attachments.
  if (alpha < 0.5f) {
    if (blend == MixBlend::Setup) toSetup();
    return;
  }
  int frame = search(time);
  if (frame < 0) {
    if (blend == MixBlend::Setup || blend == MixBlend::First) toSetup();
    return;
  }
  const Vector<int>& order = orders_[size_t(frame)];
  // A key with an empty order means the setup order, not an empty list of slots.
  if (order.empty()) {
    toSetup();
    return;
  }
  // An order made for another number of slots is ignored, since its indices would not fit this
  // skeleton.
  if (order.size() != skeleton.drawOrder.size() || order.size() != skeleton.slots.size()) return;
  // Entry i names the slot drawn at position i: {2, 0, 1} puts slot 2 at position 0 and slot 0 at
  // position 1.
  for (size_t i = 0; i < order.size(); ++i) skeleton.drawOrder[i] = skeleton.slots[size_t(order[i])].get();
}

// ---- EventTimeline ----

EventTimeline::EventTimeline(int frameCount) : Timeline(frameCount, 0), events_(size_t(frameCount_)) {
  properties_ = {propertyId(Property::Event, 0)};
}

void EventTimeline::setFrame(int frame, Event event) {
  // The time is copied out first, because the event is moved from on the next line.
  frames_[size_t(frame)] = event.time;
  events_[size_t(frame)] = std::move(event);
}

// ---- Constraint timelines ----

IkConstraintTimeline::IkConstraintTimeline(int frameCount, int constraintIndex)
    : CurveTimeline(frameCount, 2), constraint_(constraintIndex), flags_(size_t(frameCount_), 0) {
  properties_ = {propertyId(Property::Ik, uint32_t(constraintIndex))};
}

void IkConstraintTimeline::setFrame(int frame, float time, float mix, float softness, int bendDirection, bool compress,
                                    bool stretch) {
  const float values[2] = {mix, softness};
  CurveTimeline::setFrame(frame, time, values);
  // Packs three switches into bits: a negative bend direction with compress and no stretch gives 1
  // + 2 = 3. A direction of 0 or more is read back as 1.
  flags_[size_t(frame)] = int8_t((bendDirection < 0 ? 1 : 0) | (compress ? 2 : 0) | (stretch ? 4 : 0));
}

void IkConstraintTimeline::apply(Skeleton& skeleton, float time, float alpha, MixBlend blend) const {
  if (size_t(constraint_) >= skeleton.ikConstraints.size()) return;
  IkConstraint& c = *skeleton.ikConstraints[size_t(constraint_)];
  if (!c.active) return;
  const IkConstraintData& setup = c.data;
  float v[2];
  int frame = search(time);
  if (frame < 0) {
    c.mix = beforeFirst(c.mix, setup.mix, alpha, blend);
    c.softness = beforeFirst(c.softness, setup.softness, alpha, blend);
    // Before the first key the switches go straight back to setup under both modes, whatever alpha
    // is; only mix and softness are eased.
    if (blend == MixBlend::Setup || blend == MixBlend::First) {
      c.bendDirection = setup.bendDirection;
      c.compress = setup.compress;
      c.stretch = setup.stretch;
    }
    return;
  }
  // The result needs no test, as the search above has already found a key for this time.
  evaluate(time, v);
  c.mix = blendValue(c.mix, setup.mix, v[0], alpha, blend);
  c.softness = blendValue(c.softness, setup.softness, v[1], alpha, blend);
  // The switches are taken from the key at or before the time and change at half strength. Below
  // it, Setup restores the setup switches and the other modes keep the current ones.
  if (alpha >= 0.5f) {
    int8_t f = flags_[size_t(frame)];
    c.bendDirection = (f & 1) ? -1 : 1;
    c.compress = (f & 2) != 0;
    c.stretch = (f & 4) != 0;
  } else if (blend == MixBlend::Setup) {
    c.bendDirection = setup.bendDirection;
    c.compress = setup.compress;
    c.stretch = setup.stretch;
  }
}

TransformConstraintTimeline::TransformConstraintTimeline(int frameCount, int constraintIndex)
    : CurveTimeline(frameCount, 6), constraint_(constraintIndex) {
  properties_ = {propertyId(Property::Transform, uint32_t(constraintIndex))};
}

void TransformConstraintTimeline::apply(Skeleton& skeleton, float time, float alpha, MixBlend blend) const {
  if (size_t(constraint_) >= skeleton.transformConstraints.size()) return;
  TransformConstraint& c = *skeleton.transformConstraints[size_t(constraint_)];
  if (!c.active) return;
  const TransformConstraintData& s = c.data;
  // Both arrays and the six key values must be in the same order, as the loop pairs them by index.
  float* fields[6] = {&c.mixRotate, &c.mixX, &c.mixY, &c.mixScaleX, &c.mixScaleY, &c.mixShearY};
  const float setup[6] = {s.mixRotate, s.mixX, s.mixY, s.mixScaleX, s.mixScaleY, s.mixShearY};
  float v[6];
  bool keyed = evaluate(time, v);
  for (int i = 0; i < 6; ++i) blendField(*fields[i], setup[i], v[i], keyed, alpha, blend);
}

PathConstraintTimeline::PathConstraintTimeline(int frameCount, PathProperty kind, int constraintIndex)
    : CurveTimeline(frameCount, kind == PathProperty::Mix ? 3 : 1), kind_(kind), constraint_(constraintIndex) {
  // Position, spacing and mix have separate ids, so timelines for different parts of one
  // constraint do not overlap; the three mix values share one.
  Property p = kind == PathProperty::Position  ? Property::PathPosition
               : kind == PathProperty::Spacing ? Property::PathSpacing
                                               : Property::PathMix;
  properties_ = {propertyId(p, uint32_t(constraintIndex))};
}

void PathConstraintTimeline::apply(Skeleton& skeleton, float time, float alpha, MixBlend blend) const {
  if (size_t(constraint_) >= skeleton.pathConstraints.size()) return;
  PathConstraint& c = *skeleton.pathConstraints[size_t(constraint_)];
  if (!c.active) return;
  const PathConstraintData& s = c.data;
  float v[3] = {0, 0, 0};
  bool keyed = evaluate(time, v);
  auto one = [&](float& field, float setupValue, float target) {
    blendField(field, setupValue, target, keyed, alpha, blend);
  };
  // Keys hold the final values here, not offsets from setup as bone keys do.
  switch (kind_) {
    case PathProperty::Position: one(c.position, s.position, v[0]); break;
    case PathProperty::Spacing: one(c.spacing, s.spacing, v[0]); break;
    case PathProperty::Mix:
      one(c.mixRotate, s.mixRotate, v[0]);
      one(c.mixX, s.mixX, v[1]);
      one(c.mixY, s.mixY, v[2]);
      break;
  }
}

// ---- Animation ----

Animation::Animation(std::string_view name, Vector<Owned<Timeline>> timelines, float duration)
    : timelines_(std::move(timelines)), duration_(duration) {
  name_.assign(name);
  // Gathers what all the timelines change, so hasProperty need not visit them. Of the event
  // timelines only the first found is remembered.
  for (auto& t : timelines_) {
    properties_.insert(properties_.end(), t->properties().begin(), t->properties().end());
    if (!events_)
      if (auto* e = dynamic_cast<const EventTimeline*>(t.get())) events_ = e;
  }
  // Sorting comes first because unique removes only neighbouring duplicates, and hasProperty
  // searches by halves: {5, 2, 5} becomes {2, 5}.
  std::sort(properties_.begin(), properties_.end());
  properties_.erase(std::unique(properties_.begin(), properties_.end()), properties_.end());
}

Animation& Animation::empty() {
  // Made on the first call and shared by all callers. It has no timelines, so applying it changes
  // nothing.
  static Animation* animation = create<Animation>("<empty>", Vector<Owned<Timeline>>(), 0.0f);
  return *animation;
}

void Animation::apply(Skeleton& skeleton, float time, float alpha, MixBlend blend) const {
  for (auto& t : timelines_) t->apply(skeleton, time, alpha, blend);
}

bool Animation::hasProperty(uint64_t id) const {
  return std::binary_search(properties_.begin(), properties_.end(), id);
}

}  // namespace skel
