/*
 * Lets scripts claim, free, show and hide the on-screen touch keys. Each handler checks its
 * arguments and then works on the shared table of virtual_keys.cpp; the three that take a handle
 * find their record through KeyOf and change nothing but its flags.
 */
#include "interaction/virtual_key_builtins.h"

#include "interaction/virtual_keys.h"
#include "value/arg_getters.h"
#include "value/error.h"
#include "value/rvalue.h"

namespace {

// The record of the handle in the first argument; raises the error for a
// handle outside the table.
VirtualKey* KeyOf(const char* name, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs(name, argc, args, 1)) return nullptr;
  VirtualKey* key = VirtualKey_FromHandle(ZZGetInt32(args, 0));
  if (key == nullptr) Error_Raise("Illegal virtual key handle");
  return key;
}

}  // namespace

void F_VirtualKeyAdd(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetReal(result, -1.0);
  if (!Builtin_HasArgs("virtual_key_add", argc, args, 5)) return;
  const int32_t handle = VirtualKey_Add(ZZGetInt32(args, 0), ZZGetInt32(args, 1), ZZGetInt32(args, 2),
                                        ZZGetInt32(args, 3), ZZGetInt32(args, 4));
  RValue_SetReal(result, handle);
}

void F_VirtualKeyDelete(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  // Zero flags is the mark VirtualKey_FindFree looks for, so the slot can be claimed again: handle
  // 3 frees slot 2.
  if (VirtualKey* key = KeyOf("virtual_key_delete", argc, args)) key->flags = 0;
}

void F_VirtualKeyShow(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (VirtualKey* key = KeyOf("virtual_key_show", argc, args)) key->flags |= kVirtualKeyVisible;
}

void F_VirtualKeyHide(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (VirtualKey* key = KeyOf("virtual_key_hide", argc, args)) {
    // The in-use bit stays (3 becomes 1), so a hidden key in the first 32 slots still reacts to
    // touches.
    key->flags = static_cast<uint16_t>(key->flags & ~kVirtualKeyVisible);
  }
}
