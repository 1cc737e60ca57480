// Pop: the store into a variable by scope, the swap form, and the prepared
// fast store into a local (DoPopLocalFast).
#include <cstdio>
#include <cstring>

#include "value/class_binding.h"
#include "value/error.h"
#include "value/exception.h"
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
#include "vm/interpreter_stack.h"
#include "vm/push_pop_internal.h"
#include "vm/rollback_write_guard.h"
#include "vm/variable_access.h"
#include "vm/variable_names.h"
#include "vm/variables.h"
#include "vm/vm_error.h"

namespace {

using vm::VarRef;

// What a store leaves.
struct StoreOutcome {
  bool ok = true;          // false: "Variable set failed"
  bool reported = false;   // a message was given already; no further report
  bool push_bool = false;  // the delete form's answer is pushed
  // Read only when push_bool is set.
  bool answer = false;
};

// The values a store took off the stack (the value, and the target and key
// of the element forms), released when the store ends: also when a setter
// raises an error, as nothing on the stack holds them any more.
template <int N>
class TakenValues {
 public:
  template <typename... V>
  explicit TakenValues(V*... values) : values_{values...} {}
  ~TakenValues() {
    // The kind is tested when the scope ends, so a value that was never filled, or that a setter
    // turned into a plain one, is left alone.
    for (RValue* v : values_) {
      if (RValue_IsRefKind(v->kind)) RValue_Free(v);
    }
  }
  // A copy would release the same values a second time.
  TakenValues(const TakenValues&) = delete;
  TakenValues& operator=(const TakenValues&) = delete;

