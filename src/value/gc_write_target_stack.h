// The write-target stack itself, for the interpreter's inline forms that
// must know, without a call, whether a copy's barrier would do anything
// (gc_write_target.h is the interface; gc_write_target.cpp owns the stack).
#pragma once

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
