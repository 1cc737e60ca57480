// Frames and presentation: begin and end of a frame, the copy of the
// application render target to the back buffer, vertical-blank pacing,
// and the front end's entry points around them.
//
// Linux has no compositor timing query: the window code hands in the
// refresh rate of the display the window is on as both the compositor's and
// the display setting's rate (60 when unknown or headless), so the capping
// rule keeps the rate the display reports.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/console.h"
#include "core/matrix.h"
#include "core/process_messages.h"
#include "core/timing.h"
#include "debug/debug_overlay.h"
#include "gfx/application_target_copy.h"
#include "gfx/game_window.h"
#include "gfx/graphics.h"
#include "gfx/graphics_internal.h"
#include "gfx/render_front.h"
#include "gfx/surfaces.h"
#include "gfx/render_states.h"
#include "gfx/texture_groups.h"
#include "gfx/texture_table.h"
#include "gfx/vertex_buffers.h"
#include "gfx/view_area.h"
#include "pal/gpu_gl.h"

namespace Graphics {
namespace {

// Brackets each frame and brings it to the screen. BeginFrame binds the application target,
// EndFrame adds the overlay and flushes, and GR_D3D_EndFrame then either presents or only waits
// out the frame time. Present copies the target to the back buffer, picks the sync interval,
// rebuilds a lost device and updates the refresh rate that WaitForVSync works with. All of this
// shares s_frame, whose nesting is 1 only between a successful begin and its end. The GR_D3D
// functions at the end are the front end's way in and also keep the view area, white texture and
// call counts.
FrameState s_frame;
float (*s_compositor_rate)() = nullptr;
float (*s_display_rate)() = nullptr;

void IdentityMatrix(float m[16]) {
  std::memset(m, 0, 64);
  m[0] = m[5] = m[10] = m[15] = 1.0f;
}

}  // namespace

FrameState& Frame() { return s_frame; }

void SetRefreshSources(float (*compositor)(), float (*display)()) {
  s_compositor_rate = compositor;
  s_display_rate = display;
}

// Equal indices mean an empty ring, so the old wait times need no clearing.
void ClearVSyncHistory() {
  s_frame.write_index = s_frame.read_index = s_frame.long_waits = 0;
}

// When there is no device or it refuses the frame, nesting stays 0 and the matching EndFrame does
// nothing.
void BeginFrame() {
  if (s_frame.nesting != 0 || !HasDevice()) return;
  if (!GpuDevice()->BeginFrame()) return;
  ResetTextures();
  Flush();
  internal::EndDrawingIntoWindow();
  SetTargetSlot(0, ApplicationTarget());
  SetTargetSlot(4, ApplicationTarget());
  ApplyTargets();
  s_frame.nesting = 1;
  ResetTextureSwaps();
  DebugOverlay_BeginFrame();
}

void EndFrame() {
  if (s_frame.nesting == 0) return;
  // Drawn before the flush and the device's end of frame, so the overlay is part of this frame's
  // picture.
  DebugOverlay_Draw();
  if (HasDevice()) {
    Flush();
    EndBatchFrame();
    GpuDevice()->EndFrame();
  }
  s_frame.nesting = 0;
}

namespace {

// What the drawn copy of the application target leaves behind, for the
// presents that do not draw it: blending on, stage 0 without a texture, the
// viewport over the client area.
void LeaveAsTheDrawnCopy() {
  SetTexture(0, nullptr, true);
  // The state is written directly, so the dirty bit has to be raised by hand for the flush to send
  // it.
  States().blend_enable = true;
  DirtyWord() |= kDirtyBlend;
  SetViewport(0, 0, Device().client_width, Device().client_height);
  Flush();
}

// The application target copied into a back buffer of its own size by the
// device, where it can.
bool CopyAppTargetByDevice() {
  const BackendTexture* app = ApplicationTarget();
  // A device copy neither scales nor serves multisampled or stale textures here. An 800x600 target
  // with a 1920x1080 back buffer fails the size test and is drawn as a quad instead.
  if (app == nullptr || app->gpu == nullptr || app->gpu->device_generation != Device().generation ||
      (app->gpu->flags & kGpuMultisampled) != 0 || app->width != Device().back_width ||
      app->height != Device().back_height)
    return false;
  // Batched drawing must reach the target before it is copied.
  Flush();
  if (!pal::GlCopyTexture(GpuDevice(), app->gpu->texture, {})) return false;
  LeaveAsTheDrawnCopy();
  return true;
}

// Where the corner (x, y) of a quad at depth z lands in pixels of a target
// of the given size; false unless it lands inside the depth range with
// w = 1.
bool PlacedCorner(const float m[16], float x, float y, float z, float width, float height, float* px, float* py) {
  // The point is a row vector, so the translation sits in m[12] to m[14].
  const float cx = x * m[0] + y * m[4] + z * m[8] + m[12];
  const float cy = x * m[1] + y * m[5] + z * m[9] + m[13];
  const float cz = x * m[2] + y * m[6] + z * m[10] + m[14];
  const float cw = x * m[3] + y * m[7] + z * m[11] + m[15];
  // Requiring w to be exactly 1 leaves out perspective, and the negated range test also turns away
  // a NaN depth.
  if (cw != 1.0f || !(cz >= 0.0f && cz <= 1.0f)) return false;
  *px = (cx + 1.0f) * 0.5f * width;
  *py = (1.0f - cy) * 0.5f * height;
  // Clip space -1 to 1 maps to 0 to the full size, with y flipped: on an 800x600 target, cx 0 and
  // cy 1 give pixel (400, 0).
  return true;
}

}  // namespace

// Replaces a full-target draw by a copy where both give the same pixels. Each test rules out a
// state in which drawing would differ; false means no copy was made and the caller still has to
// draw.
bool CopyOntoApplicationTarget(BackendTexture* source, bool depth_test_forced_off) {
  BackendTexture* app = ApplicationTarget();
  if (!HasDevice() || source == nullptr || app == nullptr || source == app) return false;
  if (TargetLevel() != 0 || TargetSlot(0, 0) != app) return false;
  for (int32_t slot = 1; slot < 4; ++slot)
    if (TargetSlot(0, slot) != nullptr) return false;
  for (const BackendTexture* t : {source, app}) {
    if (t->gpu == nullptr || t->gpu->device_generation != Device().generation ||
        (t->gpu->flags & kGpuMultisampled) != 0)
      return false;
  }
  if (source->width != app->width || source->height != app->height) return false;
  const StateDesc& st = States();
  // A partial write mask would keep some of the old channels, and a depth test could reject
  // pixels; a copy does neither.
  if (st.write_mask != 15 || (st.depth_enable && !depth_test_forced_off)) return false;
  if (st.samplers[0].min == 1 || st.samplers[0].mag == 1) return false;  // filtered
  int32_t viewport[4];
  GetViewport(viewport);
  if (viewport[0] != 0 || viewport[1] != 0 || viewport[2] != app->width || viewport[3] != app->height ||
      !internal::ScissorIsViewport())
    return false;
  float all[16];
  GetMatrix(4, all);  // world x view x projection, kept by every matrix write
  const float w = static_cast<float>(app->width), h = static_cast<float>(app->height);
  const float corners[4][2] = {{0, 0}, {w, 0}, {0, h}, {w, h}};
  // Each corner must land on its own pixel position within 0.001. On an 800x600 target, (800, 0)
  // has to come out as (800, 0), so any scroll, zoom or rotation in the matrices ends the attempt.
  for (const auto& corner : corners) {
    float px = 0, py = 0;
    if (!PlacedCorner(all, corner[0], corner[1], DrawDepth(), w, h, &px, &py)) return false;
    if (std::fabs(px - corner[0]) > 1e-3f || std::fabs(py - corner[1]) > 1e-3f) return false;
  }
  // Earlier batched drawing goes out first, so the copy neither misses it in the source nor is
  // overdrawn by it.
  Flush();
  return pal::GlCopyTexture(GpuDevice(), source->gpu->texture, app->gpu->texture);
}

// Tries the cheapest way first: nothing to copy when the frame was drawn into the window, then a
// device copy, then a drawn quad. The three ways leave the same blending and viewport behind.
void CopyAppTargetToBackBuffer() {
  if (!HasDevice()) return;
  if (DrawingIntoWindow()) {
    // The frame is in the back buffer already.
    Flush();
    LeaveAsTheDrawnCopy();
    return;
  }
  BringBackApplicationTarget();
  if (CopyAppTargetByDevice()) return;
  const bool pushed = PushTargets();
  BackendTexture* kept[5];
  // Used only when the push fails; the slots of the current level are then cleared directly and
  // must be put back by hand.
  for (int32_t slot = 0; slot < 5; ++slot) kept[slot] = TargetSlot(TargetLevel(), slot);
  for (int32_t slot = 0; slot < 5; ++slot) {
    SetTargetSlot(slot, nullptr);
    Flush();
    ApplyTargets();
  }
  float saved[3][16];
  // Kept in the order 2, 0, 1, the order in which they are handed to SetMatrices below.
  GetMatrix(2, saved[0]);
  GetMatrix(0, saved[1]);
  GetMatrix(1, saved[2]);
  float id[16];
  IdentityMatrix(id);
  SetMatrix(2, id);
  SetMatrix(0, id);
  SetMatrix(1, id);
  States().blend_enable = false;
  DirtyWord() |= kDirtyBlend;
  // Taken after blending was switched off, so restoring the block brings it back off and it is
  // switched on again explicitly. The caller's own blend setting is not kept.
  SaveStateBlock();
  StateDesc& st = States();
  st.write_mask = 15;
  st.alpha_test = false;
  st.cull = 0;
  st.depth_enable = false;
  if (!NewFormatGame()) st.depth_write = false;
  DirtyWord() |= kDirtyBlend | kDirtyDepth | kDirtyRaster | kDirtyPixelMaterial;
  SetViewport(0, 0, Device().back_width, Device().back_height);
  if (BackendTexture* app = ApplicationTarget()) {
    // The layout is 8 bytes of texture coordinates, 4 of colour and 12 of position, matching the
    // 24 passed to AllocVerts. With identity matrices the positions are clip coordinates, and v is
    // 1 at y -1 so the picture stays upright.
    struct V { float u, v; uint32_t c; float x, y, z; };
    const V quad[4] = {{0, 1, 0xFFFFFFFFu, -1, -1, 0}, {0, 0, 0xFFFFFFFFu, -1, 1, 0},
                       {1, 1, 0xFFFFFFFFu, 1, -1, 0}, {1, 0, 0xFFFFFFFFu, 1, 1, 0}};
    std::memcpy(AllocVerts(5, app, 24, 4), quad, sizeof quad);
    // The quad must be sent while the copy's matrices and states are still in force.
    Flush();
  }
  SetMatrices(saved[0], saved[1], saved[2]);
  RestoreStateBlock();
  States().blend_enable = true;
  DirtyWord() |= kDirtyBlend;
  SetViewport(0, 0, Device().client_width, Device().client_height);
  Flush();
  if (pushed) {
    PopTargets();
  } else {
    // The stack was full: the level is given its targets back instead.
    for (int32_t slot = 0; slot < 5; ++slot) SetTargetSlot(slot, kept[slot]);
    ApplyTargets();
  }
}

// Sleeps for most of the remaining frame time, then waits for the vertical blank. True means no
// wait was made, because the frame is late or pacing is off; Present picks its interval from that.
bool WaitForVSync() {
  FrameState& f = s_frame;
  if (f.timing_method == 2) return true;
  f.previous_stamp = f.last_stamp;
  const int64_t now = Timing_Microseconds();
  // On the first call previous_stamp stays -1, which skips the drift calculation at the end.
  if (f.last_stamp == -1) f.last_stamp = now;
  // A target of 60 gives 16666 microseconds; the lower limit of 1 avoids a division by zero.
  const int64_t frame_period = static_cast<int64_t>(1000000.0f / static_cast<float>(std::max(f.target_frame_rate, 1)));
  const float refresh_period = 1000000.0f / f.refresh_rate;
  bool result = false;
  if (f.reset_countdown == 1) {
    result = false;
  } else if (f.vsync_multiple < 1) {
    result = true;
  } else if (now - f.last_stamp - f.drift >= frame_period) {
    result = true;
  } else {
    // Stops 1500 microseconds short so the vertical blank is not slept through. With a period of
    // 16666, 5000 already elapsed and no drift, it sleeps 10166; a negative result is clamped to 0
    // and skips the sleep.
    const float budget_f = static_cast<float>(frame_period) - 1500.0f - static_cast<float>(now - f.last_stamp) +
                           static_cast<float>(f.drift);
    const int64_t budget = std::clamp<int64_t>(static_cast<int64_t>(budget_f), 0, 1000000);
    if (budget > 0) Timing_Sleep(budget, true);
    const int64_t t0 = Timing_Microseconds();
    const bool has_output = HasDevice() && GpuDevice()->WaitForVBlank();
    const int64_t dt = Timing_Microseconds() - t0;
    if (!has_output) {
      DebugOutputConsole.Output(
          "Vsync timing not supported in this output configuration - reverting to sleep-based timing\n");
      f.vsync_timing_disabled = true;
      ClearVSyncHistory();
    } else {
      // At 60 Hz a wait counts as long above about 18333 microseconds.
      const float threshold = refresh_period * 1.1f;
      const int32_t next = (f.write_index + 1) % 60;
      // The ring holds 59 waits at most, since a full one would look empty. The oldest is dropped
      // first, and its share of long_waits with it, so the count covers only waits still in the
      // ring.
      if (next == f.read_index) {
        if (static_cast<float>(f.wait_history[f.read_index]) > threshold) --f.long_waits;
        f.read_index = (f.read_index + 1) % 60;
      }
      f.wait_history[f.write_index] = dt;
      if (static_cast<float>(dt) > threshold) ++f.long_waits;
      f.write_index = next;
      if (f.long_waits >= 10) {
        DebugOutputConsole.Output("Vsync wait times out of bounds - reverting to sleep based timing\n");
        // Stays off until ResizeWindow runs or the window moves to another monitor.
        f.vsync_timing_disabled = true;
        ClearVSyncHistory();
      }
    }
    result = false;
  }
  f.last_stamp = Timing_Microseconds();
  if (f.previous_stamp != -1) {
    // Carries the timing error into the next frame. With a previous stamp of 0, no drift, a period
    // of 16666 and a wait ending at 17000, drift becomes -334 and the next sleep is 334 shorter.
    // The clamp limits the correction to one refresh period.
    const float drift = static_cast<float>(f.previous_stamp + f.drift + frame_period - f.last_stamp);
    f.drift = static_cast<int64_t>(std::clamp(drift, -refresh_period, refresh_period));
  }
  return result;
}

bool Present() {
  FrameState& f = s_frame;
  if (f.show_window_pending) {
    // The window is shown and its messages handled ten times over, or once when option bit 0x4000
    // is set.
    const int32_t n = (Device().option_word & 0x4000u) != 0 ? 1 : 10;
    for (int32_t i = 0; i < n; ++i) {
      internal::ShowWindowHook();
      ProcessMessages();
    }
    f.show_window_pending = false;
  }
  CopyAppTargetToBackBuffer();
  f.vsync_wait_time = 0;
  // A reset_countdown of 1 skips presenting, but the refresh rates below are still updated.
  if (f.reset_countdown != 1 && HasDevice()) {
    int32_t interval;
    if (f.timing_method == 1 && !f.vsync_timing_disabled) {
      const int64_t t0 = Timing_Microseconds();
      const bool r = WaitForVSync();
      f.vsync_wait_time = Timing_Microseconds() - t0;
      // Only an unpaced frame with a vsync_multiple of 0 is presented without sync.
      interval = !r ? 1 : (f.vsync_multiple != 0 ? 1 : 0);
    } else {
      interval = Device().vsync ? 1 : 0;
    }
    const pal::GpuResult r = GpuDevice()->Present(interval);
    if (r == pal::GpuResult::kDeviceRemoved || r == pal::GpuResult::kDeviceReset) {
      RecreateDevice();
    } else if (r == pal::GpuResult::kOccluded) {
      // With focus, the swap chain is resized to its present size and the application target
      // remade; the one-second sleep keeps this from repeating every frame. Without focus the
      // result is ignored.
      if (internal::FocusHook()) {
        ResizeSwapChain(Device().back_width, Device().back_height, Device().option_word);
        if (ApplicationTarget() != nullptr) FreeTexture(ApplicationTarget());
        MakeApplicationTarget();
        Timing_Sleep(1000000, false);
      }
    } else {
      CheckHResult(r, "", "Files/Graphics_API/DirectX11/Graphics_DisplayM", 0);
    }
  }
  if (s_compositor_rate != nullptr) {
    const float rate = s_compositor_rate();
    if (rate > 0) f.composition_rate = f.refresh_rate = rate;
  }
  // A move to another monitor brings vertical-blank pacing back.
  const int32_t monitor = internal::WindowMonitorHook();
  if (monitor != f.last_monitor) {
    f.last_monitor = monitor;
    f.vsync_timing_disabled = false;
    ClearVSyncHistory();
  }
  const float display = s_display_rate != nullptr ? s_display_rate() : 0.0f;
  if (display > 0) {
    // The larger of both quotients, so a difference either way counts. 59.94 against 60 stays
    // within the 1 percent and is ignored; 144 against 60 gives 2.4 and is taken over.
    const float ratio = std::max(display / f.refresh_rate, f.refresh_rate / display);
    if (ratio > 1.01f) f.refresh_rate = display;
  }
  // The compositor's rate is the upper limit: a display at 144 with composition at 60 is paced at
  // 60, while a display at 30 stays at 30.
  if (f.refresh_rate >= f.composition_rate) f.refresh_rate = f.composition_rate;
  return true;
}

namespace internal {
// The rate sources go too, so SetRefreshSources has to be called again.
void ResetFrameState() {
  s_frame = FrameState{};
  s_compositor_rate = nullptr;
  s_display_rate = nullptr;
}
}  // namespace internal

}  // namespace Graphics

