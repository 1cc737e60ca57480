// An instance's bounding box and the setters that move it: the box from the
// mask sprite (unrotated, rotated, nine-slice, whole-pixel), its lazy
// recomputation, the mask, image, scale and angle setters, the oriented quad
// of the shape tests and the skeleton-animation states.
#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "services/game_options.h"
#include "sprite/sprite.h"
#include "sprite/sprite_sequence_calls.h"
#include "sprite/sprite_table.h"
#include "world/bounding_box.h"
#include "world/collision_tree.h"
#include "world/instance.h"
#include "world/instance_skeleton.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// Only marks; the recomputation waits for the next reader, such as GetBoundingBox, so several
// setters in a row cost one computation.
void MarkBox(CInstance* instance) {
  instance->m_instanceFlags |= INSTANCE_FLAG_BBOX_DIRTY;
  instance->MarkBBoxDirty();
}

// Nearest integer, ties to even.
float Nearest(float v) { return nearbyintf(v); }

// Clears as well as sets, so that a change from a precise mask to another kind leaves no old flag
// behind.
void SetPreciseFlag(CInstance* instance, const CSprite* mask) {
  if (mask->collisionKind == SPRITE_COLLISION_PRECISE) {
    instance->m_instanceFlags |= INSTANCE_FLAG_PRECISE;
  } else {
    instance->m_instanceFlags &= ~static_cast<uint32_t>(INSTANCE_FLAG_PRECISE);
  }
}

// Works on edges where right and bottom lie one past the last pixel, hence the + 1. With columns 0
// to 15, xoffset 8, image_xscale 2 and x 100, left is (0 - 8) * 2 + 100 = 84 and right is 2 * 16 +
// 84 = 116, or 115 with whole_pixel.
void UnrotatedBox(CInstance* instance, const CSprite* sprite, bool whole_pixel) {
  // GetScaledBBox has already applied the scale, so only the position is added, and the rounding
  // below is not reached.
  if (sprite->IsNineSlice()) {
    SpriteBox box;
    sprite->GetScaledBBox(&box, instance->image_xscale, instance->image_yscale);
    instance->bbox_left = instance->x + box.left;
    instance->bbox_top = instance->y + box.top;
    instance->bbox_right = instance->x + box.right;
    instance->bbox_bottom = instance->y + box.bottom;
    return;
  }
  const float l = sprite->bbox_left;
  const float t = sprite->bbox_top;
  const float r = sprite->bbox_right;
  const float b = sprite->bbox_bottom;
  float left = (l - static_cast<float>(sprite->xoffset)) * instance->image_xscale + instance->x;
  float right = instance->image_xscale * (r - l + 1.0f) + left;
  float top = (t - static_cast<float>(sprite->yoffset)) * instance->image_yscale + instance->y;
  float bottom = instance->image_yscale * (b - t + 1.0f) + top;
  if (whole_pixel) {
    left = Nearest(left);
    right = Nearest(right);
    top = Nearest(top);
    bottom = Nearest(bottom);
  }
  // A negative scale mirrors the box: with image_xscale -2 the example above gives left 116 and
  // right 84. The swap must come before the whole-pixel step, which has to shorten the real right
  // and bottom edges.
  if (left > right) std::swap(left, right);
  if (top > bottom) std::swap(top, bottom);
  if (whole_pixel) {
    // Makes the edges inclusive again, after rounding, so 84 to 116 becomes 84 to 115.
    right -= 1.0f;
    bottom -= 1.0f;
  }
  instance->bbox_left = left;
  instance->bbox_top = top;
  instance->bbox_right = right;
  instance->bbox_bottom = bottom;
}

