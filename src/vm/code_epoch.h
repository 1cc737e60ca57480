// The code epoch: a count that moves whenever what a call finds by a script
// id could change: a code object made or deleted, a buffer prepared or
// freed, the script table loaded or freed. What the interpreter keeps about
// a callee (its call sites, interpreter_fast_ops.h) is valid only while the
// epoch it was found at stands. The count only goes up, over restarts too,
// so nothing kept from before ever matches again.
#pragma once

#include <cstdint>

namespace vm {
extern uint64_t g_code_epoch;  // owned by code.cpp
}  // namespace vm

inline uint64_t Code_Epoch() { return vm::g_code_epoch; }
inline void Code_NoteChange() { ++vm::g_code_epoch; }
