#include "world/layer_save.h"

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "core/memory_manager.h"
#include "world/layer_ops.h"
#include "world/layer_records.h"
#include "world/layer_scripts.h"
#include "world/layer_storage.h"
#include "sprite/background.h"
#include "value/buffer.h"
#include "value/convert.h"
#include "world/instance.h"
#include "world/object_def.h"
#include "world/record_stream.h"
#include "world/room.h"

namespace {

// The fewest bytes one saved element of each kind takes (its values at 4
// bytes each, a text at least its NUL): a count that the bytes left cannot
// hold is not what was written.
constexpr int64_t kMinBackgroundBytes = 13 * 4;
constexpr int64_t kMinTilemapBytes = 6 * 4 + 1 + 4;
constexpr int64_t kMinSpriteBytes = 10 * 4;
constexpr int64_t kMinTileBytes = 13 * 4;
// 12 header values, the name (a NUL at least) and the four element counts.
constexpr int64_t kMinLayerBytes = 12 * 4 + 1 + 4 * 4;

// The layer record through the shared record stream (world/record_stream.h):
// 4-byte fields straight at the cursor where the buffer allows it, the typed
// buffer calls otherwise; a text through the buffer itself.
struct SaveWriter : RecordOut {
  explicit SaveWriter(IBuffer* buffer) : RecordOut(buffer) {}
  void Flag(uint8_t v) { S32(v != 0 ? 1 : 0); }
  void Text(const char* text) {
    if (!ok) return;
    Sync();
    if (buffer()->WriteString(text) != 0) ok = false;
    Load();
  }
};

// A read past the end fails the reader (ok false, the value 0 and every
// later one too); a record so read is refused.
struct SaveReader : RecordIn {
  explicit SaveReader(IBuffer* buffer) : RecordIn(buffer) {}
  uint8_t Flag() { return S32() != 0 ? 1 : 0; }
  // A new copy of the text (null, and the read failed, when there is none).
  char* Text() {
    if (!ok) return nullptr;
    Sync();
    char* text = buffer()->ReadString();
    Load();
    if (text == nullptr) ok = false;
    return text;
  }
  // A count of elements of at least `min_bytes` each: refused (-1) when
  // the bytes left cannot hold them; a negative count runs no loop (0).
  int32_t Count(int64_t min_bytes) {
    const int32_t n = S32();
    if (n <= 0) return 0;
    return n > Left() / min_bytes ? -1 : n;
  }
};

bool IsStructValue(const RValue* v) { return (v->kind & KIND_MASK) == VALUE_OBJECT; }

int32_t SavedScript(const RValue* v) { return IsStructValue(v) ? -1 : RValue_ToInt32(v); }

int32_t SavedEffect(const RValue* v) {
  const uint32_t kind = v->kind & KIND_MASK;
  return (kind == VALUE_UNDEFINED || kind == VALUE_OBJECT) ? -1 : RValue_ToInt32(v);
}

// Names of tilemaps read from saved games. Elements never free their names,
// so a restored name is borrowed from this process-long table.
const char* SavedElementName(const char* text) {
  static std::set<std::string> names;
  if (text == nullptr) return nullptr;
  return names.insert(text).first->c_str();
}

// The number of tiles of a tile set, or -1 when the tile set is unknown
// (nothing then indexes into it).
int32_t TileSetTileCount(int32_t tile_set) {
  const CBackground* set = Background_Get(tile_set);
  return set != nullptr ? set->tile_count : -1;
}

void WriteBackground(SaveWriter& w, const LayerBackgroundDesc& d) {
  w.Flag(d.visible);
  w.Flag(d.foreground);
  w.S32(d.spriteIndex);
  w.Flag(d.hTiled);
  w.Flag(d.vTiled);
  w.F32(d.xScale);
  w.F32(d.yScale);
  w.Flag(d.stretch);
  w.S32(static_cast<int32_t>(d.blend));
  w.F32(d.alpha);
  w.F32(d.imageIndex);
  w.F32(d.imageSpeed);
  w.S32(d.speedType);
}

void ReadBackgroundDesc(LayerBackgroundDesc* d, SaveReader& r) {
  d->visible = r.Flag();
  d->foreground = r.Flag();
  d->spriteIndex = r.S32();
  d->hTiled = r.Flag();
  d->vTiled = r.Flag();
  d->xScale = r.F32();
  d->yScale = r.F32();
  d->stretch = r.Flag();
  d->blend = static_cast<uint32_t>(r.S32());
  d->alpha = r.F32();
  d->imageIndex = r.F32();
  d->imageSpeed = r.F32();
  d->speedType = r.S32();
}

void WriteTilemap(SaveWriter& w, const CLayerTilemapElement& m) {
  w.S32(m.m_tileSetIndex);
  w.Text(m.m_name);
  w.F32(m.m_x);
  w.F32(m.m_y);
  const int32_t width = std::max(m.m_width, 0), height = std::max(m.m_height, 0);
  w.S32(width);
  w.S32(height);
  w.F32(m.m_frame);
  const int64_t cells = int64_t{width} * height;
  for (int64_t i = 0; i < cells && w.ok; ++i) w.U32(m.m_tiles != nullptr ? m.m_tiles[i] : 0u);
  w.U32(m.m_mask);
}

// Scale, angle, blend and alpha, in this order, as sprite and tile records
// keep them.
template <typename E>
void WriteLook(SaveWriter& w, const E& e) {
  w.F32(e.m_xScale);
  w.F32(e.m_yScale);
  w.F32(e.m_angle);
  w.U32(e.m_blend);
  w.F32(e.m_alpha);
}

void WriteSprite(SaveWriter& w, const CLayerSpriteElement& s) {
  w.S32(s.m_spriteIndex);
  w.F32(s.m_imageSpeed);
  w.S32(s.m_speedType);
  WriteLook(w, s);
  w.F32(s.m_x);
  w.F32(s.m_y);
}

void WriteTile(SaveWriter& w, const CLayerTileElement& t) {
  w.Flag(t.m_visible);
  w.S32(t.m_spriteIndex);
  w.F32(t.m_x);
  w.F32(t.m_y);
  w.S32(t.m_width);
  w.S32(t.m_height);
  WriteLook(w, t);
  w.S32(t.m_sourceX);
  w.S32(t.m_sourceY);
}

// What one record rebuilds before any of it is linked.
struct PendingLayer {
  CLayer* layer = nullptr;
  std::vector<CLayerElement*> elements;  // in the order read

