// The read-back handlers: single pixels of a surface or of the screen,
// copies between surfaces, and surfaces and the screen saved as PNG files.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <memory>

#include "gfx/game_window.h"
#include "gfx/graphics.h"
#include "gfx/image_writer.h"
#include "gfx/render_states.h"
#include "gfx/surfaces.h"
#include "gfx/texture_table.h"
#include "gfx/views.h"
#include "sprite/surface_functions.h"
#include "value/arg_getters.h"
#include "value/error.h"
#include "value/ref_array.h"

namespace surface_functions {

namespace {

constexpr int32_t kSavedFormat = 6;
constexpr uint32_t kBlendEnable = 12;
constexpr uint32_t kDepthTest = 1;

// The surface's own texture; null when it has none usable now (a save or a
// read then does nothing).
Graphics::BackendTexture* BackendOf(const Surface* s) { return GR_Texture_GetBackend(s->texture); }

struct Rect {
  int32_t x = 0, y = 0, w = 0, h = 0;
};

// Four integer arguments from `first` on: x, y, width, height.
Rect RectArgs(const RValue* args, int first) {
  return {ZZGetInt32(args, first), ZZGetInt32(args, first + 1), ZZGetInt32(args, first + 2),
          ZZGetInt32(args, first + 3)};
}

// ---------------------------------------------------------------- saving

void SaveSurface(int32_t argc, RValue* args, bool part) {
  if (!Builtin_HasArgs(argc, args, part ? 6 : 2)) return;
  int32_t id = -1;
  Surface* s = ExistingSurfaceArg(args, 0, &id);
  if (s == nullptr) return;
  const char* name = ZZGetString(args, 1);
  const Rect part_rect = part ? RectArgs(args, 2) : Rect{};
  // The name's toString or a number's valueOf may have freed the surface.
  s = SurfaceAfterArgs(s, id, args, part ? 5 : 1);
  if (s == nullptr) return;
  const Rect r = part ? part_rect : Rect{0, 0, GR_Surface_GetWidth(id), GR_Surface_GetHeight(id)};
  Graphics::BackendTexture* b = BackendOf(s);
  if (b == nullptr) return;
  if (b->format != kSavedFormat) {
    Error_Raise("%s: surface format is %s but must be %s", part ? "F_SurfaceSavePart" : "F_SurfaceSave",
                GR_Surface_FormatName(b->format), GR_Surface_FormatName(kSavedFormat));
    return;
  }
  std::unique_ptr<uint8_t[]> pixels = Graphics::ReadSurfacePixels(b, r.x, r.y, r.w, r.h);
  if (pixels != nullptr) write_png_file(name, pixels.get(), r.w, r.h);
}

// Reads the rectangle of the back buffer and writes it opaque; `who` names
// the built-in in the format message.
void SaveScreen(const char* name, int32_t x, int32_t y, int32_t w, int32_t h, const char* who) {
  Graphics::Flush();
  int32_t format = kSavedFormat;
  std::unique_ptr<uint8_t[]> pixels = Graphics::ReadScreenPixels(x, y, w, h, &format);
  if (pixels == nullptr) return;
  if (format != kSavedFormat) {
    Error_Raise("%s() trying to save screen from surface with unsupported format %s", who,
                GR_Surface_FormatName(format));
    return;
  }
  const size_t count = static_cast<size_t>(w) * static_cast<size_t>(h);
  for (size_t i = 0; i < count; ++i) pixels[i * 4 + 3] = 255;
  write_png_file(name, pixels.get(), w, h);
}

int32_t Trunc(float f) { return static_cast<int32_t>(f); }

// ------------------------------------------------------------ pixel reads

void GetPixelExt(RValue* result, int32_t argc, RValue* args) {
  RValue_SetReal(result, 0);
  if (!Builtin_HasArgs(argc, args, 3)) return;
  int32_t id = -1;
  Surface* s = ExistingSurfaceArg(args, 0, &id);
  if (s == nullptr) return;
  const int32_t x = ZZGetInt32(args, 1), y = ZZGetInt32(args, 2);
  s = SurfaceAfterArgs(s, id, args, 2);
  if (s == nullptr) return;
  Graphics::BackendTexture* b = BackendOf(s);
  if (b == nullptr) return;
  if (!GR_Surface_IsFormat(b->format)) {
    Error_Raise("F_SurfaceGetPixelExt trying to get pixel from surface with unsupported format %s",
                GR_Surface_FormatName(b->format));
    return;
  }
  std::unique_ptr<uint8_t[]> pixel = Graphics::ReadSurfacePixels(b, x, y, 1, 1);
  if (pixel != nullptr) GR_Surface_DecodePixel(b->format, pixel.get(), result);
}

// The plain forms drop alpha: a number keeps its colour bits, an array its
// first three channels.
void WithoutAlpha(RValue* result) {
  if (RValue_GetKind(result) == VALUE_REAL) {
    RValue_SetReal(result, static_cast<uint32_t>(result->val) & 0xFFFFFFu);
  } else if (RValue_GetKind(result) == VALUE_ARRAY && result->pRefArray != nullptr) {
    Array_Resize(result->pRefArray, 3);
  }
}

void ScreenPixel(RValue* result, int32_t argc, RValue* args) {
  RValue_SetReal(result, 0);
  if (!Builtin_HasArgs(argc, args, 2)) return;
  int32_t x = 0, y = 0;
  GR_View_RoomToPort(Render_CurrentView, ZZGetFloat(args, 0), ZZGetFloat(args, 1), &x, &y);
  GR_ReadPixel(x, y, result);
}

// ------------------------------------------------------------------ copies

// Whether the texture is one the current render targets write to (drawing
// from it then would read what the same draw writes).
bool IsBoundTarget(const Graphics::BackendTexture* t) {
  const int32_t level = Graphics::TargetLevel();
  for (int32_t slot = 0; slot < 4; ++slot)
    if (Graphics::TargetSlot(level, slot) == t) return true;
  return false;
}

// A copy of the whole texture in a new render target of the same size and
// format (the caller frees it), drawn with the render states set now.
Graphics::BackendTexture* Snapshot(Graphics::BackendTexture* source) {
  Graphics::BackendTexture* copy =
      Graphics::CreateTexture(source->width, source->height, 0, 0x2, source->format);
  if (copy == nullptr) return nullptr;
  // With every level of the back end's target stack in use, the current
  // level is borrowed for the draw and its targets put back afterwards.
  const bool pushed = Graphics::PushTargets();
  Graphics::BackendTexture* saved[5] = {};
  if (!pushed)
    for (int32_t slot = 0; slot < 5; ++slot) saved[slot] = Graphics::TargetSlot(Graphics::TargetLevel(), slot);
  for (int32_t slot = 1; slot < 4; ++slot) Graphics::SetTargetSlot(slot, nullptr);
  Graphics::SetTarget(0, copy);
  int32_t viewport[4];
  Graphics::GetViewport(viewport);
  Graphics::SetViewport(0, 0, source->width, source->height);
  Graphics::CopyTextureRegion(copy, 0, 0, source, 0, 0, source->width, source->height);
  if (pushed) {
    Graphics::PopTargets();
  } else {
    Graphics::Flush();
    for (int32_t slot = 0; slot < 5; ++slot) Graphics::SetTargetSlot(slot, saved[slot]);
    Graphics::ApplyTargets();
  }
  Graphics::SetViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
  return copy;
}

void CopySurface(int32_t argc, RValue* args, bool part) {
  if (!Builtin_HasArgs(argc, args, part ? 8 : 4)) return;
  int32_t dest_id = -1, source_id = -1;
  Surface* dest = ExistingSurfaceArg(args, 0, &dest_id);
  if (dest == nullptr) return;
  Surface* source = ExistingSurfaceArg(args, 3, &source_id);
  if (source == nullptr) return;
  const int32_t x = ZZGetInt32(args, 1), y = ZZGetInt32(args, 2);
  const Rect part_rect = part ? RectArgs(args, 4) : Rect{};
  // A struct's valueOf among the numbers (or the source's) may have freed
  // either surface.
  const int32_t last = part ? 7 : 3;
  if ((dest = SurfaceAfterArgs(dest, dest_id, args, last)) == nullptr) return;
  if ((source = SurfaceAfterArgs(source, source_id, args, last)) == nullptr) return;
  const Rect from_rect = part ? part_rect : Rect{0, 0, source->width, source->height};
  Graphics::BackendTexture* to = BackendOf(dest);
  Graphics::BackendTexture* from = BackendOf(source);
  if (to == nullptr || from == nullptr) return;
  const int32_t depth = GR_Surface_StackDepth();
  if (!GR_Surface_SetTarget(0, dest_id)) {
    // A push that the back end refused stays on the stack: take it off, or
    // the script's own resets would no longer pair with its sets.
    if (GR_Surface_StackDepth() > depth) GR_Surface_ResetTarget();
    return;
  }
  RenderStateManager& states = RenderStates();
  states.PushStates();
  states.SetRenderState(kBlendEnable, 0);
  states.SetRenderState(kDepthTest, 0);
  // A surface copied onto itself (or onto a surface while it is bound as
  // another target) is read from a snapshot: a draw that samples the
  // texture it renders into reads undefined texels.
  Graphics::BackendTexture* snapshot = IsBoundTarget(from) ? Snapshot(from) : nullptr;
  Graphics::CopyTextureRegion(to, x, y, snapshot != nullptr ? snapshot : from, from_rect.x, from_rect.y, from_rect.w,
                              from_rect.h);
  states.PopStates(false);
  GR_Surface_ResetTarget();
  if (snapshot != nullptr) Graphics::FreeTexture(snapshot);
}

}  // namespace

void F_SurfaceSave(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  SaveSurface(argc, args, false);
}

void F_SurfaceSavePart(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  SaveSurface(argc, args, true);
}

void F_SurfaceGetPixelExt(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  GetPixelExt(result, argc, args);
}

void F_SurfaceGetPixel(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  GetPixelExt(result, argc, args);
  WithoutAlpha(result);
}

void F_DrawGetPixelExt(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  ScreenPixel(result, argc, args);
}

void F_DrawGetPixel(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  ScreenPixel(result, argc, args);
  WithoutAlpha(result);
}

void F_SurfaceCopy(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  CopySurface(argc, args, false);
}

void F_SurfaceCopyPart(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  CopySurface(argc, args, true);
}

// The whole back buffer, or with a letterboxed application surface only the
// part it is shown in.
void F_ScreenSave(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs(argc, args, 1)) return;
  const char* name = ZZGetString(args, 0);
  const Graphics::DeviceState& d = Graphics::Device();
  const float W = static_cast<float>(d.back_width), H = static_cast<float>(d.back_height);
  int32_t x = 0, y = 0, w = d.back_width, h = d.back_height;
  if (GR_ApplicationSurfaceInUse != 0 && d.keep_aspect && GR_ApplicationSurfaceWidth > 0 &&
      GR_ApplicationSurfaceHeight > 0) {
    const float aw = static_cast<float>(GR_ApplicationSurfaceWidth);
    const float ah = static_cast<float>(GR_ApplicationSurfaceHeight);
    if (H > W / (aw / ah)) {
      const float visible = ah / aw * W;
      y = Trunc((H - visible) * 0.5f);
      h = Trunc(visible + static_cast<float>(y)) - y;
    } else {
      const float visible = aw / ah * H;
      x = Trunc((W - visible) * 0.5f);
      w = Trunc(visible + static_cast<float>(x)) - x;
    }
  }
  SaveScreen(name, x, y, w, h, "screen_save");
}

// The rectangle is clipped to the window's client area first.
void F_ScreenSavePart(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs(argc, args, 5)) return;
  const char* name = ZZGetString(args, 0);
  int64_t x = ZZGetInt32(args, 1), y = ZZGetInt32(args, 2), w = ZZGetInt32(args, 3), h = ZZGetInt32(args, 4);
  if (ArgumentsThrew(args, 4)) return;
  if (x < 0) {
    w += x;
    x = 0;
  }
  if (y < 0) {
    h += y;
    y = 0;
  }
  // Without a window (an off-screen device) the back end's client size
  // stands in for the window's.
  int32_t client_w = GR_Window_GetWidth(), client_h = GR_Window_GetHeight();
  if (client_w <= 0 || client_h <= 0) {
    client_w = Graphics::Device().client_width;
    client_h = Graphics::Device().client_height;
  }
  w = std::min<int64_t>(w, client_w - x);
  h = std::min<int64_t>(h, client_h - y);
  if (w <= 0 || h <= 0) return;
  SaveScreen(name, static_cast<int32_t>(x), static_cast<int32_t>(y), static_cast<int32_t>(w),
             static_cast<int32_t>(h), "screen_save_part");
}

}  // namespace surface_functions
