// stand-in: see sprite_table_stand_in.h.
#include "sprite/sprite_table_stand_in.h"

#include <cstddef>

CSpriteTable SpriteTable;

CSprite* Sprite_Data(int32_t index) {
  if (index < 0 || static_cast<size_t>(index) >= SpriteTable.items.size()) return nullptr;
  return SpriteTable.items[static_cast<size_t>(index)];
}

void Sprite_TableSet(int32_t index, CSprite* sprite) {
  if (index < 0) return;
  std::vector<CSprite*>& items = SpriteTable.items;
  if (static_cast<size_t>(index) >= items.size()) items.resize(static_cast<size_t>(index) + 1, nullptr);
  items[static_cast<size_t>(index)] = sprite;
}

void Sprite_StandInReset() {
  SpriteTable.items.clear();
  SpriteTable.items.shrink_to_fit();
}