  // Gives back everything read (a refused record or no room).
  void Discard() {
    for (CLayerElement* e : elements) {
      if (e->m_type == eLayerElementType_Background) {
        auto* bg = static_cast<CLayerBackgroundElement*>(e);
        MemoryManager::Free(bg->m_background);
        bg->m_background = nullptr;
      } else if (e->m_type == eLayerElementType_Tilemap) {
        auto* tm = static_cast<CLayerTilemapElement*>(e);
        MemoryManager::Free(tm->m_tiles);
        tm->m_tiles = nullptr;
      }
      Layer_FreeElement(e);
    }
    elements.clear();
    if (layer != nullptr) Layer_FreeLayer(layer);
    layer = nullptr;
  }
};

bool ReadTilemap(SaveReader& r, PendingLayer& p) {
  CLayerTilemapElement* m = Layer_NewTilemapElement();
  if (m == nullptr) return false;
  p.elements.push_back(m);
  m->m_tileSetIndex = r.S32();
  char* name = r.Text();
  m->m_name = SavedElementName(name);
  MemoryManager::Free(name);
  m->m_x = r.F32();
  m->m_y = r.F32();
  const int32_t width = r.S32();
  const int32_t height = r.S32();
  m->m_frame = r.F32();
  if (width < 0 || height < 0) return false;
  const int64_t cells = int64_t{width} * int64_t{height};
  if (cells > kLayerSaveMaxTilemapCells || cells * 4 + 4 > r.Left()) return false;
  m->m_width = width;
  m->m_height = height;
  if (cells > 0) {
    m->m_tiles = static_cast<uint32_t*>(
        MemoryManager::Alloc(static_cast<size_t>(cells) * sizeof(uint32_t), __FILE__, __LINE__, true));
    if (m->m_tiles == nullptr) return false;
  }
  const int32_t tile_count = TileSetTileCount(m->m_tileSetIndex);
  for (int64_t i = 0; i < cells; ++i) {
    uint32_t word = r.U32();
    if (tile_count >= 0 && TileData_Index(word) >= static_cast<uint32_t>(tile_count)) word &= ~kTileIndexMask;
    m->m_tiles[i] = word;
  }
  m->m_mask = r.U32();
  return true;
}

template <typename E>
void ReadLook(SaveReader& r, E* e) {
  e->m_xScale = r.F32();
  e->m_yScale = r.F32();
  e->m_angle = r.F32();
  e->m_blend = r.U32();
  e->m_alpha = r.F32();
}

bool ReadSprite(SaveReader& r, PendingLayer& p) {
  CLayerSpriteElement* s = Layer_NewSpriteElement();
  if (s == nullptr) return false;
  p.elements.push_back(s);
  s->m_spriteIndex = r.S32();
  s->m_imageSpeed = r.F32();
  s->m_speedType = r.S32();
  ReadLook(r, s);
  s->m_x = r.F32();
  s->m_y = r.F32();
  return true;
}

bool ReadTile(SaveReader& r, PendingLayer& p) {
  CLayerTileElement* t = Layer_NewTileElement();
  if (t == nullptr) return false;
  p.elements.push_back(t);
  t->m_visible = r.Flag();
  t->m_spriteIndex = r.S32();
  t->m_x = r.F32();
  t->m_y = r.F32();
  t->m_width = r.S32();
  t->m_height = r.S32();
  ReadLook(r, t);
  t->m_sourceX = r.S32();
  t->m_sourceY = r.S32();
  return true;
}

bool ReadRecord(SaveReader& r, PendingLayer& p) {
  CLayer* l = Layer_AllocLayer();
  if (l == nullptr) return false;
  p.layer = l;
  l->m_id = r.S32();
  l->m_name = r.Text();
  l->m_depth = r.S32();
  l->m_xOffset = r.F32();
  l->m_yOffset = r.F32();
  l->m_hSpeed = r.F32();
  l->m_vSpeed = r.F32();
  l->m_visible = r.Flag();
  l->m_dynamic = r.Flag();
  RValue v;
  RValue_SetReal(&v, r.S32());
  l->SetBeginScript(&v);
  RValue_SetReal(&v, r.S32());
  l->SetEndScript(&v);
  RValue_SetInt32(&v, r.S32());
  Layer_SetEffect(l, &v);
  l->m_shaderId = r.S32();

  const int32_t backgrounds = r.Count(kMinBackgroundBytes);
  if (backgrounds < 0) return false;
  for (int32_t i = 0; i < backgrounds; ++i) {
    CLayerBackgroundElement* e = Layer_NewBackgroundElement();
    if (e == nullptr) return false;
    p.elements.push_back(e);
    e->m_background =
        static_cast<LayerBackgroundDesc*>(MemoryManager::Alloc(sizeof(LayerBackgroundDesc), __FILE__, __LINE__, true));
    if (e->m_background == nullptr) return false;
    ReadBackgroundDesc(e->m_background, r);
  }
  const int32_t tilemaps = r.Count(kMinTilemapBytes);
  if (tilemaps < 0) return false;
  for (int32_t i = 0; i < tilemaps; ++i) {
    if (!ReadTilemap(r, p)) return false;
  }
  const int32_t sprites = r.Count(kMinSpriteBytes);
  if (sprites < 0) return false;
  for (int32_t i = 0; i < sprites; ++i) {
    if (!ReadSprite(r, p)) return false;
  }
  const int32_t tiles = r.Count(kMinTileBytes);
  if (tiles < 0) return false;
  for (int32_t i = 0; i < tiles; ++i) {
    if (!ReadTile(r, p)) return false;
  }
  // A record cut short is not what was written.
  return r.ok;
}


}  // namespace

