// What the buffers take from the renderer: a surface's pixels
// (buffer_get_surface, buffer_set_surface) and a vertex buffer's bytes
// (buffer_create_from_vertex_buffer*, buffer_copy_from_vertex_buffer). The
// renderer sits above the buffers, so it fills this at start-up; until then no
// surface and no vertex buffer exists for the buffers.
#pragma once

#include <cstdint>

// A vertex buffer's contents as the buffers read them.
struct BufferVertexView {
  const uint8_t* data = nullptr;  // the CPU copy (empty once frozen)
  int64_t data_size = 0;          // bytes of the CPU copy
  int64_t vertex_count = 0;       // completed vertices
  bool frozen = false;
  int32_t contents_format_id = -1;  // -1: no contents yet
  int32_t stride = 0;               // bytes a vertex of the contents format; 0: no valid format
};

struct BufferGraphics {
  bool (*surface_exists)(int32_t surface) = nullptr;
  int32_t (*surface_width)(int32_t surface) = nullptr;
  int32_t (*surface_height)(int32_t surface) = nullptr;
  int32_t (*surface_pixel_size)(int32_t surface) = nullptr;
  bool (*surface_read)(int32_t surface, uint8_t* pixels) = nullptr;
  bool (*surface_write)(int32_t surface, const uint8_t* pixels) = nullptr;
  // False when no vertex buffer has the index.
  bool (*vertex_buffer)(int32_t index, BufferVertexView* out) = nullptr;
};

void Buffer_SetGraphics(const BufferGraphics& graphics);

// Wrappers that answer "none" while nothing is filled in.
bool BufferGraphics_SurfaceExists(int32_t surface);
int32_t BufferGraphics_SurfaceWidth(int32_t surface);
int32_t BufferGraphics_SurfaceHeight(int32_t surface);
int32_t BufferGraphics_SurfacePixelSize(int32_t surface);
bool BufferGraphics_ReadSurface(int32_t surface, uint8_t* pixels);
bool BufferGraphics_WriteSurface(int32_t surface, const uint8_t* pixels);
bool BufferGraphics_VertexBuffer(int32_t index, BufferVertexView* out);
