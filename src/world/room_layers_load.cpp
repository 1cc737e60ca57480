/*
 * Builds a room's layers and their elements from the data file, copies them from a template room
 * into a live one, and starts, stops and frees them. Layer_LoadRoomLayers runs LoadLayer on each
 * record, which checks the record and its texts, links the layer to the room and passes the
 * remaining data to a loader chosen by layer type. Layer_InstantiateRoomLayers copies the result
 * through CopyElement and keeps its ids; Layer_PrepareRoom activates elements and places instances
 * in the running room. Data that lies outside the file makes loading return false, and layers
 * linked before that point stay in the room.
 */
#include "world/room_layers_load.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "core/memory_manager.h"
#include "services/game_data_reader.h"
#include "services/game_load_error.h"
#include "world/layer_instances.h"
#include "world/layer_ops.h"
#include "world/layer_scripts.h"
#include "value/convert.h"
#include "vm/code_load_state.h"
#include "world/instance.h"
#include "world/instance_id_table.h"
#include "world/object_def.h"
#include "services/game_data.h"
#include "world/room.h"
#include "services/run_state.h"

namespace {

// Sizes in bytes, used to check a record whole before its fields are read. A loader that reads a
// further field has to stay below its size: the last header word is at 0x2C, so 0x30 covers it.
constexpr uint32_t kLayerHeader = 0x30;
constexpr uint32_t kPropertyRecord = 12;
// The last word read from a tile record is the colour at +44, which ends at 48.
constexpr uint32_t kTileRecord = 48;
constexpr uint32_t kSpriteRecord = 44;
constexpr uint32_t kSequenceRecord = 44;
constexpr uint32_t kParticleRecord = 32;

// Checked reads of the data file: every read names its bytes, and a record
// is checked whole before its fields are read.
struct LayerReader {
  // Used in error messages only.
  int32_t room = -1;

  // Offset 0 is refused like one past the end, so a missing reference cannot pass as a record. The
  // error is reported here, and callers only need to return false.
  bool Holds(uint64_t at, uint64_t length, const char* what) const {
    if (at != 0 && CodeLoad_Contains(at, length)) return true;
    GameLoad_Error("ROOM: room %d: %s at %llu lies outside the file", room, what,
                   static_cast<unsigned long long>(at));
    return false;
  }
  // Gives 0 when the read fails and reports nothing, so a caller must have passed Holds for these
  // bytes first; otherwise a bad offset looks like a stored zero.
  static uint32_t U32(uint64_t at) {
    uint32_t v = 0;
    CodeLoad_ReadU32(at, &v);
    return v;
  }
  static int32_t S32(uint64_t at) { return static_cast<int32_t>(U32(at)); }
  static float F32(uint64_t at) {
    // The stored word is the float's bit pattern, not an integer to convert: 0x3F800000 becomes
    // 1.0f. Copying the bytes avoids reading a uint32_t through a float pointer.
    const uint32_t bits = U32(at);
    float v = 0.0f;
    std::memcpy(&v, &bits, sizeof v);
    return v;
  }
  // A text offset (0: none).
  bool Text(uint32_t ref, const char** text) const { return GameData_ReadString("ROOM", ref, text); }
  // A list {s32 count; count x u32 record offset}: each record must hold
  // `record_size` bytes. Offset 0 is an empty list.
  bool List(uint32_t at, uint32_t record_size, const char* what, int32_t* count) const {
    *count = 0;
    // An absent list is valid and leaves the count at 0, so the caller's loop does nothing.
    if (at == 0) return true;
    if (!Holds(at, 4, what)) return false;
    const int32_t n = S32(at);
    // The sign is tested first, because a negative count cast to 64 bits would become a huge
    // length. A list of 5 at 0x200 needs 20 bytes of offsets, from 0x204 to 0x217.
    if (n < 0 || !Holds(uint64_t{at} + 4, uint64_t(n) * 4, what)) return false;
    for (int32_t i = 0; i < n; ++i) {
      if (!Holds(U32(uint64_t{at} + 4 + 4u * uint32_t(i)), record_size, what)) return false;
    }
    *count = n;
    // Set only after every record has passed, so a refused list still reads as empty.
    return true;
  }
  // Does no checking of its own: i must be below a count whose offset table has already been
  // checked. Layer_LoadRoomLayers checks only the table, and LoadLayer then checks the record the
  // offset leads to.
  static uint32_t ListEntry(uint32_t at, int32_t i) { return U32(uint64_t{at} + 4 + 4u * uint32_t(i)); }
};

// The top byte is the alpha and the low 24 bits are the blend: 0x80FF4020 gives blend 0xFF4020 and
// alpha 128 / 255, about 0.502.
void SplitColour(uint32_t colour, uint32_t* blend, float* alpha) {
  *blend = colour & 0xFFFFFFu;
  *alpha = static_cast<float>(colour >> 24) / 255.0f;
}

// ---- Effect properties ------------------------------------------------------------
// One rule for counting and filling: a record is used when its value text is
// present, names no image file, its kind is 0, 1 or 2, and its kind agrees
// with the entry of its name; an entry is opened per distinct name offset.
// Records of one name are merged even when others come between, so the fill
// can never open more entries than the count allocated.

bool NamesImageFile(const char* value) {
  // The match is case-sensitive and may fall anywhere in the text, so "a.png.bak" counts as an
  // image file and "A.PNG" does not.
  return std::strstr(value, ".png") != nullptr || std::strstr(value, ".jpg") != nullptr;
}

// Kinds 0 and 1 share the float entry kind, so a number and a colour under one name go into the
// same array. 0 marks an unusable kind, which relies on both enum values being nonzero.
int32_t EntryKind(int32_t property_kind) {
  if (property_kind == 0 || property_kind == 1) return eLayerEffectParam_Float;
  if (property_kind == 2) return eLayerEffectParam_Texture;
  return 0;
}

// One decoded property record. Both text pointers are borrowed from the reader, so freeing an
// array of these frees no text.
struct PropertyRecord {
  int32_t kind;
  // The text's file offset, which serves as the name's identity: two records belong together when
  // their offsets are equal, and the characters are not compared.
  uint32_t name;
  const char* nameText;
  const char* value;
};

// "#RRGGBBAA"-style text (the hex digits after "#", read as one number) to
// four floats, least significant byte first. The hex text is bounded to
// what a 16-byte buffer holds.
void ColourFloats(const char* text, float out[4]) {
  // Zeros stay in place for text that is missing or does not start with "#", so the caller's four
  // slots are always filled.
  out[0] = out[1] = out[2] = out[3] = 0.0f;
  if (text == nullptr || text[0] != '#') return;
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "0x%s", text + 1);
  // "#FF8000FF" is read as 0xFF8000FF, giving 1.0, 0.0, about 0.502 and 1.0 from the lowest byte
  // up. With more than eight digits the cast keeps the low 32 bits of what fitted in the buffer.
  const uint32_t v = static_cast<uint32_t>(std::strtoull(buffer, nullptr, 16));
  for (int32_t i = 0; i < 4; ++i) out[i] = static_cast<float>((v >> (8 * i)) & 0xFFu) / 255.0f;
}

