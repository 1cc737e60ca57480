// Helpers shared by the push and pop handlers (not an interface).
#pragma once

#include <cstddef>
#include <cstdint>

#include "value/rvalue.h"
#include "value/script_object.h"
#include "vm/builtin_variables.h"
#include "vm/interpreter.h"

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
};

// Decodes the reference of a push or pop, popping the index and the scope
// from the stack as the operand asks. Returns the stack pointer past them.
uint8_t* DecodeVarRef(uint32_t word, const uint8_t* operand, uint8_t* sp, VarRef* ref);

// True for a locals struct that can hold locals (one made with slots).
inline bool HasSlots(const CScriptObject* object) {
  return object != nullptr && object->m_slotCount > 0;
}

// The locals struct's slot for an id (direct slot, else found or created).
RValue* LocalSlot(CScriptObject* locals, int32_t id);

// An object's own slot for an id, or null (never creates): the direct slot
// when the object has a slot array covering the id, else its slot-map cell.
inline RValue* FindOwnSlot(CScriptObject* object, int32_t id) {
  if (object->m_directSlots != nullptr && id >= 0 && id < object->m_slotCount) {
    return &object->m_directSlots[id];
  }
  CSlotMap* map = object->m_slotMap;
  if (map == nullptr) return nullptr;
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

// The argument slot the built-in row `id` reads when it is one of argument0 ..
// argument15 and that argument is provided; null otherwise.
inline const RValue* ArgumentRowSlot(int32_t id) {
  const int32_t n = id - Variable_BuiltIn_ArgumentNId(0);
  if (n < 0 || n >= 16 || n >= VM_ArgumentCount() || VM_ArgumentPointer() == nullptr) return nullptr;
  const BuiltInVariable* row = Variable_BuiltIn_Row(id);
  if (row == nullptr || row->getter != kArgumentGetters[n]) return nullptr;
  return VM_ArgumentPointer() + n;
}

// A plain value (no reference, no property, set): pushed by copying it.
inline bool IsPlainValue(uint32_t kind) {
  return (kind & ~KIND_MASK) == 0 && kind != VALUE_UNSET && !RValue_IsRefKind(kind);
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
