// Code objects, the word buffer, and the local-name tables of the data file.
#include "vm/code.h"

#include <cstring>
#include <new>

#include "core/memory_manager.h"
#include "vm/code_epoch.h"
#include "vm/code_load_state.h"

namespace vm {
uint64_t g_code_epoch = 1;  // 0 is the mark of a call site never filled
}  // namespace vm

namespace {

// The global list of code objects and the local-name records.
struct CodeState {
  CCode* head = nullptr;
  int32_t count = 0;
  CodeLocalNames* local_names = nullptr;
  int32_t local_names_count = 0;
};
CodeState g_code;

bool StartsWith(const char* text, const char* prefix) {
  return text != nullptr && std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

const char kEmptyText[] = "";

// Fills the fields the data file's entry header gives (bytecode form).
void ReadEntry(CCode* code, int32_t index) {
  const CodeLoadState& s = CodeLoad_State();
  // The buffer is attached before the first read, so an early return still leaves the code object
  // with an empty buffer, which its destructor deletes and Code_Execute skips.
  VMBuffer* buffer = new VMBuffer();
  code->m_buffer = buffer;

  uint32_t entry = 0;
  uint32_t name_offset = 0;
  uint32_t length = 0;
  if (!CodeLoad_CodeEntryOffset(index, &entry) || !CodeLoad_ReadU32(entry, &name_offset) ||
      !CodeLoad_ReadU32(uint64_t{entry} + 4, &length)) {
    return;  // an entry outside the data: no name, no bytecode
  }
  code->m_name = name_offset != 0 ? CodeLoad_TextAt(name_offset) : nullptr;
  if (index < s.source_count && s.sources != nullptr) code->m_source = s.sources[index];

  uint64_t bytecode = uint64_t{entry} + 8;
  if (s.newer_layout) {
    uint16_t locals = 0;
    uint16_t arg_word = 0;
    int32_t relative = 0;
    uint32_t entry_offset = 0;
    if (!CodeLoad_ReadU16(uint64_t{entry} + 8, &locals) ||
        !CodeLoad_ReadU16(uint64_t{entry} + 10, &arg_word) ||
        !CodeLoad_ReadS32(uint64_t{entry} + 12, &relative) ||
        !CodeLoad_ReadU32(uint64_t{entry} + 16, &entry_offset)) {
      return;
    }
    // The signed distance counts from its own field at entry + 12, so the bytecode may lie before
    // the entry: entry 1000 with relative -200 gives 812.
    bytecode = static_cast<uint64_t>(static_cast<int64_t>(entry) + 12 + relative);
    buffer->m_localsCount = locals;
    buffer->m_argWord = arg_word;
    code->m_localsCount = locals;
    code->m_entryOffset = entry_offset;
    // The low 13 bits are the argument count and the top 3 are flags: 0x4002 gives 2 arguments and
    // flag value 2, CODE_ARGFLAG_KEEP_LOCALS.
    code->m_argCount = arg_word & 0x1FFF;
    // The OR keeps the static-struct bit, which the constructor stored before calling ReadEntry.
    code->m_argFlags |= static_cast<uint32_t>(arg_word) >> 13;
  }
  // Bytecode that does not lie inside the data is left out: the code object
  // then has a buffer of length 0, which runs nothing.
  if (length > 0x7FFFFFFFu || !CodeLoad_Contains(bytecode, length)) return;
  // Points into the loaded data without copying it, so that data must outlive the buffer;
  // m_ownsBytecode stays false.
  buffer->m_bytecode = s.base + bytecode;
  buffer->m_size = static_cast<int32_t>(length);

  // The debug line table, when the debug data maps this index to one.
  if (s.debug_index != nullptr && index < s.debug_index_count && s.line_tables != nullptr) {
    const int32_t d = s.debug_index[index];
    if (d >= 0 && d < s.line_table_count && s.line_tables[d] != nullptr) {
      uint32_t words = 0;
      std::memcpy(&words, s.line_tables[d], 4);
      // The leading word counts 32-bit words, not pairs: 6 gives 24 bytes, or three pairs. Only
      // the small record is owned here; its pairs pointer leads into the debug data.
      code->m_lineTable = new CodeLineTable{4u * words, s.line_tables[d] + 4};
    }
  }
}

}  // namespace

CCode::CCode(int32_t code_index) {
  Code_NoteChange();
  const uint32_t raw = static_cast<uint32_t>(code_index);
  // Unsigned masks split the argument: 0x80000005 becomes index 5 with CODE_ARGFLAG_STATIC set.
  // The index is then never negative, so the checks below need to test only the upper bound.
  m_codeIndex = static_cast<int32_t>(raw & 0x7FFFFFFFu);
  m_argFlags = raw & 0x80000000u;
  RValue_SetUnset(&m_value);

  const CodeLoadState& s = CodeLoad_State();
  if (s.compiled_code) {
    m_source = kEmptyText;
    if (s.routines != nullptr && m_codeIndex < s.routine_count) {
      m_native = &s.routines[m_codeIndex];
      m_name = m_native->name;
      m_entryOffset =
          (StartsWith(m_name, "zav_Script") || StartsWith(m_name, "zav_GlobalScript")) ? 1 : 0;
    }
  } else if (m_codeIndex < s.code_count) {
    ReadEntry(this, m_codeIndex);
  } else {
    m_source = kEmptyText;
  }

  m_kind = 1;
  m_active = true;
  m_next = g_code.head;
  g_code.head = this;
  ++g_code.count;
}

CCode::~CCode() {
  Code_NoteChange();
  if (!m_unlisted) {
    // Steps through the addresses of the links, so the head is unlinked in the same way as a later
    // object. The search takes time in proportion to the list's length.
    for (CCode** link = &g_code.head; *link != nullptr; link = &(*link)->m_next) {
      if (*link == this) {
        *link = m_next;
        --g_code.count;
        break;
      }
    }
  }
  delete m_buffer;
  delete m_lineTable;
}

CCode* Code_ListHead() { return g_code.head; }
int32_t Code_ListCount() { return g_code.count; }

// Each delete unlinks the current head, which is what moves the loop on; it relies on listed
// objects keeping m_unlisted false.
void Code_DeleteAll() {
  while (g_code.head != nullptr) delete g_code.head;
}

// ---- Word buffer ----------------------------------------------------------------

VMWordBuffer::VMWordBuffer(int32_t capacity) {
  // The minimum also lets EnsureRoom's doubling work, since it could not grow from 0.
  if (capacity < 16) capacity = 16;
  m_bytecode = static_cast<uint8_t*>(::operator new(static_cast<size_t>(capacity)));
  std::memset(m_bytecode, 0, static_cast<size_t>(capacity));
  m_size = capacity;
  m_cursor = m_bytecode;
}

VMWordBuffer::~VMWordBuffer() {
  // The block is ours (never inside the loaded data): the base destructor
  // would free it through the memory manager, which did not give it out.
  ::operator delete(m_bytecode);
  m_bytecode = nullptr;
}

bool VMWordBuffer::EnsureRoom(int32_t n) {
  if (n <= RoomLeft()) return true;
  const int64_t used = UsedSize();
  int64_t capacity = m_size;
  // The doubling runs in 64 bits, so it cannot overflow before the limit test. With capacity 16,
  // 12 bytes used and n of 12, 16 leaves only 4, so 32 is taken, which leaves 20.
  while (capacity - used < n) {
    capacity *= 2;
    if (capacity > 0x40000000) return false;
  }
  uint8_t* block =
      static_cast<uint8_t*>(::operator new(static_cast<size_t>(capacity), std::nothrow));
  if (block == nullptr) return false;
  std::memset(block, 0, static_cast<size_t>(capacity));
  std::memcpy(block, m_bytecode, static_cast<size_t>(used));
  ::operator delete(m_bytecode);
  m_bytecode = block;
  // The cursor pointed into the block just freed; pointers that others took into the old block are
  // stale too.
  m_cursor = block + used;
  m_size = static_cast<int32_t>(capacity);
  return true;
}

void VMWordBuffer::AppendWords(const uint32_t* words, int32_t n) {
  // The words go in whole or not at all, so a failed growth never leaves half of a two-word value.
  // A caller can tell only from UsedSize.
  if (n <= 0 || !EnsureRoom(4 * n)) return;
  std::memcpy(m_cursor, words, 4u * static_cast<size_t>(n));
  m_cursor += 4 * n;
}

void VMWordBuffer::AppendDouble(double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, 8);
  const uint32_t words[2] = {static_cast<uint32_t>(bits), static_cast<uint32_t>(bits >> 32)};
  AppendWords(words, 2);
}

