/*
 * Plays a skeletal animation for a game instance, lets scripts read and edit its bones, skin and
 * attachments, and tests its bounding polygons for collisions. Init builds the skeleton, the
 * animation state and the bounds from shared skeleton data, and Free takes them apart again.
 * Update turns a sprite frame into a time step, applies the animation, fires the update event and
 * then refreshes the polygons through UpdateBounds. Setters that alter the pose between updates
 * raise dirty_, which makes the next Update apply it even when its arguments are unchanged. The
 * collision tests read the polygons as the last UpdateBounds left them, so they need an Update
 * first.
 */
#include "skeleton/skeleton_instance.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/console.h"
#include "core/held_integer.h"
#include "gfx/texture_table.h"
#include "value/error.h"
#include "ds/ds_families.h"
#include "ds/ds_map.h"
#include "ds/ds_native.h"
#include "ds/ds_store.h"
#include "services/frame_values.h"
#include "skeleton/runtime/skin.h"
#include "skeleton/skeleton_skin.h"
#include "skeleton/skeleton_sprite.h"
#include "sprite/sprite.h"
#include "sprite/sprite_table.h"
#include "value/convert.h"
#include "value/ref_string.h"
#include "vm/compare_epsilon.h"
#include "world/event_dispatch.h"
#include "world/instance.h"

namespace {

constexpr float kDegToRad = 3.1415927f / 180.0f;

// Turns a null string into an empty one, so names from callers can be looked up, stored and
// printed without a check at each use.
const char* Safe(const char* s) { return s != nullptr ? s : ""; }

// The runtime's event notifications reach the owner instance as Other 59
// with their values in event_data; anything else is ignored.
void EventListener(skel::AnimationState&, skel::EventType type, skel::TrackEntry& entry, const skel::Event* event) {
  if (type != skel::EventType::Event || event == nullptr || event->data == nullptr) return;
  CInstance* owner = Skeleton_GetOwnerInstance();
  if (owner == nullptr) return;
  const skel::EventData& data = *event->data;
  // The string set on the event itself wins, and an empty one falls back on the string in the
  // event's data. An event therefore cannot replace the data's string with an empty one.
  const char* text = !event->stringValue.empty() ? event->stringValue.c_str() : data.stringValue.c_str();
  // Each entry is a key, a number and a text; the numeric entries pass a null text, the textual
  // ones a number of 0.
  const int32_t map =
      DS_CreateMap(5, "name", 0.0, data.name.c_str(), "track", static_cast<double>(entry.trackIndex), nullptr,
                   "integer", static_cast<double>(event->intValue), nullptr, "float",
                   static_cast<double>(event->floatValue), nullptr, "string", 0.0, text);
  // A handler may destroy the map, and a map it makes then take the slot.
  const uint64_t serial = DS_MapSerial(map);
  // The index is valid only while the handlers run: it is set just before the dispatch and goes
  // back to -1 once the map has been dealt with.
  EventDataMapIndex = map;
  DispatchEvent(owner, owner, EVENT_OTHER, kSkeletonEventAnimationEvent);
  DS_MapDestroyIfSerial(map, serial);
  EventDataMapIndex = -1;
}

// A ds_map's real under a key; false when the key is absent.
bool MapReal(CDsMap* map, const char* key, float* out) {
  RValue k;
  RValue_SetUndefined(&k);
  RValue_InitString(&k, key);
  k.flags = 0;
  const CDsMapEntry* e = map->Find(&k);
  RValue_Free(&k);
  // The output stays untouched when the key is absent. SetBoneData and SetBoneState count on this:
  // they pass a bone's fields straight in, and a map that holds only some keys changes only those
  // fields.
  if (e == nullptr) return false;
  *out = static_cast<float>(RValue_ToReal(&e->value));
  return true;
}

void MapAdd(CDsMap* map, const char* key, double number, const char* text = nullptr) {
  DS_MapAddKeyValue(map, key, number, text);
}

}  // namespace

// The owner is kept in Draw_CurrentInstance, one value for all skeletons and not a field of each.
// EventListener sends animation events to whichever instance was set last, so the owner must be
// set before the skeleton is updated.
void Skeleton_SetOwnerInstance(CInstance* instance) { Draw_CurrentInstance = instance; }
CInstance* Skeleton_GetOwnerInstance() { return Draw_CurrentInstance; }

// With no sprite, or a sprite without skeleton data, the object stays empty. The other methods
// check for that state and do nothing or return an empty result.
CSkeletonInstance::CSkeletonInstance(const CSkeletonSprite* sprite) {
  if (sprite != nullptr && sprite->Data() != nullptr) Init(sprite->Data());
}

// Can be called again on a live object, as Free clears the earlier state first. The data is
// borrowed and must outlive this object. If the skeleton cannot be created, data_ is set while
// skeleton_ and state_ stay null, which is why methods test the pointer they need and not just
// data_.
void CSkeletonInstance::Init(skel::SkeletonData* data) {
  Free();
  data_ = data;
  if (data == nullptr) return;
  skeleton_ = skel::Skeleton::create(*data);
  if (skeleton_ == nullptr) return;
  stateData_ = skel::AnimationStateData::create(*data);
  // Pairs of animations without a time of their own switch at once. StartAnimation treats that
  // zero as the sign for a hard cut.
  stateData_->defaultMix = 0;
  state_ = skel::AnimationState::create(*stateData_);
  state_->rendererObject = this;
  state_->listener = EventListener;
  if (!data->animations.empty()) StartAnimation(0, data->animations.front().get(), true);
  SetSkin(nullptr);
  bounds_ = skel::create<skel::SkeletonBounds>();
  // Worked out once over all the skins in the data, not just the worn one, so the answer holds
  // after a change of skin. UpdateBounds uses it to skip the polygon work.
  hasBoxes_ = false;
  for (const auto& skin : data->skins)
    for (const auto& e : skin->entries())
      if (e.attachment != nullptr && e.attachment->type() == skel::AttachmentType::BoundingBox) hasBoxes_ = true;
}

