// Handlers of the drawing state and colour built-ins.
#include <span>

#include "sprite/graphic_functions.h"

std::span<const BuiltinStandInRow> DrawStateFunctions_Rows() { return {}; }