 private:
  // Pointers rather than copies, so the values can be filled after this object is built. They must
  // be declared before it in order to outlive it.
  RValue* values_[N];
};

// The value of a pop by type 2. False for a type the form does not allow.
bool TakeValue(uint32_t type1, uint32_t type2, uint8_t** sp, RValue* value, bool* is_delete) {
  *is_delete = false;
  switch (type2) {
    case vm::TYPE_DOUBLE:
      RValue_SetReal(value, vm::Load_F64(*sp));
      *sp += 8;
      return true;
    case vm::TYPE_INT:
      // An integer item is stored as a real. Only the long case below can keep an integer kind.
      RValue_SetReal(value, vm::Load_I32(*sp));
      *sp += 4;
      return true;
    case vm::TYPE_BOOL:
      RValue_SetBool(value, vm::Load_I32(*sp) != 0);
      *sp += 4;
      return true;
    case vm::TYPE_VARIABLE:
      *value = vm::Load_Value(*sp);
      *sp += 16;
      return true;
    case vm::TYPE_STRING:
      // The stack's reference moves into the value without a new one being taken, so whoever holds
      // the value now has to release it.
      value->pRefString = static_cast<RefString*>(vm::Load_Ptr(*sp));
      value->flags = 0;
      value->kind = VALUE_STRING;
      *sp += 8;
      return true;
    case vm::TYPE_LONG:
      // With type 1 int the long is turned into a double, which cannot hold every integer above
      // 2^53. With type 1 variable it stays a 64-bit integer.
      if (type1 == vm::TYPE_INT) {
        RValue_SetReal(value, static_cast<double>(vm::Load_I64(*sp)));
      } else {
        RValue_SetInt64(value, vm::Load_I64(*sp));
      }
      *sp += 8;
      return true;
    case vm::TYPE_NONE:
      if (type1 != vm::TYPE_VARIABLE) return false;
      *is_delete = true;
      // The delete form has no value item, so sp does not move and the value holds nothing to
      // release.
      RValue_SetUndefined(value);
      return true;
    case vm::TYPE_UNDEFINED:
      if (type1 != vm::TYPE_VARIABLE) return false;
      RValue_SetUndefined(value);
      return true;
    default:
      // sp is left where it was, and Pop turns the false into its error report.
      return false;
  }
}

const char* TargetName(VMExecContext* ctx, int32_t scope) {
  return Variable_GetTargetName(VM_Self(ctx), VM_Other(ctx), scope);
}

// Replaces a value held at an (unaligned) stack address.
void AssignAt(uint8_t* at, const RValue& value, CScriptObject* self, int32_t index) {
  // The set works on an aligned local copy. It may change the kind and the payload, so the copy
  // has to be written back or the slot would keep its old bits.
  RValue held = vm::Load_Value(at);
  RValue_SetElement(&held, &value, self, index);
  vm::Store_Value(at, held);
}

StoreOutcome StoreArgumentSlot(VMExecContext* ctx, const VarRef& ref, const RValue& value,
                               bool is_delete) {
  StoreOutcome out;
  // The id packs two bytes, the slot in the low one and the depth in the next: 0x0203 is slot 3 at
  // depth 2. Depth 0 is the running function.
  const int32_t slot = ref.id & 0xFF;
  const int32_t depth = (ref.id >> 8) & 0xFF;
  if (is_delete) {
    // An argument slot is never deleted: the answer pushed is false and the slot keeps its value.
    out.push_bool = true;
    return out;
  }
  if (depth == 0) {
    // The slot must lie inside the running function's argument area.
    if (slot >= VM_Argc(ctx) || VM_Arguments(ctx) == nullptr) {
      out.ok = false;
      return out;
    }
    AssignAt(reinterpret_cast<uint8_t*>(VM_Arguments(ctx)) + 16 * slot, value, VM_Self(ctx),
             vm::kNoIndex);
    return out;
  }
  RValue* target = vm::EnclosingArgumentSlot(ctx, slot, depth);
  if (target == nullptr) {
    // VM_Error has told the cause already, so the outcome is marked as reported and Pop does not
    // add a second message.
    VM_Error(ctx, "Unable to find any instance for argument scope '%d / %d'", slot, depth);
    out.reported = true;
    return out;
  }
  RValue_SetElement(target, &value, VM_Self(ctx), vm::kNoIndex);
  return out;
}

StoreOutcome StoreArguments(VMExecContext* ctx, const VarRef& ref, const RValue& value) {
  StoreOutcome out;
  const int32_t argument_id = Variable_BuiltIn_ArgumentId();
  // Ids below the argument id name no argument, and the store fails.
  if (ref.id < argument_id) {
    out.ok = false;
    return out;
  }
  const bool whole = ref.id == argument_id;
  // The argument id itself takes the slot from the index. The ids after it name one slot each, so
  // argument_id + 1 gives n = 0 and argument_id + 3 gives n = 2.
  const int32_t n = whole ? ref.index : ref.id - argument_id - 1;
  if (n < 0 || n >= VM_Argc(ctx) || VM_Arguments(ctx) == nullptr) {
    out.ok = false;
    return out;
  }
  // In the whole form the index is already spent on choosing the slot, so the value replaces that
  // slot. Otherwise the index still applies, inside the chosen argument.
  AssignAt(reinterpret_cast<uint8_t*>(VM_Arguments(ctx)) + 16 * n, value, VM_Self(ctx),
           whole ? vm::kNoIndex : ref.index);
  return out;
}

StoreOutcome StoreOnValue(VMExecContext* ctx, const VarRef& ref, const RValue& target,
                          RValue* value, bool is_delete) {
  StoreOutcome out;
  const uint32_t kind = target.kind & KIND_MASK;
  // Deleting from an unset target is a reference error. On other targets the delete form changes
  // nothing and pushes no answer.
  if (is_delete && kind == VALUE_UNSET) {
    JS_ThrowReferenceError("Cannot find variable to delete");
    out.reported = true;
    return out;
  }
  if (is_delete) return out;  // no value to delete with on this scope
  // A string is kept out of this branch even if IsTargetKind accepts it, so its text is not turned
  // into a target number.
  if (kind != VALUE_STRING && vm::IsTargetKind(kind)) {
    out.ok = Variable_SetOnTarget(vm::ValueToTarget(target), ref.id, ref.index, value);
    return out;
  }
  if (CScriptObject* object = vm::ValueAsObject(target)) {
    out.ok = Variable_SetByIndex(object, ref.id, ref.index, value);
    return out;
  }
  // The target is neither a target number nor an object. The raised error already names the
  // variable, so no "set failed" report follows.
  Error_Raise("Variable %s.%s(%d, %d) cannot be resolved.", TargetName(ctx, ref.scope),
              vm::NameForMessage(ref.id), ref.id, ref.index);
  out.reported = true;
  return out;
}

// A member store by a name computed at run time: an accessor held in the
// struct's own slot gets its setter called; any other member is put through
// the property model (attribute rules, accessors up the chain, silent when
// the store is not allowed).
void PutMember(CScriptObject* object, const char* name, const RValue& value) {
  const int32_t id = Variable_FindIdByName(name);
  // A name without an id cannot be looked up in the slots and goes straight to the property model.
  if (id >= 0) {
    const RValue* slot = vm::Variable_OwnSlot(object, id, false);
    if (slot != nullptr && JS_IsAccessorMember(slot)) {
      JS_CallSetter(object, &value, slot);
      // Returning here keeps the property model from handling the same store again after the
      // setter has run.
      return;
    }
  }
  JS_PutProperty(object, &value, name);
}

StoreOutcome StoreElement(VMExecContext* ctx, const VarRef& ref, RValue* container,
                          const RValue& key, const RValue& value, bool is_delete) {
  StoreOutcome out;
  const uint32_t kind = container->kind & KIND_MASK;
  if (is_delete && kind == VALUE_UNSET) {
    JS_ThrowReferenceError("Cannot find variable to delete");
    out.reported = true;
    return out;
  }
  if (kind == VALUE_ARRAY) {
    // Array elements are not removed by the delete form: it answers false and leaves the array as
    // it is.
    if (is_delete) {
      out.push_bool = true;
      return out;
    }
    // For an array the key is converted to an integer index. Other containers use the key as a
    // member name further down.
    RValue_SetElement(container, &value, nullptr, vm::ValueToTarget(key));
    return out;
  }
  CScriptObject* object = vm::ValueAsObject(*container);
  if (object == nullptr) {
    Error_Raise("Variable %s[%s](%d, %d) cannot be resolved.", TargetName(ctx, ref.scope),
                vm::NameForMessage(ref.id), ref.id, ref.index);
    out.reported = true;
    return out;
  }
  // name may point into this buffer, so the buffer has to stay in scope until the last use of
  // name.
  char buffer[64];
  const char* name = nullptr;
  if (!vm::KeyToText(key, buffer, sizeof(buffer), &name)) {
    Error_Raise("could not convert array-style access key to a string");
    out.reported = true;
    return out;
  }
  if (is_delete) {
    RValue answer;
    // The answer starts as false, which is also the result for an object without an
    // m_deleteProperty hook.
    RValue_SetBool(&answer, false);
    if (object->m_deleteProperty != nullptr) object->m_deleteProperty(object, &answer, name, false);
    out.push_bool = true;
    // Only a bool that is not zero counts as true. An answer of another kind is read as false.
    out.answer = (answer.kind & KIND_MASK) == VALUE_BOOL && answer.val != 0.0;
    return out;
  }
  PutMember(object, name, value);
  return out;
}

// Stores by the scope number for targets that were not taken from the stack. The plain returns
// leave ok set, so a store dropped there gives no message and, for the delete form, pushes
// nothing.
StoreOutcome StoreByScope(VMExecContext* ctx, const VarRef& ref, RValue* value, bool is_delete) {
  StoreOutcome out;
  switch (ref.scope) {
    case vm::SCOPE_SELF:
    case vm::SCOPE_OTHER:
      if (is_delete) return out;
      out.ok = Variable_SetByIndex(ref.scope == vm::SCOPE_SELF ? VM_Self(ctx) : VM_Other(ctx), ref.id,
                                   ref.index, value);
      return out;
    case vm::SCOPE_GLOBAL:
      if (!is_delete) Variable_Global_Set(ref.id, ref.index, value);
      return out;
    case vm::SCOPE_BUILTIN:
      if (is_delete) return out;
      // The order of the tests matters: a marked id goes to the global store even if its number
      // lies in the range of the built-in table. Ids outside that range are stored as members of
      // self.
      if (Variable_Global_IsMarked(ref.id) != 0) {
        Variable_Global_Set(ref.id, ref.index, value);
      } else if (ref.id >= Variable_BuiltIn_InstanceCount() && ref.id < 10000) {
        const BuiltInVariable* row = Variable_BuiltIn_Row(ref.id);
        if (row == nullptr || row->setter == nullptr) {
          Error_Raise("unable to set built in variable %s\n", vm::NameForMessage(ref.id));
          out.ok = false;
        } else {
          out.ok = Variable_BuiltIn_SetDirect(VM_Self(ctx), ref.id, ref.index, value);
        }
      } else {
        out.ok = Variable_SetByIndex(VM_Self(ctx), ref.id, ref.index, value);
      }
      return out;
    case vm::SCOPE_LOCAL: {
      CScriptObject* locals = VM_Locals(ctx);
      if (!vm::HasSlots(locals)) {
        out.push_bool = is_delete;  // false without a locals struct
        return out;
      }
      RValue* slot = vm::LocalSlot(locals, ref.id);
      // Without a slot for this local the value is dropped with no report.
      if (slot == nullptr) return out;
      if (is_delete) {
        out.push_bool = true;
        // The local itself is not touched. The answer only tells whether it already holds
        // undefined.
        out.answer = (slot->kind & KIND_MASK) == VALUE_UNDEFINED;
        return out;
      }
      // The struct that owns the slot has to be the write target while the element is set. The
      // scope object ends this on every way out.
      WriteTargetScope write_target(locals);
      RValue_SetElement(slot, value, locals, ref.index);
      return out;
    }
    case vm::SCOPE_LOCAL_OR_SELF:
      if (is_delete) return out;
      // A marked id belongs to the global store, and any other id is a member of self.
      if (Variable_Global_IsMarked(ref.id) != 0) {
        Variable_Global_Set(ref.id, ref.index, value);
      } else {
        out.ok = Variable_SetByIndex(VM_Self(ctx), ref.id, ref.index, value);
      }
      return out;
    case vm::SCOPE_ARGUMENT_SLOT:
      return StoreArgumentSlot(ctx, ref, *value, is_delete);
    case vm::SCOPE_ARGUMENTS:
      if (is_delete) return out;
      return StoreArguments(ctx, ref, *value);
    case vm::SCOPE_STATIC: {
      if (is_delete) return out;
      CScriptObject* statics = vm::RunningStaticStruct(ctx);
      if (statics == nullptr) return out;  // no running code: dropped
      // Statics without slots take the general setter. With slots the value is written straight
      // into the struct's own slot, under its write target.
      if (!vm::HasSlots(statics)) {
        out.ok = Variable_SetByIndex(statics, ref.id, ref.index, value);
        return out;
      }
      RValue* slot = vm::Variable_OwnSlot(statics, ref.id, true);
      if (slot == nullptr) return out;
      WriteTargetScope write_target(statics);
      RValue_SetElement(slot, value, statics, ref.index);
      return out;
    }
    case vm::SCOPE_ALL:
    case vm::SCOPE_NOONE:
    case vm::SCOPE_INSTANCE_11:
    case vm::SCOPE_INSTANCE_12:
    case vm::SCOPE_NOTHING:
      VM_Error(ctx, "Pop :: Execution Error - Variable references invalid object (%d).%s",
               ref.scope, vm::NameForMessage(ref.id));
      out.reported = true;
      return out;
    default:
      // Scopes below SCOPE_STATIC that have no case of their own are refused. The remaining
      // numbers are taken as targets and passed to Variable_SetOnTarget.
      if (ref.scope < vm::SCOPE_STATIC) {
        VM_Error(ctx, "Pop :: Execution Error - Variable references invalid object (%d).%s",
                 ref.scope, vm::NameForMessage(ref.id));
        out.reported = true;
        return out;
      }
      if (is_delete) return out;
      out.ok = Variable_SetOnTarget(ref.scope, ref.id, ref.index, value);
      return out;
  }
}

// Turns a store's outcome and the shared array index error into at most one message. That error
// state outlives a single store, so callers clear it before they store.
void ReportFailedStore(VMExecContext* ctx, const VarRef& ref, const StoreOutcome& out) {
  const ArrayState& arrays = Array_State();
  if (!arrays.indexError && out.ok) return;  // nothing to report
  const char* name =
      ref.scope == vm::SCOPE_GLOBAL ? vm::GlobalNameForMessage(ref.id) : vm::NameForMessage(ref.id);
  // An index error comes first and is reported even when ok is true, as an element store gives no
  // result of its own.
  if (arrays.indexError) {
    VM_Error(ctx, "Pop :: Execution Error - Variable Index [%d] out of range [%d] - %d.%s(%d,%d)",
             ref.Shown(arrays.indexErrorIndex), arrays.indexErrorLength, ref.scope, name, ref.id,
             ref.Shown(ref.index));
  } else if (!out.ok) {
    // While the read-only depth is above zero, the reason kept with it replaces the guess about a
    // read only variable.
    if (Rollback_ReadOnlyDepth > 0) {
      VM_Error(ctx, "Pop :: Execution Error - Variable set failed %s. %s", name,
               Rollback_ReadOnlyReason);
    } else {
      VM_Error(ctx, "Pop :: Execution Error - Variable set failed %s - read only variable?", name);
    }
  }
}

// The swap form: the top item (width by type 2) moves d bytes deeper.
uint8_t* Swap(uint32_t word, uint8_t* sp, VMExecContext* ctx) {
  const int32_t width = static_cast<int32_t>(VM_StackSlotSize(vm::Instr_Type2(word)));
  const int32_t imm = vm::Instr_Immediate(word);
  // Both bytes of the immediate are signed counts of 4-byte units. 0x0102 gives a distance of 8
  // bytes and a final move of 4.
  const int32_t distance = static_cast<int8_t>(imm & 0xFF) * 4;
  const int32_t move = static_cast<int8_t>((imm >> 8) & 0xFF) * 4;
  if (width > 0 && distance > 0) {
    // The item and the bytes it passes over must end at or before ctx->frame, otherwise the copy
    // would reach into the frame.
    if (sp + width + distance > ctx->frame) {
      VM_Error(ctx, "Pop :: Execution Error - swap of %d bytes past the stack of %s", distance,
               VM_CodeName(ctx) != nullptr ? VM_CodeName(ctx) : "<unknown>");
      return sp;
    }
    // Room for a 16-byte variable, the widest item on the stack here.
    uint8_t saved[16];
    std::memcpy(saved, sp, static_cast<size_t>(width));
    // The two ranges can overlap, hence memmove. With width 4 and distance 8, bytes 4 to 11 go
    // down to 0 to 7 and the saved item lands at 8 to 11.
    std::memmove(sp, sp + width, static_cast<size_t>(distance));
    std::memcpy(sp + distance, saved, static_cast<size_t>(width));
  }
  // The move applies even when the width or distance is zero and nothing was swapped.
  return sp + move;
}

// pop.v.v self.x or other.x of the form PopOwnMember takes, into a member
// that the object's class gives through a property object of its direct
// prototype (ClassBinding_MemberProperty): vm::PopClassPropertyMember,
// without decoding the reference again. Null, having changed nothing, for
// anything else.
uint8_t* PopClassProperty(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExecContext* ctx) {
  if (!vm::Instr_HasOperand(word)) return nullptr;
  const uint32_t bits = vm::Load_U32(operand);
  if (!vm::IsOwnMemberForm(bits)) return nullptr;
  const int32_t scope = vm::Instr_Immediate(word);
  const int32_t id = static_cast<int32_t>(bits & vm::VARREF_ID_MASK);
  CScriptObject* const object =
      scope == vm::SCOPE_SELF ? VM_Self(ctx) : (scope == vm::SCOPE_OTHER ? VM_Other(ctx) : nullptr);
  RValue* const property = ClassBinding_MemberProperty(object, id);
  // Nothing has been popped up to here, so Pop can go on with the same sp.
  if (property == nullptr) return nullptr;
  return vm::PopClassPropertyMember(object, property, id, scope, sp, ctx);
}

}  // namespace

