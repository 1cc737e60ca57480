// gamekit's ROOM chunk: full room records with their background slots,
// views, instances (creation and pre-creation code, scales, colour, angle)
// and legacy tiles, in room format 1 (no layer data) or 2 and 3 (the room's
// layer list, and for 3 the sequence list, behind the record).
//
// The layer list of a format-2 or format-3 room: {u32 n; n record offsets},
// each layer record
//   0x00 name (text offset, 0 none)   0x04 id        0x08 type
//   0x0C depth    0x10 x offset  0x14 y offset  0x18 h speed  0x1C v speed
//   0x20 visible  0x24 effect enabled   0x28 effect name (text offset, 0 none)
//   0x2C N, then N effect property records {kind; name text; value text}
//   0x30 + 12 N: the type data
// with the type data of type 1 (background: visible, foreground, sprite,
// htiled, vtiled, stretch, colour, first frame, animation speed, speed type),
// 2 (instances: count, ids), 3 (assets: offsets of four lists {count;
// record offsets} of legacy tiles, sprites, sequences and particle systems,
// the records written after the layer record), 4 (tilemap: tile set, width,
// height, the cell words) and 6 (effect: none). A type outside these writes
// no type data. Texts are pooled in STRG, so records of one array
// parameter that name the same parameter share one name offset.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gamekit/data_writer.h"

