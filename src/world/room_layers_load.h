// Room layers from the game data, and their life with the room.
//
// Layer list of a ROOM record (format 2 and up); offsets count from the first
// byte of the data file, 0 means none, every value 4 bytes little-endian:
//   list:  s32 n; n x u32 layer record offset (nonzero)
//   layer: 0x00 u32 name text   0x04 s32 id        0x08 s32 type
//          0x0C s32 depth       0x10 f32 x offset  0x14 f32 y offset
//          0x18 f32 h speed     0x1C f32 v speed   0x20 s32 visible
//          0x24 s32 effect enabled                 0x28 u32 effect name text
//          0x2C s32 N; N x {s32 kind (0 float, 1 colour, 2 texture);
//                           u32 name text; u32 value text}
//          then the type data (B = 0x30 + 12 N):
//   type 1 background: visible, foreground, sprite, h tiled, v tiled,
//          stretch, u32 colour (alpha in the top byte), f32 first frame,
//          f32 speed, s32 speed type
//   type 2 instances: s32 count; count x s32 instance id
//   type 3 assets: u32 lists of legacy tiles, sprites, sequences, particle
//          systems; each list s32 count + record offsets. Tile record 48
//          bytes (x, y, sprite, source x, y, w, h, 2 unread, f32 x/y scale,
//          u32 colour); sprite 44 (name, sprite, x, y, f32 x/y scale, u32
//          colour, f32 speed, s32 speed type, f32 frame, f32 angle);
//          sequence 44 (as sprite with the sequence and f32 head position);
//          particle system 32 (name, asset, x, y, f32 x/y scale, u32 colour,
//          f32 angle)
//   type 4 tilemap: s32 tile set (negative: none), s32 width, s32 height,
//          width x height u32 tile words
//   type 6 effect: no type data
// Every record and text offset is checked against the data file; corrupt
// data is reported with GameLoad_Error and refused.
#pragma once

#include <cstdint>

struct CRoom;

// Builds the template room's layers and inactive elements over the data
// image. False (after GameLoad_Error) on corrupt data. Offset 0 and an empty
// list build nothing.
bool Layer_LoadRoomLayers(CRoom* room, uint32_t list_offset, int32_t room_index = -1);
// Replaces the live room's layers with copies of the template's.
void Layer_InstantiateRoomLayers(CRoom* live, const CRoom* source);
// Room start: activates every element of the current room and puts every
// instance on a layer, dropping instance elements without an instance.
void Layer_PrepareRoom();
// Room end: deactivates every element of the current room.
void Layer_DeactivateRoomElements();
// Removes every layer of the room with its elements (instances stay).
void Layer_FreeRoomLayers(CRoom* room);

// A format-3 room's sequence list at a file offset ({s32 count; count
// sequence ids}; offset 0 or a count of 0 or less: nothing): one more layer
// "Sequence" (a new layer id, depth 0, before the first deeper layer) with
// one sequence element per id that names an existing sequence (the hook's
// answer). False (after GameLoad_Error) when the list runs past the file.
bool Room_AddSequenceLayer(CRoom* room, uint32_t list_offset);
// Whether a sequence id names a sequence; none installed: none does.
void Room_SetSequenceExistsHook(bool (*exists)(int32_t sequence));
