// Helpers the sprite's own files share (not for other subsystems).
#pragma once

#include <cstdint>

// A copy of a texture in a new texture of the same format, read back from
// the GPU; -1 when the texture is missing, borrowed or has no back end.
int32_t Sprite_CopyTexture(int32_t texture);
