// Where a texture-page entry's image lies on its page, as scripts receive it:
// eight numbers, the rectangle in normalised texture coordinates (left, top,
// right, bottom) followed by the trimming (target x and y in pixels, the
// target size as a fraction of the untrimmed frame). Without an entry, or
// when the page has no record, the answer is the whole texture, untrimmed:
// [0, 0, 1, 1, 0, 0, 1, 1].
#pragma once

#include <cstdint>

#include "gfx/texture_table.h"
#include "value/rvalue.h"

// A texture handle names a page entry (not a texture id, not none) when,
// compared unsigned, it is above the table's record count and is neither 0
// nor -1. Passing the test does not make it a live entry: only the page
// registry can tell (TextureHandle_FindEntry).
bool TextureHandle_IsPageEntry(int64_t handle);
// The live entry a handle names: false for texture ids, none and numbers
// that name no registered entry (nothing is read through such a number).
bool TextureHandle_FindEntry(int64_t handle, TPE* out);

// A new script array of the eight numbers for the entry, or of the first four
// when `rectangle_only`: the default when the entry is null or its page has
// no record for drawing (asking for it may queue the loading of its group).
// The rectangle is worked in single precision, the reciprocal of the page's
// back-end size first; a zero bounding side gives a scale of 1.
void TextureUVs_SetResult(RValue* result, const TPE* entry, bool rectangle_only = false);
