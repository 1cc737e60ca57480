// Decoding: the handler table and index map of a bytecode block, built once
// and shared through the prepared-code cache, and the check that makes the
// interpreter loop safe without tests of its own.
#include <cstring>

#include "core/hash_map.h"
#include "core/memory_manager.h"
#include "vm/bytecode.h"
#include "vm/code.h"
#include "vm/code_epoch.h"
#include "vm/debug_support.h"
#include "vm/handlers.h"
#include "vm/interpreter_fast_ops.h"
#include "vm/interpreter_stack.h"

namespace vm {

const VMHandler kHandlerTable[32] = {
    Push,   DoPushLocal, DoPushGlobal, DoPushBuiltin, DoPushI, Pop,       DoDup,
    DoConv, DoMul,       DoDiv,        DoRem,         DoMod,   DoAdd,     DoSub,
    DoAnd,  DoOr,        DoXor,        DoNeg,         DoNot,   DoShl,     DoShr,
    DoSet,  DoBranch,    DoBranchTrue, DoBranchFalse, DoCall,  DoPushEnv, DoPopEnv,
    DoRet,  DoExit,      DoPopNull,    DoPopNull,
};

// One bytecode block's tables. The cache keeps the record while any buffer
// uses it; the last buffer to let go frees the tables and the cache entry, so
// no buffer ever runs freed tables and a new block at a reused address is
// decoded afresh.
struct PreparedCode {
  const uint8_t* bytecode = nullptr;
  int32_t length = 0;
  VMBuffer* first = nullptr;  // the first buffer prepared (null once deleted)
  VMHandler* handlers = nullptr;
  int32_t* index_map = nullptr;
  uint8_t* fast_ops = nullptr;  // the interpreter's op table
  int32_t count = 0;
  int32_t users = 0;
  bool cached = false;  // entered in the cache (false for a length mismatch)
  bool reaches_locals = true;  // some instruction may use the running function's locals
};

namespace {

// Key: the bytecode address; hash = low 32 bits + 1.
struct BytecodeAddressHash {
  static uint32_t Hash(const uint8_t* p) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)) + 1u;
  }
};
using PreparedCache = CHashMap<const uint8_t*, PreparedCode*, BytecodeAddressHash>;

struct PrepareState {
  PreparedCache* cache = nullptr;
};
PrepareState g_prepare;

PreparedCache& Cache() {
  if (g_prepare.cache == nullptr) g_prepare.cache = new PreparedCache(8);
  return *g_prepare.cache;
}

// Handler numbers whose bits 0-22 are a branch offset.
bool IsBranchHandler(uint32_t word) {
  switch (Instr_Handler(word)) {
    case H_B:
    case H_BT:
    case H_BF:
    case H_PUSHENV:
      return true;
    case H_POPENV:
      return ((word >> 16) & 0xFFu) != 0xF0u;  // the early-leave form does not jump
    default:
      return false;
  }
}

// Handlers that read an operand the word does not carry.
bool OperandMissing(uint32_t word) {
  if (Instr_HasOperand(word)) return false;
  const uint32_t type1 = Instr_Type1(word);
  switch (Instr_Handler(word)) {
    case H_PUSH:
      return type1 < TYPE_NONE && type1 != TYPE_VARIABLE;  // a constant without its bytes
    case H_PUSHLOC:
    case H_PUSHGLB:
    case H_PUSHBLTN:
      return true;
    case H_CALL:
      return type1 == TYPE_INT;
    default:
      return false;
  }
}

// Whether the instruction may read or write the running function's locals
// struct: a local push, or a variable reference whose scope is the locals
// (local, local-or-self, an argument slot of an enclosing function) or comes
// from the stack. Every other scope reaches self, other, globals, built-ins,
// instances, structs on the stack, the arguments or the static struct.
bool ReachesLocals(uint32_t word, const uint8_t* operand, bool complete) {
  const uint32_t handler = Instr_Handler(word);
  if (handler == H_PUSHLOC) return true;
  const uint32_t type1 = Instr_Type1(word);
  const bool reference = (handler == H_PUSH && type1 == TYPE_VARIABLE) ||
                         (handler == H_POP && (type1 == TYPE_VARIABLE || type1 == TYPE_INT));
  if (!reference) return false;
  int32_t scope = Instr_Immediate(word);
  int32_t id = -1;
  if (Instr_HasOperand(word)) {
    if (!complete) return true;
    const uint32_t bits = Load_U32(operand);
    if ((bits & VARREF_SCOPE_IMM) == 0) return true;
    if ((bits & VARREF_PLUS_ID) != 0) scope += 100000;
    id = static_cast<int32_t>(bits & VARREF_ID_MASK);
  }
  switch (scope) {
    case SCOPE_LOCAL:
    case SCOPE_LOCAL_OR_SELF:
      return true;
    case SCOPE_ARGUMENT_SLOT:
      return id < 0 || ((id >> 8) & 0xFF) != 0;
    default:
      return false;
  }
}

