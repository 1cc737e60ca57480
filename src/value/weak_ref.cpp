// Weak references and the reader of their "ref" member.
#include "value/weak_ref.h"

#include "value/error.h"
#include "value/gc.h"
#include "value/object_table.h"
#include "value/ref_array.h"

// The slot and the generation are taken first because the generation bounds are widened with both.
// The "ref" member is a property with WeakRef_Reader as its reader and no writer, so a script read
// of it runs that function.
CWeakRef::CWeakRef() : CScriptObject(0, static_cast<int32_t>(VALUE_UNSET)) {
  const int32_t slot = GC_AllocObjectSlot(this);
  m_generation = GC_AllocGeneration();
  m_creationCycle = GC_CurrentCycle();
  m_flags = OBJFLAG_EXTENSIBLE;
  GC_WidenGenerationBounds(m_generation, slot);
  m_objectKind = OBJECT_KIND_WEAKREF;
  RValue self;
  RValue_SetObject(&self, this);
  Struct_InitPlain(&self);
  m_className = "WeakRef";
  SetMemberObject("ref", Property_Create(this, WeakRef_Reader, nullptr), 0);
}

CWeakRef::~CWeakRef() {
  // A weak reference deleted without being released first (engine restart,
  // the exit path) must not stay among its target's referrers.
  if (m_target != nullptr) m_target->RemoveWeakRef(this);
  m_target = nullptr;
}

// Leaves the target's referrers before the variables go. That sets m_target to null, so the
// destructor does not remove it a second time.
void CWeakRef::Release(bool keepMap) {
  ClearWeakRefs();
  FreeVariables(keepMap, nullptr);
  delete this;
}

// Does not call ClearWeakRefs; the destructor takes the reference off its target.
void CWeakRef::ReleaseDeferred(bool keepMap, GCDeferredList* list) {
  FreeVariables(keepMap, list);
  delete this;
}

void CWeakRef::ClearWeakRefs() {
  if (m_target != nullptr) m_target->RemoveWeakRef(this);
  m_target = nullptr;
  CScriptObject::ClearWeakRefs();
}

// Only undoes the link to a previous, different target. Registering with the new one is the
// caller's job, as WeakRef_Create does with AddWeakRef.
void CWeakRef::SetTarget(CScriptObject* target) {
  if (m_target != nullptr && m_target != target) m_target->RemoveWeakRef(this);
  m_target = target;
}

CWeakRef* WeakRef_From(CScriptObject* obj) {
  if (obj == nullptr || obj->m_objectKind != OBJECT_KIND_WEAKREF) return nullptr;
  return dynamic_cast<CWeakRef*>(obj);
}

void WeakRef_ClearTarget(CScriptObject* ref) {
  if (CWeakRef* weak = WeakRef_From(ref)) weak->ClearTarget();
}

// A null target gives a reference that counts as dead from the start.
CWeakRef* WeakRef_Create(CScriptObject* target) {
  auto* ref = new CWeakRef();
  ref->SetTarget(target);
  if (target != nullptr) target->AddWeakRef(ref);
  return ref;
}

// Tests only whether the pointer is still set, so a target that goes away must have it cleared, or
// this would keep answering true.
bool WeakRef_IsAlive(const CScriptObject* ref) {
  if (ref == nullptr || ref->m_objectKind != OBJECT_KIND_WEAKREF) return false;
  const auto* weak = dynamic_cast<const CWeakRef*>(ref);
  return weak != nullptr && weak->Target() != nullptr;
}

RValue* WeakRef_Reader(CScriptObject* self, CScriptObject*, RValue* result, int32_t argc, RValue** args) {
  if (result == nullptr) return result;
  // The index argument: an int64 from property access; other integer forms
  // are read too. No argument means no index.
  int64_t index = ARRAY_INDEX_NONE;
  if (argc > 0 && args != nullptr && args[0] != nullptr) {
    const RValue* arg = args[0];
    switch (arg->kind & KIND_MASK) {
      case VALUE_INT64:
        index = arg->v64;
        break;
      case VALUE_INT32:
        index = arg->v32;
        break;
      case VALUE_REAL:
        // The number itself does not matter here: any real other than the no-index value, 2.5 for
        // instance, becomes index 0 and so raises the error below.
        if (arg->val != static_cast<double>(ARRAY_INDEX_NONE)) index = 0;
        break;
      // Other kinds count as no index.
      default:
        break;
    }
  }
  // "ref" holds a single value, so an indexed read is an error and leaves the result unwritten.
  if (index != ARRAY_INDEX_NONE) {
    Error_Raise("trying to index a property which is not an array");
    return result;
  }
  CWeakRef* weak = WeakRef_From(self);
  if (weak == nullptr || weak->Target() == nullptr) {
    RValue_SetUndefined(result);
  } else {
    RValue_SetObject(result, weak->Target());
  }
  return result;
}
