// Vertex buffers: geometry the scripts keep themselves. A buffer is filled
// vertex by vertex between vertex_begin and vertex_end against a vertex
// format, drawn with vertex_submit through the shared batch, or frozen into
// a static GPU buffer (its CPU copy then freed) and drawn from that.
//
// The table is a growable array of records; a new buffer takes the first
// empty slot (the array doubles, 32 slots the first time, when none is
// free). Scripts hold a buffer as a reference of kRefTagVertexBuffer whose
// payload is its index. Everything runs on the main thread.
#pragma once

#include <cstdint>
#include <vector>

#include "gfx/graphics.h"
#include "value/builtin_table.h"
#include "value/rvalue.h"

struct VertexFormat;


struct Buffer_Vertex {
  std::vector<uint8_t> data;     // the CPU copy; empty once frozen
  uint32_t capacity = 0;         // bytes allocated for data (kept after freezing)
  uint32_t used = 0;             // bytes written: where the next vertex goes
  uint32_t elements_done = 0;    // elements of the vertex in progress (fast writers)
  uint32_t element_count = 0;    // elements of the format being written
  uint32_t written_bits = 0;     // element bits of the vertex in progress (checked writers)
  uint32_t vertex_count = 0;     // completed vertices
  bool frozen = false;
  int32_t building_format_id = -1;  // -1: no vertex_begin open
  int32_t contents_format_id = -1;  // -1 until the first vertex_end or conversion
  VertexFormat* building_format = nullptr;
  Graphics::GPUVertexBuffer* gpu = nullptr;  // the static buffer, once frozen
};

// A new buffer of the size in bytes; its index.
int32_t VertexBuffer_Create(uint32_t size);
// The record, or null for an index outside the table or an empty slot.
Buffer_Vertex* VertexBuffer_Get(int32_t index);
// Frees the buffer (CPU copy, GPU buffer, record); false when there was none.
bool VertexBuffer_Delete(int32_t index);
// Moves the contents into a static GPU buffer and frees the CPU copy: 0. When
// the GPU buffer cannot be made the CPU copy is kept, the buffer stays
// unfrozen, and the result is -1.
int32_t VertexBuffer_Freeze(Buffer_Vertex* buffer);
// Draws the buffer (the checks of vertex_submit that follow its own).
void VertexBuffer_Submit(int32_t index, int32_t primitive_type, const RValue* texture);
// The element a checked writer fills: the first, in format order, of that
// usage (any usage when usage is -1) and type whose bit is not yet written.
// Null with *already_written true when every match has been written.
const struct VertexFormatElement* VertexBuffer_ElementSlot(const VertexFormat& format, uint32_t written_bits,
                                                           int32_t usage, int32_t type, bool* already_written);
// Releases every buffer's GPU buffer (the graphics shutdown; the records stay).
void VertexBuffer_ReleaseAllGpu();
// Frees every buffer and empties the table (tests, engine restart).
void VertexBuffer_Reset();
int32_t VertexBuffer_TableSize();

// The fast handlers that release mode installs, by the built-in's name
// (null for names that have none).
BuiltinHandler VertexBuffer_FastHandler(const char* name);
