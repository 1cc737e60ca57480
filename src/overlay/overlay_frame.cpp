/*
 * Runs the overlay's UI frame and owns its windows, reached by the engine through the hooks
 * installed at the end. Overlay_Init makes the UI and the windows, Overlay_BeginUI opens an ImGui
 * frame, and Overlay_DrawUI draws the menu bar and open windows and renders. While the UI is
 * hidden, the begun frame stays open and is used once the UI shows again. Visibility and collapse
 * live as bits in the shared overlay state: they are copied into the windows before drawing and
 * written back afterwards. Overlay_Reset drops the windows, and the next Overlay_Init makes them
 * again.
 */
#include "overlay/overlay_frame.h"

#include <imgui.h>

#include <cstdio>
#include <memory>

#include "debug/debug_overlay.h"
#include "gfx/graphics.h"
#include "gfx/render_states.h"
#include "overlay/bitmap_text.h"
#include "overlay/overlay_windows.h"
#include "overlay/ui_backend.h"
#include "services/game_header.h"
#include "services/game_options.h"
#include "sprite/font_builtin_data.h"

namespace {

// Shows or hides the UI as a whole. The window constructor strips this bit, so no window can claim
// it.
constexpr uint32_t kUiBit = 1u << 30;

struct Frame {
  std::vector<std::unique_ptr<DebugWindow>> owned;
  // Plain pointers into owned, in the same order, for callers that must not own the windows.
  std::vector<DebugWindow*> windows;
  bool ui_frame_open = false;
  // One entry per screen-space section still open, so sections can nest.
  std::vector<OverlaySavedStates> screen_stack;
};
Frame& F() {
  static Frame frame;
  return frame;
}

void MenuBar() {
  if (!ImGui::BeginMainMenuBar()) return;
  if (ImGui::BeginMenu("Debug")) {
    for (DebugWindow* w : F().windows) {
      // Flips just the flag. It runs after UpdateVisibility and before the windows are drawn, so
      // the change shows in the same frame, and StoreVisibility then saves it.
      if (ImGui::MenuItem(w->name().c_str(), nullptr, w->open)) w->open = !w->open;
    }
    ImGui::EndMenu();
  }
  if (ImGui::BeginMenu("Views")) {
    DebugViews_DrawViewsMenu();
    ImGui::EndMenu();
  }
  DebugOverlayState& st = DebugOverlay_State();
  if (ImGui::BeginMenu("System")) {
    if (ImGui::BeginMenu("Scale")) {
      static const struct {
        const char* label;
        float value;
      } kScales[] = {{"x0.5", 0.5f}, {"x1", 1.0f}, {"x2", 2.0f}, {"x3", 3.0f}, {"x4", 4.0f}};
      for (const auto& s : kScales) {
        // The smallest entry is also ticked for smaller values: 0.25 ticks x0.5, while 1.5 ticks
        // nothing.
        const bool checked = s.value == 0.5f ? st.scale <= 0.5f : st.scale == s.value;
        if (ImGui::MenuItem(s.label, nullptr, checked)) st.scale = s.value;
      }
      ImGui::EndMenu();
    }
    if (ImGui::BeginMenu("Alpha")) {
      static const struct {
        const char* label;
        float value;
      } kAlphas[] = {{"0.5", 0.5f}, {"0.8", 0.8f}, {"1.0", 1.0f}};
      for (const auto& a : kAlphas) {
        const bool checked = a.value == 0.5f ? st.alpha <= 0.5f : st.alpha == a.value;
        if (ImGui::MenuItem(a.label, nullptr, checked)) st.alpha = a.value;
      }
      ImGui::EndMenu();
    }
    ImGui::EndMenu();
  }
  // A bar narrower than 400 units puts the text after the menus.
  const float right = ImGui::GetWindowWidth() - 400.0f;
  if (right > ImGui::GetCursorPosX()) ImGui::SameLine(right);
  ImGui::Text("Kestrelon v%d.%d.%d.%d", kEngineVersion[0], kEngineVersion[1], kEngineVersion[2], kEngineVersion[3]);
  if (GameHeader().bytecode_version != 0) {
    const GameOptionsData& o = GameOptions();
    ImGui::SameLine();
    ImGui::Text(" - v%d.%d.%d.%d %s", o.version_major, o.version_minor, o.version_revision, o.version_build,
                GameHeader().display_name.c_str());
  }
  ImGui::EndMainMenuBar();
}

}  // namespace