// Rebuilds this object from the other's data and then replays its visible state on top. Of the
// tracks only track 0 is carried over, and it is started looping whatever the other's loop setting
// was.
void CSkeletonInstance::CopyFrom(const CSkeletonInstance& other) {
  Init(other.data_);
  if (skeleton_ == nullptr || other.skeleton_ == nullptr) return;
  const std::string animation = other.GetTrackAnimationName(0);
  if (!animation.empty()) StartAnimation(0, data_->findAnimation(animation), true);
  // The skin has to come before the attachments: both calls can put the slots back in their setup
  // pose, which would undo attachments set earlier, and SetAttachment refuses to work without a
  // skin.
  if (other.skinObject_ != nullptr)
    SetSkinObject(other.skinObject_);
  else
    SetSkin(other.GetSkinName().c_str());
  for (size_t i = 0; i < other.skeleton_->slots.size() && i < skeleton_->slots.size(); ++i) {
    const skel::Attachment* shown = other.skeleton_->slots[i]->attachment();
    if (shown != nullptr) SetAttachment(skeleton_->slots[i]->data.name.c_str(), shown->name.c_str());
  }
  for (const skel::AnimationStateData::Mix& m : other.stateData_->mixes())
    if (m.from != nullptr && m.to != nullptr) stateData_->setMix(m.from, m.to, m.duration);
  drawCollision = other.drawCollision;
  // Negating a nonzero x makes the value handed to Update below differ from the held one, so
  // Update sees a move and applies the pose: 32 is compared with -32.
  skeleton_->x = -other.skeleton_->x;
  const skel::Bone* root = other.skeleton_->rootBone();
  Update(other.lastFrame_, other.skeleton_->x, other.skeleton_->y, root != nullptr ? root->scaleX : 1,
         root != nullptr ? root->scaleY : 1, other.lastAngle_, nullptr, nullptr);
  direction_ = 0;
  dirty_ = false;
}

// The order matters. The skin object is dropped while the skeleton still exists, so it can be
// taken off; the state goes before the state data it was created from; and the custom attachments
// go last, after the slots that may point at them. The skeleton data is not disposed of, since it
// is only borrowed.
void CSkeletonInstance::Free() {
  DropSkinObject();
  if (state_ != nullptr) skel::AnimationState::dispose(state_);
  state_ = nullptr;
  if (stateData_ != nullptr) skel::AnimationStateData::dispose(stateData_);
  stateData_ = nullptr;
  if (skeleton_ != nullptr) {
    skel::destroy(bounds_);
    skel::Skeleton::dispose(skeleton_);
  }
  bounds_ = nullptr;
  skeleton_ = nullptr;
  current_ = nullptr;
  // The slots that showed them went with the skeleton.
  for (size_t i = 0; i < customAttachments_.size(); ++i) FreeCustom(i);
  customAttachments_.clear();
  customAtlases_.clear();
  customPlaces_.clear();
}

// customPlaces_ maps a name to an index that is valid in both customAttachments_ and
// customAtlases_. The two vectors run in parallel, so a change to one must be made to the other
// and to the map.
int32_t CSkeletonInstance::FindCustom(const char* name) const {
  const auto found = customPlaces_.find(Safe(name));
  return found != customPlaces_.end() ? static_cast<int32_t>(found->second) : -1;
}

// Leaves null pointers in the vectors and the name in customPlaces_. The caller has to refill the
// place or remove it, and must first make sure no slot still shows the attachment.
void CSkeletonInstance::FreeCustom(size_t index) {
  // The page's record goes with the atlas; its texture is borrowed and stays.
  skel::Atlas::dispose(customAtlases_[index]);
  skel::destroy(customAttachments_[index]);
  customAtlases_[index] = nullptr;
  customAttachments_[index] = nullptr;
}

// Wraps a texture area in an atlas of its own with one page and one region, then makes an
// attachment from that region. The left, top, right and bottom values are texture coordinates,
// while width and height are in pixels. The attachment is only registered here; SetAttachment is
// what shows it on a slot.
bool CSkeletonInstance::CreateAttachment(const char* name, const char* page_name, int32_t texture, int32_t width,
                                         int32_t height, float left, float top, float right, float bottom, float x,
                                         float y, float xscale, float yscale, float rotation, const float colour[4],
                                         bool replace) {
  if (data_ == nullptr) return false;
  const int32_t existing = FindCustom(name);
  if (existing >= 0 && !replace) {
    Error_Raise("Custom attachment with name '%s' already exists", Safe(name));
    return false;
  }
  skel::Atlas* atlas = skel::Atlas::createEmpty(nullptr);
  skel::AtlasPage* page = atlas->addPage(Safe(page_name));
  auto* record = skel::create<SkeletonPageTexture>();
  record->texture = texture;
  record->borrowed = 1;
  page->rendererObject = record;
  if (const Texture* t = GR_Texture_GetRecord(texture)) {
    page->width = t->width;
    page->height = t->height;
  }
  skel::AtlasRegion* region = atlas->addRegion(page, Safe(name));
  region->width = region->originalWidth = width;
  region->height = region->originalHeight = height;
  region->u = left;
  region->v = top;
  region->u2 = right;
  region->v2 = bottom;
  auto* attachment = skel::create<skel::RegionAttachment>(Safe(name));
  attachment->path.assign(Safe(name));
  attachment->setRegion(region);
  attachment->x = x;
  attachment->y = y;
  attachment->scaleX = xscale;
  attachment->scaleY = yscale;
  attachment->rotation = rotation;
  attachment->width = static_cast<float>(width);
  attachment->height = static_cast<float>(height);
  attachment->color = skel::Color{colour[0], colour[1], colour[2], colour[3]};
  // Comes after the region, position, scale, rotation and size are set, because the corner offsets
  // are worked out from them. Changing one of these later needs another call.
  attachment->updateOffset();
  // On a replacement the slots are moved to the new attachment before the old one is freed, so
  // none is left with a dangling pointer. The new one takes the same index, which keeps the entry
  // in customPlaces_ right.
  if (existing >= 0) {
    skel::RegionAttachment* old = customAttachments_[static_cast<size_t>(existing)];
    if (skeleton_ != nullptr)
      for (const auto& slot : skeleton_->slots)
        if (slot->attachment() == old) slot->setAttachment(attachment);
    FreeCustom(static_cast<size_t>(existing));
    customAttachments_[static_cast<size_t>(existing)] = attachment;
    customAtlases_[static_cast<size_t>(existing)] = atlas;
  } else {
    customPlaces_.emplace(Safe(name), customAttachments_.size());
    customAttachments_.push_back(attachment);
    customAtlases_.push_back(atlas);
  }
  return true;
}

