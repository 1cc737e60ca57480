// What the data-structure store asks of each container family: its rows of
// the built-in function table, the destruction of one container by index,
// and the walk over its held values for the collector.
//
// The store (ds/ds_store.h) owns the index tables, the ds lock, the argument
// rule and the collector proxy; each family (ds_list, ds_map, ds_stack,
// ds_queue, ds_grid, ds_priority) implements the three functions below in
// its own files.
#pragma once

#include <cstdint>

class CDsMap;
class CDsList;
class CDsStack;
class CDsQueue;
class CDsGrid;
class CDsPriority;

// Rows of each family, appended with BuiltinFunction_Add in the family's
// registration order. DS_InitFunctions calls them after ds_set_precision and
// ds_exists in this order: stack, queue, list, map (its secure rows
// included), priority, grid.
void DS_AddStackRows();     // 11 rows
void DS_AddQueueRows();     // 12 rows
void DS_AddListRows();      // 23 rows
void DS_AddMapRows();       // 32 rows
void DS_AddPriorityRows();  // 16 rows
void DS_AddGridRows();      // 41 rows

// Destroys the container in a slot of its kind's table (its own clear first,
// with the nested destroys of lists and maps), frees it and empties the slot.
// An index outside the table or an empty slot does nothing. The map form
// takes the ds lock; the list form runs under it too.
void DS_MapDestroyAt(int32_t index);
void DS_ListDestroyAt(int32_t index);
void DS_StackDestroyAt(int32_t index);
void DS_QueueDestroyAt(int32_t index);
void DS_GridDestroyAt(int32_t index);
void DS_PriorityDestroyAt(int32_t index);

// The collector's walk of a container's held values (called by its proxy's
// Mark): every held value goes to DS_MarkValue (ds/ds_gc_proxy.h).
void DS_MapMarkValues(const CDsMap* map);
void DS_ListMarkValues(const CDsList* list);
void DS_StackMarkValues(const CDsStack* stack);
void DS_QueueMarkValues(const CDsQueue* queue);
void DS_GridMarkValues(const CDsGrid* grid);
void DS_PriorityMarkValues(const CDsPriority* priority);