// A window without bits keeps its own open flag. One with several bits counts as open when at
// least one is set.
void DebugWindow::UpdateVisibility() {
  if (bits_ != 0) open = (bits_ & DebugOverlay_State().visible_mask & ~kUiBit) != 0;
}

// These settings go to the next ImGui Begin, so this must run right before Draw. The collapsed
// state is forced every frame, so a user's collapse lasts only because StoreCollapsed records it.
void DebugWindow::PrepareWindow() {
  ImGui::SetNextWindowCollapsed((bits_ & DebugOverlay_State().collapsed_mask & ~kUiBit) != 0, ImGuiCond_Always);
  ImGui::SetNextWindowBgAlpha(DebugOverlay_State().alpha);
}

// Asks ImGui about the current window, so Draw has to call it between Begin and End.
void DebugWindow::StoreCollapsed() {
  uint32_t& mask = DebugOverlay_State().collapsed_mask;
  if (ImGui::IsWindowCollapsed())
    mask |= bits_;
  else
    mask &= ~bits_;
}

void DebugWindow::StoreVisibility() {
  if (bits_ == 0) return;
  uint32_t& mask = DebugOverlay_State().visible_mask;
  if (open)
    mask |= bits_;
  else
    mask &= ~bits_;
}

const std::vector<DebugWindow*>& DebugOverlay_Windows() { return F().windows; }

DebugWindow* DebugOverlay_FindWindow(const char* name) {
  for (DebugWindow* w : F().windows)
    if (w->name() == name) return w;
  return nullptr;
}

bool Overlay_UIFrameOpen() { return F().ui_frame_open; }

// May run again, for example after a new device. The UI context is made once, the log capture is
// put back if another callback took its place, and existing windows are kept.
void Overlay_Init() {
  BitmapText_Init();
  DebugOverlay_InitUI();
  DebugOverlay_InstallLogCapture();
  // A device made anew has lost the UI's font texture: the next UI frame
  // makes it again.
  if (ImGui_ImplKZGfx_Data* bd = ImGui_ImplKZGfx_GetBackendData()) {
    bd->font_texture = nullptr;
    ImGui::GetIO().Fonts->SetTexID(nullptr);
    // Made now, with the device, so frames begin without making textures.
    if (Graphics::HasDevice()) ImGui_ImplKZGfx_CreateFontsTexture();
  }
  Frame& f = F();
  if (!f.windows.empty()) return;
  f.owned.push_back(FpsWindow_Create());
  f.owned.push_back(LogWindow_Create());
  f.owned.push_back(AudioWindow_Create());
  f.owned.push_back(DebugViewWindow_Create());
  // The pointers stay valid when owned grows, since the vector moves the unique_ptrs and not the
  // windows.
  for (auto& w : f.owned) f.windows.push_back(w.get());
}

// Does nothing if a frame is already open, as happens after a frame in which the UI was hidden.
// Queued fonts come first because ImGui locks the font atlas from NewFrame until the frame ends.
void Overlay_BeginUI() {
  Frame& f = F();
  if (!DebugOverlay_UIInitialised() || f.ui_frame_open) return;
  DebugOverlay_BuildQueuedFonts();
  ImGui_ImplKZ_NewFrame();
  ImGui_ImplKZGfx_NewFrame();
  ImGui::NewFrame();
  f.ui_frame_open = true;
}

