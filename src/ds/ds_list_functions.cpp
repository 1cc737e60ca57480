// The ds_list_* built-ins and their rows of the built-in table.
//
// Every handler runs under the ds lock from the resolution of its list
// argument to the end of the operation: native extension threads create and
// fill lists through the same table, and a list found by index must not
// change under the handler.
#include <cstdint>

#include "core/console.h"
#include "core/stream.h"
#include "ds/ds_list.h"
#include "ds/ds_store.h"
#include "ds/ds_value.h"
#include "value/arg_getters.h"
#include "value/builtin_table.h"
#include "value/error.h"
#include "value/exception.h"

namespace {

// The list named by argument `n` (0-based) under the container argument
// rule, or null after its error.
CDsList* ListArg(const RValue* args, int32_t n) {
  // The common case first: a list's own ref naming a list that exists.
  const RValue* arg = &args[n];
  // A ref of the right kind skips the general argument conversion. When no list lives at its index
  // the code falls through, so that the slower path below decides how the argument is answered.
  if ((arg->kind & KIND_MASK) == VALUE_REF && RValue_RefTag(arg) == DS_TAG_LIST) {
    if (CDsList* list = DS_Lists().Get(RValue_RefIndex(arg))) return list;
  }
  // Arguments are numbered from 1 in this call, so n = 0 is passed on as 1.
  const int32_t index = DS_ArgToIndex(DS_KIND_LIST, &args[n], n + 1);
  if (index < 0) return nullptr;
  // Can still be null after a valid index, so callers test the pointer and not just the index.
  return DS_Lists().Get(index);
}

// A copy of a stored value without marks (the top byte of its kind word).
void CopyUnmarked(RValue* result, const RValue* slot) {
  // The marks are masked off the copy only. The stored slot keeps them, because Clear reads them
  // there to find the nested structures it must destroy.
  RValue_Copy(result, slot);
  result->kind &= KIND_MASK;
}

// Shared body of the two mark handlers. The mark is set on the stored slot itself, so a later
// Clear or destruction of the list also destroys the structure the value names. The value is not
// checked here to name an existing one.
void MarkAs(RValue* result, int32_t argc, RValue* args, const char* name, uint32_t mark) {
  if (!Builtin_HasArgs(name, argc, args, 2)) return;
  // The position before the list: reading a struct's number runs its
  // valueOf, which may destroy the list.
  const int32_t position = ZZGetInt32Saturated(args, 1);
  // When reading the position ended in an exception, the handler leaves before it takes the lock
  // or touches the list.
  if (Exception_HandlerFound()) return;
  DsLockGuard lock;
  CDsList* list = ListArg(args, 0);
  if (list == nullptr) return;
  // Set only once the list is known: -1 answers a position outside the list, while a failed list
  // lookup leaves the result as it came in.
  RValue_SetReal(result, -1.0);
  RValue* slot = list->Get(position);
  if (slot == nullptr) return;
  slot->kind |= mark;
  CopyUnmarked(result, slot);
}

// Shared body of the two mark queries. It tests only the mark asked for, and a position outside
// the list leaves the result untouched instead of giving false.
void IsMarked(RValue* result, int32_t argc, RValue* args, const char* name, uint32_t mark) {
  if (!Builtin_HasArgs(name, argc, args, 2)) return;
  const int32_t position = ZZGetInt32Saturated(args, 1);
  if (Exception_HandlerFound()) return;
  DsLockGuard lock;
  CDsList* list = ListArg(args, 0);
  if (list == nullptr) return;
  const RValue* slot = list->Get(position);
  if (slot == nullptr) return;
  RValue_SetBool(result, (slot->kind & mark) != 0);
}

}  // namespace

void F_DsListCreate(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  // DS_CreateList takes the same lock again, which works because it is re-entrant. Holding it here
  // keeps other threads from destroying the new list before its ref is made.
  DsLockGuard lock;
  const int32_t index = DS_CreateList();
  if (index < 0) {
    Error_Raise("ds_list_create :: out of memory");
    return;
  }
  RValue_SetDsRef(result, DS_KIND_LIST, index);
}

void F_DsListDestroy(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs("ds_list_destroy", argc, args, 1)) return;
  DsLockGuard lock;
  int32_t index = -1;
  // Destruction needs the index, not the pointer, because the table slot must be emptied as well.
  // An index whose slot is already empty passes through to DS_ListDestroyAt, which then does
  // nothing.
  if (!DS_ArgInRange(DS_KIND_LIST, &args[0], 1, &index)) return;
  DS_ListDestroyAt(index);
}

void F_DsListClear(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs("ds_list_clear", argc, args, 1)) return;
  DsLockGuard lock;
  // The list stays valid under its index and keeps its storage; nested lists and maps marked in it
  // are destroyed.
  if (CDsList* list = ListArg(args, 0)) list->Clear();
}

