// Helpers of the push and pop handlers: reference decoding, locals slots,
// targets from values, the argument scope's enclosing links.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "value/convert.h"
#include "value/object_table.h"
#include "value/ref_string.h"
#include "value/temp_string.h"
#include "vm/bytecode.h"
#include "vm/code_execute.h"
#include "vm/instances.h"
#include "vm/interpreter_stack.h"
#include "vm/push_pop_internal.h"
#include "vm/variable_access.h"
#include "vm/variable_names.h"

namespace vm {

// Turns what push and pop instructions carry into things the handlers can use: a scope, index and
// id from operand and stack, an object or instance from a value, a slot from an id, text from a
// key. Reads that meet a missing link or cell give null. The code also fills the class property
// cache, a global table whose entries the inline hit test checks again on each use, so a fill must
// record exactly the state that test compares.
RValue* OwnMapCellPastHome(CScriptObject* object, int32_t id) {
  CSlotMap* const map = object->m_slotMap;
  if (map == nullptr) return nullptr;
  auto* entry = map->Find(id);
  return entry != nullptr ? entry->value : nullptr;
}

ClassPropertyCacheEntry g_class_property_cache[kClassPropertyCacheSize];

void ClassPropertyCache_Fill(const CScriptObject* object, int32_t id, const uint8_t* at,
                             const RValue* property) {
  if (object->m_objectKind == OBJECT_KIND_INSTANCE) return;
  const CScriptObject* const proto = object->m_prototype;
  if (proto == nullptr || proto->m_directSlots != nullptr || proto->m_slotMap == nullptr) return;
  const CSlotMap* const map = proto->m_slotMap;
  const CSlotMap::Entry* const entry = map->Find(id);
  // The hit test looks only at the prototype's own map, so the cell must be the one that map holds
  // for the id; a property found elsewhere is not kept.
  if (entry == nullptr || entry->value != property) return;
  if ((property->kind & KIND_MASK) != VALUE_OBJECT || property->pObj == nullptr ||
      property->pObj->m_objectKind != OBJECT_KIND_PROPERTY) {
    return;
  }
  const ClassPropertyNative* const native = ClassBinding_PropertyNative(property->pObj);
  if (native == nullptr || native->objectKind != object->m_objectKind) return;
  // Replaces whatever held this slot. Address bits 3 to 10 choose it, so instructions 2048 bytes
  // apart share an entry: 2048 >> 3 is 256, which masks to 0.
  ClassPropertyCacheEntry& e = ClassPropertyCacheAt(at);
  e.releases = Property_SlotReleases();
  e.prototype = proto;
  e.map = map;
  e.stamp = map->ObserveStamp();
  e.cell = property;
  e.property = property->pObj;
  e.native = native;
  e.id = id;
  e.objectKind = object->m_objectKind;
}

uint8_t* DecodeVarRef(uint32_t word, const uint8_t* operand, uint8_t* sp, VarRef* ref) {
  ref->scope = Instr_Immediate(word);
  ref->index = kNoIndex;
  ref->id = -1;
  ref->for_write = false;
  ref->grow = false;
  ref->clear_configurable = false;
  if (!Instr_HasOperand(word)) return sp;
  const uint32_t bits = Load_U32(operand);
  ref->id = static_cast<int32_t>(bits & VARREF_ID_MASK);
  const bool no_index = (bits & VARREF_NO_INDEX) != 0;
  const bool write_ref = (bits & VARREF_WRITE_REF) != 0;
  if (!no_index || write_ref) {
    // The index lies above the scope on the stack, so it must be taken first; with both present sp
    // moves up 8 bytes.
    ref->index = Load_I32(sp);
    sp += 4;
    if (ref->index == kNoIndex && !no_index) [[unlikely]] {
      // A given index equal to the no-index marker would otherwise read as a reference without an
      // index.
      ref->index = kUnheldIndex;
      ref->unheld_index = true;
    }
  }
  if ((bits & VARREF_SCOPE_IMM) == 0) {
    ref->scope = Load_I32(sp);
    sp += 4;
  }
  // Applies to a scope from either source, the word or the stack: 5 becomes 100005.
  if ((bits & VARREF_PLUS_ID) != 0) ref->scope += 100000;
  ref->for_write = write_ref;
  ref->grow = no_index && write_ref;
  ref->clear_configurable = write_ref;
  return sp;
}

bool StackScopeFits(int32_t scope, size_t below, const uint8_t* sp, const VMExecContext* ctx) {
  if (scope != SCOPE_STACKTOP && scope != SCOPE_ELEMENT) return true;
  // The stack grows down from the frame, so frame minus sp is what the function holds.
  // SCOPE_STACKTOP with 16 bytes below needs 32, so 24 held gives false. Without a context or
  // frame there is nothing to measure and the answer is true.
  const size_t need = (scope == SCOPE_ELEMENT ? 32 : 16) + below;
  return ctx == nullptr || ctx->frame == nullptr || (sp <= ctx->frame && need <= static_cast<size_t>(ctx->frame - sp));
}

RValue* LocalSlot(CScriptObject* locals, int32_t id) { return Variable_OwnSlot(locals, id, true); }

CScriptObject* ValueAsObject(const RValue& v) {
  const uint32_t kind = v.kind & KIND_MASK;
  if (kind == VALUE_OBJECT) return v.pObj;
  if (kind != VALUE_PTR || v.ptr == nullptr) return nullptr;
  const int32_t capacity = ObjectTable_Capacity();
  for (int32_t i = 0; i < capacity; ++i) {
    CScriptObject* object = ObjectTable_At(i);
    // Only addresses are compared; v.ptr is not read through, since it may point at something that
    // is no object.
    if (object != nullptr && static_cast<void*>(object) == v.ptr) return object;
  }
  return nullptr;
}

bool IsTargetKind(uint32_t kind) {
  switch (kind & KIND_MASK) {
    case VALUE_REAL:
    case VALUE_STRING:
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_BOOL:
    case VALUE_REF:
      return true;
    default:
      return false;
  }
}

namespace {
int32_t TruncateToInt(double d) {
  // Written as a negated range test so that NaN fails it too; casting such values would be
  // undefined. -3.7 gives -3, while 2147483648.0 gives INT32_MIN.
  if (!(d >= -2147483648.0 && d < 2147483648.0)) return INT32_MIN;
  return static_cast<int32_t>(d);
}
}  // namespace

int32_t ValueToTarget(const RValue& v) {
  switch (v.kind & KIND_MASK) {
    case VALUE_REAL:
    case VALUE_BOOL:
      return TruncateToInt(v.val);
    case VALUE_STRING: {
      // The script conversion of the text (hexadecimal 0x texts included);
      // a text that is no number truncates as NaN does.
      RValue number;
      RValue_SetReal(&number, 0.0);
      F_JS_ToNumber(&number, &v, false);
      if ((number.kind & KIND_MASK) == VALUE_INT64) return static_cast<int32_t>(number.v64);
      return TruncateToInt(number.val);
    }
    case VALUE_INT64:
      // Keeps the low 32 bits: 4294967297 gives 1.
      return static_cast<int32_t>(v.v64);
    default:
      return v.v32;
  }
}

CScriptObject* FirstInstance(VMExecContext* ctx, int32_t target, bool filter) {
  InstanceIterator it;
  InstanceIterator_Init(&it, target, VM_Self(ctx), VM_Other(ctx), !filter);
  for (CScriptObject* object = InstanceIterator_Current(&it); object != nullptr;
       InstanceIterator_Next(&it), object = InstanceIterator_Current(&it)) {
    // The filter tests only instances; an object of another kind is returned at once.
    if (!filter || object->m_objectKind != OBJECT_KIND_INSTANCE) return object;
    if (Instances_Qualifies(object)) return object;
  }
  return nullptr;
}

// Steps depth scopes outwards over m_prev, then follows two links: slot 0 of that scope holds an
// object, whose slot 1 holds the object with the wanted slot. The look-ups pass false where
// LocalSlot passes true, so a missing slot is not created.
RValue* EnclosingArgumentSlot(VMExecContext* ctx, int32_t slot, int32_t depth) {
  CScriptObject* scope = VM_Locals(ctx);
  for (int32_t i = 0; i < depth && scope != nullptr; ++i) scope = scope->m_prev;
  if (scope == nullptr) return nullptr;
  RValue* first = Variable_OwnSlot(scope, 0, false);
  if (first == nullptr || (first->kind & KIND_MASK) != VALUE_OBJECT || first->pObj == nullptr) {
    return nullptr;
  }
  RValue* second = Variable_OwnSlot(first->pObj, 1, false);
  if (second == nullptr || (second->kind & KIND_MASK) != VALUE_OBJECT || second->pObj == nullptr) {
    return nullptr;
  }
  return Variable_OwnSlot(second->pObj, slot, false);
}

bool KeyToText(const RValue& key, char* buffer, size_t size, const char** text) {
  if ((key.kind & KIND_MASK) == VALUE_STRING) {
    *text = RValue_GetStringOrEmpty(&key);
    return true;
  }
  RValue converted;
  RValue_SetUnset(&converted);
  const int status = F_JS_ToString(&converted, &key);
  if (status != JS_STATUS_DONE || (converted.kind & KIND_MASK) != VALUE_STRING) {
    if (RValue_IsRefKind(converted.kind)) RValue_Free(&converted);
    return false;
  }
  // The text outlives the converted value: in the buffer when it fits, else
  // in the frame string pool.
  const char* result = RValue_GetStringOrEmpty(&converted);
  const size_t length = std::strlen(result);
  // Strictly less, because the zero byte needs room: a 64-byte buffer takes 63 characters. The
  // copy must come before RValue_Free, as result may point into the converted value.
  char* copy = length < size ? buffer : static_cast<char*>(TempString_Alloc(length + 1));
  if (copy != nullptr) std::memcpy(copy, result, length + 1);
  RValue_Free(&converted);
  if (copy == nullptr) return false;
  *text = copy;
  return true;
}

// Only an instance has an object index to show; any other self keeps the scope number.
int32_t ScopeForMessage(VMExecContext* ctx, int32_t scope) {
  if (scope == SCOPE_SELF && VM_Self(ctx) != nullptr &&
      VM_Self(ctx)->m_objectKind == OBJECT_KIND_INSTANCE) {
    return Instances_Describe(VM_Self(ctx)).object_index;
  }
  return scope;
}

const char* NameForMessage(int32_t id) {
  const char* name = Variable_GetName(id);
  return name != nullptr ? name : VARIABLE_UNKNOWN_NAME;
}

const char* GlobalNameForMessage(int32_t id) {
  if (id >= 0 && id < Variable_GlobalNameCount()) {
    const char* name = Variable_GetGlobalName(id);
    if (name != nullptr) return name;
  }
  return NameForMessage(id);
}

CScriptObject* RunningStaticStruct(VMExecContext* ctx) { return CCode_GetStaticStruct(VM_Code(ctx)); }

}  // namespace vm
