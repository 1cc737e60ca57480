// A posed skeleton of a skeleton sprite's data: one per instance showing
// the sprite (made on first use), or a temporary one for the draws that
// pose a skeleton without an instance. It turns the instance's image index
// (a frame number) into animation time, keeps the bounding polygons of the
// last pose, and passes the animation's events to the owner instance as the
// Other events 58 ("Animation Update") and 59 (an animation event, its
// values in the event_data map).
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "skeleton/runtime/animation_state.h"
#include "skeleton/runtime/bounds.h"
#include "skeleton/runtime/skeleton.h"

class CInstance;
class CSprite;
class CSkeletonSprite;
class CSkeletonSkin;

// Other-event subtypes.
constexpr int32_t kSkeletonEventAnimationUpdate = 58;
constexpr int32_t kSkeletonEventAnimationEvent = 59;

class CSkeletonInstance {
 public:
  explicit CSkeletonInstance(const CSkeletonSprite* sprite);
  ~CSkeletonInstance() { Free(); }
  CSkeletonInstance(const CSkeletonInstance&) = delete;
  CSkeletonInstance& operator=(const CSkeletonInstance&) = delete;

  void Init(skel::SkeletonData* data);
  void Free();
  // This state as a copy of another: its animation on track 0, skin, slot
  // attachments, mixes, collision-draw flag and pose.
  void CopyFrom(const CSkeletonInstance& other);

  // Starts the animation on the track by the start rule (an animation
  // without a mix from the one playing starts at once: the track is emptied
  // first). Track 0's animation becomes the current one.
  void StartAnimation(int32_t track, const skel::Animation* animation, bool loop, CInstance* instance = nullptr);
  // By name (none on track 0: the first animation). On track 0 true when the
  // new entry mixes, false when it started at once or was not found.
  bool SetAnimation(const char* name, int32_t track, bool loop, CInstance* instance);
  void SetMix(const char* from, const char* to, float duration);
  // Drops a worn skin object first. No name: the default skin. The current
  // skin's name changes nothing; a name no skin has leaves the skeleton
  // without a skin. The slots return to their setup pose.
  void SetSkin(const char* name);
  // Wears a skin object (held while worn): nothing when its skin is the one
  // on, or when it was made from another skeleton's data.
  void SetSkinObject(CSkeletonSkin* skin);
  CSkeletonSkin* SkinObject() const { return skinObject_; }
  // The skin object is going away while worn: the skeleton wears no skin.
  void ForgetSkinObject(const CSkeletonSkin* skin);
  std::string GetSkinName() const;
  void ClearTrack(int32_t track);
  std::string GetTrackAnimationName(int32_t track) const;
  float GetTrackFrame(int32_t track) const;
  void SetTrackFrame(int32_t track, float frame);
  float GetTrackDurationFrames(int32_t track, const CSprite* sprite) const;
  bool IsTrackLooping(int32_t track) const;
  bool IsTrackFinished(int32_t track) const;

  // Applies the frame and transform (see the algorithm in the .cpp); true
  // when it applied. With an instance the Other event 58 follows.
  bool Update(float frame, float x, float y, float xscale, float yscale, float angle, CInstance* instance,
              const CSprite* sprite);
  // World transform, bounding polygons (rotated by -last angle about the
  // skeleton position) and their box.
  void UpdateBounds();

  // ---- queries and edits
  bool SetAttachment(const char* slot, const char* attachment);  // "" or null: none
  std::string GetAttachment(const char* slot) const;             // "" for none
  // The bone's state / setup values into an existing ds_map; false for an
  // unknown bone or map.
  bool GetBoneState(const char* bone, int32_t map, float image_angle) const;
  bool SetBoneState(const char* bone, int32_t map, float image_angle);
  bool GetBoneData(const char* bone, int32_t map) const;
  bool SetBoneData(const char* bone, int32_t map);

