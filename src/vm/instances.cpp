/*
 * Routes the interpreter's questions about instances through one replaceable table of function
 * pointers, and gathers a target's instances into a list to step through. The table starts with
 * stubs that find nothing, so its entries are called without a null test. An iterator must be
 * filled by Init before Current reads it and Next moves it.
 */
#include "vm/instances.h"

#include "value/value_links.h"

namespace {

void NoTargets(int32_t, bool, std::vector<CScriptObject*>*) {}
CScriptObject* NoInstance(int32_t) { return nullptr; }
bool NoWalk(InstanceWalk, int32_t, InstanceVisitor, void*) { return false; }
void NoDescription(const CScriptObject*, InstanceInfo* info) { *info = InstanceInfo{}; }
const char* NoObject(int32_t) { return nullptr; }

constexpr VmInstanceServices kNone{NoTargets, NoInstance, NoWalk, NoDescription, NoObject};
VmInstanceServices g_services = kNone;

}  // namespace

void VM_SetInstanceServices(const VmInstanceServices* services) {
  // Going back to the stubs first means a null entry ends up as a stub, not as the service of an
  // earlier install.
  g_services = kNone;
  if (services == nullptr) return;
  if (services->collect_targets) g_services.collect_targets = services->collect_targets;
  if (services->find_by_id) g_services.find_by_id = services->find_by_id;
  if (services->walk) g_services.walk = services->walk;
  if (services->describe) g_services.describe = services->describe;
  if (services->object_name) g_services.object_name = services->object_name;
}

// The list is a snapshot taken here, so instances created later are not visited. Self and other
// skip the state filter, and include_deactivated does not affect them.
void InstanceIterator_Init(InstanceIterator* it, int32_t target, CScriptObject* self,
                           CScriptObject* other, bool include_deactivated) {
  it->found.clear();
  it->position = 0;
  switch (target) {
    case -1:
      if (self) it->found.push_back(self);
      return;
    case -2:
      if (other) it->found.push_back(other);
      return;
    case -5:
      if (Value_GlobalObject()) it->found.push_back(Value_GlobalObject());
      return;
    default:
      g_services.collect_targets(target, include_deactivated, &it->found);
      return;
  }
}

CScriptObject* InstanceIterator_Current(InstanceIterator* it) {
  return it->position < it->found.size() ? it->found[it->position] : nullptr;
}

void InstanceIterator_Next(InstanceIterator* it) {
  // Stopping at the size lets extra calls past the end do no harm.
  if (it->position < it->found.size()) ++it->position;
}

CScriptObject* Instances_FindById(int32_t id) { return g_services.find_by_id(id); }

InstanceInfo Instances_Describe(const CScriptObject* instance) {
  InstanceInfo info;
  g_services.describe(instance, &info);
  return info;
}

const char* Instances_ObjectName(int32_t object_index) { return g_services.object_name(object_index); }

const char* Instances_ObjectNameOrUndefined(int32_t object_index) {
  const char* name = g_services.object_name(object_index);
  return name != nullptr ? name : "<undefined>";
}

bool Instances_Qualifies(const CScriptObject* instance) {
  // The null test comes first, so describe is not called with null. State 0x8 (managed) passes, as
  // 0x8 & 0x7 is 0; state 0x2 (deactivated) does not.
  return instance != nullptr && (Instances_Describe(instance).state & kInstanceSkipped) == 0;
}

bool Instances_WalkWith(InstanceWalk walk, int32_t object_index, InstanceVisitor visit, void* context) {
  return g_services.walk(walk, object_index, visit, context);
}
