// The instances a with target designates.
#include "vm/bytecode.h"
#include "vm/instances.h"
#include "vm/interpreter.h"
#include "vm/vm_error.h"
#include "vm/with_internal.h"

namespace vm {
namespace {

void One(WithTargets* out, CScriptObject* object) {
  out->count = 1;
  out->first = object;
}

// Fills `out` from `count` instances handed out in order by next(). With three
// or more the array gets the null entry and the first count - 1 instances and
// the last is kept apart. False when the array could not be had.
template <typename Next>
bool Fill(WithTargets* out, int32_t count, VMExecContext* ctx, const uint8_t* sp, Next next) {
  out->count = 0;
  if (count <= 0) return true;
  if (count <= 2) {
    out->first = next();
    out->second = count == 2 ? next() : nullptr;
    out->count = count;
    return true;
  }
  CScriptObject** array = WithArray_Alloc(count, ctx, sp);
  if (array == nullptr) return false;
  array[0] = nullptr;
  for (int32_t i = 1; i < count; ++i) array[i] = next();
  out->last = next();
  out->array = array;
  out->count = count;
  return true;
}

// The instances of all (-3), an object index or an instance id, gathered by
// the target iterator (dead, deactivated and destruction-pending instances
// left out).
void TargetInstances(int32_t target, WithTargets* out, VMExecContext* ctx, const uint8_t* sp) {
  InstanceIterator it;
  InstanceIterator_Init(&it, target, VM_Self(ctx), VM_Other(ctx), false);
  Fill(out, static_cast<int32_t>(it.found.size()), ctx, sp, [&]() -> CScriptObject* {
    CScriptObject* instance = InstanceIterator_Current(&it);
    InstanceIterator_Next(&it);
    return instance;
  });
}

}  // namespace

bool With_ResolveTarget(int32_t target, VMExecContext* ctx, const uint8_t* sp,
                        WithTargets* out) {
  *out = WithTargets{};
  switch (target) {
    case SCOPE_SELF:
    case SCOPE_BUILTIN:
      One(out, VM_Self(ctx));
      return true;
    case SCOPE_OTHER:
      One(out, VM_Other(ctx));
      return true;
    case SCOPE_LOCAL:
      VM_Error(ctx, "Cannot use local in with statement");
      return false;
    case SCOPE_GLOBAL:
      VM_Error(ctx, "Cannot use global in with statement");
      return false;
    case SCOPE_ALL:
      TargetInstances(target, out, ctx, sp);
      return true;
    default:
      break;
  }
  if (target < 0) return true;  // -4, -8 and the rest: nothing to iterate
  TargetInstances(target, out, ctx, sp);
  return true;
}

}  // namespace vm
