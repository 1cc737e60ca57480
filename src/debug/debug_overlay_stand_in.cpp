// stand-in: see debug_overlay_stand_in.h.
#include "debug/debug_overlay_stand_in.h"

#include "core/embedded_images.h"

namespace {

// The one state record that DebugOverlay_State hands out by reference. A reset assigns fresh
// defaults into the same object, so references taken earlier stay valid and see the reset.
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

// Nothing is timed or stored: a marker here is just the call to the observer when it opens. The
// colour is ignored, and closing a marker reports nothing.
void DebugOverlay_BeginMarker(const char* name, uint32_t /*colour*/) {
  if (g_marker_observer != nullptr) g_marker_observer(name, g_marker_user);
}

void DebugOverlay_EndMarker() {}

// The function and its user pointer are replaced as a pair. A null observer stops the calls.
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
  // Image 15 needs at least 16 entries, so a count of 15 or less triggers the set-up before the
  // lookup. `size` must not be null, as it is written on both outcomes, with 0 when there is no
  // image.
  if (EmbeddedImages_Count() <= kOverlayFontImage) EmbeddedImages_Init();
  const uint8_t* image = EmbeddedImages_GetData(kOverlayFontImage);
  *size = image != nullptr ? EmbeddedImages_GetSize(kOverlayFontImage) : 0;
  return image;
}

namespace {
struct OverlayText {
  DebugOverlayFontMetrics metrics;
  std::vector<DebugOverlayTextRecord> recorded;
  bool texture_group_window = false;
  OverlayText() {
    // With an advance of 7 everywhere, a measured width depends only on the number of characters:
    // five of them add up to 35.
    for (uint8_t& a : metrics.advance) a = 7;
  }
};
OverlayText& Text() {
  static OverlayText text;
  return text;
}
}  // namespace

const DebugOverlayFontMetrics& DebugOverlay_FontMetrics() { return Text().metrics; }

void DebugOverlay_DrawTextOutlined(float x, float y, uint32_t outlineColour, uint32_t colour, const char* text) {
  // The text is kept for later reading instead of being drawn. A null text is recorded as an empty
  // one, so the call still leaves a record.
  Text().recorded.push_back({x, y, outlineColour, colour, text != nullptr ? text : ""});
}

const std::vector<DebugOverlayTextRecord>& DebugOverlay_RecordedText() { return Text().recorded; }
void DebugOverlay_ClearRecordedText() { Text().recorded.clear(); }

namespace {
std::vector<DebugOverlayRectRecord>& Rects() {
  static std::vector<DebugOverlayRectRecord> rects;
  return rects;
}
DebugOverlayAudioPanels& AudioPanels() {
  static DebugOverlayAudioPanels panels;
  return panels;
}
}  // namespace

void DebugOverlay_DrawRect(float x, float y, float w, float h, uint32_t colour) {
  Rects().push_back({x, y, w, h, colour});
}
const std::vector<DebugOverlayRectRecord>& DebugOverlay_RecordedRects() { return Rects(); }
void DebugOverlay_ClearRecordedRects() { Rects().clear(); }
void DebugOverlay_InstallAudioPanels(const DebugOverlayAudioPanels& panels) { AudioPanels() = panels; }

void DebugOverlay_SetTextureGroupWindow(bool on) { Text().texture_group_window = on; }
bool DebugOverlay_TextureGroupWindow() { return Text().texture_group_window; }

void DebugOverlay_Draw(DebugOverlayWindowDrawer texture_group_window) {
  // The record holds one frame's windows.
  const uint32_t visible = DebugOverlay_State().visible_mask;
  const DebugOverlayAudioPanels& panels = AudioPanels();
  // A panel is drawn only when its bit is set and its function has been installed; a set bit alone
  // does nothing.
  const bool sync = (visible & kDebugOverlaySyncGroups) != 0 && panels.syncGroups != nullptr;
  const bool sources = (visible & kDebugOverlayAudio) != 0 && panels.sources != nullptr;
  // The old records go only when some window is on. With none on, text and rectangles recorded by
  // direct calls survive this call and can still be read.
  if (Text().texture_group_window || sync || sources) {
    Text().recorded.clear();
    Rects().clear();
  }
  if (Text().texture_group_window && texture_group_window != nullptr) texture_group_window();
  if (sync) panels.syncGroups();
  if (sources) panels.sources();
}
