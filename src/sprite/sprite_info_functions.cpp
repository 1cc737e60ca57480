// Handlers of the sprite information built-in.
#include <span>

#include "sprite/graphic_functions.h"

std::span<const BuiltinStandInRow> SpriteInfoFunctions_Rows() { return {}; }
