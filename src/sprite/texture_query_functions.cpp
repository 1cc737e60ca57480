// Handlers of the texture and UV query built-ins.
#include <span>

#include "sprite/graphic_functions.h"

std::span<const BuiltinStandInRow> TextureQueryFunctions_Rows() { return {}; }
