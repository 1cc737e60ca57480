#include "sprite/sprite_self.h"

#include "sprite/sprite_resources.h"

namespace {
SpriteWorld g_world;
}  // namespace

void Sprite_SetWorld(const SpriteWorld& world) { g_world = world; }

bool Sprite_Self(CScriptObject* self, SpriteSelf* out) {
  return g_world.self != nullptr && g_world.self(self, out);
}

// The instances sit above the sprites: the world's side does the walk.
void Sprite_InvalidateInstanceBBoxes(int32_t index) {
  if (g_world.sprite_changed != nullptr) g_world.sprite_changed(index);
}
