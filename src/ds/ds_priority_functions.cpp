// The ds_priority_* built-ins, their rows of the built-in table, and the
// store's per-family services for priority queues (destroy by index, the
// collector's walk, the table query). No lock: main thread only.
#include "core/stream.h"
#include "ds/ds_families.h"
#include "ds/ds_priority.h"
#include "ds/ds_store.h"
#include "ds/ds_value.h"
#include "value/arg_getters.h"
#include "value/builtin_table.h"
#include "value/exception.h"

namespace {

// What a missing argument reads as: the argument rule reports it as the
// container, and it is undefined as a value or priority.
const RValue kMissing = {{0.0}, 0u, VALUE_UNDEFINED};

// Falls back to a shared constant, so callers must only read through the pointer. With argc 2,
// index 2 gives kMissing and index 1 gives &args[1]. A negative index is not checked for.
const RValue* Arg(const RValue* args, int32_t argc, int32_t index) {
  return args != nullptr && index < argc ? &args[index] : &kMissing;
}

// argNumber counts from 1 as scripts do, while Arg counts from 0, so argument 1 is args[0]. Null
// means that no queue was found, and callers then return without touching their result.
CDsPriority* PriorityArg(const RValue* args, int32_t argc, int32_t argNumber) {
  const int32_t index = DS_ArgToIndex(DS_KIND_PRIORITY, Arg(args, argc, argNumber - 1), argNumber);
  return index < 0 ? nullptr : DS_Priorities().Get(index);
}

}  // namespace

void F_DsPriorityCreate(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  DsIndexTable<CDsPriority>& table = DS_Priorities();
  const int32_t index = table.NewIndex();
  // The index is obtained before the queue is allocated, so giving up here leaves nothing to free
  // and the result as it came in.
  if (index < 0) return;
  table.Set(index, new CDsPriority());
  RValue_SetDsRef(result, DS_KIND_PRIORITY, index);
}

// Works on the index rather than through PriorityArg, because the queue has to be taken out of the
// table as well as deleted.
void F_DsPriorityDestroy(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  const int32_t index = DS_ArgToIndex(DS_KIND_PRIORITY, Arg(args, argc, 0), 1);
  if (index >= 0) DS_PriorityDestroyAt(index);
}

void F_DsPriorityClear(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (CDsPriority* queue = PriorityArg(args, argc, 1)) queue->Clear();
}

void F_DsPriorityCopy(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  int32_t to = -1, from = -1;
  // Both arguments are resolved before either queue is touched, so a bad source can't leave the
  // destination half changed.
  if (!DS_CopyIndices(DS_KIND_PRIORITY, Arg(args, argc, 0), Arg(args, argc, 1), &to, &from)) return;
  CDsPriority* destination = DS_Priorities().Get(to);
  const CDsPriority* source = DS_Priorities().Get(from);
  if (destination != nullptr && source != nullptr) destination->Assign(source);
}

void F_DsPrioritySize(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (const CDsPriority* queue = PriorityArg(args, argc, 1)) RValue_SetReal(result, queue->Count());
}

void F_DsPriorityEmpty(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (const CDsPriority* queue = PriorityArg(args, argc, 1)) {
    // The answer is the real number 1 or 0, not a value of kind VALUE_BOOL.
    RValue_SetReal(result, queue->Count() == 0 ? 1.0 : 0.0);
  }
}

void F_DsPriorityAdd(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  // A call without the third argument still adds an entry, whose priority is then undefined.
  if (CDsPriority* queue = PriorityArg(args, argc, 1)) queue->Add(Arg(args, argc, 1), Arg(args, argc, 2));
}

void F_DsPriorityChangePriority(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (CDsPriority* queue = PriorityArg(args, argc, 1)) {
    queue->ChangePriority(Arg(args, argc, 1), Arg(args, argc, 2));
  }
}

void F_DsPriorityFindPriority(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  const CDsPriority* queue = PriorityArg(args, argc, 1);
  if (queue == nullptr) return;
  // The pointer is to a value the queue still owns, hence the copy. When no entry matches, the
  // result is left alone.
  if (const RValue* priority = queue->FindPriority(Arg(args, argc, 1))) RValue_Copy(result, priority);
}

void F_DsPriorityDeleteValue(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (CDsPriority* queue = PriorityArg(args, argc, 1)) queue->DeleteValue(Arg(args, argc, 1));
}

// With priorities 4, 1, 1, 7 the entry at position 1 is removed and the last one takes its place,
// leaving 4, 7, 1. An empty queue yields 0 here, whereas F_DsPriorityFindMin leaves the result
// untouched.
void F_DsPriorityDeleteMin(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (CDsPriority* queue = PriorityArg(args, argc, 1)) queue->DeleteMin(result);
}

