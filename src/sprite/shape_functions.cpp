// Handlers of the shape and primitive built-ins.
#include <span>

#include "sprite/graphic_functions.h"

std::span<const BuiltinStandInRow> ShapeFunctions_Rows() { return {}; }
