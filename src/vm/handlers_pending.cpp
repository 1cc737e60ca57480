// Handlers of instructions this interpreter does not run yet, and the
// handler of malformed instructions.
//
// stand-in: dup, with-blocks and the extended instructions come with the
// control-flow handlers. Until then each reports an
// interpreter error naming itself and ends the code.
#include "vm/bytecode.h"
#include "vm/handlers.h"
#include "vm/interpreter.h"
#include "vm/vm_error.h"

namespace {

uint8_t* NotBuilt(const char* name, uint32_t word, uint8_t* sp, VMExecContext* ctx) {
  VM_Error(ctx, "%s :: instruction %08x is not supported by this interpreter", name, word);
  return sp;
}

}  // namespace

uint8_t* DoDup(uint32_t w, uint8_t* sp, const uint8_t*, VMExecContext* c) {
  return NotBuilt("DoDup", w, sp, c);
}
uint8_t* DoPushEnv(uint32_t w, uint8_t* sp, const uint8_t*, VMExecContext* c) {
  return NotBuilt("DoPushEnv", w, sp, c);
}
uint8_t* DoPopEnv(uint32_t w, uint8_t* sp, const uint8_t*, VMExecContext* c) {
  return NotBuilt("DoPopEnv", w, sp, c);
}

uint8_t* DoBreak(uint32_t word, uint8_t* sp, const uint8_t* /*operand*/, VMExecContext* ctx) {
  VM_Error(ctx, "Unhandled break instruction %08x",
           static_cast<uint32_t>(vm::Instr_Immediate(word)));
  return sp;
}

namespace vm {

uint8_t* DoMalformed(uint32_t word, uint8_t* sp, const uint8_t* /*operand*/, VMExecContext* ctx) {
  VM_Error(ctx, "Malformed bytecode in %s: instruction %08x at offset %d",
           ctx->name != nullptr ? ctx->name : "<unknown>", word, ctx->current_offset);
  ctx->pc = ctx->code_length;
  return sp;
}

}  // namespace vm
