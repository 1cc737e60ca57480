// The bytecode: instruction word, opcodes, stack types, variable references.
//
// This header is the one description of the instruction set. The decoder and
// preparation (code.cpp, bytecode_prepare.cpp), the interpreter's handlers, the
// listing and tools/gamekit's assembler all read the tables below.
//
// Instruction word (little-endian u32, 4-byte aligned):
//
//    31   30  29  28 ........ 24  23 ... 20  19 ... 16  15 ............... 0
//  +----+---+---+----------------+-----------+-----------+-------------------+
//  | opcode byte (bits 24-31)    |  type 2   |  type 1   |  immediate (s16)  |
//  +----+---+---+----------------+-----------+-----------+-------------------+
//         |   |  \___ handler number: bits 24-28 (the interpreter dispatches
//         |   |       on these five bits only)
//         |   +-- branch form: bits 0-22 hold a signed word offset instead of
//         |       types and immediate
//         +------ an operand follows the word; its size is OperandSize(type 1)
//
//  immediate: the scope of a variable access, the value of push.i.e, the
//  argument count of a call, the sub-operation of an extended instruction, the
//  size and mode of dup. Operators and conv keep their mode in bits 8-11; set
//  keeps its comparison kind there.
//
// Branch form: target = address of the branch word + 4 * sext23(bits 0-22).
//
// Variable reference operand (push, pop, push.l/.g/.b):
//
//    31        30         29          28    27    26 ..................... 0
//  +---------+----------+-----------+-----+-----+----------------------------+
//  | noindex | +100000  | scope imm | ref |  -  |  variable id (0x7FFFFFF)   |
//  +---------+----------+-----------+-----+-----+----------------------------+
//   noindex:   the access is to the variable itself (no array index popped);
//              with noindex and ref both set an index is popped as well
//   +100000:   100000 is added to the scope (the scope names an instance id)
//   scope imm: the scope is the instruction's immediate; when clear a 32-bit
//              scope is popped from the stack
//   ref:       a reference for writing is wanted (nested array stores)
//
// Stack: grows towards lower addresses and holds typed items (StackSlotSize):
// 8 bytes for double, int64 and string pointers, 4 for float, int and bool,
// 16 for a variable (an RValue). Items are only 4-byte aligned: every access
// goes through the memcpy helpers of interpreter_stack.h.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vm {

// --- Opcode bytes ----------------------------------------------------------

enum Opcode : uint8_t {
  OP_CONV = 0x07,      // conv.T1.T2: convert the top item from type 1 to type 2
  OP_MUL = 0x08,       // mul.T1.T2: multiply (repeat a string)
  OP_DIV = 0x09,       // div.T1.T2: divide
  OP_REM = 0x0A,       // rem.T1.T2: integer division, truncated
  OP_MOD = 0x0B,       // mod.T1.T2: remainder
  OP_ADD = 0x0C,       // add.T1.T2: add; concatenate strings
  OP_SUB = 0x0D,       // sub.T1.T2: subtract
  OP_AND = 0x0E,       // and.T1.T2: bitwise / logical and
  OP_OR = 0x0F,        // or.T1.T2: bitwise / logical or
  OP_XOR = 0x10,       // xor.T1.T2: bitwise / logical exclusive or
  OP_NEG = 0x11,       // neg.T1.T2: negate in place
  OP_NOT = 0x12,       // not.T1.T2: complement / logical not
  OP_SHL = 0x13,       // shl.T1.T2: shift left
  OP_SHR = 0x14,       // shr.T1.T2: shift right
  OP_SET = 0x15,       // set.T1.T2: compare the two top items (kind in bits 8-11)
  OP_POPV = 0x05,      // popv.T1.T2: store without variable reference (stack scopes)
  OP_POP = 0x45,       // pop.T1.T2 ref: store the value into the variable
  OP_PUSHV = 0x80,     // pushv.T1: read without variable reference (stack scopes)
  OP_PUSHI = 0x84,     // push.i.e imm: push the sign-extended immediate as an int
  OP_DUP = 0x86,       // dup.T1 imm: duplicate / swap top items
  OP_CALLV = 0x99,     // call.v argc: call the value on the stack top
  OP_RET = 0x9C,       // ret.T1: return the top item to the caller
  OP_EXIT = 0x9D,      // exit.T1: return without a value
  OP_POPZ = 0x9E,      // popz.T1: discard the top item
  OP_B = 0xB6,         // b target: jump
  OP_BT = 0xB7,        // bt target: pop an int, jump when non-zero
  OP_BF = 0xB8,        // bf target: pop an int, jump when zero
  OP_PUSHENV = 0xBA,   // pushenv target: begin a with-block (target = its popenv)
  OP_POPENV = 0xBB,    // popenv target: next with iteration (target = the body)
  OP_PUSH = 0xC0,      // push.T1 operand: push a constant or a variable
  OP_PUSHLOC = 0xC1,   // push.l.v ref: push a local
  OP_PUSHGLB = 0xC2,   // push.g.v ref: push a global
  OP_PUSHBLTN = 0xC3,  // push.b.v ref: push a built-in variable
  OP_CALL = 0xD9,      // call.i id argc: call a function by id
  OP_EXTENDED = 0xFF,  // extended instruction (sub-operation in the immediate)
};