// Takes the area, size and texture from one frame of a sprite and passes them on to
// CreateAttachment. Texel sizes turn pixels into texture coordinates: with a texelWidth of 1/256,
// a srcX of 64 gives 0.25. The position is the given origin less the frame's target offset.
bool CSkeletonInstance::CreateSpriteAttachment(const char* name, const CSprite* sprite, int32_t frame,
                                               float xorigin, float yorigin, float xscale, float yscale,
                                               float rotation, uint32_t colour, float alpha, bool replace) {
  if (sprite == nullptr) return false;
  // Frames past the end wrap round: frame 5 of a sprite with 3 frames uses entry 2. The second
  // modulo keeps the index inside tpes when it holds fewer entries than frameCount. The checks
  // before it keep both divisors from being zero.
  const TPE* entry = sprite->frameCount > 0 && !sprite->tpes.empty()
                         ? sprite->tpes[static_cast<size_t>(frame % sprite->frameCount) % sprite->tpes.size()]
                         : nullptr;
  Texture* texture = entry != nullptr ? GR_Texture_Get(entry->texture) : nullptr;
  if (entry == nullptr || texture == nullptr) {
    OutputConsole.Output("ERROR: Sprite '%s' is not valid for use as an attachment\n", Safe(sprite->name));
    return false;
  }
  // This is only a warning; the attachment is still made, from the cropped area.
  if (entry->srcW != entry->boundW || entry->srcH != entry->boundH)
    DebugOutputConsole.Output("WARNING: Sprite '%s' is cropped, sprites used by Spine must be uncropped\n",
                              Safe(sprite->name));
  const float tw = texture->texelWidth, th = texture->texelHeight;
  // The lowest byte of the colour becomes the first component. 0x0080FF gives 1.0, about 0.502 and
  // 0. Alpha comes separately and is held to the range 0 to 1.
  const float c[4] = {static_cast<float>(colour & 0xFFu) / 255.0f, static_cast<float>((colour >> 8) & 0xFFu) / 255.0f,
                      static_cast<float>((colour >> 16) & 0xFFu) / 255.0f, std::clamp(alpha, 0.0f, 1.0f)};
  return CreateAttachment(name, sprite->name, entry->texture, entry->srcW, entry->srcH, entry->srcX * tw,
                          entry->srcY * th, (entry->srcX + entry->srcW) * tw, (entry->srcY + entry->srcH) * th,
                          xorigin - entry->targetX, yorigin - entry->targetY, xscale, yscale, rotation, c, replace);
}

bool CSkeletonInstance::DestroyAttachment(const char* name) {
  const int32_t at = FindCustom(name);
  if (at < 0) return false;
  skel::RegionAttachment* gone = customAttachments_[static_cast<size_t>(at)];
  // Slots that show the attachment are emptied before it is freed, as they hold plain pointers to
  // it.
  if (skeleton_ != nullptr)
    for (const auto& slot : skeleton_->slots)
      if (slot->attachment() == gone) slot->setAttachment(nullptr);
  FreeCustom(static_cast<size_t>(at));
  customPlaces_.erase(Safe(name));
  // The last one takes the freed place (their order means nothing).
  const size_t place = static_cast<size_t>(at), last = customAttachments_.size() - 1;
  if (place != last) {
    customAttachments_[place] = customAttachments_[last];
    customAtlases_[place] = customAtlases_[last];
    // The moved attachment's own name is used as the key, so it must stay equal to the name it was
    // registered under. With three attachments and the first destroyed, index 2 moves to 0 and its
    // name now maps to 0.
    customPlaces_[customAttachments_[place]->name.c_str()] = place;
  }
  customAttachments_.pop_back();
  customAtlases_.pop_back();
  return true;
}

// Puts an animation on a track, either mixing from the one playing or cutting over, depending on
// the time stored for the pair. Callers check the track's range; a null animation is ignored.
void CSkeletonInstance::StartAnimation(int32_t track, const skel::Animation* animation, bool loop,
                                       CInstance* instance) {
  if (state_ == nullptr || animation == nullptr) return;
  skel::TrackEntry* playing = state_->getCurrent(track);
  // With no mix time between the two, an empty animation with no mix of its own takes the track
  // first. The new entry then follows the empty animation and not the old one.
  if (playing != nullptr && playing->animation != nullptr &&
      stateData_->getMix(playing->animation, animation) == 0.0f) {
    skel::TrackEntry* empty = state_->setAnimation(track, &skel::Animation::empty(), false);
    if (empty != nullptr) {
      empty->mixDuration = 0;
      empty->trackEnd = 0;
    }
    if (instance != nullptr && instance->image_speed == 0.0f) state_->update(0.001f);
  }
  skel::TrackEntry* entry = state_->setAnimation(track, animation, loop);
  // A cut on track 0 starts the frame count again and forces the next Update to apply the pose.
  // When a mix runs, lastFrame_ is kept, so Update goes on measuring its steps from the frame last
  // shown.
  if (entry != nullptr && track == 0 && entry->mixDuration == 0.0f) {
    lastFrame_ = 0;
    dirty_ = true;
  }
  if (track == 0) current_ = animation;
}

// The result does not report success: it is true only when a mix is now running on track 0. False
// covers an unknown name, a track out of range, any track but 0 and a plain cut. An empty name
// means the first animation, but on track 0 only.
bool CSkeletonInstance::SetAnimation(const char* name, int32_t track, bool loop, CInstance* instance) {
  if (data_ == nullptr || state_ == nullptr) return false;
  const skel::Animation* animation = nullptr;
  if ((name == nullptr || *name == '\0') && track == 0) {
    animation = data_->animations.empty() ? nullptr : data_->animations.front().get();
  } else {
    animation = data_->findAnimation(Safe(name));
  }
  if (animation == nullptr || track < 0 || track >= skel::AnimationState::kMaxTracks) return false;
  StartAnimation(track, animation, loop, instance);
  if (track != 0) return false;
  const skel::TrackEntry* entry = state_->getCurrent(0);
  return entry != nullptr && entry->mixDuration != 0.0f;
}

// The time holds for going from the first animation to the second; the way back is a separate
// pair. If either name is unknown, nothing changes.
void CSkeletonInstance::SetMix(const char* from, const char* to, float duration) {
  if (stateData_ == nullptr || data_ == nullptr) return;
  const skel::Animation* a = data_->findAnimation(Safe(from));
  const skel::Animation* b = data_->findAnimation(Safe(to));
  if (a == nullptr || b == nullptr) return;
  stateData_->setMix(a, b, duration);
}

// The skin is taken off the skeleton before the claim on it is released, so the skeleton never
// points at a skin that may be gone. The field is cleared first as well, so a ForgetSkinObject
// call arriving during Release would find nothing to do.
void CSkeletonInstance::DropSkinObject() {
  CSkeletonSkin* worn = skinObject_;
  if (worn == nullptr) return;
  skinObject_ = nullptr;
  if (skeleton_ != nullptr && skeleton_->skin() != nullptr) skeleton_->setSkin(nullptr);
  worn->Release(this);
}

