// Sprite fonts: fonts whose glyphs are the frames of a sprite (frame j draws
// character j of a glyph map), made by font_add_sprite (consecutive
// characters from a first code), font_add_sprite_ext (an explicit map) and
// rebuilt in place by font_replace_sprite and font_replace_sprite_ext. The
// glyph records are built by CFont::CreateFromSprite (font.h).
//
// The callers pass an existing sprite; a sprite without texture pages makes
// no font. A glyph's `w` is its frame index, so at most 32,767 frames of a
// sprite become glyphs.
#pragma once

#include <cstdint>

// The new font's index, or -1 (the table is left as it was).
int32_t Font_AddSprite(int32_t spriteIndex, int32_t first, int32_t proportional, float separation);
int32_t Font_AddSpriteExt(int32_t spriteIndex, const char* map, int32_t proportional, float separation);
// True when the slot now holds the new font (its asset name kept); a font
// that could not be made leaves the old one in place.
bool Font_ReplaceSprite(int32_t fontIndex, int32_t spriteIndex, int32_t first, int32_t proportional,
                        float separation);
bool Font_ReplaceSpriteExt(int32_t fontIndex, int32_t spriteIndex, const char* map, int32_t proportional,
                           float separation);