// Tries the two quick member forms first, then the swap, and last the general store: take the
// items off, store by scope, report, and push an answer if there is one. Returns the new sp.
uint8_t* Pop(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExecContext* ctx) {
  const uint32_t type1 = vm::Instr_Type1(word);
  const uint32_t type2 = vm::Instr_Type2(word);
  if (type1 == vm::TYPE_VARIABLE && type2 == vm::TYPE_VARIABLE) {
    if (uint8_t* const done = vm::PopOwnMember(word, sp, operand, ctx)) return done;
    if (uint8_t* const done = PopClassProperty(word, sp, operand, ctx)) return done;
  }
  if (type1 == vm::TYPE_IMMEDIATE) return Swap(word, sp, ctx);
  if (type1 != vm::TYPE_INT && type1 != vm::TYPE_VARIABLE) {
    VM_Error(ctx, "Pop :: Execution Error - Instruction malformed");
    return sp;
  }

  RValue value;
  RValue target;
  RValue key;
  // All three must hold a kind that owns nothing before taken is built, as the early returns below
  // run its destructor on values that were never filled.
  RValue_SetUndefined(&value);
  RValue_SetUndefined(&target);
  RValue_SetUndefined(&key);
  const TakenValues<3> taken(&value, &target, &key);
  bool is_delete = false;
  bool value_ok = true;
  // With type 1 int the value lies on top and comes off before the reference is decoded. With type
  // 1 variable it lies below the target and is taken last.
  if (type1 == vm::TYPE_INT) value_ok = TakeValue(type1, type2, &sp, &value, &is_delete);

  VarRef ref;
  sp = vm::DecodeVarRef(word, operand, sp, &ref);
  // The value lies under the target when the reference came first.
  const size_t below = type1 == vm::TYPE_VARIABLE ? VM_StackSlotSize(type2) : 0;
  // This check has to come before the loads below, which would otherwise read past the items on
  // the stack. below adds the value that is still to be taken.
  if (!vm::StackScopeFits(ref.scope, below, sp, ctx)) {
    VM_Error(ctx, "Pop :: Execution Error - scope %d without its target on the stack", ref.scope);
    return sp;
  }
  if (ref.scope == vm::SCOPE_STACKTOP) {
    target = vm::Load_Value(sp);
    sp += 16;
  } else if (ref.scope == vm::SCOPE_ELEMENT) {
    target = vm::Load_Value(sp);
    // The element form has the target on top and the key 16 bytes deeper, 32 bytes together.
    key = vm::Load_Value(sp + 16);
    sp += 32;
  }
  if (type1 == vm::TYPE_VARIABLE) value_ok = TakeValue(type1, type2, &sp, &value, &is_delete);

  StoreOutcome out;
  // The value's type is judged only after the reference and target have come off the stack.
  // Nothing is stored then.
  if (!value_ok) {
    VM_Error(ctx, "Pop :: Execution Engine");
    out.reported = true;
  } else {
    if (ref.clear_configurable) value.flags &= ~RVFLAG_CONFIGURABLE;
    // An index error left by an earlier store would otherwise be blamed on this one.
    Array_ClearIndexError();
    if (ref.scope == vm::SCOPE_STACKTOP) {
      out = StoreOnValue(ctx, ref, target, &value, is_delete);
    } else if (ref.scope == vm::SCOPE_ELEMENT) {
      out = StoreElement(ctx, ref, &target, key, value, is_delete);
    } else {
      out = StoreByScope(ctx, ref, &value, is_delete);
    }
    if (!out.reported) ReportFailedStore(ctx, ref, out);
  }

  // The stack's own copies (the value, the target, the key) are released
  // on the way out (taken).
  if (out.push_bool) {
    // A bool owns nothing, so the pushed copy needs no release. Deleting an element takes off 32
    // bytes and puts back 16.
    RValue answer;
    RValue_SetBool(&answer, out.answer);
    sp -= 16;
    vm::Store_Value(sp, answer);
  }
  return sp;
}

