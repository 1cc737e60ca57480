// The calling instance as the drawing built-ins see it (draw_self, a frame
// of -1 standing for the caller's image index, the drawing instance of
// draw_sprite_ext), and the instances whose boxes follow a sprite that
// changes. Instances sit above the sprites: the world fills both at start-up
// (engine/layer_hooks.cpp); until then no caller is an instance.
#pragma once

#include <cstdint>

#include "sprite/sprite.h"

class CInstance;
class CScriptObject;

struct SpriteSelf {
  CInstance* instance = nullptr;
  int32_t sprite_index = -1;
  SpritePose pose;
};

struct SpriteWorld {
  // False when `self` is not an instance.
  bool (*self)(CScriptObject* self, SpriteSelf* out) = nullptr;
  // Marks dirty the boxes of the running room's instances whose sprite is
  // the index (a sprite replaced, added to, merged or its geometry set).
  void (*sprite_changed)(int32_t index) = nullptr;
};

void Sprite_SetWorld(const SpriteWorld& world);

bool Sprite_Self(CScriptObject* self, SpriteSelf* out);
