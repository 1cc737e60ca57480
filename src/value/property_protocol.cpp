// The member protocol: get own property, get, has, can put, put, define own
// property, delete, same value, callable, and accessor objects.
#include <cstring>

#include "value/convert.h"
#include "value/error.h"
#include "value/gc.h"
#include "value/gc_write_target.h"
#include "value/property.h"
#include "value/ref_string.h"
#include "value/value_links.h"

namespace {

// Members are RValue cells in an object's slot map, handed out as borrowed bit copies in which
// VALUE_UNSET means absent. Reads use the nearest get-own hook on the prototype chain and move
// from object to object until one gives a member. A put first asks JS_CanPut, then either runs an
// accessor's setter or passes a descriptor (value and flags) to the define hook. The standard
// define weighs the descriptor's flags against the current member's before StoreInto takes a
// reference. Without a get-own hook on the object or a prototype, reads find nothing.
constexpr uint32_t kEnumConfig = RVFLAG_ENUMERABLE | RVFLAG_CONFIGURABLE;
// Member slots of an accessor object.
constexpr int32_t kGetterSlot = 0;
constexpr int32_t kSetterSlot = 1;

inline uint32_t KindOf(const RValue* v) { return v->kind & KIND_MASK; }
inline bool IsUnset(const RValue* v) { return KindOf(v) == VALUE_UNSET; }
inline bool IsUnsetOrUndefined(const RValue* v) { return IsUnset(v) || KindOf(v) == VALUE_UNDEFINED; }
inline bool Extensible(const CScriptObject* obj) { return (obj->m_flags & OBJFLAG_EXTENSIBLE) != 0; }
inline bool Writable(const RValue* v) { return (v->flags & RVFLAG_WRITABLE) != 0; }
inline bool Configurable(const RValue* v) { return (v->flags & RVFLAG_CONFIGURABLE) != 0; }
inline bool Enumerable(const RValue* v) { return (v->flags & RVFLAG_ENUMERABLE) != 0; }

// The effective get-own-property hook's result for the object (unset when
// no object of the chain has a hook).
void OwnProperty(CScriptObject* obj, RValue* out, const char* name) {
  RValue_SetUnset(out);
  if (GetOwnPropertyHook hook = JS_EffectiveGetOwnProperty(obj)) hook(obj, out, name);
}

// Unlike a read, a define still works when no object of the chain has a hook: the standard one
// takes over. The flag passed is false, so the standard define answers a refusal with 0.
int DefineThroughHook(CScriptObject* obj, const char* name, RValue* descriptor) {
  if (DefineOwnPropertyHook hook = JS_EffectiveDefineOwnProperty(obj)) return hook(obj, name, descriptor, false);
  return JS_DefineOwnProperty(obj, name, descriptor, false);
}

// Overwrites a member cell with a copy of the value (reference taken, the
// given flags); the old content is released after the copy is taken, since
// the value may be a borrowed copy of the cell itself.
void StoreInto(RValue* cell, const RValue* value, uint32_t flags) {
  RValue copy;
  RValue_Copy(&copy, value);
  if (RValue_IsRefKind(cell->kind)) RValue_Free(cell);
  *cell = copy;
  // Set last, because the assignment above also brought in the copy's flags.
  cell->flags = flags;
}

}  // namespace

// ---- Hooks -----------------------------------------------------------------------------

GetOwnPropertyHook JS_EffectiveGetOwnProperty(const CScriptObject* obj) {
  // The nearest hook wins, so an object without its own uses its prototype's. Callers still pass
  // the object they started from, not the one that held the hook.
  for (const CScriptObject* p = obj; p != nullptr; p = p->m_prototype) {
    if (p->m_getOwnProperty != nullptr) return p->m_getOwnProperty;
  }
  return nullptr;
}

DefineOwnPropertyHook JS_EffectiveDefineOwnProperty(const CScriptObject* obj) {
  for (const CScriptObject* p = obj; p != nullptr; p = p->m_prototype) {
    if (p->m_defineOwnProperty != nullptr) return p->m_defineOwnProperty;
  }
  return nullptr;
}

