// Tilemap and tile-word built-ins.
#include <cmath>
#include <cstring>

#include "core/console.h"
#include "core/memory_manager.h"
#include "services/game_data.h"
#include "gfx/graphics.h"
#include "layer/element_builtin_support.h"
#include "layer/layer_builtins.h"
#include "layer/element_builtins.h"
#include "layer/element_draw.h"
#include "sprite/background.h"
#include "value/exception.h"
#include "world/instance.h"
#include "world/room.h"
#include "world/tilemap_collision.h"

using namespace element_builtins;

namespace {

// The upper 13 bits of a tile word, which tile_set_empty and tile_set_index carry over; the low 19
// bits are the ones they replace.
constexpr uint32_t kTileWordKeep = 0xFFF80000u;

// An index of -1 is the "no tilemap" answer the built-ins set before their checks, so an early
// return already has its result.
void SetRef(RValue* result, int32_t index) { RValue_SetRef(result, kTilemapRefTag, index); }
// Used for stored cells and masks: the word 0xFFFFFFFF comes out as 4294967295, so it can't be
// mistaken for the -1 of a failed call.
void SetUnsigned(RValue* result, uint32_t value) { RValue_SetReal(result, static_cast<double>(value)); }
// Used for the tile_set_* results: the same 32 bits read as a signed number, so 0x80000000 gives
// -2147483648 where SetUnsigned would give 2147483648.
void SetSigned(RValue* result, uint32_t value) { RValue_SetReal(result, static_cast<double>(static_cast<int32_t>(value))); }

// The tilemap of argument 0; with a warning when asked.
CLayerTilemapElement* TilemapOf(const RValue* args, const char* name, bool warn) {
  auto* e = FindElement<CLayerTilemapElement>(args);
  if (e == nullptr && warn) DebugOutputConsole.Output("%s() - couldn't find specified tilemap\n", name);
  return e;
}

// The checks of the cell built-ins: a map with cells. Raises the corrupted
// error (the text given) and returns false for a map without cells.
bool HasCells(const CLayerTilemapElement* map, const char* corrupted) {
  if (map->m_tiles != nullptr) return true;
  Error_Raise("%s", corrupted);
  return false;
}

// The tile index left once the map's own mask and the global mask have both been applied. It
// serves only the range checks; the word that gets stored keeps its masked-out bits.
uint32_t EffectiveIndex(const CLayerTilemapElement* map, uint32_t word) {
  return word & map->m_mask & Layer_GetTilemapGlobalMask() & kTileIndexMask;
}

// The tile set of a map; raises the text given when it is missing.
const CBackground* TileSetOf(const CLayerTilemapElement* map, const char* missing) {
  const CBackground* set = Background_Get(map->m_tileSetIndex);
  if (set == nullptr) Error_Raise("%s", missing);
  return set;
}

// Cells in a map of that size; false when either is below 1 (no cells).
// Refused sizes (the 64-bit product above the cap) give false and *refused.
bool CellCount(int32_t width, int32_t height, uint64_t* cells, bool* refused) {
  *refused = false;
  // *cells is not written here and *refused stays false, which lets a caller tell an empty map
  // from one that is too large.
  if (width <= 0 || height <= 0) return false;
  *cells = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
  // The product is taken in 64 bits because 65536 by 65536 is 2^32, which would wrap to 0 in 32
  // bits and slip under the cap.
  if (*cells > kTilemapMaxCells) {
    *refused = true;
    return false;
  }
  return true;
}

// Expects a count that CellCount has accepted, so the byte size is bounded by the cap. Callers
// test for null before they touch a map.
uint32_t* NewCells(uint64_t cells) {
  return static_cast<uint32_t*>(
      MemoryManager::Alloc(static_cast<size_t>(cells) * sizeof(uint32_t), __FILE__, __LINE__, true));
}

// Which cell lies under a room point, for the pixel built-ins.
struct PixelCell {
  // Outside the map column and row stay -1; the cell built-ins read them only when inside is set.
  bool inside = false;
  int32_t column = -1;
  int32_t row = -1;
};

// Subtracts the map's position and its layer's offset, then divides by the tile size. With the map
// at 100, a layer offset of 20, tiles 16 wide and 10 columns, px 170 gives dx 50, which is below
// 160, and 50 / 16 = 3.125 floors to column 3. The layer must not be null.
PixelCell CellAtPixel(const CLayerTilemapElement* map, const CBackground* set, float px, float py) {
  PixelCell cell;
  const float dx = px - (map->m_x + map->m_layer->m_xOffset);
  const float dy = py - (map->m_y + map->m_layer->m_yOffset);
  const float w = static_cast<float>(set->tile_width) * static_cast<float>(map->m_width);
  const float h = static_cast<float>(set->tile_height) * static_cast<float>(map->m_height);
  // The upper edges are exclusive. Written as a negated "inside" test so that a NaN coordinate,
  // for which each comparison is false, counts as outside.
  if (!(dx >= 0.0f && dx < w && dy >= 0.0f && dy < h)) return cell;
  // Inside means both products are positive, so neither tile size is 0.
  cell.inside = true;
  cell.column = static_cast<int32_t>(std::floor(dx * (1.0f / static_cast<float>(set->tile_width))));
  cell.row = static_cast<int32_t>(std::floor(dy * (1.0f / static_cast<float>(set->tile_height))));
  return cell;
}

int32_t Clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

// The map and tile set of the four pixel built-ins after their checks.
struct PixelTarget {
  // Both pointers are set or both are null, so callers test map alone and may then use set.
  CLayerTilemapElement* map = nullptr;
  const CBackground* set = nullptr;
};

// Runs the shared checks in order: the map exists, stands on a layer, has cells, and has a tile
// set. The first two failures only log, the last two raise the error text given; each of them
// returns an empty target, on which the caller leaves its default result in place.
PixelTarget PixelTargetOf(const RValue* args, const char* name, const char* corrupted, const char* no_set) {
  PixelTarget t;
  CLayerTilemapElement* map = TilemapOf(args, name, true);
  if (map == nullptr) return t;
  // CellAtPixel reads the layer's offsets through this pointer, so a map on no layer is reported
  // as not found.
  if (map->m_layer == nullptr) {
    DebugOutputConsole.Output("%s() - couldn't find specified tilemap\n", name);
    return t;
  }
  if (!HasCells(map, corrupted)) return t;
  const CBackground* set = TileSetOf(map, no_set);
  if (set == nullptr) return t;
  t.map = map;
  t.set = set;
  return t;
}

// Whether reading arguments [first, last] as numbers may have run script
// code: the valueOf of a struct, which may destroy or resize the map a
// built-in found before, or throw to a handler outside the built-in.
bool NumbersMayHaveRunCode(const RValue* args, int32_t first, int32_t last) {
  for (int32_t i = first; i <= last; ++i) {
    if (RValue_GetKind(&args[i]) == VALUE_OBJECT) return true;
  }
  return false;
}

// The target room's tilemap of that id again, after number arguments that
// may have run code: null when it went, has no cells, stands on no layer, or
// when a handler outside waits for what was thrown there.
CLayerTilemapElement* TilemapAgain(int32_t id) {
  if (Exception_HandlerFound()) return nullptr;
  CRoom* room = Layer_GetTargetRoom();
  CLayerElement* e = room != nullptr ? Layer_FindElementById(room, id) : nullptr;
  // The lookup by id returns elements of other types as well, so the type has to be tested before
  // the static_cast below.
  if (e == nullptr || e->m_type != eLayerElementType_Tilemap) return nullptr;
  auto* map = static_cast<CLayerTilemapElement*>(e);
  return map->m_tiles != nullptr && map->m_layer != nullptr ? map : nullptr;
}

// The pixel built-ins' map and tile set again by the same rule.
PixelTarget PixelTargetAgain(int32_t id) {
  PixelTarget t;
  CLayerTilemapElement* map = TilemapAgain(id);
  // Looks the tile set up directly instead of through TileSetOf, so a set that has gone since the
  // first check ends the call quietly and raises no second error.
  const CBackground* set = map != nullptr ? Background_Get(map->m_tileSetIndex) : nullptr;
  if (set == nullptr) return t;
  t.map = map;
  t.set = set;
  return t;
}

// Picks the depth for draw_tilemap and draw_tile: the forced depth wins, then the depth of the
// calling instance, and for a caller that is no instance the current graphics depth.
float DrawDepthFor(CScriptObject* self) {
  float depth;
  if (Layer_GetForceDrawDepth()) {
    depth = Layer_GetForcedDrawDepth();
  } else if (self != nullptr && self->m_objectKind == OBJECT_KIND_INSTANCE) {
    depth = static_cast<CInstance*>(self)->depth;
  } else {
    depth = Graphics::DrawDepth();
  }
  // Whichever source was used, the depth is held within -16000 to 16000; an instance at depth
  // 20000 draws at 16000.
  return depth < -16000.0f ? -16000.0f : (depth > 16000.0f ? 16000.0f : depth);
}

// Shared body of the setters that change one property. The result is -1 on success as well, and a
// missing map is passed over without a message. The callback reads argument 1 itself, so that
// argument is not converted when there is no map.
template <typename Apply>
void TilemapSetField(RValue* result, int32_t argc, RValue* args, const char* name, Apply apply) {
  SetReal(result, -1.0);
  if (!CountIs(argc, 2, name)) return;
  if (CLayerTilemapElement* map = TilemapOf(args, name, false)) apply(map, args);
}

// Shared body of the simple getters. A wrong count or a missing map leaves -1, which a script
// can't tell from a property that really is -1, such as an x position.
template <typename Get>
void TilemapGetField(RValue* result, int32_t argc, RValue* args, const char* name, Get get) {
  SetReal(result, -1.0);
  if (!CountIs(argc, 1, name)) return;
  if (CLayerTilemapElement* map = TilemapOf(args, name, false)) SetReal(result, get(map));
}

// Switches one bit of a word passed by value and returns the new word; no map is involved. The
// switch is on above 0.5, so exactly 0.5 clears the bit.
void SetWordFlag(RValue* result, int32_t argc, RValue* args, const char* name, uint32_t bit) {
  SetReal(result, -1.0);
  if (!CountIs(argc, 2, name)) return;
  const bool on = ZZGetFloat(args, 1) > 0.5f;
  const uint32_t word = static_cast<uint32_t>(ZZGetInt32(args, 0));
  SetSigned(result, on ? (word | bit) : (word & ~bit));
}

// Reads one part of a tile word through a plain function pointer, so the lambdas passed in can't
// capture anything.
void GetWordPart(RValue* result, int32_t argc, RValue* args, const char* name, uint32_t (*part)(uint32_t)) {
  SetReal(result, -1.0);
  if (!CountIs(argc, 1, name)) return;
  SetReal(result, part(static_cast<uint32_t>(ZZGetInt32(args, 0))));
}

}  // namespace

