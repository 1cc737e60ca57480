/*
 * Connects ImGui to the engine: input, clipboard, font texture and drawing, plus the console
 * capture that feeds the overlay's log. DebugOverlay_InitUI creates the context and both backend
 * halves once. For each UI frame ImGui_ImplKZ_NewFrame passes on size, time, mouse and keys,
 * ImGui_ImplKZGfx_NewFrame makes the font texture if it is missing, and
 * ImGui_ImplKZGfx_RenderDrawData turns the finished draw lists into engine vertices. Rendering
 * saves the render states and matrices, switches to window pixels and restores them; the
 * screen-space panels use the same helpers.
 */
#include "overlay/ui_backend.h"

#include <imgui.h>

#include <cstring>
#include <string>

#include "core/console.h"
#include "core/matrix.h"
#include "debug/debug_overlay.h"
#include "gfx/game_window.h"
#include "gfx/graphics.h"
#include "gfx/primitives.h"
#include "gfx/render_states.h"
#include "input/input_state.h"
#include "interaction/platform_services.h"
#include "overlay/overlay_log.h"
#include "services/frame_values.h"

namespace {

bool g_ui_initialised = false;

// Render states of the cache.
constexpr uint32_t kZEnable = 1, kCull = 8, kBlendEnable = 12, kFogEnable = 13, kLighting = 21;

// A run of virtual keys that maps onto equally consecutive UiKey values, so a row works only while
// both orders agree.
struct KeyRow {
  int32_t first_vk, last_vk;
  UiKey first_key;
};
// Codes in the gaps, such as 108, map to no key. Each virtual key in kNamedKeys needs a row here
// too, because NewFrame passes on the state of mapped keys only.
constexpr KeyRow kKeyRows[] = {
    {8, 8, UiKey::kBackspace},     {9, 9, UiKey::kTab},          {13, 13, UiKey::kEnter},
    {19, 19, UiKey::kPause},       {27, 27, UiKey::kEscape},     {32, 32, UiKey::kSpace},
    {33, 34, UiKey::kPageUp},      {35, 35, UiKey::kEnd},        {36, 36, UiKey::kHome},
    {37, 40, UiKey::kLeftArrow},   {44, 44, UiKey::kPrintScreen}, {45, 46, UiKey::kInsert},
    {48, 57, UiKey::k0},           {65, 90, UiKey::kA},          {91, 92, UiKey::kLeftSuper},
    {96, 105, UiKey::kKeypad0},    {106, 107, UiKey::kKeypadMultiply}, {109, 111, UiKey::kKeypadSubtract},
    {112, 123, UiKey::kF1},        {160, 165, UiKey::kLeftShift}, {186, 192, UiKey::kSemicolon},
    {219, 222, UiKey::kLeftBracket},
};

// The UI library's named keys and the virtual key each reads.
struct NamedKey {
  ImGuiKey key;
  int32_t vk;
};
constexpr NamedKey kNamedKeys[] = {
    {ImGuiKey_Tab, 9},        {ImGuiKey_LeftArrow, 37}, {ImGuiKey_RightArrow, 39}, {ImGuiKey_UpArrow, 38},
    {ImGuiKey_DownArrow, 40}, {ImGuiKey_PageUp, 33},    {ImGuiKey_PageDown, 34},   {ImGuiKey_Home, 36},
    {ImGuiKey_End, 35},       {ImGuiKey_Insert, 45},    {ImGuiKey_Delete, 46},     {ImGuiKey_Backspace, 8},
    {ImGuiKey_Space, 32},     {ImGuiKey_Enter, 13},     {ImGuiKey_Escape, 27},     {ImGuiKey_A, 65},
    {ImGuiKey_C, 67},         {ImGuiKey_V, 86},         {ImGuiKey_X, 88},          {ImGuiKey_Y, 89},
    {ImGuiKey_Z, 90},
};

// 64 bytes are the sixteen floats.
void Identity(float m[16]) {
  std::memset(m, 0, 64);
  m[0] = m[5] = m[10] = m[15] = 1.0f;
}

// The UI's clipboard is the clipboard built-ins'.
void SetClipboard(void*, const char* text) { Clipboard_SetText(text != nullptr ? text : ""); }
// ImGui gets a bare pointer, so the text is kept in a static string. The pointer is good until the
// next call.
const char* GetClipboard(void*) {
  static std::string text;
  text = Clipboard_HasText() ? Clipboard_GetText() : std::string();
  return text.c_str();
}

void ImGui_ImplKZ_Init() {
  ImGuiIO& io = ImGui::GetIO();
  io.SetClipboardTextFn = SetClipboard;
  io.GetClipboardTextFn = GetClipboard;
  io.BackendPlatformUserData = IM_NEW(ImGui_ImplKZ_Data)();
  io.BackendPlatformName = "imgui_impl_KZ";
  io.BackendFlags |= ImGuiBackendFlags_HasMouseCursors;
  // The map holds indices into KeysDown. Virtual key codes serve as those indices, matching how
  // NewFrame fills the array.
  for (const NamedKey& k : kNamedKeys) io.KeyMap[k.key] = k.vk;
  // The keypad's Enter has no virtual key of its own.
  io.KeyMap[ImGuiKey_KeyPadEnter] = -1;
}

void ImGui_ImplKZGfx_Init() {
  ImGuiIO& io = ImGui::GetIO();
  io.BackendRendererUserData = IM_NEW(ImGui_ImplKZGfx_Data)();
  io.BackendRendererName = "imgui_impl_kz_gfx";
  // Tells ImGui that draw commands may carry a vertex offset, which lets one list exceed the reach
  // of 16-bit indices. ImGui_ImplKZGfx_RenderDrawData must therefore keep adding VtxOffset.
  io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
}

// A callback installed before the overlay's (a tool's, a test's) still sees
// every line.
ConsoleOutputCallback g_previous_callback = nullptr;
void CaptureLine(const char* text) {
  DebugOverlay_CaptureLogLine(text);
  if (g_previous_callback != nullptr) g_previous_callback(text);
}

}  // namespace

