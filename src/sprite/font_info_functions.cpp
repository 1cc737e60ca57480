// Handlers of the font information and font rendering built-ins.
#include <span>

#include "sprite/graphic_functions.h"

std::span<const BuiltinStandInRow> FontInfoFunctions_Rows() { return {}; }
