// The tilemap tests of the collision, placement and position queries: a
// point, a rectangle, an ellipse, a segment or an instance's mask against
// the non-empty tiles of a tilemap layer element.
//
// stand-in: tilemap layer elements are not built yet; every test finds no
// tile (and so appends nothing), and no element has a position.
#pragma once

#include <cstdint>
#include <vector>

class CInstance;

// The ref tag under which the layer functions hand out tilemap element ids.
constexpr uint32_t kTilemapRefTag = 0x01000004u;

// Each answers true when the shape meets a non-empty tile of the tilemap
// whose handle payload is `handle`; a hit appends the payload to `hits`
// (when given) first.
bool Tilemap_PointPlace(float x, float y, int64_t handle, std::vector<int64_t>* hits);
bool Tilemap_CollisionRect(float x1, float y1, float x2, float y2, int64_t handle, std::vector<int64_t>* hits,
                           bool precise);
bool Tilemap_CollisionEllipse(float x1, float y1, float x2, float y2, int64_t handle,
                              std::vector<int64_t>* hits, bool precise);
bool Tilemap_CollisionLine(float x1, float y1, float x2, float y2, int64_t handle, std::vector<int64_t>* hits,
                           bool precise);
// The instance's collision mask placed at (x, y).
bool Tilemap_InstancePlace(CInstance* instance, float x, float y, int64_t handle, std::vector<int64_t>* hits);
// The element's own position (without its layer's offset) when the handle
// names a tilemap element with tile data; false otherwise.
bool Tilemap_ElementPosition(int64_t handle, float* x, float* y);
