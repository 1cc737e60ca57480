// room_get_info: a new struct describing a room asset in full (settings,
// views, layers with their effects and elements, tilemap cells, instance
// records), five flags choosing the optional parts. It only reads.
#include <cstdint>

#include "asset/asset_lookup.h"
#include "asset/resource_handlers.h"
#include "builtins/method_functions.h"
#include "value/arg_getters.h"
#include "value/plain_struct.h"
#include "value/property.h"
#include "value/ref_array.h"
#include "value/ref_string.h"
#include "value/script_object.h"
#include "vm/bytecode.h"
#include "vm/code.h"
#include "vm/code_execute.h"
#include "world/layer_records.h"
#include "world/layer_storage.h"
#include "world/object_def.h"
#include "world/room.h"
#include "world/room_table.h"

namespace {

// A collection member: the number 0 without entries, else an array of
// `count` elements, each filled by fill(element, i).
template <typename Fill>
void SetCollection(CScriptObject* owner, const char* name, int32_t count, Fill fill) {
  RValue list;
  // Without entries no array is made at all, so a script has to test the member for the number 0
  // before it indexes it. A failed resize ends the same way.
  RefArray* array = count > 0 ? Array_Create() : nullptr;
  if (array == nullptr || !Array_Resize(array, count)) {
    RValue_SetReal(&list, 0.0);
    owner->SetMemberValue(name, &list, 0);
    return;
  }
  // Calls fill once per index in ascending order and finishes before returning. The layer and
  // element callbacks depend on both: they ignore the index, step along a linked list instead, and
  // capture locals by reference.
  for (int32_t i = 0; i < count; ++i) fill(Array_ElementAt(array, i), i);
  RValue_SetArray(&list, array);
  owner->SetMemberValue(name, &list, 0);
}

// A code field (a slot of the code table): code index + 100000, or -1.
double CodeNumber(const CCode* code) {
  // Code index 12 is reported as 100012 and index 0 as 100000, so -1 stays free to mean that there
  // is no code.
  return code != nullptr ? static_cast<double>(code->m_codeIndex) + vm::kScriptIdBase : -1.0;
}

// Tests for a callable first, so a layer slot that holds no function gives -1. Unlike CodeNumber,
// it passes the index on without adding a base.
double FunctionOf(const RValue& value) {
  return JS_IsCallable(&value) ? static_cast<double>(Method_GetFunctionIndex(&value)) : -1.0;
}

// Copies the numbers of the room's own view record. The camera named by cameraID is not consulted,
// so its settings do not show here.
void DescribeView(CScriptObject* s, const CView& v) {
  s->SetMemberBool("visible", v.visible);
  s->SetMemberReal("xview", v.xview);
  s->SetMemberReal("yview", v.yview);
  s->SetMemberReal("wview", v.wview);
  s->SetMemberReal("hview", v.hview);
  s->SetMemberReal("xport", v.xport);
  s->SetMemberReal("yport", v.yport);
  s->SetMemberReal("wport", v.wport);
  s->SetMemberReal("hport", v.hport);
  s->SetMemberReal("hborder", v.hborder);
  s->SetMemberReal("vborder", v.vborder);
  s->SetMemberReal("hspeed", v.hspeed);
  s->SetMemberReal("vspeed", v.vspeed);
  s->SetMemberReal("object", v.object_index);
  s->SetMemberReal("cameraID", v.camera_id);
}

// The values pointer is untyped and kind alone decides how it is read, so kind must match the
// array's real element type. The caller keeps i below the count and has ruled out a null array.
void SetParameterValue(RValue* out, const LayerEffectParam& p, int32_t i) {
  switch (p.kind) {
    case eLayerEffectParam_Float:
      RValue_SetReal(out, static_cast<const float*>(p.values)[i]);
      break;
    case eLayerEffectParam_Int:
      RValue_SetInt32(out, static_cast<const int32_t*>(p.values)[i]);
      break;
    case eLayerEffectParam_Bool:
      RValue_SetBool(out, static_cast<const uint8_t*>(p.values)[i] != 0);
      break;
    case eLayerEffectParam_Texture: {
      // Texture parameters are stored as an array of C string pointers; a null entry is reported
      // as empty text.
      const char* text = static_cast<char* const*>(p.values)[i];
      RValue_SetUndefined(out);
      RValue_SetString(out, text != nullptr ? text : "");
      break;
    }
    default:
      // An unknown kind yields 0 without touching the values, as their element size is not known;
      // the array still keeps its length.
      RValue_SetReal(out, 0.0);
      break;
  }
}

// Fills a local struct and attaches it to the layer as the last step. If the struct cannot be
// created, the layer simply has no effectInfo member.
void DescribeEffect(CScriptObject* layer_struct, const LayerEffectInfo& info) {
  RValue v;
  CScriptObject* s = Struct_NewPlain(&v);
  if (s == nullptr) return;
  s->SetMemberString("name", info.effectName != nullptr ? info.effectName : "");
  s->SetMemberBool("singleLayerOnly", info.affectsSingleLayerOnly != 0);
  SetCollection(s, "effectParams", info.paramCount, [&info](RValue* out, int32_t i) {
    const LayerEffectParam& p = info.params[i];
    CScriptObject* ps = Struct_NewPlain(out);
    if (ps == nullptr) return;
    ps->SetMemberString("name", p.name != nullptr ? p.name : "");
    // A parameter without a values array counts as having no entries whatever its count field
    // says, so nothing is read through the null pointer and the member becomes the number 0.
    const int32_t count = p.values != nullptr ? p.count : 0;
    SetCollection(ps, "values", count, [&p](RValue* value, int32_t k) { SetParameterValue(value, p, k); });
  });
  layer_struct->SetMemberValue("effectInfo", &v, 0);
}

// Width and height are counted in cells, as their product is the number of tiles. With the flag
// off there is no tiles member at all, whereas an empty grid has one holding 0.
void DescribeTilemap(CScriptObject* s, const CLayerTilemapElement& e, bool tiles) {
  s->SetMemberReal("x", e.m_x);
  s->SetMemberReal("y", e.m_y);
  s->SetMemberReal("width", e.m_width);
  s->SetMemberReal("height", e.m_height);
  s->SetMemberReal("data_mask", e.m_mask);
  s->SetMemberReal("background_index", e.m_tileSetIndex);
  if (!tiles) return;
  // The product is taken in 64 bits: 65536 by 65536 cells make 4294967296, which a 32-bit integer
  // cannot hold.
  const int64_t cells = e.m_tiles != nullptr && e.m_width > 0 && e.m_height > 0
                            ? int64_t{e.m_width} * int64_t{e.m_height}
                            : 0;
  // An array count is 32 bits wide, so a larger grid is reported as having no tiles. 50000 by
  // 50000 gives 2500000000, above 2147483647, and so becomes 0.
  const int32_t count = cells > INT32_MAX ? 0 : static_cast<int32_t>(cells);
  // Each cell goes out as the whole stored value in the order of the flat array. The mask is not
  // applied; it is reported separately as data_mask.
  SetCollection(s, "tiles", count, [&e](RValue* out, int32_t i) { RValue_SetInt64(out, e.m_tiles[i]); });
}

// Writes the members shared by all elements, then those of its type. The type field picks the
// static_cast, so it must agree with the class the element was created as; nothing checks this at
// run time.
void DescribeElement(RValue* out, const CLayerElement& element, bool tiles) {
  CScriptObject* s = Struct_NewPlain(out);
  if (s == nullptr) return;
  // An unnamed element gets no name member, whereas an unnamed layer gets an empty one.
  if (element.m_name != nullptr) s->SetMemberString("name", element.m_name);
  s->SetMemberReal("id", element.m_id);
  s->SetMemberReal("type", element.m_type);
  switch (element.m_type) {
    case eLayerElementType_Background: {
      const LayerBackgroundDesc* b = static_cast<const CLayerBackgroundElement&>(element).m_background;
      // A default description stands in when the element has no background, so a script finds the
      // same members in both cases.
      const LayerBackgroundDesc none;
      const LayerBackgroundDesc& d = b != nullptr ? *b : none;
      s->SetMemberBool("visible", d.visible != 0);
      s->SetMemberReal("sprite_index", d.spriteIndex);
      s->SetMemberBool("htiled", d.hTiled != 0);
      s->SetMemberBool("vtiled", d.vTiled != 0);
      s->SetMemberReal("xscale", d.xScale);
      s->SetMemberReal("yscale", d.yScale);
      s->SetMemberBool("stretch", d.stretch != 0);
      s->SetMemberReal("blendColour", d.blend);
      s->SetMemberReal("blendAlpha", d.alpha);
      s->SetMemberReal("image_index", d.imageIndex);
      s->SetMemberReal("image_speed", d.imageSpeed);
      s->SetMemberReal("speed_type", d.speedType);
      break;
    }
    case eLayerElementType_Instance:
      // Only the id is given here. Positions and scales of instances come from the room's instance
      // records, under the instances member.
      s->SetMemberReal("inst_id", static_cast<const CLayerInstanceElement&>(element).m_instanceId);
      break;
    case eLayerElementType_Sprite: {
      const auto& e = static_cast<const CLayerSpriteElement&>(element);
      s->SetMemberReal("sprite_index", e.m_spriteIndex);
      s->SetMemberReal("image_index", e.m_imageIndex);
      s->SetMemberReal("image_speed", e.m_imageSpeed);
      s->SetMemberReal("speed_type", e.m_speedType);
      s->SetMemberReal("image_xscale", e.m_xScale);
      s->SetMemberReal("image_yscale", e.m_yScale);
      s->SetMemberReal("image_angle", e.m_angle);
      s->SetMemberReal("image_blend", e.m_blend);
      s->SetMemberReal("image_alpha", e.m_alpha);
      s->SetMemberReal("x", e.m_x);
      s->SetMemberReal("y", e.m_y);
      break;
    }
    case eLayerElementType_Tilemap:
      // The tiles flag matters for this type alone; the others ignore it.
      DescribeTilemap(s, static_cast<const CLayerTilemapElement&>(element), tiles);
      break;
    case eLayerElementType_ParticleSystem: {
      const auto& e = static_cast<const CLayerParticleSystemElement&>(element);
      s->SetMemberReal("x", e.m_x);
      s->SetMemberReal("y", e.m_y);
      s->SetMemberReal("ps", e.m_assetIndex);
      s->SetMemberReal("xscale", e.m_xScale);
      s->SetMemberReal("yscale", e.m_yScale);
      s->SetMemberReal("angle", e.m_angle);
      s->SetMemberReal("blend", e.m_blend);
      s->SetMemberReal("alpha", e.m_alpha);
      break;
    }
    case eLayerElementType_Tile: {
      const auto& e = static_cast<const CLayerTileElement&>(element);
      s->SetMemberBool("visible", e.m_visible != 0);
      s->SetMemberReal("sprite_index", e.m_spriteIndex);
      s->SetMemberReal("x", e.m_x);
      s->SetMemberReal("y", e.m_y);
      s->SetMemberReal("width", e.m_width);
      s->SetMemberReal("height", e.m_height);
      s->SetMemberReal("image_xscale", e.m_xScale);
      s->SetMemberReal("image_yscale", e.m_yScale);
      s->SetMemberReal("image_angle", e.m_angle);
      s->SetMemberReal("image_blend", e.m_blend);
      s->SetMemberReal("image_alpha", static_cast<int32_t>(e.m_alpha));
      s->SetMemberReal("xo", e.m_sourceX);
      s->SetMemberReal("yo", e.m_sourceY);
      break;
    }
    case eLayerElementType_Sequence: {
      const auto& e = static_cast<const CLayerSequenceElement&>(element);
      s->SetMemberReal("seq_id", e.m_sequenceIndex);
      s->SetMemberReal("image_speed", e.m_speedScale);
      // Spelled speedType here but speed_type for sprites and backgrounds, so scripts that read
      // both need both spellings.
      s->SetMemberReal("speedType", e.m_speedType);
      s->SetMemberReal("image_xscale", e.m_xScale);
      s->SetMemberReal("image_yscale", e.m_yScale);
      s->SetMemberReal("image_angle", e.m_angle);
      s->SetMemberReal("image_blend", e.m_blend);
      s->SetMemberReal("image_alpha", static_cast<int32_t>(e.m_alpha));
      s->SetMemberReal("x", static_cast<int32_t>(e.m_x));
      s->SetMemberReal("y", static_cast<int32_t>(e.m_y));
      s->SetMemberReal("head_position", static_cast<int32_t>(e.m_headPosition));
      break;
    }
    default:
      // An element of another type keeps just its id, its type and, if it has one, its name.
      break;
  }
}

void DescribeLayer(RValue* out, const CLayer& layer, bool elements, bool tiles) {
  CScriptObject* s = Struct_NewPlain(out);
  if (s == nullptr) return;
  s->SetMemberReal("id", layer.m_id);
  s->SetMemberString("name", layer.m_name != nullptr ? layer.m_name : "");
  s->SetMemberReal("depth", layer.m_depth);
  s->SetMemberReal("xoffset", layer.m_xOffset);
  s->SetMemberReal("yoffset", layer.m_yOffset);
  s->SetMemberReal("hspeed", layer.m_hSpeed);
  s->SetMemberReal("vspeed", layer.m_vSpeed);
  s->SetMemberBool("visible", layer.m_visible != 0);
  s->SetMemberReal("beginScript", FunctionOf(layer.m_beginScript));
  s->SetMemberReal("endScript", FunctionOf(layer.m_endScript));
  s->SetMemberReal("effect", FunctionOf(layer.m_effect));
  s->SetMemberBool("effectEnabled", layer.m_effectEnabled != 0);
  s->SetMemberBool("effectToBeEnabled", layer.m_effectEnabledPending != 0);
  s->SetMemberReal("shaderID", layer.m_shaderId);
  // The effectInfo member exists only for a layer with effect information, while effect and the
  // two enabled members are present regardless.
  if (layer.m_effectInfo != nullptr) DescribeEffect(s, *layer.m_effectInfo);
  if (!elements) return;
  const CLayerElement* element = layer.m_elements.first;
  // The cursor is captured by reference so that it moves on from one call to the next; captured by
  // value, it could not advance. The null test covers a list shorter than its count, whose
  // remaining slots are left unfilled.
  SetCollection(s, "elements", layer.m_elements.count, [&element, tiles](RValue* e, int32_t) {
    if (element == nullptr) return;
    DescribeElement(e, *element, tiles);
    element = element->m_next;
  });
}

void DescribeInstance(RValue* out, const RoomInstanceRecord& r) {
  CScriptObject* s = Struct_NewPlain(out);
  if (s == nullptr) return;
  s->SetMemberReal("x", r.x);
  s->SetMemberReal("y", r.y);
  // An object index that names no object gives no name (undefined).
  const CObjectDef* object = Object_FindByIndex(r.object_index);
  // The object_index member holds the object's name, not its number.
  if (object != nullptr && object->m_pName != nullptr) {
    s->SetMemberString("object_index", object->m_pName);
  } else {
    RValue none;
    RValue_SetUndefined(&none);
    // Sets the member to undefined explicitly, so it still exists on the struct when the object is
    // unknown.
    s->SetMemberValue("object_index", &none, 0);
  }
  s->SetMemberReal("id", r.id);
  // The record stores code as an index. Code_Get turns it into a table entry, and an index without
  // one ends up as -1.
  s->SetMemberReal("creation_code", CodeNumber(Code_Get(r.creation_code)));
  s->SetMemberReal("pre_creation_code", CodeNumber(Code_Get(r.pre_creation_code)));
  s->SetMemberReal("xscale", r.xscale);
  s->SetMemberReal("yscale", r.yscale);
  s->SetMemberReal("image_speed", r.image_speed);
  s->SetMemberReal("image_index", r.image_index);
  s->SetMemberReal("colour", static_cast<int32_t>(r.colour));
  s->SetMemberReal("angle", r.angle);
}

}  // namespace

