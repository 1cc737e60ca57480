// The fast loop's inline forms of the instructions typed loops and script
// calls spend their time in (the interpreter loop only, not an interface).
//
// Each form covers exactly the common case of one prepared handler and does
// what that handler does there, touching nothing but the stack items and the
// slot it reads or writes. It returns false, having changed nothing, for
// every other case; the loop then runs the handler itself, which does the
// whole work (reports, references, setters, the slow lookups). So a form may
// be narrower than its handler's own fast path, never wider.
//
// The word patterns below fix the opcode byte and the types, and with them
// the instruction's length. The op table (interpreter_fast_ops.h) gives an
// instruction its inline form only when its word has the form's pattern and
// its prepared handler is the one the form stands for, so a word that
// preparation gave the malformed-code handler never runs inline.
#pragma once

#include <cstdint>
#include <cstring>

#include "value/gc_write_target_stack.h"
#include "value/ref_array.h"
#include "value/rvalue.h"
#include "value/script_object.h"
#include "vm/bytecode.h"
#include "vm/compare_epsilon.h"
#include "vm/interpreter.h"
#include "vm/interpreter_stack.h"
#include "vm/push_pop_internal.h"
#include "vm/variables.h"

namespace vm::fast {

// ---- Word patterns (mask, value) and lengths ------------------------------------

// push.l.v ref (DoPushLocal), push.b.v ref (DoPushBuiltin): 8 bytes.
constexpr uint32_t kVarRefMask = 0xFF0F0000u;
constexpr uint32_t kPushLocalWord = 0xC1050000u;
constexpr uint32_t kPushBuiltinWord = 0xC3050000u;
// push.v ref of an argument (DoPushArgument): 8 bytes.
constexpr uint32_t kPushVariableWord = 0xC0050000u;
// push.i constant (Push): 8 bytes; push.d constant: 12 bytes.
constexpr uint32_t kPushIntWord = 0xC0020000u;
constexpr uint32_t kPushDoubleWord = 0xC0000000u;
// push.i.e imm (DoPushI): 4 bytes.
constexpr uint32_t kOpcodeMask = 0xFF000000u;
constexpr uint32_t kPushImmediateWord = 0x84000000u;
// conv.i.v, mode 0 (DoConvIntToVar): 4 bytes.
constexpr uint32_t kTypedOpMask = 0xFFFF0F00u;
constexpr uint32_t kConvIntToVarWord = 0x07520000u;
// add.i.v, add.v.v, sub.i.v in mode 0 (DoAdd, DoSub): 4 bytes.
constexpr uint32_t kAddIntVarWord = 0x0C520000u;
constexpr uint32_t kAddVarVarWord = 0x0C550000u;
constexpr uint32_t kSubIntVarWord = 0x0D520000u;
// set.i.v with its comparison kind in bits 8-11 (DoSet): 4 bytes.
constexpr uint32_t kSetMask = 0xFFFF0000u;
constexpr uint32_t kSetIntVarWord = 0x15520000u;
// set.v.v, its comparison kind the same way (DoSet): 4 bytes.
constexpr uint32_t kSetVarVarWord = 0x15550000u;
// b, bt, bf (DoBranch, DoBranchTrue, DoBranchFalse): 4 bytes.
constexpr uint32_t kBranchWord = 0xB6000000u;
constexpr uint32_t kBranchTrueWord = 0xB7000000u;
constexpr uint32_t kBranchFalseWord = 0xB8000000u;
// pop.v.v local.ref without index, scope in the word (DoPopLocalFast): 8 bytes.
constexpr uint32_t kPopLocalWord = 0x4555FFF9u;
// call.i id argc (DoCallScriptIndex): 8 bytes.
constexpr uint32_t kCallMask = 0xFFFF0000u;
constexpr uint32_t kCallIntWord = 0xD9020000u;
// ret.v (DoRet): 4 bytes.
constexpr uint32_t kRetVariableWord = 0x9C050000u;
// call.v argc (DoCall): 4 bytes.
constexpr uint32_t kCallVariableWord = 0x99050000u;
// exit, any type (DoExit): 4 bytes.
constexpr uint32_t kExitWord = 0x9D000000u;
// pop.v.v ref (Pop): 8 bytes.
constexpr uint32_t kPopVariableWord = 0x45550000u;
// popz.v (DoPopNull): 4 bytes.
constexpr uint32_t kPopzVariableWord = 0x9E050000u;
// dup.v 0, one variable (DoDup): 4 bytes.
constexpr uint32_t kDupVariableWord = 0x86050000u;

// ---- Slots -------------------------------------------------------------------

// FindOwnSlot with the slot map's first probe inline: the cell of the id
// when it sits in its home slot (the usual case in a small locals map), else
// the general lookup.
inline RValue* OwnSlot(CScriptObject* object, int32_t id) {
  if (object->m_directSlots == nullptr) [[likely]] {
    const CSlotMap* map = object->m_slotMap;
    if (map != nullptr && map->entries != nullptr) [[likely]] {
      const uint32_t hash = CSlotMap::HashKey(id);
      const CSlotMap::Entry& e = map->entries[hash & map->mask];
      if (e.hash == hash && e.key == id) [[likely]]
        return e.value;
    }
  }
  return FindOwnSlot(object, id);
}

// The cells of the running function's locals the inline forms found since
// the loop last ran anything else. The rule that keeps it sound: only a
// handler, a call, a return, a stack move or a resume at a try handler can
// change the running function's locals struct or take a cell out of its slot
// map (inline forms only read and write values in cells that exist), and
// each of those passes through the loop's `load` or its call and return
// switches, which forget every entry. One exception: an inline call of code
// whose op table has no local form, and its inline return, keep the
// caller's entries: no inline form of the callee reads them, and whatever
// else the callee runs forgets them as above. The cache holds the slot map's own
// cells, so everything that reads or lists locals by name (the debugger, the
// collector, closures, error reports) sees every inline write at once: there
// is nothing to write back.
struct LocalCells {
  static constexpr uint32_t kNone = 0xFFFFFFFFu;  // no id (ids have 27 bits)
  struct Entry {
    uint32_t id;
    RValue* cell;
  };
  Entry entries[2];
  void Forget() {
    entries[0].id = kNone;
    entries[1].id = kNone;
  }
};

// The cell of local `id` of the running function (OwnSlot on its locals
// struct), from the cache when it is there; null when the struct or the
// local does not exist. Only cells of a struct with slots (HasSlots) enter
// the cache: a store into a local goes to its cell only then (a struct made
// without slots takes none), so every cell in the cache may be stored into.
inline RValue* LocalCell(LocalCells& cells, const VMExecContext* ctx, uint32_t id) {
  LocalCells::Entry& e = cells.entries[id & 1u];
  if (e.id == id) [[likely]]
    return e.cell;
  CScriptObject* const locals = VM_Locals(ctx);
  if (locals == nullptr) return nullptr;
  RValue* const cell = OwnSlot(locals, static_cast<int32_t>(id));
  if (cell != nullptr && HasSlots(locals)) {
    e.id = id;
    e.cell = cell;
  }
  return cell;
}

// LocalCell for a store: the cell when a store may go into it (the struct
// has slots), else null.
inline RValue* StoreLocalCell(LocalCells& cells, const VMExecContext* ctx, uint32_t id) {
  const LocalCells::Entry& e = cells.entries[id & 1u];
  if (e.id == id) [[likely]]
    return e.cell;
  RValue* const cell = LocalCell(cells, ctx, id);
  return cells.entries[id & 1u].id == id ? cell : nullptr;
}

// ---- Pushes ------------------------------------------------------------------

// A struct value whose copy is the same bits: RValue_CopyRef copies a
// struct's pointer and calls the write barrier for the top write target,
// which does nothing while no write target is pushed.
inline bool BarrierFreeStruct(uint32_t kind) {
  return (kind & KIND_MASK) == VALUE_OBJECT && GC_TopWriteTargetIsNull();
}

// DoPushLocal: a set local; a value with a reference is copied with it
// taken, as the handler copies it.
inline bool PushLocal(const uint8_t* at, uint8_t*& sp, const VMExecContext* ctx,
                      LocalCells& cells) {
  const RValue* slot = LocalCell(cells, ctx, Load_U32(at + 4) & VARREF_ID_MASK);
  if (slot == nullptr) return false;
  const uint32_t kind = slot->kind;
  if ((kind & KIND_MASK) == VALUE_UNSET) return false;
  if (RValue_IsRefKind(kind) && !BarrierFreeStruct(kind)) [[unlikely]] {
    RValue value;
    value.v64 = 0;
    RValue_CopyRef(&value, slot);
    sp -= 16;
    Store_Fields(sp, value.v64, 0, kind);
    return true;
  }
  sp -= 16;
  Store_Fields(sp, slot->v64, 0, kind);
  return true;
}

// DoPushBuiltin: argument0 .. argument15 holding a plain value.
inline bool PushBuiltin(const uint8_t* at, uint8_t*& sp) {
  const int32_t id = static_cast<int32_t>(Load_U32(at + 4) & VARREF_ID_MASK);
  const RValue* arg = ArgumentRowSlot(id);
  if (arg == nullptr || !IsPlainValue(arg->kind)) return false;
  sp -= 16;
  Store_Fields(sp, arg->v64, 0, arg->kind);
  return true;
}

// DoPushArgument: an argument slot of the running function (push.v
// argslot), or argument0 .. argument15 (push.v builtin scope) not taken over
// by a global, holding a plain value; the flags a variable read starts with
// are reset as the handler resets them.
inline bool PushArgument(uint32_t word, const uint8_t* at, uint8_t*& sp, const VMExecContext* ctx) {
  const int32_t id = static_cast<int32_t>(Load_U32(at + 4) & VARREF_ID_MASK);
  const RValue* arg = nullptr;
  if (Instr_Immediate(word) == SCOPE_ARGUMENT_SLOT) {
    if (id < 256 && id < VM_Argc(ctx) && VM_Arguments(ctx) != nullptr) arg = VM_Arguments(ctx) + id;
  } else {
    arg = ArgumentRowSlot(id);
    if (arg != nullptr && Variable_Global_IsMarked(id) != 0) arg = nullptr;
  }
  if (arg == nullptr || !IsPlainValue(arg->kind)) return false;
  Variable_SetNoInstance(false);
  Array_ClearIndexError();
  sp -= 16;
  Store_Fields(sp, arg->v64, 0, arg->kind);
  return true;
}

// Whether the operand of a push.v argslot names a slot the inline forms
// read (0 to 255): the op table gives the argument-slot ops
// (FOP_PUSH_ARGSLOT and the runs that start with one) only to those, and
// every other slot number goes through the handler.
constexpr bool ArgSlotInline(uint32_t operand) { return (operand & VARREF_ID_MASK) < 256; }
// The slot number of the push.v argslot at p, which has an argument-slot op:
// its operand's low byte (ArgSlotInline held when the table was made).
inline uint32_t ArgSlotId(const uint8_t* p) { return p[4]; }

// DoPushArgument of push.v argslot: a slot of the running function's
// argument area holding a plain value. (A running context's argument area is
// never null: it lies directly above its frame.)
inline bool PushArgumentSlot(const uint8_t* at, uint8_t*& sp, const VMExecContext* ctx) {
  const uint32_t id = ArgSlotId(at);
  if (id >= static_cast<uint32_t>(VM_Argc(ctx))) return false;
  const RValue* const arg = VM_Arguments(ctx) + id;
  const uint32_t kind = arg->kind;
  if (!IsPlainValue(kind)) return false;
  Variable_SetNoInstance(false);
  Array_ClearIndexError();
  sp -= 16;
  Store_Fields(sp, arg->v64, 0, kind);
  return true;
}

// ---- Operators -----------------------------------------------------------------

// add.i.v / sub.i.v: a number below an int.
inline bool NumberOverInt(const uint8_t* sp) { return Load_Kind(sp + 4) == VALUE_REAL; }

inline bool AddIntToNumber(uint8_t*& sp) {
  if (!NumberOverInt(sp)) return false;
  const double left = Load_F64(sp + 4);
  const int32_t right = Load_I32(sp);
  sp += 4;
  Store_Real(sp, left + right);
  return true;
}

inline bool SubIntFromNumber(uint8_t*& sp) {
  if (!NumberOverInt(sp)) return false;
  const double left = Load_F64(sp + 4);
  const int32_t right = Load_I32(sp);
  sp += 4;
  Store_Real(sp, left - right);
  return true;
}

// The item Store_Real writes, as a value.
inline RValue RealValue(double d) {
  RValue v;
  std::memcpy(&v.v64, &d, sizeof(d));
  v.flags = 0;
  v.kind = VALUE_REAL;
  return v;
}

// ---- Stores ------------------------------------------------------------------

// DoPopLocalFast: a plain value into an existing local holding a plain
// value, without index.
inline bool PopLocal(const uint8_t* at, uint8_t*& sp, const VMExecContext* ctx,
                     LocalCells& cells) {
  const uint32_t bits = Load_U32(at + 4);
  constexpr uint32_t kForm = VARREF_NO_INDEX | VARREF_SCOPE_IMM;
  if ((bits & kForm) != kForm) return false;
  const uint32_t kind = Load_KindWord(sp);
  if (RValue_IsRefKind(kind) || !HasSlots(VM_Locals(ctx))) return false;
  RValue* slot = LocalCell(cells, ctx, bits & VARREF_ID_MASK);
  if (slot == nullptr || RValue_IsRefKind(slot->kind)) return false;
  slot->v64 = Load_Payload(sp);
  slot->flags = Load_Flags(sp);
  slot->kind = kind;
  sp += 16;
  return true;
}

// The kinds (whole kind words) PopDiscard drops without its handler.
inline bool DiscardsInline(uint32_t kind) {
  return (kind & ~KIND_MASK) == 0 && kind != VALUE_UNSET && kind != VALUE_STRING &&
         kind != VALUE_PTR;
}
// popz.v (DoPopNull) of a set value that holds no reference to release (a
// struct or an array belongs to the collector).
inline bool PopDiscard(uint8_t*& sp) {
  if (!DiscardsInline(Load_KindWord(sp))) return false;
  Store_Undefined(sp);
  sp += 16;
  return true;
}

// ---- Runs ------------------------------------------------------------------------

// The int of the push.i or push.i.e at p (a word the op table matched), and
// that push's length.
inline int32_t IntPushValue(const uint8_t* p, uint32_t* length) {
  const uint32_t word = Load_U32(p);
  if ((word & kOpcodeMask) == kPushImmediateWord) {
    *length = 4;
    return Instr_Immediate(word);
  }
  *length = 8;
  return Load_I32(p + 4);
}

// The cell of the local the push.l.v at p reads, when it holds a number
// (PushLocal would push it and the int op or set after it take it); else
// null.
inline const RValue* RealLocal(const uint8_t* p, const VMExecContext* ctx, LocalCells& cells) {
  const RValue* const slot = LocalCell(cells, ctx, Load_U32(p + 4) & VARREF_ID_MASK);
  if (slot == nullptr || (slot->kind & KIND_MASK) != VALUE_REAL) return nullptr;
  return slot;
}

// The argument slot the push.v argslot at p reads, when it holds a number
// (PushArgumentSlot would push it); else null.
inline const RValue* RealArgumentSlot(const uint8_t* p, const VMExecContext* ctx) {
  const uint32_t id = ArgSlotId(p);
  if (id >= static_cast<uint32_t>(VM_Argc(ctx))) return nullptr;
  const RValue* const arg = VM_Arguments(ctx) + id;
  return arg->kind == VALUE_REAL ? arg : nullptr;
}

// The argument the push.b.v at p reads (argument0 .. argument15), when it
// holds a number (PushBuiltin would push it); else null.
inline const RValue* RealBuiltinArgument(const uint8_t* p) {
  const RValue* const arg = ArgumentRowSlot(static_cast<int32_t>(Load_U32(p + 4) & VARREF_ID_MASK));
  return arg != nullptr && arg->kind == VALUE_REAL ? arg : nullptr;
}

// The cell the pop.v.v local at p stores a number into, when PopLocal would
// store it there; else null. read_cell is the cell LocalCell found for the
// local the push.l.v at read reads: the cell when the pop writes that local.
inline RValue* PlainLocalTarget(const uint8_t* p, const VMExecContext* ctx, LocalCells& cells,
                                const uint8_t* read, const RValue* read_cell) {
  const uint32_t bits = Load_U32(p + 4);
  constexpr uint32_t kForm = VARREF_NO_INDEX | VARREF_SCOPE_IMM;
  if ((bits & kForm) != kForm || !HasSlots(VM_Locals(ctx))) return nullptr;
  const uint32_t id = bits & VARREF_ID_MASK;
  RValue* const slot = id == (Load_U32(read + 4) & VARREF_ID_MASK)
                           ? const_cast<RValue*>(read_cell)
                           : LocalCell(cells, ctx, id);
  if (slot == nullptr || RValue_IsRefKind(slot->kind)) return nullptr;
  return slot;
}

// ---- Branches ------------------------------------------------------------------

// The branch count of DoBranch and its fellows: false when this branch is
// the one that pumps the window messages (the handler then counts it).
inline bool CountBranch() {
  const uint32_t n = g_interp.branches + 1;
  if ((n & 4095u) == 0) [[unlikely]]
    return false;
  g_interp.branches = n;
  return true;
}

}  // namespace vm::fast