// ------------------------------------------------------------ entry points
namespace {
FramePresentCounts s_counts;
bool s_draw_enabled = true;
}  // namespace

const FramePresentCounts& FramePresent_Counts() { return s_counts; }
void FramePresent_Reset() {
  s_counts = FramePresentCounts{};
  s_draw_enabled = true;
}
bool Render_DrawEnabled() { return s_draw_enabled; }
void Render_SetDrawEnabled(bool enabled) { s_draw_enabled = enabled; }

void GR_D3D_ResetStates() {
  if (!Graphics::HasDevice()) return;
  Graphics::DirtyWord() |= Graphics::kDirtyStates;
  RenderStateManager& rs = RenderStates();
  rs.SetRenderState(12, 1);
  rs.SetTexture(0, nullptr);
  Graphics::SetTexture(0, nullptr, false);
  GR_SetTextureInterpolation(Graphics::Device().interpolate);
  Graphics::Flush();
  rs.FlushAll();
}

namespace {
// The white texture as a texture-table entry, and the table's generation it
// was made in (a later GR_Texture_FreeAll drops it with the rest).
struct WhiteTextureEntry {
  int32_t id = -1;
  Texture* record = nullptr;
  uint32_t generation = 0;
};
WhiteTextureEntry s_white_entry;

// An id from an older table generation may no longer be this texture, so it is neither handed out
// nor freed.
bool WhiteEntryLive() {
  return s_white_entry.id != -1 && s_white_entry.generation == GR_Texture_TableGeneration();
}
}  // namespace

