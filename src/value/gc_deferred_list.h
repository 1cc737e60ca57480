// The deferred-release list: what the collector's worker leaves for the main
// thread, because only the main thread may release strings and arrays and
// touch the quick list of value cells.
#pragma once

#include <cstdint>

#include "value/rvalue.h"
#include "value/value_cell_pool.h"

class CScriptObject;

struct GCDeferredList {
  ValueCellChain cells;              // cells to return to the quick list
  RValue** values = nullptr;         // values to release (strings, arrays)
  uint8_t* recycle = nullptr;        // 1: the value lives in a pooled cell
  int32_t capacity = 0;
  int32_t count = 0;
  CScriptObject** arrayOwners = nullptr;  // array owners to delete
  int32_t ownerCapacity = 0;
  int32_t ownerCount = 0;
};

// Appends a value (the two arrays double together).
void DeferredList_AddValue(GCDeferredList* list, RValue* value, bool inCell);
void DeferredList_AddArrayOwner(GCDeferredList* list, CScriptObject* owner);
// Frees the list's arrays (not the values or owners).
void DeferredList_Free(GCDeferredList* list);
