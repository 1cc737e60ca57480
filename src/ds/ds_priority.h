// CDsPriority: the script's priority queue (ds_priority_*).
//
// Not a heap: entries (values[i], priorities[i]) sit unsorted in two parallel
// arrays, 0 .. count - 1, each new one at the end; every query is a linear
// scan. Priorities are any script values ordered by RValue_Compare with the
// ds precision (-2, the undefined comparisons, counts as below). Removing an
// entry moves the last one into the hole, and every tie goes to the entry of
// lowest position.
//
// Both arrays grow together by 16 slots. Arrays, structs, methods and
// accessors among the values and priorities are kept alive by the queue's
// collector proxy (kind 6). Main thread only: no lock is taken.
#pragma once

#include <cstdint>

#include "value/rvalue.h"

class CStream;
class CScriptObject;
class CDsGCProxy;

class CDsPriority {
 public:
  CDsPriority() = default;
  // Clears (entries released, arrays freed, proxy detached).
  virtual ~CDsPriority();
  CDsPriority(const CDsPriority&) = delete;
  CDsPriority& operator=(const CDsPriority&) = delete;

  void Add(const RValue* value, const RValue* priority);
  // The first entry whose value equals the given one gets a copy of the
  // priority; nothing when there is none.
  void ChangePriority(const RValue* value, const RValue* priority);
  // The priority of the first entry whose value equals the given one, or null.
  const RValue* FindPriority(const RValue* value) const;
  // Removes the first entry whose value equals the given one.
  void DeleteValue(const RValue* value);
  // *result (holding nothing) becomes the number 0, then, unless the queue is
  // empty, a copy of the value of smallest / largest priority, removed.
  void DeleteMin(RValue* result);
  void DeleteMax(RValue* result);
  // The value of smallest / largest priority (owned by the queue), or null.
  const RValue* FindMin() const;
  const RValue* FindMax() const;

  int32_t Count() const { return m_count; }
  int32_t ValueCapacity() const { return m_valueCapacity; }
  int32_t PriorityCapacity() const { return m_priorityCapacity; }
  const RValue* Values() const { return m_values; }
  const RValue* Priorities() const { return m_priorities; }
  CDsGCProxy* Proxy() const { return m_proxy; }

  // Releases every entry, frees both arrays, detaches the proxy.
  void Clear();
  // This queue becomes a copy of the source's entries in the same positions
  // (values shared as RValue_CopyRef shares them). Onto itself: no-op.
  void Assign(const CDsPriority* source);
  // Appends the record: int32 version 503, int32 count, count priorities,
  // count values.
  void WriteToString(CStream* stream) const;
  // Replaces the queue from a hex text record of version 501 to 503. False,
  // with the queue unchanged, for any other text. The count is bounded by the
  // bytes that follow it.
  bool ReadFromString(const char* text, bool legacy);
  // The collector's walk over the count values and priorities.
  void Mark() const;

 private:
  // Position of the extreme priority (-1 when empty); sign 1 max, -1 min.
  int32_t FindExtreme(int sign) const;
  int32_t FindValue(const RValue* value) const;
  void RemoveAt(int32_t position);
  void Reserve(int32_t slots);

  int32_t m_count = 0;
  int32_t m_valueCapacity = 0;
  RValue* m_values = nullptr;
  int32_t m_priorityCapacity = 0;
  RValue* m_priorities = nullptr;
  CDsGCProxy* m_proxy = nullptr;
};

// The ds_priority_* built-ins in registration order (ds_stack_queue_functions.cpp /
// ds_priority_functions.cpp). Argument 1 (and 2 for the copy) follows the
// container argument rule of the store.
void F_DsPriorityCreate(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_DsPriorityDestroy(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_DsPriorityClear(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_DsPriorityCopy(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_DsPrioritySize(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_DsPriorityEmpty(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_DsPriorityAdd(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_DsPriorityChangePriority(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_DsPriorityFindPriority(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_DsPriorityDeleteValue(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_DsPriorityDeleteMin(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_DsPriorityFindMin(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_DsPriorityDeleteMax(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_DsPriorityFindMax(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_DsPriorityWrite(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_DsPriorityRead(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);

// Live queues in the table, the highest live index (-1 when none) and the
// table's count.
struct DsPriorityTableInfo {
  int32_t live = 0;
  int32_t highest = -1;
  int32_t count = 0;
};
DsPriorityTableInfo DS_PriorityTableInfo();
