#include "world/instance_id_table.h"

#include <algorithm>
#include <vector>

#include "core/node_store.h"
#include "value/gc.h"
#include "value/object_table.h"
#include "world/instance.h"

namespace {

// Zero-initialised storage: the table exists before main without any work.
struct InstanceIdTable {
  InstanceIdBucket buckets[kInstanceIdBuckets];
  int32_t count;
};
InstanceIdTable g_table;
// Every node of the table comes from here, and only the table takes nodes
// from it: a table emptied whole lets the store start over.
constinit NodeStore<InstanceIdNode, 2048> g_nodes;

InstanceIdBucket& BucketOf(int32_t id) { return g_table.buckets[InstanceId_Bucket(id)]; }

void Unlink(InstanceIdBucket& bucket, InstanceIdNode* node) {
  if (node->prev != nullptr) {
    node->prev->next = node->next;
  } else {
    bucket.first = node->next;
  }
  if (node->next != nullptr) {
    node->next->prev = node->prev;
  } else {
    bucket.last = node->prev;
  }
  g_nodes.Give(node);
  --g_table.count;
}

// Frees every node: the store starts over, no node is visited.
void FreeAll() {
  for (InstanceIdBucket& bucket : g_table.buckets) bucket = InstanceIdBucket{nullptr, nullptr};
  g_nodes.StartOver();
  g_table.count = 0;
}

// Frees every node; returns the distinct instances they held.
std::vector<CInstance*> TakeAll() {
  std::vector<CInstance*> instances;
  instances.reserve(static_cast<size_t>(g_table.count));
  for (InstanceIdBucket& bucket : g_table.buckets) {
    InstanceIdNode* node = bucket.first;
    while (node != nullptr) {
      InstanceIdNode* next = node->next;
      if (node->value != nullptr) instances.push_back(node->value);
      node = next;
    }
    bucket.first = nullptr;
    bucket.last = nullptr;
  }
  g_nodes.StartOver();
  g_table.count = 0;
  std::sort(instances.begin(), instances.end());
  instances.erase(std::unique(instances.begin(), instances.end()), instances.end());
  return instances;
}

// Deletes an instance that may still be entered in the object table: the
// table slot and the remembered sets let go of it first, so the collector
// and ScriptObject_DeleteAll never meet it again.
void DeleteInstance(CInstance* instance) {
  const int32_t slot = instance->m_tableSlot;
  if (slot >= 0 && ObjectTable_At(slot) == instance) {
    GC_RemoveFromRememberedSets(instance);
    GC_FreeObjectSlot(slot);
    instance->m_tableSlot = -1;
  }
  delete instance;
}

}  // namespace

void InstanceIdTable_Insert(CInstance* instance) {
  if (instance == nullptr) return;
  InstanceIdBucket& bucket = BucketOf(instance->m_id);
  InstanceIdNode* node = g_nodes.Make(bucket.last, nullptr, instance->m_id, instance);
  if (bucket.last != nullptr) {
    bucket.last->next = node;
  } else {
    bucket.first = node;
  }
  bucket.last = node;
  ++g_table.count;
  ++instance->m_idNodes;
}

bool InstanceIdTable_Remove(CInstance* instance) {
  if (instance == nullptr || instance->m_idNodes == 0) return false;
  InstanceIdBucket& bucket = BucketOf(instance->m_id);
  // The node must hold this instance: a second instance that shares the id
  // keeps its own node.
  for (InstanceIdNode* node = bucket.first; node != nullptr; node = node->next) {
    if (node->key == instance->m_id && node->value == instance) {
      Unlink(bucket, node);
      --instance->m_idNodes;
      return true;
    }
  }
  // A count left over from a table emptied whole stays: a node filed
  // under an id the instance no longer has may still be there.
  return false;
}

CInstance* InstanceIdTable_Find(int32_t id) {
  for (const InstanceIdNode* node = BucketOf(id).first; node != nullptr; node = node->next) {
    if (node->key == id) return node->value;
  }
  return nullptr;
}

void InstanceIdTable_ChangeId(CInstance* instance, int32_t new_id) {
  if (instance == nullptr) return;
  const bool listed = InstanceIdTable_Remove(instance);
  instance->m_id = new_id;
  if (listed) InstanceIdTable_Insert(instance);
}

void InstanceIdTable_Clear() {
  for (CInstance* instance : TakeAll()) DeleteInstance(instance);
}

void InstanceIdTable_DeleteAll() {
  // Each instance is deleted once; its destructor finds no node left. The
  // walk ends when the table is empty (a node without an instance is freed
  // with the rest).
  InstanceIdTable_Clear();
}

void InstanceIdTable_Forget() { FreeAll(); }

void InstanceIdTable_LetGoBeforeForget(CInstance* instance) { instance->m_idNodes = 0; }

void InstanceIdTable_DeleteCollectorOwned() {
  for (CInstance* instance : TakeAll()) {
    if (instance->CollectorOwned()) DeleteInstance(instance);
  }
}

int32_t InstanceIdTable_Count() { return g_table.count; }

const InstanceIdBucket* InstanceIdTable_Bucket(int32_t index) {
  if (index < 0 || index >= kInstanceIdBuckets) return nullptr;
  return &g_table.buckets[index];
}

void Instance_Register(CInstance* instance) { InstanceIdTable_Insert(instance); }

void Instance_Unregister(CInstance* instance) {
  while (InstanceIdTable_Remove(instance)) {
  }
}

CInstance* Instance_FindByID(int32_t id) {
  if (id < 0) return nullptr;
  return InstanceIdTable_Find(id);
}
