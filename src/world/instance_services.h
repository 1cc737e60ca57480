// What the layers below the world ask of its instances: the interpreter's
// instance services (vm/instances.h) and the value layer's instance hooks
// (value/value_hooks.h). The engine installs them at start-up.
#pragma once

#include <cstdint>

class CScriptObject;

// Installs the world's VmInstanceServices.
void World_InstallVmInstances();

// An instance's id (ValueHooks::instance_id).
int32_t World_InstanceId(const CScriptObject* instance);
// Destroys an instance's physics body before it leaves the game's object
// container (ValueHooks::instance_leaving).
void World_InstanceLeaving(CScriptObject* instance);
