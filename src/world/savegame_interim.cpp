// Temporary saved-game records of instances and rooms, the least the saved
// game needs until the world's own records land: an instance is its id,
// object, position, depth and variables; a room its size, its persistence
// and its two instance lists.
#include <cstdint>
#include <vector>

#include "engine/game_header.h"
#include "layer/layer_instances.h"
#include "value/arg_getters.h"
#include "value/buffer.h"
#include "value/error.h"
#include "value/gc.h"
#include "value/ref_array.h"
#include "value/script_object.h"
#include "value/serialise.h"
#include "vm/variable_access.h"
#include "world/instance.h"
#include "world/instance_id_table.h"
#include "world/instance_save.h"
#include "world/object_def.h"
#include "world/physics_stand_in.h"
#include "world/room.h"
#include "world/room_save.h"

namespace {

// The smallest instance record, 36 bytes: id, object, x, y, depth and a variable count of 0. It
// must follow the layout Instance_Save writes.
constexpr int64_t kInterimInstanceBytes = 4 + 4 + 8 + 8 + 8 + 4;

void InterimWriteS32(IBuffer* b, int32_t n) {
  RValue v;
  RValue_SetReal(&v, static_cast<double>(n));
  b->Write(BUFFER_TYPE_S32, &v);
}
void InterimWriteF64(IBuffer* b, double d) {
  RValue v;
  RValue_SetReal(&v, d);
  b->Write(BUFFER_TYPE_F64, &v);
}
// Read returns 0 on success. The value may come back as an integer or a real; any other kind
// fails, and `out` is written only on success.
bool InterimRead(IBuffer* b, int32_t type, double* out) {
  RValue v;
  RValue_SetUndefined(&v);
  if (b->Read(type, &v) != 0) return false;
  if (RValue_GetKind(&v) == VALUE_INT32) {
    *out = ZZGetInt32(&v, 0);
    return true;
  }
  if (RValue_GetKind(&v) != VALUE_REAL) return false;
  *out = v.val;
  return true;
}
bool InterimReadS32(IBuffer* b, int32_t* out) {
  double d = 0;
  if (!InterimRead(b, BUFFER_TYPE_S32, &d)) return false;
  *out = static_cast<int32_t>(d);
  return true;
}

bool InterimWriteList(const CInstanceList& list, IBuffer* b) {
  // The reader takes exactly this many records, so m_count must agree with the linked instances.
  InterimWriteS32(b, list.m_count);
  for (CInstance* i = list.m_pFirst; i != nullptr; i = i->m_pNext) {
    if (!Instance_Save(i, b)) return false;
  }
  return true;
}

bool InterimParseList(IBuffer* b, CInstanceList* list, bool deactivated) {
  int32_t count = 0;
  if (!InterimReadS32(b, &count) || count < 0) return false;
  const int64_t remaining = static_cast<int64_t>(b->Size()) - static_cast<int64_t>(b->Tell());
  // Bounds the count by the bytes left before anything is created: 360 bytes allow at most 10
  // instances. Dividing avoids an overflowing product.
  if (count > remaining / kInterimInstanceBytes) return false;
  for (int32_t n = 0; n < count; ++n) {
    CInstance* instance = Instance_New(0.0f, 0.0f, 0, -1, false);
    if (!Instance_Load(instance, b, false)) {
      // The instance is not in the list yet, so it is deleted here. Those already appended are
      // left to the caller, which discards the whole room.
      delete instance;
      return false;
    }
    // The record does not store this flag; it follows from which of the two lists is being read.
    if (deactivated) instance->m_instanceFlags |= INSTANCE_FLAG_IN_DEACTIVATED_LIST;
    list->Append(instance);
  }
  return true;
}

void InterimDropList(CInstanceList* list) {
  // Unlinking first moves m_pFirst on, which is what ends the loop and keeps it off deleted
  // memory.
  while (CInstance* instance = list->m_pFirst) {
    list->Unlink(instance);
    delete instance;
  }
}

}  // namespace

bool Instance_Save(CInstance* instance, IBuffer* b) {
  InterimWriteS32(b, instance->m_id);
  InterimWriteS32(b, instance->m_objectIndex);
  InterimWriteF64(b, instance->x);
  InterimWriteF64(b, instance->y);
  InterimWriteF64(b, instance->depth);
  const CSlotMap* map = instance->m_slotMap;
  int32_t count = 0;
  // The count precedes the entries, so the used slots are counted in a pass of their own. Without
  // a slot map the count is 0 and no entries follow.
  for (uint32_t i = 0; map != nullptr && i < map->SlotCount(); ++i) count += map->IsUsedAt(i) ? 1 : 0;
  InterimWriteS32(b, count);
  for (uint32_t i = 0; map != nullptr && i < map->SlotCount(); ++i) {
    if (!map->IsUsedAt(i)) continue;
    InterimWriteS32(b, map->KeyAt(i));
    RValue_Serialise(map->ValueAt(i), b);
  }
  return true;
}

