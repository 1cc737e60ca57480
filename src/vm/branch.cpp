// The three branches. Every 4,096th branch pumps the window messages, so a
// long-running script loop keeps the game window responsive.
#include "core/process_messages.h"
#include "vm/bytecode.h"
#include "vm/handlers.h"
#include "vm/interpreter.h"
#include "vm/interpreter_stack.h"

namespace {

inline void CountBranch() {
  if ((++vm::g_interp.branches & 4095u) == 0) [[unlikely]]
    ProcessMessages();
}

// Preparation checked every target: it is an instruction start or the end.
inline void Jump(uint32_t word, VMExecContext* ctx) {
  VM_SetPc(ctx, ctx->current_offset + 4 * vm::Instr_BranchWords(word));
}

}  // namespace

uint8_t* DoBranch(uint32_t word, uint8_t* sp, const uint8_t* /*operand*/, VMExecContext* ctx) {
  CountBranch();
  Jump(word, ctx);
  return sp;
}

uint8_t* DoBranchTrue(uint32_t word, uint8_t* sp, const uint8_t* /*operand*/, VMExecContext* ctx) {
  CountBranch();
  if (vm::Load_I32(sp) != 0) Jump(word, ctx);
  return sp + 4;
}

uint8_t* DoBranchFalse(uint32_t word, uint8_t* sp, const uint8_t* /*operand*/, VMExecContext* ctx) {
  CountBranch();
  if (vm::Load_I32(sp) == 0) Jump(word, ctx);
  return sp + 4;
}
