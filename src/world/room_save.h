// A room in the saved-game stream, written and read through the buffer's
// typed access (s32 type 6, u32 type 5, f32 type 8, string type 11; a bool
// as s32 0 or 1):
//
//   string caption; s32 width, height, speed, persistent; u32 colour;
//   s32 show colour; string creation code text;
//   8 x background slot {s32 visible, foreground, index; f32 x, y; s32
//     htiled, vtiled; f32 hspeed, vspeed, xscale, yscale; s32 blend; f32 alpha}
//   s32 views enabled;
//   8 x view {s32 visible; s32 xview, yview, wview, hview (truncated toward
//     zero); s32 xport, yport, wport, hport; f32 angle; s32 hborder, vborder,
//     hspeed, vspeed, object, surface id, camera id}
//   s32 tile count; each tile {f32 x, y; s32 index, xo, yo, w, h; f32 depth;
//     s32 id; f32 xscale, yscale; s32 blend; f32 alpha; s32 visible}
//   the layers (world/layer_save.h: s32 count, then each layer record)
//   s32 active count; each active instance (world/instance_save.h)
//   s32 deactivated count; each deactivated instance.
//
// Not saved: the name, the clear flags, the creation code, the physics
// settings and world, the records, the created ids, the effect layers.
//
// Loading goes in two steps so that a damaged saved game changes nothing:
// Room_ParseRecord builds a detached room (nothing of it in any engine
// table), and once the whole saved game parsed, Room_CommitParsed makes it
// live (or Room_DiscardParsed frees it).
#pragma once

struct CRoom;
class IBuffer;

// Writes the room record. A room with a physics world raises "ERROR:
// game_save unavailable for rooms using physics" before it writes anything
// (the reporter's script exception ends the save); when the reporter
// returns (errors suppressed), the record is written without the physics
// state. False when the buffer refused a write.
bool Room_SaveRecord(CRoom* room, IBuffer* buf);

// Parses a room record into a new detached room: its instances are
// constructed and filled (never joined to object lists, never in the id
// map, never on layers, off the collision lists, not in the object
// container, not the running room) and its layers rebuilt in the detached
// room (elements not activated). Each instance is in the collector's object
// table from its construction on, as every instance is, and is held there
// (owner-held) so the collector leaves it alone until commit or discard.
//
// Returns null and frees everything it made when the record is short, a
// count exceeds what the bytes left can hold, an instance record is
// damaged or a layer record is refused. Nothing in any engine table changes
// in that case: the layer id and element id counters and the layer scripts'
// instance made by a layer record are put back as they were. On success the
// layer id counter stays raised above the restored layer ids (so no layer
// made later takes one) and the element id counter stays past the new
// element ids.
CRoom* Room_ParseRecord(IBuffer* buf);

// Makes a parsed room live (called only after the whole saved game parsed).
// Every instance enters the object container (the room keeps it). For the
// current room (is_current): every active, not deactivated instance joins
// its object's lists; every instance enters the id map, is enlisted for
// collision updates and, when layers are in use, goes on a layer (the room
// layer of its layer id when there is one, else the first dynamic layer of
// its depth truncated, else a new dynamic layer of that depth); the layer
// elements are activated. The caller makes the room the running room. For a
// kept persistent room nothing else is registered (it runs again later).
// Deactivated instances are in the deactivated list with the held flag set
// (already so after the parse). The current room's instances go into the
// container and are registered in one pass over its lists, each instance
// joining the container and then the other tables before the next one (the
// container and each table take the instances in list order, active list
// first).
//
// Returns false for the current room when two of its instances may share
// an id (the id map then holds the first of them only; the caller enters
// the others), true otherwise. Ids spread too thinly to check cheaply count
// as shared.
bool Room_CommitParsed(CRoom* room, bool is_current);

// Frees a parsed room that was never committed (a later part of the saved
// game failed): its instances are deleted at once, its layers given back;
// no Clean Up event runs and the running world's collision state is left
// alone.
void Room_DiscardParsed(CRoom* room);
