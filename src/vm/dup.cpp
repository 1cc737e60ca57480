// dup: duplicates the top items of the stack, or (swap mode) exchanges the
// top group of items with the group below it.
//
// Immediate, bit 15 clear: k = (imm AND 0x7FFF) + 1 items of the type in
// bits 16-23 are copied on top of themselves, in the same order.
// Immediate, bit 15 set (swap): units of 4 bytes (type 2) or 16 bytes (type
// 5); the top (imm AND 0x7FF) units and the (bits 11-14) units below them
// exchange places.
#include <algorithm>
#include <cstring>

#include "value/error.h"
#include "value/ref_string.h"
#include "value/rvalue.h"
#include "vm/bytecode.h"
#include "vm/handlers.h"
#include "vm/interpreter.h"
#include "vm/interpreter_stack.h"
#include "vm/vm_error.h"

namespace {

constexpr uint32_t kSwapMode = 0x8000u;

// The items read must lie inside the running function's part of the stack.
bool ItemsFit(const uint8_t* sp, size_t bytes, const VMExecContext* ctx) {
  return ctx->frame != nullptr && bytes <= static_cast<size_t>(ctx->frame - sp);
}

// Grows the stack until `bytes` more fit below sp with the reserve left.
// Returns the (moved) stack pointer, or null when the stack could not grow
// (the interpreter error has been raised).
uint8_t* MakeRoom(uint8_t* sp, size_t bytes, VMExecContext* ctx) {
  while (static_cast<size_t>(sp - ctx->stack) < bytes + kVMStackReserve) {
    const int32_t size_before = ctx->stack_size;
    // VM_GrowStack adds a step when the pointer it is given has less than
    // the reserve below it; the block's own start always has.
    uint8_t* const probe = ctx->stack;
    uint8_t* const moved = VM_GrowStack(probe, ctx);
    if (ctx->stack_size == size_before) return nullptr;
    sp += moved - probe;
  }
  return sp;
}

// A new record with its own copy of the text: count 1, same length (a null
// text stays null). A constant record's copy owns its text.
RefString* CopyRecord(const RefString* record) {
  if (record == nullptr) return nullptr;
  RefString* copy = RefString_New(nullptr);
  if (copy == nullptr || record->text == nullptr) return copy;
  const int32_t length =
      record->length >= 0 ? record->length : static_cast<int32_t>(std::strlen(record->text));
  RefString_Alloc(copy, length);
  if (copy->text != nullptr) std::memcpy(copy->text, record->text, static_cast<size_t>(length));
  return copy;
}

uint8_t* Underflow(uint8_t* sp, VMExecContext* ctx) {
  VM_Error(ctx, "DoDup :: not enough items on the stack at offset %d", ctx->current_offset);
  return sp;
}

uint8_t* Swap(uint32_t type, int32_t imm, uint8_t* sp, VMExecContext* ctx) {
  size_t unit = 0;
  if (type == vm::TYPE_INT) {
    unit = 4;
  } else if (type == vm::TYPE_VARIABLE) {
    unit = 16;
  } else {
    Error_Raise("Argument type %d currently unhandled by DoDup swap mode", static_cast<int>(type));
    return sp;
  }
  const size_t top = unit * static_cast<size_t>(imm & 0x7FF);
  const size_t below = unit * static_cast<size_t>((imm >> 11) & 0xF);
  if (!ItemsFit(sp, top + below, ctx)) return Underflow(sp, ctx);
  // [sp, sp + top) is the top group: it moves below the other one.
  std::rotate(sp, sp + top, sp + top + below);
  return sp;
}

}  // namespace

uint8_t* DoDup(uint32_t word, uint8_t* sp, const uint8_t* /*operand*/, VMExecContext* ctx) {
  const uint32_t type = (word >> 16) & 0xFFu;
  if (type > vm::TYPE_STRING) return sp;
  const int32_t imm = static_cast<int32_t>(word & 0xFFFFu);
  if ((imm & kSwapMode) != 0) return Swap(type, imm, sp, ctx);

  const size_t count = static_cast<size_t>(imm & 0x7FFF) + 1;
  const size_t size = VM_StackSlotSize(type);
  const size_t bytes = count * size;
  if (!ItemsFit(sp, bytes, ctx)) return Underflow(sp, ctx);
  uint8_t* const moved = MakeRoom(sp, bytes, ctx);
  if (moved == nullptr) return sp;
  sp = moved;

  uint8_t* const source = sp;
  sp -= bytes;
  switch (type) {
    case vm::TYPE_VARIABLE:
      for (size_t i = 0; i < count; ++i) {
        const RValue item = vm::Load_Value(source + 16 * i);
        RValue copy;
        RValue_Copy(&copy, &item);
        vm::Store_Value(sp + 16 * i, copy);
      }
      break;
    case vm::TYPE_STRING:
      for (size_t i = 0; i < count; ++i) {
        const auto* record = static_cast<const RefString*>(vm::Load_Ptr(source + 8 * i));
        vm::Store_Ptr(sp + 8 * i, CopyRecord(record));
      }
      break;
    default:
      std::memmove(sp, source, bytes);
      break;
  }
  return sp;
}
