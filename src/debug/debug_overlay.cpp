/*
 * Times named sections of a frame into a fixed marker table and passes drawing, input and start-up
 * on to installed hooks, skipping those that are null. Beginning a frame pushes "Total" as the
 * first entry, other markers nest inside it, and drawing closes it, works out the frame time and
 * rate, and ends the frame. A push or a draw outside a frame begins one by itself. The state is
 * plain globals without a lock, so these calls must not run on several threads at once.
 */
#include "debug/debug_overlay.h"

#include "core/embedded_images.h"
#include "core/timing.h"

namespace {

DebugOverlayState g_overlay;
DebugOverlayHooks g_hooks;
DebugOverlayAudioPanels g_audio_panels;
int32_t g_frame_number = 0;

// The table keeps a frame's markers in push order, while the stack points at the entries still
// open. Popping shortens only the stack, so closed markers stay readable in the table until the
// next frame begins.
struct Markers {
  TimingMarker table[kDebugMarkerCapacity];
  TimingMarker* stack[kDebugMarkerDepth] = {};
  int32_t count = 0;
  int32_t depth = 0;
  int64_t frame_start = 0;
  int64_t frame_time = 0;
  double budget = kDebugFrameBudgetMicros;
  bool in_frame = false;
};
Markers g_markers;

DebugMarkerObserver g_marker_observer = nullptr;
void* g_marker_user = nullptr;

constexpr int32_t kOverlayFontImage = 15;
constexpr uint32_t kTotalColour = 0xff000080u;

}  // namespace

float DebugOverlay_FrameRate = 0.0f;
void DebugOverlay_ResetFrameRate() { DebugOverlay_FrameRate = 0.0f; }

DebugOverlayState& DebugOverlay_State() { return g_overlay; }
void DebugOverlay_ResetState() { g_overlay = DebugOverlayState{}; }

int32_t DebugOverlay_FrameNumber() { return g_frame_number; }
void DebugOverlay_ResetFrameNumber() { g_frame_number = 0; }

void DebugOverlay_PushMarker(uint32_t colour, const char* name) {
  if (!g_markers.in_frame) DebugOverlay_BeginFrame();
  Markers& m = g_markers;
  // The observer is told before the capacity test, so it also hears of markers that a full table
  // drops. It runs before the start time is read, which keeps its cost out of this marker.
  if (g_marker_observer != nullptr) g_marker_observer(name, g_marker_user);
  if (m.count >= kDebugMarkerCapacity) return;
  // Deeper nesting than the stack holds keeps the marker but cannot close it.
  TimingMarker& t = m.table[m.count++];
  t.start = Timing_Microseconds();
  t.colour = colour;
  t.name = name;
  if (m.depth < kDebugMarkerDepth) m.stack[m.depth++] = &t;
}

void DebugOverlay_SetMarkerObserver(DebugMarkerObserver observer, void* user) {
  g_marker_observer = observer;
  g_marker_user = user;
}

void DebugOverlay_PopMarker() {
  Markers& m = g_markers;
  // A pop with nothing open is ignored, which keeps the index below from going negative.
  if (m.depth <= 0) return;
  m.stack[--m.depth]->end = Timing_Microseconds();
}

const TimingMarker* DebugOverlay_Markers() { return g_markers.table; }
int32_t DebugOverlay_MarkerCount() { return g_markers.count; }
int32_t DebugOverlay_MarkerDepth() { return g_markers.depth; }
int64_t DebugOverlay_FrameStart() { return g_markers.frame_start; }
int64_t DebugOverlay_FrameTime() { return g_markers.frame_time; }
double DebugOverlay_FrameBudget() { return g_markers.budget; }
bool DebugOverlay_InFrame() { return g_markers.in_frame; }

void DebugOverlay_BeginFrame() {
  Markers& m = g_markers;
  // Must be set before "Total" is pushed: the push begins a frame when none is open, and the two
  // would otherwise call each other without end.
  m.in_frame = true;
  m.depth = 0;
  m.frame_start = Timing_Microseconds();
  m.count = 0;
  // Runs before "Total" takes its start time, so the hook's work is not part of the measured frame
  // time.
  if (g_hooks.begin_ui != nullptr) g_hooks.begin_ui();
  DebugOverlay_PushMarker(kTotalColour, "Total");
}

