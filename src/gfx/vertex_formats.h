// Vertex formats: how one vertex is laid out (an ordered list of elements,
// each a data type and a usage). The fixed layouts 16, 24 and 36 are named by
// their size; scripts build further formats with the vertex_format_*
// built-ins, and a layout number with bit 24 set is such a format's id.
//
// The table is a chained hash of 128 buckets keyed by id & 127, with a
// one-entry cache in front for the batch's lookups. Ids are (counter |
// 0x1000000) and never reused within a run.
#pragma once

#include <cstdint>
#include <vector>

#include "pal/gpu_device.h"

constexpr uint32_t kVertexFormatIdBit = 0x1000000u;
constexpr uint32_t kRefTagVertexFormat = 0x08000003u;
constexpr int32_t kVertexFormatMaxElements = 32;

// Element types: 1-4 floats, 5 colour (four bytes), 6 four unsigned bytes.
// Usages: 1 position, 2 colour, 3 normal, 4 texture coordinate, ... 14.
struct VertexFormatElement {
  int32_t offset = 0;
  int32_t type = 0;
  int32_t usage = 0;
  uint32_t bit = 0;  // 1 << the element's place in the list
};

struct VertexFormat {
  uint32_t code = 0;  // the id
  std::vector<VertexFormatElement> elements;
  std::vector<pal::GpuInputElement> input_elements;  // built when the format is ended
  uint32_t element_mask = 0;
  int32_t stride = 0;
  uint32_t usage_mask = 0;  // bit (1 << usage) for every usage present
};

// Bytes of an element type (0 for an unknown code), its number of 32-bit
// units, and the unit size (4 for every valid type).
int32_t VertexFormat_TypeSize(int32_t type);
int32_t VertexFormat_TypeUnits(int32_t type);
int32_t VertexFormat_UnitSize(int32_t type);
// The shader input semantic name of a usage code ("INVALID" outside 0..14).
const char* VertexFormat_UsageName(int32_t usage);

VertexFormat* VertexFormat_Find(uint32_t id);
bool VertexFormat_Exists(uint32_t id);

// The builder. Begin refuses (false) while another format is being built;
// AddElement refuses (false) when no format is being built or 32 elements
// are in it; Commit gives the format its id, enters it in the table, builds
// its input elements and ends the builder (null when nothing was begun).
bool VertexFormat_Begin();
bool VertexFormat_Building();
bool VertexFormat_AddElement(int32_t type, int32_t usage);
// The element bit the next element gets (0 once 32 are in).
uint32_t VertexFormat_NextBit();
VertexFormat* VertexFormat_Commit();

// Draws the pending batch, then takes the format out of the table and frees it.
void VertexFormat_Delete(VertexFormat* format);
// Frees every format, drops the one being built and clears the cache.
void VertexFormat_FreeAll();
// FreeAll and the id counter back to 0 (engine restart, tests).
void VertexFormat_Reset();