// Text that does not parse as a number counts as 0, so the record still takes its slot in the
// entry.
float NumberOfText(const char* text) {
  double d = 0.0;
  if (!String_ParseNumber(text, &d)) return 0.0f;
  return static_cast<float>(d);
}

// Grows the entry's array by one record's values. On a failed allocation the entry keeps its old
// array and count, so it stays consistent and just lacks this record.
bool AppendValues(LayerEffectParam* entry, const PropertyRecord& r) {
  // The count is in values, not records: a number followed by a colour under one name takes it
  // from 0 to 1 and then to 5, or 20 bytes of floats.
  const int32_t add = r.kind == 1 ? 4 : 1;
  const size_t each = entry->kind == eLayerEffectParam_Texture ? sizeof(char*) : sizeof(float);
  void* grown = MemoryManager::Realloc(entry->values, each * static_cast<size_t>(entry->count + add));
  if (grown == nullptr) return false;
  entry->values = grown;
  // Texture entries hold copied strings, so the array does not depend on the text of the record it
  // came from.
  if (entry->kind == eLayerEffectParam_Texture) {
    static_cast<char**>(grown)[entry->count] = Layer_CopyText(r.value);
  } else {
    float* f = static_cast<float*>(grown) + entry->count;
    if (r.kind == 0) f[0] = NumberOfText(r.value); else ColourFloats(r.value, f);
  }
  entry->count += add;
  return true;
}

