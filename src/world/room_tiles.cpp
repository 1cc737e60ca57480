// A room's legacy tiles: a flat array of rectangles cut from backgrounds,
// addressed by index (0 .. tile count - 1) or by id. The array's length is
// its capacity; the tile count is the number in use. Depths compare by
// exact float equality.
#include <cstddef>
#include <utility>

#include "world/room.h"
#include "world/room_internal.h"
#include "world/room_table.h"

namespace {

struct TileBox {
  float left, top, right, bottom;
};

// A negative scale mirrors the tile about its position, so the sides are swapped back into order:
// x 100, w 16, xscale -2 gives 68 to 100.
TileBox BoxOf(const CTile& t) {
  float left = t.x;
  float right = t.x + static_cast<float>(t.w) * t.xscale;
  float top = t.y;
  float bottom = t.y + static_cast<float>(t.h) * t.yscale;
  if (right < left) std::swap(left, right);
  if (bottom < top) std::swap(top, bottom);
  return {left, top, right, bottom};
}

// Left and top edges are inside, right and bottom are not, so a point on the border of two
// adjoining tiles belongs to one of them. A tile of no width or height contains nothing.
bool Contains(const CTile& t, float x, float y) {
  const TileBox b = BoxOf(t);
  return x >= b.left && x < b.right && y >= b.top && y < b.bottom;
}

}  // namespace

CTile room_detail::TileFromRecord(const RoomTileRecord& r) {
  CTile t;
  t.x = static_cast<float>(r.x);
  t.y = static_cast<float>(r.y);
  t.index = r.index;
  t.xo = r.xo;
  t.yo = r.yo;
  t.w = r.w;
  t.h = r.h;
  t.depth = static_cast<float>(r.depth);
  t.id = r.id;
  t.xscale = r.xscale;
  t.yscale = r.yscale;
  // The top byte is alpha and the rest the blend colour: 0x80FFFFFF gives blend 0xFFFFFF and alpha
  // 128 / 255, about 0.5.
  t.blend = r.colour & 0xFFFFFFu;
  t.alpha = static_cast<float>(r.colour >> 24) / 255.0f;
  t.visible = true;
  return t;
}

int32_t CRoom::AddTile(const CTile& tile) {
  // Capacity grows ten slots at a time, so 10 full slots become 20. Growth may move the array,
  // which invalidates pointers from GetTile.
  if (m_tileCount >= static_cast<int32_t>(m_tiles.size())) m_tiles.resize(m_tiles.size() + 10);
  const int32_t index = m_tileCount;
  CTile& added = m_tiles[static_cast<std::size_t>(index)];
  added = tile;
  const int32_t id = TileID_GetLast() + 1;
  TileID_SetLast(id);
  // The id carried by the passed tile is overwritten with the next one from the shared counter.
  added.id = id;
  ++m_tileCount;
  m_lastTile = index;
  return index;
}

void CRoom::ClearTiles() {
  m_tiles.clear();
  m_tiles.shrink_to_fit();
  m_tileCount = 0;
  m_lastTile = -1;
}

// Tries the last tile used before scanning. Deleting and sorting do not update m_lastTile, so the
// remembered index is trusted only if it is in range and its id still matches; a stale one costs
// just a scan.
int32_t CRoom::FindTile(int32_t id) {
  if (m_lastTile >= 0 && m_lastTile < m_tileCount && m_tiles[static_cast<std::size_t>(m_lastTile)].id == id) {
    return m_lastTile;
  }
  for (int32_t i = 0; i < m_tileCount; ++i) {
    if (m_tiles[static_cast<std::size_t>(i)].id == id) {
      m_lastTile = i;
      return i;
    }
  }
  return -1;
}

void CRoom::DeleteTile(int32_t index) {
  if (index < 0 || index >= m_tileCount) return;
  // Later tiles move down one place, which keeps their order but changes their indices. The
  // capacity stays until the last tile goes.
  for (int32_t i = index; i + 1 < m_tileCount; ++i) {
    m_tiles[static_cast<std::size_t>(i)] = m_tiles[static_cast<std::size_t>(i) + 1];
  }
  --m_tileCount;
  if (m_tileCount == 0) ClearTiles();
}