// Lets go of the skin object without calling Release, unlike DropSkinObject. A skin this skeleton
// does not wear is ignored.
void CSkeletonInstance::ForgetSkinObject(const CSkeletonSkin* skin) {
  if (skinObject_ != skin) return;
  skinObject_ = nullptr;
  if (skeleton_ != nullptr && skin != nullptr && skeleton_->skin() == skin->GetSkin()) skeleton_->setSkin(nullptr);
}

void CSkeletonInstance::SetSkinObject(CSkeletonSkin* skin) {
  if (skeleton_ == nullptr || skin == nullptr || skin->GetSkin() == nullptr) return;
  // Wearing the same skin again returns early, so the slots keep their present attachments and are
  // not reset.
  if (skeleton_->skin() == skin->GetSkin()) return;
  // Another skeleton's attachments would name slots and bones this one
  // does not have.
  if (skin->Data() != data_) return;
  DropSkinObject();
  skin->Retain(this);
  skinObject_ = skin;
  skeleton_->setSkin(skin->GetSkin());
  // The slots still show what the earlier skin gave them, so they are put back to the setup pose
  // to pick up the new skin's attachments.
  skeleton_->setSlotsToSetupPose();
}

// A null name asks for the data's default skin. A worn skin object is dropped before the name is
// looked at, so it comes off even when the name turns out to be unknown.
void CSkeletonInstance::SetSkin(const char* name) {
  if (skeleton_ == nullptr || data_ == nullptr) return;
  DropSkinObject();
  std::string wanted;
  if (name == nullptr) {
    if (data_->defaultSkin == nullptr) return;
    wanted = data_->defaultSkin->name().c_str();
  } else {
    wanted = name;
  }
  if (skeleton_->skin() != nullptr && std::string_view(skeleton_->skin()->name()) == wanted) return;
  // An unknown name leaves the skin as it is at this point, but the slots still return to their
  // setup pose.
  if (skel::Skin* skin = data_->findSkin(wanted)) skeleton_->setSkin(skin);
  skeleton_->setSlotsToSetupPose();
}

std::string CSkeletonInstance::GetSkinName() const {
  return skeleton_ != nullptr && skeleton_->skin() != nullptr ? std::string(skeleton_->skin()->name()) : "";
}

void CSkeletonInstance::ClearTrack(int32_t track) {
  if (state_ != nullptr && track >= 0 && track < state_->trackCount()) state_->clearTrack(track);
}

std::string CSkeletonInstance::GetTrackAnimationName(int32_t track) const {
  if (state_ == nullptr || track < 0 || track >= state_->trackCount()) return "";
  const skel::TrackEntry* e = state_->getCurrent(track);
  return e != nullptr && e->animation != nullptr ? std::string(e->animation->name()) : "";
}

// Converts the track's time to frames at Skeleton_TrackRate and wraps it over the animation's
// length. At a rate of 30, a time of 2.5 seconds in an animation of 2 seconds is 75 wrapped over
// 60, which leaves 15.
float CSkeletonInstance::GetTrackFrame(int32_t track) const {
  if (state_ == nullptr || track < 0 || track >= state_->trackCount()) return 0;
  const skel::TrackEntry* e = state_->getCurrent(track);
  const int32_t f = Skeleton_TrackRate();
  if (e == nullptr || e->animation == nullptr || f <= 0) return 0;
  return Math_WrapFloat(static_cast<float>(f) * e->trackTime, static_cast<float>(f) * e->animation->duration());
}

// The reverse of GetTrackFrame: at a rate of 30 with an animation of 2 seconds, frame 75 wraps to
// 15 and becomes 0.5 seconds. The time is written straight to the entry and lastFrame_ is left
// alone, so dirty_ is what gets the new pose applied.
void CSkeletonInstance::SetTrackFrame(int32_t track, float frame) {
  if (state_ == nullptr || track < 0 || track >= state_->trackCount()) return;
  skel::TrackEntry* e = state_->getCurrent(track);
  const int32_t f = Skeleton_TrackRate();
  if (e == nullptr || e->animation == nullptr || f <= 0) return;
  e->trackTime = Math_WrapFloat(frame, static_cast<float>(f) * e->animation->duration()) / static_cast<float>(f);
  dirty_ = true;
}

// Measures in the sprite's own frame duration, not in the Skeleton_TrackRate used by
// GetTrackFrame, so the two frame counts agree only when those rates do.
float CSkeletonInstance::GetTrackDurationFrames(int32_t track, const CSprite* sprite) const {
  if (state_ == nullptr || track < 0 || track >= state_->trackCount()) return 0;
  const skel::TrackEntry* e = state_->getCurrent(track);
  if (e == nullptr || e->animation == nullptr) return 0;
  return e->animation->duration() / Skeleton_FrameDuration(sprite);
}

bool CSkeletonInstance::IsTrackLooping(int32_t track) const {
  if (state_ == nullptr || track < 0 || track >= state_->trackCount()) return false;
  const skel::TrackEntry* e = state_->getCurrent(track);
  return e != nullptr && e->loop;
}

// A looping track never counts as finished. For the others the time has to reach the full length
// of the animation.
bool CSkeletonInstance::IsTrackFinished(int32_t track) const {
  if (state_ == nullptr || track < 0 || track >= state_->trackCount()) return false;
  const skel::TrackEntry* e = state_->getCurrent(track);
  return e != nullptr && e->animation != nullptr && !e->loop && e->trackTime >= e->animation->duration();
}

namespace {

// Moves an entry and everything it mixes from back by dt (negative).
void RewindMixingFrom(skel::TrackEntry* entry, float dt) {
  skel::TrackEntry* from = entry->mixingFrom;
  if (from == nullptr) return;
  // Goes down the chain to the oldest entry first; an entry that mixes from nothing ends the
  // recursion.
  RewindMixingFrom(from, dt);
  from->trackTime += dt * from->timeScale;
  if (from->trackTime < 0) from->trackTime = 0;
  // The mix time moves forward although the animation runs back, so a mix still comes to its end
  // during backward playback.
  entry->mixTime += std::fabs(dt);
}

}  // namespace