// Works in two passes over the records: the first finds the distinct names and their kinds, the
// second fills the entries. Number A, texture B, colour A give two entries: A with five floats and
// B with one string. The result copies the texts it keeps, so the caller may free the records
// afterwards. Null means the info itself could not be allocated.
LayerEffectInfo* BuildEffectInfo(const char* effect_name, const PropertyRecord* records, int32_t n) {
  LayerEffectInfo* info = LayerEffectInfo_New();
  if (info == nullptr) return nullptr;
  info->effectName = Layer_CopyText(effect_name);
  // The default for a layer's effect; LoadLayer clears it again for layer type 6.
  info->affectsSingleLayerOnly = 1;
  // Distinct names of the used records; the first record of a name fixes
  // its entry's kind.
  uint32_t* names = n > 0 ? static_cast<uint32_t*>(MemoryManager::Alloc(sizeof(uint32_t) * size_t(n), __FILE__,
                                                                         __LINE__, true))
                          : nullptr;
  int32_t* kinds = n > 0 ? static_cast<int32_t*>(MemoryManager::Alloc(sizeof(int32_t) * size_t(n), __FILE__,
                                                                       __LINE__, true))
                         : nullptr;
  int32_t distinct = 0;
  // A linear search over the names found so far, returning the entry index or -1. The second pass
  // relies on these indices matching the order of info->params.
  auto find = [&](uint32_t name) {
    for (int32_t k = 0; k < distinct; ++k) {
      if (names[k] == name) return k;
    }
    return -1;
  };
  // Both passes must use this same test. A record used only in the second pass could have no
  // entry, and find's -1 would then index before the array.
  auto used = [](const PropertyRecord& r) {
    return r.value != nullptr && !NamesImageFile(r.value) && EntryKind(r.kind) != 0;
  };
  // Without the scratch arrays the effect is still returned, but with no parameters.
  if (n > 0 && (names == nullptr || kinds == nullptr)) n = 0;
  for (int32_t i = 0; i < n; ++i) {
    if (!used(records[i]) || find(records[i].name) >= 0) continue;
    names[distinct] = records[i].name;
    kinds[distinct] = EntryKind(records[i].kind);
    ++distinct;
  }
  if (distinct > 0) {
    info->params = static_cast<LayerEffectParam*>(
        MemoryManager::Alloc(sizeof(LayerEffectParam) * size_t(distinct), __FILE__, __LINE__, true));
    if (info->params != nullptr) {
      // Set only once the array exists, so the count never stands over a null pointer.
      info->paramCount = distinct;
      for (int32_t k = 0; k < distinct; ++k) {
        // The memory is raw, so each entry is constructed before its fields are used.
        new (&info->params[k]) LayerEffectParam();
        info->params[k].kind = kinds[k];
      }
      for (int32_t i = 0; i < n; ++i) {
        const PropertyRecord& r = records[i];
        if (!used(r)) continue;
        const int32_t k = find(r.name);
        LayerEffectParam* entry = &info->params[k];
        // A later record whose kind disagrees with the first of its name is dropped, since floats
        // and string pointers cannot share one array.
        if (EntryKind(r.kind) != entry->kind) continue;
        if (entry->name == nullptr) entry->name = Layer_CopyText(r.nameText);
        AppendValues(entry, r);
      }
    }
  }
  MemoryManager::Free(names);
  MemoryManager::Free(kinds);
  return info;
}

// ---- Elements by layer type ---------------------------------------------------------

void Insert(CRoom* room, CLayer* layer, CLayerElement* e) {
  // Elements from the data file get a fresh id here, whereas Layer_InstantiateRoomLayers keeps the
  // ids of its source and so does not use this helper.
  if (e == nullptr) return;
  e->m_id = Layer_NewElementId();
  Layer_InsertElement(room, layer, e, false);
}

bool LoadBackground(const LayerReader& rd, CRoom* room, CLayer* layer, uint64_t b) {
  // Ten 4-byte fields, the last at +36.
  if (!rd.Holds(b, 40, "a background layer's data")) return false;
  CLayerBackgroundElement* e = Layer_NewBackgroundElement();
  // Running out of elements does not count as bad data: the layer stays without its background and
  // loading goes on. The other loaders follow the same rule.
  if (e == nullptr) return true;
  auto* desc = static_cast<LayerBackgroundDesc*>(
      MemoryManager::Alloc(sizeof(LayerBackgroundDesc), __FILE__, __LINE__, true));
  if (desc != nullptr) {
    new (desc) LayerBackgroundDesc();
    // The record holds no scales, so they are set to 1 here.
    desc->xScale = 1.0f;
    desc->yScale = 1.0f;
    desc->visible = rd.S32(b) != 0;
    desc->foreground = rd.S32(b + 4) != 0;
    desc->spriteIndex = rd.S32(b + 8);
    desc->hTiled = rd.S32(b + 12) != 0;
    desc->vTiled = rd.S32(b + 16) != 0;
    desc->stretch = rd.S32(b + 20) != 0;
    SplitColour(rd.U32(b + 24), &desc->blend, &desc->alpha);
    desc->imageIndex = rd.F32(b + 28);
    desc->imageSpeed = rd.F32(b + 32);
    desc->speedType = rd.S32(b + 36);
  }
  // May be null when the description could not be allocated; CopyElement then leaves the element
  // out of the live room.
  e->m_background = desc;
  e->m_name = layer->m_name;
  Insert(room, layer, e);
  return true;
}

bool LoadInstances(const LayerReader& rd, CRoom* room, CLayer* layer, uint64_t b) {
  if (!rd.Holds(b, 4, "an instance layer's data")) return false;
  const int32_t n = rd.S32(b);
  if (n < 0 || !rd.Holds(b + 4, uint64_t(n) * 4, "an instance layer's ids")) return false;
  for (int32_t i = 0; i < n; ++i) {
    CLayerInstanceElement* e = Layer_NewInstanceElement();
    if (e == nullptr) return true;
    // Only the id is stored. CreateRecordInstances makes the instances and looks up the element by
    // this id to find the layer an instance belongs on.
    e->m_instanceId = rd.S32(b + 4 + 4u * uint32_t(i));
    Insert(room, layer, e);
  }
  return true;
}

