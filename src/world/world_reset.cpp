#include "world/event_dispatch.h"
#include "world/event_lists.h"
#include "world/instance.h"
#include "world/instance_id_table.h"
#include "world/timeline.h"
#include "world/with_list.h"

void World_Reset() {
  InstanceIdTable_Forget();
  WithList_Clear();
  PendingWork_Reset();
  Run_Room = nullptr;
  EventLists_Reset();
  // The table owns the definitions; instances still bound to one lose the
  // binding as it goes.
  Object_Shutdown();
  TimeLine_FreeAll();
}
