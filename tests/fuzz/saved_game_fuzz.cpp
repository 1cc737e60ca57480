// libFuzzer target of the saved-game reader (game_load, game_load_buffer):
// the fuzzer's bytes are a saved game queued from a buffer and loaded into
// a small running world of two objects and one room copy. The global count
// the world declares is taken from the bytes (when it is small), so saved
// games of any small game reach the records behind it. A load either
// replaces the world or leaves it as it was; either way the world is saved
// again and that saved game must load. Runtime errors are recorded, not
// thrown; nothing may crash, hang, read outside the bytes or allocate
// without bound.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/saved_game.h"
#include "io/buffer_table.h"
#include "services/game_header.h"
#include "services/run_state.h"
#include "support/quiet_world.h"
#include "value/arg_getters.h"
#include "value/buffer.h"
#include "value/gc.h"
#include "value/rvalue.h"
#include "vm/variable_names.h"
#include "vm/variables.h"
#include "world/instance.h"
#include "world/object_def.h"
#include "world/room.h"
#include "world/room_table.h"

namespace {

// The most globals the world declares for a saved game's count.
constexpr int32_t kMostGlobals = 256;

struct World {
  World() {
    GameHeader().format2 = true;
    quiet_world::Start();
    RoomCopies.assign(1, new CRoom(true));
    RoomCopies[0]->m_detached = false;
    Run_CurrentRoomIndex = 0;
    Run_Room = RoomCopies[0];
  }
};

World& TheWorld() {
  static World* world = new World;
  return *world;
}

// The global count of the saved game: the item after the header's, read as
// the loader reads items (-1 when the bytes end first).
int32_t GlobalCountOf(const uint8_t* data, size_t size) {
  if (size == 0) return -1;
  IBuffer buffer(IBuffer::CopyTag{}, data, static_cast<int64_t>(size), BUFFER_KIND_FIXED, 1);
  // The version and the header's items (see engine/saved_game.h).
  static constexpr int32_t kItems[] = {
      BUFFER_TYPE_S32, BUFFER_TYPE_S32, BUFFER_TYPE_S32, BUFFER_TYPE_S32, BUFFER_TYPE_S32, BUFFER_TYPE_S32,
      BUFFER_TYPE_S32, BUFFER_TYPE_S32, BUFFER_TYPE_STRING, BUFFER_TYPE_S32, BUFFER_TYPE_S32, BUFFER_TYPE_STRING,
      BUFFER_TYPE_F64, BUFFER_TYPE_S32, BUFFER_TYPE_STRING, BUFFER_TYPE_S32, BUFFER_TYPE_S32, BUFFER_TYPE_S32};
  RValue item;
  for (const int32_t type : kItems) {
    RValue_SetUndefined(&item);
    if (buffer.Tell() >= buffer.Size() || buffer.Read(type, &item) != 0) return -1;
    RValue_Free(&item);
  }
  RValue_SetUndefined(&item);
  if (buffer.Tell() + 4 > buffer.Size() || buffer.Read(BUFFER_TYPE_S32, &item) != 0) return -1;
  const int32_t kind = RValue_GetKind(&item);
  const int32_t count = kind == VALUE_REAL || kind == VALUE_INT32 ? ZZGetInt32(&item, 0) : -1;
  RValue_Free(&item);
  return count;
}

// Queues the bytes as a buffer slot and performs the load.
bool LoadBytes(const uint8_t* data, size_t size) {
  const int32_t index = Buffer_Create(static_cast<int64_t>(size > 0 ? size : 1), BUFFER_KIND_FIXED, 1);
  IBuffer* buffer = Buffer_Get(index);
  if (buffer == nullptr) return false;
  if (size > 0) {
    std::memcpy(buffer->DataPtr(), data, size);
    buffer->RaiseUsedSize(static_cast<int64_t>(size));
  }
  const bool loaded = Run_QueueLoad(index) && Run_PerformQueuedLoad();
  Buffer_Free(index);
  return loaded;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TheWorld();
  static int runs = 0;
  const int32_t globals = GlobalCountOf(data, size);
  if (globals >= 0 && globals <= kMostGlobals) Variable_SetGlobalCount(globals);
  LoadBytes(data, size);
  // Whatever the world is now, its own saved game loads.
  IBuffer again(1);
  if (Run_SaveGameToBuffer(&again)) {
    const std::vector<uint8_t> bytes = again.UsedBytes();
    if (!LoadBytes(bytes.data(), bytes.size())) std::abort();
  }
  if (++runs % 64 == 0) GC_CollectAll();
  return 0;
}
