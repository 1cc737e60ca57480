// Globals, instance and struct members by name, and access by variable id.
#include "builtins/variable_functions.h"

#include <cstring>

#include "value/arg_getters.h"
#include "value/error.h"
#include "value/exception.h"
#include "value/gc_write_target.h"
#include "value/ref_array.h"
#include "value/script_object.h"
#include "vm/builtin_variables.h"
#include "vm/variable_access.h"
#include "vm/variable_names.h"
#include "vm/variables.h"
#include "world/instance.h"

namespace {

// Prototype chains are short; the bound only stops a chain that loops.
constexpr int kMaxChain = 100000;

constexpr const char kDisposeName[] = "@@Dispose@@";

inline bool IsUnset(const RValue* v) { return RValue_GetKind(v) == VALUE_UNSET; }

// A result still unset after a read becomes undefined.
inline void UnsetToUndefined(RValue* result) {
  // Only an unset result is changed; a value that the read did deliver stays as it is.
  if (IsUnset(result)) RValue_SetUndefined(result);
}

// ---- Global names ------------------------------------------------------------

// How a name resolves in the global scope.
struct GlobalName {
  // Meaningful only when found is true; -1 is never a usable id.
  int32_t id = -1;
  bool found = false;
  bool builtin = false;  // a built-in variable: not a member of the global object
};

// Declared globals (their slot in the global object) first, then the name map,
// then the built-in variable names.
GlobalName FindGlobalName(const char* name) {
  GlobalName g;
  const int32_t declared = Variable_GlobalNameCount();
  // For a declared global the slot number is itself the id. Slots without a name are skipped, and
  // a hit here ends the search before the built-in test, so builtin stays false.
  for (int32_t slot = 0; slot < declared; ++slot) {
    const char* text = Variable_GetGlobalName(slot);
    if (text != nullptr && std::strcmp(text, name) == 0) {
      g.id = slot;
      g.found = true;
      return g;
    }
  }
  const int32_t mapped = Variable_FindIdByName(name);
  if (mapped >= 0) {
    g.id = mapped;
    g.found = true;
    // The name map can also hold built-in variables. Their ids are the ones below the built-in
    // count, so the id alone tells the two apart.
    g.builtin = mapped < Variable_BuiltIn_Count();
    return g;
  }
  const int32_t builtin = Variable_BuiltIn_Find(name);
  if (builtin >= 0) {
    g.id = builtin;
    g.found = true;
    g.builtin = true;
  }
  return g;
}

// ---- Name tests of the writing forms ----------------------------------------

// Raises the error of an internal ("@@...") or empty name; false then.
bool NameAllowed(const char* name, const char* emptyMessage) {
  // The second character is read only after the first was '@', so an empty name is never read past
  // its terminating zero.
  if (name[0] == '@' && name[1] == '@') {
    Error_Raise("illegal to use internal names (names that start with @@)");
    return false;
  }
  if (name[0] == '\0') {
    // The message goes through "%s" so that its text is never taken as a format string.
    Error_Raise("%s", emptyMessage);
    return false;
  }
  return true;
}

// Shared by variable_struct_set and the post form; the pre form uses the shorter text below.
constexpr const char kSetEmptyName[] = "variable_struct_set: illegal to use empty names";
constexpr const char kPreEmptyName[] = "illegal to use empty names";

// ---- Member test ------------------------------------------------------------

bool ObjectHasMember(CScriptObject* obj, int32_t id) {
  // A negative id is what VarAccess_FindId gives for an unknown name, so callers may pass its
  // answer on without testing it.
  if (obj == nullptr || id < 0) return false;
  // Instances are asked through the general read, not through their slots. A read that succeeds
  // but yields unset still counts as no member.
  if (obj->m_objectKind == OBJECT_KIND_INSTANCE) {
    RValue v;
    RValue_SetUnset(&v);
    const bool ok = Variable_GetByIndex(obj, id, ARRAY_INDEX_NONE, &v);
    const bool present = ok && !IsUnset(&v);
    VarAccess_Release(&v);
    return present;
  }
  // The object, then its prototype chain (so a plain struct reports what its
  // shared prototype holds, such as "toString").
  int depth = 0;
  for (CScriptObject* p = obj; p != nullptr && depth < kMaxChain; p = p->m_prototype, ++depth) {
    const RValue* cell = p->FindSlot(id);
    // An unset cell does not end the walk: a prototype further up may still hold the member.
    if (cell != nullptr && !IsUnset(cell)) return true;
  }
  return false;
}

// set_pre / set_post: the shared write; the result is a copy of the value
// written (pre) or of the value the member held before (post).
void SetReturning(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc,
                  RValue* args, bool returnOld) {
  if (!Builtin_HasArgs(argc, args, 3)) return;
  const char* name = VarAccess_NameArg(args, 1);
  if (name == nullptr || !NameAllowed(name, returnOld ? kSetEmptyName : kPreEmptyName)) return;
  CScriptObject* obj = VarAccess_FirstTarget(&args[0], self, other);
  if (obj == nullptr) return;
  const int32_t id = Variable_SlotIdFromName(name);
  if (id < 0) return;
  // Ordinary members of ordinary objects are written straight into their slot. Built-in ids, and
  // everything on the global object, go through Variable_GetByIndex and Variable_SetByIndex
  // instead.
  if (obj != Variable_GetGlobalObject() && id >= Variable_BuiltIn_Count()) {
    RValue* slot = vm::Variable_OwnSlot(obj, id, true);
    // Without a slot nothing is written and the result stays as it was, in the pre form too.
    if (slot == nullptr) return;
    // The old value has to be copied out before the write below replaces it in the same slot.
    if (returnOld) {
      if (IsUnset(slot)) {
        RValue_SetUndefined(result);
      } else {
        RValue_Copy(result, slot);
      }
    }
    // Names obj as the write target for as long as the assignment below runs, so it has to be
    // declared before that call.
    WriteTargetScope target(obj);
    RValue_SetElement(slot, &args[2], obj, ARRAY_INDEX_NONE);
  } else {
    if (returnOld) {
      // Cleared first, so that a read which delivers nothing can be recognised and turned into
      // undefined. As in the slot branch, the read must come before the write.
      RValue_SetUnset(result);
      Variable_GetByIndex(obj, id, ARRAY_INDEX_NONE, result);
      UnsetToUndefined(result);
    }
    Variable_SetByIndex(obj, id, ARRAY_INDEX_NONE, &args[2]);
  }
  // The pre form returns the argument itself and does not read the member back after the write.
  if (!returnOld) RValue_Copy(result, &args[2]);
}

}  // namespace