uint8_t* vm::PopBuiltInMember(CScriptObject* object, int32_t id, int32_t scope, uint8_t* sp,
                              VMExecContext* ctx) {
  RValue value = vm::Load_Value(sp);
  // The guard covers the setter call and the report, so the value is released even if one of them
  // raises an error.
  const TakenValues<1> taken(&value);
  sp += 16;
  VarRef ref;
  ref.scope = scope;
  ref.id = id;
  Array_ClearIndexError();
  // Variable_SetByIndex of a built-in row.
  StoreOutcome out;
  const BuiltInVariable* const row = Variable_BuiltIn_Row(id);
  // The row must exist, be marked settable and have a setter. Otherwise the store fails and gets
  // the "set failed" report too.
  if (row != nullptr && row->settable && row->setter != nullptr) {
    out.ok = row->setter(Variable_BuiltIn_Self(object), ref.index, &value);
  } else {
    Error_Raise("unable to set built in variable %s\n", Variable_BuiltIn_GetName(id));
    out.ok = false;
  }
  ReportFailedStore(ctx, ref, out);
  return sp;
}

uint8_t* vm::PopClassPropertyMember(CScriptObject* object, RValue* property, int32_t id,
                                    int32_t scope, uint8_t* sp, VMExecContext* ctx) {
  // The native path gets the first try. A null result means the item is still on the stack for the
  // general setter call below.
  if (uint8_t* const popped = vm::PopNativeClassProperty(object, property, sp)) return popped;
  // The store owns the value taken off the stack; what the setter left in
  // it is released after the store.
  RValue value = vm::Load_Value(sp);
  const TakenValues<1> taken(&value);
  sp += 16;
  Array_ClearIndexError();
  {
    // The block ends the write target before the index error is looked at, so a report does not
    // run with the object still registered.
    const WriteTargetScope write_target(object);
    Property_CallSetter(property, &value, object, ARRAY_INDEX_NONE);
  }
  if (Array_State().indexError) [[unlikely]] {
    VarRef ref;
    ref.scope = scope;
    ref.id = id;
    // A setter call gives no success flag, so a default outcome is passed and only the index error
    // can be reported.
    ReportFailedStore(ctx, ref, StoreOutcome{});
  }
  return sp;
}

