// Vector payloads for gamekit: the bytes of a vector sprite (the type-1
// record of SPRT, or a ".zzs" file) written from a description.
//
// Layout (little-endian words): the head word (version 4 without a version
// word: the JPEG tables' length; later versions: bit 31 set with the tables'
// length, then the version), the tables padded to 4, the items, the timeline
// header (word, frame count, left, right, top, bottom, mask count, mask
// width, mask height), the frames, the run-length coded masks.
//
// Versions: 4 (meshes without fringe counts), 5 (fill fringe), 6 (fill and
// line fringe), 8 (page-entry indices for gradients and bitmaps; bitmaps
// carry no image bytes). Data that the chosen version cannot carry (fringe
// arrays below 5 or 6, page-entry indices below 8, image bytes at 8) throws
// WriterError, as does a bitmap image the writer cannot size.
//
// Coordinates and bounds are written as given (twentieths of a pixel).
// Colours are colour words (component 0, red, in the low byte). Object colour
// transforms are given red, green, blue, alpha and stored in the payload's
// order (blue, green, red, alpha).
#pragma once

#include <cstdint>
#include <vector>

#include "gamekit/data_writer.h"

namespace gamekit {

// A 2D transform (a, c, tx, b, d, ty): x' = a x + c y + tx, y' = b x + d y + ty.
struct Vector2D {
  float a = 1, c = 0, tx = 0, b = 0, d = 1, ty = 0;
};

struct VectorStopDesc {
  int32_t ratio = 0;  // 0..255
  uint32_t colour = 0;
};

struct VectorFillDesc {
  int32_t type = 1;  // 1 solid, 2 gradient, 3 bitmap; others: a bare type word
  uint32_t colour = 0;                 // solid
  int32_t gradient_kind = 0;           // gradient: 0 linear, 1 radial
  int32_t tpe_index = -1;              // gradient, version 8
  Vector2D matrix;                     // gradient and bitmap
  std::vector<VectorStopDesc> stops;   // gradient
  int32_t bitmap_kind = 0, bitmap_id = 0;  // bitmap
};

// Arrays of x, y pairs (floats), index pairs or triples (uint16).
struct VectorMeshDesc {
  int32_t flags = 0;
  int32_t fill_style = -1;
  int32_t line_colour = -1;
  std::vector<float> fill_vertices;
  std::vector<uint16_t> pairs;
  std::vector<uint16_t> fill_triangles;
  std::vector<float> line_vertices;
  std::vector<uint16_t> line_triangles;
  std::vector<uint16_t> fill_edges;   // version 5 and later
  std::vector<float> fill_offsets;    // version 5 and later
  std::vector<uint16_t> line_edges;   // version 6 and later
  std::vector<float> line_offsets;    // version 6 and later
};

struct VectorSubshapeDesc {
  std::vector<VectorFillDesc> fills;
  std::vector<uint32_t> line_colours;
  std::vector<VectorMeshDesc> meshes;
};

struct VectorItemDesc {
  int32_t kind = 1;  // 1 shape, 2 bitmap, others: kind and id only
  int32_t id = 0;
  // shape
  float bounds[4] = {0, 0, 0, 0};
  std::vector<VectorSubshapeDesc> subshapes;
  // bitmap
  int32_t bitmap_kind = 6;
  int32_t width = 0, height = 0;
  int32_t tpe_index = -1;  // version 8
  std::vector<uint8_t> image, alpha, palette;  // below version 8
};

struct VectorObjectDesc {
  int32_t has_item = 1;
  int32_t item = 0;
  int32_t depth = 1;
  int32_t clip_depth = 0;
  int32_t multiply[4] = {256, 256, 256, 256};  // red, green, blue, alpha
  int32_t add[4] = {0, 0, 0, 0};
  float bounds[4] = {0, 0, 0, 0};  // left, right, top, bottom
  Vector2D matrix;
};

struct VectorFrameDesc {
  float bounds[4] = {0, 0, 0, 0};  // left, right, top, bottom
  std::vector<VectorObjectDesc> objects;
};

struct VectorPayloadDesc {
  int32_t version = 4;
  bool version_word = false;  // version 4 written with bit 31 and a version word
  std::vector<uint8_t> jpeg_tables;
  std::vector<VectorItemDesc> items;
  int32_t timeline_word = 0;
  float bounds[4] = {0, 0, 0, 0};  // left, right, top, bottom
  std::vector<VectorFrameDesc> frames;
  int32_t mask_width = 0, mask_height = 0;
  std::vector<std::vector<uint8_t>> masks;  // run-length codes
};

std::vector<uint8_t> BuildVectorPayload(const VectorPayloadDesc& desc);

// The run-length code of a mask given as one byte per pixel (non-zero
// solid), row by row: control bytes (n - 1) | 0x80 for runs of n <= 128
// solid pixels, n - 1 for empty ones; runs continue across rows.
std::vector<uint8_t> EncodeMaskRle(const std::vector<uint8_t>& pixels);

// A shape of one subshape holding one solid-filled mesh of the triangles
// (indices into the points, x, y pairs in twentieths).
VectorItemDesc SolidShape(int32_t id, uint32_t colour, const std::vector<float>& points,
                          const std::vector<uint16_t>& triangles);

}  // namespace gamekit
