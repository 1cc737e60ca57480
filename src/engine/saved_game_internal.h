// What the saved game's files share: the queue of the next frame's load.
// The instance and room records are the world's (world/instance_save.h,
// world/room_save.h).
#pragma once

#include <cstdint>

#include "world/instance_save.h"
#include "world/room_save.h"

class IBuffer;

namespace saved_game {

// The queue: the buffer of the next frame's load (index and buffer, so a
// slot reused by another buffer is not taken for it) and the slot of a buffer
// made for a file load, freed once the load has been performed (-1 none).
struct LoadQueue {
  int32_t queued_index = -1;
  IBuffer* queued = nullptr;
  int32_t file_buffer = -1;
  int32_t version_read = 0;
};
LoadQueue& Queue();

// Reads the saved game at the buffer's position into temporaries, checks it
// whole and only then applies it. False (nothing changed) for a damaged or
// foreign saved game; a global count other than the game's raises "Save
// game format has changed".
bool LoadFromBuffer(IBuffer* buffer);

// True when the remaining bytes of the buffer can hold `count` items of at
// least `item_bytes` bytes each.
bool CountFits(const IBuffer* buffer, int64_t count, int64_t item_bytes);

}  // namespace saved_game