void DebugOverlay_Draw() {
  Markers& m = g_markers;
  if (!m.in_frame) DebugOverlay_BeginFrame();
  // This single pop closes the innermost open marker, so sections must be popped before drawing
  // for it to reach "Total".
  DebugOverlay_PopMarker();
  // Entry 0 is "Total". If it ran from 5000 to 25000, the frame time is 20000 microseconds and the
  // rate below becomes 50.
  m.frame_time = m.count > 0 ? m.table[0].end - m.table[0].start : 0;
  m.depth = 0;
  ++g_frame_number;
  if (g_hooks.draw_ui != nullptr) g_hooks.draw_ui();
  DebugOverlay_BeginScreenSpace();
  // A "Total" of no time shows a rate of 0.
  DebugOverlay_FrameRate = m.frame_time > 0 ? static_cast<float>(1000000.0 / static_cast<double>(m.frame_time)) : 0.0f;
  if ((g_overlay.visible_mask & kDebugOverlaySyncGroups) != 0 && g_audio_panels.syncGroups != nullptr)
    g_audio_panels.syncGroups();
  if (g_hooks.draw_panels != nullptr) g_hooks.draw_panels();
  DebugOverlay_EndScreenSpace();
  // Cleared last, so a marker pushed by a drawing hook joins this frame's table instead of
  // beginning a new frame.
  m.in_frame = false;
}

void DebugOverlay_Init() {
  g_markers.budget = kDebugFrameBudgetMicros;
  g_markers.depth = 0;
  g_markers.in_frame = false;
  if (g_hooks.init != nullptr) g_hooks.init();
}

void DebugOverlay_Finish() {
  if (g_hooks.finish != nullptr) g_hooks.finish();
}

void DebugOverlay_OnChar(uint32_t code) {
  if (g_hooks.on_char != nullptr) g_hooks.on_char(code);
}

void DebugOverlay_BeginScreenSpace() {
  if (g_hooks.begin_screen_space != nullptr) g_hooks.begin_screen_space();
}

void DebugOverlay_EndScreenSpace() {
  if (g_hooks.end_screen_space != nullptr) g_hooks.end_screen_space();
}

int32_t DebugOverlay_GlyphWidth(uint32_t code) {
  // The glyph table starts at code 32: 'A' (65) reads entry 33, and with 95 glyphs the last valid
  // code is 126. Codes below 32 must be refused first, as the unsigned subtraction would wrap.
  if (g_hooks.glyphs == nullptr || code < 32 || code >= 32u + static_cast<uint32_t>(g_hooks.glyph_count)) return 0;
  return g_hooks.glyphs[code - 32][2];
}

float DebugOverlay_LineHeight() {
  const uint32_t at = '@';
  // '@' is entry 32, so the table needs at least 33 glyphs; otherwise the height is just the 2
  // units of spacing.
  if (g_hooks.glyphs == nullptr || at >= 32u + static_cast<uint32_t>(g_hooks.glyph_count)) return 2.0f;
  return static_cast<float>(g_hooks.glyphs[at - 32][3]) + 2.0f;
}

int32_t DebugOverlay_DrawTextOutlined(float x, float y, uint32_t outline_colour, uint32_t colour,
                                      const char* text) {
  if (g_hooks.draw_text_outlined == nullptr) return 0;
  return g_hooks.draw_text_outlined(x, y, outline_colour, colour, text);
}

void DebugOverlay_DrawRect(float x, float y, float w, float h, uint32_t colour) {
  if (g_hooks.draw_rect != nullptr) g_hooks.draw_rect(x, y, w, h, colour);
}

const uint8_t* DebugOverlay_FontImage(size_t* size) {
  // Index 15 exists only once 16 images are registered, so a smaller count triggers the set-up
  // here.
  if (EmbeddedImages_Count() <= kOverlayFontImage) EmbeddedImages_Init();
  const uint8_t* image = EmbeddedImages_GetData(kOverlayFontImage);
  *size = image != nullptr ? EmbeddedImages_GetSize(kOverlayFontImage) : 0;
  return image;
}

void DebugOverlay_InstallAudioPanels(const DebugOverlayAudioPanels& panels) { g_audio_panels = panels; }
const DebugOverlayAudioPanels& DebugOverlay_AudioPanels() { return g_audio_panels; }

// Replaces the whole set at once: a hook left null in the new set is switched off, not kept from
// the old one.
void DebugOverlay_InstallHooks(const DebugOverlayHooks& hooks) { g_hooks = hooks; }
const DebugOverlayHooks& DebugOverlay_Hooks() { return g_hooks; }

void DebugOverlay_Reset() {
  DebugOverlay_ResetState();
  DebugOverlay_ResetFrameNumber();
  DebugOverlay_ResetFrameRate();
  g_markers.count = 0;
  g_markers.depth = 0;
  g_markers.frame_start = 0;
  g_markers.frame_time = 0;
  g_markers.in_frame = false;
  g_markers.budget = kDebugFrameBudgetMicros;
  // Runs last, so the hook sees state that is already cleared. The installed hooks, audio panels
  // and marker observer survive a reset.
  if (g_hooks.reset != nullptr) g_hooks.reset();
}
