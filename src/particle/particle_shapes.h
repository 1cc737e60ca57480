// The 14 particle shape textures, made from the built-in image table once
// the graphics device exists, and the game's own replacements for them
// (embedded images whose names contain a shape's script name).
#pragma once

#include <cstdint>

#include "gfx/texture_table.h"

namespace Graphics {
struct BackendTexture;
}

constexpr int32_t kParticleTextureSlots = 16;
// Slot 14 holds a plain white texture; slot 15 stays empty.
constexpr int32_t kParticleWhiteSlot = 14;

// The script names of the shapes in ParticleShapeKind order.
const char* ParticleShape_Name(int32_t shape);

// Clears the slots, makes the 14 shape textures from the image table
// (entries 1..14), the marker texture from entry 16 and the white slot
// (entry 0).
void ParticleShapes_CreateTextures();
// Clears the slots; the textures are made as by ParticleShapes_CreateTextures
// by the first texture query that follows (ParticleShapes_Texture,
// ParticleShapes_MarkerTexture), unless they are freed before it.
void ParticleShapes_CreateTexturesAtFirstUse();
// For each shape the first embedded image of the loaded game whose name
// contains the shape's script name (case-sensitive), or none.
void ParticleShapes_FindEmbedded();
// Frees the textures of slots 0..14 and the marker texture (textures still
// to be made at first use are not made).
void ParticleShapes_FreeTextures();
// Forgets the replacements (a new data file is loaded).
void ParticleShapes_ResetEmbedded();

Graphics::BackendTexture* ParticleShapes_Texture(int32_t slot);
// The marker texture of the room layer code (entry 16), or null.
Graphics::BackendTexture* ParticleShapes_MarkerTexture();
// The replacement of a shape: its embedded-image index (-1 none) and its page
// entry.
int32_t ParticleShapes_ReplacementIndex(int32_t shape);
bool ParticleShapes_Replacement(int32_t shape, TPE* out);