// The exact axis-aligned hull of the local box turned counter-clockwise on
// screen (y down): a local point (px, py) lands at (x + c px + s py,
// y - s px + c py).
void RotatedBox(CInstance* instance, const CSprite* sprite, bool whole_pixel) {
  // The local box relative to the sprite's origin, scaled but neither turned nor moved.
  float min_x, max_x, min_y, max_y;
  if (sprite->IsNineSlice()) {
    SpriteBox box;
    sprite->GetScaledBBox(&box, instance->image_xscale, instance->image_yscale);
    min_x = box.left;
    min_y = box.top;
    max_x = box.right;
    max_y = box.bottom;
    // The 1 added here is taken off again after the turn and the rounding, as it is for plain
    // sprites.
    if (whole_pixel) {
      max_x += 1.0f;
      max_y += 1.0f;
    }
  } else {
    const float l = sprite->bbox_left;
    const float t = sprite->bbox_top;
    const float r = sprite->bbox_right;
    const float b = sprite->bbox_bottom;
    const float ox = static_cast<float>(sprite->xoffset);
    const float oy = static_cast<float>(sprite->yoffset);
    // A negative scale leaves min_x above max_x. That does no harm, since the hull below takes
    // std::min and std::max over both products.
    min_x = (std::min(l, r) - ox) * instance->image_xscale;
    max_x = (std::max(l, r) - ox + 1.0f) * instance->image_xscale;
    min_y = (std::min(t, b) - oy) * instance->image_yscale;
    max_y = (std::max(t, b) - oy + 1.0f) * instance->image_yscale;
  }
  const double a = static_cast<double>(instance->image_angle) * kPi / 180.0;
  const float c = static_cast<float>(std::cos(a));
  const float s = static_cast<float>(std::sin(a));
  // Each screen coordinate is a term in px plus a term in py, so their extremes can be found
  // separately and added, without visiting four corners. For a local box of -8 to 24 by -4 to 4 at
  // (100, 100) turned 90 degrees, c is about 0 and s is 1: left 96, right 104, top 100 - 24 = 76,
  // bottom 108.
  float left = instance->x + std::min(c * min_x, c * max_x) + std::min(s * min_y, s * max_y);
  float right = instance->x + std::max(c * min_x, c * max_x) + std::max(s * min_y, s * max_y);
  float top = instance->y + std::min(c * min_y, c * max_y) - std::max(s * min_x, s * max_x);
  float bottom = instance->y + std::max(c * min_y, c * max_y) - std::min(s * min_x, s * max_x);
  if (whole_pixel) {
    left = Nearest(left);
    top = Nearest(top);
    right = Nearest(right) - 1.0f;
    bottom = Nearest(bottom) - 1.0f;
  }
  instance->bbox_left = left;
  instance->bbox_top = top;
  instance->bbox_right = right;
  instance->bbox_bottom = bottom;
}

}  // namespace

// Tries the skeleton's polygons first, then the mask sprite, and last a single point. Each path
// clears the dirty flag, so later reads through GetBoundingBox cost nothing until a setter marks
// the box again.
void Compute_BoundingBox(CInstance* instance, bool update_tree) {
  if (instance == nullptr) return;
  // Taken before any branch overwrites the fields, because Collision_UpdateInstance needs the old
  // edges along with the new ones.
  const float prev_left = instance->bbox_left;
  const float prev_top = instance->bbox_top;
  const float prev_right = instance->bbox_right;
  const float prev_bottom = instance->bbox_bottom;
  // An instance colliding through its skeleton takes the box of its
  // bounding polygons.
  if (instance->UsesSkeletonCollision()) {
    SpriteBox box;
    // The current skeleton instance is shared state. The earlier value is put back whether or not
    // a box came out, so an outer user of it is not disturbed.
    CInstance* previous = CInstance::GetCurrentSkeletonInstance();
    CInstance::SetCurrentSkeletonInstance(instance);
    const bool posed = SkeletonState_GetMinMax(instance->GetCollisionSkeleton(), instance, &box);
    CInstance::SetCurrentSkeletonInstance(previous);
    // When the skeleton yields no box, control falls through to the mask sprite's rectangle.
    if (posed) {
      instance->bbox_left = box.left;
      instance->bbox_top = box.top;
      instance->bbox_right = box.right;
      instance->bbox_bottom = box.bottom;
      instance->m_instanceFlags |= INSTANCE_FLAG_PRECISE;
      instance->m_instanceFlags &= ~static_cast<uint32_t>(INSTANCE_FLAG_BBOX_DIRTY);
      if (update_tree) Collision_UpdateInstance(instance, prev_left, prev_top, prev_right, prev_bottom);
      return;
    }
  }
  const CSprite* mask = instance->MaskSprite();
  if (mask == nullptr) {
    // With no sprite the box shrinks to the instance's position, and the precise flag goes too
    // since there is no mask to test.
    instance->bbox_left = instance->bbox_right = instance->x;
    instance->bbox_top = instance->bbox_bottom = instance->y;
    instance->m_instanceFlags &= ~static_cast<uint32_t>(INSTANCE_FLAG_PRECISE | INSTANCE_FLAG_BBOX_DIRTY);
    return;
  }
  const bool whole_pixel = GameOptions_Has(kOptionWholePixelBoxes);
  // Only an angle of exactly 0 takes the simpler path; 360 goes through RotatedBox and its
  // trigonometry.
  if (instance->image_angle == 0.0f) {
    UnrotatedBox(instance, mask, whole_pixel);
  } else {
    RotatedBox(instance, mask, whole_pixel);
  }
  SetPreciseFlag(instance, mask);
  instance->m_instanceFlags &= ~static_cast<uint32_t>(INSTANCE_FLAG_BBOX_DIRTY);
  if (update_tree) Collision_UpdateInstance(instance, prev_left, prev_top, prev_right, prev_bottom);
}

