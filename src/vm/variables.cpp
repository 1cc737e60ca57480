// Object and global variables: module state, the object read and write with
// their built-in, prototype and static-struct rules, the rollback write guard,
// the global variables and the global marks.
#include "vm/variables.h"

#include "core/c_array.h"
#include "value/builtin_table.h"
#include "value/error.h"
#include "value/gc.h"
#include "value/gc_write_target.h"
#include "value/helper_builtins.h"
#include "value/property.h"
#include "value/ref_array.h"
#include "value/rvalue.h"
#include "value/script_object.h"
#include "value/value_links.h"
#include "vm/calls.h"
#include "vm/function_numbers.h"
#include "vm/instances.h"
#include "vm/interpreter.h"
#include "vm/rollback_write_guard.h"
#include "vm/variable_access.h"

namespace {

// Marks grow by this many bytes when an id beyond the array is marked.
constexpr uint32_t kMarkGrowth = 1000;
// Ids 100000 to 109999 have a mark byte from the start, without growing the array.
constexpr uint32_t kMarkStart = 10000;
// Prototype chains are short; the bound only stops a chain that loops.
constexpr int kMaxChain = 100000;

struct VariableState {
  int32_t global_count = 0;
  // Byte i: named variable 100000 + i lives in the global object.
  cArray<uint8_t> marks;
};

// A function-local static is built at first use, so callers need not care about the order in which
// globals are initialised.
VariableState& State() {
  static VariableState state;
  return state;
}

}  // namespace

namespace vm {

bool g_no_instance = false;

// Looks at the object itself, which must not be null. Ids inside the direct array are plain
// indexes and give a pointer even when the entry is unset, so readers have to test the kind as
// well as the pointer.
RValue* Variable_OwnSlot(CScriptObject* object, int32_t id, bool create) {
  if (object->m_directSlots && id >= 0 && id < object->m_slotCount) {
    return &object->m_directSlots[id];
  }
  return create ? CScriptObject::GetSlotById(object, id) : object->FindSlot(id);
}

bool Variable_IsInstance(const CScriptObject* object) {
  return object && object->m_objectKind == OBJECT_KIND_INSTANCE;
}

CScriptObject* Variable_RunningStaticStruct() {
  const VMExecContext* context = VM_CurrentContext();
  if (!context || !VM_Code(context)) return nullptr;
  return VM_Code(context)->m_staticStruct;
}

// Lets a script function be read as if it were a variable: the id gives a name, the name a
// function index, and the index a method value made with the running self and other. An id whose
// name is no function returns false before the result is touched.
bool Variable_FunctionAsMethod(int32_t id, RValue* result) {
  int32_t function_index = -1;
  if (!Function_FindIndex(Variable_GetName(id), &function_index)) return false;
  // The method value the "method" built-in makes for the index.
  const VMExecContext* context = VM_CurrentContext();
  return Helper_MakeMethodValue(function_index, result, context != nullptr ? VM_Self(context) : nullptr,
                                context != nullptr ? VM_Other(context) : nullptr);
}

}  // namespace vm

// ---- Module state --------------------------------------------------------------

CScriptObject* Variable_GetGlobalObject() { return Value_GlobalObject(); }
void Variable_SetGlobalObject(CScriptObject* global_object) { Value_SetGlobalObject(global_object); }
int32_t Variable_GetGlobalCount() { return State().global_count; }
// Negative counts become 0, so loops running up to the count need no check of their own.
void Variable_SetGlobalCount(int32_t count) { State().global_count = count > 0 ? count : 0; }

// Kept in the state shared with the array code rather than in VariableState. Variable_GetByIndex
// points it at the prototype link when a variable was found there.
CScriptObject* Variable_GetCurrentContainer() { return Array_State().currentContainer; }
void Variable_SetCurrentContainer(CScriptObject* container) {
  Array_State().currentContainer = container;
}


void Variable_ResetState() {
  VariableState& state = State();
  state.global_count = 0;
  vm::g_no_instance = false;
  // Length 0 is a usable state: every id reads as unmarked and the first mark grows the array. The
  // starting length comes back with Variable_Global_Init.
  state.marks.SetLength(0);
  Value_SetGlobalObject(nullptr);
  Array_State().currentContainer = nullptr;
}

// The old rows and name tables are torn down before new ones are built. The global count has to be
// set after Variable_ResetState, which zeroes it.
void Variable_ResetForTests(int32_t global_count, int32_t named_count) {
  Variable_ResetState();
  Variable_BuiltIn_Reset();
  Variable_FreeTables();
  Variable_BuiltIn_Init();
  Variable_InitTables(global_count, named_count);
  Variable_SetGlobalCount(global_count);
  Variable_Global_Init();
}

