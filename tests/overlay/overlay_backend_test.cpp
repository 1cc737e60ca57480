// The overlay's UI back end on the recording device: draw data in, the
// engine batch's vertices, scissors and textures out; the font atlas as one
// engine texture; the key map and the modifiers; the overlay frame's masks,
// menu and windows.
#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <cstring>
#include <vector>

#include "debug/debug_overlay.h"
#include "gfx/graphics.h"
#include "gfx/recording_fixture.h"
#include "input/input_state.h"
#include "overlay/bitmap_text.h"
#include "overlay/debug_refs.h"
#include "overlay/debug_views.h"
#include "overlay/fps_window.h"
#include "overlay/overlay_frame.h"
#include "overlay/overlay_windows.h"
#include "overlay/ui_backend.h"
#include "support/drawn_vertices.h"
#include "support/struct_values.h"
#include "support/test_sprites.h"
#include "value/ref_string.h"
#include "value/value_links.h"
#include "vm/variable_names.h"
#include "vm/variables.h"

namespace {

// Starts the engine's graphics on a recording device with a 64 by 48 window, which also starts the
// overlay. The overlay is reset before the start, and again in TearDown before the device goes, so
// its textures are released while the graphics layer still exists.
class OverlayBackendTest : public gfx_test::RecordingTest {
 protected:
  void SetUp() override {
    RecordingTest::SetUp();
    DebugOverlay_Reset();
    Start(64, 48);
  }
  void TearDown() override {
    DebugOverlay_Reset();
    RecordingTest::TearDown();
  }

