// debug_event "ResourceCounts" (see debug_resource_counts.h).
#include "engine/debug_resource_counts.h"

#include <cstdint>
#include <string>

#include "audio/audio_facade.h"
#include "core/console.h"
#include "core/table_counts.h"
#include "ds/ds_store.h"
#include "engine/time_sources.h"
#include "gfx/surfaces.h"
#include "io/buffer_table.h"
#include "particle/particle_system.h"
#include "particle/particle_types.h"
#include "sprite/font_table.h"
#include "sprite/sprite.h"
#include "sprite/sprite_table.h"
#include "value/script_object.h"
#include "world/instance.h"
#include "world/motion_grid.h"
#include "world/path.h"
#include "world/room.h"
#include "world/room_table.h"
#include "world/timeline.h"

namespace {

using TableCounts = ResourceTableCounts;

// Indices are visited in rising order, so the last live one is the highest. With 0, 2 and 5 live,
// Count() 6 and Capacity() 8, the result is count 3, max_index 5 and allocated 8. If nothing is
// live, max_index keeps the default of the counts type.
template <class T>
TableCounts CountDsTable(const DsIndexTable<T>& table) {
  TableCounts c;
  for (int32_t i = 0; i < table.Count(); ++i) {
    if (!table.Exists(i)) continue;
    ++c.count;
    c.max_index = i;
  }
  c.allocated = table.Capacity();
  return c;
}

// A slot table read through a "slot holds something" test.
template <class Used>
TableCounts CountSlots(int32_t size, Used used) {
  TableCounts c;
  for (int32_t i = 0; i < size; ++i) {
    if (!used(i)) continue;
    ++c.count;
    c.max_index = i;
  }
  // These tables offer no separate capacity here, so the number of slots scanned stands for it:
  // slots 1 and 3 used out of 4 give count 2, max_index 3 and allocated 4.
  c.allocated = size;
  return c;
}

// The prefix "list" yields the members listCount, listMaxIndex and listArrayAllocatedSize. Scripts
// read these names, so changing a prefix or suffix changes what they see.
void SetTable(CScriptObject* obj, const char* prefix, const TableCounts& c) {
  const std::string p = prefix;
  obj->SetMemberReal((p + "Count").c_str(), c.count);
  obj->SetMemberReal((p + "MaxIndex").c_str(), c.max_index);
  obj->SetMemberReal((p + "ArrayAllocatedSize").c_str(), c.allocated);
}

}  // namespace

// Works in three steps: collect the figures, write them into the struct, then print them. The
// table figures are collected once, so struct and log show the same numbers. The struct is used
// without a check and must not be null.
void DebugResourceCounts_Report(CScriptObject* obj, bool quiet) {
  TableCounts lists, maps, queues, grids, priorities, stacks;
  {
    // One guard spans all six tables, so their figures belong to the same moment for any thread
    // that takes this lock too. The inner scope releases it before the other subsystems are asked.
    DsLockGuard lock;
    lists = CountDsTable(DS_Lists());
    maps = CountDsTable(DS_Maps());
    queues = CountDsTable(DS_Queues());
    grids = CountDsTable(DS_Grids());
    priorities = CountDsTable(DS_Priorities());
    stacks = CountDsTable(DS_Stacks());
  }
  const TableCounts buffers =
      CountSlots(Buffer_TableCount(), [](int32_t i) { return Buffer_Get(i) != nullptr; });
  // Only the count is kept for sprites and rooms; their highest index and size are not reported.
  const int32_t sprites =
      CountSlots(Sprite_GetCount(), [](int32_t i) {
        return Sprite_Exists(i);
      }).count;
  const int32_t rooms = CountSlots(Room_GetCount(), [](int32_t i) { return Room_Get(i) != nullptr; }).count;

  const TableCounts mp_grids = MotionGrid_TableCounts();
  const TableCounts audio_emitters = Audio_EmitterTableCounts();
  const TableCounts part_systems = ParticleSystem_TableCounts();
  const TableCounts part_types = ParticleType_TableCounts();
  // These sources give a bare number, which is why each ends up as a single member instead of the
  // three that SetTable writes.
  const int32_t surfaces = Surface_Count(), part_emitters = ParticleEmitter_Count();
  const int32_t time_sources = TimeSource_DebugCount();
  const int32_t paths = Path_CountLive(), fonts = Font_Count(), timelines = Timeline_Count();

  SetTable(obj, "list", lists);
  SetTable(obj, "map", maps);
  SetTable(obj, "queue", queues);
  SetTable(obj, "grid", grids);
  SetTable(obj, "priority", priorities);
  SetTable(obj, "stack", stacks);
  SetTable(obj, "mpGrid", mp_grids);
  SetTable(obj, "buffer", buffers);
  obj->SetMemberReal("surfaceCount", surfaces);
  SetTable(obj, "audioEmitter", audio_emitters);
  SetTable(obj, "partSystem", part_systems);
  obj->SetMemberReal("partEmitterCount", part_emitters);
  SetTable(obj, "partType", part_types);
  obj->SetMemberReal("timeSourceCount", time_sources);
  obj->SetMemberReal("spriteCount", sprites);
  obj->SetMemberReal("pathCount", paths);
  obj->SetMemberReal("fontCount", fonts);
  obj->SetMemberReal("roomCount", rooms);
  obj->SetMemberReal("timelineCount", timelines);
  // The pointer is read once and reused for the log below, so both agree on whether there is a
  // room.
  const CRoom* room = Run_Room;
  // Outside a room the member is missing rather than 0, so a script has to check that it exists.
  if (room != nullptr) obj->SetMemberReal("instanceCount", room->m_Active.m_count);

  // Quiet drops only the printed list; the struct is complete by this point.
  if (quiet) return;
  DebugConsole& out = DebugOutputConsole;
  out.Output("Resource Counts\n");
  // The log shows the live counts alone; highest indices and allocated sizes are found only in the
  // struct.
  out.Output("DS Lists: %d\n", lists.count);
  out.Output("DS Maps: %d\n", maps.count);
  out.Output("DS Queues: %d\n", queues.count);
  out.Output("DS Grids: %d\n", grids.count);
  out.Output("DS Priority: %d\n", priorities.count);
  out.Output("DS Stacks: %d\n", stacks.count);
  out.Output("MP Grids: %d\n", mp_grids.count);
  out.Output("Buffers: %d\n", buffers.count);
  out.Output("Surfaces: %d\n", surfaces);
  out.Output("Audio Emitters: %d\n", audio_emitters.count);
  out.Output("Particle Systems: %d\n", part_systems.count);
  out.Output("Particle Emitters: %d\n", part_emitters);
  out.Output("Particle Types: %d\n", part_types.count);
  out.Output("Time Sources: %d\n", time_sources);
  out.Output("Sprites: %d\n", sprites);
  out.Output("Paths: %d\n", paths);
  out.Output("Fonts: %d\n", fonts);
  out.Output("Rooms: %d\n", rooms);
  out.Output("Timelines: %d\n", timelines);
  if (room != nullptr) out.Output("Instances: %d\n", room->m_Active.m_count);
}
