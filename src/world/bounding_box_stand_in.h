// The bounding box of an instance: its four edges in room pixels, from the
// mask (or sprite), the image scale and angle, and the position.
//
// stand-in: precise masks, skeleton and vector sprites and the engine's exact
// edge rounding are not built yet; the box is the axis-aligned hull of the
// mask rectangle of the sprite stand-in, scaled and turned, and an instance
// without a mask sprite has the box of its position.
#pragma once

#include "world/bounding_box.h"