  // One list of the vertices and indices with one command per clip.
  struct Cmd {
    ImVec4 clip;
    unsigned idx_offset, count, vtx_offset;
  };
  // Builds an ImGui draw list by hand and sends it through the back end, so a test controls each
  // vertex and clip. The display size is divided by the scale and the framebuffer scale multiplies
  // it again, so the target stays 64 by 48 pixels; at scale 2 the display is 32 by 24.
  void Render(const std::vector<ImDrawVert>& verts, const std::vector<ImDrawIdx>& idx, const std::vector<Cmd>& cmds,
              float scale = 1.0f) {
    ImDrawList list(ImGui::GetDrawListSharedData());
    for (const ImDrawVert& v : verts) list.VtxBuffer.push_back(v);
    for (ImDrawIdx i : idx) list.IdxBuffer.push_back(i);
    list.CmdBuffer.clear();
    for (const Cmd& c : cmds) {
      ImDrawCmd cmd;
      cmd.ClipRect = c.clip;
      cmd.TextureId = texture_;
      cmd.IdxOffset = c.idx_offset;
      cmd.ElemCount = c.count;
      cmd.VtxOffset = c.vtx_offset;
      list.CmdBuffer.push_back(cmd);
    }
    ImDrawList* lists[] = {&list};
    ImDrawData data;
    data.Valid = true;
    data.CmdLists = lists;
    data.CmdListsCount = 1;
    data.DisplayPos = ImVec2(0, 0);
    data.DisplaySize = ImVec2(64.0f / scale, 48.0f / scale);
    data.FramebufferScale = ImVec2(scale, scale);
    // Cleared just before the draw, so that the records hold this draw data and nothing from the
    // start-up.
    Gpu().ClearRecords();
    ImGui_ImplKZGfx_RenderDrawData(&data);
    // The back end writes into the engine's batch, and the draws reach the recording device when
    // that batch is flushed.
    Graphics::Flush();
  }
  static ImDrawVert V(float x, float y, float u, float v, uint32_t c) {
    ImDrawVert out;
    out.pos = ImVec2(x, y);
    out.uv = ImVec2(u, v);
    out.col = c;
    return out;
  }
  // Read by Render for each command, so a test sets it before the call.
  Graphics::BackendTexture* texture_ = nullptr;
};

TEST_F(OverlayBackendTest, DrawCommandsBecomeBatchVerticesWithOneScissorEach) {
  // Render uses ImGui's shared draw data, which exists just while the UI is initialised.
  ASSERT_TRUE(DebugOverlay_UIInitialised());
  texture_ = Graphics::WhiteTexture();
  const std::vector<ImDrawVert> verts = {V(1, 2, 0.1f, 0.2f, 0xFF0000FFu), V(10, 2, 0.3f, 0.2f, 0xFF00FF00u),
                                         V(10, 12, 0.3f, 0.4f, 0xFFFF0000u), V(30, 30, 0.5f, 0.5f, 0x80FFFFFFu)};
  // A filled triangle, then a child clipped to a smaller rectangle that
  // reads its vertices from an offset.
  const std::vector<ImDrawIdx> idx = {0, 1, 2, 0, 1, 2};
  // The second command takes indices 3 to 5, which are 0, 1 and 2 again, and adds the vertex
  // offset 1, so it draws vertices 1, 2 and 3.
  Render(verts, idx, {{ImVec4(0, 0, 64, 48), 0, 3, 0}, {ImVec4(4.5f, 5, 20, 25), 3, 3, 1}});
  const auto& draws = Gpu().Draws();
  ASSERT_EQ(draws.size(), 2u);
  EXPECT_EQ(draws[0].scissor[0], 0);
  EXPECT_EQ(draws[0].scissor[2], 64);
  // The clip becomes position and size with fractions dropped. The left edge 4.5 gives 4, the
  // width 20 - 4.5 = 15.5 gives 15, and the height is 25 - 5 = 20.
  EXPECT_EQ(draws[1].scissor[0], 4);
  EXPECT_EQ(draws[1].scissor[1], 5);
  EXPECT_EQ(draws[1].scissor[2], 4 + 15);
  EXPECT_EQ(draws[1].scissor[3], 5 + 20);
  const std::vector<DrawnVertex24> out = DrawnVertices24(Gpu());
  // Indices are expanded into plain vertices: three for each of the two commands.
  ASSERT_EQ(out.size(), 6u);
  EXPECT_FLOAT_EQ(out[0].x, 1.0f);
  EXPECT_FLOAT_EQ(out[0].y, 2.0f);
  EXPECT_FLOAT_EQ(out[0].u, 0.1f);
  EXPECT_EQ(out[0].colour, 0xFF0000FFu);
  EXPECT_FLOAT_EQ(out[2].y, 12.0f);
  // The offset command: index 0 is vertex 1.
  EXPECT_FLOAT_EQ(out[3].x, 10.0f);
  EXPECT_EQ(out[3].colour, 0xFF00FF00u);
  EXPECT_FLOAT_EQ(out[5].x, 30.0f);
}

TEST_F(OverlayBackendTest, EmptyOrInvertedClipsDrawNothing) {
  texture_ = Graphics::WhiteTexture();
  const std::vector<ImDrawVert> verts = {V(1, 2, 0, 0, 0xFFFFFFFFu), V(10, 2, 0, 0, 0xFFFFFFFFu),
                                         V(10, 12, 0, 0, 0xFFFFFFFFu)};
  // The first clip has no width, since left and right are both 10, and the second has right and
  // bottom before left and top. Neither may reach the device as a scissor.
  Render(verts, {0, 1, 2}, {{ImVec4(10, 10, 10, 20), 0, 3, 0}, {ImVec4(20, 20, 5, 5), 0, 3, 0}});
  EXPECT_TRUE(DrawnVertices24(Gpu()).empty());
}

TEST_F(OverlayBackendTest, ScaleTwoDoublesPositionsAndHalvesTheDisplay) {
  texture_ = Graphics::WhiteTexture();
  Render({V(3, 4, 0, 0, 0xFFFFFFFFu), V(5, 4, 0, 0, 0xFFFFFFFFu), V(5, 9, 0, 0, 0xFFFFFFFFu)}, {0, 1, 2},
         {{ImVec4(0, 0, 32, 24), 0, 3, 0}}, 2.0f);
  const auto draws = Gpu().Draws();
  ASSERT_EQ(draws.size(), 1u);
  // The clip is scaled along with the positions: a width of 32 at scale 2 gives 64 pixels.
  EXPECT_EQ(draws[0].scissor[2], 64);
  const std::vector<DrawnVertex24> out = DrawnVertices24(Gpu());
  ASSERT_EQ(out.size(), 3u);
  EXPECT_FLOAT_EQ(out[0].x, 6.0f);
  EXPECT_FLOAT_EQ(out[2].y, 18.0f);

  // The other direction of the scale: the 64 by 48 window is reported to ImGui as 32 by 24, so
  // that the doubled output fills it exactly.
  DebugOverlay_State().scale = 2.0f;
  ImGui_ImplKZ_NewFrame();
  EXPECT_FLOAT_EQ(ImGui::GetIO().DisplaySize.x, 32.0f);
  EXPECT_FLOAT_EQ(ImGui::GetIO().DisplaySize.y, 24.0f);
}

TEST_F(OverlayBackendTest, TheAtlasIsOneTextureMadeAgainAfterInvalidation) {
  ImGui_ImplKZGfx_NewFrame();
  ImGui_ImplKZGfx_Data* bd = ImGui_ImplKZGfx_GetBackendData();
  ASSERT_NE(bd, nullptr);
  ASSERT_NE(bd->font_texture, nullptr);
  // The atlas's texture id is the engine texture's pointer itself, which is how a draw command
  // leads back to its texture.
  EXPECT_EQ(ImGui::GetIO().Fonts->TexID, static_cast<ImTextureID>(bd->font_texture));
  int w = 0, h = 0;
  unsigned char* pixels = nullptr;
  ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
  EXPECT_EQ(bd->font_texture->width, w);
  EXPECT_EQ(bd->font_texture->height, h);
  // Both the back end's pointer and the atlas's id are cleared. An id left behind would make later
  // draw commands name a deleted texture.
  ImGui_ImplKZGfx_InvalidateDeviceObjects();
  EXPECT_EQ(bd->font_texture, nullptr);
  EXPECT_EQ(ImGui::GetIO().Fonts->TexID, nullptr);
  // The new frame makes the texture when it is missing, so no separate call is needed after an
  // invalidation.
  ImGui_ImplKZGfx_NewFrame();
  EXPECT_NE(bd->font_texture, nullptr);
  EXPECT_EQ(bd->vertex_buffer_size, 5000);
  EXPECT_EQ(bd->index_buffer_size, 10000);
  EXPECT_STREQ(ImGui::GetIO().BackendRendererName, "imgui_impl_kz_gfx");
  EXPECT_STREQ(ImGui::GetIO().BackendPlatformName, "imgui_impl_KZ");
}

// A reset of the graphics back end deletes every texture: the overlay lets
// go of its own first, so a shutdown after it (or a second start) never
// frees them again. Run under the sanitizers, a stale pointer shows here.
TEST_F(OverlayBackendTest, AGraphicsResetLeavesTheOverlayNoTextureToFreeAgain) {
  ImGui_ImplKZGfx_NewFrame();
  // The overlay keeps two textures, its own font and the UI atlas, and the reset has to let go of
  // both.
  ASSERT_NE(DebugOverlay_FontTexture(), nullptr);
  ASSERT_NE(ImGui_ImplKZGfx_GetBackendData()->font_texture, nullptr);
  Graphics::ResetAll();
  EXPECT_EQ(DebugOverlay_FontTexture(), nullptr);
  EXPECT_EQ(ImGui_ImplKZGfx_GetBackendData()->font_texture, nullptr);
  // Finishing after the reset finds both pointers already null. The start that follows must then
  // build a fresh font texture, and the second finish releases that one in the ordinary way.
  DebugOverlay_Finish();
  Start(64, 48);
  EXPECT_NE(DebugOverlay_FontTexture(), nullptr);
  DebugOverlay_Finish();
  EXPECT_EQ(DebugOverlay_FontTexture(), nullptr);
}

TEST(OverlayKeys, TheKeyMapTable) {
  struct Row {
    int32_t vk;
    UiKey key;
  };
  // The rows take the ends of the continuous runs, such as 48 and 57 for the digits, 65 and 90 for
  // the letters, and 112 and 123 for the function keys, so a shifted run shows at one end.
  const Row rows[] = {{8, UiKey::kBackspace}, {9, UiKey::kTab},         {13, UiKey::kEnter},
                      {19, UiKey::kPause},    {27, UiKey::kEscape},     {32, UiKey::kSpace},
                      {34, UiKey::kPageDown}, {35, UiKey::kEnd},        {36, UiKey::kHome},
                      {40, UiKey::kDownArrow}, {44, UiKey::kPrintScreen}, {46, UiKey::kDelete},
                      {48, UiKey::k0},        {57, UiKey::k9},          {65, UiKey::kA},
                      {90, UiKey::kZ},        {92, UiKey::kRightSuper}, {105, UiKey::kKeypad9},
                      {107, UiKey::kKeypadAdd}, {109, UiKey::kKeypadSubtract}, {111, UiKey::kKeypadDivide},
                      {112, UiKey::kF1},      {123, UiKey::kF12},       {160, UiKey::kLeftShift},
                      {163, UiKey::kRightCtrl}, {165, UiKey::kRightAlt}, {186, UiKey::kSemicolon},
                      {192, UiKey::kGraveAccent}, {219, UiKey::kLeftBracket}, {222, UiKey::kApostrophe},
                      // Caps Lock, Scroll Lock, Num Lock, the menu key and 108 have none.
                      {20, UiKey::kNone},     {145, UiKey::kNone},      {144, UiKey::kNone},
                      {93, UiKey::kNone},     {108, UiKey::kNone},      {0, UiKey::kNone}};
  for (const Row& r : rows) EXPECT_EQ(ImGui_ImplKZ_VirtualKeyToImGuiKey(r.vk), r.key) << "vk " << r.vk;
}

TEST_F(OverlayBackendTest, AHeldCtrlAloneSetsTheCtrlModifier) {
  // Keys are indexed by virtual key code: 17 is Ctrl, 16 is Shift and 67 is C. No other key is
  // held, so the modifier has to come from the state of Ctrl alone.
  IO_State().key_down[17] = 1;
  ImGui_ImplKZ_NewFrame();
  EXPECT_TRUE(ImGui::GetIO().KeyCtrl);
  EXPECT_FALSE(ImGui::GetIO().KeyShift);
  IO_State().key_down[17] = 0;
  IO_State().key_down[16] = 1;
  IO_State().key_down[67] = 1;
  // The modifiers are worked out again at each new frame, so Ctrl drops out once it is released
  // while Shift comes in.
  ImGui_ImplKZ_NewFrame();
  EXPECT_FALSE(ImGui::GetIO().KeyCtrl);
  EXPECT_TRUE(ImGui::GetIO().KeyShift);
  // ImGui's key array uses the same codes as the engine, and its key map then translates
  // ImGuiKey_C to slot 67.
  EXPECT_TRUE(ImGui::GetIO().KeysDown[67]);
  EXPECT_EQ(ImGui::GetIO().KeyMap[ImGuiKey_C], 67);
  // The input state is global, so the held keys are released for the tests that follow.
  IO_State().key_down[16] = 0;
  IO_State().key_down[67] = 0;
}

// ---- the overlay frame ----------------------------------------------------

ImGuiWindow* Window(const char* name) { return ImGui::FindWindowByName(name); }
// ImGui keeps a window's record after the window stops being drawn, so finding it is not enough;
// Active tells whether it was begun in the latest UI frame.
bool Shown(const char* name) {
  ImGuiWindow* w = Window(name);
  return w != nullptr && w->Active;
}

class OverlayFrameTest : public OverlayBackendTest {
 protected:
  // One whole engine frame. The overlay is opened and drawn from inside these two calls, so the
  // tests do not call it themselves.
  void Frame() {
    Graphics::BeginFrame();
    Graphics::EndFrame();
  }
};

TEST_F(OverlayFrameTest, TheStartWordShowsTheMenuBarAndTheFpsWindow) {
  // The bit 0x40000000 shows the overlay as a whole and 0x2 is the FPS window's bit. The log's
  // bit, 0x4, is clear, so its console window must stay away.
  DebugOverlay_State().visible_mask = 0x40000002u;
  // Six frames, because the FPS window shows nothing during the first five.
  for (int i = 0; i < 6; ++i) Frame();
  EXPECT_TRUE(Shown("##MainMenuBar"));
  EXPECT_TRUE(Shown("###FPS"));
  EXPECT_FALSE(Shown("console"));
  EXPECT_EQ(DebugOverlay_State().visible_mask, 0x40000002u);
}

TEST_F(OverlayFrameTest, TheFpsWindowShowsNothingForFiveFrames) {
  DebugOverlay_State().visible_mask = 0x40000002u;
  for (int i = 0; i < 5; ++i) {
    Frame();
    EXPECT_FALSE(Shown("###FPS")) << "frame " << i + 1;
  }
  Frame();
  EXPECT_TRUE(Shown("###FPS"));
}

TEST_F(OverlayFrameTest, BitThirtyClearHidesEveryWindowButTheLogBitStays) {
  DebugOverlay_State().visible_mask = 0x40000006u;
  Frame();
  EXPECT_TRUE(Shown("console"));
  Gpu().ClearRecords();
  // Drops the overlay bit and leaves those of the FPS window and the log, so any change to what is
  // drawn comes from that one bit.
  DebugOverlay_State().visible_mask = 0x6u;
  Frame();
  EXPECT_FALSE(Overlay_UIFrameOpen() == false);  // the begun UI frame stays open
  // Nothing of the UI was drawn into the frame.
  for (const auto& d : Gpu().Draws()) {
    // UI draws use the font atlas, so a frame in which no draw binds that texture contains none of
    // the UI.
    EXPECT_NE(d.textures[0].id, ImGui_ImplKZGfx_GetBackendData()->font_texture->gpu->texture.id);
  }
  // Hiding the overlay must not clear the windows' own bits, or they would not come back when it
  // is shown again.
  EXPECT_EQ(DebugOverlay_State().visible_mask, 0x6u);
}

TEST_F(OverlayFrameTest, ClosingAWindowClearsItsBitAndTheMenuSetsItAgain) {
  DebugOverlay_State().visible_mask = 0x40000004u;
  Frame();
  DebugWindow* log = DebugOverlay_FindWindow("Log");
  ASSERT_NE(log, nullptr);
  // The close button writes the open flag; the frame stores it.
  log->open = false;
  // Copies the open flag into the window's bit of the mask. Called directly here, so that the
  // effect is seen without drawing another frame.
  log->StoreVisibility();
  EXPECT_EQ(DebugOverlay_State().visible_mask & 0x4u, 0u);
  // The same path works the other way: the flag set to true puts the bit back.
  log->open = true;
  log->StoreVisibility();
  EXPECT_EQ(DebugOverlay_State().visible_mask & 0x4u, 0x4u);
}

TEST_F(OverlayFrameTest, TheWindowsInListOrder) {
  const auto& windows = DebugOverlay_Windows();
  ASSERT_EQ(windows.size(), 4u);
  const char* names[] = {"FPS", "Log", "Audio", "DebugView"};
  // Each window owns one bit of the visibility mask. The bits are not consecutive, so a bit cannot
  // be worked out from the position in the list.
  const uint32_t bits[] = {0x2, 0x4, 0x10, 0x100};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(windows[i]->name(), names[i]);
    EXPECT_EQ(windows[i]->bits(), bits[i]);
  }
}

