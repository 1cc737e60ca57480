// The saved game: the whole game state as a sequence of typed buffer items
// (s32 data type 6, f64 type 9, zero-terminated string type 11; booleans as
// s32 0 or 1, read back as "above 0.5"), in this order:
//
//   s32 852 (the format version); s32 game id; s32 current room index;
//   s32 pending room code; s32 transition kind; s32 score; s32 show score;
//   s32 whether the game assigned show score; string score caption;
//   s32 lives; s32 show lives; string lives caption; f64 health;
//   s32 show health; string health caption; s32 cursor sprite;
//   s32 drawn-frame counter; s32 draw events enabled;
//   s32 G, then G saved values (value/serialise.h): the global object's
//     slots 0 .. G-1;
//   s32 F, then F x s32: the global-variable marks;
//   s32 N, then per camera slot s32 1 + the camera record or s32 0;
//   s32 R (room copies); s32 next instance id; s32 next tile id;
//     then per room index s32 1 + the room record or s32 0;
//   the virtual-key block (interaction/virtual_keys.h).
//
// game_save and game_save_buffer write it at once. game_load and
// game_load_buffer only queue a buffer; the frame performs the queued load
// before input and update. A load is outside data and all or nothing: the
// whole buffer is read into temporaries and checked (the version, every
// count against the bytes that remain, the global count, every room record,
// the virtual-key block) before the first live value changes, so a load that
// fails leaves the running game exactly as it was.
#pragma once

#include <cstdint>

#include "value/rvalue.h"

class IBuffer;
class CScriptObject;

constexpr int32_t kSavedGameVersion = 852;
// The buffer game_save writes into before the file is written.
constexpr int64_t kSavedGameFileBufferSize = 131072;

// The items up to the draw-events flag.
void Run_SaveGameHeader(IBuffer* buffer);
// The whole state into the buffer of the slot; false for an index that names
// no buffer, or when a record refused to be written (a room with a physics
// world raises its runtime error first).
bool Run_SaveGameToBuffer(int32_t buffer_index);
bool Run_SaveGameToBuffer(IBuffer* buffer);
// Saves through a buffer of its own into the file of the name in the save
// area; false when the state or the file could not be written.
bool Run_SaveGameToFile(const char* name);

// Queues the buffer of the slot as the load of the next frame (replacing a
// buffer queued earlier in the frame). Refused, with a warning on the error
// console, while a file load is waiting or for an index that names no buffer.
bool Run_QueueLoad(int32_t buffer_index);
// Reads the file (the save area, else the bundle) into a buffer of its own
// and queues it; the buffer is freed once the load has been performed.
bool Run_LoadGameFromFile(const char* name);
// True while a load waits for the next frame.
bool Run_IsLoadQueued();
// Performs the queued load (the frame calls it); true when a whole saved
// game was applied.
bool Run_PerformQueuedLoad();
// The version read by the last load (0 before any).
int32_t Run_SavedGameVersionRead();
// Forgets the queue and frees a buffer made for a file load (engine reset).
void SavedGame_Reset();

// The script built-ins.
void F_GameLoad(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_GameSave(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_GameSaveBuffer(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_GameLoadBuffer(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
