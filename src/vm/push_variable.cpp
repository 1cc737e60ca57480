// Push of a variable (type 1 = 5): the read by scope and its error reports.
//
// The result is built in an aligned local value and written to the stack
// item whole (payload, flags, kind) at the end; the target and container of
// the stack scopes are read from the stack by copy for the same reason.
#include <cstdio>
#include <cstring>

#include "value/class_binding.h"
#include "value/error.h"
#include "value/exception.h"
#include "value/gc.h"
#include "value/gc_write_target.h"
#include "value/gc_write_target_stack.h"
#include "value/property.h"
#include "value/property_call.h"
#include "value/ref_array.h"
#include "value/rvalue.h"
#include "vm/builtin_variables.h"
#include "vm/bytecode.h"
#include "vm/exception_dispatch.h"
#include "vm/handlers.h"
#include "vm/instances.h"
#include "vm/interpreter_stack.h"
#include "vm/push_pop_internal.h"
#include "vm/variable_access.h"
#include "vm/variable_names.h"
#include "vm/variables.h"
#include "vm/vm_error.h"

namespace vm {
namespace {

// What a scope read leaves: ok (the read succeeded) and whether the handler
// has already finished (a report that ends the read early).
struct ReadOutcome {
  bool ok = false;
  // Set once an error has been raised inside the read itself. PushVariable then skips
  // ReportFailedRead, so the same failure is not reported twice.
  bool done = false;
};

// Returns false when there are no locals or no slot for the id; result is then untouched and the
// caller's report sees it still unset. The slot itself is handed to RValue_GetElement, not a copy,
// so a read for writing can work on the stored array.
bool ReadLocal(VMExecContext* ctx, const VarRef& ref, RValue* result, bool for_write, bool grow) {
  CScriptObject* locals = VM_Locals(ctx);
  if (!HasSlots(locals)) return false;
  RValue* slot = LocalSlot(locals, ref.id);
  if (slot == nullptr) return false;
  // A read for writing needs an array in the slot. A local holding the number 5 loses it here and
  // becomes a new array; a reference kind is released first, because RValue_SetArray is about to
  // replace the slot.
  if (for_write && (slot->kind & KIND_MASK) != VALUE_ARRAY) {
    if (RValue_IsRefKind(slot->kind)) RValue_Free(slot);
    RefArray* array = Array_Create();
    RValue_SetArray(slot, array);
    // The locals object now refers to the new array, so the collector is told of the link.
    // Array_Create may give null, hence the test before pOwner is read.
    if (array != nullptr) GC_WriteBarrier(locals, array->pOwner);
  }
  // Stays in force until the return, so the locals are the array container for the whole element
  // read.
  const ArrayContainerScope container(locals);
  return RValue_GetElement(result, slot, locals, ref.index, for_write, grow);
}

// The id is a packed pair here, not a variable number: the low byte is the argument slot and the
// next byte is how many functions out to look. Id 258 (0x102) is slot 2 at depth 1. A false return
// leaves result unset, which ends in the "not set before reading it" report.
bool ReadArgumentSlot(VMExecContext* ctx, const VarRef& ref, RValue* result) {
  const int32_t slot = ref.id & 0xFF;
  const int32_t depth = (ref.id >> 8) & 0xFF;
  if (depth == 0) {
    // The slot must lie inside the running function's argument area.
    if (slot >= VM_Argc(ctx) || VM_Arguments(ctx) == nullptr) return false;
    // Arguments are 16-byte stack items, so slot 2 starts 32 bytes in. RValue_Copy then fills
    // result from the loaded item.
    const RValue arg = Load_Value(reinterpret_cast<const uint8_t*>(VM_Arguments(ctx)) + 16 * slot);
    RValue_Copy(result, &arg);
    return true;
  }
  RValue* source = EnclosingArgumentSlot(ctx, slot, depth);
  if (source == nullptr) return false;
  RValue_Copy(result, source);
  return true;
}

// Serves two forms. With the arguments id A, the index picks the argument and the whole value is
// read. With an id above A, the id picks the argument and the index picks an element in it: id A+3
// with index 1 reads element 1 of argument 2.
bool ReadArguments(VMExecContext* ctx, const VarRef& ref, RValue* result) {
  const int32_t argument_id = Variable_BuiltIn_ArgumentId();
  if (ref.id < argument_id) return false;
  int32_t n;
  int32_t element;
  if (ref.id == argument_id) {
    n = ref.index;  // the index picks the argument
    element = kNoIndex;
  } else {
    // The first id after the arguments id is argument 0, hence the extra 1 taken off.
    n = ref.id - argument_id - 1;
    element = ref.index;
  }
  // An argument that was not passed reads as undefined and counts as a success, so no report
  // follows. ReadArgumentSlot differs: it fails for a slot past the count.
  if (n < 0 || n >= VM_Argc(ctx) || VM_Arguments(ctx) == nullptr) {
    RValue_SetUndefined(result);
    return true;
  }
  RValue arg = Load_Value(reinterpret_cast<const uint8_t*>(VM_Arguments(ctx)) + 16 * n);
  return RValue_GetElement(result, &arg, VM_Self(ctx), element, false, false);
}

// Scope -9: the target is a value on the stack.
ReadOutcome ReadFromValue(VMExecContext* ctx, const VarRef& ref, const RValue& target,
                          RValue* result) {
  ReadOutcome out;
  const uint32_t kind = target.kind & KIND_MASK;
  // A kind that can name a target is turned into an index or id, and the read goes to the first
  // instance found for it.
  if (IsTargetKind(kind)) {
    const int32_t t = ValueToTarget(target);
    CScriptObject* object = FirstInstance(ctx, t, true);
    if (object == nullptr) {
      Error_Raise("Unable to find instance for object index %d", t);
      // Error_Raise has already given the message; done keeps the caller from adding a second one.
      out.done = true;
      return out;
    }
    out.ok = Variable_GetByIndex(object, ref.id, ref.index, result, ref.for_write, ref.grow);
    return out;
  }
  // A null object does not return here. It falls through to the next test, which lists both of
  // these kinds again, and is reported as unresolvable.
  if (kind == VALUE_OBJECT || kind == VALUE_PTR) {
    CScriptObject* object = ValueAsObject(target);
    if (object != nullptr) {
      out.ok = Variable_GetByIndex(object, ref.id, ref.index, result, ref.for_write, ref.grow);
      return out;
    }
  }
  if (kind == VALUE_UNDEFINED || kind == VALUE_UNSET || kind == VALUE_OBJECT || kind == VALUE_PTR) {
    char text[kErrorMessageSize];
    std::snprintf(text, sizeof(text), "Variable %s.%s(%d, %d) cannot be resolved.",
                  Variable_GetTargetName(VM_Self(ctx), VM_Other(ctx), ref.scope), NameForMessage(ref.id),
                  ref.id, ref.index);
    // An unset target is a reference error, as for a name that does not exist; undefined and null
    // objects raise the ordinary error with the same text.
    if (kind == VALUE_UNSET) {
      JS_ThrowReferenceError(text);
    } else {
      Error_Raise("%s", text);
    }
    out.done = true;
    return out;
  }
  // The remaining kinds are converted to a target index as well, with their own message when no
  // instance is found.
  const int32_t t = ValueToTarget(target);
  CScriptObject* object = FirstInstance(ctx, t, false);
  if (object == nullptr) {
    Error_Raise("Unable to get object for index %d\n", t);
    out.done = true;
    return out;
  }
  out.ok = Variable_GetByIndex(object, ref.id, ref.index, result, ref.for_write, ref.grow);
  return out;
}

// Scope -10: container[key].
ReadOutcome ReadElement(VMExecContext* ctx, const VarRef& ref, const RValue& container,
                        const RValue& key, RValue* result) {
  // Tries the container as an array, then as an object, taken directly or found as an instance.
  // What is left is reported. The container and key stay the caller's to release on each path.
  ReadOutcome out;
  const uint32_t kind = container.kind & KIND_MASK;
  if (kind == VALUE_ARRAY) {
    // Out of range reads give the number 0 without a message (the
    // array-index error stays recorded).
    const int32_t index = ValueToTarget(key);
    // A plain struct copy that shares the array and takes no reference, so it must not be freed
    // here. It exists because RValue_GetElement is given a non-const value.
    RValue value = container;
    RValue_GetElement(result, &value, VM_Self(ctx), index, false, false);
    // Clears the element owner held in the shared array state, so it does not outlast this read.
    Array_State().elementOwner = nullptr;
    out.ok = true;
    return out;
  }
  CScriptObject* object = nullptr;
  if (kind == VALUE_OBJECT || kind == VALUE_PTR) {
    object = ValueAsObject(container);
  } else if (IsTargetKind(kind)) {
    object = FirstInstance(ctx, ValueToTarget(container), true);
  }
  if (object != nullptr) {
    // An object of class "Array" keeps its elements in an inner array in its own slot 1, so the
    // key is used as an index into that and not as a property name.
    if (object->m_className != nullptr && std::strcmp(object->m_className, "Array") == 0) {
      RValue* inner = Variable_OwnSlot(object, 1, false);
      // Undefined is set first and stands unless an element is found. With length 3, indices -1
      // and 3 both leave it, as does a missing inner array, and the read still succeeds.
      RValue_SetUndefined(result);
      if (inner != nullptr && (inner->kind & KIND_MASK) == VALUE_ARRAY && inner->pRefArray) {
        const int32_t index = ValueToTarget(key);
        RefArray* array = inner->pRefArray;
        if (index >= 0 && index < array->length) RValue_Copy(result, &array->pElements[index]);
      }
      out.ok = true;
      return out;
    }
    // Passed as room for the key's text. It has to stay in scope for as long as name is used,
    // since name may point into it.
    char buffer[64];
    const char* name = nullptr;
    if (!KeyToText(key, buffer, sizeof(buffer), &name)) {
      Error_Raise("could not convert array-style access key to a string");
      out.done = true;
      return out;
    }
    RValue member;
    // Starting from unset shows whether the lookup produced a value. A property that is still
    // unset becomes undefined below, so reading a missing key gives no report.
    RValue_SetUnset(&member);
    JS_GetProperty(object, &member, name);
    if ((member.kind & KIND_MASK) == VALUE_UNSET) {
      RValue_SetUndefined(result);
    } else {
      RValue_Copy(result, &member);
    }
    out.ok = true;
    return out;
  }
  char text[kErrorMessageSize];
  std::snprintf(text, sizeof(text), "Variable %s.%s(%d, %d) cannot be resolved.",
                Variable_GetTargetName(VM_Self(ctx), VM_Other(ctx), ref.scope), NameForMessage(ref.id),
                ref.id, ref.index);
  // This branch sets undefined itself. The other one leaves result unset, and PushVariable turns
  // that into undefined before storing it.
  if (kind == VALUE_UNSET) {
    JS_ThrowReferenceError(text);
    RValue_SetUndefined(result);
  } else {
    Error_Raise("%s", text);
  }
  out.done = true;
  return out;
}

// Expects result to be unset on entry, because a path that finds nothing leaves it alone and
// ReportFailedRead relies on that. Apart from the scope that may fall back from local to self,
// each case makes a single attempt.
ReadOutcome ReadByScope(VMExecContext* ctx, const VarRef& ref, RValue* result) {
  ReadOutcome out;
  switch (ref.scope) {
    case SCOPE_SELF:
    case SCOPE_OTHER: {
      CScriptObject* object = ref.scope == SCOPE_SELF ? VM_Self(ctx) : VM_Other(ctx);
      out.ok = Variable_GetByIndex(object, ref.id, ref.index, result, ref.for_write, ref.grow);
      return out;
    }
    case SCOPE_NOONE:
      // There is nothing to read from, so the flag is recorded and the read fails with result
      // still unset.
      Variable_SetNoInstance(true);
      return out;
    case SCOPE_GLOBAL:
      out.ok = Variable_Global_Get(ref.id, ref.index, result, ref.for_write, ref.grow);
      return out;
    case SCOPE_BUILTIN:
      // A marked id is read from the globals even though the scope says built-in, so this test has
      // to come before the built-in rows. Of the others, ids from the instance count up to 9999
      // are read directly, and the rest go through self.
      if (Variable_Global_IsMarked(ref.id) != 0) {
        out.ok = Variable_Global_Get(ref.id, ref.index, result, ref.for_write, ref.grow);
      } else if (ref.id >= Variable_BuiltIn_InstanceCount() && ref.id < 10000) {
        out.ok = Variable_BuiltIn_GetDirect(VM_Self(ctx), ref.id, ref.index, result);
      } else {
        out.ok = Variable_GetByIndex(VM_Self(ctx), ref.id, ref.index, result, ref.for_write, ref.grow);
      }
      return out;
    case SCOPE_LOCAL:
      out.ok = ReadLocal(ctx, ref, result, ref.for_write, ref.grow);
      return out;
    case SCOPE_LOCAL_OR_SELF:
      // The local is tried first, and the slot is looked up without creating it. ReadLocal gets
      // false for both write flags, so this attempt cannot replace a non-array local with a new
      // array.
      if (ref.id >= 100000 && VM_Locals(ctx) != nullptr &&
          Variable_OwnSlot(VM_Locals(ctx), ref.id, false) != nullptr &&
          ReadLocal(ctx, ref, result, false, false)) {
        out.ok = true;
        return out;
      }
      // A failed local attempt may have written to result, so it is reset before self is tried.
      RValue_SetUnset(result);
      out.ok = Variable_GetByIndex(VM_Self(ctx), ref.id, ref.index, result, ref.for_write, ref.grow);
      return out;
    case SCOPE_ARGUMENT_SLOT:
      out.ok = ReadArgumentSlot(ctx, ref, result);
      return out;
    case SCOPE_NOTHING:
      out.ok = true;  // unset: reported as "not set before reading it"
      return out;
    case SCOPE_ARGUMENTS:
      out.ok = ReadArguments(ctx, ref, result);
      return out;
    case SCOPE_STATIC: {
      // With no static struct the read fails and result stays unset.
      CScriptObject* statics = RunningStaticStruct(ctx);
      if (statics != nullptr) {
        out.ok = Variable_GetByIndex(statics, ref.id, ref.index, result, ref.for_write, ref.grow);
      }
      return out;
    }
    default:  // -3, -11, -12, object indices and instance ids, below -16
      out.ok =
          Variable_GetFromTarget(ref.scope, ref.id, ref.index, result, ref.for_write, ref.grow);
      return out;
  }
}

// The name of the read's variable, as the reports show it.
const char* ReadName(const VarRef& ref) {
  return ref.scope == SCOPE_GLOBAL ? GlobalNameForMessage(ref.id) : NameForMessage(ref.id);
}

// Gives at most one message, and the order of the tests decides which. It depends on the
// no-instance flag and the array index error having been cleared before the read; otherwise an
// earlier read's failure could be reported for this one.
void ReportFailedRead(VMExecContext* ctx, const VarRef& ref, const RValue& result, bool ok) {
  const int32_t scope = ref.scope;
  if (ok && (result.kind & KIND_MASK) != VALUE_UNSET) return;  // nothing to report
  const char* name = ReadName(ref);
  // Has to come before the unset test, because a read that found no instance leaves result unset
  // too. Reading from object 7 with no instances then names the object instead of saying the
  // variable is not set.
  if (!ok && scope >= 0 && Variable_GetNoInstance()) {
    VM_Error(ctx, "Unable to find any instance for object index '%d' name '%s'", scope,
             Instances_ObjectNameOrUndefined(scope));
    return;
  }
  // Also reached when ok is true: a read can succeed and still yield an unset value.
  if ((result.kind & KIND_MASK) == VALUE_UNSET) {
    VM_Error(ctx, "Variable %s.%s(%d, %d) not set before reading it.",
             Variable_GetTargetName(VM_Self(ctx), VM_Other(ctx), scope), name, ref.id, ref.index);
    return;
  }
  if (ok) return;
  const ArrayState& arrays = Array_State();
  if (arrays.indexError) {
    VM_Error(ctx, "Push :: Execution Error - Variable Index [%d] out of range [%d] - %d.%s(%d,%d)",
             ref.Shown(arrays.indexErrorIndex), arrays.indexErrorLength, scope, name, ref.id,
             ref.Shown(ref.index));
  } else if (Variable_GetNoInstance()) {
    VM_Error(ctx, "Unable to find any instance for object index '%d' name '%s'", scope,
             Instances_ObjectNameOrUndefined(scope));
  } else {
    VM_Error(ctx, "Push :: Execution Error - Variable Get %d.%s(%d, %d)",
             ScopeForMessage(ctx, scope), name, ref.id, ref.index);
  }
}

}  // namespace

namespace {

// A null write target for the span of a member read, as the general read's
// (a routine copying a reference into the result then takes no barrier):
// pushed only when the top is not null already.
class NullWriteTarget {
 public:
  // Remembers whether this object pushed a target, so the destructor pops its own entry and never
  // one that was there before.
  NullWriteTarget() : pushed_(!GC_TopWriteTargetIsNull()) {
    if (pushed_) GC_PushWriteTarget(nullptr);
  }
  ~NullWriteTarget() {
    if (pushed_) GC_PopWriteTarget();
  }
  // A copy would carry the same pushed_ and pop the target a second time.
  NullWriteTarget(const NullWriteTarget&) = delete;
  NullWriteTarget& operator=(const NullWriteTarget&) = delete;

