// The OBJT chunk reader: one object definition per non-empty slot, then the
// inheritance and collision-event resolution and the internal object.
#include <cstring>

#include "core/console.h"
#include "core/timing.h"
#include "services/game_data_reader.h"
#include "services/game_header.h"
#include "services/game_load_error.h"
#include "world/object_def.h"
#include "world/world_chunk_read.h"

namespace {

// The chunk tag passed to each reader helper below.
constexpr char kWhat[] = "OBJT";
// Bounds on counts read from the file: far beyond any real game, small
// enough that the offsets computed from them cannot wrap.
constexpr int32_t kMaxPhysicsPoints = 1 << 20;
constexpr uint32_t kMaxEventTypes = 64;
constexpr uint32_t kMaxEventsPerType = 1 << 20;

bool Word(uint64_t offset, uint32_t* out) { return world_chunk::ReadU32(kWhat, offset, out); }
bool Int(uint64_t offset, int32_t* out) { return world_chunk::ReadS32(kWhat, offset, out); }
// Copies the bits unchanged instead of converting the integer, so the word 0x3F800000 gives 1.0.
// On a failed read *out is left alone.
bool Float(uint64_t offset, float* out) {
  uint32_t bits = 0;
  if (!Word(offset, &bits)) return false;
  std::memcpy(out, &bits, sizeof(bits));
  return true;
}

// CObjectDef::LoadFromChunk: the record's fixed part, physics block and
// event table.
bool LoadRecord(CObjectDef* object, uint32_t record, uint32_t version) {
  // These eight words go into locals first, so a failed read returns before a field of the object
  // has changed.
  uint32_t sprite = 0, visible = 0, managed = 0, solid = 0, persistent = 0;
  int32_t depth = 0, parent = -1, mask = -1;
  if (!Word(record + 4ull, &sprite) || !Word(record + 8ull, &visible) || !Word(record + 12ull, &managed) ||
      !Word(record + 16ull, &solid) || !Int(record + 20ull, &depth) || !Word(record + 24ull, &persistent) ||
      !Int(record + 28ull, &parent) || !Int(record + 32ull, &mask)) {
    return false;
  }
  // When bits 28 to 30 are all zero, the top bit is dropped: 0x80000005 becomes sprite 5. With one
  // of them set the word stays whole, so 0xFFFFFFFF still becomes -1.
  if ((sprite & 0x70000000u) == 0) sprite &= 0x7FFFFFFFu;
  object->m_spriteIndex = static_cast<int32_t>(sprite);
  object->SetSolid(solid != 0);
  object->SetVisible(visible != 0);
  object->SetPersistent(persistent != 0);
  object->SetManaged(managed != 0);
  if (managed != 0) Object_SetAnyManaged(true);
  object->m_depth = depth;
  object->m_parentIndex = parent;
  object->m_maskIndex = mask;

  // Before version 6 the event table follows the mask directly. The physics block of later
  // versions moves it on.
  uint64_t events = record + 36ull;
  if (version >= 6) {
    uint32_t uses = 0, sensor = 0;
    int32_t points = 0;
    // These reads write partly into the object itself, so a failure here leaves it half filled;
    // Object_Load answers false with Object_Shutdown.
    if (!Word(record + 36ull, &uses) || !Word(record + 40ull, &sensor) ||
        !Int(record + 44ull, &object->m_collisionShape) || !Float(record + 48ull, &object->m_density) ||
        !Float(record + 52ull, &object->m_restitution) || !Int(record + 56ull, &object->m_collisionGroup) ||
        !Float(record + 60ull, &object->m_linearDamping) || !Float(record + 64ull, &object->m_angularDamping) ||
        !Int(record + 68ull, &points)) {
      return false;
    }
    object->m_usesPhysics = uses != 0;
    object->m_sensor = sensor != 0;
    // The point table starts at +72 in versions 6 to 8. From version 9 friction, awake and
    // kinematic take those three words, which moves it to +84.
    uint64_t point_at = record + 72ull;
    if (version >= 9) {
      uint32_t awake = 0, kinematic = 0;
      if (!Float(record + 72ull, &object->m_friction) || !Word(record + 76ull, &awake) ||
          !Word(record + 80ull, &kinematic)) {
        return false;
      }
      object->m_awake = awake != 0;
      object->m_kinematic = kinematic != 0;
      point_at = record + 84ull;
    } else {
      const uint32_t friction_bits = 0x3E4CCCCDu;  // 0.2
      std::memcpy(&object->m_friction, &friction_bits, sizeof(float));
      object->m_awake = true;
      object->m_kinematic = false;
    }
    // Must come before the resize: a negative count cast to size_t would ask for a huge array. The
    // upper bound also keeps points * 2 within int32_t.
    if (points < 0 || points > kMaxPhysicsPoints) {
      GameLoad_Error("OBJT: object %d has %d physics points", object->m_index, points);
      return false;
    }
    object->m_physicsPointCount = points;
    object->m_physicsPoints.resize(static_cast<size_t>(points) * 2);
    for (int32_t p = 0; p < points * 2; ++p) {
      if (!Float(point_at + 4ull * static_cast<uint64_t>(p), &object->m_physicsPoints[static_cast<size_t>(p)])) {
        return false;
      }
    }
    // Each point is two floats, 8 bytes. A version 9 record with 3 points has its event table at
    // 84 + 24 = +108.
    events = point_at + 8ull * static_cast<uint64_t>(points);
  }

  uint32_t types = 0;
  if (!Word(events, &types)) return false;
  if (types > kMaxEventTypes) {
    GameLoad_Error("OBJT: object %d lists %u event types", object->m_index, types);
    return false;
  }
  for (uint32_t t = 0; t < types; ++t) {
    uint32_t list = 0, count = 0;
    // The table is nested: the type's entry gives the offset of a list, the list holds a count and
    // record offsets, and each record starts with its subtype. Those offsets are used as read, not
    // added to the record's own.
    if (!Word(events + 4ull + 4ull * t, &list) || !Word(list, &count)) return false;
    if (count > kMaxEventsPerType) {
      GameLoad_Error("OBJT: object %d lists %u events of type %u", object->m_index, count, t);
      return false;
    }
    for (uint32_t e = 0; e < count; ++e) {
      uint32_t event_record = 0, subtype = 0;
      if (!Word(list + 4ull + 4ull * e, &event_record) || !Word(event_record, &subtype)) return false;
      // The action list begins at the record's count word (+4).
      CCode* code = nullptr;
      if (!world_chunk::ReadActionCode(kWhat, event_record + 4u, &code)) return false;
      // The event type is not stored in the record; it is the position t in the table.
      object->SetOwnEvent(static_cast<int32_t>(t), static_cast<int32_t>(subtype), code);
    }
  }
  return true;
}

}  // namespace