// The head that sprite, sequence and particle-system records share: the
// name at +0, whole-pixel x and y at +8 and +12, the scales at +16 and +20
// and the colour at +24 (the asset index at +4 is the caller's).
template <typename E>
void ReadPlacedHead(const LayerReader& rd, uint64_t at, E* e) {
  // The result is ignored because LoadAssets has already read every one of these names
  // successfully.
  rd.Text(rd.U32(at), &e->m_name);
  e->m_x = static_cast<float>(rd.S32(at + 8));
  e->m_y = static_cast<float>(rd.S32(at + 12));
  e->m_xScale = rd.F32(at + 16);
  e->m_yScale = rd.F32(at + 20);
  SplitColour(rd.U32(at + 24), &e->m_blend, &e->m_alpha);
}

bool LoadAssets(const LayerReader& rd, CRoom* room, CLayer* layer, uint64_t b) {
  if (!rd.Holds(b, 16, "an asset layer's data")) return false;
  const uint32_t lists[4] = {rd.U32(b), rd.U32(b + 4), rd.U32(b + 8), rd.U32(b + 12)};
  int32_t counts[4];
  // All four lists are checked before anything is made, so a bad record in the last one refuses
  // the layer with no elements added.
  if (!rd.List(lists[0], kTileRecord, "a legacy tile record", &counts[0]) ||
      !rd.List(lists[1], kSpriteRecord, "a sprite record", &counts[1]) ||
      !rd.List(lists[2], kSequenceRecord, "a sequence record", &counts[2]) ||
      !rd.List(lists[3], kParticleRecord, "a particle system record", &counts[3])) {
    return false;
  }
  // Names first: a bad text refuses the layer before any element is made.
  for (int32_t list = 1; list < 4; ++list) {
    // Starts at list 1 because tile records carry no name.
    for (int32_t i = 0; i < counts[list]; ++i) {
      const char* name = nullptr;
      if (!rd.Text(rd.U32(LayerReader::ListEntry(lists[list], i)), &name)) return false;
    }
  }
  for (int32_t i = 0; i < counts[0]; ++i) {
    const uint64_t at = LayerReader::ListEntry(lists[0], i);
    CLayerTileElement* e = Layer_NewTileElement();
    if (e == nullptr) return true;
    e->m_visible = 1;
    e->m_x = static_cast<float>(rd.S32(at));
    e->m_y = static_cast<float>(rd.S32(at + 4));
    e->m_spriteIndex = rd.S32(at + 8);
    e->m_sourceX = rd.S32(at + 12);
    e->m_sourceY = rd.S32(at + 16);
    e->m_width = rd.S32(at + 20);
    e->m_height = rd.S32(at + 24);
    e->m_xScale = rd.F32(at + 36);
    e->m_yScale = rd.F32(at + 40);
    SplitColour(rd.U32(at + 44), &e->m_blend, &e->m_alpha);
    e->m_angle = 0.0f;
    Insert(room, layer, e);
  }
  for (int32_t i = 0; i < counts[1]; ++i) {
    const uint64_t at = LayerReader::ListEntry(lists[1], i);
    CLayerSpriteElement* e = Layer_NewSpriteElement();
    if (e == nullptr) return true;
    ReadPlacedHead(rd, at, e);
    e->m_spriteIndex = rd.S32(at + 4);
    e->m_imageSpeed = rd.F32(at + 28);
    e->m_speedType = rd.S32(at + 32);
    e->m_imageIndex = rd.F32(at + 36);
    // A new sprite element starts its playback position at the stored image index.
    e->m_headPosition = e->m_imageIndex;
    e->m_angle = rd.F32(at + 40);
    Insert(room, layer, e);
  }
  for (int32_t i = 0; i < counts[2]; ++i) {
    const uint64_t at = LayerReader::ListEntry(lists[2], i);
    CLayerSequenceElement* e = Layer_NewSequenceElement();
    if (e == nullptr) return true;
    ReadPlacedHead(rd, at, e);
    e->m_sequenceIndex = rd.S32(at + 4);
    e->m_speedScale = rd.F32(at + 28);
    e->m_speedType = rd.S32(at + 32);
    e->m_headPosition = rd.F32(at + 36);
    e->m_angle = rd.F32(at + 40);
    Insert(room, layer, e);
  }
  for (int32_t i = 0; i < counts[3]; ++i) {
    const uint64_t at = LayerReader::ListEntry(lists[3], i);
    CLayerParticleSystemElement* e = Layer_NewParticleSystemElement();
    if (e == nullptr) return true;
    ReadPlacedHead(rd, at, e);
    e->m_assetIndex = rd.S32(at + 4);
    e->m_angle = rd.F32(at + 28);
    Insert(room, layer, e);
  }
  return true;
}