namespace gamekit {

struct RoomInstanceDesc {
  int32_t x = 0, y = 0;
  int32_t object_index = 0;
  int32_t instance_id = 100001;
  int32_t creation_code = -1;      // a code index
  int32_t pre_creation_code = -1;  // a code index
  float xscale = 1.0f, yscale = 1.0f;
  float image_speed = 1.0f;
  int32_t image_index = 0;
  uint32_t colour = 0xFFFFFFFFu;  // 0xBBGGRR, alpha in the top byte
  float angle = 0.0f;
};

struct RoomBackgroundDesc {
  bool visible = false, foreground = false;
  int32_t index = -1;
  int32_t x = 0, y = 0;
  bool htiled = true, vtiled = true;
  int32_t hspeed = 0, vspeed = 0;
  bool stretch = false;
};

struct RoomViewDesc {
  bool enabled = false;
  int32_t xview = 0, yview = 0, wview = 640, hview = 480;
  int32_t xport = 0, yport = 0, wport = 640, hport = 480;
  int32_t hborder = 32, vborder = 32;
  int32_t hspeed = -1, vspeed = -1;
  int32_t object = -1;
};

struct RoomTileDesc {
  int32_t x = 0, y = 0;
  int32_t background = 0;
  int32_t xo = 0, yo = 0, w = 16, h = 16;
  int32_t depth = 0;
  int32_t id = 10000001;
  float xscale = 1.0f, yscale = 1.0f;
  uint32_t colour = 0xFFFFFFFFu;
};

// Layer types of the room's layer list.
enum RoomLayerType : int32_t {
  kLayerBackground = 1,
  kLayerInstances = 2,
  kLayerAssets = 3,
  kLayerTilemap = 4,
  kLayerEffect = 6,
};

// Effect property kinds.
enum RoomEffectPropertyKind : int32_t {
  kPropertyFloat = 0,
  kPropertyColour = 1,   // a text such as "#FF000080"
  kPropertyTexture = 2,  // a texture name such as "noise.png"
};

// One effect property record (12 bytes); an array parameter is several
// records of the same name.
struct RoomEffectPropertyDesc {
  int32_t kind = kPropertyFloat;
  std::string name;        // "" writes text offset 0
  std::string value;       // the value as text
  bool no_value = false;   // writes text offset 0 for the value
};

// Type data of a background layer (40 bytes).
struct RoomLayerBackgroundDesc {
  bool visible = true, foreground = false;
  int32_t sprite = -1;
  bool htiled = false, vtiled = false, stretch = false;
  uint32_t colour = 0xFFFFFFFFu;  // 0xBBGGRR, alpha in the top byte
  float first_frame = 0.0f;
  float anim_speed = 1.0f;
  int32_t speed_type = 0;  // 1: per game frame; other: per second
};

// A legacy tile record of an assets layer (48 bytes); depth and id sit
// where a room tile record has them and are not read by the layer loader.
struct RoomLayerTileDesc {
  int32_t x = 0, y = 0;
  int32_t sprite = 0;
  int32_t source_x = 0, source_y = 0;
  int32_t width = 16, height = 16;
  int32_t depth = 0;
  int32_t id = 0;
  float xscale = 1.0f, yscale = 1.0f;
  uint32_t colour = 0xFFFFFFFFu;
};

// A sprite record of an assets layer (44 bytes).
struct RoomLayerSpriteDesc {
  std::string name;  // "" writes text offset 0
  int32_t sprite = 0;
  int32_t x = 0, y = 0;
  float xscale = 1.0f, yscale = 1.0f;
  uint32_t colour = 0xFFFFFFFFu;
  float anim_speed = 1.0f;
  int32_t speed_type = 0;
  float frame = 0.0f;
  float angle = 0.0f;  // degrees
};

// A sequence record of an assets layer (44 bytes).
struct RoomLayerSequenceDesc {
  std::string name;
  int32_t sequence = 0;
  int32_t x = 0, y = 0;
  float xscale = 1.0f, yscale = 1.0f;
  uint32_t colour = 0xFFFFFFFFu;
  float anim_speed = 1.0f;
  int32_t speed_type = 0;
  float head_position = 0.0f;
  float angle = 0.0f;
};

// A particle-system record of an assets layer (32 bytes).
struct RoomLayerParticleDesc {
  std::string name;
  int32_t asset = 0;
  int32_t x = 0, y = 0;
  float xscale = 1.0f, yscale = 1.0f;
  uint32_t colour = 0xFFFFFFFFu;
  float angle = 0.0f;
};

// Type data of a tilemap layer. The words are written as given, row by
// row, after width and height (normally width x height of them; a test may
// give fewer to make a short map).
struct RoomLayerTilemapDesc {
  int32_t tile_set = 0;  // negative: the loader makes no tilemap element
  int32_t width = 0, height = 0;
  std::vector<uint32_t> tiles;
};

struct RoomLayerDesc {
  std::string name;  // "" writes text offset 0
  int32_t id = 0;
  int32_t type = kLayerInstances;  // RoomLayerType, or any other value
  int32_t depth = 0;
  float x_offset = 0.0f, y_offset = 0.0f;
  float h_speed = 0.0f, v_speed = 0.0f;
  bool visible = true;
  bool effect_enabled = true;
  std::string effect_name;  // "" writes text offset 0 (no effect description)
  std::vector<RoomEffectPropertyDesc> properties;  // written for any type
  // The type data; only the part of the layer's type is written.
  RoomLayerBackgroundDesc background;
  std::vector<int32_t> instance_ids;  // instances: in file order
  std::vector<RoomLayerTileDesc> tiles;
  std::vector<RoomLayerSpriteDesc> sprites;
  std::vector<RoomLayerSequenceDesc> sequences;
  std::vector<RoomLayerParticleDesc> particles;
  RoomLayerTilemapDesc tilemap;
};

struct RoomDesc {
  std::string name = "room0";
  std::string caption;  // "" writes reference 0
  int32_t width = 640, height = 480, speed = 60;
  bool persistent = false;
  uint32_t colour = 0x000000;
  bool show_colour = true;
  int32_t creation_code = -1;  // a code index
  uint16_t flags = 0;
  int16_t format_version = 1;  // 1: no layer data; 2: layers; 3: + sequences
  std::vector<RoomInstanceDesc> instances;
  bool empty_slot = false;  // writes offset 0 for this room index
  std::vector<RoomBackgroundDesc> backgrounds;  // empty: an empty list
  std::vector<RoomViewDesc> views;
  std::vector<RoomTileDesc> tiles;
  bool physics_world = false;
  float gravity_x = 0.0f, gravity_y = 10.0f;
  float pix_to_metres = 0.1f;
  // The layer list (format 2 and 3; a format-1 room with layers is a
  // WriterError). Instances of a format-2 room stand on the instance layers
  // that name their ids.
  std::vector<RoomLayerDesc> layers;
  // Format 3: the room's sequence list {count; ids}, played on a layer of
  // its own.
  std::vector<int32_t> sequence_list;
};

// ROOM: {count; offsets} then each room's record and lists.
void WriteRoom(DataWriter& w, const std::vector<RoomDesc>& rooms);

}  // namespace gamekit
