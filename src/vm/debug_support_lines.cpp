// The source line tables and their cache, and the source-line lookups of the
// error reporter and the debugger.
#include "vm/debug_support_lines.h"

#include <cstring>
#include <new>

#include "core/hash_map.h"
#include "core/memory_manager.h"
#include "value/ref_string.h"

namespace {

// Turns the source position stored for a bytecode offset into a line number, a file name and the
// text of the line. Code_FindLinePair searches the pairs of an instruction, and the pair it finds
// feeds both source lookups. Code_FindSourceLine goes through a table of line records that is
// built once per text and owned by g_lines.cache until SourceLines_ResetCache. Error_GetSourceLine
// scans the text itself and leaves its result in the buffer of g_lines. Positions count code
// points, not bytes, so the scans step with Utf8_Decode.
struct LineRecord {
  int32_t position;  // code-point position of the newline before the line
  int32_t line;
  const char* name;  // file name (owned by the table's name list) or null
};

// A file name copied out of a "#line" directive.
struct NameNode {
  NameNode* next;
  // The text runs on past the struct: AddName allocates the name's length on top, and this one
  // element leaves room for the terminator.
  char text[1];
};

struct LineTable {
  int32_t count = 0;  // records, the final one included
  LineRecord* records = nullptr;
  NameNode* names = nullptr;
};

// Key: the source text's address; hash = (address >> 8) + 1.
struct SourceAddressHash {
  // Addresses within one 256-byte block share a hash: 0x12345 and 0x123FF both give 0x124.
  static uint32_t Hash(const char* text) {
    return static_cast<uint32_t>((reinterpret_cast<uintptr_t>(text) >> 8) + 1) & 0x7FFFFFFFu;
  }
};
using LineTableCache = CHashMap<const char*, LineTable*, SourceAddressHash>;

// The module state: the cache (made on first use) and the line buffer.
struct SourceLinesState {
  LineTableCache* cache = nullptr;
  char line_text[256] = {};
};
SourceLinesState g_lines;

void FreeTable(LineTable* table) {
  if (table == nullptr) return;
  for (NameNode* n = table->names; n != nullptr;) {
    NameNode* next = n->next;
    MemoryManager::Free(n);
    n = next;
  }
  if (table->records != nullptr) MemoryManager::Free(table->records);
  table->~LineTable();
  MemoryManager::Free(table);
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsWhite(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// Reads "#line NAME N" at text: false unless the six bytes "#line " are
// followed by a name and a number.
bool ReadDirective(const char* text, const char* end, const char** name, size_t* name_length,
                   int32_t* number) {
  if (end - text < 6 || std::memcmp(text, "#line ", 6) != 0) return false;
  const char* p = text + 6;
  const char* const name_start = p;
  while (p < end && !IsWhite(*p)) ++p;
  if (p == name_start) return false;
  *name = name_start;
  *name_length = static_cast<size_t>(p - name_start);
  while (p < end && IsBlank(*p)) ++p;
  int64_t n = 0;
  const char* const digits = p;
  while (p < end && *p >= '0' && *p <= '9') {
    // Digits after the ninth significant one are skipped, so the largest result is 999999999 and
    // the cast to 32 bits below keeps its value.
    if (n < 100000000) n = n * 10 + (*p - '0');
    ++p;
  }
  // Only blanks were skipped after the name, so a number on the next line does not count. The name
  // outputs are already written at this point and mean nothing when the result is false.
  if (p == digits) return false;
  *number = static_cast<int32_t>(n);
  return true;
}

const char* AddName(LineTable* table, const char* name, size_t length) {
  auto* node = static_cast<NameNode*>(
      MemoryManager::Alloc(sizeof(NameNode) + length, __FILE__, __LINE__, true));
  if (node == nullptr) return nullptr;
  std::memcpy(node->text, name, length);
  node->text[length] = '\0';
  node->next = table->names;
  table->names = node;
  return node->text;
}

// Builds the line table of a source text; null when out of memory or the
// text is too long to number.
LineTable* BuildTable(const char* source) {
  const char* const end = source + std::strlen(source);
  int64_t newlines = 0;
  for (const char* p = source; p < end;) {
    int used = 1;
    if (Utf8_Decode(p, end, &used) == '\n') ++newlines;
    p += used;
  }
  // The record count, newlines + 2, has to fit in 32 bits.
  if (newlines + 2 > 0x7FFFFFF0) return nullptr;
  const int32_t lines = static_cast<int32_t>(newlines) + 1;

  void* storage = MemoryManager::Alloc(sizeof(LineTable), __FILE__, __LINE__, true);
  if (storage == nullptr) return nullptr;
  // The constructor nulls the pointers, so FreeTable can also take a table whose records were
  // never allocated.
  auto* table = new (storage) LineTable();
  table->records = static_cast<LineRecord*>(MemoryManager::Alloc(
      sizeof(LineRecord) * (static_cast<size_t>(lines) + 1), __FILE__, __LINE__, true));
  if (table->records == nullptr) {
    FreeTable(table);
    return nullptr;
  }
  table->count = lines + 1;
  LineRecord* r = table->records;
  r[0] = {0, 1, nullptr};
  int32_t n = 1;
  int32_t line = 1;
  const char* current_name = nullptr;
  int64_t position = 0;
  for (const char* p = source; p < end; ++position) {
    int used = 1;
    const uint32_t c = Utf8_Decode(p, end, &used);
    if (c == '\n') {
      const char* name = nullptr;
      size_t name_length = 0;
      int32_t number = 0;
      if (ReadDirective(p + used, end, &name, &name_length, &number)) {
        // One less than N, because the increment below applies to this line too. In "a", "#line
        // foo 10", "b" the newline at position 1 gives {1, 10, foo}, the one at 14 gives {14, 11,
        // foo}, and the final record is {16, 11, null}.
        line = number - 1;
        // If the name can't be copied it becomes null: the lines keep their numbers but lose the
        // file name.
        current_name = AddName(table, name, name_length);
      }
      ++line;
      r[n++] = {static_cast<int32_t>(position), line, current_name};
    }
    p += used;
  }
  // Closes the range of the last line at the text's length in code points. Lookups compare with
  // its position but never return it.
  r[n] = {static_cast<int32_t>(position), line, nullptr};
  return table;
}

LineTable* TableFor(const char* source) {
  if (g_lines.cache == nullptr) {
    void* storage = MemoryManager::Alloc(sizeof(LineTableCache), __FILE__, __LINE__, true);
    if (storage == nullptr) return nullptr;
    g_lines.cache = new (storage) LineTableCache(8);
  }
  if (LineTableCache::Entry* e = g_lines.cache->Find(source)) return e->value;
  LineTable* table = BuildTable(source);
  // A failure is not cached, so the next lookup of the same text tries the build again.
  if (table == nullptr) return nullptr;
  if (!g_lines.cache->Insert(source, table)) {
    FreeTable(table);
    return nullptr;
  }
  return table;
}

}  // namespace

bool Code_FindLinePair(const CodeLineTable* table, int32_t offset, CodeLinePair* out) {
  if (table == nullptr || table->pairs == nullptr) return false;
  const uint32_t count = table->byte_count / 8;
  auto pair_offset = [&](uint32_t i) {
    int32_t o;
    // The pairs are a byte array, so they are read with memcpy, which needs no alignment.
    std::memcpy(&o, table->pairs + 8 * static_cast<size_t>(i), 4);
    return o;
  };
  // The first pair whose offset is greater; the one before it is the answer.
  uint32_t lo = 0;
  uint32_t hi = count;
  while (lo < hi) {
    const uint32_t mid = lo + (hi - lo) / 2;
    // With pair offsets 0, 8, 20 and offset 12, mid 1 moves lo to 2 and mid 2 moves hi to 2, so
    // pair 1 (offset 8) is the answer.
    if (pair_offset(mid) <= offset) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  // Either there are no pairs or the offset lies before the first one.
  if (lo == 0) return false;
  std::memcpy(&out->offset, table->pairs + 8 * static_cast<size_t>(lo - 1), 4);
  std::memcpy(&out->source_pos, table->pairs + 8 * static_cast<size_t>(lo - 1) + 4, 4);
  return true;
}

int32_t Code_FindSourceLine(const CodeLinePair* pair, const char* source, char** out_name) {
  if (out_name != nullptr) *out_name = nullptr;
  if (pair == nullptr || source == nullptr) return -1;
  const LineTable* table = TableFor(source);
  if (table == nullptr) return -1;
  const int32_t pos = pair->source_pos;
  // The record r with records[r].position <= pos < records[r + 1].position.
  const LineRecord* r = table->records;
  int32_t lo = 0;
  // lo can end at count - 1, which means the position is at or past the end of the text. r[mid +
  // 1] stays within the records because mid is below hi.
  int32_t hi = table->count - 1;  // candidates 0 .. count - 2
  while (lo < hi) {
    const int32_t mid = lo + (hi - lo) / 2;
    if (r[mid + 1].position <= pos) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  if (lo >= table->count - 1 || r[lo].position > pos || r[lo + 1].position <= pos) return -1;
  if (out_name != nullptr && r[lo].name != nullptr) {
    // The caller gets its own copy because the table's name dies with the cache. If the copy
    // fails, the line number is still returned.
    const size_t n = std::strlen(r[lo].name);
    char* copy = static_cast<char*>(MemoryManager::Alloc(n + 1, __FILE__, __LINE__, true));
    if (copy != nullptr) std::memcpy(copy, r[lo].name, n + 1);
    *out_name = copy;
  }
  return r[lo].line;
}

const char* Error_GetSourceLine(const CodeLinePair* pair, const char* source) {
  if (pair == nullptr || source == nullptr) return "<unknown source line>";
  const char* const end = source + std::strlen(source);
  int64_t total = 0;
  for (const char* p = source; p < end; ++total) {
    int used = 1;
    Utf8_Decode(p, end, &used);
    p += used;
  }
  int64_t steps = pair->source_pos < 0 ? 0 : pair->source_pos;
  // Stops short of the last code point: for "ab", newline, "cd" a position of 9 becomes 4, and the
  // walk ends in "cd".
  if (steps > total - 1) steps = total > 0 ? total - 1 : 0;
  const char* line_start = source;
  const char* p = source;
  for (int64_t i = 0; i < steps && p < end; ++i) {
    int used = 1;
    const uint32_t c = Utf8_Decode(p, end, &used);
    p += used;
    if (c == '\n') line_start = p;
  }
  char* const out = g_lines.line_text;
  size_t n = 0;
  for (const char* q = line_start; q < end;) {
    int used = 1;
    const uint32_t c = Utf8_Decode(q, end, &used);
    // A code point that would pass byte 255 is left out whole, which keeps the last byte for the
    // terminator.
    if (c == '\n' || n + static_cast<size_t>(used) > 255) break;
    std::memcpy(out + n, q, static_cast<size_t>(used));
    n += static_cast<size_t>(used);
    q += used;
  }
  out[n] = '\0';
  return out;
}

void SourceLines_ResetCache() {
  LineTableCache* cache = g_lines.cache;
  if (cache == nullptr) return;
  for (uint32_t i = 0; i < cache->SlotCount(); ++i) {
    if (cache->IsUsedAt(i)) FreeTable(cache->ValueAt(i));
  }
  cache->~LineTableCache();
  MemoryManager::Free(cache);
  // Cleared so that the next TableFor makes a new cache instead of using the freed one.
  g_lines.cache = nullptr;
}

int32_t SourceLines_CachedCount() {
  return g_lines.cache != nullptr ? static_cast<int32_t>(g_lines.cache->count) : 0;
}
