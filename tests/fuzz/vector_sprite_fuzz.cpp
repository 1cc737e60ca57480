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
#include "support/vector_payloads.h"

namespace {

using gamekit::VectorPayloadDesc;

// The payload of every record kind of the version (its page entries 0) with
// a second frame and a mask for each frame.
std::vector<uint8_t> Template(int32_t version) {
  VectorPayloadDesc d = vector_payloads::EveryRecordKind(version, 0, 0);
  d.frames.push_back(d.frames[0]);
  d.frames[1].bounds[1] += 1.0f;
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