bool LoadTilemap(const LayerReader& rd, CRoom* room, CLayer* layer, uint64_t b) {
  if (!rd.Holds(b, 12, "a tilemap layer's data")) return false;
  const int32_t set = rd.S32(b);
  const int32_t w = rd.S32(b + 4);
  const int32_t h = rd.S32(b + 8);
  // A layer without a tile set is valid and stays empty; its size is not even checked.
  if (set < 0) return true;
  // Both sizes are below 2^31, so the product times 4 still fits in 64 bits and cannot wrap to a
  // small length. A 40 by 30 map needs 4800 bytes.
  if (w < 0 || h < 0 || !rd.Holds(b + 12, uint64_t(w) * uint64_t(h) * 4u, "a tilemap's tiles")) return false;
  CLayerTilemapElement* e = Layer_NewTilemapElement();
  if (e == nullptr) return true;
  e->m_tileSetIndex = set;
  e->m_width = w;
  e->m_height = h;
  // The words are used in place over the data image, never freed.
  e->m_tiles = const_cast<uint32_t*>(reinterpret_cast<const uint32_t*>(CodeLoad_State().base + b + 12));
  e->m_name = layer->m_name;
  Insert(room, layer, e);
  return true;
}

bool LoadLayer(const LayerReader& rd, CRoom* room, uint32_t at) {
  // The header is checked first because the property count is read from it, and that count then
  // sizes the second check.
  if (!rd.Holds(at, kLayerHeader, "a layer record")) return false;
  const int32_t n = rd.S32(uint64_t{at} + 0x2C);
  if (n < 0 || !rd.Holds(uint64_t{at} + kLayerHeader, uint64_t(n) * kPropertyRecord, "a layer's effect properties")) {
    return false;
  }
  const char* name = nullptr;
  const char* effect_name = nullptr;
  if (!rd.Text(rd.U32(at), &name) || !rd.Text(rd.U32(uint64_t{at} + 0x28), &effect_name)) return false;
  PropertyRecord* props = nullptr;
  // Without an effect name the properties are not decoded, but they still take up space in the
  // record, so n stays in use for finding the layer's data below.
  if (effect_name != nullptr && n > 0) {
    props = static_cast<PropertyRecord*>(
        MemoryManager::Alloc(sizeof(PropertyRecord) * size_t(n), __FILE__, __LINE__, true));
    if (props == nullptr) return false;
    for (int32_t i = 0; i < n; ++i) {
      const uint64_t p = uint64_t{at} + kLayerHeader + kPropertyRecord * uint32_t(i);
      PropertyRecord& r = props[i];
      r.kind = rd.S32(p);
      r.name = rd.U32(p + 4);
      if (!rd.Text(r.name, &r.nameText) || !rd.Text(rd.U32(p + 8), &r.value)) {
        MemoryManager::Free(props);
        return false;
      }
    }
  }
  // Allocated only after the header, properties and texts have passed, so the refusals above have
  // no layer to give back.
  CLayer* layer = Layer_AllocLayer();
  if (layer == nullptr) {
    MemoryManager::Free(props);
    return false;
  }
  layer->m_name = const_cast<char*>(name);
  layer->m_id = rd.S32(uint64_t{at} + 4);
  const int32_t type = rd.S32(uint64_t{at} + 8);
  layer->m_depth = rd.S32(uint64_t{at} + 0x0C);
  layer->m_xOffset = rd.F32(uint64_t{at} + 0x10);
  layer->m_yOffset = rd.F32(uint64_t{at} + 0x14);
  layer->m_hSpeed = rd.F32(uint64_t{at} + 0x18);
  layer->m_vSpeed = rd.F32(uint64_t{at} + 0x1C);
  layer->m_visible = rd.S32(uint64_t{at} + 0x20) != 0;
  const bool effect_on = rd.S32(uint64_t{at} + 0x24) != 0;
  // The current and the pending state start equal, so no change of the effect is waiting after a
  // load.
  layer->m_effectEnabled = layer->m_effectEnabledPending = effect_on ? 1 : 0;
  if (effect_name != nullptr) layer->m_effectInfo = BuildEffectInfo(effect_name, props, props ? n : 0);
  MemoryManager::Free(props);

  // The layer joins the room before its elements, so a refused element list
  // leaves nothing unowned.
  Layer_InsertLayer(room, layer);
  Layer_RaiseMaxDataLayerId(layer->m_id);
  // The type's data follows the property records: a layer at 0x1000 with two properties has it at
  // 0x1000 + 0x30 + 24 = 0x1048.
  const uint64_t b = uint64_t{at} + kLayerHeader + kPropertyRecord * uint64_t(n);
  // A type without a case of its own keeps its layer, with no elements, and is not an error.
  switch (type) {
    case 1: return LoadBackground(rd, room, layer, b);
    case 2: return LoadInstances(rd, room, layer, b);
    case 3: return LoadAssets(rd, room, layer, b);
    case 4: return LoadTilemap(rd, room, layer, b);
    case 6:
      if (layer->m_effectInfo != nullptr) layer->m_effectInfo->affectsSingleLayerOnly = 0;
      return true;
    default: return true;
  }
}

// ---- Copies into the live room ---------------------------------------------------------

