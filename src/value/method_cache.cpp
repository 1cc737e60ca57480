// The method cache: function index -> unbound method object.
#include "value/method_cache.h"

#include "core/hash_map.h"
#include "value/method.h"
#include "value/object_container.h"

namespace {

// The cache's only state: capacity 8 on first insert, doubled past 0.6 load.
CHashMapIntPtr<CMethod>& Cache() {
  static CHashMapIntPtr<CMethod> cache;
  return cache;
}

}  // namespace

CMethod* MethodCache_Find(int32_t functionIndex) {
  CHashMapIntPtr<CMethod>& cache = Cache();
  const int32_t index = cache.FindIndex(functionIndex);
  if (index < 0) return nullptr;
  CMethod* method = cache.ValueAt(static_cast<uint32_t>(index));
  // Only the container keeps a cached method alive: once it no longer holds
  // the method (a new game's container), the entry is stale.
  if (!ObjectContainer_Contains(method)) {
    cache.DeleteAt(index);
    return nullptr;
  }
  return method;
}

void MethodCache_Insert(int32_t functionIndex, CMethod* method) {
  if (method == nullptr || ObjectContainer_Global() == nullptr) return;
  ObjectContainer_Add(method);
  Cache().Insert(functionIndex, method);
}

uint32_t MethodCache_Count() { return Cache().count; }

void MethodCache_Reset() {
  CHashMapIntPtr<CMethod>& cache = Cache();
  cache.Destroy();
  cache.capacity = 8;
}
