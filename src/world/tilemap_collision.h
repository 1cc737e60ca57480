// The tilemap tests of the collision, placement and position queries: a
// point, a rectangle, an ellipse, a segment or an instance's mask against
// the non-empty tiles of a tilemap layer element of the layer functions'
// target room. A hit ends a test at once; the handle is appended to `hits`
// (when given) first. Only a missing tile set is reported (a runtime
// error); every other missing piece is a silent miss.
#pragma once

#include <cstdint>
#include <vector>

#include "sprite/sprite.h"

class CInstance;

// The ref tag under which the layer functions hand out tilemap element ids.
constexpr uint32_t kTilemapRefTag = 0x01000004u;

// `handle` is the ref payload: its low 32 bits are the element id.
bool Tilemap_PointPlace(float x, float y, int64_t handle, std::vector<int64_t>* hits);
bool Tilemap_CollisionRect(float x1, float y1, float x2, float y2, int64_t handle, std::vector<int64_t>* hits,
                           bool precise);
// The ellipse inscribed in the box.
bool Tilemap_CollisionEllipse(float x1, float y1, float x2, float y2, int64_t handle,
                              std::vector<int64_t>* hits, bool precise);
bool Tilemap_CollisionLine(float x1, float y1, float x2, float y2, int64_t handle, std::vector<int64_t>* hits,
                           bool precise);
// The instance's collision mask placed at (x, y). The instance is back at
// its position with its box as it was on every way out.
bool Tilemap_InstancePlace(CInstance* instance, float x, float y, int64_t handle, std::vector<int64_t>* hits);
// The element's own position (without its layer's offset) when the handle
// names a tilemap element with tile data; false otherwise.
bool Tilemap_ElementPosition(int64_t handle, float* x, float* y);

// Where tile `row`, `column` of a tile set image lies, turned by the word's
// mirror (bit 28), flip (bit 29) and rotate (bit 30) bits: the corners that
// the cell's top-left, top-right, bottom-right and bottom-left show.
void Tilemap_TileSourceQuad(TileQuad* out, int32_t row, int32_t column, int32_t tile_width, int32_t tile_height,
                            uint32_t word);
