// The shared engine block as this process sees it: 56 bytes that every engine
// process of a relaunch chain maps. The engine maps it at start-up
// (SharedVeskerBlock_Open, engine/shared_block.h) and its window code reads
// and writes the window fields; the relaunch (process_relaunch.h) records the
// newest engine in it. Until a block is mapped the view points at a record
// inside this process holding the defaults.
#pragma once

#include <atomic>
#include <cstdint>

// The block's layout (little-endian, the offsets below are fixed). Processes
// share it without a lock; each field has one writer at a time, and every
// field is atomic.
struct SharedVeskerBlockData {
  std::atomic<int32_t> client_width{640};   // 0: the game window's client area
  std::atomic<int32_t> client_height{480};  // 4
  std::atomic<int32_t> window_width{640};   // 8: the whole window
  std::atomic<int32_t> window_height{480};  // 12
  std::atomic<int32_t> min_width{-1};       // 16: window_set_min_width; -1 none
  std::atomic<int32_t> max_width{-1};       // 20
  std::atomic<int32_t> min_height{-1};      // 24
  std::atomic<int32_t> max_height{-1};      // 28
  std::atomic<uint8_t> window_active{1};    // 32: active and focused
  std::atomic<uint8_t> full_screen{0};      // 33: window_set_fullscreen
  std::atomic<uint8_t> exclusive_full_screen{0};  // 34: the swap chain's state
  uint8_t padding0[5] = {};
  std::atomic<uint64_t> window_handle{0};   // 40: the first process's window
  std::atomic<uint32_t> main_thread_id{0};  // 48: the engine now running the game
  uint8_t padding1[4] = {};
};
static_assert(sizeof(SharedVeskerBlockData) == 56);
// Stores the defaults above into every field.
void SharedVeskerBlockData_SetDefaults(SharedVeskerBlockData* data);

// This process's view of the shared engine block. SharedVeskerBlock_Open
// (engine/shared_block.h) maps it; before that, and when no block could be
// made, `data` points at a record inside this process holding the defaults.
struct SharedVeskerBlock {
  // The block is mapped (created or inherited): game_change relaunches only
  // then.
  bool exists = false;
  // The mapping's handle (the memfd's descriptor number), passed to a child
  // as "%llX".
  uint64_t handle = 0;
  // True in the process that created the block (the first engine of a
  // chain), false in one that inherited it.
  bool supervisor = true;
  // Cleared once this process has handed the game to a relaunched engine;
  // its window then passes input on to the block's main thread id.
  bool forward_input = true;
  // Never null.
  SharedVeskerBlockData* data = nullptr;
};
SharedVeskerBlock& SharedVeskerBlock_Get();
// Points the view back at the process-local record, stores the defaults in
// it, and makes the view not available, owner, input not forwarded (the
// mapping itself is closed by SharedVeskerBlock_Close, which calls this).
void EngineGlobals_ResetSharedBlock();