DeletePropertyHook JS_EffectiveDeleteProperty(const CScriptObject* obj) {
  for (const CScriptObject* p = obj; p != nullptr; p = p->m_prototype) {
    if (p->m_deleteProperty != nullptr) return p->m_deleteProperty;
  }
  return nullptr;
}

void JS_InstallStandardHooks(CScriptObject* obj) {
  if (obj == nullptr) return;
  obj->m_getOwnProperty = JS_GetOwnProperty;
  obj->m_deleteProperty = JS_DeleteProperty;
  obj->m_defineOwnProperty = JS_DefineOwnProperty;
}

// Gives the map's own cell, not a copy. A deleted member's cell is still found here, so callers
// must test for unset.
RValue* VarMap_Find(const CSlotMap* map, int32_t id) {
  if (map == nullptr) return nullptr;
  const auto* e = map->Find(id);
  return e != nullptr ? e->value : nullptr;
}

void JS_GetOwnProperty(CScriptObject* obj, RValue* out, const char* name) {
  RValue_SetUnset(out);
  if (obj == nullptr || obj->m_slotMap == nullptr) return;
  const int32_t id = Value_SlotIdFromName(name);
  if (id < 0) return;
  // The copy includes the flags, which JS_CanPut and JS_DefineOwnProperty test. It holds no
  // reference, so it must not be released.
  if (const RValue* member = VarMap_Find(obj->m_slotMap, id)) *out = *member;  // borrowed
}

// ---- Reading ------------------------------------------------------------------------------

uint32_t JS_GetProperty(CScriptObject* obj, RValue* out, const char* name) {
  RValue_SetUnset(out);
  for (CScriptObject* o = obj; o != nullptr; o = o->m_prototype) {
    // The hook may come from a prototype, but it is run on o, so each step looks up the members of
    // o alone.
    GetOwnPropertyHook hook = JS_EffectiveGetOwnProperty(o);
    // The prototypes of o have no hook either.
    if (hook == nullptr) break;
    hook(o, out, name);
    // Only unset moves the search on; a member holding undefined ends it and hides one of the same
    // name further up.
    if (!IsUnset(out)) return out->kind;
  }
  RValue_SetUnset(out);
  return out->kind;
}

// A member holding undefined counts as present.
bool JS_HasProperty(CScriptObject* obj, const char* name) {
  if (obj == nullptr) return false;
  RValue own;
  OwnProperty(obj, &own, name);
  if (!IsUnset(&own)) return true;
  if (obj->m_prototype == nullptr) return false;
  RValue inherited;
  JS_GetProperty(obj->m_prototype, &inherited, name);
  return !IsUnset(&inherited);
}

// The accessor itself is held as VALUE_OBJECT and told apart by its object kind. VALUE_ACCESSOR is
// the kind of the getter and setter cells inside it and does not match here.
bool JS_IsAccessorMember(const RValue* v) {
  return v != nullptr && KindOf(v) == VALUE_OBJECT && v->pObj != nullptr &&
         v->pObj->m_objectKind == OBJECT_KIND_ACCESSOR;
}

// ---- Storing ----------------------------------------------------------------------------------

bool JS_CanPut(CScriptObject* obj, const char* name) {
  if (obj == nullptr) return false;
  RValue own;
  OwnProperty(obj, &own, name);
  if (IsUnset(&own)) {
    if (obj->m_prototype == nullptr) return Extensible(obj);
    RValue inherited;
    JS_GetProperty(obj->m_prototype, &inherited, name);
    if (IsUnsetOrUndefined(&inherited) || JS_IsAccessorMember(&inherited)) return Extensible(obj);
    return Writable(&inherited);
  }
  // An own undefined is treated as absent whatever its flags, as JS_DefineOwnProperty does too.
  if (KindOf(&own) == VALUE_UNDEFINED) return Extensible(obj);
  if (JS_IsAccessorMember(&own)) {
    const RValue* setter = own.pObj->FindSlot(kSetterSlot);
    return setter != nullptr && !IsUnsetOrUndefined(setter);
  }
  return Writable(&own);
}

