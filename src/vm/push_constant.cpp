// Push: constants of every type, and DoPushI. Variable reads are in
// push_variable.cpp.
#include <cstring>

#include "core/memory_manager.h"
#include "value/ref_string.h"
#include "vm/bytecode.h"
#include "vm/code_load_state.h"
#include "vm/handlers.h"
#include "vm/interpreter_stack.h"
#include "vm/vm_error.h"

namespace vm {
// Pushes an instruction's constant onto a stack that grows towards lower addresses and hands back
// the new top. Push chooses by the instruction's first type: numbers are copied from the operand
// or taken from the word, strings are looked up by index and wrapped in a new record whose pointer
// is pushed, and variable reads go on to PushVariable. DoPushI handles only the word's immediate.
uint8_t* PushVariable(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExecContext* ctx);
}

namespace {

// A new record holding a copy of `length` bytes of text (up to a zero byte).
RefString* NewStringRecord(const char* text, uint32_t length) {
  auto* record =
      static_cast<RefString*>(MemoryManager::Alloc(sizeof(RefString), __FILE__, __LINE__, true));
  if (record == nullptr) return nullptr;
  const size_t n = String_BoundedLength(text, length);
  RefString_Alloc(record, static_cast<int32_t>(n));
  if (record->text == nullptr) {
    // The record exists before its text does, so when the text cannot be allocated it must be
    // given back here or it would leak.
    MemoryManager::Free(record);
    return nullptr;
  }
  std::memcpy(record->text, text, n);
  record->text[n] = '\0';
  return record;
}

uint8_t* PushStringConstant(uint32_t type, int32_t index, uint8_t* sp, VMExecContext* ctx) {
  RefString* record = nullptr;
  if (type == vm::TYPE_STRING) {
    const char* text = nullptr;
    uint32_t length = 0;
    // The limit leaves room for the closing zero byte: 0x7FFFFFFE is 2147483646, and one more is
    // 2147483647, the largest int32_t.
    if (!CodeLoad_StringEntry(index, &text, &length) || length > 0x7FFFFFFEu) {
      VM_Error(ctx, "Push :: Execution Error - string index %d out of range", index);
    } else {
      record = NewStringRecord(text, length);
    }
  } else {
    const CodeLoadState& s = CodeLoad_State();
    if (index < 0 || index >= s.debug_string_count || s.debug_strings == nullptr) {
      VM_Error(ctx, "Push :: Execution Error - debugger string index %d out of range", index);
    } else if (s.debug_strings[index] != nullptr) {
      const char* text = s.debug_strings[index];
      record = NewStringRecord(text, static_cast<uint32_t>(std::strlen(text)));
    }
  }
  // Also reached with a null record, as after a failed allocation or for a null debugger string,
  // so the push takes 8 bytes in those cases too.
  sp -= 8;
  vm::Store_Ptr(sp, record);
  return sp;
}

}  // namespace

uint8_t* Push(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExecContext* ctx) {
  const uint32_t type = vm::Instr_Type1(word);
  switch (type) {
    case vm::TYPE_DOUBLE:
    case vm::TYPE_LONG:
      sp -= 8;
      std::memcpy(sp, operand, 8);
      return sp;
    case vm::TYPE_FLOAT:
    case vm::TYPE_INT:
    case vm::TYPE_BOOL:
      sp -= 4;
      std::memcpy(sp, operand, 4);
      return sp;
    case vm::TYPE_VARIABLE:
      return vm::PushVariable(word, sp, operand, ctx);
    case vm::TYPE_STRING:
    case vm::TYPE_DSTRING:
      return PushStringConstant(type, vm::Load_I32(operand), sp, ctx);
    case vm::TYPE_IMMEDIATE:
      sp -= 4;
      vm::Store_I32(sp, vm::Instr_Immediate(word));
      return sp;
    default:
      return sp;
  }
}

uint8_t* DoPushI(uint32_t word, uint8_t* sp, const uint8_t* /*operand*/, VMExecContext* /*ctx*/) {
  sp -= 4;
  vm::Store_I32(sp, vm::Instr_Immediate(word));
  return sp;
}
