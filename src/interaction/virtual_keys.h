// Virtual keys: rectangles in GUI coordinates that act as keyboard keys (or
// as a mouse button of device 0) while a touch contact or the held left
// mouse button lies inside them. Scripts address a key by its handle, the
// slot index plus 1.
//
// The table holds kVirtualKeyCount records from start-up (IO_Init) to exit
// (IO_Shutdown). Once a frame VirtualKey_Update injects the keys into the
// live keyboard and mouse state; the hit mask is one 32-bit word, bit k for
// slot k, so slots 32 and above never register a touch.
//
// Saved-game block: s32 852, s32 count, then per record s16 flags, s16 index
// and 10 x s32: left, top, right, bottom, width, height, two reserved words,
// key, button.
#pragma once

#include <cstdint>
#include <vector>

class IBuffer;

constexpr int32_t kVirtualKeyCount = 128;
constexpr int32_t kVirtualKeySaveMarker = 852;
// The slots whose touches register: one bit each in a 32-bit mask.
constexpr int32_t kVirtualKeyHitSlots = 32;

// Record flags.
constexpr uint16_t kVirtualKeyInUse = 1;
constexpr uint16_t kVirtualKeyVisible = 2;

struct VirtualKey {
  uint16_t flags = 0;  // 0: free
  int16_t index = 0;   // the record's own slot number
  int32_t left = 0;    // GUI coordinates
  int32_t top = 0;
  int32_t right = 0;   // left + width
  int32_t bottom = 0;  // top + height
  int32_t width = 0;
  int32_t height = 0;
  int32_t reserved[2] = {};
  int32_t key = 0;     // key code injected; 0: acts as a mouse button
  int32_t button = 0;  // mouse button (1-5) when key is 0
};

// Creates the table: every record free, numbered by its slot.
void VirtualKey_CreateAll();
// Frees the table (count 0).
void VirtualKey_FreeAll();
// Records in the table (kVirtualKeyCount once created).
int32_t VirtualKey_Count();
// The record of a slot; null outside the table.
VirtualKey* VirtualKey_Get(int32_t index);
// The record of a script handle (slot + 1); null for a bad handle.
VirtualKey* VirtualKey_FromHandle(int32_t handle);
// The first free record, or null.
VirtualKey* VirtualKey_FindFree();
// virtual_key_add's service: a free record takes the rectangle and the key
// (button 0, reserved words 0, in use and not visible); its handle, or -1
// when every record is taken.
int32_t VirtualKey_Add(int32_t x, int32_t y, int32_t width, int32_t height, int32_t key);
void VirtualKey_Delete(int32_t index);
void VirtualKey_DeleteAll();
// The previous frame's hit mask.
uint32_t VirtualKey_HitMask();

// IO_UpdateFrame's virtual-key step.
void VirtualKey_Update();
// Draws the visible keys as white rectangles in window pixels.
void VirtualKey_Draw();

// The saved-game block. Load refuses a block that does not start with 852,
// a count outside 0-kVirtualKeyCount or a short block (false, the table
// unchanged).
void VirtualKey_Save(IBuffer* buffer);
bool VirtualKey_Load(IBuffer* buffer);
// The same in two steps, so that a saved game can check the block before it
// changes anything: Parse reads and checks it (false as Load refuses, the
// table untouched either way), Apply puts the records in place.
struct VirtualKeySavedBlock {
  std::vector<VirtualKey> keys;  // the saved records, at most kVirtualKeyCount
};
bool VirtualKey_Parse(IBuffer* buffer, VirtualKeySavedBlock* out);
void VirtualKey_Apply(const VirtualKeySavedBlock& block);
