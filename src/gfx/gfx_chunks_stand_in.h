// The renderer's game data readers (shaders, texture groups) and the texture
// records the loader's TXTR step creates.
//
// stand-in: the renderer is not built yet. SHDR and TGIN are checked for
// their list framing (TGIN behind its version word) and kept; a texture is a
// plain record (no image is decoded, no device texture exists: every texture
// counts as having no back-end texture). There are no texture groups yet.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/game_data_reader.h"

bool SHDR_Load(uint32_t data_offset, uint32_t size);
bool TGIN_Load(uint32_t data_offset, uint32_t size);
const GameDataAssetList& ShaderChunk_Assets();
const GameDataAssetList& TextureGroupChunk_Assets();

struct TextureRecord {
  bool in_use = false;
  bool from_data = false;      // made from image data in the file
  uint32_t data_offset = 0;    // the image data (0: placeholder)
  uint32_t data_size = 0;
  bool flag_bit0 = false;
  int32_t width = 1;
  int32_t height = 1;
  float texel_width = 1.0f;
  float texel_height = 1.0f;
  int32_t txtr_index = -1;
  int32_t group_index = 0;
  int32_t mip_count = 0;
};

// A texture from image data in the file; returns its id.
int32_t GR_Texture_CreateFromWAD(uint32_t data_offset, uint32_t size, bool flag_bit0);
// A free texture slot (a 1 x 1 placeholder in use); returns its id.
int32_t GR_Texture_AllocSlot();
// The record of a texture id, or null.
TextureRecord* GR_Texture_Get(int32_t id);
int32_t GR_Texture_Count();

// Forgets every texture and what the readers kept.
void GfxChunks_Reset();
