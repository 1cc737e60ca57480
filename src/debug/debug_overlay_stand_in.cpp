// stand-in: see debug_overlay_stand_in.h.
#include "debug/debug_overlay_stand_in.h"

namespace {

DebugOverlayState g_overlay;

}  // namespace

float DebugOverlay_FrameRate = 0.0f;
void DebugOverlay_ResetFrameRate() { DebugOverlay_FrameRate = 0.0f; }

DebugOverlayState& DebugOverlay_State() { return g_overlay; }
void DebugOverlay_ResetState() { g_overlay = DebugOverlayState{}; }
