// The SPRT chunk reader (called by the game data loader).
#pragma once

#include <cstdint>

// Fills the sprite table from the SPRT chunk at a file offset of the loaded
// data image; false (after GameLoad_Error) when the chunk is corrupt.
bool Sprite_LoadChunk(uint32_t data_offset, uint32_t size);
