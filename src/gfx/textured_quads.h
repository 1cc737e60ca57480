// Textured quads: a table texture or a page entry turned into vertices of
// the batch (24-byte layout, z = the draw depth). The texture family draws
// only a ready texture; the page family draws whatever GR_Texture_Get gives
// (a streaming image shows its fallback) and honours the entry's trimmed
// border. Angles are radians; colours are 24-bit script colours with real
// alphas in 0..1. Every operation returns true when it drew (or had nothing
// to draw) and false when nothing could be drawn.
#pragma once

#include <cstdint>

namespace Graphics {
struct BackendTexture;
}
struct TPE;

bool GR_Texture_Draw(int32_t id, float x, float y);
bool GR_TPE_Draw(TPE* tpe, float x, float y);
bool GR_Texture_DrawExt(int32_t id, float xorigin, float yorigin, float x, float y, float xscale, float yscale,
                        float angle, uint32_t colour, double alpha);
bool GR_TPE_DrawExt(TPE* tpe, float xorigin, float yorigin, float x, float y, float xscale, float yscale,
                    float angle, uint32_t colour, double alpha);
bool GR_Texture_DrawPart(int32_t id, float left, float top, float width, float height, float x, float y,
                         float xscale, float yscale, float angle, uint32_t colour, double alpha);
bool GR_TPE_DrawPart(TPE* tpe, float left, float top, float width, float height, float x, float y, float xscale,
                     float yscale, float angle, uint32_t colour, double alpha);
bool GR_Texture_DrawGeneral(int32_t id, float left, float top, float width, float height, float x, float y,
                            float xscale, float yscale, float angle, uint32_t c1, uint32_t c2, uint32_t c3,
                            uint32_t c4, double alpha);
bool GR_TPE_DrawGeneral(TPE* tpe, float left, float top, float width, float height, float x, float y, float xscale,
                        float yscale, float angle, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4,
                        double alpha);
bool GR_Texture_DrawTiled(int32_t id, float xorigin, float yorigin, float x, float y, float xscale, float yscale,
                          bool tile_x, bool tile_y, float region_x, float region_y, float region_w,
                          float region_h, uint32_t colour, double alpha);
// The most tiles one tiled draw emits; beyond it the draw stops with one
// debug message.
constexpr int32_t kTiledDrawMaxTiles = 1 << 20;
// Tiles over the current view's culling rectangle (the region is ignored).
bool GR_TPE_DrawTiled(TPE* tpe, float xorigin, float yorigin, float x, float y, float xscale, float yscale,
                      bool tile_x, bool tile_y, float region_x, float region_y, float region_w, float region_h,
                      uint32_t colour, double alpha);
// Six vertices from corners TL, TR, BR, BL (x, y pairs).
bool GR_Texture_EmitQuad(Graphics::BackendTexture* texture, const float corners[8], float uL, float vT, float uR,
                         float vB, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4);

// Whether the camera manager's active camera is a 2-D camera (the manager
// reports it when a camera is applied; true at start).
void GR_SetActiveCameraIs2D(bool is_2d);
