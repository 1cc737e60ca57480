// The rows of the bytecode check: one per opcode byte and type 1, giving
// the type-2 values that pass, the operand to range-check, the length and
// the stack effect; and an instruction's effect as its row gives it. The
// decode and the ordered walk (bytecode_check_walk.cpp) and the quick pass
// (bytecode_check_quick.cpp) take instructions from them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vm/bytecode.h"
#include "vm/bytecode_check_internal.h"

namespace vm::bytecode_check {


// What the linear pass range-checks in an instruction's operand.
enum OperandCheck : uint8_t { OPD_NONE, OPD_STRING, OPD_DSTRING, OPD_VARREF, OPD_FUNCTION };

// An instruction's effect on the stack as the ordered walk takes it from its
// row; A_EXACT leaves it to the exact step.
enum Action : uint8_t {
  A_EXACT,
  A_NONE,        // no effect
  A_PUSH,        // push an item of the row's type
  A_PUSH_CONST,  // push the immediate as an int of known value
  A_PUSH_VAR,    // push.v: index by the reference's bits, then the variable
  A_PUSHV,       // pushv: the scope in the immediate
  A_POP_VAR,     // pop.v.T: index, then the value of type 2
  A_POP_INT,     // pop.i.T: the value of type 2, then the index
  A_POPV,        // popv: the value of type 2
  A_BINARY,      // the right operand (type 1), the left (type 2); the result
  A_SET,         // a comparison: two operands, a bool
  A_CONV,        // type 1 in, type 2 (or the dynamic form's result) out
  A_NEGNOT,      // type 1 in and out (or the dynamic form's result)
  A_CALL,        // argc variables in, a variable out
  A_CALLV,       // the function, the instance and argc variables in
  A_RET,         // the value of type 1 (none for .e); control ends
  A_EXIT,        // control ends
  A_POPZ,        // the value of type 1 dropped
  A_B,           // control goes to the target only
  A_BTBF,        // an int condition in; control goes on and to the target
};

enum RowFlags : uint8_t {
  R_BRANCH = 1,  // the target is checked and marked
  R_POPENV = 2,  // a branch unless it is the early-leave form
};

// One row per opcode byte and type 1.
struct Row {
  uint16_t type2_ok = 0;  // bit t: the fields pass with type 2 = t (0: the exact check decides)
  uint16_t dynamic = 0;   // bit m: mode m is the operator's dynamic form (a variable result)
  uint8_t operand = OPD_NONE;
  uint8_t action = A_EXACT;
  DataType type = TYPE_DOUBLE;  // A_PUSH, A_PUSH_CONST: the type of the item pushed
  uint8_t flags = 0;
  uint8_t length = 4;  // the instruction's bytes (the operand bit is in the opcode byte)
};

constexpr uint16_t kAnyType2 = 0x83FF;        // every type 2 but 10-14
constexpr uint16_t kValueTypes = 0x007F;      // double .. string
constexpr uint16_t kStoredTypes = 0x007D;     // those a store takes (no float)
constexpr uint16_t kEmptyStoreTypes = 0x0300;  // none, undefined: a variable store only

constexpr Row MakeRow(const bool (&known)[256], uint32_t opcode, uint32_t t1) {
  Row r;
  r.length = static_cast<uint8_t>(4 + ((opcode & 0x40u) != 0 ? kOperandSize[t1] : 0));
  if (!known[opcode]) return r;
  if ((opcode & 0x20u) != 0) {  // the branch form: bits 0-22 are the offset
    r.type2_ok = 0xFFFF;
    if (opcode == OP_B) r.action = A_B;
    if (opcode == OP_BT || opcode == OP_BF) r.action = A_BTBF;
    if (opcode == OP_B || opcode == OP_BT || opcode == OP_BF || opcode == OP_PUSHENV) {
      r.flags = R_BRANCH;
    }
    if (opcode == OP_POPENV) r.flags = R_POPENV;
    return r;
  }
  if (t1 >= 10 && t1 <= 14) return r;
  const Kind kind1 = kKindOfType[t1];
  uint16_t ok = kAnyType2;
  switch (opcode) {
    case OP_PUSH:
      if (t1 == TYPE_STRING) r.operand = OPD_STRING;
      if (t1 == TYPE_DSTRING) r.operand = OPD_DSTRING;
      if (t1 == TYPE_VARIABLE) {
        r.operand = OPD_VARREF;
        r.action = A_PUSH_VAR;
      } else if (t1 == TYPE_IMMEDIATE) {
        r.action = A_PUSH_CONST;
        r.type = TYPE_IMMEDIATE;
      } else if (kind1 != K_NONE) {
        r.action = A_PUSH;
        r.type = static_cast<DataType>(t1);
      } else {
        r.action = A_NONE;
      }
      break;
    case OP_PUSHV:
      if (t1 != TYPE_VARIABLE) return r;
      r.action = A_PUSHV;
      break;
    case OP_PUSHLOC:
    case OP_PUSHGLB:
    case OP_PUSHBLTN:
      if (t1 != TYPE_VARIABLE) return r;
      r.operand = OPD_VARREF;
      r.action = A_PUSH;
      r.type = TYPE_VARIABLE;
      break;
    case OP_PUSHI:
      r.action = A_PUSH_CONST;
      r.type = TYPE_INT;
      break;
    case OP_POP:
    case OP_POPV:
      if (t1 == TYPE_IMMEDIATE) break;  // the swap form
      if (t1 != TYPE_INT && t1 != TYPE_VARIABLE) return r;
      ok = t1 == TYPE_VARIABLE ? kStoredTypes | kEmptyStoreTypes : kStoredTypes;
      if (opcode == OP_POPV) {
        r.action = A_POPV;
      } else {
        r.operand = OPD_VARREF;
        r.action = t1 == TYPE_VARIABLE ? A_POP_VAR : A_POP_INT;
      }
      break;
    default:
      if (!IsOperator(opcode)) break;  // dup: the exact step
      if (t1 > TYPE_STRING) return r;
      ok = kValueTypes;
      r.action = A_BINARY;
      if (opcode == OP_CONV) r.action = A_CONV;
      if (opcode == OP_NEG || opcode == OP_NOT) r.action = A_NEGNOT;
      if (opcode == OP_SET) r.action = A_SET;
      if (opcode == OP_ADD) r.dynamic = 0x0006;  // modes 1 and 2
      if (opcode == OP_SUB || opcode == OP_MUL || opcode == OP_DIV || opcode == OP_MOD) {
        r.dynamic = 0x0002;  // mode 1
      }
      if (opcode == OP_AND || opcode == OP_OR || opcode == OP_XOR || opcode == OP_SHL ||
          opcode == OP_SHR) {
        r.dynamic = 0xFFFE;  // any mode but 0
      }
      break;
    case OP_CALLV:
      if (t1 != TYPE_VARIABLE) return r;
      r.action = A_CALLV;
      break;
    case OP_CALL:
      if (t1 != TYPE_INT) return r;
      r.operand = OPD_FUNCTION;
      r.action = A_CALL;
      break;
    case OP_RET:
      r.action = A_RET;
      break;
    case OP_EXIT:
      r.action = A_EXIT;
      break;
    case OP_POPZ:
      r.action = A_POPZ;
      break;
  }
  r.type2_ok = ok;
  return r;
}

struct RowTable {
  Row rows[256 * 16] = {};
  constexpr RowTable() {
    bool known[256] = {};
    for (const OpcodeInfo& info : kOpcodeTable) known[info.opcode] = true;
    for (uint32_t opcode = 0; opcode < 256; ++opcode) {
      for (uint32_t t1 = 0; t1 < 16; ++t1) rows[opcode * 16 + t1] = MakeRow(known, opcode, t1);
    }
  }
};
inline constexpr RowTable kRows;

// The row of a word: its opcode byte and type 1.
inline const Row& RowOf(uint32_t word) {
  return kRows.rows[((word >> 20) & 0xFF0u) | ((word >> 16) & 0xFu)];
}

inline constexpr Item kVariableItem{K_VAR, TYPE_VARIABLE, false, 0};

// A reference whose scope is in the instruction and takes nothing from the
// stack beyond the index; *index: an index is taken.
inline bool PlainScope(uint32_t word, uint32_t bits, bool* index) {
  if ((bits & VARREF_SCOPE_IMM) == 0) return false;
  int32_t scope = Instr_Immediate(word);
  if ((bits & VARREF_PLUS_ID) != 0) scope += 100000;
  *index = (bits & VARREF_NO_INDEX) == 0 || (bits & VARREF_WRITE_REF) != 0;
  return scope != SCOPE_STACKTOP && scope != SCOPE_ELEMENT;
}


// One instruction's effect as its row gives it, on the stack
// [items, items + n) (with room for one more item): false, with nothing
// changed, when the exact step must decide (a fault, a scope or a form the
// row does not describe). Only ways through the exact step that cannot fail
// are taken here, each condition it would test tested first; the state's
// being unknown is never changed here. A jump's state is the stack as left.
[[gnu::always_inline]] inline bool QuickEffect(const Row& r, uint32_t word, const uint8_t* operand,
                                               Item* items, size_t& n, bool known, bool& falls,
                                               bool& jumps) {
  const uint32_t t1 = Instr_Type1(word);
  const uint32_t t2 = Instr_Type2(word);
  // The top `count` items are of `kind`.
  auto tops_are = [&](size_t count, Kind kind) {
    if (n < count) return false;
    for (size_t i = n - count; i < n; ++i) {
      if (items[i].kind != kind) return false;
    }
    return true;
  };
  auto operand_bits = [&] {
    uint32_t bits;
    __builtin_memcpy(&bits, operand, 4);
    return bits;
  };
  switch (r.action) {
    case A_NONE:
      return true;
    case A_PUSH:
      if (known) items[n++] = Item{kKindOfType[r.type], r.type, false, 0};
      return true;
    case A_PUSH_CONST:
      if (known) items[n++] = Item{K_INT, r.type, true, Instr_Immediate(word)};
      return true;
    case A_PUSH_VAR: {
      bool index = false;
      if (!PlainScope(word, operand_bits(), &index)) return false;
      if (known) {
        if (index && !tops_are(1, K_INT)) return false;
        if (index) --n;
        items[n++] = kVariableItem;
      }
      return true;
    }
    case A_PUSHV: {
      const int32_t scope = Instr_Immediate(word);
      if (scope == SCOPE_STACKTOP || scope == SCOPE_ELEMENT) return false;
      if (known) items[n++] = kVariableItem;
      return true;
    }
    case A_POP_VAR:
    case A_POP_INT:
    case A_POPV: {
      if (t2 == TYPE_NONE) return false;  // a delete: the exact step
      bool index = false;
      if (r.action == A_POPV) {
        const int32_t scope = Instr_Immediate(word);
        if (scope == SCOPE_STACKTOP || scope == SCOPE_ELEMENT) return false;
      } else if (!PlainScope(word, operand_bits(), &index)) {
        return false;
      }
      if (!known) return true;
      const Kind value = kKindOfType[t2];
      const size_t values = value != K_NONE ? 1 : 0;
      const size_t count = values + (index ? 1 : 0);
      if (n < count) return false;
      // pop.v takes the index first, pop.i the value.
      const bool index_on_top = r.action == A_POP_VAR;
      if (index && items[index_on_top ? n - 1 : n - count].kind != K_INT) return false;
      if (values != 0 && items[index_on_top ? n - count : n - 1].kind != value) return false;
      n -= count;
      return true;
    }
    case A_BINARY:
    case A_SET: {
      Item result{K_INT, TYPE_BOOL, false, 0};
      if (r.action == A_SET) {
        if (Instr_Mode(word) == 0) return false;  // the handler raises the error
      } else if (((r.dynamic >> Instr_Mode(word)) & 1u) != 0 || t1 == TYPE_VARIABLE ||
                 t2 == TYPE_VARIABLE) {
        result = kVariableItem;
      } else if (t1 == t2 && (t1 == TYPE_DOUBLE || t1 == TYPE_INT || t1 == TYPE_LONG)) {
        result = Item{kKindOfType[t1], static_cast<DataType>(t1), false, 0};
      } else {
        return false;
      }
      if (!known) return true;
      if (n < 2 || items[n - 1].kind != kKindOfType[t1] || items[n - 2].kind != kKindOfType[t2]) {
        return false;
      }
      items[n - 2] = result;
      --n;
      return true;
    }
    case A_CONV:
    case A_NEGNOT: {
      const uint32_t mode = Instr_Mode(word);
      Item result{K_INT, TYPE_BOOL, false, 0};
      if (r.action == A_CONV) {
        if ((mode & 1u) == 0) {
          result = (mode & 2u) != 0 ? kVariableItem
                                    : Item{kKindOfType[t2], static_cast<DataType>(t2), false, 0};
        }
      } else if (!(mode == 1 && Instr_Opcode(word) == OP_NOT)) {
        if (mode == 1 || mode == 2) {
          result = kVariableItem;
        } else if (t1 == TYPE_STRING) {
          return false;
        } else {
          result = Item{kKindOfType[t1], static_cast<DataType>(t1), false, 0};
        }
      }
      if (!known) return true;
      if (!tops_are(1, kKindOfType[t1])) return false;
      items[n - 1] = result;
      return true;
    }
    case A_CALL:
    case A_CALLV: {
      if (!known) return true;
      const size_t count = (word & 0xFFFFu) + (r.action == A_CALLV ? 2 : 0);
      if (!tops_are(count, K_VAR)) return false;
      n -= count;
      items[n++] = kVariableItem;
      return true;
    }
    case A_RET:
    case A_POPZ: {
      const Kind kind = kKindOfType[t1];
      const bool takes = r.action == A_RET ? t1 != TYPE_IMMEDIATE && kind != K_NONE
                                           : t1 <= TYPE_STRING;
      if (takes && known) {
        if (!tops_are(1, kind)) return false;
        --n;
      }
      if (r.action == A_RET) falls = false;
      return true;
    }
    case A_EXIT:
      falls = false;
      return true;
    case A_B:
      falls = false;
      jumps = true;
      return true;
    case A_BTBF:
      if (known) {
        if (!tops_are(1, K_INT)) return false;
        --n;
      }
      jumps = true;
      return true;
    default:
      return false;
  }
}

}  // namespace vm::bytecode_check
