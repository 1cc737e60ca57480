/*
 * Packs a skeleton's texts and page sizes into a payload and adds the finished sprite to a game
 * description. AddSkeletonSprite appends a texture page and a page entry for each atlas page,
 * collects the entry positions as the sprite's frames, and takes the type's own bytes from
 * SkeletonPayload.
 */
#include "gamekit/skeleton_sprites.h"

#include <cstring>

#include "gamekit/game_builder.h"
#include "skeleton/skeleton_text.h"

namespace gamekit {

namespace {

void Word(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Scrambles only the bytes just appended, in place, so the caller's text stays plain and the
// lengths already written still hold.
void Scrambled(std::vector<uint8_t>& out, const std::string& text) {
  const size_t at = out.size();
  out.insert(out.end(), text.begin(), text.end());
  SkeletonText_Scramble(out.data() + at, text.size());
}

}  // namespace

std::vector<uint8_t> SkeletonPayload(const SkeletonSpriteDesc& s) {
  std::vector<uint8_t> out;
  Word(out, s.version);
  Word(out, 0);
  Word(out, static_cast<uint32_t>(s.json.size()));
  Word(out, static_cast<uint32_t>(s.atlas.size()));
  // Without pages, a default 1 x 1 page supplies the sizes.
  const SkeletonPageDesc first = s.pages.empty() ? SkeletonPageDesc{} : s.pages.front();
  const auto records = static_cast<uint32_t>(s.page_records >= 0 ? s.page_records : static_cast<int32_t>(s.pages.size()));
  if (s.version <= 1) {
    Word(out, 0);
    Word(out, static_cast<uint32_t>(first.width));
    Word(out, static_cast<uint32_t>(first.height));
  } else {
    Word(out, records);
  }
  Scrambled(out, s.json);
  Scrambled(out, s.atlas);
  if (s.version >= 2) {
    for (uint32_t i = 0; i < records; ++i) {
      // Asking for more records than pages repeats the first page's size: three records for one
      // page write it three times.
      const SkeletonPageDesc& p = i < s.pages.size() ? s.pages[i] : first;
      Word(out, static_cast<uint32_t>(p.width));
      Word(out, static_cast<uint32_t>(p.height));
      Word(out, 0);
    }
  }
  return out;
}

int32_t AddSkeletonSprite(GameDesc& game, const SkeletonSpriteDesc& s) {
  SpriteDesc d;
  d.name = s.name;
  d.type = 2;
  d.width = s.width;
  d.height = s.height;
  d.xoffset = s.xoffset;
  d.yoffset = s.yoffset;
  d.collision_kind = s.collision_kind;
  d.bbox_mode = 1;
  d.bbox_right = s.width - 1;
  d.bbox_bottom = s.height - 1;
  d.playback_speed = s.playback_speed;
  d.playback_speed_type = s.playback_speed_type;
  for (const SkeletonPageDesc& p : s.pages) {
    TexturePageDesc page;
    page.width = static_cast<uint32_t>(p.width);
    page.height = static_cast<uint32_t>(p.height);
    page.pixels = p.pixels;
    // Taken before the push, so it is the position the page is about to get.
    const auto page_index = static_cast<int16_t>(game.texture_pages.size());
    game.texture_pages.push_back(page);
    PageEntryDesc e;
    e.src_w = e.target_w = e.bound_w = static_cast<int16_t>(p.width);
    e.src_h = e.target_h = e.bound_h = static_cast<int16_t>(p.height);
    e.page = page_index;
    d.frames.push_back(static_cast<int32_t>(game.page_entries.size()));
    game.page_entries.push_back(e);
  }
  d.type_data = SkeletonPayload(s);
  game.sprites.push_back(std::move(d));
  return static_cast<int32_t>(game.sprites.size()) - 1;
}

}  // namespace gamekit