// ---- Object variables ------------------------------------------------------------

bool Variable_GetByIndex(CScriptObject* object, int32_t id, int32_t array_index, RValue* result,
                         bool for_write, bool grow) {
  if (!object) {
    RValue_SetUnset(result);
    return false;
  }
  // Built-in rows apply to instances alone. For a struct or the global object the same low id is
  // an ordinary slot, which is how declared global 5 is read as id 5. Ids past the last row also
  // fall through to the slots.
  if (id >= 0 && id < VARIABLE_ID_BUILTIN_LIMIT && id < Variable_BuiltIn_InstanceCount() &&
      vm::Variable_IsInstance(object)) {
    const BuiltInVariable* row = Variable_BuiltIn_Row(id);
    if (!row || !row->getter) return false;
    return row->getter(Variable_BuiltIn_Self(object), array_index, result);
  }

  ArrayState& arrays = Array_State();
  const ArrayContainerScope container(object);

  // The asked object's own slot, then the prototype chain (or, for an object
  // without prototype, the chain of the running function's static struct).
  RValue* slot = vm::Variable_OwnSlot(object, id, false);
  // An unset slot counts as absent, so a prototype can still supply the value.
  if (slot && RValue_GetKind(slot) == VALUE_UNSET) slot = nullptr;
  if (!slot) {
    // An object with its own prototype does not see the running function's static struct through
    // this walk; the struct stands in just where there is no prototype.
    CScriptObject* link = object->m_prototype ? object->m_prototype : vm::Variable_RunningStaticStruct();
    for (int depth = 0; link && depth < kMaxChain; ++depth, link = link->m_prototype) {
      RValue* found = link->FindSlot(id);
      if (found && RValue_GetKind(found) != VALUE_UNSET) {
        slot = found;
        // The array, if there is one, belongs to this link and not to the object asked, so the
        // container has to follow it.
        arrays.currentContainer = link;
        break;
      }
    }
  }
  if (!slot) {
    if (!for_write) {
      RValue_SetUnset(result);
      return false;
    }
    // The new array goes into the object asked, not into a prototype. No link held the variable,
    // so currentContainer was not moved and the barrier names the right holder.
    slot = vm::Variable_OwnSlot(object, id, true);
    if (!slot) {
      RValue_SetUnset(result);
      return false;
    }
    RefArray* array = Array_Create();
    RValue_Free(slot);
    RValue_SetArray(slot, array);
    GC_WriteBarrier(arrays.currentContainer, array ? array->pOwner : nullptr);
  }
  // An existing slot is passed on as it is even for a write; a value that is not an array is not
  // replaced here, unlike in Variable_Global_Get.
  return RValue_GetElement(result, slot, object, array_index, for_write, grow);
}

namespace {

const char* ObjectNameOf(const InstanceInfo& instance) {
  return instance.object_name ? instance.object_name : "<undefined>";
}

// The rollback write guard. True when the write must be skipped (the error
// has been raised).
bool GuardRefusesWrite(CScriptObject* object, int32_t id, const RValue* value) {
  // Cheap tests come first, so games without rollback management pay almost nothing for each
  // write.
  if (!Rollback_ManagedGame || !vm::Variable_IsInstance(object)) return false;
  const InstanceInfo target = Instances_Describe(object);
  if ((target.state & kInstanceObjectManaged) == 0) return false;
  // Read-only mode refuses whatever value is written, so it is tested before the value is looked
  // at.
  if (Rollback_ReadOnlyDepth > 0) {
    Error_Raise("Writing to variable '%s' in managed object '%s' which is read-only. %s",
                Variable_GetName(id), ObjectNameOf(target), Rollback_ReadOnlyReason);
    return true;
  }
  // Only instance refs name instances; a ref of another type whose index
  // happens to equal an instance id is not one.
  if (RValue_GetKind(value) == VALUE_REF && RValue_RefTag(value) == vm::kInstanceRefTag) {
    const CScriptObject* referenced = Instances_FindById(RValue_RefIndex(value));
    // A ref to an instance that can no longer be found is let through, since there is nothing to
    // call unmanaged.
    if (referenced == nullptr) return false;
    const InstanceInfo info = Instances_Describe(referenced);
    // The value is judged by kInstanceManaged, while the object written to was judged by
    // kInstanceObjectManaged; the two bits are separate.
    if ((info.state & kInstanceManaged) == 0) {
      Error_Raise("Writing reference to unmanaged object '%s' to variable '%s' in managed object '%s'.",
                  ObjectNameOf(info), Variable_GetName(id), ObjectNameOf(target));
      return true;
    }
  }
  return false;
}

}  // namespace

