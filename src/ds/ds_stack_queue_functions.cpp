// The ds_stack_* and ds_queue_* built-ins, their rows of the built-in table,
// and the store's per-family services for stacks and queues (destroy by
// index, the collector's walk). Stacks and queues take no lock: scripts use
// them on the main thread only.
#include "core/stream.h"
#include "ds/ds_families.h"
#include "ds/ds_queue.h"
#include "ds/ds_stack.h"
#include "ds/ds_store.h"
#include "ds/ds_value.h"
#include "value/arg_getters.h"
#include "value/builtin_table.h"
#include "value/exception.h"

namespace {

// What a missing argument reads as (the argument rule then reports it).
const RValue kMissing = {{0.0}, 0u, VALUE_UNDEFINED};

// The index counts from 0 while argument numbers count from 1, so argument 1 is args[0]. The
// result is never null: an absent argument yields the shared undefined value, which callers must
// not write to.
const RValue* Arg(const RValue* args, int32_t argc, int32_t index) {
  return args != nullptr && index < argc ? &args[index] : &kMissing;
}

// The container named by argument number argNumber (from 1), or null after
// the argument rule reported it.
CDsStack* StackArg(const RValue* args, int32_t argc, int32_t argNumber) {
  // A reference of another kind raises the type message, and an index with no live stack raises
  // the invalid reference message; both name argNumber and come back as -1.
  const int32_t index = DS_ArgToIndex(DS_KIND_STACK, Arg(args, argc, argNumber - 1), argNumber);
  return index < 0 ? nullptr : DS_Stacks().Get(index);
}

CDsQueue* QueueArg(const RValue* args, int32_t argc, int32_t argNumber) {
  // Same rule as StackArg, but checked against the queue kind, so a stack reference passed here is
  // reported instead of being looked up by its bare index.
  const int32_t index = DS_ArgToIndex(DS_KIND_QUEUE, Arg(args, argc, argNumber - 1), argNumber);
  return index < 0 ? nullptr : DS_Queues().Get(index);
}

// The legacy flag of the read built-ins: a third argument greater than 0.
bool LegacyFlag(RValue* args, int32_t argc) { return argc >= 3 && args != nullptr && ZZGetInt32(args, 2) > 0; }

// The text is the second argument, and a missing one reads as empty text. Converting a struct or
// an array may run script code, so pointers to containers fetched earlier have to be looked up
// again afterwards.
const char* TextArg(RValue* args, int32_t argc) {
  return argc >= 2 && args != nullptr ? ZZGetString(args, 1) : "";
}

// Whether reading TextArg may have run script code (see DS_TextMayHaveRunCode).
bool TextRanCode(const RValue* args, int32_t argc) {
  return argc >= 2 && args != nullptr && DS_TextMayHaveRunCode(&args[1]);
}

}  // namespace

// ---- ds_stack ---------------------------------------------------------------

void F_DsStackCreate(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  DsIndexTable<CDsStack>& table = DS_Stacks();
  const int32_t index = table.NewIndex();
  // Without a free index the result stays as the caller set it and no stack is created.
  if (index < 0) return;
  // The table holds the stack from here on, until DS_StackDestroyAt takes it out and deletes it.
  table.Set(index, new CDsStack());
  RValue_SetDsRef(result, DS_KIND_STACK, index);
}

void F_DsStackDestroy(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  // Destruction goes by index and not by pointer, because the stack has to be taken out of its
  // table slot as well.
  const int32_t index = DS_ArgToIndex(DS_KIND_STACK, Arg(args, argc, 0), 1);
  if (index >= 0) DS_StackDestroyAt(index);
}

void F_DsStackClear(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  // Only the contents go; the stack stays in the table and its index remains valid.
  if (CDsStack* stack = StackArg(args, argc, 1)) stack->Clear();
}

void F_DsStackCopy(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  int32_t to = -1, from = -1;
  // Argument 1 is the destination and argument 2 the source. Both are resolved to indices before
  // either pointer is fetched, because reading the second argument can run a struct's valueOf, and
  // that script could destroy the first stack.
  if (!DS_CopyIndices(DS_KIND_STACK, Arg(args, argc, 0), Arg(args, argc, 1), &to, &from)) return;
  CDsStack* destination = DS_Stacks().Get(to);
  const CDsStack* source = DS_Stacks().Get(from);
  // Checked again for the same reason: an index that was valid when read may name nothing by now.
  if (destination != nullptr && source != nullptr) destination->Copy(source);
}

