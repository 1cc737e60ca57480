// stand-in: see debug_overlay_stand_in.h.
#include "debug/debug_overlay_stand_in.h"

float DebugOverlay_FrameRate = 0.0f;
void DebugOverlay_ResetFrameRate() { DebugOverlay_FrameRate = 0.0f; }
