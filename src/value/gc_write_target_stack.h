// The write-target stack itself, for the interpreter's inline forms that
// must know, without a call, whether a copy's barrier would do anything
// (gc_write_target.h is the interface; gc_write_target.cpp owns the stack).
#pragma once

#include "value/gc_write_target.h"

class CScriptObject;

namespace value_detail {

struct WriteTargetStack {
  CScriptObject** items = nullptr;
  int capacity = 0;
  int count = 0;
};

extern WriteTargetStack g_write_targets;

}  // namespace value_detail

// GC_TopWriteTarget() == nullptr, inline.
inline bool GC_TopWriteTargetIsNull() {
  const value_detail::WriteTargetStack& s = value_detail::g_write_targets;
  return s.count == 0 || s.items[s.count - 1] == nullptr;
}

// GC_PushWriteTarget and GC_PopWriteTarget inline, for the interpreter's
// member forms: the push grows the stack through the call when it is full.
inline void GC_PushWriteTargetInline(CScriptObject* obj) {
  value_detail::WriteTargetStack& s = value_detail::g_write_targets;
  if (s.count < s.capacity) [[likely]] {
    s.items[s.count++] = obj;
    return;
  }
  GC_PushWriteTarget(obj);
}
inline void GC_PopWriteTargetInline() {
  value_detail::WriteTargetStack& s = value_detail::g_write_targets;
  if (s.count > 0) --s.count;
}
// WriteTargetScope with the inline forms.
class InlineWriteTargetScope {
 public:
  explicit InlineWriteTargetScope(CScriptObject* obj) { GC_PushWriteTargetInline(obj); }
  ~InlineWriteTargetScope() { GC_PopWriteTargetInline(); }
  InlineWriteTargetScope(const InlineWriteTargetScope&) = delete;
  InlineWriteTargetScope& operator=(const InlineWriteTargetScope&) = delete;
};
