// The global instance-id table: instance id -> CInstance.
//
// A chained hash table of 512 buckets; the bucket of an id is id AND 511.
// Each bucket is a doubly linked list of nodes {prev, next, key, value} in
// insertion order, and a lookup answers the first node with the key. The
// table is zeroed storage from program start (no work before main) and lives
// for the whole process: instance creation inserts, the room's removal of an
// instance removes, a change of id removes and inserts again, and shutdown
// deletes every instance still in it.
//
// An instance removes its own nodes when it is deleted (CInstance's
// destructor), so the table never holds a deleted instance whoever deletes it.
#pragma once

#include <cstdint>

class CInstance;

constexpr int32_t kInstanceIdBuckets = 512;
constexpr int32_t kInstanceIdMask = kInstanceIdBuckets - 1;

struct InstanceIdNode {
  InstanceIdNode* prev;
  InstanceIdNode* next;
  int32_t key;  // the instance id
  CInstance* value;
};

struct InstanceIdBucket {
  InstanceIdNode* first;
  InstanceIdNode* last;
};

inline int32_t InstanceId_Bucket(int32_t id) { return id & kInstanceIdMask; }

// Appends a node {the instance's id, the instance} at the end of the id's
// bucket. No duplicate check: an instance inserted twice has two nodes.
void InstanceIdTable_Insert(CInstance* instance);
// Unlinks and frees the first node of the instance's id that holds this
// instance. False when there is none. The instance is not touched.
bool InstanceIdTable_Remove(CInstance* instance);
// The instance of the first node with the id, or null.
CInstance* InstanceIdTable_Find(int32_t id);
// Gives the instance a new id: its node leaves the old id's bucket and a node
// is appended under the new id (when it was in the table).
void InstanceIdTable_ChangeId(CInstance* instance, int32_t new_id);

// Every node freed and its instance deleted (each instance once, however
// many nodes it had); the buckets emptied.
void InstanceIdTable_Clear();
// Shutdown: every instance still in the table is deleted through its
// destructor (out of the object table first when it is entered there), then
// the table is cleared.
void InstanceIdTable_DeleteAll();
// Every node freed; the instances are left alone (their owners delete them).
// Tests and world resets.
void InstanceIdTable_Forget();
// For a caller that empties the table whole with InstanceIdTable_Forget
// next: the instance stops counting the table's nodes, so that a later
// removal of it (its deletion by the collector) does not walk a bucket for
// nodes the emptying freed. Its nodes stay in the table until then.
void InstanceIdTable_LetGoBeforeForget(CInstance* instance);
// World resets: every node freed; the instances the engine made
// (CInstance::CollectorOwned) deleted, each once; the others left to the
// code that made them.
void InstanceIdTable_DeleteCollectorOwned();

// Number of nodes.
int32_t InstanceIdTable_Count();
// A bucket (0 .. 511), for inspection; null outside.
const InstanceIdBucket* InstanceIdTable_Bucket(int32_t index);

// The world's names for the table (subsystem 5 uses these).
void Instance_Register(CInstance* instance);    // InstanceIdTable_Insert
void Instance_Unregister(CInstance* instance);  // InstanceIdTable_Remove, every node
// The instance with the id; null for a negative or unknown id.
CInstance* Instance_FindByID(int32_t id);
