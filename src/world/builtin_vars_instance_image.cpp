// The sprite and image rows of an instance: sprite and mask index, image
// index, speed, scale, angle, alpha and blend, and the sprite-size reads.
#include "sprite/sprite.h"
#include "sprite/sprite_table.h"
#include "value/arg_getters.h"
#include "world/builtin_vars_instance_internal.h"

namespace vm::bvinst {
namespace {

// The sprite index a value names: a sprite ref's index; a ref of another
// type raises the argument-type error and gives -1 should the report return;
// other kinds are read as a 32-bit integer.
int32_t SpriteIndexOf(const RValue* value) {
  const int64_t ref = ZZGetRef(value, 0, kRefTagSprite, false);
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(ref)));
}

void GetSpriteIndex(CInstance& instance, int32_t, RValue* result) {
  RValue_SetRef(result, kRefTagSprite, instance.sprite_index);
}

bool SetSpriteIndex(CInstance& instance, int32_t, const RValue* value) {
  instance.SetSpriteIndex(SpriteIndexOf(value));
  return true;
}

void GetMaskIndex(CInstance& instance, int32_t, RValue* result) {
  RValue_SetRef(result, kRefTagSprite, instance.mask_index);
}

bool SetMaskIndex(CInstance& instance, int32_t, const RValue* value) {
  instance.SetMaskIndex(SpriteIndexOf(value));
  return true;
}

void GetImageIndex(CInstance& instance, int32_t, RValue* result) {
  RValue_SetReal(result, static_cast<double>(instance.GetImageIndex()));
}

// -1 while the image is animating.
void GetImageSingle(CInstance& instance, int32_t, RValue* result) {
  RValue_SetReal(result, instance.image_speed == 0.0f ? static_cast<double>(instance.GetImageIndex()) : -1.0);
}

// A negative number restarts the animation; any other (NaN included) shows
// that one image and stops.
bool SetImageSingle(CInstance& instance, int32_t, const RValue* value) {
  const float f = FloatOf(value);
  if (f < 0.0f) {
    instance.image_speed = 1.0f;
  } else {
    instance.image_index = f;
    instance.image_speed = 0.0f;
  }
  return true;
}

void GetImageNumber(CInstance& instance, int32_t, RValue* result) {
  RValue_SetReal(result, static_cast<double>(instance.GetImageNumber()));
}

// Sprite size or origin times the instance's scale; 0 without a sprite.
template <int32_t CSprite::*Size, float CInstance::*Scale>
void GetSpriteSize(CInstance& instance, int32_t, RValue* result) {
  const CSprite* sprite = Sprite_Get(instance.sprite_index);
  const float size = sprite ? static_cast<float>(sprite->*Size) * (instance.*Scale) : 0.0f;
  RValue_SetReal(result, static_cast<double>(size));
}

bool SetImageIndex(CInstance& instance, int32_t, const RValue* value) {
  instance.SetImageIndex(FloatOf(value));
  return true;
}

// Scale and angle: a change updates the plain-draw flag and the box.
template <void (CInstance::*Set)(float)>
bool SetTransformPart(CInstance& instance, int32_t, const RValue* value) {
  (instance.*Set)(FloatOf(value));
  return true;
}

bool SetImageAlpha(CInstance& instance, int32_t, const RValue* value) {
  instance.SetImageAlpha(FloatOf(value));
  return true;
}

void GetImageBlend(CInstance& instance, int32_t, RValue* result) {
  RValue_SetReal(result, static_cast<double>(instance.image_blend));
}

bool SetImageBlend(CInstance& instance, int32_t, const RValue* value) {
  instance.SetImageBlend(ZZGetUint32(value, 0));
  return true;
}

}  // namespace

void AddImageRows() {
  Variable_BuiltIn_Add("sprite_index", Getter<GetSpriteIndex>, Setter<SetSpriteIndex>);
  Variable_BuiltIn_Add("image_index", Getter<GetImageIndex>, Setter<SetImageIndex>);
  Variable_BuiltIn_Add("image_single", Getter<GetImageSingle>, Setter<SetImageSingle>);
  Variable_BuiltIn_Add("image_number", Getter<GetImageNumber>, nullptr);
  Variable_BuiltIn_Add("sprite_width", Getter<GetSpriteSize<&CSprite::width, &CInstance::image_xscale>>,
                       nullptr);
  Variable_BuiltIn_Add("sprite_height", Getter<GetSpriteSize<&CSprite::height, &CInstance::image_yscale>>,
                       nullptr);
  Variable_BuiltIn_Add("sprite_xoffset",
                       Getter<GetSpriteSize<&CSprite::xoffset, &CInstance::image_xscale>>, nullptr);
  Variable_BuiltIn_Add("sprite_yoffset",
                       Getter<GetSpriteSize<&CSprite::yoffset, &CInstance::image_yscale>>, nullptr);
  AddFloatRow<&CInstance::image_xscale>("image_xscale",
                                        Setter<SetTransformPart<&CInstance::SetImageXScale>>);
  AddFloatRow<&CInstance::image_yscale>("image_yscale",
                                        Setter<SetTransformPart<&CInstance::SetImageYScale>>);
  AddFloatRow<&CInstance::image_angle>("image_angle",
                                       Setter<SetTransformPart<&CInstance::SetImageAngle>>);
  AddFloatRow<&CInstance::image_alpha>("image_alpha", Setter<SetImageAlpha>);
  Variable_BuiltIn_Add("image_blend", Getter<GetImageBlend>, Setter<SetImageBlend>);
  AddFloatRow<&CInstance::image_speed>("image_speed",
                                       Setter<SetFloat<&CInstance::image_speed>>);
  Variable_BuiltIn_Add("mask_index", Getter<GetMaskIndex>, Setter<SetMaskIndex>);
}

}  // namespace vm::bvinst
