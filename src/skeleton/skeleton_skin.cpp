/*
 * Ties a combined runtime skin to a garbage-collected script object and keeps its links to wearers
 * and skeleton data in step. Construction enters the object in the live set and the collector's
 * table; from the first wearer to the last it also sits in the object container. When skeleton
 * data goes, the live set is searched for objects made from it, their wearers undress, and only
 * then are the skins disposed.
 */
#include "skeleton/skeleton_skin.h"

#include <algorithm>
#include <unordered_set>
#include <vector>

#include "skeleton/runtime/skin.h"
#include "skeleton/skeleton_instance.h"
#include "value/gc.h"
#include "value/object_container.h"
#include "value/object_table.h"

namespace {

// Every skin object alive.
std::unordered_set<CSkeletonSkin*>& LiveSkins() {
  static auto* live = new std::unordered_set<CSkeletonSkin*>();
  return *live;
}

}  // namespace

CSkeletonSkin::CSkeletonSkin(skel::Skin* skin, const skel::SkeletonData* data)
    : CScriptObject(0, static_cast<int32_t>(VALUE_UNSET)), skin_(skin), data_(data) {
  LiveSkins().insert(this);
  const int32_t slot = GC_AllocObjectSlot(this);
  m_generation = GC_AllocGeneration();
  GC_WidenGenerationBounds(m_generation, slot);
  m_objectKind = kObjectKindSkeletonSkin;
  m_className = "SkeletonSkin";
}

CSkeletonSkin::~CSkeletonSkin() {
  // Only the engine's reset deletes a worn skin object: its wearers go back
  // to wearing no skin rather than keep the disposed one.
  const std::vector<CSkeletonInstance*> wearers = std::move(wearers_);
  // wearers_ was moved from and is empty by now, so a Release(wearer) coming back from this call
  // would find no entry and return.
  for (CSkeletonInstance* w : wearers) w->ForgetSkinObject(this);
  DisposeSkin();
  LiveSkins().erase(this);
}

void CSkeletonSkin::ForgetData() {
  // Copied, not moved: SetSkin(nullptr) drops the hold through Release(wearer), which must still
  // find its entry so that the last one leaves the container.
  const std::vector<CSkeletonInstance*> wearers = wearers_;
  for (CSkeletonInstance* w : wearers) w->SetSkin(nullptr);  // drops this object
  DisposeSkin();
  data_ = nullptr;
}

void SkeletonSkins_ForgetData(const skel::SkeletonData* data) {
  if (data == nullptr) return;
  std::vector<CSkeletonSkin*> made;
  for (CSkeletonSkin* skin : LiveSkins())
    if (skin->Data() == data) made.push_back(skin);
  for (CSkeletonSkin* skin : made) skin->ForgetData();
}

void CSkeletonSkin::DisposeSkin() {
  // May run more than once, as from ClearWeakRefs and then the destructor; the null set below
  // makes later calls do nothing.
  if (ownsSkin_ && skin_ != nullptr) skel::Skin::dispose(skin_);
  skin_ = nullptr;
}

void CSkeletonSkin::Release(bool keepMap) {
  ClearWeakRefs();
  FreeVariables(keepMap, nullptr);
  delete this;
}

void CSkeletonSkin::ReleaseDeferred(bool keepMap, GCDeferredList* list) {
  FreeVariables(keepMap, list);
  delete this;
}

void CSkeletonSkin::ClearWeakRefs() {
  CScriptObject::ClearWeakRefs();
  DisposeSkin();
}

void CSkeletonSkin::Retain(CSkeletonInstance* wearer) {
  if (wearers_.empty()) ObjectContainer_Add(this);
  wearers_.push_back(wearer);
}

void CSkeletonSkin::Release(CSkeletonInstance* wearer) {
  auto it = std::find(wearers_.begin(), wearers_.end(), wearer);
  if (it == wearers_.end()) return;
  wearers_.erase(it);
  if (wearers_.empty()) ObjectContainer_Remove(this);
}

CSkeletonSkin* SkeletonSkin_FromValue(const RValue* value) {
  if (value == nullptr || (value->kind & KIND_MASK) != VALUE_OBJECT || value->pObj == nullptr) return nullptr;
  if (value->pObj->m_objectKind != kObjectKindSkeletonSkin) return nullptr;
  return static_cast<CSkeletonSkin*>(value->pObj);
}
