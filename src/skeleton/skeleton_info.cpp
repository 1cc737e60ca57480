// sprite_get_info's members of a skeleton sprite: its atlas pages and the
// names, bones and slots of its skeleton data.
#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "skeleton/runtime/animation.h"
#include "skeleton/runtime/skin.h"
#include "skeleton/skeleton_sprite.h"
#include "sprite/skeleton_calls.h"
#include "value/ref_array.h"
#include "value/ref_string.h"
#include "value/rvalue.h"
#include "value/script_object.h"

namespace {

// Turns the value into a plain struct in place and returns its object. If no object resulted, the
// value becomes undefined, so the kind test fails and the caller gets null instead of an object
// value with a null pointer.
CScriptObject* NewStruct(RValue* v) {
  RValue_NewStruct(v);
  Struct_InitPlain(v);
  if (v->pObj == nullptr) RValue_SetUndefined(v);
  return (v->kind & KIND_MASK) == VALUE_OBJECT ? v->pObj : nullptr;
}

// Stores the names as an array member of info. An empty list becomes the real 0 when
// zero_when_empty is set, otherwise an empty array. If the array can't be created or resized, the
// member is not set at all.
void SetStringArray(CScriptObject* info, const char* member, const std::vector<std::string>& names, bool zero_when_empty) {
  RValue list;
  if (names.empty() && zero_when_empty) {
    RValue_SetReal(&list, 0);
    info->SetMemberValue(member, &list, 0);
    return;
  }
  RefArray* array = Array_Create();
  if (array == nullptr || (!names.empty() && !Array_Resize(array, static_cast<int32_t>(names.size())))) return;
  // The unsigned index is tested before it is decremented, so three names are visited as 2, 1, 0
  // and an empty list skips the loop without wrapping.
  for (size_t i = names.size(); i-- > 0;) RValue_SetString(Array_ElementAt(array, static_cast<int32_t>(i)), names[i].c_str());
  RValue_SetArray(&list, array);
  info->SetMemberValue(member, &list, 0);
}

}  // namespace

// The atlas members are written first because they don't need the skeleton data; a sprite whose
// data is null still gets them, but no names, bones or slots.
void SkeletonSprite_FillInfo(CScriptObject* info, const CSkeletonSprite* skeleton) {
  if (info == nullptr || skeleton == nullptr) return;
  const int32_t pages = skeleton->GetAtlasPageCount();
  info->SetMemberReal("num_atlas", pages);
  {
    RValue list;
    RefArray* array = Array_Create();
    // Resize is skipped for zero pages, which leaves atlas_textures as an empty array.
    if (array != nullptr && (pages == 0 || Array_Resize(array, pages))) {
      for (int32_t i = pages - 1; i >= 0; --i) {
        // The cast is unchecked, so rendererObject must hold a SkeletonPageTexture or null. A null
        // one is reported as -1, which keeps array positions equal to page numbers.
        const auto* record =
            static_cast<const SkeletonPageTexture*>(skeleton->GetAtlas()->pages()[static_cast<size_t>(i)]->rendererObject);
        RValue_SetReal(Array_ElementAt(array, i), record != nullptr ? record->Texture() : -1);
      }
      RValue_SetArray(&list, array);
      info->SetMemberValue("atlas_textures", &list, 0);
    }
  }
  info->SetMemberBool("premultiplied", skeleton->GetPremultipliedAlpha());
  const skel::SkeletonData* data = skeleton->Data();
  if (data == nullptr) return;
  std::vector<std::string> names;
  for (const auto& a : data->animations) names.emplace_back(a->name());
  SetStringArray(info, "animation_names", names, true);
  // The vector is reused, so without this the skin list would start with the animation names.
  names.clear();
  for (const auto& s : data->skins) names.emplace_back(s->name());
  SetStringArray(info, "skin_names", names, true);

  RValue bones;
  RefArray* bone_array = Array_Create();
  if (bone_array != nullptr && (data->bones.empty() || Array_Resize(bone_array, static_cast<int32_t>(data->bones.size())))) {
    for (size_t i = data->bones.size(); i-- > 0;) {
      const skel::BoneData& b = *data->bones[i];
      CScriptObject* o = NewStruct(Array_ElementAt(bone_array, static_cast<int32_t>(i)));
      // The element stays undefined and the other bones keep their positions.
      if (o == nullptr) continue;
      if (b.parent != nullptr) {
        o->SetMemberString("parent", b.parent->name.c_str());
      } else {
        // A bone without a parent still gets the member, holding undefined.
        RValue undefined;
        RValue_SetUndefined(&undefined);
        o->SetMemberValue("parent", &undefined, 0);
      }
      o->SetMemberString("name", b.name.c_str());
      o->SetMemberReal("index", b.index);
      o->SetMemberReal("length", b.length);
      o->SetMemberReal("x", b.x);
      o->SetMemberReal("y", b.y);
      o->SetMemberReal("rotation", b.rotation);
      o->SetMemberReal("scale_x", b.scaleX);
      o->SetMemberReal("scale_y", b.scaleY);
      o->SetMemberReal("shear_x", b.shearX);
      o->SetMemberReal("shear_y", b.shearY);
      o->SetMemberReal("transform_mode", static_cast<int32_t>(b.inherit));
    }
    RValue_SetArray(&bones, bone_array);
    info->SetMemberValue("bones", &bones, 0);
  }

  RValue slots;
  RefArray* slot_array = Array_Create();
  if (slot_array != nullptr && (data->slots.empty() || Array_Resize(slot_array, static_cast<int32_t>(data->slots.size())))) {
    for (size_t i = data->slots.size(); i-- > 0;) {
      const skel::SlotData& s = *data->slots[i];
      CScriptObject* o = NewStruct(Array_ElementAt(slot_array, static_cast<int32_t>(i)));
      if (o == nullptr) continue;
      o->SetMemberString("name", s.name.c_str());
      o->SetMemberReal("index", s.index);
      // A slot without bone data gets this text, so the member is a string either way.
      o->SetMemberString("bone", s.boneData != nullptr ? s.boneData->name.c_str() : "(none)");
      o->SetMemberString("attachment", s.attachmentName.c_str());
      o->SetMemberReal("red", s.color.r);
      o->SetMemberReal("green", s.color.g);
      o->SetMemberReal("blue", s.color.b);
      o->SetMemberReal("alpha", s.color.a);
      o->SetMemberReal("blend_mode", static_cast<int32_t>(s.blendMode));
      // The dark members exist only on slots with a dark color, so readers must check for them
      // first.
      if (s.hasDarkColor) {
        o->SetMemberReal("dark_red", s.darkColor.r);
        o->SetMemberReal("dark_green", s.darkColor.g);
        o->SetMemberReal("dark_blue", s.darkColor.b);
        o->SetMemberReal("dark_alpha", s.darkColor.a);
      }
      // Every skin's attachment names for the slot, sorted, each once.
      std::set<std::string> held;
      // Entries are matched on the slot's own index, not the loop counter. Each slot rescans every
      // skin: 20 slots and 3 skins of 50 entries make 3000 comparisons.
      for (const auto& skin : data->skins)
        for (const auto& e : skin->entries())
          if (e.slotIndex == s.index) held.emplace(e.name.c_str());
      // Passing false gives a slot without attachments an empty array, unlike animation_names and
      // skin_names, which become 0.
      SetStringArray(o, "attachments", std::vector<std::string>(held.begin(), held.end()), false);
    }
    RValue_SetArray(&slots, slot_array);
    info->SetMemberValue("slots", &slots, 0);
  }
}
