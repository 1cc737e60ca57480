// The per-frame step of the running room's layers: each layer scrolls by its
// speeds and the animated elements on it advance (background and sprite
// image indices, tilemap tile animation). Runs in the update phase of
// format-2 games, after the instances' own animation.
#pragma once

#include <cstdint>

// One step for the running room; nothing for games that are not format 2
// or without a running room.
void Room_UpdateLayerAnimation();

// The frames of a sprite: 0 for an index that names no sprite, else its
// frame count (a skeleton sprite without skeleton data has 1).
int32_t Sprite_GetFrameCount(int32_t index);