// Handler numbers (bits 24-28): the index into the 32-entry handler table.
enum HandlerNumber : uint8_t {
  H_PUSH = 0,
  H_PUSHLOC = 1,
  H_PUSHGLB = 2,
  H_PUSHBLTN = 3,
  H_PUSHI = 4,
  H_POP = 5,
  H_DUP = 6,
  H_CONV = 7,
  H_MUL = 8,
  H_DIV = 9,
  H_REM = 10,
  H_MOD = 11,
  H_ADD = 12,
  H_SUB = 13,
  H_AND = 14,
  H_OR = 15,
  H_XOR = 16,
  H_NEG = 17,
  H_NOT = 18,
  H_SHL = 19,
  H_SHR = 20,
  H_SET = 21,
  H_B = 22,
  H_BT = 23,
  H_BF = 24,
  H_CALL = 25,
  H_PUSHENV = 26,
  H_POPENV = 27,
  H_RET = 28,
  H_EXIT = 29,
  H_POPZ = 30,  // also 31: popz passes opcode byte 0xFF to the extended handler
  H_COUNT = 32,
};

// Extended instructions (opcode 0xFF): the sub-operation is the immediate.
enum ExtendedOp : int16_t {
  EXT_BREAKPOINT = 0,    // breakpoint (the word 0xFFFF0000)
  EXT_CHKINDEX = -1,     // check the index on the stack top: 0 <= i < 32000
  EXT_PUSHAF = -2,       // replace array and index by the element
  EXT_POPAF = -3,        // store a value into element [index] of a ptr target
  EXT_PUSHAC = -4,       // replace array and index by a ptr to the element
  EXT_SETOWNER = -5,     // pop an int: the current array owner
  EXT_ISSTATICOK = -6,   // push 1 when the static struct is initialised
  EXT_SETSTATIC = -7,    // mark the static struct initialised
  EXT_SAVEAREF = -8,     // save the element owner
  EXT_RESTOREAREF = -9,  // restore the element owner
  EXT_ISNULLISH = -10,   // push 1 when the top value is undefined or a null ptr
  EXT_PUSHREF = -11,     // push a ref value built from the operand (type 1 int)
};

// The breakpoint word, and the stop word the debug loop executes.
constexpr uint32_t kBreakpointWord = 0xFFFF0000u;
constexpr uint32_t kDebugStopWord = 0xFF0F0000u;

// --- Stack / operand types --------------------------------------------------

enum DataType : uint8_t {
  TYPE_DOUBLE = 0,      // ".d"  64-bit double
  TYPE_FLOAT = 1,       // ".f"  32-bit float
  TYPE_INT = 2,         // ".i"  32-bit signed integer
  TYPE_LONG = 3,        // ".l"  64-bit signed integer
  TYPE_BOOL = 4,        // ".b"  boolean held as a 32-bit integer
  TYPE_VARIABLE = 5,    // ".v"  RValue on the stack; a variable reference operand
  TYPE_STRING = 6,      // ".s"  RefString* on the stack; a string-table index operand
  TYPE_DSTRING = 7,     // ".ds" debugger expression string-table index
  TYPE_NONE = 8,        // ".~"  no value
  TYPE_UNDEFINED = 9,   // ".u"  undefined: no stack space
  TYPE_IMMEDIATE = 15,  // ".e"  16-bit immediate held in the word
};

