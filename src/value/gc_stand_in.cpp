/*
 * Keeps collector bookkeeping in one static record behind plain functions, with no collection
 * driving it. Callers set the cycle range, allocation generation and dispose id directly, while
 * slot bounds only widen as slots are reported. GC_StandInReset puts the whole record back at
 * once.
 */
#include "value/gc_stand_in.h"

#include "value/script_object.h"

namespace {

constexpr int kGenerations = 5;

struct GCStandIn {
  int64_t barrierCount = 0;
  int32_t allocGeneration = 0;
  uint32_t cycle = 1;
  int32_t rangeLow = 0;
  int32_t rangeHigh = 0;
  // Lowest starts above highest, which marks a generation without slots.
  int32_t lowest[kGenerations] = {0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF};
  int32_t highest[kGenerations] = {-1, -1, -1, -1, -1};
  int32_t disposeId = -1;
  GCMarkContext mark;
};

GCStandIn s_gc;

}  // namespace

void GC_WriteBarrier(CScriptObject* holder, CScriptObject* target) {
  if (holder == nullptr || target == nullptr) return;
  ++s_gc.barrierCount;
}

int64_t GC_WriteBarrierCount() { return s_gc.barrierCount; }

int32_t GC_AllocGeneration() { return s_gc.allocGeneration; }
void GC_SetAllocGeneration(int32_t generation) { s_gc.allocGeneration = generation; }

uint32_t GC_CurrentCycle() { return s_gc.cycle; }

void GC_CollectedRange(int32_t* low, int32_t* high) {
  *low = s_gc.rangeLow;
  *high = s_gc.rangeHigh;
}

void GC_SetCollectedRange(int32_t low, int32_t high) {
  s_gc.rangeLow = low;
  s_gc.rangeHigh = high;
}

void GC_WidenGenerationBounds(int32_t generation, int32_t slot) {
  if (generation < 0 || generation >= kGenerations || slot < 0) return;
  // Two separate tests, because the first slot must set both bounds: slot 7 gives 7 and 7, then
  // slot 3 gives 3 and 7.
  if (slot < s_gc.lowest[generation]) s_gc.lowest[generation] = slot;
  if (slot > s_gc.highest[generation]) s_gc.highest[generation] = slot;
}

void GC_GenerationBounds(int32_t generation, int32_t* lowest, int32_t* highest) {
  // An unknown generation reads like an empty one, so a loop from lowest to highest runs zero
  // times.
  if (generation < 0 || generation >= kGenerations) {
    *lowest = 0x7FFFFFFF;
    *highest = -1;
    return;
  }
  *lowest = s_gc.lowest[generation];
  *highest = s_gc.highest[generation];
}

GCMarkContext& GC_MarkContext() { return s_gc.mark; }

void GC_PushMark(CScriptObject* obj, bool forced) {
  if (obj == nullptr) return;
  if ((obj->m_flags & OBJFLAG_ON_MARK_STACK) != 0 || obj->m_markCycle == s_gc.cycle) return;
  if (!forced && obj->m_generation > s_gc.mark.markLimit) return;
}

void GC_RemoveFromRememberedSets(CScriptObject*) {}

int32_t GC_DisposeId() { return s_gc.disposeId; }
void GC_SetDisposeId(int32_t id) { s_gc.disposeId = id; }

// The start values come from the member initialisers. The record is assigned in place, so a
// reference from GC_MarkContext stays valid and sees the defaults.
void GC_StandInReset() { s_gc = GCStandIn{}; }
