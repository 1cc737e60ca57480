// Handlers of the surface and screen read-back built-ins.
#include <span>

#include "sprite/graphic_functions.h"

std::span<const BuiltinStandInRow> SurfaceFunctions_Rows() { return {}; }
