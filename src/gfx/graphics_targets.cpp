// The render-target stack: eight levels of four colour targets and a depth
// target; the top level is what the device renders into.
#include <algorithm>

#include "gfx/graphics.h"
#include "gfx/graphics_internal.h"
#include "gfx/render_front_stand_in.h"

namespace Graphics {
namespace {

struct Level {
  BackendTexture* slots[5] = {};  // colour 0-3, depth
};
Level s_levels[kTargetLevels];
int32_t s_level = 0;

}  // namespace

int32_t TargetLevel() { return s_level; }

BackendTexture* TargetSlot(int32_t level, int32_t slot) {
  if (level < 0 || level >= kTargetLevels || slot < 0 || slot > 4) return nullptr;
  return s_levels[level].slots[slot];
}

void SetTargetSlot(int32_t slot, BackendTexture* texture) {
  if (slot >= 0 && slot <= 4 && s_level >= 0) s_levels[s_level].slots[slot] = texture;
}

bool PushTargets() {
  if (s_level >= kTargetLevels - 1) return false;
  s_levels[s_level + 1] = s_levels[s_level];
  ++s_level;
  return true;
}

bool PopTargets() {
  Flush();
  if (s_level > 0) --s_level;
  ApplyTargets();
  return true;
}

bool SetTarget(int32_t slot, BackendTexture* texture) {
  Flush();
  if (slot < 0 || slot > 3) return false;
  s_levels[s_level].slots[slot] = texture;
  if (slot == 0) s_levels[s_level].slots[4] = texture;
  ApplyTargets();
  return true;
}

void ApplyTargets() {
  if (s_level < 0 || !HasDevice()) return;
  pal::GpuTexture views[4];
  bool any = false;
  for (int32_t slot = 0; slot < 4; ++slot) {
    BackendTexture* t = s_levels[s_level].slots[slot];
    if (t == nullptr) continue;
    if (t->gpu == nullptr || t->gpu->device_generation != Device().generation) PrepareTexture(t, false, -1);
    if (t->gpu == nullptr) continue;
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
}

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
}

}  // namespace Graphics