void Overlay_DrawUI() {
  Frame& f = F();
  DebugOverlayState& st = DebugOverlay_State();
  if (!DebugOverlay_UIInitialised() || !f.ui_frame_open || (st.visible_mask & kUiBit) == 0) return;
  // Set before the menu bar can change the scale, so a scale picked there reaches the layout and
  // the rendering together in the next frame.
  ImGui::GetIO().DisplayFramebufferScale = ImVec2(st.scale, st.scale);
  for (DebugWindow* w : f.windows) w->UpdateVisibility();
  MenuBar();
  for (DebugWindow* w : f.windows) {
    if (!w->open) continue;
    w->PrepareWindow();
    w->Draw();
    w->AfterDraw();
  }
  ImGui::Render();
  ImDrawData* data = ImGui::GetDrawData();
  if (data != nullptr && data->Valid) ImGui_ImplKZGfx_RenderDrawData(data);
  f.ui_frame_open = false;
  // Comes after drawing, so that menu toggles and close buttons both reach the visibility word.
  // Closed windows are included, which is how their bits get cleared.
  for (DebugWindow* w : f.windows) w->StoreVisibility();
}

void Overlay_DrawPanels() {
  if ((DebugOverlay_State().visible_mask & kDebugOverlayTextureGroups) != 0) DebugOverlay_DrawTextureGroupPanel();
}

// Pushes the cache's states, then saves the current values and matrices before changing them.
// Overlay_EndScreenSpace undoes these steps in reverse order.
void Overlay_BeginScreenSpace() {
  Frame& f = F();
  RenderStates().PushStates();
  f.screen_stack.emplace_back();
  Overlay_SaveStates(&f.screen_stack.back());
  Overlay_SetWindowPixelStates();
  BitmapText_BindTexture(true);
}

void Overlay_EndScreenSpace() {
  Frame& f = F();
  // An end without a begin, such as one following Overlay_Reset, must not pop states it did not
  // push.
  if (f.screen_stack.empty()) return;
  BitmapText_BindTexture(false);
  Overlay_RestoreStates(f.screen_stack.back());
  f.screen_stack.pop_back();
  RenderStates().PopStates(false);
}

// The UI's font texture is made again by the next Overlay_Init with a device or the next
// Overlay_BeginUI that opens a frame.
void Overlay_Finish() {
  BitmapText_Free();
  ImGui_ImplKZGfx_InvalidateDeviceObjects();
}

void Overlay_OnChar(uint32_t code) {
  // While the UI is hidden its frame stays open: characters are not queued
  // for a frame that may not come.
  if ((DebugOverlay_State().visible_mask & kUiBit) == 0) return;
  ImGui_ImplKZ_AddInputCharacter(code);
}

void Overlay_Reset() {
  Frame& f = F();
  // A begun frame is closed without rendering, because ImGui expects every NewFrame to be ended
  // before the next.
  if (f.ui_frame_open && ImGui::GetCurrentContext() != nullptr) {
    ImGui::EndFrame();
  }
  f.ui_frame_open = false;
  f.screen_stack.clear();
  // The windows start again at the next initialisation (the UI context and
  // its saved window places stay for the run).
  f.windows.clear();
  f.owned.clear();
  DebugViews_Reset();
}

void Overlay_InstallHooks() {
  DebugOverlayHooks hooks;
  hooks.init = Overlay_Init;
  hooks.begin_ui = Overlay_BeginUI;
  hooks.draw_ui = Overlay_DrawUI;
  hooks.draw_panels = Overlay_DrawPanels;
  hooks.on_char = Overlay_OnChar;
  hooks.begin_screen_space = Overlay_BeginScreenSpace;
  hooks.end_screen_space = Overlay_EndScreenSpace;
  hooks.draw_text_outlined = DebugOverlay_DrawTextOutlinedText;
  hooks.draw_rect = BitmapText_DrawRect;
  hooks.reset = Overlay_Reset;
  hooks.finish = Overlay_Finish;
  hooks.glyphs = kDebugFontTable;
  hooks.glyph_count = kDebugFontGlyphCount;
  DebugOverlay_InstallHooks(hooks);
}
