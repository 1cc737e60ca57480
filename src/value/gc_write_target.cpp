#include "value/gc_write_target.h"

#include "core/memory_manager.h"
#include "value/gc_write_target_stack.h"

namespace value_detail {

WriteTargetStack g_write_targets;

}  // namespace value_detail

namespace {

value_detail::WriteTargetStack& s_targets = value_detail::g_write_targets;

}  // namespace

void GC_PushWriteTargetGrowing(CScriptObject* obj) {
  if (s_targets.count == s_targets.capacity) {
    const int capacity = s_targets.capacity == 0 ? 1 : s_targets.capacity * 2;
    auto* items = static_cast<CScriptObject**>(
        MemoryManager::Realloc(s_targets.items, sizeof(CScriptObject*) * static_cast<size_t>(capacity)));
    // Out of memory (already reported): the push is dropped and the matching
    // pop takes the next entry down, so the stack stays balanced with at
    // worst a wrong holder for one store.
    if (items == nullptr) return;
    s_targets.items = items;
    s_targets.capacity = capacity;
  }
  s_targets.items[s_targets.count++] = obj;
}

CScriptObject* GC_TopWriteTarget() {
  return s_targets.count > 0 ? s_targets.items[s_targets.count - 1] : nullptr;
}

int GC_WriteTargetDepth() { return s_targets.count; }

void GC_ResetWriteTargets() {
  if (s_targets.items != nullptr) MemoryManager::Free(s_targets.items);
  s_targets = value_detail::WriteTargetStack{};
}