// The instance must not be null here: the flag is read before Compute_BoundingBox makes its own
// check.
void Compute_BoundingBoxWhenDirty(CInstance* instance) {
  if (instance->m_instanceFlags & INSTANCE_FLAG_BBOX_DIRTY) Compute_BoundingBox(instance, true);
}

InstanceBBox CInstance::GetBoundingBox() {
  Compute_BoundingBoxWhenDirty(this);
  return InstanceBBox{bbox_left, bbox_top, bbox_right, bbox_bottom};
}

// Goes further than GetBoundingBox, which trusts a clear dirty flag and would return the box of an
// earlier pose for an animated skeleton.
void CInstance::RefreshBoundingBox() {
  if (m_instanceFlags & INSTANCE_FLAG_BBOX_DIRTY) {
    Compute_BoundingBox(this, true);
    return;
  }
  // A skeleton's pose changes with its animation: its box is taken again.
  if (UsesSkeletonCollision()) Compute_BoundingBox(this, true);
}

// A negative mask_index means the instance's own sprite serves as mask. An index of 0 or more is
// used as it is, with no second try on sprite_index.
CSprite* CInstance::MaskSprite() const { return Sprite_Get(mask_index >= 0 ? mask_index : sprite_index); }

void CInstance::SetMaskIndex(int32_t index) {
  // Setting the same mask again keeps a computed box valid.
  if (index == mask_index) return;
  MarkBox(this);
  mask_index = index;
}

// Marks no box, since the sprite box functions above do not read image_index.
void CInstance::SetImageIndex(float value) {
  // A sprite's own sequence: the head moves into the keyframe the index
  // names (its fraction into the keyframe's span).
  const CSprite* sprite = Sprite_Get(sprite_index);
  if (sprite != nullptr && sprite->sequence != nullptr) {
    SpriteSequenceInfo info;
    SpriteSequence_GetInfo(sprite->sequence, &info);
    // NaN and the infinities name no keyframe: the head stays.
    if (info.framesTrack && info.keyCount > 0 && std::isfinite(value)) {
      // The whole part picks the keyframe and the fraction runs through its span. A wrapped value
      // of 1.5 with keyframe 1 starting at 10 and spanning 4 puts the head at 0.5 * 4 + 10 = 12.
      const float a = Math_WrapFloat(value, static_cast<float>(info.keyCount));
      const float k = std::trunc(a);
      float start = 0.0f, span = 0.0f;
      if (SpriteSequence_FramesKey(sprite->sequence, static_cast<int32_t>(k), &start, &span)) {
        m_sequenceHeadPosition = (a - k) * span + start;
      }
    }
  }
  // Stored as given: the wrapping above serves the head position only.
  image_index = value;
}

void CInstance::SetImageXScale(float value) {
  // An unchanged value leaves the box clean and avoids a recomputation. NaN never equals itself,
  // so it passes this test each time.
  if (value == image_xscale) return;
  image_xscale = value;
  UpdatePlainDrawFlag();
  MarkBox(this);
}

void CInstance::SetImageYScale(float value) {
  if (value == image_yscale) return;
  image_yscale = value;
  UpdatePlainDrawFlag();
  MarkBox(this);
}

void CInstance::SetImageAngle(float value) {
  if (value == image_angle) return;
  image_angle = value;
  UpdatePlainDrawFlag();
  MarkBox(this);
}

// Alpha and blend have no part in the box, so these two setters refresh the draw flag without
// marking it.
void CInstance::SetImageAlpha(float value) {
  image_alpha = value;
  UpdatePlainDrawFlag();
}

void CInstance::SetImageBlend(uint32_t value) {
  image_blend = value;
  UpdatePlainDrawFlag();
}