// Reports for a store that was made elsewhere. With ok true only a pending index error gives a
// message, so the index error must have been cleared before that store.
void vm::PopBuiltInMemberFailed(bool ok, int32_t id, int32_t scope, VMExecContext* ctx) {
  VarRef ref;
  ref.scope = scope;
  ref.id = id;
  StoreOutcome out;
  out.ok = ok;
  ReportFailedStore(ctx, ref, out);
}

namespace {

// Every other store of DoPopLocalFast, out of line so that the fast store
// stays a leaf. An index the element store refuses is reported as the
// general pop reports it.
[[gnu::noinline]] uint8_t* StoreLocal(uint8_t* sp, CScriptObject* locals, int32_t id,
                                      int32_t index, bool unheld_index, VMExecContext* ctx) {
  RValue value = vm::Load_Value(sp);
  Array_ClearIndexError();
  if (locals != nullptr) {
    // Push and pop of the write target are paired by hand here, so no return may be added between
    // them.
    GC_PushWriteTarget(locals);
    if (vm::HasSlots(locals)) {
      RValue* slot = vm::LocalSlot(locals, id);
      if (slot != nullptr) RValue_SetElement(slot, &value, locals, index);
    }
    GC_PopWriteTarget();
  }
  // The value is released before the report, since a report may unwind and skip what follows.
  // Without a locals struct or a slot this release is all that happens to the value.
  if (RValue_IsRefKind(value.kind)) RValue_Free(&value);
  if (Array_State().indexError) [[unlikely]] {
    VarRef ref;
    ref.scope = vm::SCOPE_LOCAL;
    ref.id = id;
    ref.index = index;
    ref.unheld_index = unheld_index;
    ReportFailedStore(ctx, ref, StoreOutcome{});
  }
  return sp + 16;
}

}  // namespace

