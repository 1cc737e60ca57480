// Helpers shared by the interpreter's own files (not an interface).
#pragma once

#include <cstdint>

#include "vm/interpreter.h"

class CScriptObject;

namespace vm {

// Takes an owned locals struct out of the collector's sets and releases it.
void ReleaseLocals(CScriptObject* locals, bool keep_map);

// True when sp lies inside the running function's part of the stack with the
// reserve below it: the loop's one test before each instruction.
inline bool StackInRange(const VMExecContext* ctx, const uint8_t* sp) {
  return sp >= ctx->stack + kVMStackReserve && sp <= ctx->frame;
}
// The slow path of that test: grows the stack, or reports a stack pointer
// above the running function's frame (code that popped more than it pushed).
uint8_t* StackOutOfRange(uint8_t* sp, VMExecContext* ctx);

}  // namespace vm
