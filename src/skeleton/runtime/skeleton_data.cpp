/*
 * Finds parts of the shared setup data by name. Each lookup walks its list from the front and
 * gives the first match, or null when there is none. The cost grows with the list, so code that
 * looks up many names does better with its own index or by keeping the pointers.
 */
#include "skeleton/runtime/skeleton_data.h"

#include "skeleton/runtime/animation.h"
#include "skeleton/runtime/skin.h"

namespace skel {
namespace {

template <class T>
T* findNamed(const Vector<Owned<T>>& list, std::string_view name) {
  for (auto& item : list)
    if (equals(item->name, name)) return item.get();
  return nullptr;
}

}  // namespace

// Defined here because the header only forward-declares Skin and Animation, and destroying the
// owned lists needs their full definitions.
SkeletonData::~SkeletonData() = default;

BoneData* SkeletonData::findBone(std::string_view name) const { return findNamed(bones, name); }
SlotData* SkeletonData::findSlot(std::string_view name) const { return findNamed(slots, name); }
EventData* SkeletonData::findEvent(std::string_view name) const { return findNamed(events, name); }
IkConstraintData* SkeletonData::findIkConstraint(std::string_view name) const {
  return findNamed(ikConstraints, name);
}
TransformConstraintData* SkeletonData::findTransformConstraint(std::string_view name) const {
  return findNamed(transformConstraints, name);
}
PathConstraintData* SkeletonData::findPathConstraint(std::string_view name) const {
  return findNamed(pathConstraints, name);
}

// Written out because findNamed reads a name field, while animations and skins give theirs through
// name().
Animation* SkeletonData::findAnimation(std::string_view name) const {
  for (auto& animation : animations)
    if (equals(animation->name(), name)) return animation.get();
  return nullptr;
}

Skin* SkeletonData::findSkin(std::string_view name) const {
  for (auto& skin : skins)
    if (equals(skin->name(), name)) return skin.get();
  return nullptr;
}

}  // namespace skel
