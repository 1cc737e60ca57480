// libFuzzer target of the rollback game state's readers: the fuzzer's
// bytes are an instance section (after a valid frame and room header) read
// into detached instances, then loaded onto a small running room of two
// managed instances, once with the room's instance-id list and once
// without. Runtime errors are recorded, not thrown; nothing may crash, hang
// or read outside the bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "multiplayer/rollback_bytes.h"
#include "multiplayer/rollback_callbacks.h"
#include "multiplayer/rollback_deserialize.h"
#include "multiplayer/rollback_state.h"
#include "sequence/anim_curve.h"
#include "support/quiet_world.h"
#include "value/gc.h"
#include "vm/variable_names.h"
#include "world/instance.h"
#include "world/object_def.h"
#include "world/room.h"

namespace {

struct World {
  CRoom room;
  World() {
    quiet_world::Start();
    Run_Room = &room;
  }
  // The room back to two fresh managed instances.
  std::vector<int32_t> Refill() {
    for (CInstance* i = room.m_Active.m_pFirst; i != nullptr; i = i->m_pNext) {
      if ((i->m_instanceFlags & INSTANCE_FLAG_DEAD) == 0) {
        i->m_instanceFlags |= INSTANCE_FLAG_DEAD;
        ++Room_DeadInstanceCount;
      }
    }
    Room_RemoveDeadInstances(true);
    std::vector<int32_t> ids{2};
    for (int32_t k = 0; k < 2; ++k) ids.push_back(Room_CreateInstance(0, 0, k)->m_id);
    return ids;
  }
};

World& TheWorld() {
  static World* world = new World;
  return *world;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  World& world = TheWorld();
  static int runs = 0;
  // The frame and room header, then the fuzzer's section.
  std::vector<uint8_t> state(12, 0);
  state.insert(state.end(), data, data + size);
  {
    RollbackReader r(data, size);
    std::vector<std::unique_ptr<CInstance>> detached;
    Rollback_ReadInstancesDetached(r, &detached);
  }
  {
    const std::vector<int32_t> ids = world.Refill();
    RollbackReader r(data, size);
    Rollback_LoadInstances(r, ids.data(), ids.size(), 0);
  }
  {
    world.Refill();
    Rollback_LoadState(state.data(), state.size(), nullptr, 0);
  }
  // Curves made by loads stay in the curve table; structures are garbage.
  if (++runs % 64 == 0) {
    world.Refill();
    AnimCurve_FreeAll();
    GC_CollectAll();
  }
  return 0;
}