// Gives the four turned corners themselves where RotatedBox gives their hull. It works in double
// from the current fields, without whole-pixel rounding, and neither reads nor clears the dirty
// flag.
ShapeQuad CInstance::GetOrientedBox() const {
  ShapeQuad quad;
  const CSprite* sprite = MaskSprite();
  if (sprite == nullptr) {
    // All four corners fall on one point, shifted by the same half pixel as the normal case.
    for (ShapePoint& corner : quad.corner) corner = {x - 0.5, y - 0.5};
    return quad;
  }
  double l, t, r, b;
  if (sprite->IsNineSlice()) {
    SpriteBox box;
    sprite->GetScaledBBox(&box, image_xscale, image_yscale);
    l = box.left;
    t = box.top;
    r = box.right;
    b = box.bottom;
  } else {
    const double ox = sprite->xoffset;
    const double oy = sprite->yoffset;
    l = (std::min(sprite->bbox_left, sprite->bbox_right) - ox) * image_xscale;
    r = (std::max(sprite->bbox_left, sprite->bbox_right) - ox + 1.0) * image_xscale;
    t = (std::min(sprite->bbox_top, sprite->bbox_bottom) - oy) * image_yscale;
    b = (std::max(sprite->bbox_top, sprite->bbox_bottom) - oy + 1.0) * image_yscale;
  }
  // The negated angle turns the usual rotation formula into the one RotatedBox uses: both place a
  // local point at x + cos * px + sin * py of the image angle.
  const double a = -static_cast<double>(image_angle) * kPi / 180.0;
  const double c = std::cos(a);
  const double s = std::sin(a);
  // Corners go round the box in order, starting at (l, t). A negative scale on one axis reverses
  // the winding, because l and r or t and b are not swapped here.
  const ShapePoint local[4] = {{l, t}, {r, t}, {r, b}, {l, b}};
  for (int i = 0; i < 4; ++i) {
    quad.corner[i].x = x - 0.5 + c * local[i].x - s * local[i].y;
    quad.corner[i].y = y - 0.5 + s * local[i].x + c * local[i].y;
  }
  return quad;
}

// ---- Skeleton-animation states ------------------------------------------------------
// The states live in a table beside the instances (an instance's record
// stays within eight cache lines), made on first use and released with the
// sprite or the instance.

namespace {

// The table owns both states. A pointer and its index change together: a null pointer goes with
// -1.
struct SkeletonStates {
  CSkeletonInstance* sprite = nullptr;  // of sprite_index
  CSkeletonInstance* mask = nullptr;    // of mask_index
  int32_t spriteOf = -1;                // the sprite each was made for
  int32_t maskOf = -1;
};
// Allocated once and never deleted, so instances destroyed during program exit can still look
// themselves up.
std::unordered_map<const CInstance*, SkeletonStates>& StateTable() {
  static auto* table = new std::unordered_map<const CInstance*, SkeletonStates>();
  return *table;
}

// The collision kind of a mask sprite that collides through its skeleton.
constexpr int32_t kSpriteCollisionSkeleton = 3;

bool IsSkeletonSprite(const CSprite* sprite) {
  return sprite != nullptr && sprite->type == SPRITE_TYPE_SKELETON && sprite->skeleton != nullptr;
}

}  // namespace

void InstanceSkeletons_Release(CInstance* instance) {
  auto& table = StateTable();
  if (table.empty()) return;
  const auto it = table.find(instance);
  if (it == table.end()) return;
  // The pointers are copied out and the entry erased before either state is destroyed, so the
  // table never holds a dangling pointer.
  const SkeletonStates states = it->second;
  table.erase(it);
  SkeletonState_Destroy(states.sprite);
  SkeletonState_Destroy(states.mask);
}

void InstanceSkeletons_Copy(CInstance* copy, const CInstance* source) {
  // The copy's own states go first; otherwise the assignment at the end would overwrite their
  // pointers and leak them.
  InstanceSkeletons_Release(copy);
  auto& table = StateTable();
  const auto it = table.empty() ? table.end() : table.find(source);
  if (it == table.end() || copy == source) return;
  const SkeletonStates from = it->second;
  SkeletonStates states;
  states.sprite = SkeletonState_Copy(from.sprite);
  // If the state could not be copied, the index falls back to -1, so no sprite is recorded for a
  // missing state.
  states.spriteOf = states.sprite != nullptr ? from.spriteOf : -1;
  states.mask = SkeletonState_Copy(from.mask);
  states.maskOf = states.mask != nullptr ? from.maskOf : -1;
  if (states.sprite != nullptr || states.mask != nullptr) table[copy] = states;
}

// Starts again from begin() each round, because Release erases the entry and would invalidate an
// iterator held across it.
void InstanceSkeletons_ReleaseAll() {
  auto& table = StateTable();
  while (!table.empty()) InstanceSkeletons_Release(const_cast<CInstance*>(table.begin()->first));
}

