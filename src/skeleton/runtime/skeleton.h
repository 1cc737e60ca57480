// A posed skeleton: bones with their local and world transforms, slots with
// what they show, the constraints, and the order they are updated in.
#pragma once

#include "skeleton/runtime/attachments.h"
#include "skeleton/runtime/skin.h"

namespace skel {

class Skeleton;

// Something the update list calls: a bone or a constraint.
class Updatable {
 public:
  virtual ~Updatable() = default;
  virtual void update() = 0;
  bool active = true;
  bool isBone = false;  // lets the update loop call bones without the virtual call
};

class Bone final : public Updatable {
 public:
  Bone(BoneData& data, Skeleton& skeleton, Bone* parent);
  // In the update list: the world transform from the local values (which
  // become the applied ones; constraints later in the list change those).
  void update() override { updateWorldTransformWith(x, y, rotation, scaleX, scaleY, shearX, shearY); }
  // The world transform from the local values.
  void updateWorldTransform() { updateWorldTransformWith(x, y, rotation, scaleX, scaleY, shearX, shearY); }
  // The world transform from the given values, which become the applied ones.
  void updateWorldTransformWith(float x, float y, float rotation, float scaleX, float scaleY, float shearX,
                                float shearY);
  // The applied values that give the current world transform (after a
  // constraint changed the world transform directly).
  void updateAppliedTransform();
  void setToSetupPose();

  // Turns the world axes by an angle in radians (the applied values are not
  // updated).
  void turnWorld(float radians);

  void worldToLocal(float worldX, float worldY, float& localX, float& localY) const;
  void localToWorld(float localX, float localY, float& worldX, float& worldY) const;
  float worldToLocalRotation(float worldRotation) const;
  float localToWorldRotation(float localRotation) const;
  float worldRotationX() const;
  float worldRotationY() const;
  float worldScaleX() const;
  float worldScaleY() const;

  // The fields the update reads and writes come first, within the first
  // two cache lines of the bone (the skeleton's arena starts each bone on a
  // line): the flags, the parent, the local, applied and world values and
  // the local matrix; what the update never reads follows.
  bool sorted = false;

 private:
  bool localValid_ = false;  // la_..ld_ hold the matrix of the applied values

 public:
  Inherit inherit;
  Bone* parent;
  // Local values (set by the host and by animations).
  float x = 0, y = 0, rotation = 0, scaleX = 1, scaleY = 1, shearX = 0, shearY = 0;
  // Applied values: those the world transform was last computed from (set
  // by the updates and updateAppliedTransform only: the local matrix below
  // is kept for them).
  float ax = 0, ay = 0, arotation = 0, ascaleX = 1, ascaleY = 1, ashearX = 0, ashearY = 0;

 private:
  // The local matrix of the applied rotation, scale and shear: most bones
  // keep theirs from one pose to the next, and the same values give the
  // same matrix without the trigonometry.
  float la_ = 1, lb_ = 0, lc_ = 0, ld_ = 1;

 public:
  // World transform: x' = a x + b y + worldX, y' = c x + d y + worldY.
  float a = 1, b = 0, c = 0, d = 1, worldX = 0, worldY = 0;
  Skeleton& skeleton;
  BoneData& data;
  Vector<Bone*> children;
};

class Slot {
  // What drawing reads first, together: the attachment and the bone.
  Attachment* attachment_ = nullptr;

 public:
  Slot(SlotData& data, Bone& bone);
  void setToSetupPose();
  // Changing the attachment clears the deform (unless the new attachment
  // follows the same deform keys) and restarts the attachment time.
  void setAttachment(Attachment* attachment);
  Attachment* attachment() const { return attachment_; }
  float attachmentTime() const;
  void setAttachmentTime(float time);

  Bone& bone;
  SlotData& data;
  Color color;
  Color darkColor;
  bool hasDarkColor;
  Vector<float> deform;  // replaces a vertex attachment's local vertices when non-empty

 private:
  friend class Skeleton;
  float attachmentStart_ = 0;  // the skeleton time the attachment was set at
};

class IkConstraint : public Updatable {
 public:
  IkConstraint(IkConstraintData& data, Skeleton& skeleton);
  void update() override;
  void setToSetupPose();
  // Points one bone at the target (world coordinates).
  static void apply(Bone& bone, float targetX, float targetY, bool compress, bool stretch, bool uniform,
                    float alpha);
  // Bends a parent and child bone so the child's tip reaches the target.
  static void apply(Bone& parent, Bone& child, float targetX, float targetY, int bendDirection, bool stretch,
                    bool uniform, float softness, float alpha);

