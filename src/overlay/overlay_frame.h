// The overlay's frame: its windows (FPS, Log, Audio, DebugView, in that
// order), the per-frame begin and draw of the UI, the main menu bar, and the
// window-pixel setup of the bitmap-font panels. Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class DebugWindow {
 public:
  DebugWindow(const char* name, uint32_t bits) : name_(name), bits_(bits & ~(1u << 30)) {}
  virtual ~DebugWindow() = default;
  DebugWindow(const DebugWindow&) = delete;
  DebugWindow& operator=(const DebugWindow&) = delete;

  // Open = the window's bit is set in the visibility word.
  virtual void UpdateVisibility();
  // The next window's collapsed state and background alpha.
  virtual void PrepareWindow();
  virtual void Draw() = 0;
  virtual void AfterDraw() {}
  // While the window is current: its bit in the collapsed word.
  virtual void StoreCollapsed();
  // Its bit in the visibility word from the open flag.
  virtual void StoreVisibility();

  const std::string& name() const { return name_; }
  uint32_t bits() const { return bits_; }
  bool open = false;

 private:
  std::string name_;
  uint32_t bits_;
};

// The windows in list order (empty until DebugOverlay_Init).
const std::vector<DebugWindow*>& DebugOverlay_Windows();
DebugWindow* DebugOverlay_FindWindow(const char* name);

// The overlay's own steps, installed as the debug folder's hooks.
void Overlay_Init();
void Overlay_BeginUI();
void Overlay_DrawUI();
void Overlay_DrawPanels();
void Overlay_BeginScreenSpace();
void Overlay_EndScreenSpace();
void Overlay_OnChar(uint32_t code);
void Overlay_Reset();
void Overlay_Finish();
// Whether a UI frame has been begun and not rendered.
bool Overlay_UIFrameOpen();

// Installs the overlay into the debug folder's hooks (engine/layer_hooks.cpp).
void Overlay_InstallHooks();

// The engine's version in the menu bar.
constexpr int32_t kEngineVersion[4] = {2023, 1100, 0, 453};
