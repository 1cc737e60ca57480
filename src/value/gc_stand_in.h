// The collector services that objects, arrays and values call, before the
// collector itself exists.
// stand-in: no generations, remembered sets, marking passes, sweep or worker
// yet; the barrier does nothing but count, the collected range is whatever a
// test sets, and the mark context is plain state without a collection driving
// it.
#pragma once

#include <cstdint>

class CScriptObject;

// stand-in: the generational write barrier (remembered sets, incremental
// marking) is missing; only counts calls with both sides present.
void GC_WriteBarrier(CScriptObject* holder, CScriptObject* target);
int64_t GC_WriteBarrierCount();

// Generation of newly created objects: 4 while the game loads, 0 afterwards.
int32_t GC_AllocGeneration();
void GC_SetAllocGeneration(int32_t generation);

// The collection cycle (starts at 1).
uint32_t GC_CurrentCycle();

// Table slots [low, high) of a collection in progress; 0, 0 otherwise.
void GC_CollectedRange(int32_t* low, int32_t* high);
// stand-in: set by tests until the collector drives it.
void GC_SetCollectedRange(int32_t low, int32_t high);

// Widens a generation's slot bounds to include the slot.
void GC_WidenGenerationBounds(int32_t generation, int32_t slot);
void GC_GenerationBounds(int32_t generation, int32_t* lowest, int32_t* highest);

// Marking context read by CScriptObject::Mark.
struct GCMarkContext {
  int32_t markLimit = 5;    // oldest generation marking may enter
  bool forceNext = false;   // one-shot permission above the mark limit
  int32_t markedCount = 0;
};
GCMarkContext& GC_MarkContext();
// stand-in: queues nothing yet (no mark stack); applies the skip rules only.
void GC_PushMark(CScriptObject* obj, bool forced);

// stand-in: no remembered sets exist yet; does nothing.
void GC_RemoveFromRememberedSets(CScriptObject* obj);

// Variable id of "@@Dispose@@", or -1 while unknown.
// stand-in: the collector looks it up on first need; here it is set from
// outside.
int32_t GC_DisposeId();
void GC_SetDisposeId(int32_t id);

// Back to the start state (cycle 1, generation 0, no range, counters 0).
void GC_StandInReset();
