// One instance in the saved-game stream: what a room record holds for each
// of its instances. The values are written and read through the buffer's
// typed access (s32 type 6, u32 type 5, f32 type 8), each aligned as the
// buffer's alignment rule says; the offsets below are those of an
// alignment-1 buffer, as the saved game makes them.
//
//   0 s32 id            4 u32 flag word       8 s32 object index
//  12 s32 sprite       16 f32 image index    20 f32 image speed
//  24 f32 x scale      28 f32 y scale        32 f32 angle
//  36 f32 alpha        40 u32 blend          44 s32 mask
//  48 f32 depth        52 f32 x              56 f32 y
//  60 f32 xstart       64 f32 ystart         68 f32 xprevious
//  72 f32 yprevious    76 f32 direction      80 f32 speed
//  84 f32 friction     88 f32 gravity dir    92 f32 gravity
//  96 f32 hspeed      100 f32 vspeed        104..116 f32 box left, right, top, bottom
// 120 s32 persistent  124 12 x s32 alarms (index 0 first)
// 172 s32 1 when the instance has path/timeline state, else 0; when 1:
//     176 s32 path, 180 f32 position, 184 f32 previous position, 188 f32
//     speed, 192 f32 scale, 196 f32 orientation, 200 s32 end action,
//     204 f32 origin x, 208 f32 origin y, 212 s32 timeline, 216 f32
//     previous timeline position, 220 f32 position, 224 f32 speed
// then s32 layer id (at 176 without the state, 228 with it), s32 n, and n
// variables, each an s32 variable id and the value in the saved-value form
// of value/serialise.h, in the order of the instance's variable map. A
// struct is saved as its kind alone and loads as undefined.
//
// Not saved: the event pass stamp, the physics body, skeletons, sequence
// state, the image-speed multiplier, creation code, the destroy frame, the
// previous object, mouse-over state, list memberships and the pass stamps.
#pragma once

#include <cstdint>

class CInstance;
class IBuffer;

// The fewest bytes one instance record takes (no path state, no variables).
constexpr int64_t kInstanceSaveMinBytes = 184;

// Writes the record (the box recomputed first when it is dirty). False when
// the buffer refused a write.
bool Instance_Save(CInstance* inst, IBuffer* buf);

// Reads one record into a freshly made instance ((0, 0), id 0, in no list,
// bound to no object or to the internal object). The object is bound from the record with join_lists
// and not the record's deactivated bit, which takes solid, visible and
// managed from the object; persistent comes from the record, the on-layer
// bit (0x400) keeps the instance's value; path positions are clamped to
// 0 .. 1. The binding enlists the instance for collision updates as every
// binding does, except for an instance bound to no object and on no
// collision list loaded without join_lists (the room parse's, which would
// take it off those lists again at once).
//
// The whole record is read and checked before the instance changes: false,
// with the instance untouched and registered nowhere, for a record the
// bytes left cannot hold (a cut record, a variable count above what the
// bytes left can hold, a damaged value). The buffer position is then
// somewhere inside the record.
bool Instance_Load(CInstance* inst, IBuffer* buf, bool join_lists);