VMHandler ChooseHandler(uint32_t word, const uint8_t* operand, bool has_operand) {
  const uint32_t handler = Instr_Handler(word);
  if (OperandMissing(word)) return DoMalformed;
  switch (handler) {
    case H_PUSH:
      if (Instr_Type1(word) == TYPE_VARIABLE && Instr_HasOperand(word) && has_operand &&
          (Instr_Immediate(word) == SCOPE_BUILTIN || Instr_Immediate(word) == SCOPE_ARGUMENT_SLOT)) {
        const uint32_t bits = Load_U32(operand);
        const uint32_t form = VARREF_NO_INDEX | VARREF_WRITE_REF | VARREF_SCOPE_IMM | VARREF_PLUS_ID;
        if ((bits & form) == (VARREF_NO_INDEX | VARREF_SCOPE_IMM)) return DoPushArgument;
      }
      break;
    case H_POP:
      if (Instr_Type1(word) == TYPE_VARIABLE && Instr_Type2(word) == TYPE_VARIABLE &&
          Instr_Immediate(word) == SCOPE_LOCAL && Instr_HasOperand(word) && has_operand) {
        return DoPopLocalFast;
      }
      break;
    case H_CONV:
      if ((word & 0x0F00u) == 0 && ((word >> 16) & 0xFFu) == 0x52u) return DoConvIntToVar;
      break;
    case H_CALL:
      if (Instr_Type1(word) == TYPE_INT && Instr_HasOperand(word) && has_operand) {
        const int32_t id = Load_I32(operand);
        if (id >= kScriptIdBase && id <= kExtensionIdBase && id != kScriptIdFromStack) {
          return DoCallScriptIndex;
        }
        if (id >= 0 && id < kScriptIdBase) return DoCallBuiltin;
      }
      break;
    default:
      break;
  }
  return kHandlerTable[handler];
}

// Builds the tables of a block (from the real words where breakpoints are
// patched in). Every instruction whose operand runs past
// the end, and every branch whose target is not an instruction start or the
// end, gets the malformed-code handler.
bool Build(PreparedCode* p, const uint8_t* code, int32_t size) {
  const int32_t length = size & ~3;  // a trailing partial word is never run
  int32_t count = 0;
  for (int32_t o = 0; o < length;) {
    ++count;
    o += static_cast<int32_t>(Instr_Length(Breakpoint_RealWord(code + o)));
  }
  const int32_t words = length / 4;
  p->handlers = static_cast<VMHandler*>(MemoryManager::Alloc(
      sizeof(VMHandler) * static_cast<size_t>(count + 1), __FILE__, __LINE__, true));
  p->index_map = static_cast<int32_t*>(MemoryManager::Alloc(
      sizeof(int32_t) * static_cast<size_t>(words + 1), __FILE__, __LINE__, true));
  if (p->handlers == nullptr || p->index_map == nullptr) {
    MemoryManager::Free(p->handlers);
    MemoryManager::Free(p->index_map);
    p->handlers = nullptr;
    p->index_map = nullptr;
    return false;
  }
  for (int32_t i = 0; i < words; ++i) p->index_map[i] = -1;
  p->index_map[words] = count;
  p->count = count;

  int32_t n = 0;
  bool reaches_locals = false;
  for (int32_t o = 0; o < length; ++n) {
    const uint32_t word = Breakpoint_RealWord(code + o);
    const int32_t len = static_cast<int32_t>(Instr_Length(word));
    const bool complete = o + len <= length;
    p->index_map[o / 4] = n;
    p->handlers[n] = complete ? ChooseHandler(word, code + o + 4, complete) : DoMalformed;
    if (!reaches_locals) reaches_locals = ReachesLocals(word, code + o + 4, complete);
    o += len;
  }
  p->reaches_locals = reaches_locals;
  // Branch targets, now that every instruction start is known.
  n = 0;
  for (int32_t o = 0; o < length; ++n) {
    const uint32_t word = Breakpoint_RealWord(code + o);
    if (IsBranchHandler(word) && p->handlers[n] != DoMalformed) {
      const int64_t target = int64_t{o} + 4 * int64_t{Instr_BranchWords(word)};
      const bool ok =
          target >= 0 && target <= length && (target == length || p->index_map[target / 4] >= 0);
      if (!ok) p->handlers[n] = DoMalformed;
    }
    o += static_cast<int32_t>(Instr_Length(word));
  }
  p->fast_ops = FastOps_Build(code, length, p->handlers, p->index_map, count);
  if (p->fast_ops == nullptr) {
    MemoryManager::Free(p->handlers);
    MemoryManager::Free(p->index_map);
    p->handlers = nullptr;
    p->index_map = nullptr;
    return false;
  }
  p->length = size;
  p->bytecode = code;
  return true;
}