 private:
  bool pushed_;
};

}  // namespace

// Writes the value at slot_at and returns that address as the new stack top. The caller decides
// whether it is a new item or replaces the one the object came from.
uint8_t* PushBuiltInMember(CScriptObject* object, int32_t id, int32_t scope, uint8_t* slot_at,
                           VMExecContext* ctx) {
  const NullWriteTarget write_target;
  Variable_SetNoInstance(false);
  Array_ClearIndexError();
  RValue result;
  // A getter may report success without writing anything; the unset start makes that case visible
  // to the test below.
  RValue_SetUnset(&result);
  // Variable_GetByIndex of a built-in row.
  const BuiltInVariable* const row = Variable_BuiltIn_Row(id);
  const bool ok = row != nullptr && row->getter != nullptr &&
                  row->getter(Variable_BuiltIn_Self(object), kNoIndex, &result);
  if (!ok || (result.kind & KIND_MASK) == VALUE_UNSET) [[unlikely]] {
    return PushMemberReadFailed(result, ok, id, scope, slot_at, ctx);
  }
  result.flags = 0;
  Store_Value(slot_at, result);
  return slot_at;
}

// Reports the failure and still stores an item, so the stack has the depth the next instruction
// expects if VM_Error returns. The reference is rebuilt from scope and id alone, and its other
// fields keep their defaults.
uint8_t* PushMemberReadFailed(RValue result, bool ok, int32_t id, int32_t scope,
                              uint8_t* slot_at, VMExecContext* ctx) {
  VarRef ref;
  ref.scope = scope;
  ref.id = id;
  ReportFailedRead(ctx, ref, result, ok);
  result.flags = 0;
  Store_Value(slot_at, result);
  return slot_at;
}

uint8_t* PushClassPropertyMember(CScriptObject* object, const RValue* property, int32_t id,
                                 int32_t scope, uint8_t* slot_at, VMExecContext* ctx) {
  // A non-null return means the value has already been stored at slot_at. Otherwise the general
  // getter call below does the work.
  if (uint8_t* const pushed = PushNativeClassProperty(object, property, slot_at)) return pushed;
  const NullWriteTarget write_target;
  Variable_SetNoInstance(false);
  Array_ClearIndexError();
  RValue result;
  RValue_SetUnset(&result);
  {
    // The braces end this scope straight after the getter, before any report or store runs.
    const ArrayContainerScope container(object->m_prototype);
    Property_CallGetter(property, &result, object, ARRAY_INDEX_NONE);
  }
  if ((result.kind & KIND_MASK) == VALUE_UNSET) [[unlikely]] {
    // The getter did run, so ok is passed as true and the unset value is reported as "not set
    // before reading it".
    return PushMemberReadFailed(result, true, id, scope, slot_at, ctx);
  }
  result.flags = 0;
  Store_Value(slot_at, result);
  return slot_at;
}

namespace {

// push.v self.x, other.x or stacktop.x of the form PushOwnMember takes, of a
// member that the object's class gives through a property object of its
// direct prototype (ClassBinding_MemberProperty): PushClassPropertyMember,
// without decoding the reference again or searching the chain. Null, having
// changed nothing, for anything else.
uint8_t* PushClassProperty(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExecContext* ctx) {
  // Checked first because the next line reads the operand, which an instruction without one does
  // not have.
  if (!Instr_HasOperand(word)) return nullptr;
  const uint32_t bits = Load_U32(operand);
  if (!IsOwnMemberForm(bits)) return nullptr;
  const int32_t scope = Instr_Immediate(word);
  const int32_t id = static_cast<int32_t>(bits & VARREF_ID_MASK);
  CScriptObject* object;
  // For self and other the result is a new item, 16 bytes below sp as the stack grows down. The
  // stacktop form changes this to sp, so the result overwrites the struct and the depth stays the
  // same.
  uint8_t* slot_at = sp - 16;
  if (scope == SCOPE_SELF) {
    object = VM_Self(ctx);
  } else if (scope == SCOPE_OTHER) {
    object = VM_Other(ctx);
  } else if (scope == SCOPE_STACKTOP && Load_KindWord(sp) == VALUE_OBJECT) {
    object = static_cast<CScriptObject*>(Load_Ptr(sp));  // a struct value: no reference to release
    slot_at = sp;
  } else {
    return nullptr;
  }
  const RValue* const property = ClassBinding_MemberProperty(object, id);
  if (property == nullptr) return nullptr;
  return PushClassPropertyMember(object, property, id, scope, slot_at, ctx);
}

}  // namespace

// Tries the two short paths first, then decodes the reference, reads by scope, reports, releases
// the stack's operands and stores the result. The short paths must return null without having
// changed anything, since the general path starts again from the same sp and operand.
uint8_t* PushVariable(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExecContext* ctx) {
  if (uint8_t* const done = PushOwnMember(word, sp, operand, ctx)) return done;
  if (uint8_t* const done = PushClassProperty(word, sp, operand, ctx)) return done;
  WriteTargetScope write_target(nullptr);
  VarRef ref;
  sp = DecodeVarRef(word, operand, sp, &ref);
  // A scope taken from the stack may name a target there too: the load-time
  // check cannot see it, so the items are counted here.
  if (!StackScopeFits(ref.scope, 0, sp, ctx)) {
    VM_Error(ctx, "Push :: Execution Error - scope %d without its target on the stack", ref.scope);
    return sp;
  }

  RValue target;
  RValue key;
  uint8_t* slot;
  if (ref.scope == SCOPE_STACKTOP) {
    // Copied out before the read, because the result is later written over this same item.
    target = Load_Value(sp);
    slot = sp;
  } else if (ref.scope == SCOPE_ELEMENT) {
    target = Load_Value(sp);  // the container
    key = Load_Value(sp + 16);
    // The container is at sp and the key 16 bytes above it. The result takes the key's place, so
    // two items become one and the returned top is 16 higher than before the read.
    slot = sp + 16;
  } else {
    slot = sp - 16;
  }
  // Both states are shared and outlive a read, so they are cleared right before it for
  // ReportFailedRead to see this read's failures alone.
  Variable_SetNoInstance(false);
  Array_ClearIndexError();
  RValue result;
  RValue_SetUnset(&result);

  ReadOutcome outcome;
  if (ref.scope == SCOPE_STACKTOP) {
    outcome = ReadFromValue(ctx, ref, target, &result);
  } else if (ref.scope == SCOPE_ELEMENT) {
    outcome = ReadElement(ctx, ref, target, key, &result);
  } else {
    outcome = ReadByScope(ctx, ref, &result);
  }
  if (!outcome.done) ReportFailedRead(ctx, ref, result, outcome.ok);

  // The stack's own copies of the target, the container and the key are
  // released now that the result replaces them.
  if (ref.scope == SCOPE_STACKTOP || ref.scope == SCOPE_ELEMENT) {
    // Released after the read, not before: this may be the last reference to the array or object
    // the read worked through. The scope test matters too, as target is not loaded for other
    // scopes.
    if (RValue_IsRefKind(target.kind)) RValue_Free(&target);
  }
  if (ref.scope == SCOPE_ELEMENT && RValue_IsRefKind(key.kind)) RValue_Free(&key);
  // An element read that ended in a raised error pushes undefined instead of an unset value.
  if (outcome.done && (result.kind & KIND_MASK) == VALUE_UNSET && ref.scope == SCOPE_ELEMENT) {
    RValue_SetUndefined(&result);
  }
  result.flags = 0;
  Store_Value(slot, result);
  return slot;
}

}  // namespace vm