// The game window's client size; without a window (off-screen runs), the
// device's.
int32_t Overlay_WindowWidth() {
  const int32_t w = GR_Window_GetWidth();
  return w > 0 ? w : Graphics::Device().client_width;
}
int32_t Overlay_WindowHeight() {
  const int32_t h = GR_Window_GetHeight();
  return h > 0 ? h : Graphics::Device().client_height;
}

// The context comes first, since both backend halves write into its IO. Later calls do nothing, so
// the context and its settings last across device changes.
void DebugOverlay_InitUI() {
  if (g_ui_initialised) return;
  ImGui::CreateContext();
  ImGui::StyleColorsDark();
  ImGui_ImplKZ_Init();
  ImGui_ImplKZGfx_Init();
  g_ui_initialised = true;
  DebugOverlay_InstallLogCapture();
}

void DebugOverlay_InstallLogCapture() {
  const ConsoleOutputCallback current = Console_Settings.callback.load();
  // Without this check a second call would save CaptureLine as its own predecessor, and the next
  // console line would recurse without end.
  if (current == CaptureLine) return;
  g_previous_callback = current;
  Console_SetOutputCallback(CaptureLine);
}

bool DebugOverlay_UIInitialised() { return g_ui_initialised; }

// Adds the distance within the row to its first key: 67 lies in the row 65 to 90 and gives kA + 2.
// Codes outside the rows give kNone.
UiKey ImGui_ImplKZ_VirtualKeyToImGuiKey(int32_t vk) {
  for (const KeyRow& r : kKeyRows) {
    if (vk >= r.first_vk && vk <= r.last_vk) return static_cast<UiKey>(static_cast<int32_t>(r.first_key) + (vk - r.first_vk));
  }
  return UiKey::kNone;
}

