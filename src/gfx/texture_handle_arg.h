// A texture argument of a built-in: -1 (none), a texture id, or a number a
// script holds for a texture-page entry. A number is only turned back into an
// entry through the page registry, never used as an address.
#pragma once

#include "gfx/texture_table.h"
#include "value/rvalue.h"

enum class TextureArgKind { kNone, kTexture, kUnloadableEntry };

// kTexture with *out set to the loaded texture the argument names (a page
// entry names its page's texture); kNone for -1 or a number that names
// nothing; kUnloadableEntry for a registered entry whose page cannot load.
TextureArgKind TextureArg(const RValue* args, int index, Texture** out);
