// The load-time bytecode check: the exact check of one instruction, with
// its messages, and the entry point. See bytecode_check.h; the passes over
// an entry are in bytecode_check_walk.cpp.
#include "vm/bytecode_check.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "value/builtin_table.h"
#include "vm/builtin_variables.h"
#include "vm/bytecode.h"
#include "vm/bytecode_check_internal.h"
#include "vm/code_load_state.h"
#include "vm/script.h"
#include "vm/variable_names.h"
#include "vm/with_block.h"

namespace vm {

namespace {

// Judges one instruction at a time, first by its encoding and then by its effect on a model of the
// stack. CheckInstruction proves the opcode, the length and the references; Step relies on that
// and applies the instruction to a State, reporting through its out parameters whether control
// falls through, jumps, or both, and with which stack. A State is either a list of typed items or
// unknown, and once unknown its stack tests pass. Failures go through Fail, which fills the shared
// fault record. Bytecode_Check tries the quick pass first and runs the full Checker only when that
// does not accept the entry.
std::atomic<bool> g_check_enabled{true};

}  // namespace

namespace bytecode_check {

namespace {

// Names an item by its exact type, so a message can tell a double from a long although both are
// one kind. The frame test comes first because frames are pushed with TYPE_NONE, which the switch
// would report as an int.
const char* ItemName(const Item& item) {
  if (item.kind == K_WITH) return "a with-block frame";
  switch (item.type) {
    case TYPE_DOUBLE:
      return "a double";
    case TYPE_FLOAT:
      return "a float";
    case TYPE_LONG:
      return "a long";
    case TYPE_BOOL:
      return "a bool";
    case TYPE_VARIABLE:
      return "a variable";
    case TYPE_STRING:
    case TYPE_DSTRING:
      return "a string";
    default:
      return "an int";
  }
}

// Names what an instruction expected. Only the kind is compared, so K_NUM has to be worded as
// either of its two types.
const char* KindName(uint8_t kind) {
  switch (kind) {
    case K_INT:
      return "an int";
    case K_NUM:
      return "a double or long";
    case K_STR:
      return "a string";
    case K_VAR:
      return "a variable";
    default:
      return "a with-block frame";
  }
}

// Row of each opcode byte in the opcode table (null: no opcode).
struct OpcodeIndex {
  // Indexed directly by the opcode byte, so 256 rows cover every possible value and the lookup
  // needs no range test.
  const OpcodeInfo* rows[256] = {};
  OpcodeIndex() {
    for (const OpcodeInfo& info : kOpcodeTable) rows[info.opcode] = &info;
  }
};
const OpcodeIndex kOpcodes;

}  // namespace

// Returns false in every case so that callers can report and leave with one return statement. The
// message is cut to the size of the fault's buffer, terminator included. The fault pointer is
// written without a null test.
bool Checker::Fail(uint32_t offset, const char* fmt, ...) {
  fault_->offset = offset;
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(fault_->message, sizeof fault_->message, fmt, args);
  va_end(args);
  return false;
}

// One instruction as the linear pass takes it: a known opcode, wholly inside
// the block, with valid fields.
bool Checker::CheckInstruction(uint32_t o, uint32_t word) {
  if (kOpcodes.rows[Instr_Opcode(word)] == nullptr) {
    return Fail(o, "unknown opcode 0x%02X (word 0x%08X)", Instr_Opcode(word), word);
  }
  const uint32_t length = Instr_Length(word);
  // The sum is taken in 64 bits because a 32-bit one could wrap: offset 0xFFFFFFFC plus length 8
  // would come out as 4 and pass.
  if (uint64_t{o} + length > end_) {
    return Fail(o, "%s needs %u bytes; the entry ends after %u", Mnemonic(word), length, end_ - o);
  }
  return CheckFields(o, word);
}

// Reads operands without a bounds test of its own, so it must run after the length test in
// CheckInstruction. Each operand is copied with memcpy, which puts no alignment demand on the code
// block.
bool Checker::CheckFields(uint32_t o, uint32_t word) {
  const uint8_t opcode = Instr_Opcode(word);
  if (Instr_IsBranchForm(word)) return true;  // bits 0-22 are the offset
  const uint32_t t1 = Instr_Type1(word);
  const uint32_t t2 = Instr_Type2(word);
  auto bad = [&]() { return Fail(o, "%s has an invalid type field (word 0x%08X)", Mnemonic(word), word); };
  // Type codes 10 to 14 are refused in either field for every instruction that is not a branch.
  // Code 15 gets past this test and is left to the cases below.
  if ((t1 >= 10 && t1 <= 14) || (t2 >= 10 && t2 <= 14)) return bad();
  const uint32_t operand = o + 4;
  if (IsOperator(opcode)) return t1 > TYPE_STRING || t2 > TYPE_STRING ? bad() : true;
  switch (opcode) {
    case OP_PUSH:
      if (t1 == TYPE_STRING) {
        int32_t index = 0;
        std::memcpy(&index, code_ + operand, 4);
        if (index < 0 || index >= limits_.strings) {
          return Fail(o, "push.s names string %d; the file has %d", index, limits_.strings);
        }
      } else if (t1 == TYPE_DSTRING && limits_.debug_strings >= 0) {
        // Reached only when a debug table size is known. A limit of 0 still checks and refuses
        // every index, while a negative one skips the test.
        int32_t index = 0;
        std::memcpy(&index, code_ + operand, 4);
        if (index < 0 || index >= limits_.debug_strings) {
          return Fail(o, "push.ds names string %d; the table has %d", index, limits_.debug_strings);
        }
      } else if (t1 == TYPE_VARIABLE) {
        uint32_t bits = 0;
        std::memcpy(&bits, code_ + operand, 4);
        return CheckVariable(o, word, bits);
      }
      return true;
    case OP_PUSHV:
      if (t1 != TYPE_VARIABLE) return Fail(o, "%s has no operand to push", Mnemonic(word));
      return true;
    case OP_PUSHLOC:
    case OP_PUSHGLB:
    case OP_PUSHBLTN: {
      if (t1 != TYPE_VARIABLE) return bad();
      uint32_t bits = 0;
      std::memcpy(&bits, code_ + operand, 4);
      return CheckVariable(o, word, bits);
    }
    case OP_POP:
    case OP_POPV: {
      if (t1 == TYPE_IMMEDIATE) return true;  // the swap form
      if (t1 != TYPE_INT && t1 != TYPE_VARIABLE) return bad();
      // A float is not accepted as the stored value. The two empty types are accepted only with a
      // variable destination, which is why t1 takes part in the second test.
      const bool value_type = t2 <= TYPE_STRING && t2 != TYPE_FLOAT;
      const bool empty_type = (t2 == TYPE_NONE || t2 == TYPE_UNDEFINED) && t1 == TYPE_VARIABLE;
      if (!value_type && !empty_type) return bad();
      // For popv the type fields are all there is to check; only pop goes on to read a reference
      // and test its range.
      if (opcode == OP_POPV) return true;
      uint32_t bits = 0;
      std::memcpy(&bits, code_ + operand, 4);
      return CheckVariable(o, word, bits);
    }
    case OP_CALLV:
      if (t1 != TYPE_VARIABLE) return bad();
      return true;
    case OP_CALL: {
      if (t1 != TYPE_INT) return bad();
      int32_t id = 0;
      std::memcpy(&id, code_ + operand, 4);
      return CheckFunction(o, id, "call.i calls");
    }
    case OP_EXTENDED:
      if (Instr_Immediate(word) == EXT_PUSHREF) {
        // Extended instructions do not all carry an operand, so its presence is tested before the
        // read; otherwise the four bytes would come from beyond this instruction.
        if (Instr_OperandSize(word) < 4) return Fail(o, "pushref has no operand");
        uint32_t bits = 0;
        std::memcpy(&bits, code_ + operand, 4);
        // A reference tagged as a script names a function id.
        if ((bits >> 24) == (0x06000000u >> 24)) {
          // For example, 0x060186A0 has the tag 6 and the low 24 bits 0x186A0, which is 100000,
          // the first script id. References with another tag pass without a range test.
          return CheckFunction(o, static_cast<int32_t>(bits & 0xFFFFFFu), "pushref names");
        }
      }
      return true;
    default:
      return true;
  }
}

// VariableInRange makes the decision and also hands back the limit and the group that applied; the
// id is extracted again here only to word the message.
bool Checker::CheckVariable(uint32_t o, uint32_t word, uint32_t bits) {
  int32_t limit = 0;
  bool builtin = false;
  if (VariableInRange(word, bits, limits_, &limit, &builtin)) return true;
  const int32_t id = static_cast<int32_t>(bits & VARREF_ID_MASK);
  if (id >= kScriptIdBase) {
    return Fail(o, "%s names variable %d; the game has %d named variables", Mnemonic(word), id,
                limit);
  }
  return Fail(o, "%s names variable %d; the game has %d %s", Mnemonic(word), id, limit,
              builtin ? "built-in variables" : "built-in variables and global slots");
}

// The caller's text opens the message, so it must be a subject and verb that read on into
// "function" and the id.
bool Checker::CheckFunction(uint32_t o, int32_t id, const char* what) {
  if (FunctionInRange(id, limits_)) return true;
  return Fail(o, "%s function %d; the game has %d built-in functions and %d scripts", what, id,
              limits_.builtin_functions, limits_.scripts);
}

// Pops one item if its kind matches. An unknown stack satisfies any request, and the empty test
// must come before the top item is read. Since kinds are compared and not types, a long passes
// where a double is named. A failed take leaves the stack as it was.
bool Checker::Take(uint32_t o, uint32_t word, State& s, Kind kind, const char* what) {
  if (s.unknown) return true;
  if (s.items.empty()) {
    return Fail(o, "stack underflow: %s takes %s (%s) from an empty stack", Mnemonic(word),
                KindName(kind), what);
  }
  const Item top = s.items.back();
  if (top.kind != kind) {
    return Fail(o, "%s takes %s (%s) where the stack holds %s", Mnemonic(word), KindName(kind),
                what, ItemName(top));
  }
  s.items.pop_back();
  return true;
}

// The mask keeps the table index within 0 to 15. A type without stack space succeeds and pops
// nothing.
bool Checker::TakeType(uint32_t o, uint32_t word, State& s, uint32_t type, const char* what) {
  const Kind kind = kKindOfType[type & 15u];
  if (kind == K_NONE) return true;  // no stack space
  return Take(o, word, s, kind, what);
}

// Same tests as Take, but the item stays, for instructions that look at the top and leave it in
// place.
bool Checker::Peek(uint32_t o, uint32_t word, const State& s, Kind kind, const char* what) {
  if (s.unknown) return true;
  if (s.items.empty()) {
    return Fail(o, "stack underflow: %s reads %s (%s) on an empty stack", Mnemonic(word),
                KindName(kind), what);
  }
  if (s.items.back().kind != kind) {
    return Fail(o, "%s reads %s (%s) where the stack holds %s", Mnemonic(word), KindName(kind),
                what, ItemName(s.items.back()));
  }
  return true;
}

// The index and scope a variable reference takes from the stack. A scope
// that is no pushed constant makes the rest of the path unknown (a scope on
// the stack may take a further value).
bool Checker::VarRefPops(uint32_t o, uint32_t word, State& s, int32_t* scope) {
  *scope = Instr_Immediate(word);
  // Without an operand word there are no flags to read, so the scope is the instruction's
  // immediate and nothing is popped.
  if (!Instr_HasOperand(word)) return true;
  uint32_t bits = 0;
  std::memcpy(&bits, code_ + o + 4, 4);
  const bool no_index = (bits & VARREF_NO_INDEX) != 0;
  const bool write_ref = (bits & VARREF_WRITE_REF) != 0;
  // The index lies above the scope, so it is taken first. A write reference takes an index even
  // when the no-index flag is set.
  if ((!no_index || write_ref) && !Take(o, word, s, K_INT, "the array index")) return false;
  if ((bits & VARREF_SCOPE_IMM) == 0) {
    // The constant has to be read before Take pops the item that holds it.
    const bool known = !s.unknown && !s.items.empty() && s.items.back().kind == K_INT &&
                       s.items.back().constant;
    const int32_t value = known ? s.items.back().value : 0;
    if (!Take(o, word, s, K_INT, "the scope")) return false;
    if (!known) {
      s.unknown = true;
      s.items.clear();
    }
    *scope = value;
  }
  // Applied after either source of the scope, so a scope of 5 becomes 100005 whether it was
  // immediate or pushed.
  if ((bits & VARREF_PLUS_ID) != 0) *scope += 100000;
  return true;
}

// The instance or container a stack scope takes.
bool Checker::TargetPops(uint32_t o, uint32_t word, State& s, int32_t scope) {
  // Runs after VarRefPops, because the target lies below the index and the scope. For an element
  // scope the container is on top and the key under it; other scopes take nothing.
  if (scope == SCOPE_STACKTOP) return Take(o, word, s, K_VAR, "the target");
  if (scope == SCOPE_ELEMENT) {
    return Take(o, word, s, K_VAR, "the container") && Take(o, word, s, K_VAR, "the key");
  }
  return true;
}

bool Checker::Dup(uint32_t o, uint32_t word, State& s, bool* ends) {
  const uint32_t type = (word >> 16) & 0xFFu;
  // The type is read as a whole byte, both type fields together, so a nonzero second field also
  // ends up here. Such a word leaves the modelled stack unchanged.
  if (type > TYPE_STRING || s.unknown) return true;
  const int32_t imm = static_cast<int32_t>(word & 0xFFFFu);
  // Bit 15 selects the form: set, two neighbouring groups of the stack trade places; clear, the
  // top items are copied.
  if ((imm & 0x8000) != 0) {
    uint32_t unit = 0;
    if (type == TYPE_INT) unit = 4;
    if (type == TYPE_VARIABLE) unit = 16;
    if (unit == 0) {
      *ends = true;  // the handler raises the script error
      return true;
    }
    // Both sizes count units of 4 or 16 bytes. With variables and the immediate 0x8801, the low 11
    // bits give 1 and the next four bits give 1, so the top 16 bytes trade places with the 16
    // below them.
    const uint64_t top = uint64_t{unit} * static_cast<uint32_t>(imm & 0x7FF);
    const uint64_t below = uint64_t{unit} * static_cast<uint32_t>((imm >> 11) & 0xF);
    if (top + below > Depth(s)) {
      return Fail(o, "stack underflow: %s exchanges %llu bytes; the stack holds %llu",
                  Mnemonic(word), static_cast<unsigned long long>(top + below),
                  static_cast<unsigned long long>(Depth(s)));
    }
    // Whole items only; else the rest of the path is left to the run time.
    size_t n = s.items.size();
    // Walks down from the top, adding item widths until each byte size is reached. Overshooting
    // means a boundary cuts through an item: a top group of 4 bytes over an 8-byte double ends
    // with a sum of 8, not 4.
    uint64_t sum = 0;
    size_t top_items = 0;
    while (sum < top && n > 0) sum += Width(s.items[--n].kind), ++top_items;
    // Recorded now because the next loop goes on adding to the same sum.
    const bool top_whole = sum == top;
    size_t below_items = 0;
    while (sum < top + below && n > 0) sum += Width(s.items[--n].kind), ++below_items;
    bool plain = true;
    // A with-block frame in either group also gives up the item by item model for the rest of the
    // path.
    for (size_t i = n; i < s.items.size(); ++i) plain = plain && s.items[i].kind != K_WITH;
    if (!top_whole || sum != top + below || !plain) {
      s.unknown = true;
      s.items.clear();
      return true;
    }
    work_ += top_items + below_items;
    // With the items A, B, C, one top item and two below, the group is C, the list shrinks to A,
    // B, and C goes back in two places from the end, giving C, A, B. The group is copied out first
    // because the resize drops it from the list.
    std::vector<Item> group(s.items.end() - static_cast<ptrdiff_t>(top_items), s.items.end());
    s.items.resize(s.items.size() - top_items);
    s.items.insert(s.items.size() - below_items, group.data(), group.data() + group.size());
    return true;
  }
  const Kind kind = kKindOfType[type];
  // The field holds one less than the count, so 0 copies one item and 1 copies two.
  const size_t count = static_cast<size_t>(imm & 0x7FFF) + 1;
  if (count > s.items.size()) {
    return Fail(o, "stack underflow: %s copies %zu items; the stack holds %zu", Mnemonic(word),
                count, s.items.size());
  }
  const size_t first = s.items.size() - count;
  // Every copied item must be of the one kind the instruction names, not just the top one; a mixed
  // run is a fault here and does not turn the path unknown.
  for (size_t i = first; i < s.items.size(); ++i) {
    if (s.items[i].kind != kind) {
      return Fail(o, "%s copies %s where the stack holds %s", Mnemonic(word), KindName(kind),
                  ItemName(s.items[i]));
    }
  }
  work_ += count;
  // Tested before anything is pushed, so a refused copy leaves the list at its old size.
  if (s.items.size() + count > kMaxItems) {
    return Fail(o, "%s grows the stack past %zu items", Mnemonic(word), kMaxItems);
  }
  // The start index stays fixed while the list grows: A, B with a count of 2 becomes A, B, A, B.
  for (size_t i = 0; i < count; ++i) s.items.push_back(s.items[first + i]);
  return true;
}

// One instruction's effect on the stack and where control goes.
bool Checker::Step(uint32_t o, uint32_t word, State& s, bool* falls, bool* jumps,
                   State* jump_state) {
  *falls = true;
  *jumps = false;
  const uint8_t opcode = Instr_Opcode(word);
  const uint32_t t1 = Instr_Type1(word);
  const uint32_t t2 = Instr_Type2(word);
  const uint32_t mode = Instr_Mode(word);
  // The items go along with the flag because the depth itself is lost; after this, Take and Peek
  // succeed without looking.
  auto unknown = [&s]() {
    s.unknown = true;
    s.items.clear();
  };
  switch (opcode) {
    case OP_PUSH:
    case OP_PUSHV:
      if (t1 == TYPE_VARIABLE) {
        int32_t scope = 0;
        // Everything the reference consumes must be popped before the result goes on: index and
        // scope first, then the target beneath them.
        if (!VarRefPops(o, word, s, &scope) || !TargetPops(o, word, s, scope)) return false;
        Push(s, K_VAR, TYPE_VARIABLE);
      } else if (t1 == TYPE_IMMEDIATE) {
        // Kept as a constant with its value, so that a later variable reference or pushenv can
        // tell which scope it names. Items pushed by type do not offer that.
        if (!s.unknown) s.items.push_back(Item{K_INT, TYPE_IMMEDIATE, true, Instr_Immediate(word)});
      } else {
        PushType(s, t1);
      }
      return true;
    case OP_PUSHLOC:
    case OP_PUSHGLB:
    case OP_PUSHBLTN:
      Push(s, K_VAR, TYPE_VARIABLE);
      return true;
    case OP_PUSHI:
      if (!s.unknown) s.items.push_back(Item{K_INT, TYPE_INT, true, Instr_Immediate(word)});
      return true;
    case OP_POP:
    case OP_POPV: {
      if (t1 == TYPE_IMMEDIATE) {
        const int32_t imm = Instr_Immediate(word);
        if ((imm & 0xFFFF) != 0) unknown();  // a swap: items move by run-time widths
        return true;
      }
      int32_t scope = 0;
      // The type of the destination decides where the value lies. For an int it is on top of the
      // reference's parts and goes first; for a variable it is below them and goes after the
      // target. Swapping the two would match the value against an index or a scope.
      if (t1 == TYPE_INT && !TakeType(o, word, s, t2, "the value")) return false;
      if (!VarRefPops(o, word, s, &scope) || !TargetPops(o, word, s, scope)) return false;
      if (t1 == TYPE_VARIABLE && !TakeType(o, word, s, t2, "the value")) return false;
      if (t2 == TYPE_NONE) unknown();  // a delete may leave its answer
      return true;
    }
    case OP_DUP: {
      bool ends = false;
      if (!Dup(o, word, s, &ends)) return false;
      // The exchange form with a type it has no unit for is not a fault of the entry; the path
      // simply stops here, with no successor to check.
      if (ends) *falls = false;
      return true;
    }
    case OP_CONV:
      if (!TakeType(o, word, s, t1, "the value converted")) return false;
      // The dynamic forms: a truth value (mode bit 0) or a number variable.
      if ((mode & 1u) != 0) {
        Push(s, K_INT, TYPE_BOOL);
      } else if ((mode & 2u) != 0) {
        Push(s, K_VAR, TYPE_VARIABLE);
      } else {
        PushType(s, t2);
      }
      return true;
    case OP_NEG:
    case OP_NOT:
      if (!TakeType(o, word, s, t1, "the operand")) return false;
      // The logical form applies to not alone. A neg with mode 1 goes to the next branch and
      // leaves a variable.
      if (mode == 1 && opcode == OP_NOT) {
        Push(s, K_INT, TYPE_BOOL);  // the logical not of the dynamic form
      } else if (mode == 1 || mode == 2) {
        Push(s, K_VAR, TYPE_VARIABLE);
      } else if (t1 == TYPE_STRING) {
        // The result for a string operand is not modelled, so the path becomes unknown instead of
        // failing.
        unknown();
      } else {
        PushType(s, t1);
      }
      return true;
    case OP_SET:
      if (mode == 0) {
        *falls = false;  // the handler raises the script error
        return true;
      }
      // The right operand was pushed last and is on top, so the first type field is matched before
      // the second.
      if (!TakeType(o, word, s, t1, "the right operand") ||
          !TakeType(o, word, s, t2, "the left operand")) {
        return false;
      }
      Push(s, K_INT, TYPE_BOOL);
      return true;
    case OP_MUL:
    case OP_DIV:
    case OP_REM:
    case OP_MOD:
    case OP_ADD:
    case OP_SUB:
    case OP_AND:
    case OP_OR:
    case OP_XOR:
    case OP_SHL:
    case OP_SHR: {
      if (!TakeType(o, word, s, t1, "the right operand") ||
          !TakeType(o, word, s, t2, "the left operand")) {
        return false;
      }
      // The dynamic forms leave a number variable.
      const bool dynamic =
          (opcode == OP_ADD && (mode == 1 || mode == 2)) ||
          ((opcode == OP_SUB || opcode == OP_MUL || opcode == OP_DIV || opcode == OP_MOD) &&
           mode == 1) ||
          ((opcode == OP_AND || opcode == OP_OR || opcode == OP_XOR || opcode == OP_SHL ||
            opcode == OP_SHR) &&
           mode != 0);
      // A variable on either side makes the result a variable. Otherwise only two equal operands
      // of double, int or long have a known result type; an int with a double, for instance, turns
      // the path unknown.
      if (dynamic || t1 == TYPE_VARIABLE || t2 == TYPE_VARIABLE) {
        Push(s, K_VAR, TYPE_VARIABLE);
      } else if (t1 == t2 && (t1 == TYPE_DOUBLE || t1 == TYPE_INT || t1 == TYPE_LONG)) {
        PushType(s, t1);
      } else {
        unknown();
      }
      return true;
    }
    case OP_CALL:
    case OP_CALLV: {
      const uint32_t argc = word & 0xFFFFu;
      // From the top down the stack holds the function, the instance and then the arguments, so
      // these two must go before the argument loop.
      if (opcode == OP_CALLV && (!Take(o, word, s, K_VAR, "the function called") ||
                                 !Take(o, word, s, K_VAR, "the instance it runs on"))) {
        return false;
      }
      // Stopping on an unknown stack changes no result, since Take would succeed anyway, but it
      // saves up to 65535 empty rounds.
      for (uint32_t i = 0; i < argc && !s.unknown; ++i) {
        if (!Take(o, word, s, K_VAR, "an argument")) return false;
      }
      Push(s, K_VAR, TYPE_VARIABLE);
      return true;
    }
    case OP_RET:
      *falls = false;
      // The immediate type stands for a return without a value. Items left below the returned one
      // are not treated as a fault here.
      return t1 == TYPE_IMMEDIATE || TakeType(o, word, s, t1, "the value returned");
    case OP_EXIT:
      *falls = false;
      return true;
    case OP_POPZ:
      if (t1 <= TYPE_STRING) return TakeType(o, word, s, t1, "the value discarded");
      return true;
    case OP_B:
      *falls = false;
      *jumps = true;
      *jump_state = s;
      // Copying a state costs time in proportion to its depth, so the items are added to the work
      // count.
      work_ += s.items.size();
      return true;
    case OP_BT:
    case OP_BF:
      // The condition is popped before the state is copied, so the target and the next instruction
      // both start without it. Control may go either way, so falls keeps its initial true.
      if (!Take(o, word, s, K_INT, "the condition")) return false;
      *jumps = true;
      *jump_state = s;
      work_ += s.items.size();
      return true;
    case OP_PUSHENV:
      if ((word & kPushEnvStructFlag) != 0) {
        if (!Take(o, word, s, K_VAR, "the struct")) return false;
      } else {
        // Works like the scope in VarRefPops: the constant is read before the pop, and a target
        // that is not constant makes the path unknown, because a stack-top target would take one
        // more value.
        const bool known = !s.unknown && !s.items.empty() && s.items.back().kind == K_INT &&
                           s.items.back().constant;
        const int32_t target = known ? s.items.back().value : 0;
        if (!Take(o, word, s, K_INT, "the target")) return false;
        if (!known) {
          unknown();
        } else if (target == SCOPE_STACKTOP && !Take(o, word, s, K_VAR, "the target value")) {
          return false;
        }
      }
      Push(s, K_WITH, TYPE_NONE);
      *jumps = true;  // nothing to iterate: on to the popenv, frame and all
      *jump_state = s;
      work_ += s.items.size();
      return true;
    case OP_POPENV:
      // The leave form drops the frame and goes straight on; it has no branch to follow.
      if (IsLeaveForm(word)) return Take(o, word, s, K_WITH, "the with-block frame");
      // Only a peek, because the two ways out differ: the branch is given the stack with the frame
      // still on it, and the fall-through path loses the frame afterwards. Popping before the copy
      // would send the branch on without its frame.
      if (!Peek(o, word, s, K_WITH, "the with-block frame")) return false;
      *jumps = true;
      *jump_state = s;
      work_ += s.items.size();
      if (!s.unknown) s.items.pop_back();
      return true;
    case OP_EXTENDED:
      switch (Instr_Immediate(word)) {
        case EXT_CHKINDEX:
          return Peek(o, word, s, K_INT, "the index");
        case EXT_PUSHAF:
        case EXT_PUSHAC:
          if (!Take(o, word, s, K_INT, "the index") || !Take(o, word, s, K_VAR, "the array")) {
            return false;
          }
          Push(s, K_VAR, TYPE_VARIABLE);
          return true;
        case EXT_POPAF:
          // The chain stops at the first failure, so the message names the topmost operand that is
          // wrong.
          return Take(o, word, s, K_INT, "the index") && Take(o, word, s, K_VAR, "the array") &&
                 Take(o, word, s, K_VAR, "the value");
        case EXT_SETOWNER:
          return Take(o, word, s, K_INT, "the owner");
        case EXT_ISSTATICOK:
          Push(s, K_INT, TYPE_INT);
          return true;
        case EXT_ISNULLISH:
          // The tested value stays on the stack and the int answer goes above it.
          if (!Peek(o, word, s, K_VAR, "the value tested")) return false;
          Push(s, K_INT, TYPE_INT);
          return true;
        case EXT_PUSHREF:
          Push(s, K_VAR, TYPE_VARIABLE);
          return true;
        case EXT_SETSTATIC:
        case EXT_SAVEAREF:
        case EXT_RESTOREAREF:
        case EXT_BREAKPOINT:
          return true;
        default:
          *falls = false;  // a break code: the handler raises the script error
          return true;
      }
    default:
      return true;
  }
}

}  // namespace bytecode_check

namespace bytecode_check {

namespace {

// One scratch area per thread, reused from check to check, so threads do not share it. Two checks
// interleaved on one thread would be working in the same area.
Scratch& ThreadScratch() {
  thread_local Scratch scratch;
  return scratch;
}

}  // namespace

bool CheckFull(const uint8_t* code, uint32_t length, uint32_t entry, const BytecodeLimits& limits,
               BytecodeFault* fault) {
  Checker checker(code, length, limits, fault, ThreadScratch());
  return checker.Run(entry);
}

// Gives no fault, and a false result alone does not prove one: Bytecode_Check answers it by
// running the full check.
bool CheckQuick(const uint8_t* code, uint32_t length, uint32_t entry,
                const BytecodeLimits& limits) {
  return QuickPass(code, length, entry, limits, ThreadScratch());
}

}  // namespace bytecode_check

// Most entries are settled by the quick pass; the rest, and every fault,
// by the full check.
bool Bytecode_Check(const uint8_t* code, uint32_t length, uint32_t entry,
                    const BytecodeLimits& limits, BytecodeFault* fault) {
  // The two passes run one after the other, so they can use the same scratch area. The fault is
  // handed only to the full check.
  bytecode_check::Scratch& scratch = bytecode_check::ThreadScratch();
  if (bytecode_check::QuickPass(code, length, entry, limits, scratch)) return true;
  bytecode_check::Checker checker(code, length, limits, fault, scratch);
  return checker.Run(entry);
}

BytecodeLimits Bytecode_LoadedLimits() {
  const CodeLoadState& s = CodeLoad_State();
  // The debug string limit is not set below and keeps its default of -1, so push.ds indices are
  // not range checked under these limits.
  BytecodeLimits limits;
  limits.strings = s.string_count;
  limits.builtin_functions = BuiltinFunction_Count();
  limits.scripts = Script_Count();
  limits.builtin_variables = Variable_BuiltIn_Count();
  // Takes the larger of the two counts, so a slot known to either source is in range: 40 and 55
  // give 55.
  limits.globals = s.global_count > Variable_GlobalNameCount() ? s.global_count
                                                                : Variable_GlobalNameCount();
  limits.named_variables = Variable_NamedCount();
  return limits;
}

// Relaxed order is enough because the flag stands alone and no other data is published through it.
bool Bytecode_CheckEnabled() { return g_check_enabled.load(std::memory_order_relaxed); }
void Bytecode_SetCheckEnabled(bool enabled) {
  g_check_enabled.store(enabled, std::memory_order_relaxed);
}

}  // namespace vm