bool Variable_SetByIndex(CScriptObject* object, int32_t id, int32_t array_index, RValue* value) {
  if (!object || !value) return false;
  // A refused write returns true because its error has already been raised; false would look like
  // a second failure to the caller.
  if (GuardRefusesWrite(object, id, value)) return true;
  if (id >= 0 && id < VARIABLE_ID_BUILTIN_LIMIT && id < Variable_BuiltIn_InstanceCount() &&
      vm::Variable_IsInstance(object)) {
    const BuiltInVariable* row = Variable_BuiltIn_Row(id);
    if (row && row->settable && row->setter) {
      return row->setter(Variable_BuiltIn_Self(object), array_index, value);
    }
    // A built-in without a usable setter ends here and does not fall through to an ordinary slot
    // of the same id.
    Error_Raise("unable to set built in variable %s\n", Variable_BuiltIn_GetName(id));
    return false;
  }

  WriteTargetScope write_target(object);
  // Unlike in the read, an own slot that is present but unset counts as found, so the prototype is
  // not consulted.
  RValue* slot = vm::Variable_OwnSlot(object, id, false);
  if (!slot) {
    // A property object held by the direct prototype receives the write
    // through its setter; nothing further up the chain is examined.
    if (CScriptObject* proto = object->m_prototype) {
      RValue* inherited = vm::Variable_OwnSlot(proto, id, false);
      // Plain values on the prototype are not overwritten. If it holds 10 and 5 is written, the
      // object gets its own slot with 5, which then hides the 10 that other objects still see.
      if (inherited && RValue_IsProperty(inherited)) slot = inherited;
    }
    if (!slot) slot = vm::Variable_OwnSlot(object, id, true);
  }
  if (!slot) return false;
  RValue_SetElement(slot, value, object, array_index);
  return true;
}

// ---- Global variables --------------------------------------------------------------

namespace {

bool GlobalHasSlots(const CScriptObject* global) {
  return global && (global->m_slotCount > 0 || global->m_directSlots || global->m_slotMap);
}

}  // namespace

bool Variable_Global_Get(int32_t id, int32_t array_index, RValue* result, bool for_write, bool grow) {
  CScriptObject* global = Value_GlobalObject();
  if (!GlobalHasSlots(global)) return false;
  // Even a plain read creates the slot, so null means that creation failed and not that the
  // variable is missing.
  RValue* slot = vm::Variable_OwnSlot(global, id, true);
  if (!slot) return false;
  // Any value that is not an array is given up here: a global holding 5 loses it when an element
  // is opened for writing.
  if (for_write && RValue_GetKind(slot) != VALUE_ARRAY) {
    RValue_Free(slot);
    RefArray* array = Array_Create();
    RValue_SetArray(slot, array);
    GC_WriteBarrier(global, array ? array->pOwner : nullptr);
  }
  bool ok = false;
  {
    // The inner block ends the container scope before the function lookup begins.
    const ArrayContainerScope container(global);
    ok = RValue_GetElement(result, slot, global, array_index, for_write, grow);
  }
  // A global without a value falls back to the script function of the same name, and success there
  // overrides a failed read.
  if (RValue_GetKind(result) == VALUE_UNSET && vm::Variable_FunctionAsMethod(id, result)) return true;
  return ok;
}

void Variable_Global_Set(int32_t id, int32_t array_index, RValue* value) {
  CScriptObject* global = Value_GlobalObject();
  WriteTargetScope write_target(global);
  if (!GlobalHasSlots(global) || !value) return;
  RValue* slot = vm::Variable_OwnSlot(global, id, true);
  if (!slot) return;
  // Taken before the store so that an assignment does not alter the attributes of an existing
  // variable. One without the configurable flag, for instance, goes on refusing
  // Variable_Global_Delete. An unset slot counts as a new variable and gets all three default
  // flags.
  const uint32_t flags = slot->flags;
  const bool was_unset = RValue_GetKind(slot) == VALUE_UNSET;
  RValue_SetElement(slot, value, global, array_index);
  slot->flags = was_unset ? (RVFLAG_ENUMERABLE | RVFLAG_CONFIGURABLE | RVFLAG_WRITABLE) : flags;
}