// Gives a map new dimensions and keeps the cells that lie in both the old and the new area, at the
// same column and row. False means no map, a size over the cap or a failed allocation, and the map
// is then as it was, because the old block is let go only after the new one is filled.
bool Tilemap_Resize(CLayerTilemapElement* map, int32_t width, int32_t height) {
  if (map == nullptr) return false;
  // Compared before the sizes are raised to 1, so asking a 0 by 0 map for 0 by 0 succeeds and
  // leaves it without cells.
  if (width == map->m_width && height == map->m_height) return true;
  // A resized map has at least one cell: setting the width of a 0 by 0 map to 5 makes it 5 by 1.
  if (width < 1) width = 1;
  if (height < 1) height = 1;
  uint64_t cells = 0;
  bool refused = false;
  // Both sizes are at least 1 by now, so only the cap can make this fail.
  if (!CellCount(width, height, &cells, &refused)) return false;
  uint32_t* fresh = NewCells(cells);
  if (fresh == nullptr) return false;
  if (map->m_tiles != nullptr && map->m_width > 0 && map->m_height > 0) {
    const int32_t rows = height < map->m_height ? height : map->m_height;
    const int32_t columns = width < map->m_width ? width : map->m_width;
    // Copied row by row because the row stride changes: going from width 10 to 6, row 2 starts at
    // cell 20 in the old block and at cell 12 in the new one.
    for (int32_t r = 0; r < rows; ++r) {
      std::memcpy(fresh + static_cast<size_t>(r) * static_cast<size_t>(width),
                  map->m_tiles + static_cast<size_t>(r) * static_cast<size_t>(map->m_width),
                  static_cast<size_t>(columns) * sizeof(uint32_t));
    }
  }
  // Cells that lie inside the loaded game data are part of that larger block and must not be freed
  // one by one; only a block allocated for this map is.
  if (map->m_tiles != nullptr && !GameData_InBlock(map->m_tiles)) MemoryManager::Free(map->m_tiles);
  map->m_tiles = fresh;
  map->m_width = width;
  map->m_height = height;
  return true;
}

