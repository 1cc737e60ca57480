// Skins: attachments keyed by (slot index, name), plus the skin-only bones
// and constraints the skin turns on.
#pragma once

#include <unordered_map>
#include <unordered_set>

#include "skeleton/runtime/skeleton_data.h"

namespace skel {

class Skeleton;

class Skin {
 public:
  struct Entry {
    int slotIndex;
    String name;
    Attachment* attachment;
  };

  explicit Skin(std::string_view name);
  ~Skin();
  Skin(const Skin&) = delete;
  Skin& operator=(const Skin&) = delete;
  static Skin* create(std::string_view name) { return skel::create<Skin>(name); }
  static void dispose(Skin* skin) { destroy(skin); }

  // Puts an attachment under (slot, name), replacing the one there (the
  // entry keeps its place). The skin does not own it: its maker does (the
  // skeleton data for the attachments it read), unless it is handed over
  // with adopt.
  void setAttachment(int slotIndex, std::string_view name, Attachment* attachment);
  // Hands an attachment's ownership to the skin (freed with it).
  void adopt(Attachment* attachment);
  Attachment* getAttachment(int slotIndex, std::string_view name) const;
  // Adds another skin's attachments (replacing those of the same key), bones
  // and constraints (each once).
  void addSkin(const Skin& other);

  // The entries in the order they were first set.
  const Vector<Entry>& entries() const { return entries_; }
  const String& name() const { return name_; }
  const Vector<BoneData*>& bones() const { return bones_; }
  const Vector<ConstraintData*>& constraints() const { return constraints_; }
  void addBone(BoneData* bone);
  void addConstraint(ConstraintData* constraint);
  bool hasBone(const BoneData* bone) const;
  bool hasConstraint(const ConstraintData* constraint) const;

  // The skin-switch rule: each slot of the skeleton showing an attachment of
  // oldSkin takes this skin's attachment of the same name, when it has one.
  void attachAll(Skeleton& skeleton, const Skin& oldSkin) const;

 private:
  int find(int slotIndex, std::string_view name) const;

  String name_;
  Vector<Entry> entries_;
  // (slot index, name) hashed -> index into entries_.
  std::unordered_multimap<uint64_t, int, std::hash<uint64_t>, std::equal_to<uint64_t>,
                          Allocator<std::pair<const uint64_t, int>>>
      index_;
  Vector<BoneData*> bones_;
  Vector<ConstraintData*> constraints_;
  Vector<Owned<Attachment>> owned_;
  // The bones, constraints and owned attachments above, for membership tests.
  std::unordered_set<const void*, std::hash<const void*>, std::equal_to<const void*>, Allocator<const void*>>
      members_;
};

}  // namespace skel