bool Layer_WriteToBuffer(const CLayer* layer, IBuffer* buffer) {
  if (layer == nullptr || buffer == nullptr) return false;
  SaveWriter w(buffer);
  w.S32(layer->m_id);
  w.Text(layer->m_name);
  w.S32(layer->m_depth);
  w.F32(layer->m_xOffset);
  w.F32(layer->m_yOffset);
  w.F32(layer->m_hSpeed);
  w.F32(layer->m_vSpeed);
  w.Flag(layer->m_visible);
  w.Flag(layer->m_dynamic);
  w.S32(SavedScript(&layer->m_beginScript));
  w.S32(SavedScript(&layer->m_endScript));
  w.S32(SavedEffect(&layer->m_effect));
  w.S32(layer->m_shaderId);

  int32_t counts[9] = {};
  for (const CLayerElement* e = layer->m_elements.first; e != nullptr; e = e->m_next) {
    // A background without its description has nothing to save.
    if (e->m_type == eLayerElementType_Background &&
        static_cast<const CLayerBackgroundElement*>(e)->m_background == nullptr) {
      continue;
    }
    if (e->m_type >= 0 && e->m_type < 9) ++counts[e->m_type];
  }
  const int32_t kinds[] = {eLayerElementType_Background, eLayerElementType_Tilemap, eLayerElementType_Sprite,
                           eLayerElementType_Tile};
  for (int32_t kind : kinds) {
    w.S32(counts[kind]);
    for (const CLayerElement* e = layer->m_elements.first; e != nullptr && w.ok; e = e->m_next) {
      if (e->m_type != kind) continue;
      switch (kind) {
        case eLayerElementType_Background: {
          const auto* bg = static_cast<const CLayerBackgroundElement*>(e);
          if (bg->m_background != nullptr) WriteBackground(w, *bg->m_background);
          break;
        }
        case eLayerElementType_Tilemap: WriteTilemap(w, *static_cast<const CLayerTilemapElement*>(e)); break;
        case eLayerElementType_Sprite: WriteSprite(w, *static_cast<const CLayerSpriteElement*>(e)); break;
        default: WriteTile(w, *static_cast<const CLayerTileElement*>(e)); break;
      }
    }
  }
  w.Sync();
  return w.ok;
}