// ---- Tilemap elements --------------------------------------------------------------

LAYER_ELEMENT_BUILTIN(LayerTilemapGetId) {
  SetRef(result, -1);
  if (!CountIs(argc, 1, "layer_tilemap_get_id")) return;
  CLayer* layer = Layer_FindLayerArg(Layer_GetTargetRoom(), args, 0);
  if (layer == nullptr) {
    DebugOutputConsole.Output("layer_tilemap_get_id() - specified tilemap not found\n");
    return;
  }
  // A layer without a tilemap gives the -1 reference silently; only a missing layer is logged.
  if (const CLayerTilemapElement* map = Layer_FindFirstTilemap(layer)) SetRef(result, map->m_id);
}

LAYER_ELEMENT_BUILTIN(LayerTilemapExists) {
  SetReal(result, 0.0);
  if (!CountIs(argc, 2, "layer_tilemap_exists")) return;
  CLayer* layer = Layer_FindLayerArg(Layer_GetTargetRoom(), args, 0);
  if (layer == nullptr) {
    DebugOutputConsole.Output("layer_tilemap_exists() - specified tilemap not found\n");
    return;
  }
  const CLayerElement* e = Layer_FindElementInLayerById(layer, ZZGetInt32Saturated(args, 1));
  // The id may belong to another kind of element on the layer, which counts as no tilemap.
  if (e != nullptr && e->m_type == eLayerElementType_Tilemap) SetReal(result, 1.0);
}

