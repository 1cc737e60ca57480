// The debug overlay's side that every folder reaches: the state words that
// say what the overlay shows (the built-ins and start-up write them), the
// frame's timing markers, the frame counter and the measured frame rate,
// and the frame's begin and draw. The overlay itself (its UI, windows and
// bitmap-font panels) lives in src/overlay and is joined in through
// DebugOverlay_InstallHooks (engine/layer_hooks.cpp); without it the frame
// steps keep the markers and counters and draw nothing.
#pragma once

#include <cstddef>
#include <cstdint>

// Bits of the visibility and collapsed words.
constexpr uint32_t kDebugOverlayShown = 1u << 30;  // the UI as a whole: menu bar and windows
constexpr uint32_t kDebugOverlayFps = 0x2;
constexpr uint32_t kDebugOverlayLog = 0x4;
constexpr uint32_t kDebugOverlayAudio = 0x10;
constexpr uint32_t kDebugOverlaySyncGroups = 0x20;    // the audio sync-group panel (bitmap text)
constexpr uint32_t kDebugOverlayTextureGroups = 0x80;  // the texture-group panel (bitmap text)
constexpr uint32_t kDebugOverlayDebugView = 0x100;

struct DebugOverlayState {
  uint32_t visible_mask = 0;
  uint32_t collapsed_mask = 0;  // a set bit shows that window collapsed
  float scale = 1.0f;           // window pixels per UI unit
  float alpha = 0.8f;           // background alpha of every overlay window
};
DebugOverlayState& DebugOverlay_State();
// Hidden, nothing collapsed, scale 1, alpha 0.8.
void DebugOverlay_ResetState();

// 1,000,000 / the microseconds of the last frame's "Total" marker (0 when it
// lasted no time).
extern float DebugOverlay_FrameRate;
void DebugOverlay_ResetFrameRate();

// The frame counter: +1 per DebugOverlay_Draw (the glyph caches and cameras
// stamp their records with it).
int32_t DebugOverlay_FrameNumber();
void DebugOverlay_ResetFrameNumber();

// ------------------------------------------------------------------ markers
constexpr int32_t kDebugMarkerCapacity = 1024;
constexpr int32_t kDebugMarkerDepth = 28;
constexpr double kDebugFrameBudgetMicros = 66666.664;

struct TimingMarker {
  int64_t start = 0;
  int64_t end = 0;
  uint32_t colour = 0;          // red in the low byte, alpha in the high byte
  const char* name = nullptr;   // kept alive by the caller (a literal)
};

// Begins the overlay frame first when none has begun; the 1,025th marker of
// a frame is dropped.
void DebugOverlay_PushMarker(uint32_t colour, const char* name);
// Closes the innermost open marker (nothing when none is open).
void DebugOverlay_PopMarker();
// The current frame's markers (the first is "Total").
const TimingMarker* DebugOverlay_Markers();
int32_t DebugOverlay_MarkerCount();
int32_t DebugOverlay_MarkerDepth();
int64_t DebugOverlay_FrameStart();
// The microseconds of the last drawn frame's "Total" marker.
int64_t DebugOverlay_FrameTime();
double DebugOverlay_FrameBudget();
bool DebugOverlay_InFrame();

// Told the name of every marker that opens (tests follow the frame's
// phases with it); null: none.
using DebugMarkerObserver = void (*)(const char* name, void* user);
void DebugOverlay_SetMarkerObserver(DebugMarkerObserver observer, void* user);

// Opens a marker for a scope (closed also by an exception).
class DebugMarkerScope {
 public:
  DebugMarkerScope(const char* name, uint32_t colour) { DebugOverlay_PushMarker(colour, name); }
  ~DebugMarkerScope() { DebugOverlay_PopMarker(); }
  DebugMarkerScope(const DebugMarkerScope&) = delete;
  DebugMarkerScope& operator=(const DebugMarkerScope&) = delete;
};

// -------------------------------------------------------------- the frame
// At the start of each rendered frame: markers reset, the UI frame begun,
// "Total" pushed.
void DebugOverlay_BeginFrame();
// At the end of each rendered frame: the innermost marker closed, the frame
// time and rate taken, the UI drawn (bit 30), the bitmap-font panels of set
// bits drawn.
void DebugOverlay_Draw();
// Once the graphics device exists.
void DebugOverlay_Init();
// Before the graphics back end shuts down: the overlay's textures go.
void DebugOverlay_Finish();
// A character message of the game window.
void DebugOverlay_OnChar(uint32_t code);
// Bracket drawing in window pixels with the overlay's bitmap font.
void DebugOverlay_BeginScreenSpace();
void DebugOverlay_EndScreenSpace();

// The overlay's bitmap font: its line height ("@"'s height + 2) and each
// character's width (codes 32 to 136; 0 elsewhere, and 0 and 2 while no
// overlay is joined in).
float DebugOverlay_LineHeight();
int32_t DebugOverlay_GlyphWidth(uint32_t code);
// Text in the overlay font, drawn at the four diagonal neighbours in the
// outline colour, then in the colour; returns the advance + 2.
int32_t DebugOverlay_DrawTextOutlined(float x, float y, uint32_t outline_colour, uint32_t colour,
                                      const char* text);
// A filled rectangle in window pixels.
void DebugOverlay_DrawRect(float x, float y, float w, float h, uint32_t colour);
// The overlay's 256 x 128 font image (an image block the texture decoder
// reads), or null.
const uint8_t* DebugOverlay_FontImage(size_t* size);

// The audio panels drawn in window pixels: the sync-group panel while bit
// 0x20 is set (the audio front end installs it through the engine's hooks).
struct DebugOverlayAudioPanels {
  void (*syncGroups)() = nullptr;
  void (*sources)() = nullptr;  // kept for the front end; the overlay's Audio window serves bit 0x10
};
void DebugOverlay_InstallAudioPanels(const DebugOverlayAudioPanels& panels);
const DebugOverlayAudioPanels& DebugOverlay_AudioPanels();

// What the overlay folder fills in.
struct DebugOverlayHooks {
  void (*init)() = nullptr;
  void (*begin_ui)() = nullptr;  // the UI frame's begin (BeginFrame's step 2)
  void (*draw_ui)() = nullptr;   // the UI's draw (bit 30)
  void (*draw_panels)() = nullptr;  // between screen-space begin and end
  void (*on_char)(uint32_t code) = nullptr;
  void (*begin_screen_space)() = nullptr;
  void (*end_screen_space)() = nullptr;
  int32_t (*draw_text_outlined)(float x, float y, uint32_t outline, uint32_t colour, const char* text) = nullptr;
  void (*draw_rect)(float x, float y, float w, float h, uint32_t colour) = nullptr;
  void (*reset)() = nullptr;  // back to the start state (engine restart, tests)
  void (*finish)() = nullptr;  // frees the overlay's textures
  // The bitmap font's glyph table: {cell x, cell y, width, height} for the
  // codes 32 to 32 + glyph_count - 1.
  const uint8_t (*glyphs)[4] = nullptr;
  int32_t glyph_count = 0;
};
void DebugOverlay_InstallHooks(const DebugOverlayHooks& hooks);
const DebugOverlayHooks& DebugOverlay_Hooks();

// Markers, frame counter, rate and state back to the start (and the
// overlay's own reset hook).
void DebugOverlay_Reset();