// Empties the entries without erasing them, which keeps the loop's iteration valid. A later
// GetSkeletonInstance or GetMaskSkeletonInstance finds null and makes a new state if the sprite
// still allows it.
void InstanceSkeletons_ReleaseMadeFrom(const CSkeletonSprite* skeleton) {
  for (auto& [instance, states] : StateTable()) {
    (void)instance;
    if (SkeletonState_MadeFrom(states.sprite, skeleton)) {
      SkeletonState_Destroy(states.sprite);
      states.sprite = nullptr;
      states.spriteOf = -1;
    }
    if (SkeletonState_MadeFrom(states.mask, skeleton)) {
      SkeletonState_Destroy(states.mask);
      states.mask = nullptr;
      states.maskOf = -1;
    }
  }
}

// The answer says whether the current sprite is a skeleton, not whether a state exists; none is
// created here.
bool CInstance::ValidateSkeletonInstance() {
  // A state of a sprite that is no longer the instance's (or no longer a
  // skeleton) goes.
  auto& table = StateTable();
  const auto it = table.empty() ? table.end() : table.find(this);
  // Compared at each use, so changing sprite_index needs no notice to the table. A state made for
  // sprite 5 is destroyed here once sprite_index is 7, and GetSkeletonInstance then makes one for
  // 7.
  if (it != table.end() && it->second.sprite != nullptr &&
      (it->second.spriteOf != sprite_index || !IsSkeletonSprite(Sprite_Get(sprite_index)))) {
    SkeletonState_Destroy(it->second.sprite);
    it->second.sprite = nullptr;
    it->second.spriteOf = -1;
  }
  return IsSkeletonSprite(Sprite_Get(sprite_index));
}

// Validation must come first: it clears a state of another sprite, so a non-null pointer below
// belongs to sprite_index. If creation gives null, the next call tries again.
CSkeletonInstance* CInstance::GetSkeletonInstance() {
  if (!ValidateSkeletonInstance()) return nullptr;
  SkeletonStates& states = StateTable()[this];
  if (states.sprite == nullptr) {
    states.sprite = SkeletonState_Create(Sprite_Get(sprite_index));
    states.spriteOf = sprite_index;
  }
  return states.sprite;
}

CSkeletonInstance* CInstance::GetMaskSkeletonInstance() {
  if (mask_index < 0) return nullptr;
  const CSprite* mask = Sprite_Get(mask_index);
  auto& table = StateTable();
  const auto it = table.empty() ? table.end() : table.find(this);
  // Done before the skeleton test below, so a change to an ordinary mask sprite also frees the old
  // state.
  if (it != table.end() && it->second.mask != nullptr && (it->second.maskOf != mask_index || !IsSkeletonSprite(mask))) {
    SkeletonState_Destroy(it->second.mask);
    it->second.mask = nullptr;
    it->second.maskOf = -1;
  }
  if (!IsSkeletonSprite(mask)) return nullptr;
  SkeletonStates& states = table[this];
  if (states.mask == nullptr) {
    states.mask = SkeletonState_Create(mask);
    states.maskOf = mask_index;
  }
  return states.mask;
}

// A mask takes full precedence: if it is not a skeleton the result is null, even when the
// instance's own sprite is one.
CSkeletonInstance* CInstance::GetCollisionSkeleton() {
  if (mask_index >= 0) return GetMaskSkeletonInstance();
  const CSprite* sprite = Sprite_Get(sprite_index);
  return sprite != nullptr && sprite->type == SPRITE_TYPE_SKELETON ? GetSkeletonInstance() : nullptr;
}

// A skeleton mask answers frame 0, because image_index counts the frames of the instance's own
// sprite. Other masks still use image_index.
float CInstance::GetCollisionFrame() const {
  const CSprite* mask = mask_index >= 0 ? Sprite_Get(mask_index) : nullptr;
  return mask != nullptr && mask->type == SPRITE_TYPE_SKELETON ? 0.0f : image_index;
}

// The two cases differ: the instance's own skeleton sprite qualifies whatever its collision kind,
// while a mask needs that kind as well. The first case may also destroy an outdated state through
// ValidateSkeletonInstance.
bool CInstance::UsesSkeletonCollision() {
  if (mask_index < 0) {
    if (!ValidateSkeletonInstance()) return false;
    const CSprite* sprite = Sprite_Get(sprite_index);
    return sprite != nullptr && sprite->type == SPRITE_TYPE_SKELETON;
  }
  // A mask sprite of collision kind 3 collides through its skeleton.
  const CSprite* mask = Sprite_Get(mask_index);
  return IsSkeletonSprite(mask) && mask->collisionKind == kSpriteCollisionSkeleton;
}
