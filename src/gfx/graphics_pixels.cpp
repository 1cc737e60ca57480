// Pixel transfer between textures and memory, and region copies between
// two textures.
#include <algorithm>
#include <cstring>

#include "core/matrix.h"
#include "gfx/graphics.h"
#include "gfx/graphics_internal.h"

namespace Graphics {
namespace {

// Brings the texture's device object up to date for direct pixel access. The resolve runs when
// both flags are set and then clears the pending one, so a second call doesn't repeat it. t->gpu
// may still be null afterwards, which is why the callers test it.
void Prepare(BackendTexture* t) {
  PrepareTexture(t, false, -1);
  if (t->gpu != nullptr && (t->gpu->flags & (kGpuMultisampled | kGpuResolvePending)) ==
                               (kGpuMultisampled | kGpuResolvePending)) {
    GpuDevice()->ResolveTexture(t->gpu->texture);
    t->gpu->flags &= ~kGpuResolvePending;
  }
}

}  // namespace

// Bytes per pixel for a format code. Unlisted codes count as one byte, so the size is never zero.
int32_t GetFormatPixelSize(int32_t code) {
  switch (code) {
    case 6: return 4;
    case 9: return 2;
    case 10: return 4;
    case 11: return 2;
    case 12: return 1;
    case 13: return 2;
    case 14: return 8;
    case 15: return 16;
    default: return 1;
  }
}

// Returns a new buffer of the full requested size, width * height pixels, whatever part of it lies
// inside the texture; the rest is zero. Null means nothing could be read.
std::unique_ptr<uint8_t[]> ReadSurfacePixels(BackendTexture* t, int32_t x, int32_t y, int32_t width, int32_t height) {
  Flush();
  if (t == nullptr || !HasDevice() || width <= 0 || height <= 0) return nullptr;
  // Clips the request to the texture, in 64 bits so that the sums can't overflow. With x = -3,
  // width = 10 and a texture 5 wide, x0 is 0 and cw goes from 7 to 5.
  const int32_t x0 = std::max(x, 0), y0 = std::max(y, 0);
  int64_t cw = int64_t{width} + std::min(x, 0), ch = int64_t{height} + std::min(y, 0);
  if (x0 + cw > t->width) cw = t->width - x0;
  if (y0 + ch > t->height) ch = t->height - y0;
  if (cw <= 0 || ch <= 0) return nullptr;
  const uint64_t bpp = static_cast<uint64_t>(GetFormatPixelSize(t->format));
  const uint64_t bytes = uint64_t(width) * uint64_t(height) * bpp;
  if (bytes > kMaxReadBytes) return nullptr;
  internal::BringBackApplicationTarget(t);
  // A texture drawn as the window this frame: the window holds its pixels.
  const bool window = DrawsIntoWindow(t) && bpp == 4;
  if (!window) Prepare(t);
  if (!window && t->gpu == nullptr) return nullptr;
  std::vector<uint8_t> rows(static_cast<size_t>(cw * ch) * bpp);
  const bool read = window ? GpuDevice()->ReadBackBuffer(x0, y0, static_cast<int32_t>(cw), static_cast<int32_t>(ch),
                                                         rows.data())
                           : GpuDevice()->ReadTexture(t->gpu->texture, x0, y0, static_cast<int32_t>(cw),
                                                      static_cast<int32_t>(ch), rows.data());
  if (!read) {
    CheckHResult(pal::GpuResult::kFail, "GR_D3D_Context->Map", "Files/Graphics_API/DirectX11/Graphics_FunctionsM", 296);
    return nullptr;
  }
  // The trailing () zeroes the buffer, which gives the pixels outside the texture their value.
  std::unique_ptr<uint8_t[]> out(new uint8_t[bytes]());
  // A negative x or y shifts the clipped block right or down inside the result. With x = -3, y =
  // 0, width = 10, cw = 5 and 4 bytes a pixel, row 1 goes from source byte 20 to byte (10 + 3) * 4
  // = 52.
  const int64_t dx = std::max(-x, 0), dy = std::max(-y, 0);
  for (int64_t i = 0; i < ch; ++i)
    std::memcpy(out.get() + ((i + dy) * width + dx) * bpp, rows.data() + i * cw * bpp, static_cast<size_t>(cw * bpp));
  return out;
}

std::unique_ptr<uint8_t[]> ReadScreenPixels(int32_t x, int32_t y, int32_t width, int32_t height, int32_t* format) {
  Flush();
  BackendTexture* app = ApplicationTarget();
  // The format is reported even when the read that follows fails.
  if (app != nullptr && format != nullptr) *format = app->format;
  return ReadSurfacePixels(app, x, y, width, height);
}

// Writes to the top left corner of the texture; what exceeds its size is cut off.
void WriteSurfacePixels(const void* pixels, BackendTexture* t, int32_t width, int32_t height) {
  Flush();
  if (t == nullptr || pixels == nullptr || !HasDevice()) return;
  const int32_t cw = std::min(width, t->width), ch = std::min(height, t->height);
  if (cw <= 0 || ch <= 0) return;
  Prepare(t);
  if (t->gpu == nullptr) return;
  const size_t bpp = static_cast<size_t>(GetFormatPixelSize(t->format));
  const auto* src = static_cast<const uint8_t*>(pixels);
  if (cw == width && ch == height) {
    GpuDevice()->UpdateTexture(t->gpu->texture, 0, 0, 0, width, height, src, width * bpp);
    return;
  }
  // A cropped image goes up row by row, because its rows are still width pixels apart in memory.
  // With width 100, cw 64 and 4 bytes a pixel, row 2 starts at byte 800 and sends 256 bytes.
  for (int32_t i = 0; i < ch; ++i)
    GpuDevice()->UpdateTexture(t->gpu->texture, 0, 0, i, cw, 1, src + i * width * bpp, cw * bpp);
}

// Copies by drawing a textured quad. dest supplies just the size of the projection here, so the
// quad lands in whatever render target is current.
void CopyTextureRegion(BackendTexture* dest, int32_t x, int32_t y, BackendTexture* source, int32_t sx, int32_t sy,
                       int32_t width, int32_t height) {
  Flush();
  if (dest == nullptr || source == nullptr || !HasDevice()) return;
  internal::BringBackApplicationTarget(source);
  float saved[3][16];
  GetMatrix(0, saved[0]);
  GetMatrix(1, saved[1]);
  GetMatrix(2, saved[2]);
  const float w = static_cast<float>(dest->width), h = static_cast<float>(dest->height);
  Matrix view, proj;
  // One unit equals one pixel of dest: the camera sits over its centre, and the quad at z = 0 is
  // 16000 away, between the planes at 1 and 32000.
  Matrix_BuildLookAt(&view, Vec3{w / 2, h / 2, -16000.0f}, Vec3{w / 2, h / 2, 0.0f}, Vec3{0, 1, 0});
  Matrix_BuildOrtho(&proj, w, -h, 1.0f, 32000.0f);
  SetMatrix(0, view.m);
  SetMatrix(1, proj.m);
  ViewFlags().views_changed = true;
  ViewFlags().orthographic_camera = true;
  // The far edges in 64 bits: a position and size near the ends of the
  // integer range add up to more than 32 bits hold.
  const auto edge = [](int32_t from, int32_t size) { return static_cast<float>(int64_t{from} + size); };
  const float u0 = static_cast<float>(sx) / source->width, u1 = edge(sx, width) / source->width;
  const float v0 = static_cast<float>(sy) / source->height, v1 = edge(sy, height) / source->height;
  const float x0 = static_cast<float>(x), x1 = edge(x, width);
  const float y0 = static_cast<float>(y), y1 = edge(y, height);
  // 24 bytes, in the order GetInputLayout expects for format 24: texture coordinates at 0, colour
  // at 8, position at 12.
  struct V { float u, v; uint32_t c; float x, y, z; };
  const V quad[6] = {{u0, v0, 0xFFFFFFFFu, x0, y0, 0}, {u1, v0, 0xFFFFFFFFu, x1, y0, 0}, {u0, v1, 0xFFFFFFFFu, x0, y1, 0},
                     {u1, v0, 0xFFFFFFFFu, x1, y0, 0}, {u1, v1, 0xFFFFFFFFu, x1, y1, 0}, {u0, v1, 0xFFFFFFFFu, x0, y1, 0}};
  std::memcpy(AllocVerts(4, source, 24, 6), quad, sizeof quad);
  // The quad must be drawn before the saved matrices return, or it would use the caller's view.
  // SetMatrices takes matrix 2 first, then 0 and 1.
  Flush();
  SetMatrices(saved[2], saved[0], saved[1]);
  int32_t vp[4];
  GetViewport(vp);
  SetViewport(vp[0], vp[1], vp[2], vp[3]);
}

// A ready device is asked for the four usages together; otherwise a fixed list answers, which
// leaves out code 11.
bool IsFormatSupported(int32_t code) {
  if (Device().device_ready && HasDevice()) {
    const pal::GpuFormat f = FormatFromCode(code);
    return f != pal::GpuFormat::kUnknown &&
           GpuDevice()->IsFormatSupported(f, pal::kGpuUsageTexture2D | pal::kGpuUsageRenderTarget |
                                                 pal::kGpuUsageBlendable | pal::kGpuUsageSample);
  }
  switch (code) {
    case 6: case 9: case 10: case 12: case 13: case 14: case 15: return true;
    default: return false;
  }
}

}  // namespace Graphics