CLayerElement* CopyElement(const CLayerElement* from) {
  // Copies only what belongs to the element's type. The id, name and layer link are left to the
  // caller, and null means the element is to be skipped.
  switch (from->m_type) {
    case eLayerElementType_Background: {
      const auto* s = static_cast<const CLayerBackgroundElement*>(from);
      if (s->m_background == nullptr) return nullptr;
      auto* desc = static_cast<LayerBackgroundDesc*>(
          MemoryManager::Alloc(sizeof(LayerBackgroundDesc), __FILE__, __LINE__, true));
      if (desc == nullptr) return nullptr;
      CLayerBackgroundElement* e = Layer_NewBackgroundElement();
      // The description was allocated first, so it has to be freed here.
      if (e == nullptr) {
        MemoryManager::Free(desc);
        return nullptr;
      }
      *desc = *s->m_background;
      e->m_background = desc;
      return e;
    }
    case eLayerElementType_Instance: {
      CLayerInstanceElement* e = Layer_NewInstanceElement();
      if (e != nullptr) e->m_instanceId = static_cast<const CLayerInstanceElement*>(from)->m_instanceId;
      return e;
    }
    case eLayerElementType_Sprite: {
      const auto* s = static_cast<const CLayerSpriteElement*>(from);
      CLayerSpriteElement* e = Layer_NewSpriteElement();
      if (e == nullptr) return nullptr;
      e->m_spriteIndex = s->m_spriteIndex;
      e->m_imageIndex = s->m_imageIndex;
      e->m_imageSpeed = s->m_imageSpeed;
      e->m_speedType = s->m_speedType;
      LayerElement_CopyPlacement(e, *s);
      // The copy starts from the image index and not from the source's current position; sequences
      // below do carry their position over.
      e->m_headPosition = s->m_imageIndex;
      return e;
    }
    case eLayerElementType_Tilemap: {
      const auto* s = static_cast<const CLayerTilemapElement*>(from);
      CLayerTilemapElement* e = Layer_NewTilemapElement();
      if (e == nullptr) return nullptr;
      e->m_tileSetIndex = s->m_tileSetIndex;
      e->m_x = s->m_x;
      e->m_y = s->m_y;
      e->m_frame = s->m_frame;
      // A negative size counts as zero, so it cannot turn into a huge word count.
      const uint64_t words = uint64_t(s->m_width > 0 ? s->m_width : 0) * uint64_t(s->m_height > 0 ? s->m_height : 0);
      if (words > 0 && s->m_tiles != nullptr) {
        // The live room gets its own tile words. The loaded map points straight into the data
        // image, so sharing them would let changes in the room alter the loaded data.
        e->m_tiles = static_cast<uint32_t*>(MemoryManager::Alloc(words * 4u, __FILE__, __LINE__, false));
        if (e->m_tiles != nullptr) std::memcpy(e->m_tiles, s->m_tiles, words * 4u);
      }
      // The size is taken over only when the tiles came along or there are none to copy, so a
      // failed allocation does not leave the source's size over a null tile pointer.
      if (e->m_tiles != nullptr || words == 0) {
        e->m_width = s->m_width;
        e->m_height = s->m_height;
      }
      return e;
    }
    case eLayerElementType_ParticleSystem: {
      const auto* s = static_cast<const CLayerParticleSystemElement*>(from);
      CLayerParticleSystemElement* e = Layer_NewParticleSystemElement();
      if (e == nullptr) return nullptr;
      e->m_systemId = s->m_systemId;
      e->m_assetIndex = s->m_assetIndex;
      LayerElement_CopyPlacement(e, *s);
      return e;
    }
    case eLayerElementType_Tile: {
      const auto* s = static_cast<const CLayerTileElement*>(from);
      CLayerTileElement* e = Layer_NewTileElement();
      if (e == nullptr) return nullptr;
      e->m_visible = s->m_visible;
      e->m_spriteIndex = s->m_spriteIndex;
      LayerElement_CopyPlacement(e, *s);
      e->m_width = s->m_width;
      e->m_height = s->m_height;
      e->m_sourceX = s->m_sourceX;
      e->m_sourceY = s->m_sourceY;
      return e;
    }
    case eLayerElementType_Sequence: {
      const auto* s = static_cast<const CLayerSequenceElement*>(from);
      CLayerSequenceElement* e = Layer_NewSequenceElement();
      if (e == nullptr) return nullptr;
      e->m_sequenceIndex = s->m_sequenceIndex;
      e->m_instanceIndex = s->m_instanceIndex;
      e->m_speedScale = s->m_speedScale;
      e->m_speedType = s->m_speedType;
      LayerElement_CopyPlacement(e, *s);
      e->m_headPosition = s->m_headPosition;
      return e;
    }
    default:
      // Tile batches: nothing creates them, so a template never holds one.
      return nullptr;
  }
}

// The instance layer scripts run with as self: the engine's internal
// object at (0, 0), id 0, no Create event. Kept by the object container.

bool IsEffectObject(const RValue* v) {
  // The pointer is tested before the object's kind is read, so an object value holding null is
  // simply not an effect.
  return (v->kind & KIND_MASK) == VALUE_OBJECT && v->pObj != nullptr && v->pObj->m_objectKind == 22;
}

}  // namespace

