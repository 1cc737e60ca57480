// Helpers shared by the push and pop handlers (not an interface).
#pragma once

#include <cstddef>
#include <cstdint>

#include "value/class_binding.h"
#include "value/ref_array.h"
#include "value/rvalue.h"
#include "value/script_object.h"
#include "vm/builtin_variables.h"
#include "vm/bytecode.h"
#include "vm/interpreter.h"
#include "vm/interpreter_stack.h"
#include "vm/rollback_write_guard.h"
#include "vm/variable_names.h"
#include "vm/variables.h"

namespace vm {

// A decoded variable reference: scope, array index (kNoIndex for none), id
// (-1 without operand), and the two element-access flags.
struct VarRef {
  int32_t scope = 0;
  int32_t index = INT32_MIN;
  int32_t id = -1;
  bool for_write = false;           // bit 28
  bool grow = false;                // bits 31 and 28 together
  bool clear_configurable = false;  // pop: bit 28 clears flag 0x02 of the value
  // The stack's index was kNoIndex: index holds kUnheldIndex, and messages
  // show the index as it was given.
  bool unheld_index = false;

  // The index a message shows for `index` (the recorded or the decoded one).
  int32_t Shown(int32_t index) const { return unheld_index && index == kUnheldIndex ? kNoIndex : index; }
};

// Decodes the reference of a push or pop, popping the index and the scope
// from the stack as the operand asks. Returns the stack pointer past them.
uint8_t* DecodeVarRef(uint32_t word, const uint8_t* operand, uint8_t* sp, VarRef* ref);
// Whether the running function's part of the stack holds the target a stack
// scope takes (one variable for -9, two for -10) and `below` more bytes
// under it; true for other scopes.
bool StackScopeFits(int32_t scope, size_t below, const uint8_t* sp, const VMExecContext* ctx);

// True for a locals struct that can hold locals (one made with slots).
inline bool HasSlots(const CScriptObject* object) {
  return object != nullptr && object->m_slotCount > 0;
}

// The locals struct's slot for an id (direct slot, else found or created).
RValue* LocalSlot(CScriptObject* locals, int32_t id);

// An object's own slot for an id, or null (never creates): the direct slot
// when the object has a slot array covering the id, else its slot-map cell
// (looked at in its home slot first, where a small map mostly keeps it).
inline RValue* FindOwnSlot(CScriptObject* object, int32_t id) {
  if (object->m_directSlots != nullptr && id >= 0 && id < object->m_slotCount) {
    return &object->m_directSlots[id];
  }
  CSlotMap* map = object->m_slotMap;
  if (map == nullptr) return nullptr;
  if (map->entries != nullptr) [[likely]] {
    const uint32_t hash = CSlotMap::HashKey(id);
    const CSlotMap::Entry& home = map->entries[hash & map->mask];
    if (home.hash == hash && home.key == id) [[likely]]
      return home.value;
  }
  auto* entry = map->Find(id);
  return entry != nullptr ? entry->value : nullptr;
}

// The object a struct value, or a ptr value pointing at a live collected
// object, designates; null for anything else. A ptr is only believed when
// the object table holds it (ptr values also point at array elements).
CScriptObject* ValueAsObject(const RValue& v);

// Kinds that convert to an integer instance target (number, string, int32,
// int64, bool, ref), and the conversion.
bool IsTargetKind(uint32_t kind);
int32_t ValueToTarget(const RValue& v);

// The first instance a target designates; with `filter` instances flagged
// dead, deactivated or pending destruction are skipped.
CScriptObject* FirstInstance(VMExecContext* ctx, int32_t target, bool filter);

// The slot of an argument-scope reference with depth > 0 (slot in bits 0-7
// of the id, depth in bits 8-15), or null when a link or slot is missing.
RValue* EnclosingArgumentSlot(VMExecContext* ctx, int32_t slot, int32_t depth);

// A member key as text: strings as they are, every other kind by the script
// conversion to text (F_JS_ToString: 1.5 as "1.5", true as "true"). False
// when the conversion failed or a script exception is pending. `buffer`
// holds converted texts that fit, longer ones go to the frame string pool.
bool KeyToText(const RValue& key, char* buffer, size_t size, const char** text);

// The instance built-in count (Variable_BuiltIn_InstanceCount), read where
// it is used: the inline forms read it this way so that the compiler does
// not load it ahead at every dispatch of the loop (it is set at start-up).
inline int32_t InstanceBuiltInCount() {
  return __atomic_load_n(&vm::g_builtin_variables.instance_count, __ATOMIC_RELAXED);
}

// The slot-map cell of an id that is not in its home slot (FindOwnSlot's
// search past the home slot), or null; out of line, so that the loop's
// member forms keep no values of the search live around their common case.
[[gnu::noinline]] RValue* OwnMapCellPastHome(CScriptObject* object, int32_t id);

// FindOwnSlot of an object without direct slots, its home-slot probe always
// inline (the member forms below run it in the loop).
[[gnu::always_inline]] inline RValue* OwnMapCell(CScriptObject* object, int32_t id) {
  const CSlotMap* const map = object->m_slotMap;
  if (map == nullptr) return nullptr;
  if (map->entries != nullptr) [[likely]] {
    const uint32_t hash = CSlotMap::HashKey(id);
    const CSlotMap::Entry& home = map->entries[hash & map->mask];
    if (home.hash == hash && home.key == id) [[likely]]
      return home.value;
  }
  return OwnMapCellPastHome(object, id);
}

// The argument slot the built-in row `id` reads when it is one of argument0 ..
// argument15 (a row with that argument's own getter) and that argument is
// provided; null otherwise. The table's argument_base and argument_rows say
// which rows those are, read where they are used as InstanceBuiltInCount is.
inline const RValue* ArgumentRowSlot(int32_t id) {
  const uint32_t n = static_cast<uint32_t>(
      id - __atomic_load_n(&vm::g_builtin_variables.argument_base, __ATOMIC_RELAXED));
  if (n >= 16 ||
      ((__atomic_load_n(&vm::g_builtin_variables.argument_rows, __ATOMIC_RELAXED) >> n) & 1u) == 0 ||
      static_cast<int32_t>(n) >= VM_ArgumentCount() || VM_ArgumentPointer() == nullptr) {
    return nullptr;
  }
  return VM_ArgumentPointer() + n;
}

// A plain value (no reference, no property, set): pushed by copying it.
inline bool IsPlainValue(uint32_t kind) {
  return (kind & ~KIND_MASK) == 0 && kind != VALUE_UNSET && !RValue_IsRefKind(kind);
}

// The operand form of a member read or write the inline member forms take:
// no index, the scope in the word, not a write reference, no id on the stack.
inline bool IsOwnMemberForm(uint32_t bits) {
  constexpr uint32_t kForm = VARREF_NO_INDEX | VARREF_SCOPE_IMM | VARREF_WRITE_REF | VARREF_PLUS_ID;
  return (bits & kForm) == (VARREF_NO_INDEX | VARREF_SCOPE_IMM);
}

// The member id of the push.v or pop.v.v at `at`.
inline int32_t MemberId(const uint8_t* at) {
  return static_cast<int32_t>(Load_U32(at + 4) & VARREF_ID_MASK);
}

// The id of a built-in variable row of instances.
inline bool IsInstanceRowId(int32_t id) {
  return id < VARIABLE_ID_BUILTIN_LIMIT && id < InstanceBuiltInCount();
}
// The row of an id IsInstanceRowId accepts (a member id, never negative),
// without the table's bound test: the id lies below the instance count,
// which lies within the table's array. Rows freed since the count was taken
// are cleared ones (no getter, setter or in-place forms), which every user
// sends the general way, as it sends an id that is no row.
inline const BuiltInVariable& InstanceRow(int32_t id) { return vm::g_builtin_variables.rows[id]; }

// A built-in variable row of an instance: what the general read and store
// of a member of that object reach through the row's getter or setter.
inline bool IsInstanceBuiltIn(const CScriptObject* object, int32_t id) {
  return object != nullptr && IsInstanceRowId(id) && object->m_objectKind == OBJECT_KIND_INSTANCE;
}

// push.v self.x or other.x (scope in the word, no index, not a write
// reference; `scope` is the word's) of a built-in variable of the instance
// `object` (IsInstanceBuiltIn): what the general read does, without decoding
// the reference again. The row's value (or the report the general read
// makes of a failed one) goes to slot_at, which is returned.
uint8_t* PushBuiltInMember(CScriptObject* object, int32_t id, int32_t scope, uint8_t* slot_at,
                           VMExecContext* ctx);
// The end of that read, or of a class property's, when the getter failed
// (ok false) or left the result unset: the general read's report, then the
// result stored.
uint8_t* PushMemberReadFailed(RValue result, bool ok, int32_t id, int32_t scope, uint8_t* slot_at,
                              VMExecContext* ctx);

// pop.v.v self.x or other.x of the same form into a built-in variable of
// the instance `object` (IsInstanceBuiltIn, outside a managed rollback game):
// what the general store does (the row's setter, the refusal of a read-only
// row, the store's reports, the value's release). Returns sp past the value.
uint8_t* PopBuiltInMember(CScriptObject* object, int32_t id, int32_t scope, uint8_t* sp,
                          VMExecContext* ctx);
// The store's reports after a row's setter failed (ok false) or left an
// index error.
void PopBuiltInMemberFailed(bool ok, int32_t id, int32_t scope, VMExecContext* ctx);

// push.v self.x, other.x or stacktop.x (the form PushOwnMember takes) of a
// member that `object`'s class gives through `property`, the property
// object ClassBinding_MemberProperty found for id: the general read's steps
// for it (the flags reset, the getter run with the prototype as container
// and a null write target, the report of an unset result). The value goes
// to slot_at, which is returned.
uint8_t* PushClassPropertyMember(CScriptObject* object, const RValue* property, int32_t id,
                                 int32_t scope, uint8_t* slot_at, VMExecContext* ctx);

// pop.v.v self.x or other.x of that form into such a member: the general
// store's steps (the setter run under the object as write target, the
// report of an index error, the value's release). Returns sp past the value.
uint8_t* PopClassPropertyMember(CScriptObject* object, RValue* property, int32_t id,
                                int32_t scope, uint8_t* sp, VMExecContext* ctx);

// What a member read or store that did not run inline learnt of the
// object's own slot map: whether it holds an entry of the member's id
// (unknown when it gave up before looking). A class property is looked up
// in the prototype only when there is none (MemberPropertyAfter).
enum class OwnEntry : uint8_t { kUnknown, kAbsent, kPresent };

// ClassBinding_MemberProperty of the member once the own map's answer is
// known, without looking there again.
[[gnu::always_inline]] inline RValue* MemberPropertyAfter(CScriptObject* object, int32_t id, OwnEntry own) {
  if (own == OwnEntry::kAbsent) return ClassBinding_PrototypeProperty(object, id);
  if (own == OwnEntry::kPresent) return nullptr;
  return ClassBinding_MemberProperty(object, id);
}

// The cell the read of PushOwnMember copies once its object and member id
// are known (PushMemberCell), or null when that read does not run inline
// (*own then says what it found in the object's own slot map).
[[gnu::always_inline]] inline const RValue* MemberReadCell(CScriptObject* object, int32_t id,
                                                           OwnEntry* own) {
  if (object == nullptr || object->m_directSlots != nullptr) return nullptr;
  if (id < VARIABLE_ID_BUILTIN_LIMIT && id < InstanceBuiltInCount() &&
      object->m_objectKind == OBJECT_KIND_INSTANCE) {
    return nullptr;  // a built-in variable of an instance
  }
  const RValue* const cell = OwnMapCell(object, id);
  if (cell == nullptr) {
    *own = OwnEntry::kAbsent;
    return nullptr;
  }
  *own = OwnEntry::kPresent;
  const uint32_t kind = cell->kind;
  if (!IsPlainValue(kind)) {
    if (kind != VALUE_OBJECT ||
        (cell->pObj != nullptr && cell->pObj->m_objectKind == OBJECT_KIND_PROPERTY)) {
      return nullptr;
    }
  }
  return cell;
}

[[gnu::always_inline]] inline const RValue* MemberReadCell(CScriptObject* object, int32_t id) {
  OwnEntry own = OwnEntry::kUnknown;
  return MemberReadCell(object, id, &own);
}

// The flags a variable read resets.
[[gnu::always_inline]] inline void ClearReadFlags() {
  Variable_SetNoInstance(false);
  Array_ClearIndexError();
}

// That read's copy of the cell's value into slot_at, with the flags a
// variable read resets.
[[gnu::always_inline]] inline void CopyMemberCell(const RValue* cell, uint8_t* slot_at) {
  ClearReadFlags();
  Store_Fields(slot_at, cell->v64, 0, cell->kind);
}

// The cell of a member that the read of MemberReadCell would copy, for a
// member call: only a struct value (whether it is a property, the call's
// test of the method object tells: a property is none), or null.
[[gnu::always_inline]] inline const RValue* MemberMethodCell(CScriptObject* object, int32_t id) {
  if (object == nullptr || object->m_directSlots != nullptr) return nullptr;
  if (id < VARIABLE_ID_BUILTIN_LIMIT && id < InstanceBuiltInCount() &&
      object->m_objectKind == OBJECT_KIND_INSTANCE) {
    return nullptr;  // a built-in variable of an instance
  }
  const RValue* const cell = OwnMapCell(object, id);
  if (cell == nullptr || cell->kind != VALUE_OBJECT) return nullptr;
  return cell;
}

// The read of PushOwnMember once its object and member id are known: the
// member's value stored at slot_at; the new stack pointer (slot_at), or null
// having changed nothing.
[[gnu::always_inline]] inline uint8_t* PushMemberCell(CScriptObject* object, int32_t id,
                                                      uint8_t* slot_at, OwnEntry* own) {
  const RValue* const cell = MemberReadCell(object, id, own);
  if (cell == nullptr) return nullptr;
  CopyMemberCell(cell, slot_at);
  return slot_at;
}
[[gnu::always_inline]] inline uint8_t* PushMemberCell(CScriptObject* object, int32_t id,
                                                      uint8_t* slot_at) {
  OwnEntry own = OwnEntry::kUnknown;
  return PushMemberCell(object, id, slot_at, &own);
}

// push.v self.x, other.x or stacktop.x (scope in the word, no index, not a
// write reference) of a member that the object holds in a cell of its own:
// a plain value, or a struct that is no property. Then the general read
// (Variable_GetByIndex, RValue_GetElement) only copies the cell, the write
// target it pushes is null (so the copy's barrier does nothing) and the
// container it sets is put back: this does the same in place and returns
// the new stack pointer. Null for every other case, having changed nothing.
// (The fast loop's op table gives the form of each scope its own op when
// the operand has the form: PushMemberCell after the object is read.)
inline uint8_t* PushOwnMember(uint32_t word, uint8_t* sp, const uint8_t* operand,
                              VMExecContext* ctx) {
  if (!Instr_HasOperand(word)) return nullptr;
  const uint32_t bits = Load_U32(operand);
  if (!IsOwnMemberForm(bits)) return nullptr;
  const int32_t scope = Instr_Immediate(word);
  CScriptObject* object;
  uint8_t* slot_at;
  if (scope == SCOPE_SELF) {
    object = VM_Self(ctx);
    slot_at = sp - 16;
  } else if (scope == SCOPE_OTHER) {
    object = VM_Other(ctx);
    slot_at = sp - 16;
  } else if (scope == SCOPE_STACKTOP) {
    // The target a struct value (it owns no reference to release).
    if (Load_KindWord(sp) != VALUE_OBJECT) return nullptr;
    object = static_cast<CScriptObject*>(Load_Ptr(sp));
    slot_at = sp;
  } else {
    return nullptr;
  }
  return PushMemberCell(object, static_cast<int32_t>(bits & VARREF_ID_MASK), slot_at);
}

// A member of an instance that the fast stores leave to the general store:
// a built-in variable, or any member while the rollback write guard manages
// instances.
inline bool IsGuardedInstanceMember(const CScriptObject* object, int32_t id) {
  return object->m_objectKind == OBJECT_KIND_INSTANCE &&
         (Rollback_ManagedGame || (id < VARIABLE_ID_BUILTIN_LIMIT && id < InstanceBuiltInCount()));
}

// PopMemberCell of an item whose fields the caller has at hand (payload,
// flags, kind): the same checks and the same store.
[[gnu::always_inline]] inline uint8_t* PopMemberFields(CScriptObject* object, int32_t id,
                                                       uint8_t* sp, int64_t payload,
                                                       uint32_t flags, uint32_t kind,
                                                       OwnEntry* own) {
  if (object == nullptr || object->m_directSlots != nullptr) return nullptr;
  if (IsGuardedInstanceMember(object, id)) return nullptr;
  if (!IsPlainValue(kind)) return nullptr;
  RValue* const cell = OwnMapCell(object, id);
  *own = cell == nullptr ? OwnEntry::kAbsent : OwnEntry::kPresent;
  if (cell == nullptr || !IsPlainValue(cell->kind)) return nullptr;
  Array_ClearIndexError();
  cell->v64 = payload;
  cell->flags = flags;
  cell->kind = kind;
  return sp + 16;
}

[[gnu::always_inline]] inline uint8_t* PopMemberFields(CScriptObject* object, int32_t id,
                                                       uint8_t* sp, int64_t payload,
                                                       uint32_t flags, uint32_t kind) {
  OwnEntry own = OwnEntry::kUnknown;
  return PopMemberFields(object, id, sp, payload, flags, kind, &own);
}

// The write of PopOwnMember once its object and member id are known: the
// value at sp stored in the member's cell; the new stack pointer, or null
// having changed nothing.
[[gnu::always_inline]] inline uint8_t* PopMemberCell(CScriptObject* object, int32_t id,
                                                     uint8_t* sp, OwnEntry* own) {
  return PopMemberFields(object, id, sp, Load_Payload(sp), Load_Flags(sp), Load_KindWord(sp), own);
}
[[gnu::always_inline]] inline uint8_t* PopMemberCell(CScriptObject* object, int32_t id,
                                                     uint8_t* sp) {
  OwnEntry own = OwnEntry::kUnknown;
  return PopMemberCell(object, id, sp, &own);
}

// The cell of member `id` of `object` that a read of it (PushMemberCell)
// and a store back into it (PopMemberCell, the pop.v.v at pop_at) would both
// reach, when it holds a number: the read would push it and the store of a
// number would go into it. Null otherwise (the pop's member another one, a
// built-in variable or the write guard of an instance, any other cell).
[[gnu::always_inline]] inline RValue* MemberUpdateCell(CScriptObject* object, int32_t id,
                                                       const uint8_t* pop_at) {
  if (MemberId(pop_at) != id || object == nullptr || object->m_directSlots != nullptr) {
    return nullptr;
  }
  if (IsGuardedInstanceMember(object, id)) return nullptr;
  RValue* const cell = OwnMapCell(object, id);
  return cell != nullptr && cell->kind == VALUE_REAL ? cell : nullptr;
}

// pop.v.v self.x or other.x (scope in the word, no index, not a write
// reference) of a plain value into a cell of the object's own slot map that
// holds a plain value. Then the general store (Variable_SetByIndex,
// RValue_SetElement) only copies the value into the cell, its write target
// pushed and popped around a copy that needs no barrier: this does the same
// in place and returns the new stack pointer. Null for every other case
// (the rollback guard's managed instances among them), having changed nothing.
inline uint8_t* PopOwnMember(uint32_t word, uint8_t* sp, const uint8_t* operand,
                             VMExecContext* ctx) {
  if (!Instr_HasOperand(word)) return nullptr;
  const uint32_t bits = Load_U32(operand);
  if (!IsOwnMemberForm(bits)) return nullptr;
  const int32_t scope = Instr_Immediate(word);
  CScriptObject* const object =
      scope == SCOPE_SELF ? VM_Self(ctx) : (scope == SCOPE_OTHER ? VM_Other(ctx) : nullptr);
  return PopMemberCell(object, static_cast<int32_t>(bits & VARREF_ID_MASK), sp);
}

// The read of PushClassPropertyMember when the property has a native number
// read for the object's kind (ClassPropertyNative::readReal): that number at
// slot_at, with the flags a read resets; what the getter would give and
// nothing the general read would do besides. Returns slot_at, or null having
// changed nothing.
[[gnu::always_inline]] inline uint8_t* PushNativeClassProperty(CScriptObject* object,
                                                              const RValue* property,
                                                              uint8_t* slot_at) {
  const ClassPropertyNative* const native = ClassBinding_PropertyNative(property->pObj);
  if (native == nullptr || native->readReal == nullptr || object->m_objectKind != native->objectKind) {
    return nullptr;
  }
  ClearReadFlags();
  Store_Real(slot_at, native->readReal(object));
  return slot_at;
}

// The store of PopClassPropertyMember of a real when the property has a
// native store of reals for the object's kind (storeReal): that store, with
// the index error cleared as the general store clears it. Returns sp past
// the value, or null having changed nothing.
[[gnu::always_inline]] inline uint8_t* PopNativeClassProperty(CScriptObject* object,
                                                             const RValue* property, uint8_t* sp) {
  if (Load_Kind(sp) != VALUE_REAL) return nullptr;
  const ClassPropertyNative* const native = ClassBinding_PropertyNative(property->pObj);
  if (native == nullptr || native->storeReal == nullptr || object->m_objectKind != native->objectKind) {
    return nullptr;
  }
  Array_ClearIndexError();
  native->storeReal(object, Load_F64(sp));
  return sp + 16;
}

// The class property a member instruction reached last, kept per
// instruction (the slot of its address): the object's prototype and kind,
// the prototype's slot map with the stamp it had then, the member's cell in
// it and the property object with its native forms. Every use checks that
// the prototype is the object's, the map the prototype's with that stamp
// (so no member of the prototype was added, removed or moved since, and the
// cell is still the member's), the cell still that property object, no
// property object's slots released since (so it is the same object) and its
// native slot still those forms; anything else goes to the look-up. The
// object's own slot map is looked at before, on every use.
struct alignas(64) ClassPropertyCacheEntry {
  const CScriptObject* prototype = nullptr;
  const CSlotMap* map = nullptr;
  uint64_t stamp = 0;
  const RValue* cell = nullptr;
  const CScriptObject* property = nullptr;
  const ClassPropertyNative* native = nullptr;
  uint64_t releases = 0;  // Property_SlotReleases() then
  int32_t id = -1;
  int32_t objectKind = -1;  // -1: empty
};
inline constexpr uint32_t kClassPropertyCacheSize = 256;
extern ClassPropertyCacheEntry g_class_property_cache[kClassPropertyCacheSize];

[[gnu::always_inline]] inline ClassPropertyCacheEntry& ClassPropertyCacheAt(const uint8_t* at) {
  return g_class_property_cache[(reinterpret_cast<uintptr_t>(at) >> 3) & (kClassPropertyCacheSize - 1)];
}

// The cache entry of the instruction at `at` when it still describes the
// class property of member `id` of `object`, an object without direct slots
// whose own slot map holds no entry of that id (OwnEntry::kAbsent); null
// otherwise.
[[gnu::always_inline]] inline const ClassPropertyCacheEntry* ClassPropertyCacheHit(
    const CScriptObject* object, int32_t id, const uint8_t* at) {
  const ClassPropertyCacheEntry& e = ClassPropertyCacheAt(at);
  const CScriptObject* const proto = object->m_prototype;
  if (proto != e.prototype || e.id != id || object->m_objectKind != e.objectKind) return nullptr;
  const CSlotMap* const map = proto->m_slotMap;
  if (map != e.map || map->Stamp() != e.stamp) return nullptr;
  const RValue* const cell = e.cell;
  if ((cell->kind & KIND_MASK) != VALUE_OBJECT || cell->pObj != e.property ||
      Property_SlotReleases() != e.releases) {
    return nullptr;
  }
  const RValue& native = e.property->m_directSlots[kProperty_Native];
  if ((native.kind & KIND_MASK) != VALUE_PTR || native.ptr != e.native) return nullptr;
  return &e;
}

// Keeps in the cache entry of the instruction at `at` the class property
// `property` (ClassBinding_PrototypeProperty's cell) of member `id` of
// `object`, when it has native forms for the object's kind; otherwise
// leaves the entry as it is.
[[gnu::noinline]] void ClassPropertyCache_Fill(const CScriptObject* object, int32_t id,
                                               const uint8_t* at, const RValue* property);

// The native read of the cached class property (PushNativeClassProperty
// through the cache): the own map found without the member (own).
[[gnu::always_inline]] inline uint8_t* PushCachedClassProperty(CScriptObject* object, int32_t id,
                                                              const uint8_t* at, uint8_t* slot_at,
                                                              OwnEntry own) {
  if (own != OwnEntry::kAbsent) return nullptr;
  const ClassPropertyCacheEntry* const hit = ClassPropertyCacheHit(object, id, at);
  if (hit == nullptr || hit->native->readReal == nullptr) return nullptr;
  ClearReadFlags();
  Store_Real(slot_at, hit->native->readReal(object));
  return slot_at;
}

// The native store of the cached class property (PopNativeClassProperty
// through the cache).
[[gnu::always_inline]] inline uint8_t* PopCachedClassProperty(CScriptObject* object, int32_t id,
                                                             const uint8_t* at, uint8_t* sp,
                                                             OwnEntry own) {
  if (own != OwnEntry::kAbsent || Load_Kind(sp) != VALUE_REAL) return nullptr;
  const ClassPropertyCacheEntry* const hit = ClassPropertyCacheHit(object, id, at);
  if (hit == nullptr || hit->native->storeReal == nullptr) return nullptr;
  Array_ClearIndexError();
  hit->native->storeReal(object, Load_F64(sp));
  return sp + 16;
}

// Scope shown in messages: self's object index for -1.
int32_t ScopeForMessage(VMExecContext* ctx, int32_t scope);

// Name of an id for messages (never null).
const char* NameForMessage(int32_t id);
// Name of an id of the global scope: a declared global's own name (its id is
// its slot, which would otherwise read as a built-in row's name).
const char* GlobalNameForMessage(int32_t id);

// The static struct of the running code, created on first need; null without
// a running code object.
CScriptObject* RunningStaticStruct(VMExecContext* ctx);

}  // namespace vm