LAYER_ELEMENT_BUILTIN(LayerTilemapCreate) {
  SetRef(result, -1);
  if (!CountIs(argc, 6, "layer_tilemap_create")) return;
  CRoom* room = Layer_GetTargetRoom();
  CLayer* layer = Layer_FindLayerArg(room, args, 0);
  if (layer == nullptr) {
    Error_Raise("layer_tilemap_create() - could not find specified layer in current room\n");
    return;
  }
  // Kept so that the layer can be looked for again after the number arguments have been read.
  const int32_t layer_id = layer->m_id;
  const int32_t tile_set = ZZGetInt32Saturated(args, 3);
  const float x = ZZGetFloat(args, 1);
  const float y = ZZGetFloat(args, 2);
  const int32_t width = ZZGetInt32Saturated(args, 4);
  const int32_t height = ZZGetInt32Saturated(args, 5);
  // Reading arguments 1 to 5 may run script code that removes the layer, so the pointer is renewed
  // before use. When a handler already waits for something thrown in there, no second error is
  // raised on top of it.
  if ((layer = LayerAfterNumbers(room, layer, layer_id, args, 1, 5)) == nullptr) {
    if (!Exception_HandlerFound()) {
      Error_Raise("layer_tilemap_create() - could not find specified layer in current room\n");
    }
    return;
  }
  uint64_t cells = 0;
  bool refused = false;
  uint32_t* tiles = nullptr;
  // A width or height below 1 is accepted and makes a map with a null cell block, holding the
  // sizes as given; tilemap_set_width or tilemap_set_height can give it cells later. Only a size
  // over the cap is turned down.
  if (CellCount(width, height, &cells, &refused)) {
    tiles = NewCells(cells);
    if (tiles == nullptr) return;
  } else if (refused) {
    DebugOutputConsole.Output("layer_tilemap_create() - tilemap of %d by %d is too large\n", width, height);
    return;
  }
  CLayerTilemapElement* map = Layer_NewTilemapElement();
  if (map == nullptr) {
    // No map has taken over the cells yet, so they are released here.
    MemoryManager::Free(tiles);
    return;
  }
  // The fields and the id are filled in before the element is inserted, so the layer and the
  // activation see a complete map.
  map->m_tileSetIndex = tile_set;
  map->m_x = x;
  map->m_y = y;
  map->m_width = width;
  map->m_height = height;
  map->m_tiles = tiles;
  map->m_id = Layer_NewElementId();
  Layer_InsertElement(room, layer, map, false);
  // Activation is for the running room only; when the target is another room, the map is just
  // inserted there.
  if (room == Run_Room) Layer_ActivateElement(room, layer, map);
  SetRef(result, map->m_id);
}

LAYER_ELEMENT_BUILTIN(LayerTilemapDestroy) {
  SetReal(result, -1.0);
  if (!CountIs(argc, 1, "layer_tilemap_destroy")) return;
  const int32_t id = ZZGetInt32Saturated(args, 0);
  // The result stays -1 whether or not the id named an element.
  if (CRoom* room = Layer_GetTargetRoom()) DestroyElementById(room, id);
}

LAYER_ELEMENT_BUILTIN(TilemapTileset) {
  // The index is stored without looking the tile set up; a missing set shows later, when a
  // built-in that needs its tile sizes raises an error.
  TilemapSetField(result, argc, args, "tilemap_tileset",
                  [](CLayerTilemapElement* m, RValue* a) { m->m_tileSetIndex = ZZGetInt32Saturated(a, 1); });
}
LAYER_ELEMENT_BUILTIN(TilemapX) {
  TilemapSetField(result, argc, args, "tilemap_x", [](CLayerTilemapElement* m, RValue* a) { m->m_x = ZZGetFloat(a, 1); });
}
LAYER_ELEMENT_BUILTIN(TilemapY) {
  TilemapSetField(result, argc, args, "tilemap_y", [](CLayerTilemapElement* m, RValue* a) { m->m_y = ZZGetFloat(a, 1); });
}