// Operand size of a type (bytes following the word when bit 30 is set).
constexpr uint8_t kOperandSize[16] = {8, 4, 4, 8, 4, 4, 4, 4, 0, 0, 0, 0, 0, 0, 0, 0};

// Listing suffix of a type ("" for 10-14).
constexpr const char* kTypeSuffix[16] = {".d", ".f", ".i", ".l", ".b", ".v", ".s", ".ds",
                                         ".~", ".u", "",   "",   "",   "",   "",   ".e"};

// --- Variable references and scopes ---------------------------------------

constexpr uint32_t VARREF_ID_MASK = 0x07FFFFFFu;
constexpr uint32_t VARREF_WRITE_REF = 1u << 28;
constexpr uint32_t VARREF_SCOPE_IMM = 1u << 29;
constexpr uint32_t VARREF_PLUS_ID = 1u << 30;
constexpr uint32_t VARREF_NO_INDEX = 1u << 31;

// The array index that stands for "no index".
constexpr int32_t kNoIndex = INT32_MIN;
// What an index taken from the stack becomes when it equals kNoIndex (the
// 32-bit conversion of an index past the range, such as 2^40): a negative
// index, which every element access refuses as out of range, where kNoIndex
// would have made the access one to the whole variable.
constexpr int32_t kUnheldIndex = INT32_MIN + 1;

enum Scope : int32_t {
  SCOPE_SELF = -1,
  SCOPE_OTHER = -2,
  SCOPE_ALL = -3,
  SCOPE_NOONE = -4,
  SCOPE_GLOBAL = -5,
  SCOPE_BUILTIN = -6,
  SCOPE_LOCAL = -7,
  SCOPE_LOCAL_OR_SELF = -8,
  SCOPE_STACKTOP = -9,
  SCOPE_ELEMENT = -10,
  SCOPE_INSTANCE_11 = -11,
  SCOPE_INSTANCE_12 = -12,
  SCOPE_ARGUMENT_SLOT = -13,
  SCOPE_NOTHING = -14,
  SCOPE_ARGUMENTS = -15,
  SCOPE_STATIC = -16,
};

// Function ids (call operand, function value numbers).
constexpr int32_t kScriptIdBase = 100000;
constexpr int32_t kScriptIdFromStack = 499999;
constexpr int32_t kExtensionIdBase = 500000;

// --- Decoding -------------------------------------------------------------

constexpr uint8_t Instr_Opcode(uint32_t w) { return static_cast<uint8_t>(w >> 24); }
constexpr uint32_t Instr_Handler(uint32_t w) { return (w >> 24) & 31u; }
constexpr uint32_t Instr_Type1(uint32_t w) { return (w >> 16) & 15u; }
constexpr uint32_t Instr_Type2(uint32_t w) { return (w >> 20) & 15u; }
constexpr int32_t Instr_Immediate(uint32_t w) { return static_cast<int16_t>(w & 0xFFFFu); }
constexpr uint32_t Instr_Mode(uint32_t w) { return (w >> 8) & 15u; }
constexpr bool Instr_HasOperand(uint32_t w) { return (w & 0x40000000u) != 0; }
constexpr bool Instr_IsBranchForm(uint32_t w) { return (w & 0x20000000u) != 0; }
// Bits 0-22 as a signed 23-bit word count.
constexpr int32_t Instr_BranchWords(uint32_t w) { return static_cast<int32_t>(w << 9) >> 9; }
// kOperandSize in two bits a type (words of 4 bytes), so that the length of
// an instruction is found without a load from memory.
constexpr uint32_t kOperandWordsPacked = [] {
  uint32_t packed = 0;
  for (uint32_t t = 0; t < 16; ++t) packed |= uint32_t{kOperandSize[t] / 4u} << (2 * t);
  return packed;
}();
constexpr uint32_t Instr_OperandSize(uint32_t w) {
  return Instr_HasOperand(w) ? ((kOperandWordsPacked >> (2 * Instr_Type1(w))) & 3u) * 4u : 0u;
}
// Length of the instruction in bytes: 4, 8 or 12.
constexpr uint32_t Instr_Length(uint32_t w) { return 4u + Instr_OperandSize(w); }

