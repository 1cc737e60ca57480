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
  std::vector<CInstance*> owned;
  if (CRoom* room = Run_Room) {
    GatherCollectorOwned(room->m_Active, &owned);
    GatherCollectorOwned(room->m_Deactive, &owned);
    room->DetachActiveInstances();
    room->DetachDeactivatedInstances();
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
