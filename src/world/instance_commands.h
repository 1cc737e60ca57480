// The command layer between scripts and the instance machinery: creating
// instances at a depth or on a layer (PreCreate, the initial variable
// struct, Create), copying, destroying (Destroy and Clean Up, then the dead
// mark the room acts on after the phase), object changes and the
// position-based variants.
#pragma once

#include <cstdint>

class CInstance;
class CScriptObject;

// Null without a running room, and for an object index that names no object
// ("Creating instance for non-existing object: <index>").
CInstance* Command_InstanceCreateDepth(int32_t object_index, float x, float y, int32_t depth,
                                       CScriptObject* owner_sequence, CScriptObject* variables);
// A layer id the running room's map lacks writes "Specified layer does not
// exist\n" to the debug console and gives null.
CInstance* Command_InstanceCreateLayer(int32_t object_index, float x, float y, int32_t layer_id,
                                       CScriptObject* owner_sequence, CScriptObject* variables);
// The first layer of the running room whose name equals `layer_name`
// ignoring case; none raises "instance_create_layer :: specified layer
// \"%s\" does not exist".
CInstance* Command_InstanceCreateLayerByName(int32_t object_index, float x, float y, const char* layer_name,
                                             CScriptObject* variables);
// At the object's own depth, with no owner and no struct.
CInstance* Command_InstanceCreate(int32_t object_index, float x, float y);
// The same, answering the new id, or -1 when none was made.
int32_t Command_InstanceCreateId(int32_t object_index, float x, float y);

// Writes every member of the struct into the instance's variables of the
// same name; a method bound to the struct becomes a method bound to the
// instance (and the struct's own method is rebound to the instance too).
void Instance_ApplyVariableStruct(CInstance* instance, CScriptObject* variables);

// Destroy and Clean Up (once), then the dead mark.
void Command_InstanceDestroy(CScriptObject* instance);
// The worker of instance_destroy over a target; managed instances during a
// rollback game are deferred unless `force`.
void Instance_DestroyTarget(CScriptObject* self, CScriptObject* other, int32_t target, bool run_destroy_event,
                            bool force);
// Changes the instance into another object, with Destroy / Clean Up before
// and PreCreate / Create after when `run_events`.
void Command_InstanceChange(CScriptObject* instance, int32_t object_index, bool run_events);
// Every active instance whose precise point test at (x, y) succeeds.
void Command_PositionDestroy(float x, float y);
void Command_PositionChange(float x, float y, int32_t object_index, bool run_events);
// "Setting instance to non-existing sprite: <index>" for an unknown sprite.
void Command_InstanceSetSprite(CInstance* instance, int32_t sprite_index);
// The copy of instance_copy: null without a running room; "instance_copy :
// source is not an instance" when self is none.
CInstance* Command_InstanceCopy(CScriptObject* self, bool run_events);