// --- Encoding -------------------------------------------------------------

constexpr uint32_t Instr_Make(uint8_t opcode, uint32_t type1, uint32_t type2, int32_t imm) {
  return (static_cast<uint32_t>(opcode) << 24) | ((type2 & 15u) << 20) | ((type1 & 15u) << 16) |
         (static_cast<uint32_t>(imm) & 0xFFFFu);
}
constexpr uint32_t Instr_MakeBranch(uint8_t opcode, int32_t words) {
  return (static_cast<uint32_t>(opcode) << 24) | (static_cast<uint32_t>(words) & 0x7FFFFFu);
}
// Does a signed word offset fit the 23-bit branch field?
constexpr bool Instr_BranchFits(int64_t words) { return words >= -(1 << 22) && words < (1 << 22); }

// --- Instruction table ------------------------------------------------------

// How an opcode's operand and fields are used (for the listing and gamekit).
enum OperandForm : uint8_t {
  FORM_NONE,       // no operand, types (and mode) only
  FORM_CONSTANT,   // push: constant of type 1, or a variable reference (type 1 = 5)
  FORM_VARREF,     // a variable reference operand (push.l/.g/.b, pop)
  FORM_IMMEDIATE,  // the immediate is the value (push.i.e, dup, call.v argc)
  FORM_BRANCH,     // a branch offset
  FORM_CALL,       // a function id operand, argument count in the immediate
  FORM_EXTENDED,   // opcode 0xFF: sub-operation in the immediate
};

struct OpcodeInfo {
  uint8_t opcode;
  const char* name;  // the listing name
  uint8_t handler;   // handler number (bits 24-28)
  OperandForm form;
  const char* meaning;
};

// Every opcode the engine knows, in the order of the listing's table.
inline constexpr OpcodeInfo kOpcodeTable[] = {
    {OP_CONV, "conv", H_CONV, FORM_NONE, "convert the top item from type 1 to type 2"},
    {OP_MUL, "mul", H_MUL, FORM_NONE, "multiply"},
    {OP_DIV, "div", H_DIV, FORM_NONE, "divide"},
    {OP_REM, "rem", H_REM, FORM_NONE, "integer division"},
    {OP_MOD, "mod", H_MOD, FORM_NONE, "remainder"},
    {OP_ADD, "add", H_ADD, FORM_NONE, "add; concatenate strings"},
    {OP_SUB, "sub", H_SUB, FORM_NONE, "subtract"},
    {OP_AND, "and", H_AND, FORM_NONE, "bitwise and"},
    {OP_OR, "or", H_OR, FORM_NONE, "bitwise or"},
    {OP_XOR, "xor", H_XOR, FORM_NONE, "bitwise exclusive or"},
    {OP_NEG, "neg", H_NEG, FORM_NONE, "negate"},
    {OP_NOT, "not", H_NOT, FORM_NONE, "complement"},
    {OP_SHL, "shl", H_SHL, FORM_NONE, "shift left"},
    {OP_SHR, "shr", H_SHR, FORM_NONE, "shift right"},
    {OP_SET, "set", H_SET, FORM_NONE, "compare; leave a bool"},
    {OP_POPV, "popv", H_POP, FORM_NONE, "store without a variable reference"},
    {OP_POP, "pop", H_POP, FORM_VARREF, "store into a variable"},
    {OP_PUSHV, "pushv", H_PUSH, FORM_NONE, "read without a variable reference"},
    {OP_PUSHI, "push.i", H_PUSHI, FORM_IMMEDIATE, "push the immediate as an int"},
    {OP_DUP, "dup", H_DUP, FORM_IMMEDIATE, "duplicate or swap top items"},
    {OP_CALLV, "call", H_CALL, FORM_IMMEDIATE, "call the value on the stack top"},
    {OP_RET, "ret", H_RET, FORM_NONE, "return the top item"},
    {OP_EXIT, "exit", H_EXIT, FORM_NONE, "return without a value"},
    {OP_POPZ, "popz", H_POPZ, FORM_NONE, "discard the top item"},
    {OP_B, "b", H_B, FORM_BRANCH, "jump"},
    {OP_BT, "bt", H_BT, FORM_BRANCH, "pop an int, jump when non-zero"},
    {OP_BF, "bf", H_BF, FORM_BRANCH, "pop an int, jump when zero"},
    {OP_PUSHENV, "pushenv", H_PUSHENV, FORM_BRANCH, "begin a with-block"},
    {OP_POPENV, "popenv", H_POPENV, FORM_BRANCH, "next with-block iteration"},
    {OP_PUSH, "push", H_PUSH, FORM_CONSTANT, "push a constant or a variable"},
    {OP_PUSHLOC, "push.l", H_PUSHLOC, FORM_VARREF, "push a local"},
    {OP_PUSHGLB, "push.g", H_PUSHGLB, FORM_VARREF, "push a global"},
    {OP_PUSHBLTN, "push.b", H_PUSHBLTN, FORM_VARREF, "push a built-in variable"},
    {OP_CALL, "call", H_CALL, FORM_CALL, "call a function by id"},
    {OP_EXTENDED, "break", 31, FORM_EXTENDED, "extended instruction"},
};

