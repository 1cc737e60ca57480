/*
 * Holds one shared set of renderer callbacks and forwards surface and vertex buffer requests
 * through it. Each wrapper tests only its own pointer, so a partly filled set works: an unset
 * callback gives false or 0.
 */
#include "io/buffer_graphics.h"

namespace {
BufferGraphics g_graphics;
}  // namespace

// Replaces the whole set by copy, so a pointer left null here also clears the one installed
// before.
void Buffer_SetGraphics(const BufferGraphics& graphics) { g_graphics = graphics; }

bool BufferGraphics_SurfaceExists(int32_t surface) {
  return g_graphics.surface_exists != nullptr && g_graphics.surface_exists(surface);
}
int32_t BufferGraphics_SurfaceWidth(int32_t surface) {
  return g_graphics.surface_width != nullptr ? g_graphics.surface_width(surface) : 0;
}
int32_t BufferGraphics_SurfaceHeight(int32_t surface) {
  return g_graphics.surface_height != nullptr ? g_graphics.surface_height(surface) : 0;
}
int32_t BufferGraphics_SurfacePixelSize(int32_t surface) {
  return g_graphics.surface_pixel_size != nullptr ? g_graphics.surface_pixel_size(surface) : 0;
}
bool BufferGraphics_ReadSurface(int32_t surface, uint8_t* pixels) {
  return g_graphics.surface_read != nullptr && g_graphics.surface_read(surface, pixels);
}
bool BufferGraphics_WriteSurface(int32_t surface, const uint8_t* pixels) {
  return g_graphics.surface_write != nullptr && g_graphics.surface_write(surface, pixels);
}
// Without a callback, *out keeps what the caller put there.
bool BufferGraphics_VertexBuffer(int32_t index, BufferVertexView* out) {
  return g_graphics.vertex_buffer != nullptr && g_graphics.vertex_buffer(index, out);
}
