// libFuzzer target of the vector sprite reader (".zzs" files that
// sprite_add reads, and the vector records of the game data): the first
// byte picks a payload version and whether the rest is a whole payload of
// its own or bytes written over a payload of every record kind at an offset
// the next two bytes give, cut to a length the fourth byte gives. A payload
// that reads must give a timeline, and its box and masks must be usable.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "gamekit/vector_payload.h"
#include "gfx/texture_table.h"
#include "sprite/sprite.h"
#include "sprite/vector_sprite.h"

namespace {

using gamekit::VectorFillDesc;
using gamekit::VectorItemDesc;
using gamekit::VectorMeshDesc;
using gamekit::VectorObjectDesc;
using gamekit::VectorPayloadDesc;

// A payload of the version with a bitmap item, a shape with a solid, a
// gradient and a bitmap fill and one mesh, two frames and a mask each.
std::vector<uint8_t> Template(int32_t version) {
  VectorPayloadDesc d;
  d.version = version;
  VectorItemDesc bitmap;
  bitmap.kind = 2;
  bitmap.id = 7;
  bitmap.bitmap_kind = 6;
  bitmap.width = 2;
  bitmap.height = 1;
  if (version >= 8) {
    bitmap.tpe_index = 0;
  } else {
    bitmap.image = {1, 2, 3, 4, 5, 6, 7, 8};
  }
  d.items.push_back(bitmap);
  VectorItemDesc shape;
  shape.kind = 1;
  shape.id = 9;
  shape.bounds[0] = -20;
  shape.bounds[1] = 40;
  shape.bounds[2] = -60;
  shape.bounds[3] = 80;
  gamekit::VectorSubshapeDesc sub;
  VectorFillDesc solid;
  solid.colour = 0x80112233u;
  VectorFillDesc gradient;
  gradient.type = 2;
  gradient.stops = {{0, 0xFF0000FFu}, {255, 0xFFFF0000u}};
  if (version >= 8) gradient.tpe_index = 0;
  VectorFillDesc fill;
  fill.type = 3;
  fill.bitmap_kind = 1;
  fill.bitmap_id = 7;
  sub.fills = {solid, gradient, fill};
  sub.line_colours = {0xFF00FF00u};
  VectorMeshDesc mesh;
  mesh.flags = 5;
  mesh.fill_style = 1;
  mesh.line_colour = 0;
  mesh.fill_vertices = {0, 0, 100, 0, 0, 100};
  mesh.pairs = {1, 2};
  mesh.fill_triangles = {0, 1, 2};
  mesh.line_vertices = {0, 0, 10, 0, 10, 10};
  mesh.line_triangles = {0, 1, 2};
  if (version >= 5) {
    mesh.fill_edges = {0, 1};
    mesh.fill_offsets = {-1, -1, 1, -1};
  }
  if (version >= 6) {
    mesh.line_edges = {0, 1};
    mesh.line_offsets = {0, -1, 0, -1};
  }
  sub.meshes = {mesh};
  shape.subshapes = {sub};
  d.items.push_back(shape);
  d.bounds[1] = 200;
  d.bounds[3] = 100;
  for (int32_t f = 0; f < 2; ++f) {
    gamekit::VectorFrameDesc frame;
    frame.bounds[1] = 100.0f + static_cast<float>(f);
    frame.bounds[3] = 50;
    VectorObjectDesc object;
    object.item = 1;
    object.depth = 1 + f;
    object.matrix = {1.5f, 0.25f, 60, -0.5f, 2, 80};
    frame.objects = {object};
    d.frames.push_back(frame);
  }
  d.mask_width = 10;
  d.mask_height = 5;
  std::vector<uint8_t> pixels(50, 0);
  for (size_t i = 10; i < 40; ++i) pixels[i] = 1;
  d.masks = {gamekit::EncodeMaskRle(pixels), gamekit::EncodeMaskRle(std::vector<uint8_t>(50, 1))};
  return gamekit::BuildVectorPayload(d);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  static const int32_t kVersions[4] = {4, 5, 6, 8};
  static std::vector<uint8_t> templates[4];
  const int32_t which = data[0] & 3;
  std::vector<uint8_t> payload;
  if ((data[0] & 0x80u) != 0) {
    payload.assign(data + 1, data + size);
  } else {
    if (templates[which].empty()) templates[which] = Template(kVersions[which]);
    payload = templates[which];
    const size_t at = (size_t{data[1]} | size_t{data[2]} << 8) % (payload.size() + 1);
    if (payload.size() < at + (size - 4)) payload.resize(at + (size - 4));
    for (size_t i = 4; i < size; ++i) payload[at + i - 4] = data[i];
    if (data[3] != 255) payload.resize(payload.size() * data[3] / 255);
  }
  // A block of exactly the payload's size, so a read past it is caught.
  std::vector<uint8_t> block(payload);
  CSprite sprite;
  sprite.type = SPRITE_TYPE_VECTOR;
  const bool read = sprite.LoadVectorData(block.empty() ? nullptr : block.data(), block.size(), 3, 4);
  if (!read) return 0;
  if (sprite.vectorTimeline == nullptr || sprite.frameCount < 0) std::abort();
  sprite.ComputeBoundingBox();
  SpriteBox box;
  sprite.GetScaledBBox(&box, -2.0f, 0.5f);
  for (int32_t frame = -1; frame <= sprite.frameCount; ++frame) {
    const uint8_t* mask = sprite.GetMaskData(frame);
    if (mask == nullptr) continue;
    volatile uint8_t sum = 0;
    for (size_t i = 0; i < sprite.MaskBytes(); ++i) sum = static_cast<uint8_t>(sum + mask[i]);
  }
  return 0;
}
