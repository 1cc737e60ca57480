// The sprite argument checks the sprite built-ins share.
#pragma once

#include <cstdint>

#include "value/rvalue.h"

class CScriptObject;

// The sprite index of a sprite argument: a sprite reference gives its index,
// a reference of another type raises "%s argument %d incorrect type (%s)
// expecting a %s" and gives -1, any other value is read as an int32. An
// index outside the table or naming an empty slot raises "%s argument %d
// invalid reference to (%s) - requested %d max is %d". The index is
// returned as read, whatever was raised.
int32_t SpriteArg_Index(const RValue* args, int index);

// The calling instance's image index, floored and truncated to an int32;
// -1 (the frame as given) when the caller is no instance.
int32_t SpriteArg_FlooredImageIndex(CScriptObject* self);

// The check of the part, general, stretched and tiled draws: the frame is
// argument 1 (-1: the calling instance's floored image index), the sprite
// argument 0 (SpriteArg_Index). False, after "Trying to draw non-existing
// sprite.", when the index names no sprite.
bool GetSpriteArguments(CScriptObject* self, const RValue* args, int32_t* sprite, int32_t* frame);