bool Object_Load(uint32_t data_offset, uint32_t size) {
  GameDataWordList list;
  // Runs before the new chunk is checked, so a refused chunk does not bring the earlier objects
  // back. Path_Load, by contrast, keeps its old table until the new one is complete.
  Object_Shutdown();
  if (!GameData_CheckListChunk(kWhat, data_offset, size, false, 36, &list)) return false;
  const uint32_t version = GameHeader().bytecode_version;
  for (uint32_t i = 0; i < list.count; ++i) {
    const uint32_t record = GameData_ListWord(list, i);
    // An empty slot makes no object but still uses up its index, so later objects keep the index
    // they have in the file.
    if (record == 0) continue;
    uint32_t name_ref = 0;
    const char* name = nullptr;
    if (!Word(record, &name_ref) || !GameData_ReadString(kWhat, name_ref, &name)) {
      Object_Shutdown();
      return false;
    }
    // Created before the rest of the record is read, because LoadRecord fills it in place and
    // names its index in errors.
    CObjectDef* object = Object_Create(static_cast<int32_t>(i), name);
    if (!LoadRecord(object, record, version)) {
      Object_Shutdown();
      return false;
    }
  }
  // Counts slots, the empty ones included.
  Object_SetCount(static_cast<int32_t>(list.count));
  const int64_t start = Timing_Microseconds();
  // Waits until the whole list is read, since a parent index may point to a later slot. The time
  // printed covers this call only.
  Object_ResolveInheritance();
  OutputConsole.Output("Collision Event time(microsecs)=%ld\n", static_cast<long>(Timing_Microseconds() - start));
  Object_AddInternal();
  return true;
}

void Object_Prepare() { DebugOutputConsole.Output("Preparing %d objects:\n", Object_GetCount()); }
