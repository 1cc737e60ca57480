// stand-in: vector sprite data is not read yet; a vector sprite holds none.
#include "sprite/sprite.h"

void CSprite::FreeVectorData() {
  vectorItems.clear();
  vectorTimeline = nullptr;
}

bool CSprite::LoadVectorData(const uint8_t* payload, size_t, int32_t, int32_t) { return payload != nullptr; }

// stand-in: vector sprite drawing is not built; a vector frame draws nothing.
void CSprite::DrawVector(int32_t, float, float, float, float, float, float, float, uint32_t, double) {}
void CSprite::DrawTiledVector(int32_t, float, float, float, float, bool, bool, float, float, float, float, uint32_t,
                              double) {}
