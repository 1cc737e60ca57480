// The fast loop's op table: one byte per instruction of a prepared bytecode
// block, naming the inline form the loop runs for it (interpreter_fast.h),
// or FOP_HANDLER for "call the prepared handler". The entry after the last
// instruction is FOP_END, so that reaching the end of the code (in sequence,
// or by a branch to the end) is one more op.
//
// The table is built with the block's handler table and index map, from the
// same (real) words, and shared and freed with them. An instruction gets an
// inline form only when its prepared handler is the one the form stands for
// and its word has exactly the form's opcode and types (which fix its
// length): a word that preparation gave the malformed-code handler, or any
// form the inline code does not cover, keeps FOP_HANDLER.
#pragma once

#include <cstdint>
#include <cstring>

#include "vm/builtin_variables.h"
#include "vm/code.h"
#include "vm/interpreter.h"

namespace vm {

enum FastOp : uint8_t {
  FOP_HANDLER = 0,  // the prepared handler
  FOP_END,          // the end of the code
  FOP_PUSH_DOUBLE,  // push.d constant (Push), 12 bytes
  // The two int pushes, in this order.
  FOP_PUSH_INT,       // push.i constant (Push), 8 bytes
  FOP_PUSH_IMM,       // push.i.e (DoPushI), 4 bytes
  FOP_PUSH_LOCAL,     // push.l.v (DoPushLocal), 8 bytes
  FOP_PUSH_BUILTIN,   // push.b.v (DoPushBuiltin), 8 bytes
  FOP_PUSH_ARGUMENT,  // push.v of an argument (DoPushArgument), 8 bytes
  FOP_PUSH_ARGSLOT,   // push.v argslot: the same, from the running function's slot
  FOP_POP_LOCAL,      // pop.v.v local, no index (DoPopLocalFast), 8 bytes
  FOP_CONV_INT_VAR,   // conv.i.v (DoConvIntToVar), 4 bytes
  FOP_ADD_VAR_VAR,    // add.v.v (DoAdd), 4 bytes
  // The three ops of a number and an int, in this order (the loop runs an int
  // push together with the one after it).
  FOP_ADD_INT_VAR,  // add.i.v (DoAdd), 4 bytes
  FOP_SUB_INT_VAR,  // sub.i.v (DoSub), 4 bytes
  FOP_SET_INT_VAR,  // set.i.v (DoSet), 4 bytes
  FOP_SET_VAR_VAR,  // set.v.v (DoSet), 4 bytes
  FOP_B,            // b (DoBranch), 4 bytes
  FOP_BT,           // bt (DoBranchTrue), 4 bytes
  FOP_BF,           // bf (DoBranchFalse), 4 bytes
  FOP_CALL_SCRIPT,  // call.i of a script id (DoCallScriptIndex), 8 bytes
  FOP_RET_VAR,      // ret.v (DoRet), 4 bytes
  FOP_CALL_VALUE,   // call.v argc (DoCall), 4 bytes
  FOP_EXIT,         // exit (DoExit), 4 bytes
  // Member reads and writes (Push, Pop), 8 bytes, of an operand in the
  // inline form (no index, the scope in the word, not a write reference),
  // one op for each scope.
  FOP_PUSH_SELF_MEMBER,   // push.v self.x
  FOP_PUSH_OTHER_MEMBER,  // push.v other.x
  FOP_PUSH_TOP_MEMBER,    // push.v stacktop.x
  FOP_POP_SELF_MEMBER,    // pop.v.v self.x
  FOP_POP_OTHER_MEMBER,   // pop.v.v other.x
  FOP_POPZ_VAR,     // popz.v (DoPopNull), 4 bytes
  FOP_DUP_VAR,      // dup.v 0 (DoDup), 4 bytes
  // Runs of instructions the compiler lays out for counters and loop tests,
  // run as one op (FastOps_Build gives the op to the run's first
  // instruction; the others keep their own ops, so a branch into the run
  // still finds them). An int push is push.i or push.i.e, an int op add.i.v
  // or sub.i.v. When the values are not the plain numbers the op stands
  // for, it runs its first instruction's op instead.
  FOP_INT_REAL,           // int push, conv.i.v: the number pushed
  FOP_LOCAL_INT_OP,       // push.l.v, int push, int op: the result pushed
  FOP_ARGSLOT_INT_OP,     // push.v argslot, int push, int op: the result pushed
  FOP_LOCAL_INT_OP_POP,   // push.l.v, int push, int op, pop.v.v local: stored
  FOP_LOCAL_SET_BRANCH,   // push.l.v, int push, set.i.v, bt or bf
  FOP_ARGSLOT_SET_BRANCH, // push.v argslot, int push, set.i.v, bt or bf
  FOP_ARGSLOT_ADD,        // push.v argslot, add.v.v: the sum left on top
  FOP_ARGSLOT_RET,        // push.v argslot, ret.v: the argument returned
  // dup.v 0, push.v stacktop.x, call.v: the compiler's o.x(...), the member
  // of the value on top called with that value as self (the copy and the
  // member's value are not pushed when the call runs inline)
  FOP_MEMBER_CALL,
  // The same three of push.b.v argument0 .. argument15.
  FOP_BUILTIN_INT_OP,      // push.b.v, int push, int op: the result pushed
  FOP_BUILTIN_SET_BRANCH,  // push.b.v, int push, set.i.v, bt or bf
  FOP_BUILTIN_RET,         // push.b.v, ret.v: the argument returned
  // A loop's latch: the counter update of a local (FOP_LOCAL_INT_OP_POP
  // writing the local it reads), the b after it, and the loop test the b
  // goes to (an FOP_LOCAL_SET_BRANCH), run as one op from its LatchSite.
  // It never stops halfway in a way one-by-one running would not: where
  // the b or the test cannot run inline, it goes on at that instruction.
  FOP_LOOP_LATCH,
  // Two to kConstantRunMax FOP_INT_REAL runs one after another (the
  // compiler's constant arguments of a call, the items of a literal): their
  // numbers pushed at once from the table's ConstantRun. The FOP_INT_REAL
  // entries after the first keep their op, so a branch into the run finds it.
  FOP_CONSTANT_RUN,
  // Member runs of self (each also runs its first instruction's op when
  // self is no instance or a row is not the kind the run stands for):
  // push.v self.b, push.v self.c, add.v.v, pop.v.v self.a: the sum stored
  FOP_SELF_SUM_POP,
  // push.v self.x, push.b.v, set.v.v, bt or bf: the member against the
  // number a row that acts on no instance gives, and the branch on it (the
  // table gives the op only when the set's comparison is one of the six)
  FOP_SELF_BOUND_BRANCH,
  // call.i of the built-in that calls the script its first argument names
  // (VM_SetScriptCallBuiltin), 8 bytes: with a whole number naming a script
  // that can take the quick call on top, the script entered as a direct
  // call of it with the other arguments; anything else runs the built-in.
  FOP_CALL_BUILTIN_SCRIPT,
  // call.i of any other built-in (DoCallBuiltin), 8 bytes: the call as its
  // handler makes it, the loop going on at the next instruction without
  // loading its registers back when the built-in left the position as it was.
  FOP_CALL_BUILTIN,
  FOP_COUNT,
};

// ---- The words beside the table ----------------------------------------------
//
// One 32-bit word per entry lies below the table (below its flag byte), in
// reverse order: the word of entry i at ops - 5 - 4 * i, so that the loop
// finds it from its two registers (the table and the op) without a load.
// It holds what the loop would otherwise decode again every time the op runs:
//   FOP_B, FOP_BT, FOP_BF: the target's instruction number minus the
//     branch's own (preparation checked the target: an instruction start or
//     the end);
//   FOP_CALL_SCRIPT: the distance in bytes from the table up to the
//     instruction's call site (CallSite), which lies past the table's end;
//   FOP_LOOP_LATCH: the same, up to its LatchSite;
//   FOP_CONSTANT_RUN: the same, up to its ConstantRun;
//   FOP_LOCAL_SET_BRANCH, FOP_ARGSLOT_SET_BRANCH, FOP_BUILTIN_SET_BRANCH:
//     the same, up to its TestSite;
//   FOP_SELF_SUM_POP, FOP_SELF_BOUND_BRANCH: the same, up to its
//     SelfRowSite;
//   FOP_ARGSLOT_INT_OP, FOP_BUILTIN_INT_OP: the run's int operand decoded
//     (IntOpWord);
//   every other op: 0.
inline int32_t FastOps_Word(const uint8_t* ops, const uint8_t* op) {
  // ops - 5 - 4 * (op - ops), formed as 5 * ops - 4 * op - 5 (two address
  // computations rather than four steps).
  const uintptr_t at =
      5 * reinterpret_cast<uintptr_t>(ops) - 4 * reinterpret_cast<uintptr_t>(op) - 5;
  int32_t word;
  std::memcpy(&word, reinterpret_cast<const void*>(at), 4);
  return word;
}

// The word of an int-op run (push, int push, add.i.v or sub.i.v): the int
// k added (a sub.i.v's negated: x - k and x + -k are the same number for
// every k but 0, whose runs the table does not make for sub.i.v) times 2,
// plus 1 when the int push is push.i (8 bytes) rather than push.i.e. The
// table makes the run only for an added int in [-2^30, 2^30).
constexpr int64_t kIntOpWordLimit = int64_t{1} << 30;
inline int32_t IntOpWordAdded(int32_t word) { return word >> 1; }
inline uint32_t IntOpWordPushLength(int32_t word) { return 4 + 4 * (static_cast<uint32_t>(word) & 1u); }

// The call site of a call.i with op FOP_CALL_SCRIPT: what its last call
// found about the script it calls, so that the next call skips the script
// table and the callee's checks. It is valid while the code epoch it was
// filled at (Code_Epoch) stands: creating or deleting a code object,
// preparing or freeing a buffer and every change of the script table move
// the epoch, so a replaced code, a redefined or removed script, or a
// reloaded table refills it. The prepared block's sites are shared by every
// buffer of the same bytecode (the call's script id and argument count are
// in the bytecode).
struct CallSite {
  // The epoch it was filled at with a callee (the loop's one test of the
  // site before entering it); 0: never, or no callee at the last fill.
  uint64_t epoch;
  uint64_t filled;  // the epoch of the last fill, with or without a callee; 0: never
  // The callee (null: the call takes the general path at the epoch `filled`:
  // an extension, a missing script, code that cannot take the quick call,
  // more declared arguments than the call passes, a trace on).
  CCode* code;
  const uint8_t* bytecode;  // the callee's bytecode
  const uint8_t* ops;       // its op table (never null when code is set)
  uint32_t entry_offset;    // its entry
  int32_t entry_index;      // the entry's instruction number
  uint32_t locals_count;    // the size of a new locals struct
  bool no_locals;           // flag 4: runs without a locals struct
  bool local_cells;         // its table has local forms (FastOps_UseLocalCells)
  bool plain;               // no_locals and not local_cells: the call's one test of both
  // The way back to the instruction after the call, made with the table:
  // the loop's inline call links the callee's frame to it (kFrameSiteReturn)
  // rather than writing the way back into the frame.
  VMReturnPoint way_back;
};

// The call site of the FOP_CALL_SCRIPT entry at op.
inline CallSite* FastOps_CallSite(const uint8_t* ops, const uint8_t* op) {
  return reinterpret_cast<CallSite*>(const_cast<uint8_t*>(ops) + FastOps_Word(ops, op));
}

// What a loop latch (FOP_LOOP_LATCH) runs, decoded from its instructions
// when the table was made, so that a turn reads no instruction word:
//   latch: push.l.v a ; int push k ; add.i.v or sub.i.v ; pop.v.v local.a ; b test
//   test:  push.l.v t ; int push n ; set.i.v kind ; bt or bf exit
//   body:  ...
// Positions are instructions of the bytecode the table was made from (every
// buffer that shares the table runs that bytecode) and entries of the table.
struct LatchSite {
  // k as a number, negated for sub.i.v (x - k and x + -k are the same
  // number: a subtraction is the addition of the negated operand).
  double step;
  double limit;       // n as a number
  uint32_t counter;   // a's id
  // The byte offset of a's entry in the loop's local cells
  // (fast::LocalCells::entries[a & 1]).
  uint32_t counter_entry;
  uint32_t tested;    // t's id
  uint32_t kind;      // the comparison, 1 lt .. 6 gt
  bool taken_on;      // the test's branch is taken on this result (bt true, bf false)
  bool same;          // t is a: the test reads the number the update wrote
  const uint8_t* b;   // the b
  const uint8_t* test;  // the test (the b's target) and its entry
  const uint8_t* test_op;
  const uint8_t* branch;  // the test's bt or bf
  const uint8_t* body;    // the instruction after it and its entry
  const uint8_t* body_op;
  const uint8_t* exit;  // the branch's target and its entry
  const uint8_t* exit_op;
};

// The latch site of the FOP_LOOP_LATCH entry at op.
inline const LatchSite* FastOps_Latch(const uint8_t* ops, const uint8_t* op) {
  return reinterpret_cast<const LatchSite*>(ops + FastOps_Word(ops, op));
}

// What the loop test of a FOP_LOCAL_SET_BRANCH, FOP_ARGSLOT_SET_BRANCH or
// FOP_BUILTIN_SET_BRANCH (a push, an int push n, set.i.v kind, bt or bf)
// decides with, decoded from its instructions when the table was made: the
// table gives an entry one of these ops only when the set's comparison is
// one of the six the loop runs inline.
struct TestSite {
  double limit;          // n as a number
  uint32_t kind;         // the comparison, 1 lt .. 6 gt
  bool taken_on;         // the branch is taken on this result (bt true, bf false)
  const uint8_t* branch;  // the bt or bf
  const uint8_t* next;    // the instruction after it and its entry
  const uint8_t* next_op;
  const uint8_t* target;  // the branch's target and its entry
  const uint8_t* target_op;
};

// The test site of a set-and-branch entry at op.
inline const TestSite* FastOps_Test(const uint8_t* ops, const uint8_t* op) {
  return reinterpret_cast<const TestSite*>(ops + FastOps_Word(ops, op));
}

// What a member run of self (FOP_SELF_SUM_POP, FOP_SELF_BOUND_BRANCH) takes
// from the built-in rows of its members, so that a turn tests none of them:
// filled from the rows at the run's first turn and again at the first turn
// after any change of the rows (the table's epoch, Variable_BuiltIn_Epoch);
// the comparison, the branch's kind and its target are the instructions'
// own, decoded when the table was made. A site whose rows do not fit the run
// keeps the epoch 0 (it is filled again at every turn, which then goes the
// run's first instruction's way). The sites lie in their entries' order.
//   FOP_SELF_SUM_POP (push.v self.b, push.v self.c, add.v.v, pop.v.v self.a):
//     first and second the float fields of b's and c's rows, store a's
//     store of reals.
//   FOP_SELF_BOUND_BRANCH (push.v self.x, push.b.v g, set.v.v, bt or bf):
//     first the float field of x's row; g's read of its number, `read`, and
//     its spelled-out form, `field` (pointer_at null: read is called).
struct SelfRowSite {
  uint32_t epoch;  // the rows' epoch it was filled at; 0: never filled
  int32_t first;
  int32_t second;
  uint32_t kind;     // FOP_SELF_BOUND_BRANCH: the comparison, 1 lt .. 6 gt
  bool taken_on;     // and the branch is taken on this result (bt true)
  const uint8_t* target;     // and the branch's target and its entry
  const uint8_t* target_op;
  BuiltInRealSetter store;
  BuiltInRealGetter read;
  BuiltInIntFieldRead field;
};

// The site of the member run of self at op.
inline SelfRowSite* FastOps_SelfRow(const uint8_t* ops, const uint8_t* op) {
  return reinterpret_cast<SelfRowSite*>(const_cast<uint8_t*>(ops) + FastOps_Word(ops, op));
}

// Fills the site of the member run of self at `ip` (its first instruction),
// whose op is `op`, from the rows as they stand: true, and the site holds
// the rows' epoch, when they fit the run; else false and the epoch 0.
bool FastOps_FillSelfRow(SelfRowSite* site, const uint8_t* ip, uint8_t op);

// What a FOP_CONSTANT_RUN pushes, decoded from its instructions when the
// table was made: `count` pairs of an int push and conv.i.v, each pushing
// its int as a number.
constexpr uint32_t kConstantRunMax = 8;
struct ConstantRun {
  uint32_t count;  // the pairs, 2 .. kConstantRunMax
  uint32_t bytes;  // the run's length in bytes
  uint32_t last;   // the byte offset of its last instruction (the last conv.i.v)
  double values[kConstantRunMax];  // the numbers in the order they are pushed
};

// The constant run of the FOP_CONSTANT_RUN entry at op.
inline const ConstantRun* FastOps_ConstantRun(const uint8_t* ops, const uint8_t* op) {
  return reinterpret_cast<const ConstantRun*>(ops + FastOps_Word(ops, op));
}

// The op of one instruction: its real word, its operand word (null when the
// instruction has none or it lies past the code's end) and its prepared
// handler.
FastOp FastOp_For(uint32_t word, const uint8_t* operand, VMHandler handler);

// The op of the run of instructions starting at ops[0], from the single
// ops of the instructions there (an op table, FOP_END last); ops[0] itself
// when no run starts there.
FastOp FastOp_ForRun(const uint8_t* ops);

// The op table of a block: `count` instructions in `length` bytes of code
// (the real words, as preparation read them) with their handlers; count + 1
// entries, the last FOP_END. Null when no memory could be had. The byte
// before the table tells whether any op of it reads or writes a local
// through the loop's local cells (FastOps_UseLocalCells).
// index_map is the block's (every branch target the handlers kept is an
// instruction start or the end); the words beside the table, the call
// sites (zeroed: never filled), the latch sites, the constant runs, the
// test sites and the sites of the member runs of self (never filled) are
// made with it.
uint8_t* FastOps_Build(const uint8_t* code, int32_t length, const VMHandler* handlers,
                       const int32_t* index_map, int32_t count);
// Frees a table of `count` instructions.
void FastOps_Free(uint8_t* ops, int32_t count);

// True when an op of the table is one of the local forms that find cells of
// the running function's locals (push.l.v, pop.v.v local and the runs that
// start with them); code without them leaves its caller's cells alone.
inline bool FastOps_UseLocalCells(const uint8_t* ops) { return ops[-1] != 0; }

}  // namespace vm