  IkConstraintData& data;
  Vector<Bone*> bones;
  Bone* target;
  int bendDirection;
  bool compress, stretch;
  float mix, softness;
};

class TransformConstraint : public Updatable {
 public:
  TransformConstraint(TransformConstraintData& data, Skeleton& skeleton);
  void update() override;
  void setToSetupPose();

  TransformConstraintData& data;
  Vector<Bone*> bones;
  Bone* target;
  float mixRotate, mixX, mixY, mixScaleX, mixScaleY, mixShearY;

 private:
  void applyWorld();
  void applyLocal();
};

class PathConstraint : public Updatable {
 public:
  PathConstraint(PathConstraintData& data, Skeleton& skeleton);
  void update() override;
  void setToSetupPose();

  PathConstraintData& data;
  Vector<Bone*> bones;
  Slot* target;
  float position, spacing, mixRotate, mixX, mixY;

 private:
  Vector<float> world_, samples_, spaces_, positions_, lengths_;
};

class Skeleton {
 public:
  explicit Skeleton(SkeletonData& data);
  ~Skeleton();
  Skeleton(const Skeleton&) = delete;
  Skeleton& operator=(const Skeleton&) = delete;
  static Skeleton* create(SkeletonData& data) { return skel::create<Skeleton>(data); }
  static void dispose(Skeleton* skeleton) { destroy(skeleton); }

  // Rebuilds the update list: bones and active constraints, each after what
  // it depends on, constraints in their order. Called by setSkin; call it
  // after adding or removing bones' skin requirements by hand.
  void updateCache();
  void updateWorldTransform();
  // Asks for what updateWorldTransform reads first (the update list, the
  // draw order and the first bones), so that a caller's work before it, such
  // as applying the animation, overlaps those fetches (a hint: nothing
  // changes).
  void prefetchPose() const;
  void setToSetupPose();
  void setBonesToSetupPose();
  void setSlotsToSetupPose();

  // With a skin set before, each slot showing an attachment of the old skin
  // takes the new skin's attachment of the same name when it has one; with
  // none, each slot takes the new skin's attachment named by its setup
  // attachment. Null removes the skin (slots keep what they show).
  void setSkin(Skin* skin);
  bool setSkin(std::string_view name);  // false when the data has no such skin
  Skin* skin() const { return skin_; }
  // The skin's attachment, else the default skin's.
  Attachment* getAttachment(int slotIndex, std::string_view name) const;
  // Shows the named attachment in the slot (empty name: none); false when
  // the slot or attachment is missing.
  bool setAttachment(std::string_view slotName, std::string_view attachmentName);

  Bone* findBone(std::string_view name) const;
  Slot* findSlot(std::string_view name) const;
  IkConstraint* findIkConstraint(std::string_view name) const;
  TransformConstraint* findTransformConstraint(std::string_view name) const;
  PathConstraint* findPathConstraint(std::string_view name) const;
  Bone* rootBone() const { return bones.empty() ? nullptr : bones[0].get(); }
  // The effective y scale: scaleY, negated when the y-down switch is on.
  float worldScaleY() const { return yDown() ? -scaleY : scaleY; }
  void update(float delta) { time += delta; }

  SkeletonData& data;

 private:
  Arena arena_;  // the bones and slots, side by side (declared before them: it outlives them)

 public:
  Vector<Owned<Bone>> bones;
  Vector<Owned<Slot>> slots;
  Vector<Slot*> drawOrder;
  Vector<Owned<IkConstraint>> ikConstraints;
  Vector<Owned<TransformConstraint>> transformConstraints;
  Vector<Owned<PathConstraint>> pathConstraints;
  Vector<Updatable*> updateList;
  Color color;
  float x = 0, y = 0, scaleX = 1, scaleY = 1, time = 0;

 private:
  void sortBone(Bone* bone);
  void sortReset(Vector<Bone*>& bones);
  void sortPathAttachment(Skin* skin, int slotIndex, Bone* slotBone);
  void sortPathAttachment(Attachment* attachment, Bone* slotBone);

  Skin* skin_ = nullptr;
  Vector<Bone*> sortScratch_;
};

}  // namespace skel
