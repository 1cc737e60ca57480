// stand-in: vector sprite data is not read yet; a vector sprite holds none.
#include "sprite/sprite.h"

void CSprite::FreeVectorData() {
  vectorItems.clear();
  vectorTimeline = nullptr;
}
