/*
 * Keeps a list of instance pointers with two parallel arrays for their layer names. The arrays may
 * be longer than the count, which marks the part in use, so lookups go through Persistent_Get and
 * its bounds checks.
 */
#include "world/persistent_instances.h"

#include <algorithm>

#include "world/instance.h"

PersistentCarry PersistentInstances;

CInstance* Persistent_Get(int32_t index) {
  const PersistentCarry& carry = PersistentInstances;
  if (index < 0 || index >= carry.count || static_cast<size_t>(index) >= carry.instances.size()) {
    return nullptr;
  }
  return carry.instances[static_cast<size_t>(index)];
}

bool Persistent_IsCarried(int32_t id) {
  for (int32_t i = 0; i < PersistentInstances.count; ++i) {
    const CInstance* instance = Persistent_Get(i);
    if (instance != nullptr && instance->m_id == id) return true;
  }
  return false;
}

void Persistent_Add(CInstance* instance, const char* layer_name) {
  PersistentCarry& carry = PersistentInstances;
  // With 10 entries all in use, needed is 11 and the arrays grow to 16, so the next five adds
  // resize nothing.
  const size_t needed = static_cast<size_t>(carry.count) + 1;
  // Room ends keep 10 entries; when more are needed both grow to need + 5.
  if (carry.instances.size() < needed) Persistent_Resize(static_cast<int32_t>(needed + 5));
  const size_t i = static_cast<size_t>(carry.count);
  carry.instances[i] = instance;
  // The flag tells a missing layer from one whose name is empty, since both store an empty string.
  carry.has_layer_name[i] = layer_name != nullptr;
  carry.layer_names[i] = layer_name != nullptr ? layer_name : "";
  ++carry.count;
}

void Persistent_Resize(int32_t size) {
  PersistentCarry& carry = PersistentInstances;
  const size_t n = static_cast<size_t>(std::max(size, 0));
  carry.instances.resize(n, nullptr);
  carry.layer_names.resize(n);
  carry.has_layer_name.resize(n, false);
  // Shrinking below the count drops the entries at the end; a negative size acts as 0.
  carry.count = std::min(carry.count, static_cast<int32_t>(n));
}

void Persistent_Reset() {
  PersistentInstances.instances.clear();
  PersistentInstances.layer_names.clear();
  PersistentInstances.has_layer_name.clear();
  PersistentInstances.count = 0;
}