// Returns false for a list or layer that fails its checks, or when a layer cannot be allocated. No
// room, list offset 0 and a count of 0 are all a success with nothing loaded.
bool Layer_LoadRoomLayers(CRoom* room, uint32_t list_offset, int32_t room_index) {
  if (room == nullptr || list_offset == 0) return true;
  LayerReader rd;
  rd.room = room_index;
  if (!rd.Holds(list_offset, 4, "the layer list")) return false;
  const int32_t n = rd.S32(list_offset);
  if (n == 0) return true;
  // The pools must be ready before LoadLayer takes its first layer, and a room without layers does
  // not set them up.
  if (!Layer_PoolsReady()) Layer_InitPools();
  if (n < 0 || !rd.Holds(uint64_t{list_offset} + 4, uint64_t(n) * 4, "the layer list")) return false;
  for (int32_t i = 0; i < n; ++i) {
    if (!LoadLayer(rd, room, LayerReader::ListEntry(list_offset, i))) return false;
  }
  return true;
}

// Replaces all layers of the live room with copies of the source's, in the same order. The two
// must be different rooms, because the live one is emptied before the source is read.
void Layer_InstantiateRoomLayers(CRoom* live, const CRoom* source) {
  if (live == nullptr || source == nullptr) return;
  Layer_FreeRoomLayers(live);
  live->ClearEffectLayers();
  const CRoomLayers* t = Room_Layers(source);
  CRoomLayers* r = Room_Layers(live);
  for (const CLayer* from = t->layers.first; from != nullptr; from = from->m_next) {
    CLayer* m = Layer_AllocLayer();
    if (m == nullptr) return;
    m->m_id = from->m_id;
    m->m_depth = from->m_depth;
    m->m_xOffset = from->m_xOffset;
    m->m_yOffset = from->m_yOffset;
    m->m_hSpeed = from->m_hSpeed;
    m->m_vSpeed = from->m_vSpeed;
    m->m_visible = from->m_visible;
    // The layer is the room's from here on, so a script error below leaves
    // nothing unowned.
    r->layers.PushBack(m);
    // Entered under the source's id, so a lookup by layer id finds the copy.
    r->layerMap.Insert(m->m_id, m);
    m->SetBeginScript(&from->m_beginScript);
    m->SetEndScript(&from->m_endScript);
    m->m_effectEnabled = from->m_effectEnabled;
    m->m_effectEnabledPending = from->m_effectEnabledPending;
    Layer_SetEffect(m, &from->m_effect);
    m->m_shaderId = from->m_shaderId;
    // Tests the copy's own effect value, so it must come after Layer_SetEffect.
    if (IsEffectObject(&m->m_effect)) live->AddEffectLayer(m->m_id);
    if (from->m_effectInfo != nullptr) {
      m->m_effectInfo = LayerEffectInfo_New();
      // A separate copy, so the live layer and the template do not share one parameter block.
      if (m->m_effectInfo != nullptr) LayerEffectInfo_Copy(m->m_effectInfo, from->m_effectInfo);
    }
    // Made only when some layer has a script to run.
    if (m->HasBeginScript() || m->HasEndScript()) Layer_EnsureScriptInstance();
    // A name inside the data block can be shared. One made at run time, such as that of the layer
    // from Room_AddSequenceLayer, is copied so that each layer has its own.
    m->m_name = (from->m_name == nullptr || GameData_InBlock(from->m_name)) ? from->m_name
                                                                                : Layer_CopyText(from->m_name);
    for (const CLayerElement* fe = from->m_elements.first; fe != nullptr; fe = fe->m_next) {
      CLayerElement* e = CopyElement(fe);
      if (e == nullptr) continue;
      e->m_id = fe->m_id;
      // The pointer is shared and the text is not copied, so the source's name must outlive the
      // live element.
      e->m_name = fe->m_name;
      Layer_InsertElement(live, m, e, false);
    }
  }
}

namespace {

// An element noted for a walk that runs the game's code, with its id then.
struct LayerElementNote {
  CLayerElement* element;
  int32_t id;
};

}  // namespace

// Works in three passes over the running room: activate the elements, put the instances on layers
// by depth, then tidy each layer. The tidying comes last because an instance element can only be
// judged unbound once activation has had its turn.
void Layer_PrepareRoom() {
  CRoom* room = Run_Room;
  if (!Layer_LayersInUse() || room == nullptr) return;
  CRoomLayers* r = Room_Layers(room);
  // The elements as they stand first, layer by layer in list order:
  // activation may drop another element of an instance, and a sequence's
  // create member (the game's code) may destroy or move any element or
  // layer. A record that went back to its pool (reset: id -1, no layer) or
  // already serves another element (a new id) is passed by; elements made
  // meanwhile were activated by their makers.
  std::vector<LayerElementNote> notes;
  for (CLayer* l = r->layers.first; l != nullptr; l = l->m_next) {
    for (CLayerElement* e = l->m_elements.first; e != nullptr; e = e->m_next) notes.push_back({e, e->m_id});
  }
  for (const LayerElementNote& n : notes) {
    if (n.element->m_id == n.id && n.element->m_layer != nullptr)
      Layer_ActivateElement(room, n.element->m_layer, n.element);
  }
  // Walks the whole id table, which holds deactivated instances as well as active ones. Instances
  // for which CreateRecordInstances found no instance element have been waiting for this pass.
  for (int32_t b = 0; b < kInstanceIdBuckets; ++b) {
    const InstanceIdBucket* bucket = InstanceIdTable_Bucket(b);
    for (const InstanceIdNode* n = bucket != nullptr ? bucket->first : nullptr; n != nullptr; n = n->next) {
      Layer_AddInstanceAtDepth(room, n->value);
    }
  }
  for (CLayer* l = r->layers.first; l != nullptr;) {
    CLayer* next = l->m_next;
    // Read before the call below, which may remove the layer; after that, only a lookup by the
    // saved id can tell whether l is still valid.
    const int32_t id = l->m_id;
    Layer_DropUnboundInstanceElements(room, l);
    if (Layer_FindById(room, id) == nullptr) {
      l = next;
      continue;
    }
    Layer_MoveDeactivatedToEnd(l);
    l = next;
  }
}

