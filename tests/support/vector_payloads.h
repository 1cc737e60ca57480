// Vector payloads for the sprite reader's tests and fuzz target (free of the
// test framework).
#pragma once

#include <cstdint>

#include "gamekit/vector_payload.h"

namespace vector_payloads {

// A payload of every record kind: a bitmap (raw pixels below version 8, the
// page entry `bitmap_page` at 8), a shape with a solid, a gradient (on page
// entry `gradient_page` at 8) and a bitmap fill, line colours and one mesh
// using every array the version carries, an item of an unknown kind, and one
// frame of a mask and a shape object.
inline gamekit::VectorPayloadDesc EveryRecordKind(int32_t version, int32_t bitmap_page, int32_t gradient_page) {
  gamekit::VectorPayloadDesc d;
  d.version = version;
  gamekit::VectorItemDesc bitmap;
  bitmap.kind = 2;
  bitmap.id = 7;
  bitmap.bitmap_kind = 6;
  bitmap.width = 2;
  bitmap.height = 1;
  if (version >= 8) {
    bitmap.tpe_index = bitmap_page;
  } else {
    bitmap.image = {1, 2, 3, 4, 5, 6, 7, 8};
  }
  d.items.push_back(bitmap);

  gamekit::VectorItemDesc shape;
  shape.kind = 1;
  shape.id = 9;
  shape.bounds[0] = -20;
  shape.bounds[1] = 40;
  shape.bounds[2] = -60;
  shape.bounds[3] = 80;
  gamekit::VectorSubshapeDesc sub;
  gamekit::VectorFillDesc solid;
  solid.type = 1;
  solid.colour = 0x80112233u;
  gamekit::VectorFillDesc gradient;
  gradient.type = 2;
  gradient.gradient_kind = 0;
  gradient.matrix = {2, 3, 4, 5, 6, 7};
  gradient.stops = {{0, 0xFF0000FFu}, {255, 0xFFFF0000u}};
  if (version >= 8) gradient.tpe_index = gradient_page;
  gamekit::VectorFillDesc bfill;
  bfill.type = 3;
  bfill.bitmap_kind = 1;
  bfill.bitmap_id = 7;
  bfill.matrix = {0.5f, 0, 10, 0, 0.25f, 20};
  gamekit::VectorFillDesc unknown;
  unknown.type = 9;
  sub.fills = {solid, gradient, bfill, unknown};
  sub.line_colours = {0xFF00FF00u, 0x11223344u};
  gamekit::VectorMeshDesc mesh;
  mesh.flags = 5;
  mesh.fill_style = 0;
  mesh.line_colour = 1;
  mesh.fill_vertices = {0, 0, 100, 0, 0, 100};
  mesh.pairs = {1, 2};
  mesh.fill_triangles = {0, 1, 2};
  mesh.line_vertices = {0, 0, 10, 0, 10, 10, 0, 10};
  mesh.line_triangles = {0, 1, 2, 0, 2, 3};
  if (version >= 5) {
    mesh.fill_edges = {0, 1, 1, 2};
    mesh.fill_offsets = {-1, -1, 1, -1, -1, 1};
  }
  if (version >= 6) {
    mesh.line_edges = {0, 1};
    mesh.line_offsets = {0, -1, 0, -1};
  }
  sub.meshes = {mesh};
  shape.subshapes = {sub};
  d.items.push_back(shape);
  gamekit::VectorItemDesc other;
  other.kind = 5;
  other.id = 11;
  d.items.push_back(other);

  d.timeline_word = 42;
  d.bounds[0] = 0;
  d.bounds[1] = 2000;
  d.bounds[2] = 0;
  d.bounds[3] = 1000;
  gamekit::VectorFrameDesc frame;
  frame.bounds[0] = 20;
  frame.bounds[1] = 200;
  frame.bounds[2] = 40;
  frame.bounds[3] = 400;
  gamekit::VectorObjectDesc mask;
  mask.item = 1;
  mask.depth = 1;
  mask.clip_depth = 3;
  gamekit::VectorObjectDesc object;
  object.item = 1;
  object.depth = 2;
  object.multiply[0] = 10;  // red
  object.multiply[1] = 20;
  object.multiply[2] = 30;
  object.multiply[3] = 40;  // alpha
  object.add[0] = 1;
  object.add[1] = 2;
  object.add[2] = 3;
  object.add[3] = 4;
  object.bounds[0] = 100;
  object.bounds[1] = 300;
  object.bounds[2] = 500;
  object.bounds[3] = 700;
  object.matrix = {1.5f, 0.25f, 60, -0.5f, 2, 80};
  frame.objects = {mask, object};
  d.frames = {frame};
  return d;
}

}  // namespace vector_payloads
