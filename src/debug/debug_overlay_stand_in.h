// The debug overlay's state: the measured frame rate that its per-frame draw
// updates, and the window visibility and collapsed masks, scale and alpha that
// show_debug_overlay and show_debug_log set and its drawing reads.
//
// stand-in: the debug overlay is not built yet (no drawing, no windows, no
// font texture of its own); the rate and the state are plain values, its
// per-frame step only advances the frame number, and its font is the
// built-in 256 x 128 image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern float DebugOverlay_FrameRate;
void DebugOverlay_ResetFrameRate();

// Bits of the visibility and collapsed masks.
constexpr uint32_t kDebugOverlayShown = 1u << 30;  // the overlay as a whole
constexpr uint32_t kDebugOverlayFps = 0x2;
constexpr uint32_t kDebugOverlayLog = 0x4;
constexpr uint32_t kDebugOverlayAudio = 0x10;
// stand-in: the sync-group panel's bit (audio_sync_group_debug); the overlay
// draws no panel of its own for it yet.
constexpr uint32_t kDebugOverlaySyncGroups = 0x20;
constexpr uint32_t kDebugOverlayDebugView = 0x100;

struct DebugOverlayState {
  uint32_t visible_mask = 0;
  uint32_t collapsed_mask = 0;  // a set bit shows that window collapsed
  float scale = 1.0f;
  float alpha = 0.8f;
};
DebugOverlayState& DebugOverlay_State();
// Hidden, nothing collapsed, scale 1, alpha 0.8.
void DebugOverlay_ResetState();

// The overlay's timing markers around the frame's phases ("Update", "Draw",
// "Scroll", "IO&Zevo", "Garbage Collector"). The overlay draws nothing yet;
// an observer (tests) is told every marker that opens.
void DebugOverlay_BeginMarker(const char* name, uint32_t colour);
void DebugOverlay_EndMarker();
using DebugMarkerObserver = void (*)(const char* name, void* user);
// Null: none.
void DebugOverlay_SetMarkerObserver(DebugMarkerObserver observer, void* user);

// The overlay's frame number: advanced once at the end of every frame (the
// glyph caches stamp their cells with it).
int32_t DebugOverlay_FrameNumber();
void DebugOverlay_EndFrame();
void DebugOverlay_ResetFrameNumber();

// The overlay's 256 x 128 font image (white, the glyphs in its alpha; an
// image block the texture decoder reads), or null. The overlay itself draws
// nothing yet, so it makes no texture of it: the debug font makes its own.
const uint8_t* DebugOverlay_FontImage(size_t* size);
// The overlay font's metrics: its line height and each character's advance.
// stand-in: the overlay font is not built; these are the fixed metrics of its
// 256 x 128 image (a 13-pixel line, 7 pixels for every character).
struct DebugOverlayFontMetrics {
  float lineHeight = 13.0f;
  uint8_t advance[256] = {};
};
const DebugOverlayFontMetrics& DebugOverlay_FontMetrics();

// A line of text in the overlay font, outline first.
// stand-in: nothing is drawn; each call is recorded (tests read the record).
void DebugOverlay_DrawTextOutlined(float x, float y, uint32_t outlineColour, uint32_t colour, const char* text);
struct DebugOverlayTextRecord {
  float x = 0.0f, y = 0.0f;
  uint32_t outline = 0, colour = 0;
  std::string text;
};
const std::vector<DebugOverlayTextRecord>& DebugOverlay_RecordedText();
void DebugOverlay_ClearRecordedText();

// A filled rectangle in screen pixels.
// stand-in: nothing is drawn; each call is recorded (tests read the record).
void DebugOverlay_DrawRect(float x, float y, float w, float h, uint32_t colour);
struct DebugOverlayRectRecord {
  float x = 0.0f, y = 0.0f, w = 0.0f, h = 0.0f;
  uint32_t colour = 0;
};
const std::vector<DebugOverlayRectRecord>& DebugOverlay_RecordedRects();
void DebugOverlay_ClearRecordedRects();

// The audio panels the overlay draws: the sync-group panel while bit 0x20
// of the window word is set, the source panel while bit 0x10 is (the audio
// front end installs them through the engine's hooks).
struct DebugOverlayAudioPanels {
  void (*syncGroups)() = nullptr;
  void (*sources)() = nullptr;
};
void DebugOverlay_InstallAudioPanels(const DebugOverlayAudioPanels& panels);

// The texture-group window's switch (texturegroup_set_mode's debug flag).
void DebugOverlay_SetTextureGroupWindow(bool on);
bool DebugOverlay_TextureGroupWindow();
// The overlay's end-of-frame draw: the texture-group window while its switch
// is on (the rest of the overlay is not built).
// The texture-group window's content is the renderer's: it hands its drawer in.
using DebugOverlayWindowDrawer = void (*)();
void DebugOverlay_Draw(DebugOverlayWindowDrawer texture_group_window);
