// The instances, object definitions and the running room, as far as the
// variable operations and the interpreter reach into them.
// stand-in: the instance store, object definitions, rooms, events, collision
// and motion are not built yet. What is here is the least the variable access
// needs: an instance with its id, object, flags and position; object
// definitions with parent links and instance lists; the running room's active
// list; the instance-id table; the relink and activation queues; and a target
// iterator. Everything is plain state owned by instance_stand_in.cpp and reset
// by World_StandInReset.
#pragma once

#include <cstdint>
#include <vector>

#include "value/script_object.h"

class CInstance;

// Instance flag bits.
enum : uint32_t {
  INSTANCE_FLAG_DEAD = 0x1,
  INSTANCE_FLAG_DEACTIVATED = 0x2,
  INSTANCE_FLAG_DESTROY_PENDING = 0x100000,
  INSTANCE_FLAG_MANAGED = 0x200000,
};
// Instances carrying any of these are skipped by first-instance lookups.
constexpr uint32_t INSTANCE_FLAGS_SKIP =
    INSTANCE_FLAG_DEAD | INSTANCE_FLAG_DEACTIVATED | INSTANCE_FLAG_DESTROY_PENDING;

// Object definition flag bits.
enum : uint8_t {
  OBJECTDEF_FLAG_MANAGED = 0x80,
};

// One node of an object's instance list.
struct CInstanceNode {
  CInstanceNode* next = nullptr;
  CInstance* instance = nullptr;
};

struct CObjectDef {
  const char* name = nullptr;  // not owned
  CObjectDef* parent = nullptr;
  uint8_t flags = 0;
  int32_t index = -1;
  // Instances of this object and of its child objects.
  CInstanceNode* instances = nullptr;
};

class CInstance : public CScriptObject {
 public:
  // An instance of `object` (may be null) with the given id; object kind 1.
  CInstance(int32_t id, CObjectDef* object);
  ~CInstance() override = default;

  int32_t m_id = 0;
  int32_t m_objectIndex = -1;
  CObjectDef* m_pObject = nullptr;
  uint32_t m_instanceFlags = 0;
  float x = 0.0f;
  float y = 0.0f;
  CInstance* m_pNextActive = nullptr;
};

struct CRoom {
  CInstance* m_pActiveHead = nullptr;
  int32_t m_activeCount = 0;
};

// The running room; null before the first room starts and between rooms.
extern CRoom* Run_CurrentRoom;

// A growable array of instance pointers.
struct CInstanceQueue {
  std::vector<CInstance*> items;
};
extern CInstanceQueue Instance_RelinkQueue;
extern CInstanceQueue Instance_ActivationQueue;

// ---- Tables ----------------------------------------------------------------

// Enters an object definition under its index (grows the table).
void Object_Register(CObjectDef* object);
CObjectDef* Object_FindByIndex(int32_t index);
// The object's name, "<undefined>" when the index names no object.
const char* Object_GetName(int32_t index);
// True when the object or one of its ancestors has the index.
bool Object_IsA(const CObjectDef* object, int32_t index);

// The instance-id table.
void Instance_Register(CInstance* instance);
void Instance_Unregister(CInstance* instance);
CInstance* Instance_FindByID(int32_t id);

// Room helpers for tests: appends an instance to the room's active list and
// (when it has an object) to the instance lists of its object and ancestors.
// The nodes are owned by the stand-in and freed by World_StandInReset.
void Room_AddActive(CRoom* room, CInstance* instance);
void Object_AddInstance(CObjectDef* object, CInstance* instance);

// ---- Target iterator -------------------------------------------------------

struct InstanceIterator {
  std::vector<CScriptObject*> found;
  size_t position = 0;
};
// Targets: -1 self, -2 other, -3 all, -5 global, an object index, an instance
// id (100000 and up). No error for a target without instances.
void InstanceIterator_Init(InstanceIterator* it, int32_t target, CScriptObject* self,
                           CScriptObject* other, bool include_deactivated);
CScriptObject* InstanceIterator_Current(InstanceIterator* it);
void InstanceIterator_Next(InstanceIterator* it);

// Forgets the running room, the tables and the queues; frees the list nodes.
// Instances and object definitions belong to whoever made them.
void World_StandInReset();
