// The font and timeline tables as the debug commands count them (paths
// are counted by the path table, world/path.h): the occupied slots of the
// font table and of the timeline table.
#pragma once

#include <cstdint>

int32_t Font_Count();
int32_t Timeline_Count();