void Layer_DeactivateRoomElements() {
  CRoom* room = Run_Room;
  if (room != nullptr) {
    // The elements are noted first, layer by layer in list order, and
    // deactivated while they stand as noted: deactivation runs the game's
    // code (a sequence's clean-up member, the Destroy events of the
    // instances it made), which may destroy any element or layer, their
    // records going back to their pools (reset: id -1).
    std::vector<LayerElementNote> notes;
    for (CLayer* l = Room_Layers(room)->layers.first; l != nullptr; l = l->m_next) {
      for (CLayerElement* e = l->m_elements.first; e != nullptr; e = e->m_next) notes.push_back({e, e->m_id});
    }
    for (const LayerElementNote& n : notes) {
      if (n.element->m_id == n.id) Layer_DeactivateElement(room, n.element);
    }
  }
  // Done last, after the clean-up code has run, and also when there is no running room.
  Layer_SetScriptInstance(nullptr);
}

void Layer_FreeRoomLayers(CRoom* room) {
  CRoomLayers* r = Room_Layers(room);
  if (r == nullptr) return;
  // Takes the first entry each time instead of following next pointers, because every pass removes
  // the record it is working on. Elements go before their layer, since removing one needs the
  // layer.
  while (CLayer* layer = r->layers.first) {
    while (layer->m_elements.first != nullptr) {
      Layer_RemoveElement(room, layer, layer->m_elements.first, false);
    }
    r->layers.Remove(layer);
    Layer_FreeLayer(layer);
  }
  // The slot arrays are given back; the next insertion makes them again at
  // the kept capacity (a room being destroyed never needs them).
  r->layerMap.Clear();
  r->instanceElementMap.Clear();
  r->elementMap.Clear();
  // Cleared with the maps, as it would otherwise point at an element that has just been removed.
  r->lastElement = nullptr;
}

namespace {
// While no hook is set, every sequence counts as missing and Room_AddSequenceLayer adds a layer
// without elements.
bool (*s_sequenceExists)(int32_t) = nullptr;
}  // namespace

void Room_SetSequenceExistsHook(bool (*exists)(int32_t sequence)) { s_sequenceExists = exists; }

// Adds one layer at depth 0 holding an element for each listed sequence that exists. Only a list
// outside the file returns false; running out of layers or elements ends the work early and still
// returns true.
bool Room_AddSequenceLayer(CRoom* room, uint32_t list_offset) {
  if (room == nullptr || list_offset == 0) return true;
  int32_t count = 0;
  if (!CodeLoad_ReadS32(list_offset, &count)) {
    GameLoad_Error("ROOM: the sequence list at offset %u lies outside the file", list_offset);
    return false;
  }
  // A negative count is treated as an empty list here, while Layer_LoadRoomLayers refuses one.
  if (count <= 0) return true;
  // Checks all ids at once, so the reads in the loop stay inside the file: three entries at offset
  // 1000 need bytes 1004 to 1015.
  if (!CodeLoad_Contains(uint64_t{list_offset} + 4, uint64_t{4} * static_cast<uint32_t>(count))) {
    GameLoad_Error("ROOM: a sequence list of %d entries runs past the end of the file", count);
    return false;
  }
  CLayer* layer = Layer_AllocLayer();
  if (layer == nullptr) return true;
  layer->m_id = Layer_NewLayerId();
  layer->m_depth = 0;
  layer->m_name = Layer_CopyText("Sequence");
  Layer_InsertLayer(room, layer);
  for (int32_t i = 0; i < count; ++i) {
    int32_t id = -1;
    CodeLoad_ReadS32(uint64_t{list_offset} + 4 + 4ull * static_cast<uint32_t>(i), &id);
    // An unknown sequence is skipped and the rest of the list still loads.
    if (s_sequenceExists == nullptr || !s_sequenceExists(id)) continue;
    CLayerSequenceElement* e = Layer_NewSequenceElement();
    if (e == nullptr) break;
    e->m_sequenceIndex = id;
    e->m_instanceIndex = -1;
    e->m_x = e->m_y = 0.0f;
    Insert(room, layer, e);
  }
  return true;
}
