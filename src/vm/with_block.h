// With-blocks: pushenv runs the block that follows it once for each instance
// or struct a target designates, popenv moves to the next one.
//
// The with frame pushenv leaves on the interpreter stack for its popenv, in
// 8-byte words from the stack pointer upward:
//
//   one target, or none (skip):  0, saved other, saved self
//   two instances:               the second instance, 0, saved other, saved self
//   three or more instances:     -1, end pointer, array start, saved other, saved self
//
// The array of the last form holds a null entry followed by the first to the
// second-to-last instance; the end pointer points just past its last entry
// and steps back one entry per iteration, so the last instance runs first and
// the null entry ends the iteration.
//
// Instance arrays are allocated by pushenv and freed by the popenv that ends
// the iteration (or by the early-leave popenv). An array whose frame is left
// another way (a script exception caught outside the block, an error that
// ends the code) is abandoned: the module keeps every live array with its
// context and frame position and frees the abandoned ones when the next
// array is allocated, when a try handler that the throw reached resumes
// (VM_WithReleaseUnwound), when VM_WithReleaseAbandoned runs for the
// context that ends, or on VM_WithResetState.
#pragma once

#include <cstdint>

struct VMExecContext;

// Bytes of the three frame forms.
constexpr int32_t kWithFrameSingle = 24;
constexpr int32_t kWithFramePair = 32;
constexpr int32_t kWithFrameArray = 40;
// Bit 23 of pushenv: the stack top is a struct value to run the block on.
constexpr uint32_t kPushEnvStructFlag = 1u << 23;
// Bits 16-23 of the early-leave popenv.
constexpr uint32_t kPopEnvLeaveMark = 0xF0u;

// Frees the instance arrays of with frames that belong to `ctx` (the context
// of a VM_Execute that ends; its stack is gone with it).
void VM_WithReleaseAbandoned(VMExecContext* ctx);
// Frees the instance arrays of the with frames a throw left behind when
// `ctx` resumes at a try handler with its stack pointer at `sp`: the frames
// of `ctx` below `sp` and those of runs that no longer go on. The frames of
// blocks the try lies in are above `sp` and keep theirs.
void VM_WithReleaseUnwound(VMExecContext* ctx, const uint8_t* sp);
// Frees every instance array still kept (tests, engine restarts). Must not
// run inside a with-block.
void VM_WithResetState();
// Number of instance arrays alive (tests).
int32_t VM_WithLiveArrayCount();
