// The marking of one object and the queueing of one object, inline for the
// mark loops (the collection's start, CScriptObject::Mark and the element
// walk of array owners): most of the objects they meet are already queued or
// marked, and the call into the collector cost more than the tests.
// GC_MarkOnly and GC_PushMark (gc.h) are these same operations out of line.
#pragma once

#include <cstdint>

#include "value/gc_internal.h"
#include "value/script_object.h"

namespace gc {

// The marking of one object: its mark cycle, its bit in the bitmap (when the
// slot lies inside it), the marked count. Found reachable again, it may be
// disposed again later.
inline void RecordMark(State& s, CScriptObject* obj, uint32_t* bitmap, int32_t bitmapWords) {
  ++s.mark.markedCount;
  obj->m_flags &= ~OBJFLAG_DISPOSED;
  obj->m_markCycle = s.cycle;
  const int32_t slot = obj->m_tableSlot;
  if (bitmap != nullptr && slot >= 0 && (slot >> 5) < bitmapWords) bitmap[slot >> 5] |= 1u << (slot & 31);
}

// GC_MarkOnly.
inline bool MarkOnly(CScriptObject* obj, uint32_t* bitmap, int32_t bitmapWords) {
  State& s = S();
  const bool forced = s.mark.forceNext;
  s.mark.forceNext = false;
  if (!forced && obj->m_generation > s.mark.markLimit) return false;
  if (obj->m_markCycle == s.cycle) return false;
  RecordMark(s, obj, bitmap, bitmapWords);
  return true;
}

// The pushes past PushMark's quick tests that need more than an append: a
// bare object pushed unforced, or a full stack (gc_state.cpp).
[[gnu::noinline]] void PushMarkSlow(State& s, CScriptObject* obj, bool forced);

// GC_PushMark: skipped while no marking runs, for null, for an object
// already queued or marked in this cycle, and (not forced) for one above the
// mark limit; a bare object pushed unforced is marked at once (its prototype
// taken next); anything else is appended to the mark stack with flag 0x10.
inline void PushMark(CScriptObject* obj, bool forced) {
  State& s = S();
  if (!s.marking || obj == nullptr) return;
  const uint32_t flags = obj->m_flags;
  if ((flags & OBJFLAG_ON_MARK_STACK) != 0 || obj->m_markCycle == s.cycle) return;
  if (!forced) {
    if (obj->m_generation > s.mark.markLimit) return;
    if (ScriptObject_IsBare(obj)) {
      PushMarkSlow(s, obj, false);
      return;
    }
  }
  const int32_t count = s.markCount;
  if (count == s.markCapacity) {
    PushMarkSlow(s, obj, forced);
    return;
  }
  obj->m_flags = flags | OBJFLAG_ON_MARK_STACK;
  s.markStack[count] = MarkEntry{obj, forced};
  s.markCount = count + 1;
}

}  // namespace gc