struct ExtendedInfo {
  int16_t op;
  const char* name;
  uint8_t type1;  // operand type when one follows (int for pushref), else 15
  const char* meaning;
};

inline constexpr ExtendedInfo kExtendedTable[] = {
    {EXT_CHKINDEX, "chkindex", TYPE_IMMEDIATE, "check the index on the stack top"},
    {EXT_PUSHAF, "pushaf", TYPE_IMMEDIATE, "replace array and index by the element"},
    {EXT_POPAF, "popaf", TYPE_IMMEDIATE, "store into element [index] of a ptr target"},
    {EXT_PUSHAC, "pushac", TYPE_IMMEDIATE, "replace array and index by a ptr to the element"},
    {EXT_SETOWNER, "setowner", TYPE_IMMEDIATE, "pop an int: the current array owner"},
    {EXT_ISSTATICOK, "isstaticok", TYPE_IMMEDIATE, "push 1 when the static struct is set up"},
    {EXT_SETSTATIC, "setstatic", TYPE_IMMEDIATE, "mark the static struct set up"},
    {EXT_SAVEAREF, "savearef", TYPE_IMMEDIATE, "save the element owner"},
    {EXT_RESTOREAREF, "restorearef", TYPE_IMMEDIATE, "restore the element owner"},
    {EXT_ISNULLISH, "isnullish", TYPE_IMMEDIATE, "push 1 for undefined or a null ptr"},
    {EXT_PUSHREF, "pushref", TYPE_INT, "push a ref value from the operand"},
};

// The table row of an opcode byte, or null when the byte is no opcode.
const OpcodeInfo* Opcode_Find(uint8_t opcode);
// The listing name of an extended sub-operation ("break" for any other).
const char* Extended_Name(int32_t op);
// Number of type suffixes the listing prints after the name: 1 when bits 7
// and 5 of the opcode byte are 1 and 0, 2 when both are 0, else none.
constexpr int Opcode_SuffixCount(uint8_t opcode) {
  const bool b7 = (opcode & 0x80) != 0;
  const bool b5 = (opcode & 0x20) != 0;
  if (b7 && !b5) return 1;
  if (!b7 && !b5) return 2;
  return 0;
}
// Writes the listing mnemonic of a word ("push.d", "pop.v.v", "chkindex")
// into out (at most size bytes, terminated); returns out.
char* Instr_FormatMnemonic(uint32_t word, char* out, size_t size);

}  // namespace vm

// The operand size of a type (8, 4 or 0) and the stack width of a type.
uint32_t VM_OperandSize(uint32_t type);
uint32_t VM_StackSlotSize(uint32_t type);