void F_DsStackSize(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  // After a reported bad argument the result is left untouched.
  if (const CDsStack* stack = StackArg(args, argc, 1)) RValue_SetReal(result, stack->Count());
}

void F_DsStackEmpty(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (const CDsStack* stack = StackArg(args, argc, 1)) RValue_SetReal(result, stack->Empty() ? 1.0 : 0.0);
}

void F_DsStackPush(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  CDsStack* stack = StackArg(args, argc, 1);
  if (stack == nullptr) return;
  // args[0] names the stack, so values start at 1 and go on in argument order: pushing 1, 2, 3
  // leaves 3 on top. With no values the loop does nothing.
  for (int32_t i = 1; i < argc; ++i) stack->Push(&args[i]);
}

void F_DsStackPop(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  // The value is moved into the result, so no extra reference is taken. An empty stack leaves the
  // result as it was.
  if (CDsStack* stack = StackArg(args, argc, 1)) stack->Pop(result);
}

void F_DsStackTop(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  const CDsStack* stack = StackArg(args, argc, 1);
  if (stack == nullptr) return;
  // The stack still owns its top value, so the result gets a copy with references of its own,
  // unlike the move in the pop.
  if (const RValue* top = stack->Top()) RValue_Copy(result, top);
}

void F_DsStackWrite(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  const CDsStack* stack = StackArg(args, argc, 1);
  if (stack == nullptr) return;
  CStream stream;
  stack->Write(&stream);
  DS_WriteRecordText(result, &stream);
}

void F_DsStackRead(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  // The flag before the stack: reading a struct's number runs its valueOf.
  const bool legacy = LegacyFlag(args, argc);
  // When that valueOf threw to an outer handler, stop before the stack argument can raise a second
  // report.
  if (Exception_HandlerFound()) return;
  // Resolved before the text, so a bad stack is reported without converting the text at all.
  CDsStack* stack = StackArg(args, argc, 1);
  if (stack == nullptr) return;
  const char* text = TextArg(args, argc);
  // The conversion may have run a script that destroyed this stack, which would leave the pointer
  // dangling. The argument is therefore resolved a second time, unless the script threw.
  if (TextRanCode(args, argc)) {
    if (Exception_HandlerFound()) return;
    stack = StackArg(args, argc, 1);
    if (stack == nullptr) return;
  }
  // Read's false is not passed on: unreadable text leaves the stack unchanged and the script gets
  // no result.
  stack->Read(text, legacy);
}

void DS_StackDestroyAt(int32_t index) {
  // Out of the table first: the destructor's clear then runs on a stack no
  // script can name any more.
  delete DS_Stacks().Take(index);
}

// The null check lets a caller hand over a table lookup that found nothing.
void DS_StackMarkValues(const CDsStack* stack) {
  if (stack != nullptr) stack->Mark();
}

// The last number is the argument count, with -1 for a push that takes as many values as the
// script passes.
void DS_AddStackRows() {
  BuiltinFunction_Add("ds_stack_create", F_DsStackCreate, 0);
  BuiltinFunction_Add("ds_stack_destroy", F_DsStackDestroy, 1);
  BuiltinFunction_Add("ds_stack_clear", F_DsStackClear, 1);
  BuiltinFunction_Add("ds_stack_copy", F_DsStackCopy, 2);
  BuiltinFunction_Add("ds_stack_size", F_DsStackSize, 1);
  BuiltinFunction_Add("ds_stack_empty", F_DsStackEmpty, 1);
  BuiltinFunction_Add("ds_stack_push", F_DsStackPush, -1);
  BuiltinFunction_Add("ds_stack_pop", F_DsStackPop, 1);
  BuiltinFunction_Add("ds_stack_top", F_DsStackTop, 1);
  BuiltinFunction_Add("ds_stack_write", F_DsStackWrite, 1);
  BuiltinFunction_Add("ds_stack_read", F_DsStackRead, 2);
}

// ---- ds_queue ---------------------------------------------------------------

void F_DsQueueCreate(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  // As for stacks: the index comes first, then the table holds the new queue, and the script
  // receives a reference made of the queue tag and that index.
  DsIndexTable<CDsQueue>& table = DS_Queues();
  const int32_t index = table.NewIndex();
  if (index < 0) return;
  table.Set(index, new CDsQueue());
  RValue_SetDsRef(result, DS_KIND_QUEUE, index);
}

void F_DsQueueDestroy(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  const int32_t index = DS_ArgToIndex(DS_KIND_QUEUE, Arg(args, argc, 0), 1);
  if (index >= 0) DS_QueueDestroyAt(index);
}

