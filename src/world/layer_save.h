// A running room's layers in the saved-game stream: one layer record per
// layer, written and read through a byte buffer's typed access (s32 type 6,
// u32 type 5, f32 type 8, string type 11, each aligned as the buffer's
// alignment rule says; flags as s32 0 or 1).
//
// Layer record:
//   s32 id; string name (a layer without a name: the one-character text 0x04);
//   s32 depth; f32 x offset, y offset, h speed, v speed; s32 visible, dynamic;
//   s32 begin script, end script (-1 for a method, else the value as int32);
//   s32 effect (-1 for none or an effect object, else the value as int32);
//   s32 shader id;
//   s32 b; b x background {s32 visible, foreground, sprite, h tiled, v tiled;
//     f32 x scale, y scale; s32 stretch, blend; f32 alpha, image index,
//     image speed; s32 speed type}
//   s32 t; t x tilemap {s32 tile set; string name; f32 x, y; s32 width,
//     height; f32 frame; width x height u32 tile words, row by row; u32 mask}
//   s32 s; s x sprite {s32 sprite; f32 image speed; s32 speed type; f32 x
//     scale, y scale, angle; u32 blend; f32 alpha, x, y}
//   s32 l; l x legacy tile {s32 visible, sprite; f32 x, y; s32 width, height;
//     f32 x scale, y scale, angle; u32 blend; f32 alpha; s32 source x, y}
// Each kind in the order of the layer's list. Instance, particle-system and
// sequence elements and effect objects are not saved: instances are saved
// with the id of the layer they stand on and go back on layers when loaded.
//
// The saved-game code writes a room's s32 layer count, then
// Layer_WriteToBuffer for each layer from the lowest depth; loading calls
// Layer_ReadFromBuffer once per saved layer, into a room emptied of layers.
#pragma once

#include <cstdint>

class IBuffer;
class CLayer;
struct CRoom;

// The most cells a tilemap read from a saved game may have (64 MB of words).
constexpr int64_t kLayerSaveMaxTilemapCells = int64_t{1} << 24;

// Writes one layer record; false when the buffer refused a write (a fixed
// buffer that is full).
bool Layer_WriteToBuffer(const CLayer* layer, IBuffer* buffer);

// Every layer of the room: s32 count, then one record per layer from the
// lowest depth. False when the buffer refused a write.
bool Layer_WriteRoomLayers(const CRoom* room, IBuffer* buffer);

// Reads one layer record and rebuilds the layer in the room: the layer keeps
// its saved id, is inserted by depth and entered in the layer map, and every
// element takes a fresh element id and is linked as a new element (so each
// kind ends up in reverse of the saved order, tiles first, then sprites,
// tilemaps and backgrounds); elements are activated when the room is the
// current room. The next run-time layer id is raised above the restored id,
// so a layer made later never takes it.
//
// With a null room the record is read and discarded.
//
// A record that cannot be what was written is refused (false, nothing of it
// kept, the buffer position past what was read): an element count that the
// bytes left cannot hold, a tilemap of negative size, of more than
// kLayerSaveMaxTilemapCells cells (computed in 64 bits) or of more words than
// the bytes left. Tile words whose index lies outside the tile set (when the
// tile set exists) are read as empty cells, their flag bits kept.
bool Layer_ReadFromBuffer(CRoom* room, IBuffer* buffer);

// Reads an s32 layer count and that many records into the room; false at the
// first refused record or a count the bytes left cannot hold.
bool Layer_ReadRoomLayers(CRoom* room, IBuffer* buffer);
