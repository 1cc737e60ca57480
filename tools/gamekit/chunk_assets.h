// gamekit's builders of the asset chunks the loader reads: OBJT (object
// records), TMLN, PATH, TXTR, TPAG and plain record lists; ROOM is gamekit/chunk_room.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gamekit/chunk_room.h"
#include "gamekit/data_writer.h"

namespace gamekit {

struct ObjectEventDesc {
  uint32_t type = 0, subtype = 0;
  int32_t code_index = -1;
};
// An object's physics settings (the record's physics block).
struct ObjectPhysicsDesc {
  bool uses_physics = false;
  bool sensor = false;
  int32_t shape = 1;  // 0 circle, 1 box, 2 shape
  float density = 0.5f;
  float restitution = 0.1f;
  int32_t group = 0;
  float linear_damping = 0.1f;
  float angular_damping = 0.1f;
  std::vector<float> points;  // x, y pairs (pixels)
  float friction = 0.2f;
  bool awake = true;
  bool kinematic = false;
};
struct ObjectDesc {
  bool empty_slot = false;  // writes offset 0 for this index
  bool managed = false;
  std::string name;
  int32_t sprite = -1;
  bool visible = true, solid = false, persistent = false;
  int32_t depth = 0;
  int32_t parent = -1;
  int32_t mask = -1;
  std::vector<ObjectEventDesc> events;
  ObjectPhysicsDesc physics;
};
// OBJT: u32 N, N record offsets (an empty list is fine). The record's
// physics block follows the bytecode version (none below 6, short form 6-8).
void WriteObjt(DataWriter& w, const std::vector<ObjectDesc>& objects, uint8_t bytecode_version = 17);

struct TimelineMomentDesc {
  int32_t time = 0;
  int32_t code_index = -1;
};
struct TimelineDesc {
  std::string name;
  std::vector<TimelineMomentDesc> moments;  // written in the order given
  bool empty_slot = false;                  // writes offset 0 for this index
};
// TMLN: u32 N, N record offsets; a record {name, moment count, moments
// {time, action list}}; each action list holds one action whose word 8 is
// the code index.
void WriteTmln(DataWriter& w, const std::vector<TimelineDesc>& timelines);

struct PathPointDesc {
  float x = 0.0f, y = 0.0f;
  float speed = 100.0f;
};
struct PathDesc {
  std::string name;
  int32_t kind = 0;  // 0 straight, 1 smooth (written as given)
  bool closed = true;
  int32_t precision = 4;  // written as given
  std::vector<PathPointDesc> points;
  bool empty_slot = false;  // writes offset 0 for this index
};
// PATH: u32 N, N record offsets; a record {name, kind, closed, precision,
// point count m, m x {f32 x, f32 y, f32 speed}}.
void WritePath(DataWriter& w, const std::vector<PathDesc>& paths);

// An asset's tags: the asset's type number (0 object, 1 sprite, ...) and
// index, and its tag names in order.
struct TaggedAssetDesc {
  int32_t type = 0;
  int32_t index = 0;
  std::vector<std::string> tags;
};
struct TagsDesc {
  int32_t version = 1;
  // The name list; the tags of the assets that it does not hold are added
  // after it, in order of first use.
  std::vector<std::string> names;
  std::vector<TaggedAssetDesc> assets;
  bool Empty() const { return version == 1 && names.empty() && assets.empty(); }
};
// TAGS: version, u32 n, n name offsets, u32 m, m record offsets; a record
// {u32 key (type << 24 | index), u32 k, k name offsets}. Equal names share
// one pooled text, so a record names a tag by the name list's offset.
void WriteTags(DataWriter& w, const TagsDesc& tags);

// A layer effect's description: its name and JSON text.
struct EffectDefDesc {
  std::string name;
  std::string json;
  bool empty_slot = false;  // writes offset 0 for this index
};
// FEDS: u32 version (1), u32 N, N record offsets; a record {name, JSON text}
// (both string references).
void WriteFeds(DataWriter& w, const std::vector<EffectDefDesc>& effects);

// A chunk that is a plain list {u32 count; count record offsets} with no
// records (TPAG, TXTR, SOND, AUDO, AGRP, FONT ... with nothing in them).
void WriteEmptyList(DataWriter& w, const char* id);

struct TextureDesc {
  uint32_t flags = 0, mips = 0;
  uint32_t width = 1, height = 1;
  uint32_t group_index = 0;
  std::vector<uint8_t> image;  // empty: data offset 0 (a placeholder texture)
};
void WriteTxtr(DataWriter& w, const std::vector<TextureDesc>& textures);

}  // namespace gamekit
