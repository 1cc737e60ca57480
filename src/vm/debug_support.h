// Debugging support of the interpreter: the breakpoint table whose break
// words are patched into the bytecode, the breakpoint case of DoBreak, the
// debug loop's polling / single-step / pause check and the bytecode listing.
// The source-line lookups live in debug_support_lines.h.
//
// How the loops use this:
//
// - The debug loop (the kDebug form of the interpreter loop) calls
//   VM_DebugBeforeInstruction before each instruction, right after it read
//   the word at pc and before it advances pc over it (ctx->pc is still the
//   instruction's offset during the call):
//
//       uint32_t word = vm::Load_U32(at);
//       if constexpr (kDebug) word = VM_DebugBeforeInstruction(ctx, word);
//       ctx->current_offset = pc;
//       ctx->pc = pc + vm::Instr_Length(word);
//       ... dispatch kHandlerTable[vm::Instr_Handler(word)] with at + 4 ...
//
//   It returns the word unchanged, or the stop word (vm::kDebugStopWord,
//   4 bytes long) when a step or a pause request stops here. The stop word
//   reaches DoBreak, whose breakpoint case (VM_BreakpointHit) waits in the
//   debugger and then runs the real instruction itself.
//
// - DoBreak (every word with opcode byte 0xFF) hands its immediate-0 case
//   (the patched break word 0xFFFF0000 and the stop word 0xFF0F0000) to
//   VM_BreakpointHit with its own arguments and returns what it returns.
//
// - VM_Execute calls VM_ListCode(code) after preparing the code when the
//   listing switch (vm::g_interp.listing) is on.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vm/code.h"
#include "vm/debug_link.h"

struct VMExecContext;
class IBuffer;

// ---- Debug loop -----------------------------------------------------------

// Called by the debug loop before each instruction with the word read at
// ctx->pc (pc not yet advanced). Runs the debugger's poll every 20,000
// instructions (when half a second passed since the last one) and checks the
// single-step state and the pause request. Returns the word the loop must run:
// `word` itself, or vm::kDebugStopWord when the debugger stops here (the step
// state or the pause request is then cleared).
uint32_t VM_DebugBeforeInstruction(VMExecContext* ctx, uint32_t word);

// The breakpoint case of DoBreak (immediate 0): `word` is the break word just
// executed (pc is past it), operand the address after it. Decides whether to
// pause (conditions), restores the real instruction, waits in the debugger
// when pausing, runs the real instruction through the fixed handler table and
// installs the breakpoints again. Returns the real handler's stack pointer.
uint8_t* VM_BreakpointHit(uint32_t word, uint8_t* sp, const uint8_t* operand,
                          VMExecContext* ctx);

// Sum over the current context and every outer one of (call depth + 1).
int32_t VM_DebugTotalDepth(const VMExecContext* ctx);

// Instructions between two of the debugger's polls.
constexpr int32_t kDebugPollInstructions = 20000;
// The debug loop runs on the op table (inline forms, no check before each
// instruction) while nothing needs that check: no step, no pause request and
// no break word in the bytecode; it then counts its dispatches and polls
// every kDebugPollInstructions + 1 of them (VM_DebugPoll).
inline bool VM_DebugEveryInstruction() {
  const DebuggerState& d = Debug_State();
  return d.step_mode >= 0 || d.breakpoints_in_code || d.paused ||
         d.pause_request.load(std::memory_order_relaxed);
}
// The poll of VM_DebugBeforeInstruction: the debugger's tick when half a
// second passed since the last one.
void VM_DebugPoll(VMExecContext* ctx);

// ---- Breakpoint table -------------------------------------------------------

constexpr int32_t kBreakpointSlots = 256;
// Breakpoints are assigned to the first 255 slots only.
constexpr int32_t kBreakpointUsableSlots = 255;

struct BreakpointSlot {
  uint32_t saved_word;       // the real instruction word
  uint8_t* address;          // the patched word; kBreakpointFree when unused
  int32_t condition_length;  // bytes of the condition expression
  const uint8_t* condition;  // compiled condition (the debugger's bytes), or null
};
// The address that marks a free slot.
inline uint8_t* const kBreakpointFree = reinterpret_cast<uint8_t*>(uintptr_t{0xFFFFFFFFu});

// Writes the break word over every used slot's address, unless suspended.
void VM_InstallBreakpoints();
// Writes every slot's saved word back over its address (last slot first).
void VM_RemoveBreakpoints();

// Every slot free with saved word 0. The second form also resets the
// debugger's poll counter.
void Breakpoint_ClearAll();
void Breakpoint_ClearAllAndPollCount();
// Sets a breakpoint on the instruction word at `address`: nothing when a slot
// already has it, else the first free slot takes the address, the condition
// (length, data; may be 0 / null; the data stays the caller's and must live
// as long as the breakpoint) and the word now at the address. Returns the slot
// or -1 when all 255 are used (or the address is null).
int32_t Breakpoint_Set(uint8_t* address, int32_t condition_length, const uint8_t* condition);
// The slot holding `address`, or -1.
int32_t Breakpoint_Find(const uint8_t* address);
// The slot of `address` becomes free (its word is not written back; remove
// the breakpoints first while they are installed).
void Breakpoint_Remove(const uint8_t* address);
// The instruction word at an address as the code has it: the saved word when
// a breakpoint's break word is there now, else the word itself. Preparation
// decodes through it, so code first run while breakpoints are installed gets
// the tables of its real instructions.
uint32_t Breakpoint_RealWord(const uint8_t* address);
// Read access to a slot (tests, the debugger); null outside 0 .. 255.
const BreakpointSlot* Breakpoint_Slot(int32_t slot);
// Number of used slots.
int32_t Breakpoint_Count();

// The suspension switch: while set, VM_InstallBreakpoints does nothing.
void Breakpoint_SetSuspended(bool suspended);
bool Breakpoint_Suspended();

// Back to the start state (every slot free, not suspended, the source line
// cache emptied). Must not run while breakpoints are installed in live code.
void DebugSupport_ResetState();

// ---- Listing ----------------------------------------------------------------

// Formats the listing line of the instruction at byte offset `offset` of
// `bytecode` (length `length`) into out (at most size bytes, terminated,
// ending in "\n"). Returns the offset of the next instruction; an
// instruction whose operand runs past the length lists the bytes there are
// and returns `length`.
int32_t VM_FormatListingLine(const uint8_t* bytecode, int32_t length, int32_t offset, char* out,
                             size_t size);
// Writes the listing line of the instruction at `offset` of the code's
// bytecode to the debug console; returns the offset of the next instruction.
int32_t VM_ListInstruction(CCode* code, const uint8_t* bytecode, int32_t offset);
// Lists a whole buffer (offset 0 to its length) to the debug console.
void VM_ListBuffer(CCode* code, const uint8_t* bytecode, int32_t length);
// Lists the code's bytecode (the listing switch's output); nothing without a
// buffer.
void VM_ListCode(CCode* code);