void F_DsPriorityFindMin(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  const CDsPriority* queue = PriorityArg(args, argc, 1);
  if (queue == nullptr) return;
  if (const RValue* value = queue->FindMin()) RValue_Copy(result, value);
}

void F_DsPriorityDeleteMax(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (CDsPriority* queue = PriorityArg(args, argc, 1)) queue->DeleteMax(result);
}

void F_DsPriorityFindMax(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  const CDsPriority* queue = PriorityArg(args, argc, 1);
  if (queue == nullptr) return;
  if (const RValue* value = queue->FindMax()) RValue_Copy(result, value);
}

void F_DsPriorityWrite(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  const CDsPriority* queue = PriorityArg(args, argc, 1);
  if (queue == nullptr) return;
  // The record is built in a local stream and turned into hex text, so the queue itself is only
  // read.
  CStream stream;
  queue->WriteToString(&stream);
  DS_WriteRecordText(result, &stream);
}

void F_DsPriorityRead(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  CDsPriority* queue = PriorityArg(args, argc, 1);
  if (queue == nullptr) return;
  const char* text = argc >= 2 ? ZZGetString(args, 1) : "";
  // Fetching the text may have run script code, which could have destroyed the queue. The pointer
  // found above can't be relied on after that, so the argument is looked up again.
  if (argc >= 2 && DS_TextMayHaveRunCode(&args[1])) {
    // With an exception pending, the read is abandoned before the queue is changed.
    if (Exception_HandlerFound()) return;
    queue = PriorityArg(args, argc, 1);
    if (queue == nullptr) return;
  }
  // The argc test comes first so that args[2] is not read when it was not passed.
  const bool legacy = argc >= 3 && ZZGetBool(args, 2);
  // The returned flag is dropped: a refused text leaves the queue as it was, and the script gets
  // no result to tell it so.
  queue->ReadFromString(text, legacy);
}

DsPriorityTableInfo DS_PriorityTableInfo() {
  const DsIndexTable<CDsPriority>& table = DS_Priorities();
  DsPriorityTableInfo info;
  info.count = table.Count();
  for (int32_t i = 0; i < info.count; ++i) {
    if (!table.Exists(i)) continue;
    ++info.live;
    // Indices rise, so the last live one seen is the highest. With 5 slots and queues at 0 and 3,
    // live is 2, highest 3 and count 5.
    info.highest = i;
  }
  return info;
}

// Deleting null does nothing, so an index for which Take gives null is harmless.
void DS_PriorityDestroyAt(int32_t index) { delete DS_Priorities().Take(index); }

void DS_PriorityMarkValues(const CDsPriority* priority) {
  if (priority != nullptr) priority->Mark();
}

// The number in each row counts the script's arguments with the queue included: ds_priority_add
// has 3, for queue, value and priority. The rows follow the order of the declarations in the
// header.
void DS_AddPriorityRows() {
  BuiltinFunction_Add("ds_priority_create", F_DsPriorityCreate, 0);
  BuiltinFunction_Add("ds_priority_destroy", F_DsPriorityDestroy, 1);
  BuiltinFunction_Add("ds_priority_clear", F_DsPriorityClear, 1);
  BuiltinFunction_Add("ds_priority_copy", F_DsPriorityCopy, 2);
  BuiltinFunction_Add("ds_priority_size", F_DsPrioritySize, 1);
  BuiltinFunction_Add("ds_priority_empty", F_DsPriorityEmpty, 1);
  BuiltinFunction_Add("ds_priority_add", F_DsPriorityAdd, 3);
  BuiltinFunction_Add("ds_priority_change_priority", F_DsPriorityChangePriority, 3);
  BuiltinFunction_Add("ds_priority_find_priority", F_DsPriorityFindPriority, 2);
  BuiltinFunction_Add("ds_priority_delete_value", F_DsPriorityDeleteValue, 2);
  BuiltinFunction_Add("ds_priority_delete_min", F_DsPriorityDeleteMin, 1);
  BuiltinFunction_Add("ds_priority_find_min", F_DsPriorityFindMin, 1);
  BuiltinFunction_Add("ds_priority_delete_max", F_DsPriorityDeleteMax, 1);
  BuiltinFunction_Add("ds_priority_find_max", F_DsPriorityFindMax, 1);
  BuiltinFunction_Add("ds_priority_write", F_DsPriorityWrite, 1);
  BuiltinFunction_Add("ds_priority_read", F_DsPriorityRead, 2);
}