void JS_PutProperty(CScriptObject* obj, const RValue* value, const char* name) {
  if (obj == nullptr || value == nullptr) return;
  // A refused put changes nothing and reports nothing from here.
  if (!JS_CanPut(obj, name)) return;
  RValue own;
  OwnProperty(obj, &own, name);
  RValue descriptor = *value;  // raw: the define takes its own reference
  if (IsUnset(&own) || JS_IsAccessorMember(&own)) {
    RValue found;
    // Searches the whole chain, so that a setter inherited from a prototype runs on obj instead of
    // being hidden by a new own member.
    JS_GetProperty(obj, &found, name);
    if (JS_IsAccessorMember(&found)) {
      JS_CallSetter(obj, value, &found);
      return;
    }
    descriptor.flags = JS_ATTRIBUTES_ALL;
  } else {
    // Keeping the flags lets a plain assignment pass the define's checks: a writable,
    // non-configurable member asks for no new right and gets the new value.
    descriptor.flags = own.flags;
  }
  DefineThroughHook(obj, name, &descriptor);
}

// Returns 1 when the member is as asked, else 0, or 2 with throwFlag; a refusal raises nothing
// itself.
int JS_DefineOwnProperty(CScriptObject* obj, const char* name, RValue* descriptor, bool throwFlag) {
  const int refused = throwFlag ? 2 : 0;
  if (obj == nullptr || descriptor == nullptr) return refused;
  WriteTargetScope target(obj);
  RValue current;
  OwnProperty(obj, &current, name);

  // An undefined member is defined afresh, so its old flags are not checked, only whether the
  // object is extensible.
  if (IsUnsetOrUndefined(&current)) {
    if (!Extensible(obj)) return refused;
    const int32_t id = Value_SlotIdFromName(name);
    if (id < 0) return refused;
    RValue* cell = obj->GetOwnSlot(id);
    if (cell == nullptr) return refused;
    WriteTargetScope store(obj);
    StoreInto(cell, descriptor, descriptor->flags);
    return 1;
  }

  // Nothing to do for an unset descriptor, or for the same value with the same flags; this
  // succeeds even on a read-only member.
  if (IsUnset(descriptor) || (JS_SameValue(&current, descriptor) && current.flags == descriptor->flags)) return 1;

  // A non-configurable member can become neither configurable nor enumerable.
  if (!Configurable(&current)) {
    if (Configurable(descriptor)) return refused;
    if (Enumerable(descriptor) && !Enumerable(&current)) return refused;
  }

  uint32_t flags = descriptor->flags;
  const bool currentAccessor = JS_IsAccessorMember(&current);
  const bool descriptorAccessor = JS_IsAccessorMember(descriptor);
  if (currentAccessor && descriptorAccessor) {
    Error_Raise("these are both accessors i guess??");
  } else if (!currentAccessor && !descriptorAccessor) {
    // A read-only, non-configurable member accepts only the value it already has, and cannot
    // become writable again.
    if (!Configurable(&current) && !Writable(&current)) {
      if (Writable(descriptor) || !JS_SameValue(descriptor, &current)) return refused;
    }
  } else {
    // Turning a value into an accessor, or back, needs a configurable member.
    if (!Configurable(&current)) return refused;
    // Enumerable and configurable survive only when both sides have them; other flags come from
    // the descriptor. A current enumerable and configurable member with a configurable and
    // writable descriptor ends configurable and writable.
    flags = (descriptor->flags & ~kEnumConfig) | (descriptor->flags & current.flags & kEnumConfig);
  }

  const int32_t id = Value_FindByName(name);
  if (id >= 0) {
    RValue* cell = obj->GetOwnSlot(id);
    if (cell == nullptr) return refused;
    StoreInto(cell, descriptor, flags);
  } else {
    obj->SetMemberValue(name, descriptor, flags);
  }
  return 1;
}

