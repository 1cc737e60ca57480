// The measured frame rate that the debug overlay's per-frame draw updates.
//
// stand-in: the debug overlay is not built yet; the rate is a plain value.
#pragma once

extern float DebugOverlay_FrameRate;
void DebugOverlay_ResetFrameRate();