bool Layer_WriteRoomLayers(const CRoom* room, IBuffer* buffer) {
  if (buffer == nullptr) return false;
  const CRoomLayers* r = room != nullptr ? Room_Layers(room) : nullptr;
  bool written = false;
  {
    SaveWriter w(buffer);
    w.S32(r != nullptr ? r->layers.count : 0);
    w.Sync();
    written = w.ok;
  }
  if (r == nullptr) return written;
  for (const CLayer* l = r->layers.first; l != nullptr && written; l = l->m_next) {
    written = Layer_WriteToBuffer(l, buffer);
  }
  return written;
}

bool Layer_ReadFromBuffer(CRoom* room, IBuffer* buffer) {
  if (buffer == nullptr) return false;
  if (!Layer_PoolsReady()) Layer_InitPools();
  SaveReader r(buffer);
  PendingLayer p;
  const bool read = ReadRecord(r, p);
  r.Sync();
  if (!read || room == nullptr) {
    p.Discard();
    return read;
  }
  CLayer* layer = p.layer;
  if (layer->HasBeginScript() || layer->HasEndScript()) Layer_EnsureScriptInstance();
  Layer_InsertLayer(room, layer);
  // Layer ids of the running process count on from here, so a layer made
  // later cannot take the restored id and hide the restored layer.
  LayerGlobals& g = Layer_Globals();
  g.lastLayerId = std::max(g.lastLayerId, layer->m_id);
  const bool current = room == Run_Room;
  for (CLayerElement* e : p.elements) Layer_AddNewElement(room, layer, e, current);
  return true;
}

bool Layer_ReadRoomLayers(CRoom* room, IBuffer* buffer) {
  if (buffer == nullptr) return false;
  int32_t n = 0;
  {
    SaveReader r(buffer);
    n = r.Count(kMinLayerBytes);
    r.Sync();
  }
  if (n < 0) return false;
  for (int32_t i = 0; i < n; ++i) {
    if (!Layer_ReadFromBuffer(room, buffer)) return false;
  }
  return true;
}
