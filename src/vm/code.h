// Code entries (CCode) and their prepared bytecode (VMBuffer).
//
// A CCode is one code entry of the game: an event's code, a script, or a
// function defined inside a script. Its VMBuffer holds the bytecode and, once
// prepared, a handler per instruction and an index map from byte offsets to
// instruction numbers. Preparation happens once per bytecode block: buffers
// that point at the same block (a script and the functions defined inside it)
// share one handler table and index map through the prepared-code cache.
//
// Invariants of a prepared buffer:
// - index_map[o / 4] is the number of the instruction that starts at byte o,
//   -1 for an operand word; index_map[length / 4] is the instruction count
//   (a branch to the end of the code lands there).
// - handlers[n] is the handler of instruction n; handlers[count] is null.
// - Every branch target and the end of every instruction lie inside the code:
//   preparation gives an instruction that breaks this the malformed-code
//   handler, so the loop itself never checks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "value/rvalue.h"

struct VMExecContext;
class CScriptObject;
struct CompiledRoutineRecord;

// Every instruction handler: (instruction word, stack pointer, address of the
// word after the instruction word, execution context) -> new stack pointer.
using VMHandler = uint8_t* (*)(uint32_t word, uint8_t* sp, const uint8_t* operand,
                               VMExecContext* ctx);

namespace vm {
// The handler table and index map of one bytecode block, shared by every
// buffer that runs it. Freed when the last buffer lets go of it.
struct PreparedCode;
}  // namespace vm

class VMBuffer {
 public:
  VMBuffer() = default;
  virtual ~VMBuffer();
  VMBuffer(const VMBuffer&) = delete;
  VMBuffer& operator=(const VMBuffer&) = delete;

  // Builds or adopts the handler table and index map; idempotent.
  void PrepareInstructions();
  // The first buffer prepared for a bytecode address, or null.
  static VMBuffer* FindPrepared(const uint8_t* bytecode);

  // Prepares the buffer and returns its handler table.
  VMHandler* GetHandlers();
  // The index map (null until prepared).
  int32_t* GetIndexMap() const { return m_indexMap; }
  // Number of instructions (0 until prepared).
  int32_t GetInstructionCount() const;

  // ---- Fields, in declaration order ----------------------------------------
  int32_t m_size = 0;          // length of the bytecode in bytes
  uint16_t m_localsCount = 0;  // newer layout: the entry's locals count
  uint16_t m_argWord = 0;      // newer layout: the entry's argument word
  uint8_t* m_bytecode = nullptr;
  VMHandler* m_handlers = nullptr;         // count + 1 entries, null until prepared
  int32_t* m_indexMap = nullptr;           // length / 4 + 1 entries
  vm::PreparedCode* m_prepared = nullptr;  // the shared record behind the two
  // The interpreter's op table of the block (interpreter_fast_ops.h): count
  // + 1 entries, shared and freed with the two; null until prepared.
  uint8_t* m_fastOps = nullptr;
  // The bytecode block is a memory-manager block made for this buffer (not
  // part of the loaded data); the destructor frees it.
  bool m_ownsBytecode = false;
  // Some instruction of the block may use the running function's locals
  // struct (true until prepared): a run of code whose block has none, and
  // whose entry declares no locals, is given no struct.
  bool m_reachesLocals = true;
};

// A writable bytecode buffer: a VMBuffer whose block comes from the memory
// manager (zero-filled), with a write cursor. Its length field is the
// capacity; the block is freed with the buffer.
class VMWordBuffer : public VMBuffer {
 public:
  explicit VMWordBuffer(int32_t capacity);
  ~VMWordBuffer() override;