TEST_F(OverlayFrameTest, AZeroLengthTotalShowsARateOfZero) {
  // Nothing runs between begin and draw, so the frame's total can measure zero microseconds, and a
  // rate computed by plain division would not be finite.
  DebugOverlay_BeginFrame();
  DebugOverlay_Draw();
  EXPECT_GE(DebugOverlay_FrameRate, 0.0f);
  // A float differs from itself just when it is NaN.
  EXPECT_FALSE(DebugOverlay_FrameRate != DebugOverlay_FrameRate);
}

// ---- markers and the FPS window's arithmetic --------------------------------

TEST(OverlayMarkers, TheMarkerTableHoldsOneThousandAndTwentyFour) {
  // These tests run without the fixture, so the marker state is reset by hand at both ends.
  DebugOverlay_Reset();
  DebugOverlay_BeginFrame();
  // More pushes than the table can hold, and none of them popped. The count must stop at the
  // capacity and the depth at its own, smaller limit.
  for (int i = 0; i < 1100; ++i) DebugOverlay_PushMarker(0xFFu, "m");
  EXPECT_EQ(DebugOverlay_MarkerCount(), kDebugMarkerCapacity);
  // The first slot belongs to the marker that the frame's beginning opens, ahead of the pushed
  // ones.
  EXPECT_STREQ(DebugOverlay_Markers()[0].name, "Total");
  EXPECT_EQ(DebugOverlay_MarkerDepth(), kDebugMarkerDepth);
  DebugOverlay_Draw();
  // Drawing closes the markers that are still open, so the next frame starts at depth 0.
  EXPECT_EQ(DebugOverlay_MarkerDepth(), 0);
  DebugOverlay_Reset();
}