void ImGui_ImplKZ_NewFrame() {
  ImGuiIO& io = ImGui::GetIO();
  // A scale of 0 or less counts as 1, since it divides below. At scale 2 a window 1920 wide is
  // laid out as 960 units, and the mouse is divided alike so that it hits what is drawn.
  const float scale = DebugOverlay_State().scale > 0.0f ? DebugOverlay_State().scale : 1.0f;
  io.DisplaySize = ImVec2(static_cast<float>(Overlay_WindowWidth()) / scale, static_cast<float>(Overlay_WindowHeight()) / scale);
  // The library refuses a frame time of 0: the first frame takes a tiny one.
  const float dt = static_cast<float>(static_cast<double>(DeltaTime) / 1000000.0);
  // DeltaTime is divided by a million to give seconds: 16667 becomes about 0.0167.
  io.DeltaTime = dt > 0.0f ? dt : 1.0e-6f;
  const InputState& in = IO_State();
  io.MousePos = ImVec2(static_cast<float>(in.window_mouse_x) / scale, static_cast<float>(in.window_mouse_y) / scale);
  // ImGui counts the buttons from 0, the input call from 1.
  for (int32_t b = 0; b < 3; ++b) io.MouseDown[b] = IO_MouseCheckDown(b + 1, 0) != 0;
  bool any_held = false;
  for (int32_t vk = 0; vk < 256; ++vk) {
    const bool held = IO_KeyDownRaw(vk) != 0;
    if (ImGui_ImplKZ_VirtualKeyToImGuiKey(vk) != UiKey::kNone) io.KeysDown[vk] = held;
    any_held = any_held || held;
  }
  // The modifiers follow the held keys (a modifier's own key counts).
  if (any_held) {
    io.KeyCtrl = IO_KeyDownRaw(17) != 0;
    io.KeyShift = IO_KeyDownRaw(16) != 0;
    io.KeyAlt = IO_KeyDownRaw(18) != 0;
    io.KeySuper = IO_KeyDownRaw(91) != 0 || IO_KeyDownRaw(92) != 0;
  }
}

void ImGui_ImplKZ_AddInputCharacter(uint32_t code) {
  // ImGui::GetIO needs a context, and a character may arrive before the UI is made.
  if (ImGui::GetCurrentContext() == nullptr) return;
  ImGui::GetIO().AddInputCharacter(code);
}

// Null without a context, so callers can ask before the UI exists.
ImGui_ImplKZ_Data* ImGui_ImplKZ_GetBackendData() {
  return ImGui::GetCurrentContext() != nullptr ? static_cast<ImGui_ImplKZ_Data*>(ImGui::GetIO().BackendPlatformUserData)
                                               : nullptr;
}

ImGui_ImplKZGfx_Data* ImGui_ImplKZGfx_GetBackendData() {
  return ImGui::GetCurrentContext() != nullptr
             ? static_cast<ImGui_ImplKZGfx_Data*>(ImGui::GetIO().BackendRendererUserData)
             : nullptr;
}

bool ImGui_ImplKZGfx_CreateFontsTexture() {
  ImGuiIO& io = ImGui::GetIO();
  unsigned char* pixels = nullptr;
  int width = 0, height = 0;
  // White with the coverage as alpha.
  io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
  Graphics::TextureInfo info;
  // Four bytes per pixel: a 512 by 64 atlas is 131072 bytes.
  Graphics::BackendTexture* texture = Graphics::CreateTextureFromPixels(
      pixels, static_cast<size_t>(width) * static_cast<size_t>(height) * 4, width, height, &info, 6);
  if (ImGui_ImplKZGfx_Data* bd = ImGui_ImplKZGfx_GetBackendData()) bd->font_texture = texture;
  // ImGui puts this ID into its draw commands, and ImGui_ImplKZGfx_RenderDrawData casts it back to
  // a texture.
  io.Fonts->SetTexID(static_cast<ImTextureID>(texture));
  return true;
}