// Brings the skeleton to a frame, place, scale and angle, and returns whether the pose was
// applied. With an instance, the update event and the bounds refresh run even if nothing changed;
// without one, an unchanged call returns at once. The frame is in sprite frames and the angle in
// degrees.
bool CSkeletonInstance::Update(float frame, float x, float y, float xscale, float yscale, float angle,
                               CInstance* instance, const CSprite* sprite) {
  if (skeleton_ == nullptr) return false;
  // The events below may let this state go: it is freed after the update.
  const SkeletonUseHold hold;
  __builtin_prefetch(state_);  // fetched while the skeleton's values are compared
  // Frames closer than the comparison epsilon count as the same frame, while position, scale and
  // angle below are compared exactly.
  const bool changed = std::fabs(lastFrame_ - frame) > static_cast<float>(vm::Compare_Epsilon());
  bool result = false;
  const bool apply = dirty_ || changed || x != skeleton_->x || y != skeleton_->y || xscale != skeleton_->scaleX ||
                     yscale != skeleton_->scaleY || angle != lastAngle_;
  if (!apply && instance == nullptr) return false;
  if (apply) {
    skeleton_->prefetchPose();  // fetched while the animation applies
    if (sprite == nullptr && instance != nullptr) sprite = Sprite_Get(instance->sprite_index);
    const float seconds_per_frame = Skeleton_FrameDuration(sprite);
    float d = 0;
    if (const skel::TrackEntry* e = state_->getCurrent(0); e != nullptr && e->animation != nullptr)
      d = e->animation->duration() / seconds_per_frame;
    float fw = frame, lw = lastFrame_;
    if (d > 0) {
      // Wraps the frame into 0 up to, but not including, d, for negative values too. With d at 10,
      // frame -1 gives -1, then 9, then 9; frame 12 gives 2, then 12, then 2. The single fmod
      // would leave a negative frame negative.
      if (fw < 0 || fw >= d) fw = std::fmod(std::fmod(fw, d) + d, d);
      if (lw < 0 || lw >= d) lw = std::fmod(std::fmod(lw, d) + d, d);
    }
    // With no animation, or one of no length, there are no frames to derive a step from, so the
    // state is moved on by a fixed second.
    if (dirty_ && d == 0) {
      state_->update(1.0f);
    } else if (changed && fw != lw) {
      // A move of less than half the length sets the direction; a larger one is taken for a wrap
      // or a jump and gives 0. The direction from the previous call decides how a wrap is read.
      // With d at 10 and playing forward, 9 to 1 makes fw 11, a step of 2 frames on and not 8
      // back. Playing backward, 1 to 9 makes lw 11, a step of 2 frames back.
      const int32_t next_direction = d / 2 > std::fabs(fw - lw) ? (fw > lw ? 1 : -1) : 0;
      if (direction_ > 0 && lw > fw) {
        fw += d;
      } else if (direction_ < 0 && fw > lw) {
        lw += d;
      }
      float dt = (fw - lw) * seconds_per_frame;
      // Backward steps are made by hand on the tracks' current entries and what they mix from. The
      // step is then set to 0, so the state's own update does not move time a second time.
      if (dt < 0) {
        for (int32_t t = 0; t < state_->trackCount(); ++t) {
          skel::TrackEntry* e = state_->getCurrent(t);
          if (e == nullptr) continue;
          e->trackTime += dt;
          RewindMixingFrom(e, dt);
          if (e->trackTime < 0) {
            const float duration = e->animation != nullptr ? e->animation->duration() : 0;
            // A looping track that passes its start comes back in from the end: -0.5 in an
            // animation of 2 seconds becomes 1.5, and so does -2.5. Other tracks stop at 0.
            e->trackTime = e->loop && duration > 0 ? duration - std::fmod(-e->trackTime, duration) : 0;
          }
        }
        dt = 0;
      }
      state_->update(dt);
      direction_ = next_direction;
      // The frame is stored as it was given, not wrapped, so the comparison at the top of the next
      // call is made against the caller's own numbering.
      lastFrame_ = frame;
    }
    state_->apply(*skeleton_);
    skeleton_->x = x;
    skeleton_->y = y;
    skeleton_->scaleX = xscale;
    skeleton_->scaleY = yscale;
    dirty_ = false;
    lastAngle_ = angle;
    result = true;
  }
  // Fired after the animation is applied and before the world transforms are worked out. Changes a
  // handler makes with SetBoneState thus override the animated values and still reach the bones'
  // world positions and the collision polygons.
  if (instance != nullptr) DispatchEvent(instance, instance, EVENT_OTHER, kSkeletonEventAnimationUpdate);
  UpdateBounds();
  return result;
}

void CSkeletonInstance::UpdateBounds() {
  if (skeleton_ == nullptr || bounds_ == nullptr) return;
  // Done even when there are no boxes, since GetBoneState reads the bones' world values.
  skeleton_->updateWorldTransform();
  if (!hasBoxes_) return;  // no polygons, no box
  bounds_->update(*skeleton_, true);
  // The skeleton's pose does not contain the instance's angle, so the polygons are turned about
  // its position here. The sign is negative because y grows downwards: at 90 degrees a point 10 to
  // the right of the origin ends up 10 above it.
  const float theta = -lastAngle_ * kDegToRad;
  const float c = std::cos(theta), s = std::sin(theta);
  const float x0 = skeleton_->x, y0 = skeleton_->y;
  bool first = true;
  for (size_t i = 0; i < bounds_->count(); ++i) {
    // The polygons are turned in place. This works only because the update above lays them out
    // afresh on each call; otherwise the rotation would add up.
    auto& polygon = const_cast<skel::PodArray<float>&>(bounds_->polygonAt(i));
    for (size_t k = 0; k + 1 < polygon.size(); k += 2) {
      const float dx = polygon[k] - x0, dy = polygon[k + 1] - y0;
      const float px = x0 + dx * c - dy * s, py = y0 + dx * s + dy * c;
      polygon[k] = px;
      polygon[k + 1] = py;
      // The box from the update belongs to the unrotated polygons, so it is built again from the
      // turned points, with the first one as its start. With no polygon active it stays as the
      // update left it.
      if (first) {
        bounds_->minX = bounds_->maxX = px;
        bounds_->minY = bounds_->maxY = py;
        first = false;
      } else {
        bounds_->minX = std::min(bounds_->minX, px);
        bounds_->maxX = std::max(bounds_->maxX, px);
        bounds_->minY = std::min(bounds_->minY, py);
        bounds_->maxY = std::max(bounds_->maxY, py);
      }
    }
  }
}

// ---- queries and edits -------------------------------------------------------------

