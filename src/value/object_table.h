// The object table: every collected object has a dense index (its table slot)
// so that marking uses one bit per slot and the sweep walks slot ranges.
// New slots avoid the slot range of a collection in progress.
#pragma once

#include <cstdint>

class CScriptObject;

// Enters the object and returns its index (also stored in its table slot).
int32_t GC_AllocObjectSlot(CScriptObject* obj);
// Entry null, index back on the free-index stack, hint lowered, count - 1.
void GC_FreeObjectSlot(int32_t index);

int32_t ObjectTable_Capacity();
int32_t ObjectTable_Count();
// The object at an index, or null (also for an index out of range).
CScriptObject* ObjectTable_At(int32_t index);
// The entry array (Capacity() entries; null before the first entry). Valid
// until the next allocation that grows the table.
CScriptObject** ObjectTable_Entries();
// Moves the entry at from to the empty slot to (compaction), updating the
// object's table slot.
void ObjectTable_Move(int32_t from, int32_t to);
// Empties the free-index stack (after compaction the lowest-free hint leads).
void ObjectTable_ClearFreeStack();
// Lowers the lowest-free hint to the index when it is below it.
void ObjectTable_LowerHint(int32_t index);
// Back to the start state (capacity 128, empty). Objects still entered are
// forgotten, not freed.
void ObjectTable_Reset();
// The start value: 128 empty slots, the free-index stack holding 127 down to
// 0 so that slot 0 is handed out first. Without it the first entry does the
// same.
void ObjectTable_Init();
