// gamekit's skeleton sprites: a skeleton JSON text, an atlas text and the
// atlas pages' pixels become a skeleton sprite record (type 2) with its
// pages as texture pages of the game (one page entry each, at the page's
// corner) and the texts scrambled as the engine reads them back.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace gamekit {

struct GameDesc;

struct SkeletonPageDesc {
  int32_t width = 1, height = 1;
  std::vector<uint32_t> pixels;  // width x height, 0xRRGGBBAA
};

struct SkeletonSpriteDesc {
  std::string name;
  std::string json;   // the skeleton text (plain)
  std::string atlas;  // the atlas text (plain)
  std::vector<SkeletonPageDesc> pages;
  uint32_t version = 3;  // the payload version: 2 or 3 (page records), 0 or 1 (one page)
  // Page records written (versions 2 and 3); -1 writes one per page.
  int32_t page_records = -1;
  int32_t width = 1, height = 1, xoffset = 0, yoffset = 0;
  int32_t collision_kind = 1;
  float playback_speed = 30.0f;
  int32_t playback_speed_type = 0;
};

// The payload after the page offsets: version, a word, the two lengths, the
// page count (versions 2 and 3) or the one page's word, width and height
// (0 and 1), the scrambled texts, then the page records.
std::vector<uint8_t> SkeletonPayload(const SkeletonSpriteDesc& sprite);
// Adds the pages, their entries and the sprite; the sprite's index.
int32_t AddSkeletonSprite(GameDesc& game, const SkeletonSpriteDesc& sprite);

}  // namespace gamekit
