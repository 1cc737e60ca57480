/*
 * Stores attachments in an entry list that keeps first-set order, with a hash index from slot and
 * name to list position. Lookups and replacements both go through find, so a key has one entry at
 * most. One pointer set guards the bone, constraint and owned-attachment lists against duplicates.
 * Switching skins walks the old skin's entries and looks up the same keys here.
 */
#include "skeleton/runtime/skin.h"

#include "skeleton/runtime/attachments.h"
#include "skeleton/runtime/skeleton.h"

namespace skel {

Skin::Skin(std::string_view name) { name_.assign(name); }

Skin::~Skin() = default;

namespace {
uint64_t keyOf(int slotIndex, std::string_view name) {
  // The slot fills the upper half, but a 64-bit name hash is mixed over both halves, so different
  // pairs can share a key.
  return (uint64_t(uint32_t(slotIndex)) << 32) ^ uint64_t(std::hash<std::string_view>()(name));
}
}  // namespace

int Skin::find(int slotIndex, std::string_view name) const {
  auto [begin, end] = index_.equal_range(keyOf(slotIndex, name));
  for (auto it = begin; it != end; ++it) {
    const Entry& entry = entries_[size_t(it->second)];
    // Equal keys may be mere hash collisions, so the real slot and name decide.
    if (entry.slotIndex == slotIndex && equals(entry.name, name)) return it->second;
  }
  return -1;
}

void Skin::setAttachment(int slotIndex, std::string_view name, Attachment* attachment) {
  if (slotIndex < 0) return;
  int found = find(slotIndex, name);
  if (found >= 0) {
    entries_[size_t(found)].attachment = attachment;
    return;
  }
  Entry entry{slotIndex, String(), attachment};
  entry.name.assign(name);
  entries_.push_back(std::move(entry));
  // The index stores positions, not pointers, so it stays valid when entries_ reallocates.
  // Removing or reordering entries would break it.
  index_.emplace(keyOf(slotIndex, name), int(entries_.size() - 1));
}

void Skin::adopt(Attachment* attachment) {
  // The insert doubles as the duplicate test: adopting the same attachment twice must not create
  // two owners, which would free it twice.
  if (!attachment || !members_.insert(attachment).second) return;
  owned_.emplace_back(attachment);
}

Attachment* Skin::getAttachment(int slotIndex, std::string_view name) const {
  int found = find(slotIndex, name);
  return found < 0 ? nullptr : entries_[size_t(found)].attachment;
}

bool Skin::hasBone(const BoneData* bone) const { return members_.count(bone) != 0; }

bool Skin::hasConstraint(const ConstraintData* constraint) const { return members_.count(constraint) != 0; }

void Skin::addBone(BoneData* bone) {
  if (members_.insert(bone).second) bones_.push_back(bone);
}

void Skin::addConstraint(ConstraintData* constraint) {
  if (members_.insert(constraint).second) constraints_.push_back(constraint);
}

void Skin::addSkin(const Skin& other) {
  if (&other == this) return;
  for (BoneData* bone : other.bones_) addBone(bone);
  for (ConstraintData* constraint : other.constraints_) addConstraint(constraint);
  // Only the pointer is copied; an attachment the other skin adopted is still freed with that
  // skin.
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
