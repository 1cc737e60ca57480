#include "skeleton/runtime/skin.h"

#include "skeleton/runtime/attachments.h"
#include "skeleton/runtime/skeleton.h"

namespace skel {

Skin::Skin(std::string_view name) { name_.assign(name); }

Skin::~Skin() = default;

int Skin::find(int slotIndex, std::string_view name) const {
  if (slotIndex < 0 || size_t(slotIndex) >= bySlot_.size()) return -1;
  for (int i : bySlot_[size_t(slotIndex)])
    if (equals(entries_[size_t(i)].name, name)) return i;
  return -1;
}

void Skin::setAttachment(int slotIndex, std::string_view name, Attachment* attachment) {
  if (slotIndex < 0) return;
  int found = find(slotIndex, name);
  if (found >= 0) {
    entries_[size_t(found)].attachment = attachment;
    return;
  }
  if (size_t(slotIndex) >= bySlot_.size()) bySlot_.resize(size_t(slotIndex) + 1);
  Entry entry{slotIndex, String(), attachment};
  entry.name.assign(name);
  entries_.push_back(std::move(entry));
  bySlot_[size_t(slotIndex)].push_back(int(entries_.size() - 1));
}

void Skin::adopt(Attachment* attachment) {
  for (auto& owned : owned_)
    if (owned.get() == attachment) return;
  owned_.emplace_back(attachment);
}

Attachment* Skin::getAttachment(int slotIndex, std::string_view name) const {
  int found = find(slotIndex, name);
  return found < 0 ? nullptr : entries_[size_t(found)].attachment;
}

bool Skin::hasBone(const BoneData* bone) const {
  for (BoneData* b : bones_)
    if (b == bone) return true;
  return false;
}

bool Skin::hasConstraint(const ConstraintData* constraint) const {
  for (ConstraintData* c : constraints_)
    if (c == constraint) return true;
  return false;
}

void Skin::addBone(BoneData* bone) {
  if (!hasBone(bone)) bones_.push_back(bone);
}

void Skin::addConstraint(ConstraintData* constraint) {
  if (!hasConstraint(constraint)) constraints_.push_back(constraint);
}

void Skin::addSkin(const Skin& other) {
  if (&other == this) return;
  for (BoneData* bone : other.bones_) addBone(bone);
  for (ConstraintData* constraint : other.constraints_) addConstraint(constraint);
  for (const Entry& entry : other.entries_) setAttachment(entry.slotIndex, entry.name, entry.attachment);
}

void Skin::attachAll(Skeleton& skeleton, const Skin& oldSkin) const {
  for (const Entry& entry : oldSkin.entries_) {
    if (entry.slotIndex < 0 || size_t(entry.slotIndex) >= skeleton.slots.size()) continue;
    Slot& slot = *skeleton.slots[size_t(entry.slotIndex)];
    if (slot.attachment() != entry.attachment) continue;
    if (Attachment* attachment = getAttachment(entry.slotIndex, entry.name)) slot.setAttachment(attachment);
  }
}

}  // namespace skel