LAYER_ELEMENT_BUILTIN(TilemapSet) {
  RValue_SetBool(result, false);
  if (!CountIs(argc, 4, "tilemap_set", "\n")) return;
  CLayerTilemapElement* map = TilemapOf(args, "tilemap_set", true);
  if (map == nullptr) return;
  // Unlike the other cell built-ins, a map without cells is only logged here and no error is
  // raised.
  if (map->m_tiles == nullptr) {
    DebugOutputConsole.Output("tilemap_set() - tilemap is 0 by 0, not setting anything\n");
    return;
  }
  // The id outlives the pointer: if reading a number runs script code that destroys the map, the
  // lookup by id notices it.
  const int32_t id = map->m_id;
  // Column and row are read before the tile word, so a cell outside the map returns false without
  // converting argument 1.
  const int32_t column = ZZGetInt32Saturated(args, 2);
  const int32_t row = ZZGetInt32Saturated(args, 3);
  if (NumbersMayHaveRunCode(args, 2, 3) && (map = TilemapAgain(id)) == nullptr) return;
  if (column < 0 || column >= map->m_width || row < 0 || row >= map->m_height) return;
  const uint32_t word = static_cast<uint32_t>(ZZGetInt32(args, 1));
  // Converting the word may have resized or removed the map after the bounds check. Only the upper
  // bounds need repeating, since column and row are already known not to be negative.
  if (NumbersMayHaveRunCode(args, 1, 1)) {
    map = TilemapAgain(id);
    if (map == nullptr || column >= map->m_width || row >= map->m_height) return;
  }
  // Without a tile set there is no count to check against and the word is stored as it is.
  if (const CBackground* set = Background_Get(map->m_tileSetIndex)) {
    // A count of 0 or below is taken as 0, and as the index is unsigned this refuses every word
    // for such a set.
    if (EffectiveIndex(map, word) >= static_cast<uint32_t>(set->tile_count > 0 ? set->tile_count : 0)) {
      DebugOutputConsole.Output("tilemap_set() - tile index outside tile set size\n");
      return;
    }
  }
  // Cells are stored row by row: in a map 10 wide, column 3 of row 2 is cell 23. The whole word
  // goes in, with its flag bits and without the masks applied.
  map->m_tiles[static_cast<size_t>(row) * static_cast<size_t>(map->m_width) + static_cast<size_t>(column)] = word;
  RValue_SetBool(result, true);
}

LAYER_ELEMENT_BUILTIN(TilemapSetAtPixel) {
  RValue_SetBool(result, false);
  if (!CountIs(argc, 4, "tilemap_set_at_pixel")) return;
  PixelTarget t = PixelTargetOf(args, "tilemap_set_at_pixel", "tilemap_set_at_pixel() - tilemap element corrupted\n",
                                "tilemap_set_at_pixel() - could not find tileset for this map\n");
  if (t.map == nullptr) return;
  const int32_t id = t.map->m_id;
  const float px = ZZGetFloat(args, 2);
  const float py = ZZGetFloat(args, 3);
  // Renews the map and the tile set together, since the script code may have changed either.
  if (NumbersMayHaveRunCode(args, 2, 3) && (t = PixelTargetAgain(id)).map == nullptr) return;
  const PixelCell cell = CellAtPixel(t.map, t.set, px, py);
  if (!cell.inside) return;
  // Multiplying by a rounded reciprocal can carry a point just left of the right edge up to the
  // column count itself, so the cell is held to the last column and row before it is used as an
  // index.
  const int32_t column = Clamp(cell.column, 0, t.map->m_width - 1);
  const int32_t row = Clamp(cell.row, 0, t.map->m_height - 1);
  const uint32_t word = static_cast<uint32_t>(ZZGetInt32(args, 1));
  if (NumbersMayHaveRunCode(args, 1, 1)) {
    t = PixelTargetAgain(id);
    // The cell was worked out from the earlier size, so it must still fit the map as it is now.
    if (t.map == nullptr || column >= t.map->m_width || row >= t.map->m_height) return;
  }
  // No null test for the set is needed here, as a target with a map has one; a map without a tile
  // set was already refused with an error.
  if (EffectiveIndex(t.map, word) >= static_cast<uint32_t>(t.set->tile_count > 0 ? t.set->tile_count : 0)) {
    DebugOutputConsole.Output("tilemap_set_at_pixel() - tile index outside tile set count\n");
    return;
  }
  t.map->m_tiles[static_cast<size_t>(row) * static_cast<size_t>(t.map->m_width) + static_cast<size_t>(column)] = word;
  RValue_SetBool(result, true);
}

LAYER_ELEMENT_BUILTIN(TilemapGetTileset) {
  TilemapGetField(result, argc, args, "tilemap_get_tileset",
                  [](const CLayerTilemapElement* m) { return double(m->m_tileSetIndex); });
}

LAYER_ELEMENT_BUILTIN(TilemapGetTileWidth) {
  SetReal(result, -1.0);
  if (!CountIs(argc, 1, "tilemap_get_tile_width")) return;
  CLayerTilemapElement* map = TilemapOf(args, "tilemap_get_tile_width", false);
  if (map == nullptr) return;
  // Unlike the simple getters, this raises an error when the map's tile set is missing; a missing
  // map still gives -1 in silence.
  if (const CBackground* set = TileSetOf(map, "tilemap_get_tile_width() - could not find tileset for this map")) {
    SetReal(result, set->tile_width);
  }
}

LAYER_ELEMENT_BUILTIN(TilemapGetTileHeight) {
  SetReal(result, -1.0);
  if (!CountIs(argc, 1, "tilemap_get_tile_height")) return;
  CLayerTilemapElement* map = TilemapOf(args, "tilemap_get_tile_height", false);
  if (map == nullptr) return;
  if (const CBackground* set = TileSetOf(map, "tilemap_get_tile_height() - could not find tileset for this map")) {
    SetReal(result, set->tile_height);
  }
}

