// stand-in: see sequence_override_stand_in.h.
#include "sequence/sequence_override_stand_in.h"

// Table slots count from 0, so -1 can never match a real one.
int32_t SequenceInstance_SequenceIndexOf(CScriptObject*) { return -1; }

void SequenceInstance_OverrideObject(CScriptObject*, SequenceTrack*, int32_t, int32_t, int32_t) {}
