// The skin object scripts get from skeleton_skin_create: a collected script
// object (object kind 23) around a skin combined from named skins of one
// skeleton's data. Skeleton states that wear it hold it; the first hold
// enters it into the game's object container (which keeps it from the
// collector) and the last release takes it out again. Once released by the
// collector it disposes its skin.
#pragma once

#include <cstdint>
#include <vector>

#include "value/script_object.h"

namespace skel {
class Skin;
class SkeletonData;
}  // namespace skel
class CSkeletonInstance;

constexpr int32_t kObjectKindSkeletonSkin = 23;

class CSkeletonSkin : public CScriptObject {
 public:
  // Entered in the object table in the allocation generation; owns the skin.
  CSkeletonSkin(skel::Skin* skin, const skel::SkeletonData* data);
  // Disposes the skin when it still owns one; states still wearing it (the
  // engine's reset deletes every object at once) take their skin off.
  ~CSkeletonSkin() override;

  void Release(bool keepMap) override;
  void ReleaseDeferred(bool keepMap, GCDeferredList* list) override;
  // The base behaviour, then the skin is disposed when owned.
  void ClearWeakRefs() override;
  // The data is going (SkeletonSkins_ForgetData).
  void ForgetData();

  // A hold by a state wearing the skin (the first enters the container);
  // releasing the last hold takes it out of the container.
  void Retain(CSkeletonInstance* wearer);
  void Release(CSkeletonInstance* wearer);
  int32_t HoldCount() const { return static_cast<int32_t>(wearers_.size()); }

  skel::Skin* GetSkin() const { return skin_; }
  // The skeleton data whose skins (and their attachments) it combines.
  const skel::SkeletonData* Data() const { return data_; }

 private:
  void DisposeSkin();
  skel::Skin* skin_ = nullptr;
  const skel::SkeletonData* data_ = nullptr;
  bool ownsSkin_ = true;
  std::vector<CSkeletonInstance*> wearers_;
};

// The skin object a value refers to, or null.
CSkeletonSkin* SkeletonSkin_FromValue(const RValue* value);

// The skeleton data is going: the skin objects made from it dispose their
// skins (whose attachments are the data's) and name no data any more, so
// that none is put on a skeleton again (not even one of data made later at
// the same address). Their wearers take them off first.
void SkeletonSkins_ForgetData(const skel::SkeletonData* data);