bool CSkeletonInstance::SetAttachment(const char* slot_name, const char* attachment) {
  const char* a = Safe(attachment);
  const char* s = Safe(slot_name);
  if (skeleton_ == nullptr) {
    DebugOutputConsole.Output("Skeleton instance invalid - attempting to set attachment \"%s\" on slot \"%s\"\n", a,
                              s);
    return false;
  }
  if (skeleton_->skin() == nullptr) {
    DebugOutputConsole.Output(
        "Skeleton instance has no skin set so cannot set attachment \"%s\" on slot \"%s\"\n", a, s);
    return false;
  }
  skel::Slot* slot = skeleton_->findSlot(s);
  if (slot == nullptr) return false;
  // An empty name clears the slot and counts as success.
  if (*a == '\0') {
    slot->setAttachment(nullptr);
    return true;
  }
  // The worn skin is searched first, then the data's skins in order, and the custom attachments
  // last. A custom attachment is therefore found only if no skin has one of the same name for this
  // slot.
  skel::Attachment* found = skeleton_->skin()->getAttachment(slot->data.index, a);
  for (size_t i = 0; found == nullptr && i < data_->skins.size(); ++i)
    found = data_->skins[i]->getAttachment(slot->data.index, a);
  if (found == nullptr) {
    const int32_t custom = FindCustom(a);
    if (custom >= 0) found = customAttachments_[static_cast<size_t>(custom)];
  }
  if (found == nullptr) return false;
  if (slot->attachment() != found) slot->setAttachment(found);
  return true;
}

std::string CSkeletonInstance::GetAttachment(const char* slot_name) const {
  if (skeleton_ == nullptr) return "";
  const skel::Slot* slot = skeleton_->findSlot(Safe(slot_name));
  return slot != nullptr && slot->attachment() != nullptr ? std::string(slot->attachment()->name) : "";
}

bool CSkeletonInstance::GetBoneData(const char* bone_name, int32_t map_index) const {
  if (data_ == nullptr) return false;
  const skel::BoneData* bone = data_->findBone(Safe(bone_name));
  if (bone == nullptr) return false;
  // The lock is held from the lookup until the map has been filled, so the map pointer stays
  // usable throughout. SetBoneData, GetBoneState and SetBoneState do the same.
  DsLockGuard guard;
  CDsMap* map = DS_GetMap(map_index);
  if (map == nullptr) return false;
  // Cleared only once both bone and map are known to exist, so a failed call leaves the map's
  // contents alone.
  map->Clear();
  MapAdd(map, "length", bone->length);
  MapAdd(map, "x", bone->x);
  MapAdd(map, "y", bone->y);
  MapAdd(map, "angle", bone->rotation);
  MapAdd(map, "xscale", bone->scaleX);
  MapAdd(map, "yscale", bone->scaleY);
  MapAdd(map, "parent", 0, bone->parent != nullptr ? bone->parent->name.c_str() : "");
  return true;
}

// Writes to the shared skeleton data, not to this instance's bone, so other skeletons made from
// the same data are affected too. SetBoneState is the one that edits a single instance. The parent
// that GetBoneData reports is not read back.
bool CSkeletonInstance::SetBoneData(const char* bone_name, int32_t map_index) {
  if (data_ == nullptr) return false;
  skel::BoneData* bone = data_->findBone(Safe(bone_name));
  if (bone == nullptr) return false;
  DsLockGuard guard;
  CDsMap* map = DS_GetMap(map_index);
  if (map == nullptr) return false;
  MapReal(map, "length", &bone->length);
  MapReal(map, "x", &bone->x);
  MapReal(map, "y", &bone->y);
  MapReal(map, "angle", &bone->rotation);
  MapReal(map, "xscale", &bone->scaleX);
  MapReal(map, "yscale", &bone->scaleY);
  return true;
}

bool CSkeletonInstance::GetBoneState(const char* bone_name, int32_t map_index, float image_angle) const {
  if (skeleton_ == nullptr) return false;
  const skel::Bone* bone = skeleton_->findBone(Safe(bone_name));
  if (bone == nullptr) return false;
  DsLockGuard guard;
  CDsMap* map = DS_GetMap(map_index);
  if (map == nullptr) return false;
  map->Clear();
  MapAdd(map, "x", bone->x);
  MapAdd(map, "y", bone->y);
  MapAdd(map, "angle", bone->rotation);
  MapAdd(map, "xscale", bone->scaleX);
  MapAdd(map, "yscale", bone->scaleY);
  // The world values exclude the instance's angle, so the position is turned about the skeleton's
  // place in the same way as in UpdateBounds.
  const float theta = -image_angle * kDegToRad;
  const float dx = bone->worldX - skeleton_->x, dy = bone->worldY - skeleton_->y;
  MapAdd(map, "worldX", skeleton_->x + dx * std::cos(theta) - dy * std::sin(theta));
  MapAdd(map, "worldY", skeleton_->y + dx * std::sin(theta) + dy * std::cos(theta));
  // The bone's x axis is the column a, c of its matrix: its direction gives the angle and its
  // length the scale. With a at 0 and c at 2 the axis points to 90 degrees with a scale of 2, and
  // an image angle of 30 makes the reported angle 60. The result is not wrapped, so -170 less 30
  // gives -200.
  MapAdd(map, "worldAngleX", std::atan2(bone->c, bone->a) * 57.295776f - image_angle);
  MapAdd(map, "worldAngleY", std::atan2(bone->d, bone->b) * 57.295776f - image_angle);
  MapAdd(map, "worldScaleX", std::sqrt(bone->a * bone->a + bone->c * bone->c));
  MapAdd(map, "worldScaleY", std::sqrt(bone->b * bone->b + bone->d * bone->d));
  MapAdd(map, "appliedAngle", bone->arotation);
  // A root bone gets no parent key here, whereas GetBoneData writes an empty string for it.
  if (bone->parent != nullptr) MapAdd(map, "parent", 0, bone->parent->data.name.c_str());
  return true;
}

