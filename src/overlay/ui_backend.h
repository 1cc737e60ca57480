// The overlay's back end for its immediate-mode UI library: the platform
// side ("imgui_impl_KZ") feeds the display size, frame time, mouse and keys
// each UI frame; the renderer side ("imgui_impl_kz_gfx") keeps the font
// atlas as one engine texture and draws the UI's draw lists through the
// engine's vertex batch, render-state cache and matrices. Main thread only.
#pragma once

#include <cstdint>

struct ImDrawData;
namespace Graphics {
struct BackendTexture;
}

// The renderer record (the two sizes are recorded only: the engine batch
// takes the vertices).
struct ImGui_ImplKZGfx_Data {
  int32_t vertex_buffer_size = 5000;
  int32_t index_buffer_size = 10000;
  Graphics::BackendTexture* font_texture = nullptr;
};
struct ImGui_ImplKZ_Data {
  char unused = 0;
};

// One-time start of the UI (contexts, dark style, both back-end sides, the
// console output callback into the overlay's log). Nothing when started.
void DebugOverlay_InitUI();
bool DebugOverlay_UIInitialised();
// Puts the log's capture on the console's output callback again (after a
// console reset); a callback found there is still called.
void DebugOverlay_InstallLogCapture();

void ImGui_ImplKZ_NewFrame();
// The overlay's keys: one per mapped virtual key. The UI library knows a
// few of them by name (its key map points those at their virtual key's
// slot of the key-down array); the rest are read from their slot.
enum class UiKey : int32_t {
  kNone = 0,
  kBackspace, kTab, kEnter, kPause, kEscape, kSpace, kPageUp, kPageDown, kEnd, kHome,
  kLeftArrow, kUpArrow, kRightArrow, kDownArrow, kPrintScreen, kInsert, kDelete,
  k0, k9 = k0 + 9,
  kA, kZ = kA + 25,
  kLeftSuper, kRightSuper,
  kKeypad0, kKeypad9 = kKeypad0 + 9,
  kKeypadMultiply, kKeypadAdd, kKeypadSubtract, kKeypadDecimal, kKeypadDivide,
  kF1, kF12 = kF1 + 11,
  kLeftShift, kRightShift, kLeftCtrl, kRightCtrl, kLeftAlt, kRightAlt,
  kSemicolon, kEqual, kComma, kMinus, kPeriod, kSlash, kGraveAccent,
  kLeftBracket, kBackslash, kRightBracket, kApostrophe,
};
// The overlay key of a virtual-key code; kNone for codes without one.
UiKey ImGui_ImplKZ_VirtualKeyToImGuiKey(int32_t virtual_key);
void ImGui_ImplKZ_AddInputCharacter(uint32_t code);
ImGui_ImplKZ_Data* ImGui_ImplKZ_GetBackendData();

ImGui_ImplKZGfx_Data* ImGui_ImplKZGfx_GetBackendData();
bool ImGui_ImplKZGfx_CreateFontsTexture();
void ImGui_ImplKZGfx_InvalidateDeviceObjects();
void ImGui_ImplKZGfx_NewFrame();
void ImGui_ImplKZGfx_SetupRenderState();
void ImGui_ImplKZGfx_RenderDrawData(ImDrawData* draw_data);

// The game window's client size (the device's without a window).
int32_t Overlay_WindowWidth();
int32_t Overlay_WindowHeight();

// The window-pixel setup the text panels and the UI share: saves the states
// and matrices it changes (push), and puts them back (pop).
struct OverlaySavedStates {
  uint32_t cull = 0, z_enable = 0, lighting = 0, fog = 0;
  float view[16] = {}, projection[16] = {};
};
void Overlay_SaveStates(OverlaySavedStates* saved);
void Overlay_SetWindowPixelStates();
void Overlay_RestoreStates(const OverlaySavedStates& saved);
