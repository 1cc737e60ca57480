// The collector's write-target stack: the object into which values are
// currently being copied. A store into an object's member or an array element
// brackets the copy with push/pop so that the write barrier sees the holder.
#pragma once

class CScriptObject;

void GC_PushWriteTarget(CScriptObject* obj);
// Never goes below zero.
void GC_PopWriteTarget();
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
