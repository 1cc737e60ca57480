// Engine-wide values that the engine core owns: the game data's timing flag,
// the reset of every engine-wide value, and (from the platform core, where
// the layers below the engine read them) the run values and the shared
// engine block.
#pragma once

#include <atomic>

#include "core/console.h"
#include "core/run_flags.h"
#include "core/shared_block_view.h"

// The game data's timing flag (set by the code loader when a field of the
// data file's header is 2 or more). The console keeps its storage, because the
// console is also built into the small memory library that cannot see the
// engine core; this is the engine's name for the same flag.
inline std::atomic<bool>& TimingFlag = Console_Settings.timing_flag;

// Back to the start values: empty game name, timing flag clear, no block (a
// mapped block must be closed first: SharedVeskerBlock_Close), the
// process-local record with its defaults, supervisor, input not forwarded; no room change, exit code 0, not
// headless, option flags 0, no quit posted (the process-end hook is kept).
void EngineGlobals_Reset();