  int32_t UsedSize() const { return static_cast<int32_t>(m_cursor - m_bytecode); }
  int32_t RoomLeft() const { return static_cast<int32_t>(m_bytecode + m_size - m_cursor); }
  // Doubles the capacity (copying the used bytes) until n more bytes fit.
  // False when the memory manager cannot supply the block.
  bool EnsureRoom(int32_t n);
  void AppendWords(const uint32_t* words, int32_t n);
  void AppendDouble(double value);  // two words, low half first
  void AppendFloat(float value);    // one word
  void AppendInt(int32_t value);    // one word
  void AppendInt64(int64_t value);  // two words, low half first
  void AppendByte(uint8_t value);   // one word, zero-extended

 private:
  uint8_t* m_cursor = nullptr;
};

// The debug line table of a code entry: pairs {s32 bytecode offset, s32
// source position}.
struct CodeLineTable {
  uint32_t byte_count = 0;
  const uint8_t* pairs = nullptr;
};

class CCode {
 public:
  // Code index i with an optional top bit (the static-struct mark). Links the
  // object at the head of the global list.
  explicit CCode(int32_t code_index);
  virtual ~CCode();
  CCode(const CCode&) = delete;
  CCode& operator=(const CCode&) = delete;

  // ---- Fields, in declaration order ----------------------------------------
  CCode* m_next = nullptr;  // global list of all code objects
  int32_t m_kind = 1;       // 1, 2: execute; 3: yield m_value
  bool m_active = true;
  RValue m_value{};  // the value of a kind-3 entry
  VMBuffer* m_buffer = nullptr;
  CodeLineTable* m_lineTable = nullptr;
  const char* m_source = nullptr;
  const char* m_name = nullptr;
  int32_t m_codeIndex = 0;  // top bit cleared
  const CompiledRoutineRecord* m_native = nullptr;
  bool m_unlisted = false;  // when set, the destructor leaves the list alone
  // Bytecode: the entry offset. Compiled code: 1 for script form, else 0.
  uint32_t m_entryOffset = 0;
  uint32_t m_localsCount = 0;
  int32_t m_argCount = 0;
  uint32_t m_argFlags = 0;  // argument word >> 13, OR the code index's top bit
  CScriptObject* m_staticStruct = nullptr;
  // The instruction index of the entry once a call found that the code can
  // be entered by the interpreter's quick call (prepared, valid entry, no
  // static struct); -1 until then.
  int32_t m_callIndex = -1;
};

// Argument flags (CCode::m_argFlags).
constexpr uint32_t CODE_ARGFLAG_KEEP_LOCALS = 2;       // a method call's locals survive it
constexpr uint32_t CODE_ARGFLAG_NO_LOCALS = 4;         // runs without a locals struct
constexpr uint32_t CODE_ARGFLAG_STATIC = 0x80000000u;  // owns a static struct

// The global list of code objects.
CCode* Code_ListHead();
int32_t Code_ListCount();
// Deletes every listed code object (engine restart, tests).
void Code_DeleteAll();

// ---- Local-name tables --------------------------------------------------------

// One code entry's local names, in table order (null for "no name").
struct CodeLocalNames {
  const char* entry_name = nullptr;
  uint32_t count = 0;
  const char** names = nullptr;
};

// Reads the local-name table at a file offset of the loaded data: a u32 count
// of entries, then per entry {u32 local count n, u32 name offset, n pairs
// {u32 unread word, u32 name offset}}. Returns the offset just past the table,
// or 0 when the table does not lie inside the data (nothing is kept then).
uint32_t Code_LoadLocalNames(uint32_t offset);
int32_t Code_LocalNamesCount();
const CodeLocalNames* Code_GetLocalNames(int32_t index);
void Code_FreeLocalNames();

// Test and restart helper: deletes every code object, the local names, and
// forgets the prepared-code cache (the cache must be empty by then).
void Code_ResetState();
// Number of bytecode blocks in the prepared-code cache.
int32_t Code_PreparedCount();
// Start value: creates the empty prepared-code cache (capacity 8) when it
// does not exist yet (the static start values; first use creates it too).
void Code_InitPreparedCache();