  // ---- custom attachments: region attachments of the instance's own, each
  // over a one-page, one-region atlas on a borrowed texture
  // A region attachment of the texture's part (u, v from left, top to right,
  // bottom); a duplicate name raises "Custom attachment with name '%s'
  // already exists" unless replacing, when the new one takes the old one's
  // place and slots. False when the attachment cannot be made.
  bool CreateAttachment(const char* name, const char* page_name, int32_t texture, int32_t width, int32_t height,
                        float left, float top, float right, float bottom, float x, float y, float xscale,
                        float yscale, float rotation, const float colour[4], bool replace);
  // From a bitmap sprite's frame (its origin made relative to the frame's
  // trimmed image); false with "ERROR: Sprite '%s' is not valid for use as an
  // attachment" for a sprite without page frames.
  bool CreateSpriteAttachment(const char* name, const CSprite* sprite, int32_t frame, float xorigin, float yorigin,
                              float xscale, float yscale, float rotation, uint32_t colour, float alpha,
                              bool replace);
  bool DestroyAttachment(const char* name);
  bool HasCustomAttachment(const char* name) const { return FindCustom(name) >= 0; }

  // ---- bounds and hit tests (room coordinates, the last pose)
  bool GetBoundsBox(float* min_x, float* min_y, float* max_x, float* max_y);
  int32_t GetNumBounds();
  bool GetBound(int32_t index, std::string* name, std::vector<float>* points);
  bool CollidePoint(float px, float py) const;
  bool CollideLine(float x1, float y1, float x2, float y2) const;
  bool CollideRectangle(float x1, float y1, float x2, float y2) const;
  bool CollideEllipse(float x1, float y1, float x2, float y2) const;
  bool CollideSkeleton(const CSkeletonInstance& other) const;
  bool HasBounds() const { return bounds_ != nullptr && bounds_->count() > 0; }

  skel::Skeleton* Skeleton() const { return skeleton_; }
  skel::AnimationState* State() const { return state_; }
  skel::SkeletonData* Data() const { return data_; }
  const skel::Animation* CurrentAnimation() const { return current_; }
  skel::SkeletonBounds* Bounds() const { return bounds_; }
  float LastFrame() const { return lastFrame_; }
  float LastAngle() const { return lastAngle_; }
  int32_t Direction() const { return direction_; }
  void SetDirection(int32_t d) { direction_ = d; }
  void MarkDirty() { dirty_ = true; }
  bool drawCollision = false;

 private:
  float lastFrame_ = 0;
  int32_t direction_ = 0;
  bool dirty_ = false;
  float lastAngle_ = 0;
  skel::Skeleton* skeleton_ = nullptr;
  skel::SkeletonBounds* bounds_ = nullptr;
  const skel::Animation* current_ = nullptr;
  skel::AnimationState* state_ = nullptr;
  skel::AnimationStateData* stateData_ = nullptr;
  skel::SkeletonData* data_ = nullptr;
  CSkeletonSkin* skinObject_ = nullptr;  // held while worn
  void DropSkinObject();
  bool hasBoxes_ = false;  // some skin holds a bounding box (else no polygons to rebuild)
  int32_t FindCustom(const char* name) const;
  void FreeCustom(size_t index);
  // The custom attachments and the atlas behind each (parallel), and each
  // one's place by name (a state may be given very many).
  std::vector<skel::RegionAttachment*> customAttachments_;
  std::vector<skel::Atlas*> customAtlases_;
  std::unordered_map<std::string, size_t> customPlaces_;
};

// While a hold lives, the states and skeleton sprites that are let go
// (SkeletonState_Destroy, SkeletonSprite_Free) are kept and freed when the
// last hold ends: a pose's Other events run the game's code, which may
// change the instance's sprite, release its states or delete the sprite
// while the pose still uses them.
class SkeletonUseHold {
 public:
  SkeletonUseHold();
  ~SkeletonUseHold();
  SkeletonUseHold(const SkeletonUseHold&) = delete;
  SkeletonUseHold& operator=(const SkeletonUseHold&) = delete;
};

// The instance whose skeleton the draws, bounds and events use (the sprite
// code's drawing instance).
void Skeleton_SetOwnerInstance(CInstance* instance);
CInstance* Skeleton_GetOwnerInstance();
