#include "gfx/surface_table_stand_in.h"

int32_t Surface_Count() { return 0; }
