// What a resource table reports about itself to the debug commands: the
// entries in use, the highest index in use and the slots allocated.
#pragma once

#include <cstdint>

struct ResourceTableCounts {
  int32_t count = 0;
  int32_t max_index = -1;
  int32_t allocated = 0;
};
