// The ROOM chunk reader (see world/room_load.cpp for the layout).
#pragma once

#include <cstdint>

// Reads the chunk at [data_offset, data_offset + size) of the loaded data
// into the room table and the name table. False, after GameLoad_Error, on
// data that does not fit the chunk or names missing code.
bool Room_Load(uint32_t data_offset, uint32_t size);
