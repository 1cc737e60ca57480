// stand-in: see debug_overlay_stand_in.h.
#include "debug/debug_overlay_stand_in.h"

#include "gfx/embedded_images.h"
#include "gfx/graphics.h"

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
Graphics::BackendTexture* g_font_texture = nullptr;
constexpr int32_t kOverlayFontImage = 15;
}  // namespace

int32_t DebugOverlay_FrameNumber() { return g_frame_number; }
void DebugOverlay_EndFrame() { ++g_frame_number; }
void DebugOverlay_ResetFrameNumber() { g_frame_number = 0; }

Graphics::BackendTexture* DebugOverlay_FontTexture() {
  if (g_font_texture != nullptr) return g_font_texture;
  if (EmbeddedImages_Count() <= kOverlayFontImage) EmbeddedImages_Init();
  const uint8_t* image = EmbeddedImages_GetData(kOverlayFontImage);
  if (image == nullptr) return nullptr;
  Graphics::TextureInfo info;
  g_font_texture = Graphics::CreateTextureFromImage(image, EmbeddedImages_GetSize(kOverlayFontImage), &info, false);
  return g_font_texture;
}

void DebugOverlay_FreeFontTexture() {
  if (g_font_texture == nullptr) return;
  Graphics::FreeTexture(g_font_texture);
  g_font_texture = nullptr;
}
