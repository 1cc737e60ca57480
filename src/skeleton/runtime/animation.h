// Animations: timelines of keys that change bones, slots, deforms, the draw
// order and constraints over time, and the event keys they carry.
#pragma once

#include "skeleton/runtime/skeleton_data.h"

namespace skel {

class Skeleton;
class VertexAttachment;

// How a timeline's value meets the value already there, at weight alpha:
//  Setup   from the setup value to the timeline's (before the first key: the setup value);
//  First   from the current value to the timeline's (before the first key: back to the setup value);
//  Replace from the current value to the timeline's (before the first key: the current value stays);
//  Add     the timeline's value minus the setup value, times alpha, added to the current value.
enum class MixBlend { Setup, First, Replace, Add };

// What a timeline changes: one of these of one bone, slot or constraint.
enum class Property : uint8_t {
  Rotate,
  X,
  Y,
  ScaleX,
  ScaleY,
  ShearX,
  ShearY,
  Rgb,
  Alpha,
  Rgb2,
  Attachment,
  Deform,
  Event,
  DrawOrder,
  Ik,
  Transform,
  PathPosition,
  PathSpacing,
  PathMix
};

// (kind, index of the bone, slot or constraint, attachment id for deforms).
inline uint64_t propertyId(Property p, uint32_t index, uint32_t sub = 0) {
  return (uint64_t(p) << 56) | (uint64_t(index & 0xFFFFFFu) << 32) | sub;
}

// One fired event key: its values default to the event's.
struct Event {
  const EventData* data = nullptr;
  float time = 0;
  int intValue = 0;
  float floatValue = 0;
  String stringValue;
  float volume = 1, balance = 0;
};

class Timeline {
 public:
  virtual ~Timeline() = default;
  // Poses the skeleton at `time` (seconds into the animation) at weight
  // alpha. alpha below 1 blends; attachment and draw-order timelines switch
  // at alpha >= 0.5 instead.
  virtual void apply(Skeleton& skeleton, float time, float alpha, MixBlend blend) const = 0;
  int frameCount() const { return frameCount_; }
  float frameTime(int frame) const { return frames_[size_t(frame) * size_t(stride_)]; }
  float duration() const { return frameCount_ ? frameTime(frameCount_ - 1) : 0; }
  const Vector<uint64_t>& properties() const { return properties_; }

 protected:
  Timeline(int frameCount, int values);
  // The last frame whose time is <= time; -1 before the first.
  int search(float time) const;

  int frameCount_;
  int stride_;            // floats per frame: the time, then the values
  Vector<float> frames_;  // frameCount_ * stride_
  Vector<uint64_t> properties_;
};

// A timeline of numbers with a curve between each key and the next, per
// value: linear, stepped, or a Bezier. A Bezier's time is sampled at
// creation at evenly spaced parameters; evaluating finds the samples around
// the time and refines the parameter there on the cubic itself.
class CurveTimeline : public Timeline {
 public:
  static constexpr int kBezierSegments = 16;
  static constexpr int kBezierSamples = kBezierSegments - 1;  // times inside a segment
  // Per Bezier: the cubics x(u) and y(u) as a u^3 + b u^2 + c u + d, then
  // the sampled times.
  static constexpr int kBezierFloats = 8 + kBezierSamples;

  void setFrame(int frame, float time, const float* values);
  void setStepped(int frame);
  // Value `value`'s Bezier from this frame to the next (set the next frame
  // first): the control points (cx1, cy1) and (cx2, cy2) are in time and
  // value units.
  void setBezier(int frame, int value, float cx1, float cy1, float cx2, float cy2);
  // The values at time into out; false (out untouched) before the first key.
  bool evaluate(float time, float* out) const;
  float value(int frame, int value) const { return frames_[size_t(frame) * size_t(stride_) + 1 + size_t(value)]; }
  int valueCount() const { return stride_ - 1; }

  // The curve of value v from frame i at `time` (between its time and the
  // next frame's).
  float curveValue(int frame, int v, float time) const;

 protected:
  CurveTimeline(int frameCount, int values);

 private:
  static constexpr int32_t kLinear = 0, kStepped = 1, kBezier = 2;
  Vector<int32_t> curves_;  // per frame and value: kLinear, kStepped or kBezier + sample start
  Vector<float> samples_;   // kBezierFloats per Bezier
};

enum class BoneProperty { Rotate, Translate, TranslateX, TranslateY, Scale, ScaleX, ScaleY, Shear, ShearX, ShearY };

// Values are offsets from the setup pose: added for rotation, translation
// and shear, multiplied for scale.
class BoneTimeline : public CurveTimeline {
 public:
  BoneTimeline(int frameCount, BoneProperty kind, int boneIndex);
  void apply(Skeleton& skeleton, float time, float alpha, MixBlend blend) const override;
  BoneProperty kind() const { return kind_; }
  int boneIndex() const { return bone_; }