void CRoom::SortTiles() {
  // One pass detects an array already in order, so repeated calls without changes move nothing.
  bool ordered = true;
  for (int32_t i = 0; i + 1 < m_tileCount && ordered; ++i) {
    ordered = m_tiles[static_cast<std::size_t>(i)].depth >= m_tiles[static_cast<std::size_t>(i) + 1].depth;
  }
  if (ordered) return;
  // Insertion sort, greatest depth first; equal depths keep their order.
  for (int32_t i = 1; i < m_tileCount; ++i) {
    // A copy is needed because the shifting overwrites slot i. Depths 10, 30, 20 become 30, 10, 20
    // and then 30, 20, 10.
    CTile moving = m_tiles[static_cast<std::size_t>(i)];
    int32_t j = i;
    while (j > 0 && moving.depth > m_tiles[static_cast<std::size_t>(j) - 1].depth) {
      m_tiles[static_cast<std::size_t>(j)] = m_tiles[static_cast<std::size_t>(j) - 1];
      --j;
    }
    m_tiles[static_cast<std::size_t>(j)] = moving;
  }
}

void CRoom::HideTilesAtDepth(float depth) {
  for (int32_t i = 0; i < m_tileCount; ++i) {
    if (m_tiles[static_cast<std::size_t>(i)].depth == depth) m_tiles[static_cast<std::size_t>(i)].visible = false;
  }
}

void CRoom::ShowTilesAtDepth(float depth) {
  for (int32_t i = 0; i < m_tileCount; ++i) {
    if (m_tiles[static_cast<std::size_t>(i)].depth == depth) m_tiles[static_cast<std::size_t>(i)].visible = true;
  }
}

namespace {

// Keeps the tiles that `keep` accepts, in order; an emptied array gets
// length 0.
template <typename Keep>
void KeepTiles(CRoom* room, Keep keep) {
  // Compacts in place: `kept` never passes i, so no tile is overwritten before it has been read.
  int32_t kept = 0;
  for (int32_t i = 0; i < room->m_tileCount; ++i) {
    const CTile& t = room->m_tiles[static_cast<std::size_t>(i)];
    if (keep(t)) room->m_tiles[static_cast<std::size_t>(kept++)] = t;
  }
  room->m_tileCount = kept;
  if (kept == 0) room->ClearTiles();
}

}  // namespace

void CRoom::DeleteTilesAtDepth(float depth) {
  KeepTiles(this, [depth](const CTile& t) { return t.depth != depth; });
}

void CRoom::ShiftTilesAtDepth(float depth, float dx, float dy) {
  for (int32_t i = 0; i < m_tileCount; ++i) {
    CTile& t = m_tiles[static_cast<std::size_t>(i)];
    if (t.depth != depth) continue;
    t.x += dx;
    t.y += dy;
  }
}

// Among the tiles of this depth under the point, picks the one whose centre is nearest. Visibility
// is not tested, so hidden tiles are found too.
int32_t CRoom::FindTileAt(float depth, float x, float y) {
  int32_t found = -1;
  float best = 0.0f;
  for (int32_t i = 0; i < m_tileCount; ++i) {
    const CTile& t = m_tiles[static_cast<std::size_t>(i)];
    if (t.depth != depth || !Contains(t, x, y)) continue;
    const TileBox b = BoxOf(t);
    const float cx = (b.left + b.right) / 2.0f - x;
    const float cy = (b.top + b.bottom) / 2.0f - y;
    // The squared distance ranks the same as the distance, so no root is taken. For a 16 by 16
    // tile at 0, 0 and the point 4, 4 it is 32. On a tie the lower index stays.
    const float d = cx * cx + cy * cy;
    if (found < 0 || d < best) {
      found = i;
      best = d;
    }
  }
  if (found >= 0) m_lastTile = found;
  return found;
}

// Removes every tile of the depth under the point, not just the nearest one that FindTileAt would
// choose.
void CRoom::DeleteTilesAt(float depth, float x, float y) {
  KeepTiles(this, [=](const CTile& t) { return t.depth != depth || !Contains(t, x, y); });
}

// The array is not sorted again here; SortTiles has to run for the new depth to affect the order.
void CRoom::ChangeTileDepth(float depth, float new_depth) {
  for (int32_t i = 0; i < m_tileCount; ++i) {
    CTile& t = m_tiles[static_cast<std::size_t>(i)];
    if (t.depth == depth) t.depth = new_depth;
  }
}

// Replaces the whole tile, id included, whereas AddTile assigns a new id.
void CRoom::SetTile(int32_t index, const CTile& tile) {
  if (index < 0 || index >= m_tileCount) return;
  m_tiles[static_cast<std::size_t>(index)] = tile;
}

// The pointer goes into the array: AddTile or ClearTiles may invalidate it, and a delete or sort
// may put another tile behind it.
CTile* CRoom::GetTile(int32_t index) {
  if (index < 0 || index >= m_tileCount) return nullptr;
  return &m_tiles[static_cast<std::size_t>(index)];
}
