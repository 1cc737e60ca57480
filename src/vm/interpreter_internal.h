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

// The loop's inline ret for the common case: a frame with a caller whose
// buffer is prepared and whose return offset is valid, no try record on the
// frame, no static link to put back and no profiler sample open. Then it pops
// the frame as VM_PopCallFrame does and returns the address past the
// released argument area; otherwise null, having changed nothing.
uint8_t* TryQuickReturn(VMExecContext* ctx);

}  // namespace vm