void F_DsQueueClear(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (CDsQueue* queue = QueueArg(args, argc, 1)) queue->Clear();
}

void F_DsQueueCopy(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  int32_t to = -1, from = -1;
  // Indices first and pointers after, as in the stack copy, since resolving the source can run
  // script code.
  if (!DS_CopyIndices(DS_KIND_QUEUE, Arg(args, argc, 0), Arg(args, argc, 1), &to, &from)) return;
  CDsQueue* destination = DS_Queues().Get(to);
  const CDsQueue* source = DS_Queues().Get(from);
  if (destination != nullptr && source != nullptr) destination->Copy(source);
}

void F_DsQueueSize(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (const CDsQueue* queue = QueueArg(args, argc, 1)) RValue_SetReal(result, queue->Size());
}

void F_DsQueueEmpty(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (const CDsQueue* queue = QueueArg(args, argc, 1)) RValue_SetReal(result, queue->Empty() ? 1.0 : 0.0);
}

void F_DsQueueEnqueue(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  CDsQueue* queue = QueueArg(args, argc, 1);
  if (queue == nullptr) return;
  // Values enter in argument order, so args[1] is enqueued before args[2].
  for (int32_t i = 1; i < argc; ++i) queue->Enqueue(&args[i]);
}

void F_DsQueueDequeue(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  // The result is passed straight to the queue, with no copy made here.
  if (CDsQueue* queue = QueueArg(args, argc, 1)) queue->Dequeue(result);
}

void F_DsQueueHead(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  const CDsQueue* queue = QueueArg(args, argc, 1);
  if (queue == nullptr) return;
  // Head returns a pointer to a value the queue keeps, so it is copied and not moved; null leaves
  // the result untouched.
  if (const RValue* head = queue->Head()) RValue_Copy(result, head);
}

void F_DsQueueTail(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  const CDsQueue* queue = QueueArg(args, argc, 1);
  if (queue == nullptr) return;
  if (const RValue* tail = queue->Tail()) RValue_Copy(result, tail);
}

void F_DsQueueWrite(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  const CDsQueue* queue = QueueArg(args, argc, 1);
  if (queue == nullptr) return;
  CStream stream;
  queue->Write(&stream);
  DS_WriteRecordText(result, &stream);
}

void F_DsQueueRead(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  // The flag before the queue: reading a struct's number runs its valueOf.
  const bool legacy = LegacyFlag(args, argc);
  // An exception on its way to an outer handler ends the read before the queue is looked up or
  // changed.
  if (Exception_HandlerFound()) return;
  CDsQueue* queue = QueueArg(args, argc, 1);
  if (queue == nullptr) return;
  const char* text = TextArg(args, argc);
  if (TextRanCode(args, argc)) {
    if (Exception_HandlerFound()) return;
    // The earlier pointer may be stale once the text conversion has run script code, so only this
    // fresh lookup may be used below.
    queue = QueueArg(args, argc, 1);
    if (queue == nullptr) return;
  }
  queue->Read(text, legacy);
}

// Take runs before the delete, so the queue has left the table by the time its destructor runs.
void DS_QueueDestroyAt(int32_t index) { delete DS_Queues().Take(index); }

void DS_QueueMarkValues(const CDsQueue* queue) {
  if (queue != nullptr) queue->Mark();
}

// Only enqueue takes a variable number of arguments; head and tail need just the queue.
void DS_AddQueueRows() {
  BuiltinFunction_Add("ds_queue_create", F_DsQueueCreate, 0);
  BuiltinFunction_Add("ds_queue_destroy", F_DsQueueDestroy, 1);
  BuiltinFunction_Add("ds_queue_clear", F_DsQueueClear, 1);
  BuiltinFunction_Add("ds_queue_copy", F_DsQueueCopy, 2);
  BuiltinFunction_Add("ds_queue_size", F_DsQueueSize, 1);
  BuiltinFunction_Add("ds_queue_empty", F_DsQueueEmpty, 1);
  BuiltinFunction_Add("ds_queue_enqueue", F_DsQueueEnqueue, -1);
  BuiltinFunction_Add("ds_queue_dequeue", F_DsQueueDequeue, 1);
  BuiltinFunction_Add("ds_queue_head", F_DsQueueHead, 1);
  BuiltinFunction_Add("ds_queue_tail", F_DsQueueTail, 1);
  BuiltinFunction_Add("ds_queue_write", F_DsQueueWrite, 1);
  BuiltinFunction_Add("ds_queue_read", F_DsQueueRead, 2);
}
