/*
 * Puts the engine-wide values back to their start state by resetting each group in turn.
 */
#include "services/engine_globals.h"

void EngineGlobals_Reset() {
  RunFlags_Reset();
  TimingFlag.store(false);
  EngineGlobals_ResetSharedBlock();
}