void VMWordBuffer::AppendFloat(float value) {
  uint32_t word;
  std::memcpy(&word, &value, 4);
  AppendWords(&word, 1);
}

void VMWordBuffer::AppendInt(int32_t value) {
  const uint32_t word = static_cast<uint32_t>(value);
  AppendWords(&word, 1);
}

void VMWordBuffer::AppendInt64(int64_t value) {
  const uint64_t bits = static_cast<uint64_t>(value);
  const uint32_t words[2] = {static_cast<uint32_t>(bits), static_cast<uint32_t>(bits >> 32)};
  AppendWords(words, 2);
}

// A full word is used so that the cursor stays on a four-byte step, the unit the index map counts
// in.
void VMWordBuffer::AppendByte(uint8_t value) {
  const uint32_t word = value;
  AppendWords(&word, 1);
}

// ---- Local-name tables -----------------------------------------------------------

uint32_t Code_LoadLocalNames(uint32_t offset) {
  uint32_t entries = 0;
  if (!CodeLoad_ReadU32(offset, &entries)) return 0;
  uint64_t at = uint64_t{offset} + 4;
  // Check the whole table before keeping anything.
  for (uint32_t e = 0; e < entries; ++e) {
    uint32_t n = 0;
    // Each entry takes 8 + 8n bytes. For a table at 100 with two entries of 1 and 0 locals, the
    // position goes 104, 120, 128, and 128 is returned.
    if (!CodeLoad_ReadU32(at, &n) || !CodeLoad_Contains(at, 8 + 8 * uint64_t{n})) return 0;
    at += 8 + 8 * uint64_t{n};
  }
  // The end must fit the 32-bit return value, and the new total must fit the signed record count.
  const uint64_t end = at;
  if (end > 0xFFFFFFFFu ||
      entries > 0x7FFFFFFFu - static_cast<uint32_t>(g_code.local_names_count)) {
    return 0;
  }

  const int32_t old_count = g_code.local_names_count;
  const int32_t new_count = old_count + static_cast<int32_t>(entries);
  auto* records = static_cast<CodeLocalNames*>(MemoryManager::Alloc(
      sizeof(CodeLocalNames) * static_cast<size_t>(new_count > 0 ? new_count : 1), __FILE__,
      __LINE__, true));
  if (records == nullptr) return 0;
  // The copy is shallow: the names arrays pass to the new records, which is why only the old outer
  // block is freed below.
  for (int32_t i = 0; i < old_count; ++i) records[i] = g_code.local_names[i];

  at = uint64_t{offset} + 4;
  for (uint32_t e = 0; e < entries; ++e) {
    uint32_t n = 0;
    uint32_t name = 0;
    CodeLoad_ReadU32(at, &n);
    CodeLoad_ReadU32(at + 4, &name);
    CodeLocalNames& r = records[old_count + static_cast<int32_t>(e)];
    r.entry_name = name != 0 ? CodeLoad_TextAt(name) : nullptr;
    r.count = n;
    r.names = n != 0 ? static_cast<const char**>(
                           MemoryManager::Alloc(sizeof(const char*) * n, __FILE__, __LINE__, true))
                     : nullptr;
    for (uint32_t k = 0; k < n && r.names != nullptr; ++k) {
      uint32_t local = 0;
      CodeLoad_ReadU32(at + 8 + 8 * uint64_t{k} + 4, &local);
      r.names[k] = local != 0 ? CodeLoad_TextAt(local) : nullptr;
    }
    // Keeps count in step with names when the array could not be allocated, so a loop over count
    // never reads through a null array.
    if (r.names == nullptr) r.count = 0;
    at += 8 + 8 * uint64_t{n};
  }
  MemoryManager::Free(g_code.local_names);
  g_code.local_names = records;
  g_code.local_names_count = new_count;
  return static_cast<uint32_t>(end);
}

int32_t Code_LocalNamesCount() { return g_code.local_names_count; }

// The pointer holds only until the next Code_LoadLocalNames that keeps a table, or until
// Code_FreeLocalNames, since both free the records.
const CodeLocalNames* Code_GetLocalNames(int32_t index) {
  if (index < 0 || index >= g_code.local_names_count) return nullptr;
  return &g_code.local_names[index];
}

void Code_FreeLocalNames() {
  for (int32_t i = 0; i < g_code.local_names_count; ++i)
    MemoryManager::Free(g_code.local_names[i].names);
  MemoryManager::Free(g_code.local_names);
  g_code.local_names = nullptr;
  g_code.local_names_count = 0;
}
