// The load-time check of one code entry's bytecode: what the interpreter
// loop takes for granted without testing it is proved here, once, before
// the first frame.
//
// Every instruction of the block decodes to a known opcode with type fields
// its handler reads, and lies wholly inside the block; every branch lands on
// an instruction start inside it (or its end). Variable, function and string
// references are in range. A walk of the control flow from the entry offset
// follows the stack item by item (4-byte ints, bools and floats, 8-byte
// doubles, longs and strings, 16-byte variables, with-block frames) and finds
// no underflow, no join where the depths differ and no item that the next
// instruction would read as another kind (a double taken as a variable, a
// variable taken as a string). Where an effect is known only at run time (a
// scope taken from the stack, a dynamic operator's result, a swap) the walk
// marks the path unknown and leaves it to the run-time checks.
#pragma once

#include <cstdint>

namespace vm {

// The ranges the references of the loaded game must fall in.
struct BytecodeLimits {
  int32_t strings = 0;            // entries of the string table
  int32_t debug_strings = -1;     // the debugger's table; -1: not checked
  int32_t builtin_functions = 0;  // built-in function ids 0 .. n-1
  int32_t scripts = 0;            // script ids 100000 .. 100000 + n - 1
  int32_t builtin_variables = 0;  // built-in variable indices
  int32_t globals = 0;            // global slots below 100000
  int32_t named_variables = 0;    // named slot ids 100000 .. 100000 + n - 1
};

// The first fault of an entry: the byte offset of the instruction in the
// block and what is wrong with it.
struct BytecodeFault {
  uint32_t offset = 0;
  char message[192] = {};
};

// Checks the block [code, code + length) as run from `entry` (a byte offset
// into it). False with the fault filled when the code cannot be run safely.
bool Bytecode_Check(const uint8_t* code, uint32_t length, uint32_t entry,
                    const BytecodeLimits& limits, BytecodeFault* fault);

// The limits of the loaded game (string table, built-in tables, scripts,
// variable names).
BytecodeLimits Bytecode_LoadedLimits();

// Whether the loader runs the check (on by default; the load bench turns it
// off to measure what it costs).
bool Bytecode_CheckEnabled();
void Bytecode_SetCheckEnabled(bool enabled);

}  // namespace vm
