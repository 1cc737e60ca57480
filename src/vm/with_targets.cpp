// The instances a with target designates.
#include "vm/bytecode.h"
#include "vm/interpreter.h"
#include "vm/vm_error.h"
#include "vm/with_internal.h"
#include "world/instance_stand_in.h"
#include "world/with_list.h"

namespace vm {
namespace {

// Targets from here on are instance ids; below, object indices.
constexpr int32_t kFirstInstanceId = 100000;

bool Skipped(const CInstance* instance) {
  return (instance->m_instanceFlags & INSTANCE_FLAGS_SKIP) != 0;
}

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

void ActiveInstances(WithTargets* out, VMExecContext* ctx, const uint8_t* sp) {
  if (Run_CurrentRoom == nullptr) return;
  int32_t count = 0;
  for (const CInstance* i = Run_CurrentRoom->m_pActiveHead; i != nullptr; i = i->m_pNextActive) {
    if (!Skipped(i)) ++count;
  }
  CInstance* cursor = Run_CurrentRoom->m_pActiveHead;
  Fill(out, count, ctx, sp, [&]() -> CScriptObject* {
    while (cursor != nullptr && Skipped(cursor)) cursor = cursor->m_pNextActive;
    CInstance* found = cursor;
    if (cursor != nullptr) cursor = cursor->m_pNextActive;
    return found;
  });
}

void ObjectInstances(int32_t object_index, WithTargets* out, VMExecContext* ctx,
                     const uint8_t* sp) {
  const int32_t count = WithList_CollectObject(object_index, INSTANCE_FLAGS_SKIP);
  // Members leave the list as they are copied; the list is empty at the end
  // in every case (also when the array could not be had).
  Fill(out, count, ctx, sp, []() -> CScriptObject* { return WithList_PopFirst(); });
  WithList_Clear();
}

}  // namespace

bool With_ResolveTarget(int32_t target, VMExecContext* ctx, const uint8_t* sp,
                        WithTargets* out) {
  *out = WithTargets{};
  switch (target) {
    case SCOPE_SELF:
    case SCOPE_BUILTIN:
      One(out, ctx->self);
      return true;
    case SCOPE_OTHER:
      One(out, ctx->other);
      return true;
    case SCOPE_LOCAL:
      VM_Error(ctx, "Cannot use local in with statement");
      return false;
    case SCOPE_GLOBAL:
      VM_Error(ctx, "Cannot use global in with statement");
      return false;
    case SCOPE_ALL:
      ActiveInstances(out, ctx, sp);
      return true;
    default:
      break;
  }
  if (target < 0) return true;  // -4, -8 and the rest: nothing to iterate
  if (target >= kFirstInstanceId) {
    CInstance* instance = Instance_FindByID(target);
    if (instance != nullptr && !Skipped(instance)) One(out, instance);
    return true;
  }
  ObjectInstances(target, out, ctx, sp);
  return true;
}

}  // namespace vm