void F_DsListCopy(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs("ds_list_copy", argc, args, 2)) return;
  DsLockGuard lock;
  int32_t to = -1, from = -1;
  // The destination is the first argument and the source the second. Both are resolved before
  // anything changes, and the null tests below cover indexes whose slots are empty.
  if (!DS_CopyIndices(DS_KIND_LIST, &args[0], &args[1], &to, &from)) return;
  CDsList* destination = DS_Lists().Get(to);
  const CDsList* source = DS_Lists().Get(from);
  if (destination != nullptr && source != nullptr) destination->Copy(source);
}

void F_DsListSize(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs("ds_list_size", argc, args, 1)) return;
  DsLockGuard lock;
  if (const CDsList* list = ListArg(args, 0)) RValue_SetReal(result, list->Count());
}

void F_DsListEmpty(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs("ds_list_empty", argc, args, 1)) return;
  DsLockGuard lock;
  // The answer is the number 1 or 0, not a bool as in the mark queries.
  if (const CDsList* list = ListArg(args, 0)) RValue_SetReal(result, list->Count() == 0 ? 1.0 : 0.0);
}

void F_DsListAdd(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs("ds_list_add", argc, args, 1)) return;
  DsLockGuard lock;
  CDsList* list = ListArg(args, 0);
  if (list == nullptr) return;
  // One lock spans the whole loop, so values from another thread cannot land between these. With a
  // list and the values 5 and 7, argc is 3 and args[1] and args[2] are appended in that order;
  // with the list alone nothing is added.
  for (int32_t i = 1; i < argc; ++i) list->AddLocked(&args[i]);
}

void F_DsListInsert(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs("ds_list_insert", argc, args, 3)) return;
  // Read before the lock and the list lookup for the reason given in MarkAs; the other handlers
  // that take a position keep this order too.
  const int32_t position = ZZGetInt32Saturated(args, 1);
  if (Exception_HandlerFound()) return;
  DsLockGuard lock;
  // A position equal to the count appends; one outside 0 .. count is ignored without an error.
  if (CDsList* list = ListArg(args, 0)) list->Insert(position, &args[2]);
}

void F_DsListReplace(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs("ds_list_replace", argc, args, 3)) return;
  const int32_t position = ZZGetInt32Saturated(args, 1);
  if (Exception_HandlerFound()) return;
  DsLockGuard lock;
  // Unlike an insert or delete, a position outside the list raises an error here, and the list is
  // never extended.
  if (CDsList* list = ListArg(args, 0)) list->Replace(position, &args[2]);
}

void F_DsListDelete(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs("ds_list_delete", argc, args, 2)) return;
  const int32_t position = ZZGetInt32Saturated(args, 1);
  if (Exception_HandlerFound()) return;
  DsLockGuard lock;
  // Later entries move down by one: deleting position 1 from 4, 5, 6 leaves 4, 6. A script that
  // deletes while counting upwards must therefore visit the same position again.
  if (CDsList* list = ListArg(args, 0)) list->Delete(position);
}

void F_DsListFindIndex(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs("ds_list_find_index", argc, args, 2)) return;
  DsLockGuard lock;
  // Gives -1 when nothing matches; with duplicates the lowest position wins.
  if (const CDsList* list = ListArg(args, 0)) RValue_SetReal(result, list->FindIndex(&args[1]));
}

void F_DsListFindValue(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs("ds_list_find_value", argc, args, 2)) return;
  const int32_t position = ZZGetInt32Saturated(args, 1);
  if (Exception_HandlerFound()) return;
  DsLockGuard lock;
  const CDsList* list = ListArg(args, 0);
  if (list == nullptr) return;
  // A position outside the list leaves the result as it came in.
  if (const RValue* slot = list->Get(position)) CopyUnmarked(result, slot);
}

void F_DsListIsMap(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  IsMarked(result, argc, args, "ds_list_is_map", DS_MARK_MAP);
}

void F_DsListIsList(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  IsMarked(result, argc, args, "ds_list_is_list", DS_MARK_LIST);
}

void F_DsListMarkAsList(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  MarkAs(result, argc, args, "ds_list_mark_as_list", DS_MARK_LIST);
}

void F_DsListMarkAsMap(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  MarkAs(result, argc, args, "ds_list_mark_as_map", DS_MARK_MAP);
}

void F_DsListSort(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs("ds_list_sort", argc, args, 2)) return;
  DsLockGuard lock;
  if (CDsList* list = ListArg(args, 0)) list->Sort(ZZGetBool(args, 1));
}

void F_DsListShuffle(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs("ds_list_shuffle", argc, args, 1)) return;
  DsLockGuard lock;
  // Advances the random generator by 16 draws per entry, two for each of 8 swaps: 3 entries take
  // 48 draws. Changing that number would alter every later random value for a given seed.
  if (CDsList* list = ListArg(args, 0)) list->Shuffle();
}

void F_DsListWrite(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs("ds_list_write", argc, args, 1)) return;
  DsLockGuard lock;
  const CDsList* list = ListArg(args, 0);
  if (list == nullptr) return;
  CStream stream;
  list->Write(&stream);
  DS_WriteRecordText(result, &stream);
}