// Takes off an optional 4-byte index, an optional 4-byte scope word and the 16-byte value, so 24
// bytes at most. The word is not examined, so the instruction must already be known to have this
// form.
uint8_t* DoPopLocalFast(uint32_t /*word*/, uint8_t* sp, const uint8_t* operand,
                        VMExecContext* ctx) {
  const uint32_t bits = vm::Load_U32(operand);
  int32_t index = vm::kNoIndex;
  bool unheld_index = false;
  if ((bits & vm::VARREF_NO_INDEX) == 0) {
    index = vm::Load_I32(sp);
    sp += 4;
    // An index that happens to equal the kNoIndex marker would turn an element store into a store
    // over the whole local. It is swapped for kUnheldIndex, and the flag remembers that for the
    // message.
    if (index == vm::kNoIndex) [[unlikely]] {
      index = vm::kUnheldIndex;
      unheld_index = true;
    }
  }
  if ((bits & vm::VARREF_SCOPE_IMM) == 0) sp += 4;  // a scope word, skipped
  CScriptObject* locals = VM_Locals(ctx);
  const int32_t id = static_cast<int32_t>(bits & vm::VARREF_ID_MASK);
  const uint32_t kind = vm::Load_KindWord(sp);

  // The common store: a plain value into an existing local that holds a
  // plain value, without an index. Nothing is released, no barrier runs and
  // no setter can be in the slot, so the value is copied as it stands.
  if (index == vm::kNoIndex && !RValue_IsRefKind(kind) && vm::HasSlots(locals)) {
    // A local without a slot yet is left to StoreLocal.
    if (RValue* slot = vm::FindOwnSlot(locals, id)) {
      // The old value is tested as well as the new one: overwriting a reference here would lose it
      // without a release.
      if (!RValue_IsRefKind(slot->kind)) {
        // The payload is copied as 64 raw bits, which fits every plain kind. Flags and kind must
        // go with it, or the bits would be read as the old kind.
        slot->v64 = vm::Load_Payload(sp);
        slot->flags = vm::Load_Flags(sp);
        slot->kind = kind;
        return sp + 16;
      }
    }
  }
  return StoreLocal(sp, locals, id, index, unheld_index, ctx);
}
