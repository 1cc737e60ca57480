// Checked reads shared by the world's chunk readers (OBJT, TMLN): words at
// absolute file offsets, and the code entry of an action list.
#pragma once

#include <cstdint>

class CCode;

namespace world_chunk {

// A word at an absolute offset; false (after GameLoad_Error naming `what`)
// when it does not lie inside the file.
bool ReadU32(const char* what, uint64_t offset, uint32_t* out);
bool ReadS32(const char* what, uint64_t offset, int32_t* out);
// The code of an action list {u32 count; u32 first action offset}: word 8 of
// the first action is the code entry index, -1 none. A list with no action
// has no code. An index outside the code chunk is refused. *code is a new
// CCode when the game carries code and the index is not -1, else null.
bool ReadActionCode(const char* what, uint32_t action_list, CCode** code);

}  // namespace world_chunk