void F_DsListRead(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs("ds_list_read", argc, args, 2)) return;
  // Converted before the list is looked up, like the positions elsewhere. With two arguments, or a
  // third that is zero or negative, the current value form is read.
  const bool legacy = argc >= 3 && ZZGetInt32(args, 2) > 0;
  if (Exception_HandlerFound()) return;
  DsLockGuard lock;
  CDsList* list = ListArg(args, 0);
  if (list == nullptr) return;
  const char* text = ZZGetString(args, 1);
  // Turning the argument into text may have run script code that destroyed the list. The lock does
  // not prevent that, since the same thread can enter it again, so the pointer is looked up afresh
  // before use.
  if (DS_TextMayHaveRunCode(&args[1])) {
    if (Exception_HandlerFound()) return;
    list = ListArg(args, 0);
    if (list == nullptr) return;
  }
  // Empty text returns before Read, so the list keeps its content.
  if (text == nullptr || text[0] == '\0') return;
  list->Read(text, legacy);
}

void F_DsListSet(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs("ds_list_set", argc, args, 3)) return;
  const int32_t position = ZZGetInt32Saturated(args, 1);
  if (Exception_HandlerFound()) return;
  DsLockGuard lock;
  // The index is resolved directly, without ListArg, because the message below names it.
  const int32_t index = DS_ArgToIndex(DS_KIND_LIST, &args[0], 1);
  if (index < 0) return;
  CDsList* list = DS_Lists().Get(index);
  if (list == nullptr) return;
  // Only prints and returns, where ds_list_set_post and ds_list_set_pre let Set raise an error for
  // a negative position.
  if (position < 0) {
    OutputConsole.Output("LIST %d index is negative (%d)\n", index, position);
    return;
  }
  list->Set(position, &args[2]);
}

void F_DsListSetPost(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs("ds_list_set_post", argc, args, 3)) return;
  const int32_t position = ZZGetInt32Saturated(args, 1);
  if (Exception_HandlerFound()) return;
  DsLockGuard lock;
  CDsList* list = ListArg(args, 0);
  if (list == nullptr) return;
  RValue old;
  // Set copies the old value into this variable without releasing it first, so it must hold
  // nothing. It also stays undefined, and becomes the result, when Set returns early.
  RValue_SetUndefined(&old);
  // When the list is extended, the old value is whatever the slot past the count held: the number
  // 0 if it was never used, undefined if Clear emptied it.
  list->Set(position, &args[2], &old);
  *result = old;
}

void F_DsListSetPre(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs("ds_list_set_pre", argc, args, 3)) return;
  const int32_t position = ZZGetInt32Saturated(args, 1);
  if (Exception_HandlerFound()) return;
  DsLockGuard lock;
  CDsList* list = ListArg(args, 0);
  if (list == nullptr) return;
  list->Set(position, &args[2]);
  // Copied from the argument, not the slot, so the result is the new value; ds_list_set_post gives
  // the old one.
  RValue_Copy(result, &args[2]);
}

// The last number of a row is the argument count, equal to what the handler itself checks, except
// for ds_list_add. A change to one must be made in both.
void DS_AddListRows() {
  BuiltinFunction_Add("ds_list_create", F_DsListCreate, 0);
  BuiltinFunction_Add("ds_list_destroy", F_DsListDestroy, 1);
  BuiltinFunction_Add("ds_list_clear", F_DsListClear, 1);
  BuiltinFunction_Add("ds_list_copy", F_DsListCopy, 2);
  BuiltinFunction_Add("ds_list_size", F_DsListSize, 1);
  BuiltinFunction_Add("ds_list_empty", F_DsListEmpty, 1);
  // -1 stands in place of a fixed count, as the handler takes the list and any number of values.
  BuiltinFunction_Add("ds_list_add", F_DsListAdd, -1);
  BuiltinFunction_Add("ds_list_insert", F_DsListInsert, 3);
  BuiltinFunction_Add("ds_list_replace", F_DsListReplace, 3);
  BuiltinFunction_Add("ds_list_delete", F_DsListDelete, 2);
  BuiltinFunction_Add("ds_list_find_index", F_DsListFindIndex, 2);
  BuiltinFunction_Add("ds_list_find_value", F_DsListFindValue, 2);
  BuiltinFunction_Add("ds_list_is_map", F_DsListIsMap, 2);
  BuiltinFunction_Add("ds_list_is_list", F_DsListIsList, 2);
  BuiltinFunction_Add("ds_list_mark_as_list", F_DsListMarkAsList, 2);
  BuiltinFunction_Add("ds_list_mark_as_map", F_DsListMarkAsMap, 2);
  BuiltinFunction_Add("ds_list_sort", F_DsListSort, 2);
  BuiltinFunction_Add("ds_list_shuffle", F_DsListShuffle, 1);
  BuiltinFunction_Add("ds_list_write", F_DsListWrite, 1);
  BuiltinFunction_Add("ds_list_read", F_DsListRead, 2);
  BuiltinFunction_Add("ds_list_set", F_DsListSet, 3);
  BuiltinFunction_Add("ds_list_set_post", F_DsListSetPost, 3);
  BuiltinFunction_Add("ds_list_set_pre", F_DsListSetPre, 3);
}