// Reads the whole record into locals before touching the instance, so every false return leaves
// the instance as it was.
bool Instance_Load(CInstance* instance, IBuffer* b, bool join_lists) {
  int32_t id = 0;
  int32_t object = -1;
  double x = 0, y = 0, depth = 0;
  if (!InterimReadS32(b, &id) || !InterimReadS32(b, &object) || !InterimRead(b, BUFFER_TYPE_F64, &x) ||
      !InterimRead(b, BUFFER_TYPE_F64, &y) || !InterimRead(b, BUFFER_TYPE_F64, &depth)) {
    return false;
  }
  if (object < 0 || Object_FindByIndex(object) == nullptr) return false;
  int32_t count = 0;
  if (!InterimReadS32(b, &count) || count < 0) return false;
  const int64_t remaining = static_cast<int64_t>(b->Size()) - static_cast<int64_t>(b->Tell());
  // Limits the count before the loop: 80 bytes left allow at most 10 variables.
  if (count > remaining / 8) return false;
  std::vector<std::pair<int32_t, RValue>> variables;
  bool ok = true;
  for (int32_t n = 0; ok && n < count; ++n) {
    int32_t id = 0;
    RValue value;
    RValue_SetUndefined(&value);
    ok = InterimReadS32(b, &id) && RValue_Deserialise(&value, b);
    if (ok) variables.emplace_back(id, value);
  }
  if (!ok) {
    // The values read so far have no slot to own them yet, so they are freed here.
    for (auto& [id, value] : variables) RValue_Free(&value);
    return false;
  }
  instance->SetObjectIndex(object, join_lists);
  instance->m_id = id;
  instance->x = static_cast<float>(x);
  instance->y = static_cast<float>(y);
  instance->depth = static_cast<float>(depth);
  for (auto& [id, value] : variables) {
    RValue* slot = vm::Variable_OwnSlot(instance, id, true);
    // A variable that gets no slot is dropped, and the rest of the load goes on.
    if (slot == nullptr) {
      RValue_Free(&value);
      continue;
    }
    // The assignment below copies the whole value, flags included, so the slot's own flags are
    // saved and put back. The old content is freed before it is overwritten.
    const uint32_t flags = slot->flags;
    RValue_Free(slot);
    *slot = value;
    slot->flags = flags;
    // The collector has to be told that the instance now refers to this array.
    if (RValue_GetKind(slot) == VALUE_ARRAY && slot->pRefArray != nullptr) {
      GC_WriteBarrier(instance, slot->pRefArray->pOwner);
    }
  }
  return true;
}

bool Room_SaveRecord(CRoom* room, IBuffer* b) {
  // Refused before the first write, so a physics room adds nothing to the buffer.
  if (room->m_physicsWorld || Room_PhysicsWorld(room) != nullptr) {
    Error_Raise("ERROR: game_save unavailable for rooms using physics");
    return false;
  }
  InterimWriteS32(b, room->m_width);
  InterimWriteS32(b, room->m_height);
  InterimWriteS32(b, room->m_persistent ? 1 : 0);
  return InterimWriteList(room->m_Active, b) && InterimWriteList(room->m_Deactive, b);
}

// Reads in the order Room_SaveRecord writes, stopping at the first failure and discarding what was
// built. The instances are not registered until Room_CommitParsed, so a failed parse needs no
// undoing there.
CRoom* Room_ParseRecord(IBuffer* b) {
  auto* room = new CRoom();
  int32_t persistent = 0;
  if (!InterimReadS32(b, &room->m_width) || !InterimReadS32(b, &room->m_height) ||
      !InterimReadS32(b, &persistent) || !InterimParseList(b, &room->m_Active, false) ||
      !InterimParseList(b, &room->m_Deactive, true)) {
    Room_DiscardParsed(room);
    return nullptr;
  }
  room->m_persistent = persistent != 0;
  return room;
}

void Room_CommitParsed(CRoom* room, bool is_current) {
  for (CInstanceList* list : {&room->m_Active, &room->m_Deactive}) {
    for (CInstance* i = list->m_pFirst; i != nullptr; i = i->m_pNext) {
      // Done for every instance, while the steps after it are only for the current room. Of those,
      // joining the object's instance list is for active instances alone; registration and layers
      // take deactivated ones too.
      Instance_Keep(i);
      if (!is_current) continue;
      Instance_Register(i);
      if (list == &room->m_Active && i->m_pObject != nullptr) i->m_pObject->AddInstance(i);
      if (GameHeader().format2) Layer_AddInstanceAtDepth(room, i);
    }
  }
}

void Room_DiscardParsed(CRoom* room) {
  if (room == nullptr) return;
  // Both lists are emptied before the room is deleted, so the room's own clean-up finds no
  // instances in them.
  InterimDropList(&room->m_Active);
  InterimDropList(&room->m_Deactive);
  delete room;
}
