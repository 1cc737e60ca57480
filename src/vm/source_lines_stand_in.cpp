// stand-in: see source_lines_stand_in.h.
#include "vm/source_lines_stand_in.h"

#include <cstring>

#include "core/memory_manager.h"
#include "value/ref_string.h"

namespace {

// Shared result buffer of Error_GetSourceLine; each call that reads a source overwrites the text
// returned before.
char g_line_text[256];

// Reads a "#line NAME N" directive at text (the start of a line).
bool ReadLineDirective(const char* text, const char* end, const char** name, size_t* name_length,
                       int32_t* number) {
  // The length test comes first so the comparison stays inside the text. On false the outputs are
  // untouched, which keeps the name of an earlier directive in force.
  if (end - text < 6 || std::memcmp(text, "#line ", 6) != 0) return false;
  const char* p = text + 6;
  const char* name_start = p;
  while (p < end && *p != ' ' && *p != '\t' && *p != '\n' && *p != '\r') ++p;
  *name = name_start;
  *name_length = static_cast<size_t>(p - name_start);
  while (p < end && (*p == ' ' || *p == '\t')) ++p;
  int64_t n = 0;
  bool any = false;
  // The bound stops the number at 999999999 at most, so the cast to int32_t below cannot overflow.
  while (p < end && *p >= '0' && *p <= '9' && n < 100000000) {
    n = n * 10 + (*p - '0');
    ++p;
    any = true;
  }
  *number = any ? static_cast<int32_t>(n) : 0;
  return true;
}

}  // namespace

bool Code_FindLinePair(const CodeLineTable* table, int32_t offset, CodeLinePair* out) {
  if (table == nullptr || table->pairs == nullptr) return false;
  const uint32_t count = table->byte_count / 8;
  bool found = false;
  for (uint32_t i = 0; i < count; ++i) {
    CodeLinePair pair;
    std::memcpy(&pair.offset, table->pairs + 8 * i, 4);
    std::memcpy(&pair.source_pos, table->pairs + 8 * i + 4, 4);
    // Relies on pairs sorted by rising offset and keeps the last one not beyond the target: with
    // offsets 0, 8 and 20, offset 12 gives the pair at 8. When none fits, *out is not written.
    if (pair.offset > offset) break;
    *out = pair;
    found = true;
  }
  return found;
}

int32_t Code_FindSourceLine(const CodeLinePair* pair, const char* source, char** out_name) {
  if (out_name != nullptr) *out_name = nullptr;
  if (pair == nullptr || source == nullptr || pair->source_pos < 0) return -1;
  const char* const end = source + std::strlen(source);
  int32_t line = 1;
  const char* name = nullptr;
  size_t name_length = 0;
  int32_t position = 0;
  const char* p = source;
  while (p < end) {
    if (position > pair->source_pos) break;
    int used = 1;
    const uint32_t c = Utf8_Decode(p, end, &used);
    if (c == '\n' && position <= pair->source_pos) {
      const char* next_line = p + used;
      int32_t number = 0;
      if (ReadLineDirective(next_line, end, &name, &name_length, &number)) {
        // The number belongs to the directive's own line: after "#line foo 10" the following line
        // counts as 11.
        line = number;
      } else {
        ++line;
      }
    }
    p += used;
    ++position;
  }
  // A position at or past the end of the text lies on no line.
  if (p >= end && position <= pair->source_pos) return -1;
  if (out_name != nullptr && name != nullptr) {
    // The name found points into source and has no terminator of its own, so the caller gets a
    // separate copy to free; it is null when memory runs out.
    char* copy = static_cast<char*>(MemoryManager::Alloc(name_length + 1, __FILE__, __LINE__, true));
    if (copy != nullptr) {
      std::memcpy(copy, name, name_length);
      copy[name_length] = '\0';
    }
    *out_name = copy;
  }
  return line;
}

const char* Error_GetSourceLine(const CodeLinePair* pair, const char* source) {
  if (pair == nullptr || source == nullptr) return "<unknown source line>";
  const char* const end = source + std::strlen(source);
  // Counts the characters first so that the position can be clamped: a negative one selects the
  // first character and one past the end the last, where Code_FindSourceLine returns -1.
  int32_t total = 0;
  for (const char* p = source; p < end; ++total) {
    int used = 1;
    Utf8_Decode(p, end, &used);
    p += used;
  }
  int32_t steps = pair->source_pos < 0 ? 0 : pair->source_pos;
  if (steps > total - 1) steps = total > 0 ? total - 1 : 0;
  const char* line_start = source;
  const char* p = source;
  for (int32_t i = 0; i < steps && p < end; ++i) {
    int used = 1;
    const uint32_t c = Utf8_Decode(p, end, &used);
    p += used;
    if (c == '\n') line_start = p;
  }
  size_t n = 0;
  for (const char* q = line_start; q < end;) {
    int used = 1;
    const uint32_t c = Utf8_Decode(q, end, &used);
    // Stops before a character that would not fit whole, leaving one byte for the terminator. At
    // 254 bytes a two-byte character is left out, not split.
    if (c == '\n' || n + static_cast<size_t>(used) > 255) break;
    std::memcpy(g_line_text + n, q, static_cast<size_t>(used));
    n += static_cast<size_t>(used);
    q += used;
  }
  g_line_text[n] = '\0';
  return g_line_text;
}
