// The font and timeline tables as the debug commands count them (paths
// are counted by the path table, world/path.h).
//
// stand-in: fonts and timelines are not counted yet; each count is 0.
#pragma once

#include <cstdint>

int32_t Font_Count();
int32_t Timeline_Count();