LAYER_ELEMENT_BUILTIN(TilemapGetWidth) {
  TilemapGetField(result, argc, args, "tilemap_get_width", [](const CLayerTilemapElement* m) { return double(m->m_width); });
}
LAYER_ELEMENT_BUILTIN(TilemapGetHeight) {
  TilemapGetField(result, argc, args, "tilemap_get_height",
                  [](const CLayerTilemapElement* m) { return double(m->m_height); });
}
LAYER_ELEMENT_BUILTIN(TilemapGetX) {
  TilemapGetField(result, argc, args, "tilemap_get_x", [](const CLayerTilemapElement* m) { return double(m->m_x); });
}
LAYER_ELEMENT_BUILTIN(TilemapGetY) {
  TilemapGetField(result, argc, args, "tilemap_get_y", [](const CLayerTilemapElement* m) { return double(m->m_y); });
}

LAYER_ELEMENT_BUILTIN(TilemapSetWidth) {
  TilemapSetField(result, argc, args, "tilemap_set_width", [](CLayerTilemapElement* m, RValue* a) {
    const int32_t width = ZZGetInt32Saturated(a, 1);
    // The current height is passed along unchanged, except that Tilemap_Resize raises a height
    // below 1 to 1. On failure the map keeps its cells and the message shows the size asked for.
    if (!Tilemap_Resize(m, width, m->m_height)) {
      DebugOutputConsole.Output("tilemap_set_width() - can't make the tilemap %d by %d\n", width, m->m_height);
    }
  });
}

LAYER_ELEMENT_BUILTIN(TilemapSetHeight) {
  TilemapSetField(result, argc, args, "tilemap_set_height", [](CLayerTilemapElement* m, RValue* a) {
    const int32_t height = ZZGetInt32Saturated(a, 1);
    // The width decides the row stride, so a change of height alone keeps each surviving cell at
    // its old index.
    if (!Tilemap_Resize(m, m->m_width, height)) {
      DebugOutputConsole.Output("tilemap_set_height() - can't make the tilemap %d by %d\n", m->m_width, height);
    }
  });
}

LAYER_ELEMENT_BUILTIN(TilemapGet) {
  SetReal(result, -1.0);
  if (!CountIs(argc, 3, "tilemap_get")) return;
  CLayerTilemapElement* map = TilemapOf(args, "tilemap_get", true);
  if (map == nullptr || !HasCells(map, "tilemap_get() - tilemap element corrupted")) return;
  const int32_t id = map->m_id;
  const int32_t column = ZZGetInt32Saturated(args, 1);
  const int32_t row = ZZGetInt32Saturated(args, 2);
  // The bounds test below has to use the size the map has after the numbers were read, so the map
  // is renewed first.
  if (NumbersMayHaveRunCode(args, 1, 2) && (map = TilemapAgain(id)) == nullptr) return;
  // Outside the map the result stays -1, with no message.
  if (column < 0 || column >= map->m_width || row < 0 || row >= map->m_height) return;
  SetUnsigned(result, map->m_tiles[static_cast<size_t>(row) * static_cast<size_t>(map->m_width) + static_cast<size_t>(column)]);
}

LAYER_ELEMENT_BUILTIN(TilemapGetAtPixel) {
  SetReal(result, -1.0);
  if (!CountIs(argc, 3, "tilemap_get_at_pixel")) return;
  PixelTarget t = PixelTargetOf(args, "tilemap_get_at_pixel", "tilemap_get_at_pixel() - tilemap element corrupted",
                                "tilemap_get_at_pixel() - could not find tileset for this map");
  if (t.map == nullptr) return;
  const int32_t id = t.map->m_id;
  const float px = ZZGetFloat(args, 1);
  const float py = ZZGetFloat(args, 2);
  if (NumbersMayHaveRunCode(args, 1, 2) && (t = PixelTargetAgain(id)).map == nullptr) return;
  const PixelCell cell = CellAtPixel(t.map, t.set, px, py);
  if (!cell.inside) return;
  // The clamp guards the cell index against the same rounding at the right and bottom edges as in
  // tilemap_set_at_pixel.
  const int32_t column = Clamp(cell.column, 0, t.map->m_width - 1);
  const int32_t row = Clamp(cell.row, 0, t.map->m_height - 1);
  SetUnsigned(result, t.map->m_tiles[static_cast<size_t>(row) * static_cast<size_t>(t.map->m_width) + static_cast<size_t>(column)]);
}

LAYER_ELEMENT_BUILTIN(TilemapGetCellXAtPixel) {
  SetReal(result, -1.0);
  if (!CountIs(argc, 3, "tilemap_get_cell_x_at_pixel")) return;
  PixelTarget t = PixelTargetOf(args, "tilemap_get_cell_x_at_pixel",
                                "tilemap_get_cell_x_at_pixel() - tilemap element corrupted",
                                "tilemap_get_cell_x_at_pixel() - could not find tileset for this map");
  // The cell contents aren't needed for a column number, yet the shared checks still demand a map
  // with cells and a tile set.
  if (t.map == nullptr) return;
  const int32_t id = t.map->m_id;
  const float px = ZZGetFloat(args, 1);
  const float py = ZZGetFloat(args, 2);
  if (NumbersMayHaveRunCode(args, 1, 2) && (t = PixelTargetAgain(id)).map == nullptr) return;
  const PixelCell cell = CellAtPixel(t.map, t.set, px, py);
  // Columns count from 0; a point outside the map leaves -1.
  if (cell.inside) SetReal(result, cell.column);
}

