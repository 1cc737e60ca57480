// The collector's write-target stack: the object into which values are
// currently being copied. A store into an object's member or an array element
// brackets the copy with push/pop so that the write barrier sees the holder.
#pragma once

#include "value/gc_write_target_stack.h"

class CScriptObject;

// The push when the stack's storage is full: grows it first.
void GC_PushWriteTargetGrowing(CScriptObject* obj);
inline void GC_PushWriteTarget(CScriptObject* obj) {
  value_detail::WriteTargetStack& s = value_detail::g_write_targets;
  if (s.count < s.capacity) [[likely]] {
    s.items[s.count++] = obj;
    return;
  }
  GC_PushWriteTargetGrowing(obj);
}
// Never goes below zero.
inline void GC_PopWriteTarget() {
  value_detail::WriteTargetStack& s = value_detail::g_write_targets;
  if (s.count > 0) --s.count;
}
// Null when the stack is empty.
CScriptObject* GC_TopWriteTarget();
int GC_WriteTargetDepth();
// Empties the stack and frees its storage.
void GC_ResetWriteTargets();

// Pushes for the scope of a store.
class WriteTargetScope {
 public:
  explicit WriteTargetScope(CScriptObject* obj) { GC_PushWriteTarget(obj); }
  ~WriteTargetScope() { GC_PopWriteTarget(); }
  WriteTargetScope(const WriteTargetScope&) = delete;
  WriteTargetScope& operator=(const WriteTargetScope&) = delete;
};
