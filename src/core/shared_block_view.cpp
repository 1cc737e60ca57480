/*
 * Holds this process's single view of the shared engine block and the fallback record it starts
 * out pointing at, so the window fields can be read through `data` before a mapping exists.
 */
#include "core/shared_block_view.h"

#include <cstring>

namespace {
SharedVeskerBlockData g_local_block_data;
SharedVeskerBlock g_shared_block{false, 0, true, true, &g_local_block_data};
}  // namespace

SharedVeskerBlock& SharedVeskerBlock_Get() { return g_shared_block; }

void EngineGlobals_ResetSharedBlock() {
  // Only the local record is rewritten; a mapped block that other processes still use keeps its
  // values.
  SharedVeskerBlockData_SetDefaults(&g_local_block_data);
  g_shared_block = SharedVeskerBlock{false, 0, true, true, &g_local_block_data};
}

void SharedVeskerBlockData_SetDefaults(SharedVeskerBlockData* data) {
  data->client_width.store(640);
  data->client_height.store(480);
  data->window_width.store(640);
  data->window_height.store(480);
  data->min_width.store(-1);
  data->max_width.store(-1);
  data->min_height.store(-1);
  data->max_height.store(-1);
  data->window_active.store(1);
  data->full_screen.store(0);
  data->exclusive_full_screen.store(0);
  std::memset(data->padding0, 0, sizeof data->padding0);
  data->window_handle.store(0);
  data->main_thread_id.store(0);
  std::memset(data->padding1, 0, sizeof data->padding1);
}
