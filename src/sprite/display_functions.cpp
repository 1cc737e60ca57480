// Handlers of the display and window built-ins.
#include <span>

#include "sprite/graphic_functions.h"

std::span<const BuiltinStandInRow> DisplayFunctions_Rows() { return {}; }
