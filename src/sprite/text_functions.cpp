// Handlers of the text drawing built-ins.
#include <span>

#include "sprite/graphic_functions.h"

std::span<const BuiltinStandInRow> TextFunctions_Rows() { return {}; }
