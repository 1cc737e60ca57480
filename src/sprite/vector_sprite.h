// Vector sprite data: the records a vector payload is read into (a table of
// items, shapes and bitmaps, and a timeline of frames whose objects place
// the items), the textures made for gradient and bitmap fills, and the
// settings of the vector draw (vector_sprite_draw.cpp).
//
// Every record and array is a zero-filled block of the memory manager owned
// by its sprite (CSprite::vectorItems, CSprite::vectorTimeline) and freed by
// CSprite::FreeVectorData. Coordinates of shapes and objects are in
// twentieths of a pixel; the bounds of the timeline, frames and objects are
// stored already scaled to pixels.
//
// The payload (little-endian 32-bit words):
//   H                 bit 31 set: the next word is the version V and bits
//                     0..30 the length T of the shared JPEG tables; clear:
//                     V = 4 and T = H
//   [V]
//   T bytes           padded with zeros to the next multiple of 4
//   N, N items        kind 1 shape, kind 2 bitmap, others empty
//   timeline          9 words: word, frame count F, left, right, top,
//                     bottom, mask count M, mask width, mask height
//   F frames          object count, 4 bounds, 25 words per object
//   M masks           size S, S bytes of run-length code padded to 4
// Every count is checked against the bytes that remain; a payload that
// runs out is refused as a whole.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/matrix.h"

namespace Graphics {
struct BackendTexture;
}

enum : int32_t {
  VECTOR_ITEM_NONE = 0,
  VECTOR_ITEM_SHAPE = 1,
  VECTOR_ITEM_BITMAP = 2,
};

enum : int32_t {
  VECTOR_FILL_SOLID = 1,
  VECTOR_FILL_GRADIENT = 2,
  VECTOR_FILL_BITMAP = 3,
};

// The common head of every item (type 0: an item of a kind not read).
struct VectorItem {
  int32_t type;
  int32_t id;
};

struct VectorMesh {
  float* fillVertices;       // x, y pairs
  uint16_t* pairs;           // kept, not drawn
  uint16_t* fillTriangles;   // index triples
  float* lineVertices;       // x, y pairs
  uint16_t* lineTriangles;   // index triples
  uint16_t* fillEdges;       // fringe edges: index pairs
  float* fillOffsets;        // fringe offsets: x, y pairs
  uint16_t* lineEdges;
  float* lineOffsets;
  int32_t meshFlags;         // kept, not drawn
  int32_t fillStyleIndex;    // < 0 none
  int32_t lineColourIndex;   // < 0 none
  int32_t fillVertexCount;
  int32_t pairCount;
  int32_t fillTriangleCount;
  int32_t lineVertexCount;
  int32_t lineTriangleCount;
  int32_t fillEdgeCount;
  int32_t fillOffsetCount;
  int32_t lineEdgeCount;
  int32_t lineOffsetCount;
};

struct VectorGradientStop {
  int32_t ratio;    // 0..255
  uint32_t colour;  // colour word
};

// One record for the three fill types; the fields of the other types stay 0.
struct VectorFillStyle {
  int32_t type;
  // solid
  uint32_t colour;
  // gradient
  int32_t gradientKind;  // 0 linear, 1 radial (others make no texture)
  int32_t tpeIndex;      // -1: the style's own texture
  Matrix matrix;         // gradient and bitmap fills
  int32_t stopCount;
  VectorGradientStop* stops;
  int32_t textureIndex;  // the gradient texture, -1 until made
  Graphics::BackendTexture* texture;
  // bitmap
  int32_t bitmapKind;  // bit 0: clipped rather than repeated
  int32_t bitmapId;
  int32_t bitmapItem;  // index in vectorItems, -1: no earlier item has the id
};

struct VectorSubshape {
  VectorMesh* meshes;
  VectorFillStyle** fills;  // an entry is null for a fill of an unknown type
  uint32_t* lineColours;
  int32_t meshCount;
  int32_t fillCount;
  int32_t lineCount;
};

struct VectorShape : VectorItem {
  VectorSubshape* subshapes;
  float bounds[4];  // as stored (twentieths)
  int32_t subshapeCount;
};

struct VectorBitmap : VectorItem {
  int32_t textureIndex;  // -1 none
  Graphics::BackendTexture* texture;
  int32_t tpeIndex;      // -1 none
  int32_t width;
  int32_t height;
};

struct VectorObject {
  int32_t hasItem;
  int32_t itemIndex;
  int32_t depth;
  int32_t clipDepth;  // > 0: a mask up to that depth
  int32_t multiply[4];  // component 0 red .. 3 alpha
  int32_t add[4];
  int32_t outerAdd[4];  // the add of the fringe's outer ring
  float left, right, top, bottom;
  Matrix matrix;
};

struct VectorFrame {
  VectorObject* objects;
  float left, right, top, bottom;
  int32_t objectCount;
};

struct VectorTimeline {
  VectorFrame* frames;
  int32_t word;  // kept, not used
  float left, right, top, bottom;
  int32_t frameCount;
};

// A 4 x 4 matrix from a stored 2D transform (a, c, tx, b, d, ty):
// x' = a x + c y + tx, y' = b x + d y + ty.
Matrix VectorMatrix_From2D(float a, float c, float tx, float b, float d, float ty);

// The gradient's colour at t (clamped to 0..255): 0 for a null style or one
// without stops.
uint32_t VectorGradient_ColourAt(const VectorFillStyle* style, int32_t t);
// Makes the gradient style's texture (256 x 1 linear, 64 x 64 radial);
// other kinds make none. False when no texture was made.
bool VectorGradient_MakeTexture(VectorFillStyle* style);

// Decodes a bitmap item's image by kind and makes its texture (index -1
// when the kind is above 9 or the image does not decode). JPEG tables are
// the payload's shared ones (kind 0).
void VectorBitmap_Decode(VectorBitmap* bitmap, int32_t kind, int32_t width, int32_t height, const uint8_t* image,
                         size_t image_size, const uint8_t* alpha, size_t alpha_size, const uint8_t* palette,
                         size_t palette_size, const uint8_t* tables, size_t tables_size);

// The vector draw's settings (draw_enable_swf_aa, draw_set_swf_aa_level,
// draw_get_swf_aa_level): the anti-aliasing fringe (off at start) and its
// width in pixels (clamped to 0..1, 1 at start).
void VectorSprite_SetAntiAlias(bool on);
bool VectorSprite_AntiAlias();
void VectorSprite_SetAALevel(float level);
float VectorSprite_AALevel();
// Both settings back to their start values, and the draw-item mask table
// emptied (tests, engine restart).
void VectorSprite_ResetDrawState();