LAYER_ELEMENT_BUILTIN(TilemapGetCellYAtPixel) {
  SetReal(result, -1.0);
  if (!CountIs(argc, 3, "tilemap_get_cell_y_at_pixel")) return;
  PixelTarget t = PixelTargetOf(args, "tilemap_get_cell_y_at_pixel",
                                "tilemap_get_cell_y_at_pixel() - tilemap element corrupted",
                                "tilemap_get_cell_y_at_pixel() - could not find tileset for this map");
  if (t.map == nullptr) return;
  const int32_t id = t.map->m_id;
  const float px = ZZGetFloat(args, 1);
  const float py = ZZGetFloat(args, 2);
  if (NumbersMayHaveRunCode(args, 1, 2) && (t = PixelTargetAgain(id)).map == nullptr) return;
  const PixelCell cell = CellAtPixel(t.map, t.set, px, py);
  // The row comes from the same computation as the column in tilemap_get_cell_x_at_pixel, so the
  // two built-ins agree on what lies outside.
  if (cell.inside) SetReal(result, cell.row);
}

LAYER_ELEMENT_BUILTIN(TilemapClear) {
  SetReal(result, -1.0);
  if (!CountIs(argc, 2, "tilemap_clear")) return;
  CLayerTilemapElement* map = TilemapOf(args, "tilemap_clear", false);
  // A map on no layer is skipped silently, which matches TilemapAgain, where such a map counts as
  // gone.
  if (map == nullptr || map->m_layer == nullptr) return;
  if (!HasCells(map, "tilemap_clear() - tilemap element corrupted")) return;
  const int32_t id = map->m_id;
  const uint32_t word = static_cast<uint32_t>(ZZGetInt32(args, 1));
  if (NumbersMayHaveRunCode(args, 1, 1) && (map = TilemapAgain(id)) == nullptr) return;
  // Every stored index is one the tile set has.
  if (const CBackground* set = Background_Get(map->m_tileSetIndex)) {
    // Checked once before the loop, so a refused word leaves all the cells untouched.
    if (EffectiveIndex(map, word) >= static_cast<uint32_t>(set->tile_count > 0 ? set->tile_count : 0)) {
      DebugOutputConsole.Output("tilemap_clear() - tile index outside tile set count\n");
      return;
    }
  }
  // A negative size cast to size_t would become a huge count and send the loop far past the block.
  if (map->m_width <= 0 || map->m_height <= 0) return;
  const size_t cells = static_cast<size_t>(map->m_width) * static_cast<size_t>(map->m_height);
  for (size_t i = 0; i < cells; ++i) map->m_tiles[i] = word;
}

LAYER_ELEMENT_BUILTIN(DrawTilemap) {
  SetReal(result, -1.0);
  if (!CountIs(argc, 3, "draw_tilemap")) return;
  CLayerTilemapElement* map = TilemapOf(args, "draw_tilemap", true);
  if (map == nullptr || !HasCells(map, "draw_tilemap() - tilemap element corrupted")) return;
  const int32_t id = map->m_id;
  const float x = ZZGetFloat(args, 1);
  const float y = ZZGetFloat(args, 2);
  // The map is handed to the drawing code as a pointer, so it must be the one that still exists
  // after x and y were read.
  if (NumbersMayHaveRunCode(args, 1, 2) && (map = TilemapAgain(id)) == nullptr) return;
  Layer_DrawTilemap(nullptr, map, x, y, DrawDepthFor(self));
}

LAYER_ELEMENT_BUILTIN(DrawTile) {
  SetReal(result, -1.0);
  if (!CountIs(argc, 5, "draw_tile")) return;
  CBackground* set = Background_Get(ZZGetInt32Saturated(args, 0));
  if (set == nullptr) {
    DebugOutputConsole.Output("draw_tile() - couldn't find specified tilemap\n");
    return;
  }
  const uint32_t word = static_cast<uint32_t>(ZZGetInt32(args, 1));
  // With no map involved, neither a map's mask nor the global mask applies; only the index bits of
  // the word are compared with the tile count.
  if ((word & kTileIndexMask) >= static_cast<uint32_t>(set->tile_count > 0 ? set->tile_count : 0)) {
    DebugOutputConsole.Output("draw_tile() - tile index outside tile set count\n");
    return;
  }
  const int32_t frame = ZZGetInt32Saturated(args, 2);
  const float x = ZZGetFloat(args, 3);
  const float y = ZZGetFloat(args, 4);
  Layer_DrawTile(set, word, frame, x, y, DrawDepthFor(self));
}