void Variable_Global_Init() {
  cArray<uint8_t>& marks = State().marks;
  // Cut to nothing first so that earlier marks do not survive. The new bytes are not written here,
  // so they count as unmarked by what SetLength puts in them.
  marks.SetLength(0);
  marks.SetLength(kMarkStart);
}

int32_t Variable_Global_IsMarked(int32_t id) {
  if (id < VARIABLE_ID_NAMED_BASE) return 0;
  const uint32_t n = static_cast<uint32_t>(id - VARIABLE_ID_NAMED_BASE);
  const cArray<uint8_t>& marks = State().marks;
  // An id beyond the array was not marked, so asking does not grow it.
  return n < marks.length ? marks.data[n] : 0;
}

void Variable_Global_Mark(int32_t id) {
  if (id < VARIABLE_ID_NAMED_BASE) return;
  const uint32_t n = static_cast<uint32_t>(id - VARIABLE_ID_NAMED_BASE);
  cArray<uint8_t>& marks = State().marks;
  if (n >= marks.length) {
    // Grow in steps of 1000 until the byte fits.
    const uint32_t steps = (n - marks.length) / kMarkGrowth + 1;
    // If growing fails, the id stays unmarked and the caller is not told.
    if (!marks.SetLength(marks.length + steps * kMarkGrowth)) return;
  }
  marks.data[n] = 1;
}

// This is the length of the array, not the number of marked ids; right after Variable_Global_Init
// it is 10000.
int32_t Variable_Global_MarkCount() { return static_cast<int32_t>(State().marks.length); }

void Variable_Global_ClearMarks() { State().marks.SetLength(0); }

// Replaces the whole array, which ends up exactly count bytes long. The bytes must not come from
// Variable_Global_MarkBytes, because the array is emptied before the copy.
bool vm::Variable_Global_SetMarks(const uint8_t* bytes, uint32_t count) {
  cArray<uint8_t>& marks = State().marks;
  if (!marks.SetLength(0)) return false;
  // Returns before bytes is touched, so an empty list may come with a null pointer.
  if (count == 0) return true;
  if (!marks.SetLength(count)) return false;
  for (uint32_t i = 0; i < count; ++i) marks.data[i] = bytes[i];
  return true;
}

// Points into the live array: use it with Variable_Global_MarkCount and fetch it again after
// anything that changes the length.
const uint8_t* vm::Variable_Global_MarkBytes() { return State().marks.data; }

// Deleting what does not exist counts as success; false means that the variable or element is not
// configurable.
bool Variable_Global_Delete(int32_t id, int32_t array_index) {
  // The global scope chain holds the global object alone until scopes are
  // pushed by the scope built-ins.
  CScriptObject* global = Value_GlobalObject();
  if (!global) return true;
  RValue* slot = vm::Variable_OwnSlot(global, id, false);
  if (!slot || RValue_GetKind(slot) == VALUE_UNSET) return true;
  RValue* element = slot;
  if (array_index != ARRAY_INDEX_NONE) {
    element = Array_GetElementSlot(slot, array_index);
    if (!element || RValue_GetKind(element) == VALUE_UNSET) return true;
  }
  // With an array index, the element's own flags decide, not those of the variable holding the
  // array.
  if ((element->flags & RVFLAG_CONFIGURABLE) == 0) return false;
  RValue_Free(element);
  // The place is kept and merely becomes unset, so a later Variable_Global_Set on the variable
  // treats it as new.
  RValue_SetUnset(element);
  return true;
}

void Variable_Global_SetInChain(int32_t id, int32_t array_index, RValue* value) {
  // The global scope chain holds the global object alone until scopes are
  // pushed by the scope built-ins. An element holding an accessor gets its
  // setter called.
  if (CScriptObject* global = Value_GlobalObject()) {
    // Looked up without creating, since this step just searches for an accessor;
    // Variable_Global_Set creates the slot if it is needed.
    RValue* slot = vm::Variable_OwnSlot(global, id, false);
    RValue* element = slot;
    if (slot != nullptr && array_index != ARRAY_INDEX_NONE) {
      // An index on something that is not an array gives no element, which leads to the ordinary
      // write.
      element = RValue_GetKind(slot) == VALUE_ARRAY ? Array_GetElementSlot(slot, array_index) : nullptr;
    }
    if (element != nullptr && JS_IsAccessorMember(element)) {
      // The setter takes the value in place of a store, so the accessor itself stays where it is.
      JS_CallSetter(global, value, element);
      return;
    }
  }
  Variable_Global_Set(id, array_index, value);
}
