// os_is_paused, the platform family's row over the frame phases' pause state
// (declared with the family in ext/platform_functions.h).
#include "engine/frame_phases.h"
#include "ext/platform_functions.h"
#include "value/rvalue.h"

void F_OsIsPaused(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  RValue_SetReal(result, Run_PauseEventActive() ? 1.0 : 0.0);
}
