#include <vector>

#include "world/collision_pass.h"
#include "world/collision_tree.h"
#include "world/event_dispatch.h"
#include "world/event_lists.h"
#include "world/instance.h"
#include "world/instance_activation.h"
#include "world/instance_id_table.h"
#include "world/motion_grid.h"
#include "world/motion_plan.h"
#include "world/path.h"
#include "world/room.h"
#include "world/room_table.h"
#include "world/timeline.h"
#include "world/with_list.h"

namespace {

// The instances of a room list the engine made (the walk reads next first).
void GatherCollectorOwned(const CInstanceList& list, std::vector<CInstance*>* found) {
  for (CInstance* i = list.m_pFirst; i != nullptr;) {
    CInstance* next = i->m_pNext;
    if (i->CollectorOwned()) found->push_back(i);
    i = next;
  }
}

}  // namespace

void World_Reset() {
  // The running room lets its instances go (out of its lists, the id map and
  // the container); those the engine made are deleted here with the others
  // still in the id map, the rest belong to whoever made them.
  // Room assets filled by room_assign hold instances too: they let them go
  // the same way, so that freeing the room table later never walks
  // instances deleted here.
  std::vector<CInstance*> owned;
  auto let_go = [&owned](CRoom* room) {
    GatherCollectorOwned(room->m_Active, &owned);
    GatherCollectorOwned(room->m_Deactive, &owned);
    room->DetachActiveInstances();
    room->DetachDeactivatedInstances();
  };
  if (Run_Room != nullptr) let_go(Run_Room);
  std::vector<int32_t> rooms;
  Room_ListIndices(&rooms);
  for (int32_t index : rooms) {
    CRoom* room = Room_Get(index);
    if (room != Run_Room && (room->m_Active.m_count > 0 || room->m_Deactive.m_count > 0)) let_go(room);
  }
  InstanceIdTable_DeleteCollectorOwned();
  for (CInstance* instance : owned) delete instance;
  WithList_Clear();
  PendingWork_Reset();
  Instance_ResetSnapshots();
  Run_Room = nullptr;
  CollisionTree_Free();
  EventLists_Reset();
  CollisionPass_Reset();
  // The table owns the definitions; instances still bound to one lose the
  // binding as it goes.
  Object_Shutdown();
  TimeLine_FreeAll();
  Path_FreeAll();
  MotionGrid_FreeAll();
  MotionPlan_ResetSettings();
}
