// stand-in: see debug_overlay_stand_in.h.
#include "debug/debug_overlay_stand_in.h"

namespace {

DebugOverlayState g_overlay;

}  // namespace

float DebugOverlay_FrameRate = 0.0f;
void DebugOverlay_ResetFrameRate() { DebugOverlay_FrameRate = 0.0f; }

DebugOverlayState& DebugOverlay_State() { return g_overlay; }
void DebugOverlay_ResetState() { g_overlay = DebugOverlayState{}; }

namespace {
DebugMarkerObserver g_marker_observer = nullptr;
void* g_marker_user = nullptr;
}  // namespace

void DebugOverlay_BeginMarker(const char* name, uint32_t /*colour*/) {
  if (g_marker_observer != nullptr) g_marker_observer(name, g_marker_user);
}

void DebugOverlay_EndMarker() {}

void DebugOverlay_SetMarkerObserver(DebugMarkerObserver observer, void* user) {
  g_marker_observer = observer;
  g_marker_user = user;
}