void F_RoomGetInfo(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs(argc, args, 1)) return;
  const int32_t index = AssetArg_Read(args, 0, kAssetRoom, AssetArgForm::kFull);
  // A flag's index is its argument position counted from one, so flags[2] comes from args[1]. With
  // three arguments, flags 2 and 3 are read and 4 to 6 stay true; with the room alone, everything
  // is described.
  bool flags[7] = {true, true, true, true, true, true, true};
  for (int32_t n = 2; n <= 6; ++n) {
    if (argc >= n) flags[n] = ZZGetBool(args, n - 1);
  }
  // The room is taken only after the flags are read, so no room pointer is held while arguments
  // are converted.
  const CRoom* room = index >= 0 ? Room_Get(index) : nullptr;
  if (room == nullptr) return;
  CScriptObject* s = Struct_NewPlain(result);
  if (s == nullptr) return;
  s->SetMemberReal("width", room->m_width);
  s->SetMemberReal("height", room->m_height);
  s->SetMemberBool("persistent", room->m_persistent);
  // The cast makes the colour a signed 32-bit number: 0xFF000000 is reported as -16777216.
  s->SetMemberReal("colour", static_cast<int32_t>(room->m_colour));
  s->SetMemberReal("creationCode", CodeNumber(room->m_creationCode));
  s->SetMemberBool("physicsWorld", room->m_physicsWorld);
  s->SetMemberReal("physicsGravityX", room->m_physicsGravityX);
  s->SetMemberReal("physicsGravityY", room->m_physicsGravityY);
  s->SetMemberReal("physicsPixToMeters", room->m_physicsPixToMeters);
  s->SetMemberBool("enableViews", room->m_enableViews);
  s->SetMemberBool("clearDisplayBuffer", room->m_clearDisplayBuffer);
  s->SetMemberBool("clearViewportBackground", room->m_clearViewportBackground);
  if (flags[2]) {
    // Every view slot is listed, including invisible ones and those of a room with views disabled,
    // so an array index equals the view number.
    SetCollection(s, "views", kRoomViewSlots, [room](RValue* out, int32_t i) {
      if (CScriptObject* view = Struct_NewPlain(out)) DescribeView(view, room->m_views[i]);
    });
  }
  if (flags[4]) {
    const CRoomLayers* layers = Room_Layers(room);
    const CLayer* layer = layers->layers.first;
    // Elements and tiles are nested choices: with elements off, the tiles flag has no effect, and
    // with layers off neither has.
    const bool elements = flags[5];
    const bool tiles = flags[6];
    SetCollection(s, "layers", layers->layers.count, [&layer, elements, tiles](RValue* out, int32_t) {
      if (layer == nullptr) return;
      DescribeLayer(out, *layer, elements, tiles);
      layer = layer->m_next;
    });
  }
  if (flags[3]) {
    // The flag decides, not the vector: without it the instances member is 0 even if records are
    // present.
    const int32_t count = room->m_hasInstanceRecords ? static_cast<int32_t>(room->m_instanceRecords.size()) : 0;
    SetCollection(s, "instances", count,
                  [room](RValue* out, int32_t i) { DescribeInstance(out, room->m_instanceRecords[static_cast<size_t>(i)]); });
  }
}
