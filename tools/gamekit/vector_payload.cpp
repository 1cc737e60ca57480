/*
 * Serialises a description of shapes, bitmaps, frames and masks into one little-endian payload.
 * BuildVectorPayload writes the header, the items, the frames and the masks in that order, passing
 * a single Words buffer to the Write functions, which append to it. The version travels along
 * because it decides which fields exist; fringe, page-entry or image data that the chosen version
 * cannot hold throws WriterError. EncodeMaskRle and SolidShape stand apart and produce pieces a
 * caller can put into the description.
 */
#include "gamekit/vector_payload.h"

#include <cstring>
#include <string>

namespace gamekit {
namespace {

class Words {
 public:
  void U32(uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes_.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  void I32(int32_t v) { U32(static_cast<uint32_t>(v)); }
  // Copies the float's bits unchanged: 1.0f is 0x3F800000 and is stored as 00 00 80 3F.
  void F32(float f) {
    uint32_t v;
    std::memcpy(&v, &f, 4);
    U32(v);
  }
  void Bytes(const std::vector<uint8_t>& b) { bytes_.insert(bytes_.end(), b.begin(), b.end()); }
  // Alignment counts from the start of the payload, as the buffer holds nothing else.
  void Pad() {
    while (bytes_.size() % 4 != 0) bytes_.push_back(0);
  }
  // Takes nine words, 36 bytes, and interleaves the members: a, c, tx, then b, d, ty.
  void Matrix(const Vector2D& m) {
    F32(m.a);
    F32(m.c);
    F32(m.tx);
    F32(m.b);
    F32(m.d);
    F32(m.ty);
    for (int i = 0; i < 3; ++i) U32(0);  // three words the reader skips
  }
  // Moves the buffer out, so it belongs at the very end of the writing.
  std::vector<uint8_t> Take() { return std::move(bytes_); }

 private:
  std::vector<uint8_t> bytes_;
};

// Turns a flat array's length into an element count: 6 floats at 2 per vertex give 3, while 7
// throw. The cap keeps the count positive when read as a signed number.
uint32_t Count(size_t n, size_t per, const char* what) {
  if (n % per != 0) throw WriterError(std::string("vector payload: ") + what + " is not a whole number of elements");
  if (n / per > 0x7FFFFFFF) throw WriterError(std::string("vector payload: too many ") + what);
  return static_cast<uint32_t>(n / per);
}

// Only types 1, 2 and 3 have a body; any other type is written as its type word alone.
void WriteFill(Words& w, const VectorFillDesc& f, int32_t version) {
  w.I32(f.type);
  if (f.type == 1) {
    w.U32(f.colour);
  } else if (f.type == 2) {
    w.I32(f.gradient_kind);
    // Below version 8 the word does not exist, so only the unset value -1 is accepted.
    if (version >= 8) {
      w.I32(f.tpe_index);
    } else if (f.tpe_index != -1) {
      throw WriterError("vector payload: gradient page entries need version 8");
    }
    w.Matrix(f.matrix);
    w.U32(static_cast<uint32_t>(f.stops.size()));
    for (const VectorStopDesc& s : f.stops) {
      w.I32(s.ratio);
      w.U32(s.colour);
    }
  } else if (f.type == 3) {
    w.I32(f.bitmap_kind);
    w.I32(f.bitmap_id);
    w.Matrix(f.matrix);
  }
}

// All counts come first, then the arrays in the same order. A new array needs its count and its
// data added at matching places.
void WriteMesh(Words& w, const VectorMeshDesc& m, int32_t version) {
  if (version < 5 && (!m.fill_edges.empty() || !m.fill_offsets.empty()))
    throw WriterError("vector payload: fill fringes need version 5");
  if (version < 6 && (!m.line_edges.empty() || !m.line_offsets.empty()))
    throw WriterError("vector payload: line fringes need version 6");
  w.I32(m.flags);
  w.I32(m.fill_style);
  w.I32(m.line_colour);
  w.U32(Count(m.fill_vertices.size(), 2, "fill vertices"));
  w.U32(Count(m.pairs.size(), 2, "pairs"));
  w.U32(Count(m.fill_triangles.size(), 3, "fill triangles"));
  w.U32(Count(m.line_vertices.size(), 2, "line vertices"));
  w.U32(Count(m.line_triangles.size(), 3, "line triangles"));
  if (version >= 5) {
    w.U32(Count(m.fill_edges.size(), 2, "fill edges"));
    w.U32(Count(m.fill_offsets.size(), 2, "fill offsets"));
  }
  if (version >= 6) {
    w.U32(Count(m.line_edges.size(), 2, "line edges"));
    w.U32(Count(m.line_offsets.size(), 2, "line offsets"));
  }
  for (float f : m.fill_vertices) w.F32(f);
  // Indices are held in 16 bits but written as full words.
  for (uint16_t i : m.pairs) w.U32(i);
  for (uint16_t i : m.fill_triangles) w.U32(i);
  for (float f : m.line_vertices) w.F32(f);
  for (uint16_t i : m.line_triangles) w.U32(i);
  // The fringe loops need no version test: the checks at the top leave these arrays empty where
  // their counts are not written.
  for (uint16_t i : m.fill_edges) w.U32(i);
  for (float f : m.fill_offsets) w.F32(f);
  for (uint16_t i : m.line_edges) w.U32(i);
  for (float f : m.line_offsets) w.F32(f);
}

// A kind other than 1 or 2 yields just the kind and the id.
void WriteItem(Words& w, const VectorItemDesc& item, int32_t version) {
  w.I32(item.kind);
  w.I32(item.id);
  if (item.kind == 1) {
    for (float b : item.bounds) w.F32(b);
    w.U32(static_cast<uint32_t>(item.subshapes.size()));
    for (const VectorSubshapeDesc& s : item.subshapes) {
      w.U32(static_cast<uint32_t>(s.fills.size()));
      w.U32(static_cast<uint32_t>(s.line_colours.size()));
      w.U32(static_cast<uint32_t>(s.meshes.size()));
      for (const VectorFillDesc& f : s.fills) WriteFill(w, f, version);
      for (uint32_t c : s.line_colours) w.U32(c);
      for (const VectorMeshDesc& m : s.meshes) WriteMesh(w, m, version);
    }
  } else if (item.kind == 2) {
    w.I32(item.bitmap_kind);
    w.I32(item.width);
    w.I32(item.height);
    if (version >= 8) {
      if (!item.image.empty() || !item.alpha.empty() || !item.palette.empty())
        throw WriterError("vector payload: version 8 bitmaps carry no image bytes");
      w.I32(item.tpe_index);
      // A version 8 bitmap ends here, without the three lengths or padding.
      return;
    }
    if (item.tpe_index != -1) throw WriterError("vector payload: bitmap page entries need version 8");
    w.U32(static_cast<uint32_t>(item.image.size()));
    w.U32(static_cast<uint32_t>(item.alpha.size()));
    w.U32(static_cast<uint32_t>(item.palette.size()));
    w.Bytes(item.image);
    w.Bytes(item.alpha);
    w.Bytes(item.palette);
    // One padding covers the three byte runs together: 5 image bytes, no alpha and 2 palette bytes
    // need a single zero.
    w.Pad();
  }
}

void WriteObject(Words& w, const VectorObjectDesc& o) {
  w.I32(o.has_item);
  w.I32(o.item);
  w.I32(o.depth);
  w.I32(o.clip_depth);
  // Stored blue, green, red, alpha.
  const int order[4] = {2, 1, 0, 3};
  for (int k : order) w.I32(o.multiply[k]);
  for (int k : order) w.I32(o.add[k]);
  for (float b : o.bounds) w.F32(b);
  w.Matrix(o.matrix);
}

}  // namespace

std::vector<uint8_t> BuildVectorPayload(const VectorPayloadDesc& desc) {
  const int32_t v = desc.version;
  if (v != 4 && v != 5 && v != 6 && v != 8) throw WriterError("vector payload: version must be 4, 5, 6 or 8");
  // The length must leave the top bit free, as that bit marks a version word.
  if (desc.jpeg_tables.size() > 0x7FFFFFFF) throw WriterError("vector payload: JPEG tables too long");
  Words w;
  const uint32_t tables = static_cast<uint32_t>(desc.jpeg_tables.size());
  // Version 4 may go without a version word, and the clear top bit then tells the two headers
  // apart. Version 6 with 10 table bytes starts with 0x8000000A and then 6.
  if (v == 4 && !desc.version_word) {
    w.U32(tables);
  } else {
    w.U32(0x80000000u | tables);
    w.I32(v);
  }
  w.Bytes(desc.jpeg_tables);
  w.Pad();
  w.U32(static_cast<uint32_t>(desc.items.size()));
  for (const VectorItemDesc& item : desc.items) WriteItem(w, item, v);
  w.I32(desc.timeline_word);
  w.U32(static_cast<uint32_t>(desc.frames.size()));
  for (float b : desc.bounds) w.F32(b);
  // The mask count stands here, ahead of the frames, although the masks themselves follow the
  // frames.
  w.U32(static_cast<uint32_t>(desc.masks.size()));
  w.I32(desc.mask_width);
  w.I32(desc.mask_height);
  for (const VectorFrameDesc& f : desc.frames) {
    w.U32(static_cast<uint32_t>(f.objects.size()));
    for (float b : f.bounds) w.F32(b);
    for (const VectorObjectDesc& o : f.objects) WriteObject(w, o);
  }
  for (const std::vector<uint8_t>& m : desc.masks) {
    w.U32(static_cast<uint32_t>(m.size()));
    w.Bytes(m);
    w.Pad();
  }
  return w.Take();
}

// Each output byte is one run: the top bit says whether the pixels are non-zero, the low seven
// bits hold the length less one, hence the limit of 128. Three solid pixels and 130 empty ones
// give 0x82, 0x7F, 0x01. Runs take no notice of row ends, and empty input gives empty output.
std::vector<uint8_t> EncodeMaskRle(const std::vector<uint8_t>& pixels) {
  std::vector<uint8_t> out;
  size_t i = 0;
  while (i < pixels.size()) {
    const bool solid = pixels[i] != 0;
    size_t n = 1;
    while (n < 128 && i + n < pixels.size() && (pixels[i + n] != 0) == solid) ++n;
    out.push_back(static_cast<uint8_t>((n - 1) | (solid ? 0x80u : 0u)));
    i += n;
  }
  return out;
}

VectorItemDesc SolidShape(int32_t id, uint32_t colour, const std::vector<float>& points,
                          const std::vector<uint16_t>& triangles) {
  VectorItemDesc item;
  item.kind = 1;
  item.id = id;
  float minx = 0, miny = 0, maxx = 0, maxy = 0;
  // The first point seeds all four limits, so a shape away from the origin does not stretch to 0.
  // An odd last value is skipped here but makes Count throw when the mesh is written.
  for (size_t i = 0; i + 1 < points.size(); i += 2) {
    if (i == 0 || points[i] < minx) minx = points[i];
    if (i == 0 || points[i] > maxx) maxx = points[i];
    if (i == 0 || points[i + 1] < miny) miny = points[i + 1];
    if (i == 0 || points[i + 1] > maxy) maxy = points[i + 1];
  }
  // Both x limits come before the y limits: points (2,3), (10,3), (2,8) give 2, 10, 3, 8.
  item.bounds[0] = minx;
  item.bounds[1] = maxx;
  item.bounds[2] = miny;
  item.bounds[3] = maxy;
  VectorSubshapeDesc sub;
  VectorFillDesc fill;
  fill.type = 1;
  fill.colour = colour;
  sub.fills.push_back(fill);
  VectorMeshDesc mesh;
  mesh.fill_style = 0;
  mesh.fill_vertices = points;
  mesh.fill_triangles = triangles;
  sub.meshes.push_back(mesh);
  item.subshapes.push_back(sub);
  return item;
}

}  // namespace gamekit