bool CSkeletonInstance::SetBoneState(const char* bone_name, int32_t map_index, float image_angle) {
  if (skeleton_ == nullptr) return false;
  skel::Bone* bone = skeleton_->findBone(Safe(bone_name));
  if (bone == nullptr) return false;
  DsLockGuard guard;
  CDsMap* map = DS_GetMap(map_index);
  if (map == nullptr) return false;
  MapReal(map, "angle", &bone->rotation);
  MapReal(map, "xscale", &bone->scaleX);
  MapReal(map, "yscale", &bone->scaleY);
  const float x0 = skeleton_->x, y0 = skeleton_->y;
  float theta = -image_angle * kDegToRad;
  // Starts from the position GetBoneState would report, so a map without worldX or worldY means
  // that coordinate does not move.
  float dx = bone->worldX - x0, dy = bone->worldY - y0;
  float wx = x0 + dx * std::cos(theta) - dy * std::sin(theta);
  float wy = y0 + dx * std::sin(theta) + dy * std::cos(theta);
  MapReal(map, "worldX", &wx);
  MapReal(map, "worldY", &wy);
  // Turns the wanted position back by the same angle, into the space the bones' world values are
  // in.
  theta = -theta;
  dx = wx - x0;
  dy = wy - y0;
  wx = x0 + dx * std::cos(theta) - dy * std::sin(theta);
  wy = y0 + dx * std::sin(theta) + dy * std::cos(theta);
  // A map can hold both a local and a world position, as one filled by GetBoneState does. If the
  // world position is still the bone's own, x and y from the map count; once it has moved, it wins
  // and x and y are ignored. The tolerance of 0.01 absorbs the rounding from turning there and
  // back.
  if (std::fabs(wx - bone->worldX) <= 0.01f && std::fabs(wy - bone->worldY) <= 0.01f) {
    MapReal(map, "x", &bone->x);
    MapReal(map, "y", &bone->y);
  } else {
    const skel::Bone* space = bone->parent != nullptr ? bone->parent : bone;
    float lx = 0, ly = 0;
    // A bone's x and y are relative to its parent, so the world position is converted into the
    // parent's space before it is stored.
    space->worldToLocal(wx, wy, lx, ly);
    bone->x = lx;
    bone->y = ly;
  }
  dirty_ = true;
  return true;
}

// ---- bounds and hit tests ------------------------------------------------------------

bool CSkeletonInstance::GetBoundsBox(float* min_x, float* min_y, float* max_x, float* max_y) {
  // Refreshed first, as bones may have changed since the last Update. When there are no bounds the
  // outputs are left untouched.
  UpdateBounds();
  if (!HasBounds()) return false;
  *min_x = bounds_->minX;
  *min_y = bounds_->minY;
  *max_x = bounds_->maxX;
  *max_y = bounds_->maxY;
  return true;
}

int32_t CSkeletonInstance::GetNumBounds() {
  UpdateBounds();
  return bounds_ != nullptr ? static_cast<int32_t>(bounds_->count()) : 0;
}

bool CSkeletonInstance::GetBound(int32_t index, std::string* name, std::vector<float>* points) {
  if (bounds_ == nullptr || index < 0) return false;
  // Which boxes are active can change with the attachments shown, so the index is checked against
  // the count only after the refresh. The points come out as one flat list of x, y pairs.
  UpdateBounds();
  if (static_cast<size_t>(index) >= bounds_->count()) return false;
  *name = bounds_->boundingBox(static_cast<size_t>(index))->name.c_str();
  const skel::PodArray<float>& p = bounds_->polygonAt(static_cast<size_t>(index));
  points->assign(p.data(), p.data() + p.size());
  return true;
}

// Takes a point in the same space as the skeleton's position; the instance's angle is already in
// the polygons. Unlike GetBoundsBox, this and the other collision tests do not refresh them.
bool CSkeletonInstance::CollidePoint(float px, float py) const {
  if (!HasBounds()) return false;
  for (size_t i = 0; i < bounds_->count(); ++i)
    if (skel::SkeletonBounds::polygonContainsPoint(bounds_->polygonAt(i), px, py)) return true;
  return false;
}

bool CSkeletonInstance::CollideLine(float x1, float y1, float x2, float y2) const {
  if (!HasBounds()) return false;
  for (size_t i = 0; i < bounds_->count(); ++i)
    if (skel::SkeletonBounds::polygonIntersectsSegment(bounds_->polygonAt(i), x1, y1, x2, y2)) return true;
  return false;
}

// Tries a diagonal before the four sides, since it can meet a polygon that lies wholly inside the
// rectangle and touches none of its sides.
bool CSkeletonInstance::CollideRectangle(float x1, float y1, float x2, float y2) const {
  return CollideLine(x1, y1, x2, y2) || CollideLine(x1, y1, x2, y1) || CollideLine(x2, y1, x2, y2) ||
         CollideLine(x2, y2, x1, y2) || CollideLine(x1, y2, x1, y1);
}

