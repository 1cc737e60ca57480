// Skeleton data: the setup pose and everything a skeleton file describes,
// shared by every skeleton made from it.
#pragma once

#include "skeleton/runtime/runtime_memory.h"

namespace skel {

class Animation;
class Attachment;
class Skin;

struct Color {
  float r = 1, g = 1, b = 1, a = 1;
};

// How a bone takes its parent's transform.
enum class Inherit { Normal, OnlyTranslation, NoRotationOrReflection, NoScale, NoScaleOrReflection };

enum class BlendMode { Normal = 0, Additive = 1, Multiply = 2, Screen = 3 };

// The setup pose of one bone. The reader has already multiplied length, x and y by its scale;
// rotation, scale and shear are as in the file.
struct BoneData {
  // Its place in SkeletonData::bones; the reader uses it to index per-bone arrays, so the two must
  // stay in step.
  int index = 0;
  String name;
  // Null for a bone without a parent; borrowed from the same SkeletonData.
  BoneData* parent = nullptr;
  float length = 0, x = 0, y = 0, rotation = 0, scaleX = 1, scaleY = 1, shearX = 0, shearY = 0;
  Inherit inherit = Inherit::Normal;
  bool skinRequired = false;  // active only when the skeleton's skin lists it
  Color color{0.61f, 0.61f, 0.61f, 1};
};

struct SlotData {
  int index = 0;
  String name;
  BoneData* boneData = nullptr;
  Color color;
  // Means something only with hasDarkColor set; the reader forces its alpha to 1.
  Color darkColor{0, 0, 0, 1};
  bool hasDarkColor = false;
  String attachmentName;  // the setup attachment, empty for none
  BlendMode blendMode = BlendMode::Normal;
};

enum class ConstraintKind { Ik, Transform, Path };

// What the three constraint kinds share. The virtual destructor allows deletion through this base,
// and kind tells which derived type an object is without a cast.
struct ConstraintData {
  explicit ConstraintData(ConstraintKind k) : kind(k) {}
  virtual ~ConstraintData() = default;
  ConstraintKind kind;
  String name;
  int order = 0;  // place in the update order among all constraints
  bool skinRequired = false;
  Vector<BoneData*> bones;
};

struct IkConstraintData : ConstraintData {
  IkConstraintData() : ConstraintData(ConstraintKind::Ik) {}
  BoneData* target = nullptr;
  // 1 or -1, from the file's bendPositive.
  int bendDirection = 1;
  bool compress = false, stretch = false, uniform = false;
  float mix = 1, softness = 0;
};

struct TransformConstraintData : ConstraintData {
  TransformConstraintData() : ConstraintData(ConstraintKind::Transform) {}
  BoneData* target = nullptr;
  float mixRotate = 1, mixX = 1, mixY = 1, mixScaleX = 1, mixScaleY = 1, mixShearY = 1;
  float offsetRotation = 0, offsetX = 0, offsetY = 0, offsetScaleX = 0, offsetScaleY = 0, offsetShearY = 0;
  bool relative = false, local = false;
};

enum class PositionMode { Fixed, Percent };
enum class SpacingMode { Length, Fixed, Percent, Proportional };
enum class RotateMode { Tangent, Chain, ChainScale };

// The target is a slot, not a bone as in the other kinds. The unit of position and spacing depends
// on their modes: the reader scales position only for Fixed, and spacing only for Length and
// Fixed.
struct PathConstraintData : ConstraintData {
  PathConstraintData() : ConstraintData(ConstraintKind::Path) {}
  SlotData* target = nullptr;
  PositionMode positionMode = PositionMode::Percent;
  SpacingMode spacingMode = SpacingMode::Length;
  RotateMode rotateMode = RotateMode::Tangent;
  float offsetRotation = 0, position = 0, spacing = 0, mixRotate = 1, mixX = 1, mixY = 1;
};

struct EventData {
  String name;
  int intValue = 0;
  float floatValue = 0;
  String stringValue;
  String audioPath;
  // Read from the file only when the event has an audio path; otherwise these defaults stay.
  float volume = 1, balance = 0;
};

// Owns its parts through the lists, while the parts refer to each other by plain pointers (a
// bone's parent, a slot's bone, a constraint's target). A member-wise copy would leave those
// pointers aimed at the old object, so copying is deleted.
class SkeletonData {
 public:
  SkeletonData() = default;
  ~SkeletonData();
  SkeletonData(const SkeletonData&) = delete;
  SkeletonData& operator=(const SkeletonData&) = delete;
  // Frees data whose ownership was given up as a raw pointer, as the JSON reader does on success.
  static void dispose(SkeletonData* data) { destroy(data); }

  BoneData* findBone(std::string_view name) const;
  SlotData* findSlot(std::string_view name) const;
  Skin* findSkin(std::string_view name) const;
  EventData* findEvent(std::string_view name) const;
  IkConstraintData* findIkConstraint(std::string_view name) const;
  TransformConstraintData* findTransformConstraint(std::string_view name) const;
  PathConstraintData* findPathConstraint(std::string_view name) const;
  Animation* findAnimation(std::string_view name) const;

  String version, hash, imagesPath, audioPath;
  float x = 0, y = 0, width = 0, height = 0;
  Vector<Owned<BoneData>> bones;  // parents before children
  Vector<Owned<SlotData>> slots;  // setup draw order
  Vector<Owned<Skin>> skins;
  Skin* defaultSkin = nullptr;  // one of skins, or null
  Vector<Owned<EventData>> events;
  Vector<Owned<IkConstraintData>> ikConstraints;
  Vector<Owned<TransformConstraintData>> transformConstraints;
  Vector<Owned<PathConstraintData>> pathConstraints;
  Vector<Owned<Animation>> animations;  // in file order
};

}  // namespace skel
