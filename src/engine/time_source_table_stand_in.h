// The time-source table as the debug commands count it (its entries plus
// the count kept beside it, less the three built-in sources).
//
// stand-in: time sources are not built yet; the count is 0.
#pragma once

#include <cstdint>

int32_t TimeSource_DebugCount();
