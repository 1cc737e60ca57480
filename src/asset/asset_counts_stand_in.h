// The path, font and timeline tables as the debug commands count them.
//
// stand-in: paths, fonts and timelines are not built yet; each count is 0.
#pragma once

#include <cstdint>

int32_t Path_Count();
int32_t Font_Count();
int32_t Timeline_Count();
