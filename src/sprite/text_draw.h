// Text drawing with the current font: the draw_text family (plain, with
// separation and wrap width, transformed, coloured, transformed and
// coloured), the text elements of sequences (Text_DrawLayout) and the line
// drawers they share. Each draw lays its text out (text_layout.h), places
// the lines by the text alignment and draws them glyph by glyph: a sprite
// font draws sprite frames, every other font textured quads of the 24-byte
// layout into the batch (or through the general textured-quad draws for
// the coloured forms).
//
// An SDF font whose effects have a drop shadow is drawn in two passes when
// no shader of the game is applied: first the shadow (moved by the shadow
// offsets), then the text; each pass of an SDF font is wrapped in
// Font_SDFBegin / Font_SDFEnd, which choose the distance-field shader.
//
// Colours are colour words (red in the low byte); alphas are 0..1 and become
// the top byte of every corner (truncated, clamped). Angles are degrees.
#pragma once

#include <cstdint>

class CFont;
class TextLineList;
struct FontEffects;

// ------------------------------------------------------------ text state
// 0 left, 1 centre, 2 right (anything else is stored as 0).
void Text_SetHAlign(int32_t align);
int32_t Text_GetHAlign();
// 0 top, 1 middle, 2 bottom (anything else is stored as 0).
void Text_SetVAlign(int32_t align);
int32_t Text_GetVAlign();

// ------------------------------------------------------------ whole texts
// A separation below 0 means the font's line height times scaleY; a wrap
// width below 0 means no wrapping.
void Text_Draw(float x, float y, const char* text, int32_t separation, int32_t wrapWidth);
void Text_DrawTransformed(float x, float y, const char* text, int32_t separation, int32_t wrapWidth, float xscale,
                          float yscale, float angle);
// c1 top-left, c2 top-right, c3 bottom-right, c4 bottom-left of each
// line's gradient.
void Text_DrawColour(float x, float y, const char* text, int32_t separation, int32_t wrapWidth, uint32_t c1,
                     uint32_t c2, uint32_t c3, uint32_t c4, float alpha);
void Text_DrawTransformedColour(float x, float y, const char* text, int32_t separation, int32_t wrapWidth,
                                float xscale, float yscale, float angle, uint32_t c1, uint32_t c2, uint32_t c3,
                                uint32_t c4, float alpha);
// The lines of Text_LayoutBox at (x, y); `effects` (null: the font's)
// decides the passes.
void Text_DrawLayout(float x, float y, TextLineList* lines, float charSpacing, const FontEffects* effects);

// ------------------------------------------------------------ one line
// A line is 0-terminated code points.
void Text_DrawLine(float x, float y, const int32_t* line, uint32_t colour, float alpha);
void Text_DrawLineSpaced(CFont* font, float x, float y, const int32_t* line, uint32_t colour, float alpha,
                         float charSpacing, float gapExtra);
void Text_DrawLineTransformed(CFont* font, float x, float y, const int32_t* line, float xscale, float yscale,
                              float angle, uint32_t colour, float alpha);
void Text_DrawLineColour(float x, float y, const int32_t* line, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4,
                         float alpha);
void Text_DrawLineTransformedColour(float x, float y, const int32_t* line, float xscale, float yscale, float angle,
                                    uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, float alpha);