LAYER_ELEMENT_BUILTIN(TilemapSetGlobalMask) {
  SetReal(result, -1.0);
  if (!CountIs(argc, 1, "tilemap_set_global_mask")) return;
  // The mask applies to all maps at once: EffectiveIndex combines it with each map's own mask when
  // a word is checked.
  Layer_SetTilemapGlobalMask(ZZGetUint32(args, 0));
}

// Reads no argument, so it checks no count.
LAYER_ELEMENT_BUILTIN(TilemapGetGlobalMask) {
  (void)argc;
  (void)args;
  SetUnsigned(result, Layer_GetTilemapGlobalMask());
}

LAYER_ELEMENT_BUILTIN(TilemapSetMask) {
  SetReal(result, -1.0);
  if (!CountIs(argc, 2, "tilemap_set_mask")) return;
  // This setter warns about a missing map, where those built on TilemapSetField stay silent.
  // Stored cells aren't changed by a new mask.
  if (CLayerTilemapElement* map = TilemapOf(args, "tilemap_set_mask", true)) map->m_mask = ZZGetUint32(args, 1);
}

LAYER_ELEMENT_BUILTIN(TilemapGetMask) {
  SetReal(result, -1.0);
  if (!CountIs(argc, 1, "tilemap_get_mask")) return;
  if (CLayerTilemapElement* map = TilemapOf(args, "tilemap_get_mask", true)) SetUnsigned(result, map->m_mask);
}

LAYER_ELEMENT_BUILTIN(TilemapGetFrame) {
  SetReal(result, -1.0);
  if (!CountIs(argc, 1, "tilemap_get_frame")) return;
  if (CLayerTilemapElement* map = TilemapOf(args, "tilemap_get_frame", true)) SetReal(result, map->m_frame);
}

// ---- Tile words ------------------------------------------------------------------------

LAYER_ELEMENT_BUILTIN(TileSetEmpty) {
  SetReal(result, -1.0);
  if (!CountIs(argc, 1, "tile_set_empty")) return;
  // Clears the low 19 bits and keeps the rest: 0x00080005 becomes 0x00080000, returned as 524288.
  SetSigned(result, static_cast<uint32_t>(ZZGetInt32(args, 0)) & kTileWordKeep);
}

LAYER_ELEMENT_BUILTIN(TileSetIndex) {
  SetReal(result, -1.0);
  if (!CountIs(argc, 2, "tile_set_index")) return;
  const uint32_t word = static_cast<uint32_t>(ZZGetInt32(args, 0));
  const uint32_t index = static_cast<uint32_t>(ZZGetInt32(args, 1));
  // The old index is cleared first so its bits don't mix with the new one: 0x00080005 with index 7
  // gives 0x00080007, or 524295.
  SetSigned(result, (word & kTileWordKeep) | index);
}

// The three flag setters differ only in the bit they pass, so they change one orientation flag and
// leave the index and the other flags alone.
LAYER_ELEMENT_BUILTIN(TileSetFlip) { SetWordFlag(result, argc, args, "tile_set_flip", kTileFlipBit); }
LAYER_ELEMENT_BUILTIN(TileSetMirror) { SetWordFlag(result, argc, args, "tile_set_mirror", kTileMirrorBit); }
LAYER_ELEMENT_BUILTIN(TileSetRotate) { SetWordFlag(result, argc, args, "tile_set_rotate", kTileRotateBit); }

LAYER_ELEMENT_BUILTIN(TileGetEmpty) {
  // The return type is spelled out because 1 and 0 are ints; a lambda returning int would not
  // convert to the function pointer GetWordPart takes.
  GetWordPart(result, argc, args, "tile_get_empty", [](uint32_t w) -> uint32_t { return TileData_IsEmpty(w) ? 1 : 0; });
}
LAYER_ELEMENT_BUILTIN(TileGetIndex) {
  GetWordPart(result, argc, args, "tile_get_index", [](uint32_t w) -> uint32_t { return TileData_Index(w); });
}
LAYER_ELEMENT_BUILTIN(TileGetFlip) {
  // The masked bit is turned into 1 or 0, so a script gets a plain truth value and not the bit's
  // weight.
  GetWordPart(result, argc, args, "tile_get_flip", [](uint32_t w) -> uint32_t { return (w & kTileFlipBit) ? 1 : 0; });
}
LAYER_ELEMENT_BUILTIN(TileGetMirror) {
  GetWordPart(result, argc, args, "tile_get_mirror", [](uint32_t w) -> uint32_t { return (w & kTileMirrorBit) ? 1 : 0; });
}
LAYER_ELEMENT_BUILTIN(TileGetRotate) {
  GetWordPart(result, argc, args, "tile_get_rotate", [](uint32_t w) -> uint32_t { return (w & kTileRotateBit) ? 1 : 0; });
}
