// What sequence_instance_override_object asks of sequence instances: the
// sequence a sequence-instance object plays, and the override walk.
//
// stand-in: sequence instances have no script objects yet (nothing makes an
// object of kind 9), so no instance names a sequence and the walk binds
// nothing.
#pragma once

#include <cstdint>

class CScriptObject;
class SequenceTrack;

// The sequence-table index of the sequence instance's sequence; -1 here.
int32_t SequenceInstance_SequenceIndexOf(CScriptObject* instance);
// For every channel of an instance track in the tree from `first` that
// names the object, binds `instance` (an instance id above 9999, else an
// object index) in place of what the sequence instance had bound; nothing
// here.
void SequenceInstance_OverrideObject(CScriptObject* sequence_instance, SequenceTrack* first, int32_t object,
                                     int32_t instance, int32_t owner);
