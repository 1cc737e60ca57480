// The surface table as the debug commands count it, and the least of the
// surface service that buffers exchange pixels with.
//
// stand-in: surfaces are not built yet. The count is 0 for the debug
// commands; the pixel service keeps CPU-side RGBA surfaces (4 bytes a pixel,
// rows top first, stored tightly) that only its own creator fills, with no
// texture, GPU read-back or drawing behind them.
#pragma once

#include <cstdint>

int32_t Surface_Count();

// The ref tag of a surface value.
constexpr uint32_t kSurfaceRefTag = 0x08000004;

bool GR_Surface_Exists(int32_t id);
// Width and height; false for an unknown surface.
bool GR_Surface_GetSize(int32_t id, int32_t* width, int32_t* height);
// Bytes per pixel of the surface's format (0 for an unknown surface).
int32_t GR_Surface_PixelSize(int32_t id);
// Copies the whole surface (height rows of width * pixel size bytes) into
// dst / replaces it from src; false for an unknown surface.
bool GR_Surface_ReadPixels(int32_t id, uint8_t* dst);
bool GR_Surface_WritePixels(int32_t id, const uint8_t* src);
// A new zero-filled surface and its id; freeing one that does not exist does
// nothing; FreeAll empties the table.
int32_t GR_Surface_CreateStandIn(int32_t width, int32_t height);
void GR_Surface_FreeStandIn(int32_t id);
void GR_Surface_FreeAllStandIn();
