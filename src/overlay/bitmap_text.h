// Text in the overlay's 256 x 128 bitmap font, solid rectangles and the
// texture-group panel, drawn in window pixels (between the overlay's
// screen-space begin and end) through the renderer's vertex batch.
#pragma once

#include <cstdint>

namespace Graphics {
struct BackendTexture;
}

// Makes the font texture (every overlay start: a new device has none).
void BitmapText_Init();
Graphics::BackendTexture* DebugOverlay_FontTexture();
// Frees the font texture (the back end's shutdown).
void BitmapText_Free();
// Binds the font texture to stage 0 (or unbinds it).
void BitmapText_BindTexture(bool bind);

// Returns the advance in pixels from the truncated start x.
int32_t DebugOverlay_DrawText(float x, float y, float x_scale, float y_scale, uint32_t colour, const char* text,
                              int32_t max_chars);
// printf-style; outline at the four diagonal neighbours, then the text;
// returns the last draw's advance + 2 (0 for a null format).
int32_t DebugOverlay_DrawTextOutlinedF(float x, float y, uint32_t outline, uint32_t colour, const char* format, ...)
    __attribute__((format(printf, 5, 6)));
int32_t DebugOverlay_DrawTextOutlinedText(float x, float y, uint32_t outline, uint32_t colour, const char* text);
void DebugOverlay_DrawTextCentred(float y, uint32_t outline, uint32_t colour, const char* text);
// The sum of the glyph widths of the text's characters.
int32_t BitmapText_Width(const char* text);
void BitmapText_DrawRect(float x, float y, float w, float h, uint32_t colour);
void DebugOverlay_DrawTextureGroupPanel();