// Works on own members only. Deleting an absent one gives true; out is false only for a
// non-configurable member.
void JS_DeleteProperty(CScriptObject* obj, RValue* out, const char* name, bool strict) {
  RValue_SetBool(out, true);
  if (obj == nullptr) return;
  const int32_t id = Value_FindByName(name);
  if (id < 0) return;
  RValue* member = obj->FindSlot(id);
  if (member == nullptr || IsUnset(member)) return;
  if (!Configurable(member)) {
    RValue_SetBool(out, false);
    if (strict) Error_Raise("Trying to delete a non-configurable variable in a strict mode script.");
    return;
  }
  if (RValue_IsRefKind(member->kind)) RValue_Free(member);
  RValue_SetUndefined(member);
  // The cell stays in the map, marked unset so that reads take it as absent; the reference was
  // released before the overwrite.
  member->kind = VALUE_UNSET;
}

// ---- Values -------------------------------------------------------------------------------

bool JS_SameValue(const RValue* a, const RValue* b) {
  if (a == nullptr || b == nullptr) return false;
  const uint32_t kind = KindOf(a);
  // No conversion between kinds: a real 1 and an int32 1 are not the same.
  if (kind != KindOf(b)) return false;
  switch (kind) {
    case VALUE_REAL:
      return a->val == b->val;  // NaN is never the same
    case VALUE_INT32:
    case VALUE_REF:
      return a->v32 == b->v32;
    case VALUE_INT64:
      return a->v64 == b->v64;
    case VALUE_STRING:
      // Strings compare by text, so two separate string objects with equal text are the same.
      return std::strcmp(RefString_Text(a->pRefString), RefString_Text(b->pRefString)) == 0;
    case VALUE_UNDEFINED:
    case VALUE_NULL:
      return true;
    case VALUE_OBJECT:
      return a->pObj == b->pObj;
    default:
      return false;
  }
}

bool JS_IsCallable(const RValue* v) {
  if (v == nullptr) return false;
  const uint32_t kind = KindOf(v);
  // Primitives and unset are quietly not callable; other kinds that are not objects are reported
  // below.
  if (JS_IsPrimitiveKind(kind) || kind == VALUE_UNSET) return false;
  switch (kind) {
    case VALUE_OBJECT:
      return v->pObj != nullptr && v->pObj->m_objectKind == OBJECT_KIND_METHOD;
    default:
      Error_Raise("unhandled type for JS_IsCallable %d", static_cast<int>(kind));
      return false;
  }
}

// ---- Accessor objects -----------------------------------------------------------------------

CScriptObject* Accessor_Create(CScriptObject* getter, CScriptObject* setter) {
  CScriptObject* accessor = ScriptObject_New(2, static_cast<int32_t>(VALUE_UNSET), OBJECT_KIND_ACCESSOR);
  if (accessor == nullptr) return nullptr;
  CScriptObject* sides[2] = {getter, setter};
  const int32_t slots[2] = {kGetterSlot, kSetterSlot};
  for (int i = 0; i < 2; ++i) {
    RValue* cell = CScriptObject::GetSlotById(accessor, slots[i]);
    if (cell == nullptr) continue;
    // A side may be null: JS_CallGetter and JS_CallSetter then return JS_STATUS_DONE without
    // running anything.
    cell->pObj = sides[i];
    cell->flags = 0;
    cell->kind = VALUE_ACCESSOR;
    // The side was stored straight into the cell, so the collector must be told of the new link
    // here.
    GC_WriteBarrier(accessor, sides[i]);
  }
  return accessor;
}

void RValue_NewAccessor(RValue* v, CScriptObject* getter, CScriptObject* setter) {
  RValue_SetObject(v, Accessor_Create(getter, setter));
}
