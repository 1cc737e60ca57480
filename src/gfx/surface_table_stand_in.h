// The surface table as the debug commands count it.
//
// stand-in: surfaces are not built yet; the count is 0.
#pragma once

#include <cstdint>

int32_t Surface_Count();