 private:
  BoneProperty kind_;
  int bone_;
};

enum class ColorProperty { Rgba, Rgb, Alpha, Rgba2, Rgb2 };

class ColorTimeline : public CurveTimeline {
 public:
  ColorTimeline(int frameCount, ColorProperty kind, int slotIndex);
  void apply(Skeleton& skeleton, float time, float alpha, MixBlend blend) const override;
  ColorProperty kind() const { return kind_; }
  int slotIndex() const { return slot_; }

 private:
  ColorProperty kind_;
  int slot_;
};

class AttachmentTimeline : public Timeline {
 public:
  AttachmentTimeline(int frameCount, int slotIndex);
  void setFrame(int frame, float time, std::string_view attachmentName);  // empty: none
  void apply(Skeleton& skeleton, float time, float alpha, MixBlend blend) const override;
  const String& attachmentName(int frame) const { return names_[size_t(frame)]; }
  int slotIndex() const { return slot_; }

 private:
  int slot_;
  Vector<String> names_;
};

// Each key holds the attachment's whole vertex array: absolute positions
// for unweighted vertices, offsets added to the weighted ones. The curve's
// one value is the progress from a key to the next: frame number + 0 to 1
// (Bezier control values are given so).
class DeformTimeline : public CurveTimeline {
 public:
  DeformTimeline(int frameCount, int slotIndex, VertexAttachment* attachment);
  void setFrame(int frame, float time, Vector<float> vertices);
  void apply(Skeleton& skeleton, float time, float alpha, MixBlend blend) const override;
  int slotIndex() const { return slot_; }
  VertexAttachment* attachment() const { return attachment_; }
  const Vector<float>& vertices(int frame) const { return vertices_[size_t(frame)]; }

 private:
  int slot_;
  VertexAttachment* attachment_;
  Vector<Vector<float>> vertices_;
};

class DrawOrderTimeline : public Timeline {
 public:
  DrawOrderTimeline(int frameCount, int slotCount);
  // order: the slot index at each draw position; empty: the setup order.
  void setFrame(int frame, float time, Vector<int> order);
  void apply(Skeleton& skeleton, float time, float alpha, MixBlend blend) const override;
  const Vector<int>& order(int frame) const { return orders_[size_t(frame)]; }

 private:
  Vector<Vector<int>> orders_;
};

class EventTimeline : public Timeline {
 public:
  explicit EventTimeline(int frameCount);
  void setFrame(int frame, Event event);
  // Poses nothing: the animation state fires the keys.
  void apply(Skeleton&, float, float, MixBlend) const override {}
  // Calls f(event) for each key with from < time <= to, in key order.
  template <class F>
  void forEachBetween(float from, float to, F&& f) const {
    if (!(to > from)) return;
    int i = search(from) + 1;
    for (; i < frameCount_ && events_[size_t(i)].time <= to; ++i) f(events_[size_t(i)]);
  }
  const Vector<Event>& events() const { return events_; }

 private:
  Vector<Event> events_;
};

// Values: mix, softness; the bend direction, compress and stretch switch
// at each key.
class IkConstraintTimeline : public CurveTimeline {
 public:
  IkConstraintTimeline(int frameCount, int constraintIndex);
  void setFrame(int frame, float time, float mix, float softness, int bendDirection, bool compress, bool stretch);
  void apply(Skeleton& skeleton, float time, float alpha, MixBlend blend) const override;

 private:
  int constraint_;
  Vector<int8_t> flags_;  // per frame: bend direction (1 or -1), compress << 1, stretch << 2 in bits
};

// Values: mix rotate, x, y, scale x, scale y, shear y.
class TransformConstraintTimeline : public CurveTimeline {
 public:
  TransformConstraintTimeline(int frameCount, int constraintIndex);
  void apply(Skeleton& skeleton, float time, float alpha, MixBlend blend) const override;

 private:
  int constraint_;
};

enum class PathProperty { Position, Spacing, Mix };

// Position and spacing: one value; mix: rotate, x, y.
class PathConstraintTimeline : public CurveTimeline {
 public:
  PathConstraintTimeline(int frameCount, PathProperty kind, int constraintIndex);
  void apply(Skeleton& skeleton, float time, float alpha, MixBlend blend) const override;

 private:
  PathProperty kind_;
  int constraint_;
};

class Animation {
 public:
  Animation(std::string_view name, Vector<Owned<Timeline>> timelines, float duration);
  // The empty animation: no timelines, duration 0.
  static Animation& empty();

  // Applies every timeline at `time` (seconds; not wrapped here) to a
  // skeleton of the same data (what another skeleton lacks is left alone).
  void apply(Skeleton& skeleton, float time, float alpha, MixBlend blend) const;
  // Whether some timeline changes the property.
  bool hasProperty(uint64_t id) const;
  // The first event timeline, or null.
  const EventTimeline* eventTimeline() const { return events_; }

  const String& name() const { return name_; }
  float duration() const { return duration_; }
  const Vector<Owned<Timeline>>& timelines() const { return timelines_; }

 private:
  String name_;
  Vector<Owned<Timeline>> timelines_;
  float duration_;
  Vector<uint64_t> properties_;  // sorted
  const EventTimeline* events_ = nullptr;
};

}  // namespace skel