// Does nothing while the entry is live, so it can be called repeatedly; a failed creation leaves
// the entry empty for another try.
void GR_D3D_CreateWhiteTexture() {
  if (WhiteEntryLive()) return;
  s_white_entry = WhiteTextureEntry{};
  static const uint8_t kWhitePixel[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  const int32_t id = GR_Texture_CreateFromData(1, 1, kWhitePixel, sizeof kWhitePixel, 6);
  if (id == -1) return;
  s_white_entry.id = id;
  s_white_entry.record = GR_Texture_Get(id, false, false, false, true);
  s_white_entry.generation = GR_Texture_TableGeneration();
}

void GR_D3D_FreeWhiteTexture() {
  if (WhiteEntryLive()) GR_Texture_Free(s_white_entry.id);
  s_white_entry = WhiteTextureEntry{};
}

namespace Graphics::internal {
void ResetWhiteTextureEntry() { s_white_entry = WhiteTextureEntry{}; }
}  // namespace Graphics::internal

int32_t GR_D3D_WhiteTextureId() { return WhiteEntryLive() ? s_white_entry.id : -1; }
Texture* GR_D3D_WhiteTextureRecord() { return WhiteEntryLive() ? s_white_entry.record : nullptr; }

bool GR_D3D_Init(uint32_t option_word, int32_t width, int32_t height) {
  // The graphics size never exceeds the window's client area (a window
  // fitted to a smaller screen); without a window the game's size stands.
  if (GR_Window_GetWidth() > 0) width = std::min(width, GR_Window_GetWidth());
  if (GR_Window_GetHeight() > 0) height = std::min(height, GR_Window_GetHeight());
  Graphics::DeviceState& d = Graphics::Device();
  // Set before Graphics::Init, which reads the client size as the window's size.
  d.requested_width = width;
  d.requested_height = height;
  d.client_width = width;
  d.client_height = height;
  Graphics::Init(option_word);
  float id[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  Graphics::SetMatrix(2, id);
  Graphics::ResetTextures();
  RenderStates().SetDefaults();
  GR_D3D_ResetStates();
  // Uses the client size from the device state, not the parameters: for fullscreen, Init has
  // replaced it by the display's size.
  Graphics::SetViewport(0, 0, d.client_width, d.client_height);
  Graphics::Clear(0, 1.0f, 0, 7);  // after the viewport: a full clear
  GR_D3D_SetViewArea(0, 0, static_cast<float>(d.client_width), static_cast<float>(d.client_height), 0);
  GR_D3D_CreateWhiteTexture();
  // The overlay's textures, once the device exists.
  DebugOverlay_Init();
  return true;
}

// The white texture is freed through the texture table before Shutdown takes the device away.
void GR_D3D_Finish() {
  DebugOverlay_Finish();
  GR_D3D_FreeWhiteTexture();
  GR_Surface_FreeAll();
  VertexBuffer_ReleaseAllGpu();
  Graphics::Shutdown();
}

void GR_D3D_StartFrame() {
  ++s_counts.start_frames;
  if (Graphics::HasDevice()) Graphics::BeginFrame();
}

// The open frame is closed before presenting. A frame that is not presented still waits, so the
// game keeps its pace.
void GR_D3D_EndFrame(bool present) {
  ++s_counts.end_frames;
  if (present) ++s_counts.presents;
  Graphics::EndFrame();
  if (!Graphics::HasDevice()) return;
  if (present) {
    Graphics::Present();
  } else {
    Graphics::WaitForVSync();
  }
}

void GR_D3D_Reset() {
  ++s_counts.resets;
  // Surfaces are dropped even without a device; the rest needs one.
  GR_Surface_FreeAll();
  if (!Graphics::HasDevice()) return;
  Graphics::ResizeWindow();
  Graphics::Clear(0, 1.0f, 0, 7);
  if (Graphics::NewFormatGame()) {
    RenderStates().FlushAll();  // the game's states stay and are re-sent
  } else {
    GR_D3D_ResetStates();
  }
}

void GR_Window_ApplyRequestedSize() {
  ++s_counts.size_applies;
  // The window itself first (nothing without one), then the render size.
  GR_Window_ApplyPendingSize();
  Graphics::DeviceState& d = Graphics::Device();
  // In fullscreen the render size does not follow a pending window size. The pending size is only
  // read here, not used up.
  if (d.fullscreen_requested || d.fullscreen_active || d.pending_width < 0) return;
  GR_D3D_SetRenderSize(d.pending_width, d.pending_height);
}

// Changes the client size, viewport and view area but not the swap chain, so client and back
// buffer sizes can differ afterwards. A positive requested size is the limit: asking for 1920x1080
// with 1280x720 requested gives 1280x720.
void GR_D3D_SetRenderSize(int32_t width, int32_t height) {
  Graphics::DeviceState& d = Graphics::Device();
  if (d.requested_width > 0) width = std::min(width, d.requested_width);
  if (d.requested_height > 0) height = std::min(height, d.requested_height);
  if (width == d.client_width && height == d.client_height) return;
  d.client_width = width;
  d.client_height = height;
  if (Graphics::HasDevice()) {
    // Batched drawing belongs to the old viewport and must go out before it changes.
    Graphics::Flush();
    Graphics::SetViewport(0, 0, width, height);
  }
  GR_D3D_SetViewArea(0, 0, static_cast<float>(width), static_cast<float>(height), 0);
}