TEST(OverlayMarkers, HalfTheBudgetCoversHalfTheBar) {
  // A text width of 120 is rounded up to 150, so the bars start at 10 + 150 = 160 and are 700 - 50
  // - 150 = 500 wide.
  const FpsBars bars = FpsWindow_Bars(120, 700.0f, 10.0f);
  EXPECT_EQ(bars.x0, 10.0f + 150.0f);  // the next multiple of 50 above 120
  EXPECT_EQ(bars.width, 700 - 50 - 150);
  TimingMarker m;
  m.start = 1000;
  m.end = 1000 + static_cast<int64_t>(kDebugFrameBudgetMicros / 2);
  float x0 = 0, x1 = 0;
  // Marker times are taken relative to the frame's start, here 1000. Half the budget therefore
  // covers about 250 of the 500 units; the tolerance allows for the cast to whole microseconds.
  FpsWindow_MarkerSpan(m, 1000, kDebugFrameBudgetMicros, bars, &x0, &x1);
  EXPECT_FLOAT_EQ(x0, bars.x0);
  EXPECT_NEAR(x1 - x0, bars.width / 2.0f, 0.5f);
}

TEST(OverlayMarkers, OnlyTotalLeavesTheTopAndAChangedCountEmptiesThePlot) {
  FpsWindowState s;
  TimingMarker total;
  total.start = 0;
  total.end = 16000;
  FpsWindow_Sample(&s, &total, 1, 0.016f);
  // Total is sampled into a buffer but does not count towards the top of the plot, so with Total
  // alone the top stays 0.
  EXPECT_EQ(s.y_max, 0.0);
  ASSERT_EQ(s.buffers.size(), 1u);
  EXPECT_EQ(s.buffers[0].data.size(), 1u);
  TimingMarker three[3] = {total, {0, 5000, 0xFFu, "Update"}, {5000, 9000, 0xFFu, "Draw"}};
  // The number of markers goes from one to three, and the buffers are made anew. That is why
  // buffer 0 holds one point afterwards and not two.
  FpsWindow_Sample(&s, three, 3, 0.016f);
  ASSERT_EQ(s.buffers.size(), 3u);
  EXPECT_EQ(s.buffers[0].data.size(), 1u);  // made anew
  // The plotted height is the marker's end in seconds and not its length: Draw runs from 5000 to
  // 9000 microseconds and gives 0.009.
  EXPECT_FLOAT_EQ(s.buffers[2].data[0].y, 0.009f);
  // The top lies just above Draw's 0.009. Had Total's 0.016 been counted, it would be higher.
  EXPECT_DOUBLE_EQ(s.y_max, 0.01);
  // With the count unchanged, the sample is added to the existing buffers.
  FpsWindow_Sample(&s, three, 3, 0.016f);
  EXPECT_EQ(s.buffers[0].data.size(), 2u);
}