// A short path for arguments that hold plain values. Nothing is changed until the value is known
// to be plain, so PushVariable can still be given the original sp.
uint8_t* DoPushArgument(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExecContext* ctx) {
  using namespace vm;
  const int32_t id = static_cast<int32_t>(Load_U32(operand) & VARREF_ID_MASK);
  const RValue* arg = nullptr;
  // An id below 256 has a zero depth byte and is itself the slot. Id 258 means slot 2 one function
  // out, so it leaves arg null and takes the general read.
  if (Instr_Immediate(word) == SCOPE_ARGUMENT_SLOT) {
    // Depth 0: the slot of the running function's argument area.
    if (id < 256 && id < VM_Argc(ctx) && VM_Arguments(ctx) != nullptr) arg = VM_Arguments(ctx) + id;
  } else {
    // argumentN, read as its getter reads it: from the argument globals.
    arg = ArgumentRowSlot(id);
    // A marked id is read from the globals, so the argument row must not answer for it.
    if (arg != nullptr && Variable_Global_IsMarked(id) != 0) arg = nullptr;
  }
  // Plain values only: references, properties and unset values take the
  // general read with its reports.
  const uint32_t kind = arg != nullptr ? arg->kind : VALUE_UNSET;
  // A null arg was given the unset kind above, which is not plain. Past this test arg is therefore
  // not null and can be read without another check.
  if (!IsPlainValue(kind)) [[unlikely]] {
    return PushVariable(word, sp, operand, ctx);
  }
  Variable_SetNoInstance(false);
  Array_ClearIndexError();
  sp -= 16;
  // The payload is copied without taking a reference, which is right for plain kinds alone.
  Store_Fields(sp, arg->v64, 0, kind);
  return sp;
}

// Clears the index error first so that an old one is not blamed for this read. On failure the
// array error is preferred, then the missing instance, then the general message, and false is
// returned if the raise comes back.
bool VM_GetTargetVariable(int32_t target, int32_t id, int32_t array_index, RValue* result) {
  Array_ClearIndexError();
  if (Variable_GetFromTarget(target, id, array_index, result)) return true;
  const ArrayState& arrays = Array_State();
  if (arrays.indexError) {
    Error_Raise("Variable Index [%d] out of range [%d] - %d.%d(%d,%d)", arrays.indexErrorIndex,
                arrays.indexErrorLength, target, id, id, array_index);
  } else if (Variable_GetNoInstance()) {
    Error_Raise("Unable to find any instance for object index '%d' name '%s'", target,
                Instances_ObjectNameOrUndefined(target));
  } else {
    VMExecContext* ctx = VM_CurrentContext();
    // There may be no running context; the target is then shown as it was passed in.
    const int32_t shown = ctx != nullptr ? vm::ScopeForMessage(ctx, target) : target;
    Error_Raise("Variable Get %d (%d, %d)", shown, id, array_index);
  }
  return false;
}