void Release(PreparedCode* p) {
  if (p == nullptr || --p->users > 0) return;
  if (p->cached) Cache().Remove(p->bytecode);
  MemoryManager::Free(p->handlers);
  MemoryManager::Free(p->index_map);
  FastOps_Free(p->fast_ops, p->count);
  delete p;
}

}  // namespace

}  // namespace vm

void VMBuffer::PrepareInstructions() {
  if (m_handlers != nullptr) return;
  if (m_bytecode == nullptr || m_size <= 0) return;
  Code_NoteChange();
  vm::PreparedCache& cache = vm::Cache();
  if (auto* entry = cache.Find(m_bytecode)) {
    vm::PreparedCode* p = entry->value;
    if (p->length == m_size) {
      ++p->users;
      m_prepared = p;
      m_handlers = p->handlers;
      m_indexMap = p->index_map;
      m_fastOps = p->fast_ops;
      m_reachesLocals = p->reaches_locals;
      return;
    }
  }
  auto* p = new vm::PreparedCode();
  if (!vm::Build(p, m_bytecode, m_size)) {
    delete p;
    return;
  }
  p->first = this;
  p->users = 1;
  // A block already cached with another length keeps its entry; this buffer's
  // tables stay private to it.
  if (cache.Find(m_bytecode) == nullptr) {
    cache.Insert(m_bytecode, p);
    p->cached = true;
  }
  m_prepared = p;
  m_handlers = p->handlers;
  m_indexMap = p->index_map;
  m_fastOps = p->fast_ops;
  m_reachesLocals = p->reaches_locals;
}

VMBuffer* VMBuffer::FindPrepared(const uint8_t* bytecode) {
  if (vm::g_prepare.cache == nullptr) return nullptr;
  auto* entry = vm::g_prepare.cache->Find(bytecode);
  return entry != nullptr ? entry->value->first : nullptr;
}

VMHandler* VMBuffer::GetHandlers() {
  PrepareInstructions();
  return m_handlers;
}

int32_t VMBuffer::GetInstructionCount() const {
  return m_prepared != nullptr ? m_prepared->count : 0;
}

VMBuffer::~VMBuffer() {
  Code_NoteChange();
  if (m_prepared != nullptr) {
    if (m_prepared->first == this) m_prepared->first = nullptr;
    vm::Release(m_prepared);
  }
  m_prepared = nullptr;
  m_handlers = nullptr;
  m_indexMap = nullptr;
  m_fastOps = nullptr;
  // A block made for this buffer (outside the loaded data) is freed with it.
  if (m_ownsBytecode) MemoryManager::Free(m_bytecode);
  m_bytecode = nullptr;
}

int32_t Code_PreparedCount() {
  return vm::g_prepare.cache != nullptr ? static_cast<int32_t>(vm::g_prepare.cache->count) : 0;
}

void Code_InitPreparedCache() { vm::Cache(); }

void Code_ResetState() {
  Code_DeleteAll();
  Code_FreeLocalNames();
  if (vm::g_prepare.cache != nullptr && vm::g_prepare.cache->count == 0) {
    delete vm::g_prepare.cache;
    vm::g_prepare.cache = nullptr;
  }
}
