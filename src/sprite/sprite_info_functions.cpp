// Handlers of the sprite information built-in: sprite_get_info builds a new
// plain struct describing one sprite at the moment of the call.
#include <cstdint>
#include <span>

#include "gfx/texture_table.h"
#include "sprite/graphic_functions.h"
#include "sprite/nine_slice.h"
#include "sprite/skeleton_calls.h"
#include "sprite/sprite.h"
#include "sprite/sprite_sequence_calls.h"
#include "sprite/sprite_table.h"
#include "value/arg_getters.h"
#include "value/builtin_stand_in_rows.h"
#include "value/error.h"
#include "value/plain_struct.h"
#include "value/ref_array.h"
#include "value/rvalue.h"
#include "value/script_object.h"

namespace {

constexpr uint32_t kSpriteRefTag = 0x01000001u;

// A new plain struct in the value (null, the value undefined, when none
// could be made).
void SetUndefinedMember(CScriptObject* obj, const char* name) {
  RValue undefined;
  RValue_SetUndefined(&undefined);
  obj->SetMemberValue(name, &undefined, 0);
}

// The sprite argument: a sprite ref or an index naming an occupied slot;
// anything else is reported as an invalid reference (null).
CSprite* SpriteArg(const RValue* args) {
  // The count once the argument is read: a struct's valueOf may add sprites.
  const int32_t index = ZZGetRefIndexIn(
      args, 0, kSpriteRefTag, [] { return RefTable{Sprite_GetCount(), nullptr}; }, false, false);
  const int32_t count = Sprite_GetCount();
  CSprite* sprite = Sprite_Get(index);
  if (sprite == nullptr && index >= 0 && index < count) {
    Error_Raise("%s argument %d invalid reference to (%s) - requested %d max is %d", Builtin_CurrentName(), 1,
                Ref_TypeName(kSpriteRefTag), index, count);
  }
  return sprite;
}

// The frames a bitmap sprite reports: none when it has no page entry for its
// first frame (a sprite without pages included).
int32_t ReportedFrameCount(const CSprite& s) {
  if (s.type != SPRITE_TYPE_BITMAP || s.frameCount <= 0) return s.frameCount;
  return s.tpes.empty() || s.tpes[0] == nullptr ? 0 : s.frameCount;
}

void SetFrameMembers(CScriptObject* frame, const TPE& e) {
  frame->SetMemberReal("x", e.srcX);
  frame->SetMemberReal("y", e.srcY);
  frame->SetMemberReal("w", e.srcW);
  frame->SetMemberReal("h", e.srcH);
  frame->SetMemberReal("x_offset", e.targetX);
  frame->SetMemberReal("y_offset", e.targetY);
  frame->SetMemberReal("crop_width", e.targetW);
  frame->SetMemberReal("crop_height", e.targetH);
  frame->SetMemberReal("original_width", e.boundW);
  frame->SetMemberReal("original_height", e.boundH);
  frame->SetMemberReal("texture", e.texture);
}

// "frames": one struct per reported frame, or the number 0 for none. A frame
// after the first without a page entry is described as its whole texture.
void SetFrames(CScriptObject* info, const CSprite& s, int32_t n) {
  RValue list;
  if (n <= 0) {
    RValue_SetReal(&list, 0);
    info->SetMemberValue("frames", &list, 0);
    return;
  }
  RefArray* frames = Array_Create();
  if (frames == nullptr || !Array_Resize(frames, n)) return;
  for (int32_t i = n - 1; i >= 0; --i) {
    CScriptObject* frame = Struct_NewPlain(Array_ElementAt(frames, i));
    if (frame == nullptr) continue;
    const size_t at = static_cast<size_t>(i);
    TPE entry;
    if (at < s.tpes.size() && s.tpes[at] != nullptr) {
      entry = *s.tpes[at];
    } else {
      entry.srcW = entry.targetW = entry.boundW = static_cast<int16_t>(s.width);
      entry.srcH = entry.targetH = entry.boundH = static_cast<int16_t>(s.height);
      entry.texture = static_cast<int16_t>(at < s.textures.size() ? s.textures[at] : -1);
    }
    SetFrameMembers(frame, entry);
  }
  RValue_SetArray(&list, frames);
  info->SetMemberValue("frames", &list, 0);
}

void F_SpriteGetInfo(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs(argc, args, 1)) return;
  const CSprite* s = SpriteArg(args);
  if (s == nullptr) return;
  const int32_t n = ReportedFrameCount(*s);
  CScriptObject* info = Struct_NewPlain(result);
  if (info == nullptr) return;
  info->SetMemberReal("width", s->width);
  info->SetMemberReal("height", s->height);
  info->SetMemberReal("xoffset", s->xoffset);
  info->SetMemberReal("yoffset", s->yoffset);
  info->SetMemberBool("transparent", s->transparent);
  info->SetMemberBool("smooth", s->smooth);
  info->SetMemberBool("preload", s->preload);
  info->SetMemberReal("type", s->type);
  info->SetMemberReal("bbox_left", s->bbox_left);
  info->SetMemberReal("bbox_top", s->bbox_top);
  info->SetMemberReal("bbox_right", s->bbox_right);
  info->SetMemberReal("bbox_bottom", s->bbox_bottom);
  info->SetMemberString("name", s->name != nullptr ? s->name : "");
  info->SetMemberReal("num_subimages", n);
  // A sprite's own sequence gives its playback speed and speed type.
  double frame_speed = 1.0, frame_type = -1.0;
  if (s->sequence != nullptr) SpriteSequence_Playback(s->sequence, &frame_speed, &frame_type);
  info->SetMemberReal("frame_speed", frame_speed);
  info->SetMemberReal("frame_type", frame_type);
  info->SetMemberBool("use_mask", s->collisionKind == SPRITE_COLLISION_PRECISE);
  info->SetMemberBool("rotated_bounds", s->collisionKind == SPRITE_COLLISION_ROTATED);
  info->SetMemberReal("num_masks", !s->masks.empty() ? s->MaskCount() : s->storedMaskCount);
  if (s->type == SPRITE_TYPE_BITMAP) SetFrames(info, *s, n);
  if (s->type == SPRITE_TYPE_SKELETON && s->skeleton != nullptr) SkeletonSprite_FillInfo(info, s->skeleton);
  // The sprite's own settings object: changes made through it act on the
  // sprite.
  if (s->nineSlice != nullptr) {
    info->SetMemberObject("nineslice", s->nineSlice, 0);
  } else {
    SetUndefinedMember(info, "nineslice");
  }
  SetUndefinedMember(info, "frame_info");
  SetUndefinedMember(info, "messages");
}

constexpr BuiltinStandInRow kRows[] = {
    {"sprite_get_info", 1, F_SpriteGetInfo},
};

}  // namespace

void SpriteInfoFunctions_AppendRows(std::vector<BuiltinStandInRow>& out) {
  BuiltinStandIn_AppendRows<kRows>(out);
}
std::span<const BuiltinStandInRow> SpriteInfoFunctions_Rows() { return BuiltinStandIn_RowsInMemory<kRows>(); }
