#include "layer/element_draw.h"

void Layer_DrawBackground(CLayer*, CLayerBackgroundElement*) {}
void Layer_DrawTileBatch(CLayer*, CLayerTileBatchElement*) {}
void Layer_DrawSpriteElement(CLayer*, CLayerSpriteElement*) {}
void Layer_DrawTileElement(CLayer*, CLayerTileElement*) {}
void Layer_DrawParticleSystemElement(CLayerParticleSystemElement*) {}
bool Tileset_GetDrawInfo(const CBackground*, TilesetDrawInfo*) { return false; }