// Clears both the atlas ID and the stored pointer after the release. The null pointer makes
// ImGui_ImplKZGfx_NewFrame build the texture again, and a second call here finds nothing to free.
void ImGui_ImplKZGfx_InvalidateDeviceObjects() {
  ImGui_ImplKZGfx_Data* bd = ImGui_ImplKZGfx_GetBackendData();
  if (bd == nullptr || bd->font_texture == nullptr) return;
  // The dropped texture is released: nothing draws with it any more.
  Graphics::FreeTexture(bd->font_texture);
  ImGui::GetIO().Fonts->SetTexID(nullptr);
  bd->font_texture = nullptr;
}

void ImGui_ImplKZGfx_NewFrame() {
  ImGui_ImplKZGfx_Data* bd = ImGui_ImplKZGfx_GetBackendData();
  if (bd != nullptr && bd->font_texture == nullptr) ImGui_ImplKZGfx_CreateFontsTexture();
}

// Blending and the world matrix are not saved: Overlay_RestoreStates leaves blending on and passes
// no world matrix.
void Overlay_SaveStates(OverlaySavedStates* saved) {
  RenderStateManager& rs = RenderStates();
  saved->cull = rs.GetRenderState(kCull);
  saved->z_enable = rs.GetRenderState(kZEnable);
  saved->lighting = rs.GetRenderState(kLighting);
  saved->fog = rs.GetRenderState(kFogEnable);
  Graphics::GetMatrix(0, saved->view);
  Graphics::GetMatrix(1, saved->projection);
}

// Sets up drawing in window pixels with the origin in a corner: no culling, depth test, lighting
// or fog, and blending on. The vertices' z of 0 ends up at depth 16000, between the planes at 1
// and 32000.
void Overlay_SetWindowPixelStates() {
  const int32_t w = Overlay_WindowWidth();
  const int32_t h = Overlay_WindowHeight();
  Matrix projection;
  Matrix_BuildOrtho(&projection, static_cast<float>(w), static_cast<float>(-h), 1.0f, 32000.0f);
  float view[16];
  Identity(view);
  // Keeps the divisions below from dividing by zero when the window has no size.
  const float fw = w != 0 ? static_cast<float>(w) : 1.0f;
  const float fh = h != 0 ? static_cast<float>(h) : 1.0f;
  // Moves the origin from the centre by half the window and a tiny nudge. For 1280 by 720 the
  // shifts are -640 - 1/1280 and -360 + 1/720.
  view[12] = -static_cast<float>(w / 2) - 1.0f / fw;
  view[13] = -static_cast<float>(h / 2) + 1.0f / fh;
  view[14] = 16000.0f;
  float world[16];
  Identity(world);
  if (Graphics::HasDevice()) {
    // Flushed first, so that vertices already queued are drawn with the matrices they were meant
    // for.
    Graphics::Flush();
    Graphics::SetMatrices(world, view, projection.m);
  }
  RenderStateManager& rs = RenderStates();
  rs.SetRenderState(kCull, 0);
  rs.SetRenderState(kZEnable, 0);
  rs.SetRenderState(kLighting, 0);
  rs.SetRenderState(kFogEnable, 0);
  rs.SetRenderState(kBlendEnable, 1);
}

void Overlay_RestoreStates(const OverlaySavedStates& saved) {
  RenderStateManager& rs = RenderStates();
  rs.SetRenderState(kCull, saved.cull);
  rs.SetRenderState(kZEnable, saved.z_enable);
  rs.SetRenderState(kLighting, saved.lighting);
  rs.SetRenderState(kFogEnable, saved.fog);
  rs.SetRenderState(kBlendEnable, 1);
  if (Graphics::HasDevice()) {
    Graphics::Flush();
    Graphics::SetMatrices(nullptr, saved.view, saved.projection);
  }
}

void ImGui_ImplKZGfx_SetupRenderState() { Overlay_SetWindowPixelStates(); }