namespace {

// The ellipse test's rounding of whether it holds a point.
inline bool InEllipse(float px, float py, float cx, float cy, float rx, float ry) {
  // Dividing by the radii maps the ellipse to a circle of radius 1 about the origin. Both radii
  // must be above zero, which CollideEllipse checks, and a point on the rim counts as inside.
  const float ex = (px - cx) / rx, ey = (py - cy) / ry;
  return ex * ex + ey * ey <= 1;
}

// The first integer of [lo, hi] whose test holds, for a test that holds
// from some point of the range on (hi + 1 when it never does).
template <typename Test>
int64_t FirstHolding(int64_t lo, int64_t hi, Test holds) {
  if (lo > hi) return hi;
  // When hi is already the largest integer, hi itself comes back although the test fails there, so
  // a caller that needs certainty has to test the result again.
  if (!holds(hi)) return hi + (hi < INT64_MAX ? 1 : 0);
  // Halves the range while keeping the test true at hi. For 10 to 17 and a test that holds from 13
  // on, it tries 13, 11 and 12, and ends at 13.
  while (lo < hi) {
    // The distance is taken in unsigned numbers because a wide range overflows a signed one: from
    // -6e18 to 6e18 is 1.2e19.
    const int64_t mid = lo + static_cast<int64_t>((static_cast<uint64_t>(hi) - static_cast<uint64_t>(lo)) / 2);
    if (holds(mid)) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  return lo;
}

// Boxes of more rows than this are tested as continuous regions: at such
// sizes the lattice's gaps are far below what the polygons' floats tell.
constexpr uint64_t kEllipseLatticeRows = uint64_t{1} << 16;

// Whether the ellipse and the polygon share a point (the polygon in the
// ellipse's unit-circle frame: a corner inside it, its centre inside the
// polygon, or an edge passing within the radius).
bool EllipseMeetsPolygon(const skel::PodArray<float>& polygon, float cx, float cy, float rx, float ry) {
  const size_t n = polygon.size() / 2;
  if (n == 0) return false;
  bool inside = false;
  for (size_t i = 0, j = n - 1; i < n; j = i++) {
    const double ui = (static_cast<double>(polygon[2 * i]) - cx) / rx;
    const double vi = (static_cast<double>(polygon[2 * i + 1]) - cy) / ry;
    const double uj = (static_cast<double>(polygon[2 * j]) - cx) / rx;
    const double vj = (static_cast<double>(polygon[2 * j + 1]) - cy) / ry;
    if (ui * ui + vi * vi <= 1) return true;
    // Counts the edges that cross the ray from the centre to the right; an odd number puts the
    // centre inside. The two v values lie on different sides of 0 here, so their difference is
    // never zero.
    if ((vi < 0) != (vj < 0) && 0 < ui + (0 - vi) * (uj - ui) / (vj - vi)) inside = !inside;
    const double du = uj - ui, dv = vj - vi, length = du * du + dv * dv;
    if (length > 0) {
      // Finds the point of the edge nearest to the centre, with t held to the edge's ends. The
      // value named length is the squared length; an edge of no length is skipped, as its corner
      // has been tested already.
      const double t = std::clamp(-(ui * du + vi * dv) / length, 0.0, 1.0);
      const double pu = ui + t * du, pv = vi + t * dv;
      if (pu * pu + pv * pv <= 1) return true;
    }
  }
  return inside;
}

}  // namespace

bool CSkeletonInstance::CollideEllipse(float x1, float y1, float x2, float y2) const {
  if (!HasBounds()) return false;
  const float cx = (x1 + x2) / 2, cy = (y1 + y2) / 2, rx = (x2 - x1) / 2, ry = (y2 - y1) / 2;
  // A NaN corner holds no point (nor does a NaN radius).
  if (!(rx > 0) || !(ry > 0)) return false;
  // Only the part of the ellipse's box that overlaps the skeleton's box is searched. If they do
  // not overlap, one of the ranges comes out reversed and the test ends.
  const auto left = Held_Int64(std::max(std::min(x1, x2), bounds_->minX));
  const auto right = Held_Int64(std::min(std::max(x1, x2), bounds_->maxX));
  const auto top = Held_Int64(std::max(std::min(y1, y2), bounds_->minY));
  const auto bottom = Held_Int64(std::min(std::max(y1, y2), bounds_->maxY));
  if (left > right || top > bottom) return false;
  // The difference is taken unsigned for the same reason as in FirstHolding. Beyond the limit,
  // going through the rows one by one would also take too long.
  if (static_cast<uint64_t>(bottom) - static_cast<uint64_t>(top) >= kEllipseLatticeRows) {
    for (size_t k = 0; k < bounds_->count(); ++k)
      if (EllipseMeetsPolygon(bounds_->polygonAt(k), cx, cy, rx, ry)) return true;
    return false;
  }
  // Every integer point of the box inside the ellipse is a candidate. Row by
  // row: the ellipse holds a run of the row's columns (its test only grows
  // towards the centre column), and a polygon holds the points left of an
  // odd number of its edges' crossings of the row, runs between crossings.
  std::vector<float> crossings;
  for (int64_t j = top;; ++j) {
    const auto py = static_cast<float>(j);
    auto holds = [&](int64_t i) { return InEllipse(static_cast<float>(i), py, cx, cy, rx, ry); };
    // The columns on either side of the centre are the row's best candidates, for example 10 and
    // 11 for a centre at 10.5. If neither lies in the ellipse, no column of this row does.
    // Clamping picks the nearest allowed column when the centre is outside the range.
    const int64_t near_left = std::clamp(Held_Int64(std::floor(cx)), left, right);
    const int64_t near_right = std::clamp(Held_Int64(std::ceil(cx)), left, right);
    const int64_t middle = holds(near_left) ? near_left : near_right;
    if (holds(middle)) {
      // The test turns true on the way to the middle and false after it, so the right end is found
      // with the opposite test, less one. For a centre of 10 and a radius of 3 on the centre row,
      // the run is 7 to 13.
      const int64_t from = FirstHolding(left, middle, holds);
      auto outside = [&](int64_t i) { return !holds(i); };
      const int64_t to = outside(right) ? FirstHolding(middle, right, outside) - 1 : right;
      for (size_t k = 0; k < bounds_->count(); ++k) {
        const skel::PodArray<float>& p = bounds_->polygonAt(k);
        const size_t n = p.size() / 2;
        crossings.clear();
        for (size_t a = 0, b = n - 1; a < n; b = a++) {
          const float xa = p[2 * a], ya = p[2 * a + 1], xb = p[2 * b], yb = p[2 * b + 1];
          // Comparing with a strict less-than on both ends counts a corner lying on the row once
          // for the two edges that pass through it. It also leaves out horizontal edges, so the
          // division below never has a zero divisor.
          if ((ya < py) != (yb < py)) {
            const float c = xa + (py - ya) * (xb - xa) / (yb - ya);
            if (!std::isnan(c)) crossings.push_back(c);  // no point lies left of NaN
          }
        }
        std::sort(crossings.begin(), crossings.end());
        const size_t m = crossings.size();
        // Between the t-th and the next crossing, m - t of them lie right.
        for (size_t t = 0; t <= m; ++t) {
          // An even number of crossings to the right means the run is outside. With crossings at 2
          // and 8 only the run between them is kept: t = 0 has two to its right, t = 1 has one and
          // t = 2 has none.
          if ((m - t) % 2 == 0) continue;
          const float low = t == 0 ? -HUGE_VALF : crossings[t - 1];
          const float high = t == m ? HUGE_VALF : crossings[t];
          const int64_t first = FirstHolding(from, to, [&](int64_t i) { return static_cast<float>(i) >= low; });
          // The column found is tested again, because FirstHolding may return a value past the run
          // or one where its test fails. The run includes its low end but not its high end.
          if (first <= to && static_cast<float>(first) >= low && static_cast<float>(first) < high) return true;
        }
      }
    }
    // The end is tested here and not in the loop's head, so j is never raised past bottom, which
    // could overflow at the largest integer.
    if (j == bottom) break;
  }
  return false;
}

// Tests each edge of the other skeleton's polygons against this one's. Both sets are used as their
// last UpdateBounds left them, so both skeletons need to be up to date.
bool CSkeletonInstance::CollideSkeleton(const CSkeletonInstance& other) const {
  if (!HasBounds() || !other.HasBounds()) return false;
  for (size_t i = 0; i < other.bounds_->count(); ++i) {
    const skel::PodArray<float>& p = other.bounds_->polygonAt(i);
    const size_t n = p.size() / 2;
    if (n == 0) continue;
    for (size_t k = 0; k < n; ++k) {
      // The modulo closes the polygon: with 4 corners, the edge starting at corner 3 ends at
      // corner 0.
      const size_t m = (k + 1) % n;
      if (CollideLine(p[2 * k], p[2 * k + 1], p[2 * m], p[2 * m + 1])) return true;
    }
  }
  return false;
}
