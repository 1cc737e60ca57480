// Handlers of the sprite drawing built-ins.
#include <span>

#include "sprite/graphic_functions.h"

std::span<const BuiltinStandInRow> SpriteDrawFunctions_Rows() { return {}; }