// ---- Shared helpers ----------------------------------------------------------------

int32_t VarAccess_FindId(const char* name) {
  // Used by the forms that only look a member up. The writing forms and variable_get_hash take
  // their id from Variable_SlotIdFromName instead.
  if (name == nullptr) return -1;
  const int32_t mapped = Variable_FindIdByName(name);
  if (mapped >= 0) return mapped;
  return Variable_BuiltIn_Find(name);
}

const char* VarAccess_NameArg(const RValue* args, int index) {
  const char* name = ZZGetString(args, index);
  // The conversion to a string can end in a thrown exception. Null then tells the caller to return
  // at once, before it reads or writes anything.
  return Exception_HandlerFound() ? nullptr : name;
}

CScriptObject* VarAccess_FirstTarget(const RValue* target, CScriptObject* self, CScriptObject* other) {
  // The object pointer is passed on as it is and may be null, so callers test the answer.
  if (RValue_GetKind(target) == VALUE_OBJECT) return target->pObj;
  const int32_t designated = ZZGetInt32Saturated(target, 0);
  InstanceIterator it;
  InstanceIterator_Init(&it, designated, self, other, false);
  // Only the first instance the number designates is used. A get or set on an object with five
  // instances therefore touches one of them, while variable_struct_exists looks at them in turn.
  return InstanceIterator_Current(&it);
}

// ---- Globals -----------------------------------------------------------------------

void F_VariableGlobalExists(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs(argc, args, 1)) return;
  const char* name = VarAccess_NameArg(args, 0);
  if (name == nullptr) return;
  const GlobalName g = FindGlobalName(name);
  bool exists = false;
  CScriptObject* global = Variable_GetGlobalObject();
  // Built-in variables are not members of the global object, so their names report false.
  if (g.found && !g.builtin && global != nullptr) {
    RValue v;
    RValue_SetUnset(&v);
    // A global that is known by name but holds nothing yet reads as unset and does not exist in
    // this sense.
    exists = Variable_GetByIndex(global, g.id, ARRAY_INDEX_NONE, &v) && !IsUnset(&v);
    VarAccess_Release(&v);
  }
  RValue_SetBool(result, exists);
}

void F_VariableGlobalGet(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs(argc, args, 1)) return;
  const char* name = VarAccess_NameArg(args, 0);
  if (name == nullptr) return;
  const GlobalName g = FindGlobalName(name);
  CScriptObject* global = Variable_GetGlobalObject();
  // An unknown or built-in name leaves the result untouched, while a known global without a value
  // gives undefined below.
  if (!g.found || g.builtin || global == nullptr) return;
  RValue_SetUnset(result);
  Variable_GetByIndex(global, g.id, ARRAY_INDEX_NONE, result);
  UnsetToUndefined(result);
}

void F_VariableGlobalSet(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs(argc, args, 2)) return;
  const char* name = VarAccess_NameArg(args, 0);
  if (name == nullptr) return;
  const GlobalName g = FindGlobalName(name);
  // Tested before found, because a built-in name has both flags set; the call then ends without a
  // write.
  if (g.builtin) return;
  if (g.found) {
    if (CScriptObject* global = Variable_GetGlobalObject()) {
      Variable_SetByIndex(global, g.id, ARRAY_INDEX_NONE, &args[1]);
    }
    return;
  }
  // Reached only for a name that none of the three lookups knew. It gets its id from
  // Variable_SlotIdFromName and is written by Variable_Global_Set, not through the object pointer.
  const int32_t id = Variable_SlotIdFromName(name);
  if (id >= 0) Variable_Global_Set(id, ARRAY_INDEX_NONE, &args[1]);
}

