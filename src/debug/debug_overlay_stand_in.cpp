// stand-in: see debug_overlay_stand_in.h.
#include "debug/debug_overlay_stand_in.h"

#include "gfx/embedded_images.h"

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

namespace {
int32_t g_frame_number = 0;
constexpr int32_t kOverlayFontImage = 15;
}  // namespace

int32_t DebugOverlay_FrameNumber() { return g_frame_number; }
void DebugOverlay_EndFrame() { ++g_frame_number; }
void DebugOverlay_ResetFrameNumber() { g_frame_number = 0; }

const uint8_t* DebugOverlay_FontImage(size_t* size) {
  if (EmbeddedImages_Count() <= kOverlayFontImage) EmbeddedImages_Init();
  const uint8_t* image = EmbeddedImages_GetData(kOverlayFontImage);
  *size = image != nullptr ? EmbeddedImages_GetSize(kOverlayFontImage) : 0;
  return image;
}
