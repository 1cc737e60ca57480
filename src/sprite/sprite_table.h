// The sprite table: one per process. Slot i holds sprite index i (null for
// an empty slot) beside its owned name; the name map finds an index by name
// (by the text itself: two names with one hash are told apart).
#pragma once

#include <cstdint>
#include <vector>

class CSprite;

// Empties the table and the name map (before a game is loaded, tests).
void Sprite_Init();
// Index of the sprite with that name, or -1 (a name met twice maps to the
// later index).
int32_t Sprite_Find(const char* name);
// The sprite at an index, or null when the index is outside the table or
// the slot is empty.
CSprite* Sprite_Get(int32_t index);
bool Sprite_Exists(int32_t index);
// The sprite's name, or "<undefined>" when Sprite_Exists is false.
const char* Sprite_GetName(int32_t index);
int32_t Sprite_GetCount();
int32_t Sprite_CountExisting();
// Appends the index of every non-empty slot in ascending order.
void Sprite_GetIndices(std::vector<int32_t>* out);

// A new slot named "__newsprite<index>" holding an empty sprite, its name
// entered in the map; returns the index.
int32_t Sprite_AddEmpty();
// Aborts the sprite's queued load requests, clears and deletes the sprite
// and forgets its name; the slot stays (empty). False when the index names
// no sprite.
bool Sprite_Delete(int32_t index);

// A new slot at the end holding an empty sprite named "__newsprite<index>"
// (its index and name set); the name is not entered in the map yet.
int32_t Sprite_NewSlot();
// Drops the last slot (a failed add): the table is one shorter and the
// slot's sprite and name are gone.
void Sprite_DropLastSlot();
// An empty slot inside the table gets a new empty sprite (named
// "__newsprite<index>" when the slot has no name); the slot's sprite, null
// for an index outside the table.
CSprite* Sprite_FillSlot(int32_t index);
// Sets the slot sprite's index and name again (loaders clear both) and
// enters the name in the map; nothing for an empty slot.
void Sprite_EnterSlotName(int32_t index);

// Puts a sprite the table then owns into slot `index` (growing the table
// with empty slots), with a copy of `name` entered in the map; an earlier
// sprite in the slot is deleted. Used by the SPRT reader.
void Sprite_SetSlot(int32_t index, CSprite* sprite, const char* name);
// Grows or shrinks the table to `count` slots (new slots empty; dropped
// slots' sprites deleted and names forgotten).
void Sprite_Resize(int32_t count);

// After the graphics device exists: every sprite's frame textures and page
// records from its bitmaps.
void Sprite_InitTextures();
// Frees every sprite's frame textures.
void Sprite_FreeTextures();
// Deletes every sprite and the table; the names stay.
void Sprite_FreeAll();
// Engine shutdown: names, frame textures, sprites and the table.
void Sprite_Shutdown();

// The name map alone.
void SpriteNames_Free();
void SpriteNames_Remove(const char* name);
void SpriteNames_RemoveAt(int32_t index);
