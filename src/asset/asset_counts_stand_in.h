// The font and timeline tables as the debug commands count them (paths
// are counted by the path table, world/path.h).
//
// stand-in: timelines are not counted yet; their count is 0. Fonts count
// the font table's occupied slots.
#pragma once

#include <cstdint>

int32_t Font_Count();
int32_t Timeline_Count();
