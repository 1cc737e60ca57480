// The render-target stack: eight levels of four colour targets and a depth
// target; the top level is what the device renders into.
#include <algorithm>

#include "gfx/graphics.h"
#include "gfx/graphics_internal.h"
#include "gfx/render_front.h"
#include "pal/gpu_gl.h"

namespace Graphics {
namespace {

// The pointers are not owned. RemoveFromTargets has to clear them before a texture is deleted.
struct Level {
  BackendTexture* slots[5] = {};  // colour 0-3, depth
};
Level s_levels[kTargetLevels];
int32_t s_level = 0;
// Drawing straight into the window this frame, and the texture that stands
// for it besides the application target.
bool s_into_window = false;
// Set while s_into_window is true, though RemoveFromTargets may clear it earlier, so users check
// it for null.
BackendTexture* s_window_stand_in = nullptr;
// The last frame drawn into the window has not been copied into the
// application target.
bool s_app_target_stale = false;
// Set when the stale application target is asked for by texture; it stays set until
// ResetTargetStack.
bool s_screen_used_outside = false;

// A texture from an older device generation fails too, since its GPU record no longer describes a
// live object.
bool SingleSampled(const BackendTexture* t) {
  return t != nullptr && t->gpu != nullptr && t->gpu->device_generation == Device().generation &&
         (t->gpu->flags & kGpuMultisampled) == 0;
}

}  // namespace

int32_t TargetLevel() { return s_level; }

BackendTexture* TargetSlot(int32_t level, int32_t slot) {
  if (level < 0 || level >= kTargetLevels || slot < 0 || slot > 4) return nullptr;
  return s_levels[level].slots[slot];
}

// Changes the record alone, with no flush and no binding; the device follows at the next
// ApplyTargets.
void SetTargetSlot(int32_t slot, BackendTexture* texture) {
  if (slot >= 0 && slot <= 4 && s_level >= 0) s_levels[s_level].slots[slot] = texture;
}

// The new level starts as a copy of the current one, so the device's targets stay right and need
// no rebinding. Fails when the top index, kTargetLevels - 1, is in use.
bool PushTargets() {
  if (s_level >= kTargetLevels - 1) return false;
  s_levels[s_level + 1] = s_levels[s_level];
  ++s_level;
  return true;
}

bool PopTargets() {
  // Batched drawing belongs to the level being left, so it must go out before the level changes.
  // At level 0 the targets are simply bound again.
  Flush();
  if (s_level > 0) --s_level;
  ApplyTargets();
  return true;
}

bool SetTarget(int32_t slot, BackendTexture* texture) {
  Flush();
  if (slot < 0 || slot > 3) return false;
  s_levels[s_level].slots[slot] = texture;
  // The first colour target brings its own depth, so the depth slot names the same texture;
  // ApplyTargets uses it only if it was made with depth.
  if (slot == 0) s_levels[s_level].slots[4] = texture;
  ApplyTargets();
  return true;
}

// Switches from the application target to the window, with stand_in as a second name for it.
// Refuses, before anything is flushed or switched, unless a frame is open, the stack is at level 0
// and the application target is the sole colour target.
bool DrawIntoWindow(BackendTexture* stand_in) {
  BackendTexture* app = ApplicationTarget();
  if (!HasDevice() || Frame().nesting == 0 || s_level != 0 || app == nullptr || stand_in == nullptr) return false;
  if (!GpuDevice()->HasSwapChain() || s_levels[0].slots[0] != app) return false;
  for (int32_t slot = 1; slot < 4; ++slot)
    if (s_levels[0].slots[slot] != nullptr) return false;
  // The surface's texture is made as binding it would make it.
  if (stand_in->gpu == nullptr || stand_in->gpu->device_generation != Device().generation)
    PrepareTexture(stand_in, false, -1);
  // StopDrawingIntoWindow copies the back buffer into both textures, so both need one sample per
  // pixel and, as tested next, the size of the back buffer.
  if (!SingleSampled(app) || !SingleSampled(stand_in)) return false;
  for (const BackendTexture* t : {app, stand_in})
    if (t->width != Device().back_width || t->height != Device().back_height) return false;
  Flush();
  s_into_window = true;
  s_window_stand_in = stand_in;
  ApplyTargets();
  return true;
}

void StopDrawingIntoWindow() {
  if (!s_into_window) return;
  // Flushed while the flag is still set, so that the last batch lands in the window and is part of
  // the copies below.
  Flush();
  BackendTexture* app = ApplicationTarget();
  for (BackendTexture* t : {s_window_stand_in, app}) {
    if (t != nullptr && t->gpu != nullptr && HasDevice()) pal::GlCopyBackBuffer(GpuDevice(), t->gpu->texture);
  }
  // Cleared before ApplyTargets, which would otherwise choose the window again.
  s_into_window = false;
  s_window_stand_in = nullptr;
  ApplyTargets();
}

bool DrawingIntoWindow() { return s_into_window; }

bool DrawsIntoWindow(const BackendTexture* texture) {
  return s_into_window && texture != nullptr && (texture == ApplicationTarget() || texture == s_window_stand_in);
}

// Binds the current level to the device. The window is used only if the first slot stands for it
// and the other colour slots are empty.
void ApplyTargets() {
  if (s_level < 0 || !HasDevice()) return;
  const Level& level = s_levels[s_level];
  if (s_into_window && DrawsIntoWindow(level.slots[0]) && level.slots[1] == nullptr && level.slots[2] == nullptr &&
      level.slots[3] == nullptr) {
    for (int32_t stage = 0; stage < 8; ++stage) {
      // A texture cannot be read while it is drawn into, so it leaves its stages. The forced call
      // skips SetTexture's early returns.
      if (StageTexture(stage) == level.slots[0]) SetTexture(stage, nullptr, true);
    }
    GpuDevice()->SetRenderTargets(nullptr, 0, {});
    return;
  }
  pal::GpuTexture views[4];
  bool any = false;
  for (int32_t slot = 0; slot < 4; ++slot) {
    BackendTexture* t = s_levels[s_level].slots[slot];
    if (t == nullptr) continue;
    if (t->gpu == nullptr || t->gpu->device_generation != Device().generation) PrepareTexture(t, false, -1);
    if (t->gpu == nullptr) continue;
    // Drawing makes the resolved copy out of date; PrepareTexture resolves it when the texture is
    // next prepared for reading.
    if ((t->gpu->flags & kGpuMultisampled) != 0) t->gpu->flags |= kGpuResolvePending;
    if (t->gpu->desc.render_target) {
      views[slot] = t->gpu->texture;
      any = true;
    }
    for (int32_t stage = 0; stage < 8; ++stage) {
      if (StageTexture(stage) == t) SetTexture(stage, nullptr, true);
    }
  }
  pal::GpuTexture depth;
  if (BackendTexture* d = s_levels[s_level].slots[4]) {
    if (d->gpu == nullptr || d->gpu->device_generation != Device().generation) PrepareTexture(d, false, -1);
    if (d->gpu != nullptr && d->gpu->desc.depth_stencil) depth = d->gpu->texture;
  }
  // With nothing usable in any slot, drawing goes to the same empty binding as the window.
  if (!any && !depth) {
    GpuDevice()->SetRenderTargets(nullptr, 0, {});
    return;
  }
  GpuDevice()->SetRenderTargets(views, 4, depth);
}

void RemoveFromTargets(BackendTexture* texture) {
  // Every level, not only those up to the current one: a level above it may
  // still name the texture and would otherwise keep a dangling pointer.
  for (int32_t level = 0; level < kTargetLevels; ++level)
    for (BackendTexture*& slot : s_levels[level].slots)
      if (slot == texture) slot = nullptr;
  if (texture == s_window_stand_in) s_window_stand_in = nullptr;
}

// Takes the first colour slot in use, or the client size when all four are empty.
void internal::TargetSize(int32_t* width, int32_t* height) {
  for (int32_t slot = 0; slot < 4; ++slot) {
    if (BackendTexture* t = TargetSlot(s_level, slot)) {
      *width = t->width;
      *height = t->height;
      return;
    }
  }
  *width = Device().client_width;
  *height = Device().client_height;
}

void internal::ResetTargetStack() {
  for (Level& l : s_levels) l = Level{};
  s_level = 0;
  s_into_window = false;
  s_window_stand_in = nullptr;
  s_app_target_stale = false;
  s_screen_used_outside = false;
}

// Leaves the flush and the copy out: the application target is marked stale and copied only if
// BringBackApplicationTarget is called.
void internal::EndDrawingIntoWindow() {
  if (s_into_window) s_app_target_stale = true;
  s_into_window = false;
  s_window_stand_in = nullptr;
}

void BringBackApplicationTarget() {
  BackendTexture* app = ApplicationTarget();
  if (!s_app_target_stale || s_into_window || app == nullptr) return;
  // Cleared even if there is no device or GPU texture to copy into, so the copy is tried once.
  s_app_target_stale = false;
  if (HasDevice() && app->gpu != nullptr) pal::GlCopyBackBuffer(GpuDevice(), app->gpu->texture);
}

void internal::BringBackApplicationTarget(const BackendTexture* texture) {
  if (!s_app_target_stale || s_into_window || texture == nullptr || texture != ApplicationTarget()) return;
  s_screen_used_outside = true;
  // The qualifier is needed: inside this function the plain name finds the internal overload
  // first.
  Graphics::BringBackApplicationTarget();
}

bool ScreenUsedOutsideTheFrame() { return s_screen_used_outside; }

}  // namespace Graphics
