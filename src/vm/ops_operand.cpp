// The typed operand reader of the operators, their deferred error reports and
// the string records they make.
#include <cstring>

#include "core/memory_manager.h"
#include "value/convert.h"
#include "value/error.h"
#include "vm/ops_internal.h"
#include "vm/vm_error.h"

namespace vm::ops {

const KindEndings kStandardEndings = {"illegal array use", "illegal pointer use",
                                      "undefined value", "Malformed variable"};

namespace {

// A string operand: parsed into a double now with `parse_strings` (a failed
// parse keeps the text until the report names it), else owned as C_STRING.
void TakeString(Operand* op, RefString* s, bool parse_strings) {
  if (!parse_strings) {
    op->cls = C_STRING;
    op->s = s;
    return;
  }
  double d = 0.0;
  // A parsed number replaces the text, so the string's reference is released at once. The record
  // may be null, which is why the release is guarded.
  if (String_ParseNumber(RefString_Text(s), &d)) {
    if (s != nullptr) RefString_Release(s);
    op->d = d;
  } else {
    op->s = s;
    op->d = 0.0;
    op->error = ERR_PARSE;
  }
  // Both outcomes are classed as a double, so a failed parse shows only in op->error. Callers have
  // to check that before they use d.
  op->cls = C_DOUBLE;
}

}  // namespace

// Returns sp moved past the item. Errors are only recorded in op, so a caller can take both
// operands off the stack before ReportOperandErrors speaks.
uint8_t* ReadOperand(uint32_t type, uint8_t* sp, Operand* op, bool parse_strings) {
  switch (type) {
    case TYPE_DOUBLE:
      op->cls = C_DOUBLE;
      op->d = Load_F64(sp);
      return sp + 8;
    case TYPE_FLOAT:
      op->cls = C_FLOAT;
      op->f = Load_F32(sp);
      return sp + 4;
    case TYPE_INT:
      op->cls = C_INT;
      op->i = Load_I32(sp);
      return sp + 4;
    case TYPE_LONG:
      op->cls = C_LONG;
      op->l = Load_I64(sp);
      return sp + 8;
    case TYPE_BOOL:
      op->cls = C_BOOL;
      op->i = Load_I32(sp);
      return sp + 4;
    case TYPE_STRING:
      TakeString(op, static_cast<RefString*>(Load_Ptr(sp)), parse_strings);
      return sp + 8;
    case TYPE_VARIABLE: {
      op->variable = true;
      switch (Load_Kind(sp)) {
        case VALUE_REAL:
        // Inside a variable a bool has a double payload, unlike the raw TYPE_BOOL item above,
        // which is a 32-bit integer.
        case VALUE_BOOL:
          op->cls = C_DOUBLE;
          op->d = Load_F64(sp);
          break;
        case VALUE_INT32:
          op->cls = C_INT;
          op->i = Load_I32(sp);
          break;
        case VALUE_INT64:
          op->cls = C_LONG;
          op->l = Load_I64(sp);
          break;
        case VALUE_STRING:
          TakeString(op, static_cast<RefString*>(Load_Ptr(sp)), parse_strings);
          break;
        case VALUE_ARRAY:
          // The refused kinds set no class, so op->cls means nothing until op->error has been
          // found to be ERR_NONE.
          op->error = ERR_ARRAY;
          break;
        case VALUE_PTR:
          op->error = ERR_PTR;
          break;
        case VALUE_UNDEFINED:
          op->error = ERR_UNDEFINED;
          break;
        default:
          op->error = ERR_MALFORMED;
          break;
      }
      // A variable takes 16 bytes whatever its kind, so the stack stays in step even when the
      // operand is refused.
      return sp + 16;
    }
    default:
      // An unlisted type takes nothing off the stack and leaves op as it came.
      return sp;
  }
}

bool ReportOperandError(VMExecContext* ctx, const Operand& op, bool right,
                        const OperatorMessages& m) {
  const char* prefix = right ? m.right_prefix : m.left_prefix;
  const KindEndings& endings = *(right ? m.right_endings : m.left_endings);
  switch (op.error) {
    case ERR_NONE:
      return false;
    case ERR_ARRAY:
      VM_Error(ctx, "%s%s", prefix, endings.array);
      return true;
    case ERR_PTR:
      VM_Error(ctx, "%s%s", prefix, endings.ptr);
      return true;
    case ERR_UNDEFINED:
      VM_Error(ctx, "%s%s", prefix, endings.undefined);
      return true;
    case ERR_MALFORMED:
      VM_Error(ctx, "%s%s", prefix, endings.malformed);
      return true;
    case ERR_PARSE: {
      Error_Raise("unable to convert string \"%s\" to float", RefString_Text(op.s));
      const char* message = m.string_error;
      // Only a string held in a variable on the right gets the separate message. An operator that
      // leaves that field null uses one wording for all its string operands.
      if (right && op.variable && m.string_in_right_variable != nullptr) {
        message = m.string_in_right_variable;
      }
      VM_Error(ctx, "%s", message);
      return true;
    }
  }
  return false;
}

bool ReportOperandErrors(VMExecContext* ctx, const Operand& right, const Operand& left,
                         const OperatorMessages& m) {
  if (right.error == ERR_NONE && left.error == ERR_NONE) [[likely]] {
    return false;
  }
  // Both calls are made before the results are joined. Written as one || expression, a report for
  // the right operand would skip the one for the left.
  const bool r = ReportOperandError(ctx, right, true, m);
  const bool l = ReportOperandError(ctx, left, false, m);
  return r || l;
}

RefString* NewStringRecord(int32_t length) {
  auto* record =
      static_cast<RefString*>(MemoryManager::Alloc(sizeof(RefString), __FILE__, __LINE__, true));
  if (record == nullptr) return nullptr;
  RefString_Alloc(record, length);
  return record;
}

RefString* NewJoinedString(const char* first, size_t la, const char* second, size_t lb) {
  // The limit keeps the length plus its terminator within an int32_t.
  if (la + lb > static_cast<size_t>(INT32_MAX - 1)) {
    Error_Raise("the joined string would be %zu bytes long", la + lb);
    return NewStringRecord(0);
  }
  RefString* record = NewStringRecord(static_cast<int32_t>(la + lb));
  // A record can exist without its text buffer, and the copies below need both.
  if (record == nullptr || record->text == nullptr) return record;
  std::memcpy(record->text, first, la);
  std::memcpy(record->text + la, second, lb);
  // The copies bring no terminator. With "ab" and "cde" the bytes fill 0 to 1 and 2 to 4, and the
  // terminator goes to 5.
  record->text[la + lb] = '\0';
  return record;
}

}  // namespace vm::ops