TEST(OverlayMarkers, TheScrollingBufferWrapsOnceFull) {
  ScrollingBuffer b;
  b.max_size = 3;
  // Points 0, 1 and 2 fill the buffer, then 3 replaces slot 0 and 4 replaces slot 1. The offset
  // ends at 2, the slot of the oldest point, so reading from there and wrapping round gives 2, 3,
  // 4.
  for (int i = 0; i < 5; ++i) b.AddPoint(static_cast<float>(i), 0.0f);
  ASSERT_EQ(b.data.size(), 3u);
  EXPECT_EQ(b.offset, 2);
  EXPECT_EQ(b.data[0].x, 3.0f);
  EXPECT_EQ(b.data[1].x, 4.0f);
  EXPECT_EQ(b.data[2].x, 2.0f);
}

}  // namespace

// ---- font files added to the UI font -----------------------------------------

#include <fstream>
#include <iterator>

#include "overlay/debug_views.h"
#include "support/test_needs.h"

namespace {

// A file that cannot be opened yields an empty vector, which the caller takes as the sign that the
// font is not installed.
std::vector<uint8_t> ReadFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Searches each font of the atlas with the lookup that has no fallback. The ordinary FindGlyph
// returns a substitute for a missing character, so it could not tell a missing glyph from a
// present one.
bool HasGlyph(ImWchar c) {
  for (ImFont* f : ImGui::GetIO().Fonts->Fonts)
    if (f->FindGlyphNoFallback(c) != nullptr) return true;
  return false;
}

TEST_F(OverlayFrameTest, FontFilesAddTheirGlyphsAtTheNextFrame) {
  const std::vector<uint8_t> dejavu = ReadFile("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
  const std::vector<uint8_t> wqy = ReadFile("/usr/share/fonts/truetype/wqy/wqy-microhei.ttc");
  if (dejavu.empty() || wqy.empty()) ENGINE_NEEDS() << "fonts-dejavu-core and fonts-wqy-microhei";
  // The UI shown: every frame begins a UI frame, and the requests wait for one.
  DebugOverlay_State().visible_mask = 0x40000000u;
  Frame();
  const bool had_alpha = HasGlyph(0x03B1);
  ASSERT_TRUE(DebugOverlay_QueueFontGlyphs(dejavu, 13, 0));   // Greek
  ASSERT_TRUE(DebugOverlay_QueueFontGlyphs(dejavu, 13, 5));   // Cyrillic
  ASSERT_TRUE(DebugOverlay_QueueFontGlyphs(wqy, 13, 2));      // Japanese
  ASSERT_TRUE(DebugOverlay_QueueFontGlyphs(wqy, 13, 4));      // simplified Chinese
  // Queuing records the request and leaves the atlas alone. It must not change while a frame may
  // still refer to its glyphs, so the work waits for the next UI frame.
  EXPECT_EQ(DebugOverlay_QueuedFontCount(), 4);
  EXPECT_FALSE(HasGlyph(0x4E2D)) << "nothing is added before the next frame";
  Frame();
  EXPECT_EQ(DebugOverlay_QueuedFontCount(), 0);
  (void)had_alpha;
  EXPECT_TRUE(HasGlyph(0x03B1));  // alpha
  EXPECT_TRUE(HasGlyph(0x0436));  // zhe
  EXPECT_TRUE(HasGlyph(0x3042));  // hiragana a
  EXPECT_TRUE(HasGlyph(0x4E2D));  // zhong
  ASSERT_NE(ImGui_ImplKZGfx_GetBackendData()->font_texture, nullptr);
  // Adding glyphs rebuilds the atlas, so its id has to name the texture made from the new one.
  EXPECT_EQ(ImGui::GetIO().Fonts->TexID, static_cast<ImTextureID>(ImGui_ImplKZGfx_GetBackendData()->font_texture));
  // A truncated file is refused and queues nothing.
  std::vector<uint8_t> cut(dejavu.begin(), dejavu.begin() + static_cast<long>(dejavu.size() / 3));
  EXPECT_FALSE(DebugOverlay_QueueFontGlyphs(cut, 13, 0));
  EXPECT_EQ(DebugOverlay_QueuedFontCount(), 0);
  // The atlas back to its default font for the tests after this one.
  ImGui_ImplKZGfx_InvalidateDeviceObjects();
  ImGui::GetIO().Fonts->Clear();
  ImGui::GetIO().Fonts->AddFontDefault();
  ImGui::GetIO().Fonts->Build();
  ImGui_ImplKZGfx_CreateFontsTexture();
}

// ---- debug views changed by the code their widgets run -----------------------

// What the toString of the watched struct does while its watch is drawn.
enum class ViewChange { kDeleteView, kDeleteSection, kAddWidgets, kAddViews };
// Globals, because the toString handler receives no test data. The test sets them before the first
// frame is drawn.
ViewChange g_change = ViewChange::kDeleteView;
DbgView* g_watched_view = nullptr;
DbgSection* g_watched_section = nullptr;

// Runs in the middle of drawing a watch and changes the very lists being walked. The two deletes
// remove the view or the section that holds the widget being drawn; the two additions lengthen the
// lists.
void ChangingToString(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  switch (g_change) {
    case ViewChange::kDeleteView: DebugViews_DeleteView(g_watched_view); break;
    case ViewChange::kDeleteSection: DebugViews_DeleteSection(g_watched_section); break;
    case ViewChange::kAddWidgets:
      // Enough additions to make a growing list move its storage, so a reference or iterator kept
      // by the drawing code across the call would no longer be valid.
      for (int i = 0; i < 64; ++i) {
        DebugViews_AddElement(std::make_unique<DbgWidget>(DbgWidgetKind::kText, "t", nullptr));
      }
      break;
    case ViewChange::kAddViews:
      for (int i = 0; i < 64; ++i) DebugViews_CreateView("more", true, -1, -1, 100, 100);
      break;
  }
  RValue_SetString(result, "changed");
}

class DebugViewWidgetTest : public OverlayFrameTest {
 protected:
  // Member names resolve through the variable tables (a struct's toString is found by its name).
  void SetUp() override {
    OverlayFrameTest::SetUp();
    Value_SetNameResolvers(Variable_SlotIdFromName, Variable_FindIdByName);
  }
  void TearDown() override {
    Value_SetNameResolvers(nullptr, nullptr);
    OverlayFrameTest::TearDown();
  }
};

// Runs the same drawing test once for each kind of change.
class DebugViewDrawTest : public DebugViewWidgetTest, public ::testing::WithParamInterface<ViewChange> {};

TEST_P(DebugViewDrawTest, AWatchWhoseTextChangesTheViewsDrawsOn) {
  g_change = GetParam();
  RValue owner;
  RValue_NewStruct(&owner);
  // The watched value is a struct, so the watch has to call its toString to get the text, and the
  // change happens there.
  RValue watched = StructWithToString(ChangingToString);
  const int32_t slot = Variable_SlotIdFromName("watched");
  Variable_SetByIndex(owner.pObj, slot, ARRAY_INDEX_NONE, &watched);
  // Inside the 64 x 48 window, so that their items are drawn; the watched
  // view and section are the last, where the widgets a script adds go.
  DbgView* other = DebugViews_CreateView("Other", true, 0, 0, 60, 40);
  DebugViews_CreateSection("Other section");
  g_watched_view = DebugViews_CreateView("Watched", true, 0, 0, 60, 40);
  g_watched_section = DebugViews_CreateSection("Watched section");
  DebugRef* ref = DebugRef_At(DebugRef_Create("w", owner.pObj, slot, ARRAY_INDEX_NONE));
  DebugViews_AddElement(std::make_unique<DbgWidget>(DbgWidgetKind::kWatch, "w", ref));
  // Placed after the watch, so the drawing has another widget to reach once the change has been
  // made.
  DebugViews_AddElement(std::make_unique<DbgWidget>(DbgWidgetKind::kText, "after", nullptr));
  DebugOverlay_State().visible_mask = 0x40000100u;
  Frame();
  // The second frame draws whatever lists the first one left behind.
  Frame();
  const auto& views = DebugViews_Views();
  ASSERT_FALSE(views.empty());
  // In each case the change touches the last view or adds behind it, so the first view must keep
  // its place and its one section.
  EXPECT_EQ(views[0].get(), other);
  EXPECT_EQ(views[0]->sections.size(), 1u);
  switch (g_change) {
    case ViewChange::kDeleteView: EXPECT_EQ(views.size(), 1u); break;
    case ViewChange::kDeleteSection:
      ASSERT_EQ(views.size(), 2u);
      EXPECT_TRUE(views[1]->sections.empty());
      break;
    case ViewChange::kAddWidgets:
      ASSERT_EQ(views.size(), 2u);
      // A lower bound, since the text may be read in both frames and add 64 widgets each time. One
      // pass already makes 2 + 64 = 66.
      EXPECT_GT(views[1]->sections.back()->widgets.size(), 64u);
      break;
    case ViewChange::kAddViews: EXPECT_GT(views.size(), 64u); break;
  }
  // The views go before the structs are freed, because the watch's reference leads to owner.
  DebugViews_Reset();
  RValue_Free(&watched);
  RValue_Free(&owner);
}

INSTANTIATE_TEST_SUITE_P(Changes, DebugViewDrawTest,
                         ::testing::Values(ViewChange::kDeleteView, ViewChange::kDeleteSection,
                                           ViewChange::kAddWidgets, ViewChange::kAddViews));

// A sprite widget reads its sprite and its frame; the frame's valueOf may
// delete the sprite the widget shows, which then is drawn as gone.
TEST_F(DebugViewWidgetTest, ASpriteWidgetWhoseFrameDeletesTheSpriteDrawsOn) {
  TestSprite_At(0, 4, 4);
  RValue owner;
  RValue_NewStruct(&owner);
  RValue sprite;
  RValue_SetReal(&sprite, 0.0);
  // The frame number is a struct, so reading it calls valueOf, which is where the deletion
  // happens.
  RValue frame = StructWithValueOf(test_values::ActingValueOf);
  const int32_t sprite_slot = Variable_SlotIdFromName("shown_sprite");
  const int32_t frame_slot = Variable_SlotIdFromName("shown_frame");
  Variable_SetByIndex(owner.pObj, sprite_slot, ARRAY_INDEX_NONE, &sprite);
  Variable_SetByIndex(owner.pObj, frame_slot, ARRAY_INDEX_NONE, &frame);
  int calls = 0;
  test_values::g_valueOfNumber = 0.0;
  // Runs on each read of the frame, so in a later frame the sprite to delete may already be gone.
  test_values::g_valueOfAction = [&calls] {
    ++calls;
    Sprite_Delete(0);
  };
  DebugViews_CreateView("Sprites", true, 0, 0, 60, 40);
  DebugViews_CreateSection("Sprite section");
  auto widget = std::make_unique<DbgWidget>(
      DbgWidgetKind::kSprite, "s",
      DebugRef_At(DebugRef_Create("s", owner.pObj, sprite_slot, ARRAY_INDEX_NONE)));
  // The widget has two references, one for the sprite and one for its frame. Reading the second
  // can make what was read through the first out of date, which is the situation tested here.
  widget->frame_ref = DebugRef_At(DebugRef_Create("f", owner.pObj, frame_slot, ARRAY_INDEX_NONE));
  DebugViews_AddElement(std::move(widget));
  DebugOverlay_State().visible_mask = 0x40000100u;
  Frame();
  Frame();
  // The action refers to the local counter, so it is cleared before that goes out of scope.
  test_values::g_valueOfAction = nullptr;
  // Without this check the test would also pass if the widget were never drawn and valueOf never
  // ran.
  EXPECT_GE(calls, 1) << "the widget was drawn";
  EXPECT_EQ(Sprite_Get(0), nullptr);
  DebugViews_Reset();
  RValue_Free(&frame);
  RValue_Free(&owner);
  TestSprites_Reset();
}

}  // namespace
