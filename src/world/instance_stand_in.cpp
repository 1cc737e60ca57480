/*
 * Keeps object definitions in a table by index, hands out the nodes of their instance lists, and
 * gathers the instances that a target number names. Definitions are entered first; name lookups
 * then go through the table, while ancestry tests follow the parent links. Gathering reads the
 * running room, the id table or the with-iteration list, depending on the target's range. The
 * reset undoes all of this and needs the registered definitions to be still alive, since it writes
 * to them.
 */
#include "world/instance_stand_in.h"

#include "world/instance_id_table.h"
#include "world/with_list.h"


namespace {

struct WorldStandIn {
  // Slot i holds the definition with index i, or null where none was registered; not owned.
  std::vector<CObjectDef*> objects;
  std::vector<CInstanceNode*> nodes;  // every list node handed out
};

WorldStandIn& World() {
  static WorldStandIn world;
  return world;
}

bool Skipped(const CInstance* instance, bool include_deactivated) {
  uint32_t skip = INSTANCE_FLAGS_SKIP;
  // Drops one bit from the mask: 0x100003 becomes 0x100001, so dead and destroy-pending instances
  // are still skipped.
  if (include_deactivated) skip &= ~static_cast<uint32_t>(INSTANCE_FLAG_DEACTIVATED);
  return (instance->m_instanceFlags & skip) != 0;
}

}  // namespace

CInstance::CInstance(int32_t id, CObjectDef* object)
    : CScriptObject(0, static_cast<int32_t>(VALUE_UNSET)),
      m_id(id),
      m_objectIndex(object ? object->index : -1),
      m_pObject(object) {
  m_objectKind = OBJECT_KIND_INSTANCE;
  m_withLink.instance = this;
}

CInstance::~CInstance() {
  WithList_Remove(this);
  // Every node (an instance registered twice has two).
  while (InstanceIdTable_Remove(this)) {
  }
}

void Object_Register(CObjectDef* object) {
  if (!object || object->index < 0) return;
  std::vector<CObjectDef*>& objects = World().objects;
  // Index 5 entered in an empty table makes six slots, with 0 to 4 null.
  if (static_cast<size_t>(object->index) >= objects.size()) objects.resize(object->index + 1, nullptr);
  objects[object->index] = object;
}

CObjectDef* Object_FindByIndex(int32_t index) {
  const std::vector<CObjectDef*>& objects = World().objects;
  if (index < 0 || static_cast<size_t>(index) >= objects.size()) return nullptr;
  return objects[index];
}

const char* Object_GetName(int32_t index) {
  const CObjectDef* object = Object_FindByIndex(index);
  return (object && object->name) ? object->name : "<undefined>";
}

bool Object_IsA(const CObjectDef* object, int32_t index) {
  // Parent chains are short; the bound stops a chain that loops.
  for (int depth = 0; object && depth < 1000; ++depth, object = object->parent) {
    if (object->index == index) return true;
  }
  return false;
}

void Object_AddInstance(CObjectDef* object, CInstance* instance) {
  if (!object) return;
  CInstanceNode* node = new CInstanceNode{nullptr, instance};
  World().nodes.push_back(node);
  // Following the address of each link lets an empty list and a filled one append alike, in
  // insertion order.
  CInstanceNode** link = &object->instances;
  while (*link) link = &(*link)->next;
  *link = node;
}

void World_CollectTargets(int32_t target, bool include_deactivated, std::vector<CScriptObject*>* found) {
  if (target == -3) {
    if (!Run_Room) return;
    for (CInstance* i = Run_Room->m_Active.m_pFirst; i; i = i->m_pNext) {
      if (!Skipped(i, include_deactivated)) found->push_back(i);
    }
    return;
  }
  if (target >= 100000) {
    CInstance* instance = Instance_FindByID(target);
    if (instance && !Skipped(instance, include_deactivated)) found->push_back(instance);
    return;
  }
  // Other negative targets add nothing; 0 to 99999 is taken as an object index.
  if (target < 0) return;
  // The object's list, then the two queues, each instance once.
  uint32_t skip = INSTANCE_FLAGS_SKIP;
  if (include_deactivated) skip &= ~static_cast<uint32_t>(INSTANCE_FLAG_DEACTIVATED);
  const int32_t count = WithList_CollectObject(target, skip);
  found->reserve(found->size() + static_cast<size_t>(count));
  while (CInstance* instance = WithList_PopFirst()) found->push_back(instance);
  WithList_Clear();
}

void World_StandInReset() {
  WorldStandIn& world = World();
  for (CInstanceNode* node : world.nodes) delete node;
  world.nodes.clear();
  // Object definitions outlive the reset; their lists pointed at freed nodes.
  for (CObjectDef* object : world.objects) {
    // Done before the table is cleared, as the definitions are reached through it.
    if (object) object->instances = nullptr;
  }
  world.objects.clear();
  InstanceIdTable_Forget();
  WithList_Clear();
  PendingWork_Reset();
  Run_Room = nullptr;
}
