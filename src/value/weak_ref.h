// Weak references (object kind 6, class name "WeakRef"): a plain struct whose
// member "ref" reads the object it refers to without keeping that object
// alive, and reads undefined once that object has been released.
//
// Protocol:
// 1. Creation: WeakRef_Create (a new CWeakRef, SetTarget, then the target's
//    CScriptObject::AddWeakRef, which runs the write barrier target -> ref).
// 2. While the target lives, marking it queues its weak referrers: a weak
//    reference lives at least as long as its target. Marking a weak reference
//    never marks its target.
// 3. Releasing the target runs its ClearWeakRefs: every weak referrer's
//    target becomes null.
// 4. Releasing a weak reference detaches it from its target's weak referrers
//    first, then clears the weak references that point at it.
#pragma once

#include <cstdint>

#include "value/rvalue.h"
#include "value/script_object.h"

struct GCDeferredList;

class CWeakRef : public CScriptObject {
 public:
  // 0 slots, unset new-variable kind, object kind 6, target null; entered in
  // the object table; a plain struct (class "WeakRef") with the member "ref"
  // (flags 0): a property object bound to this weak reference whose getter
  // is the weak-reference reader and which has no setter.
  CWeakRef();
  ~CWeakRef() override;

  // ClearWeakRefs, FreeVariables (keep map), then deletes the object.
  void Release(bool keepMap) override;
  // FreeVariables (keep map, deferred list), then deletes the object.
  void ReleaseDeferred(bool keepMap, GCDeferredList* list) override;
  // Detaches from the target (target = null), then the base behaviour.
  void ClearWeakRefs() override;

  // When a different target is set, removes this weak reference from the old
  // target's weak referrers (the last entry moves into its place). Adding it
  // to the new target's referrers is the caller's step (AddWeakRef).
  void SetTarget(CScriptObject* target);
  void ClearTarget() { m_target = nullptr; }
  CScriptObject* Target() const { return m_target; }

 private:
  CScriptObject* m_target = nullptr;
};

// The weak reference an object is, or null when it is not one.
CWeakRef* WeakRef_From(CScriptObject* obj);
// Clears the target of a weak referrer (an object of another class is left
// alone).
void WeakRef_ClearTarget(CScriptObject* ref);
// A new weak reference to the target (null target: a weak reference to
// nothing), registered with the target.
CWeakRef* WeakRef_Create(CScriptObject* target);
// True while the weak reference's target is set.
bool WeakRef_IsAlive(const CScriptObject* ref);

// The getter of "ref" (compiled-code signature; self = the weak reference,
// argument 0 the index as int64). The no-index value gives a struct value of
// the target, or undefined when there is none; any other index raises
// "trying to index a property which is not an array".
RValue* WeakRef_Reader(CScriptObject* self, CScriptObject* other, RValue* result, int32_t argc,
                       RValue** args);