// Draws ImGui's lists in order, one scissor rectangle per command. Positions and clip rectangles
// are in UI units and are multiplied by the framebuffer scale: 960 by 540 units at scale 2 cover
// 1920 by 1080 pixels.
void ImGui_ImplKZGfx_RenderDrawData(ImDrawData* draw_data) {
  if (draw_data == nullptr) return;
  const auto fb_w = static_cast<int32_t>(draw_data->DisplaySize.x * draw_data->FramebufferScale.x);
  const auto fb_h = static_cast<int32_t>(draw_data->DisplaySize.y * draw_data->FramebufferScale.y);
  // Leaves before any state is pushed, so there is nothing to undo.
  if (fb_w <= 0 || fb_h <= 0) return;
  RenderStateManager& rs = RenderStates();
  rs.PushStates();
  OverlaySavedStates saved;
  Overlay_SaveStates(&saved);
  ImGui_ImplKZGfx_SetupRenderState();
  const ImVec2 pos = draw_data->DisplayPos;
  const ImVec2 scale = draw_data->FramebufferScale;
  for (int n = 0; n < draw_data->CmdListsCount; ++n) {
    const ImDrawList* list = draw_data->CmdLists[n];
    for (int c = 0; c < list->CmdBuffer.Size; ++c) {
      const ImDrawCmd& cmd = list->CmdBuffer[c];
      if (cmd.UserCallback != nullptr) {
        // ImGui's reset request is a marker value and not a real function, so it must be
        // recognised and never called.
        if (cmd.UserCallback == ImDrawCallback_ResetRenderState)
          ImGui_ImplKZGfx_SetupRenderState();
        else
          cmd.UserCallback(list, &cmd);
        continue;
      }
      // Moves the clip rectangle to the display's origin and scales it: x from 10 to 110 at scale
      // 2 becomes 20 to 220, a scissor 200 wide.
      const float min_x = (cmd.ClipRect.x - pos.x) * scale.x;
      const float min_y = (cmd.ClipRect.y - pos.y) * scale.y;
      const float max_x = (cmd.ClipRect.z - pos.x) * scale.x;
      const float max_y = (cmd.ClipRect.w - pos.y) * scale.y;
      if (max_x <= min_x || max_y <= min_y) continue;
      // Draws the previous command's vertices before the scissor changes; otherwise they would be
      // cut by this command's rectangle.
      Graphics::Flush();
      Graphics::SetScissor(static_cast<int32_t>(min_x), static_cast<int32_t>(min_y),
                           static_cast<int32_t>(max_x - min_x), static_cast<int32_t>(max_y - min_y));
      const auto count = static_cast<int32_t>(cmd.ElemCount);
      if (count <= 0) continue;
      auto* out = reinterpret_cast<Vertex24*>(
          Graphics::AllocVerts(4, static_cast<Graphics::BackendTexture*>(cmd.TextureId), 24, count));
      // Without room for the vertices this command is skipped and the rest still draw.
      if (out == nullptr) continue;
      const ImDrawIdx* idx = list->IdxBuffer.Data + cmd.IdxOffset;
      const ImDrawVert* verts = list->VtxBuffer.Data + cmd.VtxOffset;
      // Writes the vertices out one per index, as no index buffer is passed on. The command's
      // vertex offset is already in verts: with offset 1000, index 5 reads vertex 1005.
      for (int32_t k = 0; k < count; ++k) {
        const ImDrawVert& v = verts[idx[k]];
        out[k] = Vertex24{v.uv.x, v.uv.y, v.col, v.pos.x * scale.x, v.pos.y * scale.y, 0.0f};
      }
    }
  }
  // The explicit restore goes first and the pop second, the reverse of the order at the start.
  Overlay_RestoreStates(saved);
  rs.PopStates(false);
  // Flushes again before the scissor widens to the whole window, so the last command keeps its own
  // clipping.
  Graphics::Flush();
  Graphics::SetScissor(0, 0, Overlay_WindowWidth(), Overlay_WindowHeight());
}
