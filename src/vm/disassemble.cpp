// The bytecode listing: one line per instruction,
//
//   [address ] offset   : hex bytes of the word and operand  mnemonic  operand
//
// The hex column is 25 characters wide; the mnemonic is padded so that the
// operand starts 46 columns after the start of the hex column, each type
// suffix counted as 2 characters (".ds" therefore pushes its operand one
// column further).
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/console.h"
#include "value/builtin_table.h"
#include "vm/bytecode.h"
#include "vm/code_load_state.h"
#include "vm/debug_support.h"
#include "vm/variable_names.h"

namespace {

// Formats bytecode as text, one instruction per line, for the console or a caller's buffer.
// FormatLine does the work for the public functions: it writes the offset and hex bytes, pads the
// mnemonic, lets AppendOperand decode the operand and returns the offset of the next instruction,
// which drives the loop in VM_ListBuffer. Callers must first make sure that at least 4 bytes
// remain at the offset, because the instruction word is read before its length is known.
constexpr size_t kHexWidth = 25;
constexpr size_t kOperandColumn = 46;

void Append(std::string& s, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Append(std::string& s, const char* format, ...) {
  char buffer[512];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  // vsnprintf returns the length the whole text would have, so a longer text counts as the 511
  // characters that fit.
  if (n > 0) s.append(buffer, static_cast<size_t>(n) < sizeof buffer ? static_cast<size_t>(n)
                                                                      : sizeof buffer - 1);
}

uint32_t ReadU32(const uint8_t* at) {
  uint32_t v;
  std::memcpy(&v, at, 4);
  return v;
}

void AppendStringTableText(std::string& s, uint32_t index) {
  const char* text = nullptr;
  uint32_t length = 0;
  // The range test comes before the cast, so a large index can't turn into a negative one.
  if (index > INT32_MAX || !CodeLoad_StringEntry(static_cast<int32_t>(index), &text, &length)) {
    Append(s, "<no string %u>", index);
    return;
  }
  s += '"';
  // Appended by length and not through Append, so long strings are not cut at its buffer size.
  s.append(text, length);
  s += '"';
}

void AppendDebugStringText(std::string& s, uint32_t index) {
  const CodeLoadState& state = CodeLoad_State();
  if (state.debug_strings == nullptr || index >= static_cast<uint32_t>(state.debug_string_count) ||
      state.debug_strings[index] == nullptr) {
    Append(s, "<no debugger string %u>", index);
    return;
  }
  s += '"';
  s += state.debug_strings[index];
  s += '"';
}

// The operand text of an instruction whose operand bytes are all present.
void AppendOperand(std::string& s, uint32_t word, const uint8_t* operand, int32_t offset) {
  using namespace vm;
  const uint8_t opcode = Instr_Opcode(word);
  // The value sits in the instruction word itself, so this case comes before the operand bytes are
  // looked at.
  if (opcode == OP_PUSHI) {
    Append(s, "%d", Instr_Immediate(word));
    return;
  }
  if (Instr_HasOperand(word)) {
    switch (Instr_Type1(word)) {
      case TYPE_DOUBLE: {
        double d;
        std::memcpy(&d, operand, 8);
        Append(s, "%f", d);
        return;
      }
      case TYPE_FLOAT: {
        float f;
        std::memcpy(&f, operand, 4);
        Append(s, "%f", static_cast<double>(f));
        return;
      }
      case TYPE_INT: {
        const int32_t v = static_cast<int32_t>(ReadU32(operand));
        const char* name = nullptr;
        // Only a call's number below kScriptIdBase is looked up as a built-in function. Other
        // integers, and calls without a name, print as numbers.
        if (opcode == OP_CALL && v < kScriptIdBase && BuiltinFunction_Get(v, &name, nullptr, nullptr) &&
            name != nullptr) {
          Append(s, "%s", name);
        } else {
          Append(s, "%d", v);
        }
        return;
      }
      case TYPE_LONG: {
        int64_t v;
        std::memcpy(&v, operand, 8);
        Append(s, "%lld", static_cast<long long>(v));
        return;
      }
      case TYPE_BOOL:
        s += ReadU32(operand) == 1 ? "true" : "false";
        return;
      case TYPE_VARIABLE: {
        const uint32_t ref = ReadU32(operand);
        // Without the VARREF_SCOPE_IMM flag the id is not looked up and the operand shows as
        // $unknown$.
        const char* name = (ref & VARREF_SCOPE_IMM) != 0
                               ? Variable_GetName(static_cast<int32_t>(ref & VARREF_ID_MASK))
                               : nullptr;
        Append(s, "$%s$", name != nullptr ? name : "unknown");
        return;
      }
      case TYPE_STRING:
        AppendStringTableText(s, ReadU32(operand));
        return;
      case TYPE_DSTRING:
        AppendDebugStringText(s, ReadU32(operand));
        return;
      case TYPE_IMMEDIATE:
        Append(s, "%d", Instr_Immediate(word));
        return;
      default:
        return;
    }
  }
  if (Instr_IsBranchForm(word)) {
    // Branches count in 4-byte words from the start of the instruction itself: at offset 0x20, -3
    // words give 0x20 - 12 = 0x14. The 64-bit sum can't overflow.
    const int64_t target = int64_t{offset} + 4 * int64_t{Instr_BranchWords(word)};
    Append(s, "0x%08x", static_cast<uint32_t>(target));
  }
}

// The listing line of the instruction at `offset`; returns the next offset.
int32_t FormatLine(const uint8_t* bytecode, int32_t length, int32_t offset, std::string& s) {
  using namespace vm;
  const uint8_t* const at = bytecode + offset;
  const uint32_t word = ReadU32(at);
  const int32_t size = static_cast<int32_t>(Instr_Length(word));
  // An instruction that runs past the end shows just the bytes that are there, and its operand is
  // not decoded.
  const bool complete = size <= length - offset;
  const int32_t shown = complete ? size : length - offset;

  Append(s, "[%08x] %08x : ", static_cast<uint32_t>(reinterpret_cast<uintptr_t>(at)),
         static_cast<uint32_t>(offset));
  const size_t hex_start = s.size();
  // Bytes appear in memory order. Four bytes fill 8 of the 25 characters, twelve fill 24.
  for (int32_t i = 0; i < shown; ++i) Append(s, "%02x", at[i]);
  while (s.size() - hex_start < kHexWidth) s += ' ';

  char mnemonic[64];
  Instr_FormatMnemonic(word, mnemonic, sizeof mnemonic);
  s += mnemonic;
  // The column count: the name, plus 2 for each suffix the name carries.
  size_t column = kHexWidth;
  const OpcodeInfo* info = Opcode_Find(Instr_Opcode(word));
  if (info != nullptr && Instr_Opcode(word) != OP_EXTENDED) {
    // Counts by the table, not by the printed text: a 4-letter name with two suffixes gives 25 + 4
    // + 4 = 33, so 13 spaces follow.
    column += std::strlen(info->name) + 2 * static_cast<size_t>(Opcode_SuffixCount(info->opcode));
  } else {
    column += std::strlen(mnemonic);
  }
  // Runs at least once, so a mnemonic that reaches past the operand column still gets a space
  // after it.
  do {
    s += ' ';
    ++column;
  } while (column < kOperandColumn);

  if (complete) {
    AppendOperand(s, word, at + 4, offset);
  } else {
    s += "<truncated>";
  }
  s += '\n';
  // Returning the full length after a truncated instruction ends the caller's loop.
  return complete ? offset + size : length;
}

}  // namespace

int32_t VM_FormatListingLine(const uint8_t* bytecode, int32_t length, int32_t offset, char* out,
                             size_t size) {
  if (bytecode == nullptr || offset < 0 || length - offset < 4) {
    if (out != nullptr && size > 0) out[0] = '\0';
    return length;
  }
  std::string line;
  const int32_t next = FormatLine(bytecode, length, offset, line);
  if (out != nullptr && size > 0) {
    size_t n = line.size() < size - 1 ? line.size() : size - 1;
    std::memcpy(out, line.data(), n);
    // With size 10 and a longer line, 8 characters, the newline and the terminator are written.
    // The returned offset does not depend on the cut.
    if (n > 0 && n < line.size()) out[n - 1] = '\n';  // a cut line still ends its line
    out[n] = '\0';
  }
  return next;
}

int32_t VM_ListInstruction(CCode* code, const uint8_t* bytecode, int32_t offset) {
  int32_t length = 0;
  // The length comes from the code's buffer even though the bytes are passed separately, so a null
  // code gives length 0 and prints nothing.
  if (code != nullptr && code->m_buffer != nullptr) length = code->m_buffer->m_size;
  if (bytecode == nullptr || offset < 0 || length - offset < 4) return length;
  std::string line;
  const int32_t next = FormatLine(bytecode, length, offset, line);
  // Goes through "%s" because the listed strings may contain percent signs.
  DebugOutputConsole.Output("%s", line.c_str());
  return next;
}

void VM_ListBuffer(CCode* code, const uint8_t* bytecode, int32_t length) {
  (void)code;
  if (bytecode == nullptr) return;
  std::string line;
  // One to three bytes left at the end can't hold an instruction word and are not listed.
  for (int32_t offset = 0; offset >= 0 && length - offset >= 4;) {
    line.clear();
    offset = FormatLine(bytecode, length, offset, line);
    DebugOutputConsole.Output("%s", line.c_str());
  }
}

void VM_ListCode(CCode* code) {
  if (code == nullptr || code->m_buffer == nullptr) return;
  VM_ListBuffer(code, code->m_buffer->m_bytecode, code->m_buffer->m_size);
}