// ---- Instances and structs -----------------------------------------------------------

void F_VariableStructExists(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc,
                            RValue* args) {
  // Set before the argument check, so every early return below already answers false.
  RValue_SetBool(result, false);
  if (!Builtin_HasArgs(argc, args, 2)) return;
  const char* name = VarAccess_NameArg(args, 1);
  if (name == nullptr) return;
  const int32_t id = VarAccess_FindId(name);
  if (RValue_GetKind(&args[0]) == VALUE_OBJECT) {
    // No test of the id or the object is needed here, since ObjectHasMember answers false for a
    // negative id and for null.
    RValue_SetBool(result, ObjectHasMember(args[0].pObj, id));
    return;
  }
  const int32_t designated = ZZGetInt32Saturated(args, 0);
  if (id < 0) return;
  InstanceIterator it;
  InstanceIterator_Init(&it, designated, self, other, false);
  // Goes through the designated instances and stops at the first that has the member, so true
  // means at least one of them has it, not all.
  for (CScriptObject* obj = InstanceIterator_Current(&it); obj != nullptr;
       InstanceIterator_Next(&it), obj = InstanceIterator_Current(&it)) {
    if (ObjectHasMember(obj, id)) {
      RValue_SetBool(result, true);
      return;
    }
  }
}

void F_VariableStructGet(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc,
                         RValue* args) {
  if (!Builtin_HasArgs(argc, args, 2)) return;
  const char* name = VarAccess_NameArg(args, 1);
  if (name == nullptr) return;
  const int32_t id = VarAccess_FindId(name);
  CScriptObject* obj = VarAccess_FirstTarget(&args[0], self, other);
  // An unknown name or a missing target leaves the result untouched; a target that lacks the
  // member gives undefined through the steps below.
  if (obj == nullptr || id < 0) return;
  RValue_SetUnset(result);
  Variable_GetByIndex(obj, id, ARRAY_INDEX_NONE, result);
  UnsetToUndefined(result);
}

void F_VariableStructSet(RValue*, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs(argc, args, 3)) return;
  const char* name = VarAccess_NameArg(args, 1);
  // The name is checked before the target is resolved, so a refused name raises its error whatever
  // the target is.
  if (name == nullptr || !NameAllowed(name, kSetEmptyName)) return;
  CScriptObject* obj = VarAccess_FirstTarget(&args[0], self, other);
  if (obj == nullptr) return;
  const int32_t id = Variable_SlotIdFromName(name);
  if (id >= 0) Variable_SetByIndex(obj, id, ARRAY_INDEX_NONE, &args[2]);
}

void F_VariableStructSetPre(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc,
                            RValue* args) {
  SetReturning(result, self, other, argc, args, false);
}

void F_VariableStructSetPost(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc,
                             RValue* args) {
  SetReturning(result, self, other, argc, args, true);
}

// ---- Access by id -----------------------------------------------------------------------

void F_VariableGetHash(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs(argc, args, 1)) return;
  const char* name = VarAccess_NameArg(args, 0);
  if (name == nullptr) return;
  if (std::strcmp(name, kDisposeName) == 0) {
    // This name gets -1 without asking for an id. Passed on to struct_get_from_hash or
    // struct_set_from_hash, -1 is below zero and makes them return without reading or writing.
    RValue_SetReal(result, -1.0);
    return;
  }
  // A double holds every 32-bit id exactly, so the number converts back to the same id in the
  // calls that take one.
  RValue_SetReal(result, static_cast<double>(Variable_SlotIdFromName(name)));
}

void F_StructGetFromHash(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc,
                         RValue* args) {
  if (!Builtin_HasArgs(argc, args, 2)) return;
  // The id first (see struct_set_from_hash).
  const int32_t id = ZZGetInt32Saturated(args, 1);
  if (Exception_HandlerFound()) return;
  CScriptObject* obj = VarAccess_FirstTarget(&args[0], self, other);
  if (obj == nullptr || id < 0) return;
  RValue_SetUnset(result);
  // Unlike variable_struct_get, a failed read is told apart here: the result is released and the
  // step to undefined is skipped.
  if (!Variable_GetByIndex(obj, id, ARRAY_INDEX_NONE, result)) {
    VarAccess_Release(result);
    return;
  }
  UnsetToUndefined(result);
}

void F_StructSetFromHash(RValue*, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs(argc, args, 3)) return;
  // The id first: its valueOf is script code, which may change what the
  // target designates or throw to a handler outside (nothing is written).
  const int32_t id = ZZGetInt32Saturated(args, 1);
  if (Exception_HandlerFound()) return;
  CScriptObject* obj = VarAccess_FirstTarget(&args[0], self, other);
  // The target is resolved even for a negative id, and only then does the call end without a
  // write.
  if (obj == nullptr || id < 0) return;
  Variable_SetByIndex(obj, id, ARRAY_INDEX_NONE, &args[2]);
}
