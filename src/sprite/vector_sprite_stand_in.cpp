// stand-in: vector sprite data is not read yet; a vector sprite holds none.
#include "sprite/sprite.h"

void CSprite::FreeVectorData() {
  vectorItems.clear();
  vectorTimeline = nullptr;
}

bool CSprite::LoadVectorData(const uint8_t* payload, size_t, int32_t, int32_t) { return payload != nullptr; }
