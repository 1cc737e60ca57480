// The assembler: reads the listing's mnemonics through the instruction table
// of vm/bytecode.h, so the two never disagree.
#include "gamekit/assembler.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "value/builtin_table.h"
#include "vm/bytecode.h"
#include "vm/function_numbers.h"

namespace gamekit {
namespace {

using namespace vm;

// Ends the whole assembly: the exception unwinds through Assemble, whose partly filled result is
// dropped. Being noreturn, it lets value-returning callers finish without a dummy return.
[[noreturn]] void Fail(int line, const std::string& text) {
  throw AsmError("gamekit asm line " + std::to_string(line) + ": " + text);
}

std::string Trim(std::string_view s) {
  size_t a = 0;
  size_t b = s.size();
  while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
  return std::string(s.substr(a, b - a));
}

// Removes a comment (";" or "//") that is not inside a string literal.
std::string StripComment(std::string_view line) {
  bool quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    // Comment marks count outside quotes alone, and a quote after a backslash does not toggle the
    // state: in 'push.s "a;b" ; note' the cut is at the second semicolon.
    if (c == '"' && (i == 0 || line[i - 1] != '\\')) quoted = !quoted;
    if (quoted) continue;
    if (c == ';') return std::string(line.substr(0, i));
    if (c == '/' && i + 1 < line.size() && line[i + 1] == '/')
      return std::string(line.substr(0, i));
  }
  return std::string(line);
}

// Splits operands at blanks, keeping a quoted string as one token.
std::vector<std::string> Tokens(const std::string& text, int line) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    if (i >= text.size()) break;
    if (text[i] == '"') {
      std::string token = "\"";
      ++i;
      bool closed = false;
      while (i < text.size()) {
        char c = text[i++];
        if (c == '\\' && i < text.size()) {
          const char e = text[i++];
          // Escapes are resolved here, so later code sees the final text. An escape without a
          // special meaning yields the character itself, which is how an escaped quote or
          // backslash comes out.
          token += e == 'n' ? '\n' : e == 't' ? '\t' : e == '0' ? '\0' : e;
          continue;
        }
        if (c == '"') {
          closed = true;
          break;
        }
        token += c;
      }
      if (!closed) Fail(line, "unterminated string");
      // The token keeps both quotes, so that StringLiteral can tell a string from a bare word.
      out.push_back(token + "\"");
      continue;
    }
    size_t j = i;
    while (j < text.size() && !std::isspace(static_cast<unsigned char>(text[j])) && text[j] != ',')
      ++j;
    out.push_back(text.substr(i, j - i));
    i = j;
    // A comma separates unquoted operands just as a blank does: "1, 2" and "1 2" both give two
    // tokens.
    while (i < text.size() && (text[i] == ',' || std::isspace(static_cast<unsigned char>(text[i]))))
      ++i;
  }
  return out;
}

// Base 0 takes decimal, 0x hex and octal with a leading zero, so "010" is 8. Tokens without a
// minus go through the unsigned parser, which lets a full 64-bit pattern such as
// 0xFFFFFFFFFFFFFFFF through; it comes back as -1.
int64_t ParseInt(const std::string& token, int line) {
  if (token.empty()) Fail(line, "number expected");
  // The strto functions set errno on overflow but do not clear it on success, so an old error
  // would otherwise fail a good number.
  errno = 0;
  char* end = nullptr;
  const char* text = token.c_str();
  int64_t value;
  if (token[0] == '-') {
    value = std::strtoll(text, &end, 0);
  } else {
    value = static_cast<int64_t>(std::strtoull(text, &end, 0));
  }
  // The end pointer must reach the terminator: "12x" is refused, not read as 12.
  if (errno != 0 || end == text || *end != '\0') Fail(line, "bad number '" + token + "'");
  return value;
}

// There is no range check here, unlike ParseInt: a literal too large for a double, such as 1e999,
// becomes infinity.
double ParseReal(const std::string& token, int line) {
  if (token == "nan") return std::numeric_limits<double>::quiet_NaN();
  if (token == "inf") return std::numeric_limits<double>::infinity();
  if (token == "-inf") return -std::numeric_limits<double>::infinity();
  char* end = nullptr;
  const double value = std::strtod(token.c_str(), &end);
  if (end == token.c_str() || *end != '\0') Fail(line, "bad number '" + token + "'");
  return value;
}

// Accepts the signed and the unsigned spelling of a 16-bit field: -1 and 65535 have the same low
// 16 bits. The value is returned as written, not folded into one form.
int32_t ParseImmediate(const std::string& token, int line) {
  const int64_t v = ParseInt(token, line);
  if (v < -32768 || v > 65535) Fail(line, "immediate out of range: " + token);
  return static_cast<int32_t>(v);
}

bool ParseSuffix(const std::string& s, uint32_t* type) {
  static const struct {
    const char* text;
    uint32_t type;
  } kSuffixes[] = {{"d", TYPE_DOUBLE},    {"f", TYPE_FLOAT},    {"i", TYPE_INT},
                   {"l", TYPE_LONG},      {"b", TYPE_BOOL},     {"v", TYPE_VARIABLE},
                   {"s", TYPE_STRING},    {"ds", TYPE_DSTRING}, {"~", TYPE_NONE},
                   {"u", TYPE_UNDEFINED}, {"e", TYPE_IMMEDIATE}};
  for (const auto& entry : kSuffixes) {
    if (s == entry.text) {
      *type = entry.type;
      return true;
    }
  }
  return false;
}

// "rest" is what follows the listing name: ".x" or ".x.y".
bool ParseSuffixes(const std::string& rest, int count, uint32_t* t1, uint32_t* t2) {
  // The number of suffixes must match the opcode exactly. For count 2, ".i.v" sets t1 to TYPE_INT
  // and t2 to TYPE_VARIABLE; for a lower count the unused outputs keep the caller's values.
  if (count == 0) return rest.empty();
  if (rest.empty() || rest[0] != '.') return false;
  std::vector<std::string> parts;
  size_t start = 1;
  for (;;) {
    const size_t dot = rest.find('.', start);
    // A trailing or doubled dot yields an empty part, which matches no entry of the suffix table
    // and so fails the mnemonic.
    parts.push_back(rest.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  if (static_cast<int>(parts.size()) != count) return false;
  if (!ParseSuffix(parts[0], t1)) return false;
  if (count == 2 && !ParseSuffix(parts[1], t2)) return false;
  return true;
}

struct Decoded {
  const OpcodeInfo* info = nullptr;
  uint32_t t1 = 0;
  uint32_t t2 = 0;
};

// Tries each table name as a prefix and lets ParseSuffixes judge the remainder. A longer mnemonic
// that merely begins with a shorter name leaves a remainder without the leading dot, so that entry
// drops out.
Decoded FindMnemonic(const std::string& mnemonic, int line) {
  std::vector<Decoded> found;
  for (const OpcodeInfo& info : kOpcodeTable) {
    // Extended instructions are found by sub-operation name in Builder::Instruction, before this
    // lookup is reached.
    if (info.opcode == OP_EXTENDED) continue;
    const size_t n = std::strlen(info.name);
    if (mnemonic.compare(0, n, info.name) != 0) continue;
    Decoded d;
    d.info = &info;
    if (ParseSuffixes(mnemonic.substr(n), Opcode_SuffixCount(info.opcode), &d.t1, &d.t2)) {
      found.push_back(d);
    }
  }
  // The two call opcodes share a name: the type decides.
  if (found.size() > 1) {
    std::vector<Decoded> typed;
    for (const Decoded& d : found) {
      if (d.info->opcode == OP_CALLV && d.t1 == TYPE_VARIABLE) typed.push_back(d);
      if (d.info->opcode == OP_CALL && d.t1 == TYPE_INT) typed.push_back(d);
    }
    found = typed;
  }
  // Covers no match and also several matches that the call types could not settle.
  if (found.size() != 1) Fail(line, "unknown mnemonic '" + mnemonic + "'");
  return found[0];
}

// The result for an unknown name is 0, so callers must test *known and not the returned number.
int32_t ScopeByName(const std::string& s, bool* known) {
  static const struct {
    const char* name;
    int32_t scope;
  } kScopes[] = {{"self", SCOPE_SELF},
                 {"other", SCOPE_OTHER},
                 {"all", SCOPE_ALL},
                 {"noone", SCOPE_NOONE},
                 {"global", SCOPE_GLOBAL},
                 {"builtin", SCOPE_BUILTIN},
                 {"local", SCOPE_LOCAL},
                 {"localself", SCOPE_LOCAL_OR_SELF},
                 {"stacktop", SCOPE_STACKTOP},
                 {"element", SCOPE_ELEMENT},
                 {"argslot", SCOPE_ARGUMENT_SLOT},
                 {"nothing", SCOPE_NOTHING},
                 {"arguments", SCOPE_ARGUMENTS},
                 {"static", SCOPE_STATIC}};
  for (const auto& entry : kScopes) {
    if (s == entry.name) {
      *known = true;
      return entry.scope;
    }
  }
  *known = false;
  return 0;
}

// Scope names are tried first; other text must be a 16-bit number.
int32_t ParseScopeImmediate(const std::string& s, int line) {
  bool known = false;
  const int32_t scope = ScopeByName(s, &known);
  if (known) return scope;
  return ParseImmediate(s, line);
}

// "#N" bypasses the context and gives the id directly. Its range check against VARREF_ID_MASK
// matters because callers mask the id, which would silently turn a larger one into another
// variable. A negative id from the context means the name is unknown.
int32_t VariableIdOf(const std::string& name, AsmContext& context, int line) {
  if (!name.empty() && name[0] == '#') {
    const int64_t id = ParseInt(name.substr(1), line);
    if (id < 0 || id > static_cast<int64_t>(VARREF_ID_MASK)) Fail(line, "variable id out of range");
    return static_cast<int32_t>(id);
  }
  if (name.empty()) Fail(line, "variable name expected");
  const int32_t id = context.VariableId(name);
  if (id < 0) Fail(line, "unknown variable '" + name + "'");
  return id;
}

// SCOPE.NAME[flags] -> immediate (scope) and operand bits.
void ParseVarRef(const std::string& token, AsmContext& context, int line, int32_t* imm,
                 uint32_t* operand, std::string* name_out = nullptr) {
  std::string text = token;
  // A plain reference has no index. "[]" clears that bit, "[ref]" clears it and adds the
  // write-reference bit, and "[*ref]" adds the write-reference bit while leaving the no-index bit
  // set.
  uint32_t bits = VARREF_NO_INDEX;
  const size_t bracket = text.find('[');
  if (bracket != std::string::npos) {
    if (text.back() != ']') Fail(line, "bad index flags in '" + token + "'");
    const std::string flags = text.substr(bracket + 1, text.size() - bracket - 2);
    text = text.substr(0, bracket);
    if (flags.empty()) {
      bits &= ~VARREF_NO_INDEX;
    } else if (flags == "ref") {
      bits = (bits & ~VARREF_NO_INDEX) | VARREF_WRITE_REF;
    } else if (flags == "*ref") {
      bits |= VARREF_WRITE_REF;
    } else {
      Fail(line, "bad index flags '" + flags + "'");
    }
  }
  // The first dot ends the scope. "id:5.x" therefore splits into "id:5" and "x", giving immediate
  // 5 with both the immediate-scope and the plus-id bits.
  const size_t dot = text.find('.');
  if (dot == std::string::npos) Fail(line, "SCOPE.NAME expected, got '" + token + "'");
  const std::string scope = text.substr(0, dot);
  const std::string name = text.substr(dot + 1);
  int32_t scope_imm = 0;
  if (scope == "stack") {
    // The scope is taken from the stack: bit 29 stays clear.
  } else if (scope.rfind("id:", 0) == 0) {
    scope_imm = ParseImmediate(scope.substr(3), line);
    bits |= VARREF_SCOPE_IMM | VARREF_PLUS_ID;
  } else {
    scope_imm = ParseScopeImmediate(scope, line);
    bits |= VARREF_SCOPE_IMM;
  }
  // The local is noted before its id is looked up, so a context can register the name in time for
  // the lookup. Raw "#N" ids have no name to note.
  if (scope_imm == SCOPE_LOCAL && name[0] != '#') context.NoteLocal(name);
  bits |= static_cast<uint32_t>(VariableIdOf(name, context, line)) & VARREF_ID_MASK;
  *imm = scope_imm;
  *operand = bits;
  if (name_out != nullptr) *name_out = name;
}

// The empty entry at index 0 makes each name's index its kind, so "eq" is 3. Numbers up to 15 are
// accepted because Plain places the kind in a four-bit field.
int32_t ComparisonKind(const std::string& token, int line) {
  static const char* kNames[] = {"", "lt", "le", "eq", "ne", "ge", "gt"};
  for (int i = 1; i <= 6; ++i) {
    if (token == kNames[i]) return i;
  }
  const int64_t v = ParseInt(token, line);
  if (v < 0 || v > 15) Fail(line, "comparison kind out of range");
  return static_cast<int32_t>(v);
}

std::string StringLiteral(const std::string& token, int line) {
  if (token.size() < 2 || token.front() != '"' || token.back() != '"') {
    Fail(line, "string literal expected");
  }
  return token.substr(1, token.size() - 2);
}

// A branch whose label is resolved in Finish. The source line is kept so that an unknown label or
// an excessive distance is reported where the branch was written.
struct Fixup {
  size_t word;  // index of the branch word
  std::string label;
  int line;
};

// Translates one line at a time, appending words to the result. Line must be called in source
// order, because labels and reference offsets are taken from the current length, and Finish must
// follow the last line to patch the branches. The context and the result are held by reference and
// must outlive the builder.
class Builder {
 public:
  Builder(AsmContext& context, AsmResult& out) : context_(context), out_(out) {}

  void Line(const std::string& raw, int line) {
    std::string text = Trim(StripComment(raw));
    if (text.empty()) return;
    // Labels: "name:" before the instruction.
    for (;;) {
      // The loop allows several labels before one instruction, as in "a: b: NAME", and a label
      // alone on its line. The scan stops at the first blank, so the colon in an operand such as
      // "id:5.x" is not taken for a label.
      size_t n = 0;
      while (n < text.size() && (std::isalnum(static_cast<unsigned char>(text[n])) ||
                                 text[n] == '_' || text[n] == '.')) {
        ++n;
      }
      if (n == 0 || n >= text.size() || text[n] != ':') break;
      const std::string label = text.substr(0, n);
      if (out_.labels.count(label) != 0) Fail(line, "label defined twice: " + label);
      // Labels hold byte offsets, and this one is the offset of the next word to be emitted.
      out_.labels[label] = out_.ByteLength();
      text = Trim(text.substr(n + 1));
      if (text.empty()) return;
    }
    std::vector<std::string> tokens = Tokens(text, line);
    // The text is trimmed and not empty here, so there is at least one token.
    const std::string mnemonic = tokens[0];
    tokens.erase(tokens.begin());
    Instruction(mnemonic, tokens, line);
  }

  void Finish() {
    for (const Fixup& f : fixups_) {
      auto it = out_.labels.find(f.label);
      if (it == out_.labels.end()) Fail(f.line, "unknown label '" + f.label + "'");
      // The distance counts words from the branch word itself, not from the word after it. A
      // branch at word 1 to a label at byte 16 gets (16 - 4) / 4 = 3; one at word 2 to byte 0 gets
      // -2.
      const int64_t words = (int64_t{it->second} - 4 * static_cast<int64_t>(f.word)) / 4;
      if (!Instr_BranchFits(words)) Fail(f.line, "branch too far");
      // The low 23 bits are replaced and the upper nine stay, which preserves the opcode byte and
      // the bit 23 set by pushenv.struct. A distance of -2 is stored as 0x7FFFFE.
      out_.words[f.word] =
          (out_.words[f.word] & 0xFF800000u) | (static_cast<uint32_t>(words) & 0x7FFFFFu);
    }
  }

 private:
  void Emit(uint32_t word) { out_.words.push_back(word); }
  // Records a named reference of the instruction about to be emitted (raw
  // "#N" ids and numbers name nothing).
  static void NoteRef(std::vector<AsmReference>& refs, int32_t offset, const std::string& name) {
    if (!name.empty() && name[0] != '#') refs.push_back({offset, name});
  }

  void Need(const std::vector<std::string>& args, size_t n, int line, const char* what) {
    if (args.size() != n)
      Fail(line, std::string(what) + ": " + std::to_string(n) + " operand(s) expected");
  }

  // Special spellings are matched before the opcode table, since FindMnemonic would not accept
  // their names or suffixes. The remaining mnemonics are dispatched by the table's operand form.
  void Instruction(const std::string& mnemonic, const std::vector<std::string>& args, int line) {
    if (mnemonic == ".word") {
      if (args.empty()) Fail(line, ".word needs a value");
      // Each value keeps its low 32 bits, so -1 becomes 0xFFFFFFFF.
      for (const std::string& a : args) Emit(static_cast<uint32_t>(ParseInt(a, line)));
      return;
    }
    if (mnemonic == "breakpoint") {
      Need(args, 0, line, mnemonic.c_str());
      Emit(kBreakpointWord);
      return;
    }
    if (mnemonic == "break") {
      const int32_t imm = args.empty() ? 0 : ParseImmediate(args[0], line);
      Emit(Instr_Make(OP_EXTENDED, TYPE_IMMEDIATE, TYPE_IMMEDIATE, imm));
      return;
    }
    for (const ExtendedInfo& ext : kExtendedTable) {
      if (mnemonic != ext.name) continue;
      // An extended instruction of type int carries its operand in a second word; the others are a
      // single word.
      if (ext.type1 == TYPE_INT) {
        Need(args, 1, line, ext.name);
        Emit(Instr_Make(OP_EXTENDED, TYPE_INT, TYPE_IMMEDIATE, ext.op));
        Emit(static_cast<uint32_t>(ParseInt(args[0], line)));
      } else {
        // The listing prints the sub-operation after the name: "chkindex -1".
        if (args.size() == 1 && ParseImmediate(args[0], line) == ext.op) {
          Emit(Instr_Make(OP_EXTENDED, TYPE_IMMEDIATE, TYPE_IMMEDIATE, ext.op));
          return;
        }
        // Reached with a lone operand when its number differs from the table's sub-operation; the
        // count check then refuses the line.
        Need(args, 0, line, ext.name);
        Emit(Instr_Make(OP_EXTENDED, TYPE_IMMEDIATE, TYPE_IMMEDIATE, ext.op));
      }
      return;
    }
    if (mnemonic == "popenv.f0") {
      Need(args, 0, line, "popenv.f0");
      // This form has no target: fixed bits stand where a branch distance would go, so no fixup is
      // recorded.
      Emit((uint32_t{OP_POPENV} << 24) | 0x00F00000u);
      return;
    }
    if (mnemonic == "pushenv.struct") {  // bit 23: the stack top is a struct
      Need(args, 1, line, "pushenv.struct");
      Branch(OP_PUSHENV, args[0], line);
      // Branch emits exactly one word on each of its paths, so back() is the branch just made. The
      // bit survives a later label fixup.
      out_.words.back() |= 0x00800000u;
      return;
    }
    const Decoded d = FindMnemonic(mnemonic, line);
    const uint8_t op = d.info->opcode;
    switch (d.info->form) {
      case FORM_BRANCH:
        Need(args, 1, line, d.info->name);
        Branch(op, args[0], line);
        return;
      case FORM_CALL:
        Need(args, 2, line, "call.i");
        {
          // Uses the same test as FunctionIdOf, so a numeric operand is not recorded as a function
          // name.
          const unsigned char c0 = args[0].empty() ? 0 : static_cast<unsigned char>(args[0][0]);
          if (!std::isdigit(c0) && c0 != '-' && c0 != '+') {
            NoteRef(out_.function_refs, out_.ByteLength(), args[0]);
          }
        }
        // The second operand goes into the instruction's immediate and the function id into the
        // word after it. The reference noted above points at the first of the two.
        Emit(Instr_Make(op, TYPE_INT, d.t2, ParseImmediate(args[1], line)));
        Emit(static_cast<uint32_t>(FunctionIdOf(args[0], line)));
        return;
      case FORM_IMMEDIATE:
        if (op == OP_DUP && !args.empty() && args[0] == "swap") {
          // dup.T swap TOP BELOW: bit 15, the top group's units in bits
          // 0-10, the group below it in bits 11-14.
          Need(args, 3, line, "dup swap");
          const int64_t top = ParseInt(args[1], line);
          const int64_t below = ParseInt(args[2], line);
          // The limits match the field widths, so neither size can spill into the other or into
          // bit 15. With top 2 and below 1 the immediate is 0x8000 | 0x0800 | 2 = 0x8802.
          if (top < 0 || top > 0x7FF || below < 0 || below > 15) {
            Fail(line, "dup swap sizes out of range");
          }
          Emit(Instr_Make(op, d.t1, d.t2, static_cast<int32_t>(0x8000 | (below << 11) | top)));
          return;
        }
        Need(args, 1, line, d.info->name);
        Emit(Instr_Make(op, d.t1, d.t2, ParseImmediate(args[0], line)));
        return;
      case FORM_CONSTANT:
        Constant(op, d.t1, args, line);
        return;
      case FORM_VARREF:
        VarRefInstruction(op, d, args, line);
        return;
      default:
        Plain(op, d, args, line);
        return;
    }
  }

  // A call operand: a number, or a function name resolved by the context.
  int64_t FunctionIdOf(const std::string& token, int line) {
    const unsigned char c = token.empty() ? 0 : static_cast<unsigned char>(token[0]);
    if (std::isdigit(c) || c == '-' || c == '+') return ParseInt(token, line);
    const int32_t id = context_.FunctionId(token);
    if (id < 0) Fail(line, "unknown function '" + token + "'");
    return id;
  }

  // Accepts three kinds of target: an absolute byte offset in hex, a signed distance in words, or
  // a label. An unsigned decimal such as 16 is treated as a label name.
  void Branch(uint8_t op, const std::string& target, int line) {
    // The listing's form: the target's byte offset in hex ("0x00000010").
    if (target.size() > 2 && target[0] == '0' && (target[1] == 'x' || target[1] == 'X')) {
      // The offset is made relative to this branch: at byte 8, "0x00000010" gives 8 bytes, or 2
      // words. A distance that is not a multiple of four is refused.
      const int64_t bytes = ParseInt(target, line) - int64_t{out_.ByteLength()};
      if (bytes % 4 != 0 || !Instr_BranchFits(bytes / 4)) Fail(line, "bad branch target");
      Emit(Instr_MakeBranch(op, static_cast<int32_t>(bytes / 4)));
      return;
    }
    if (!target.empty() && (target[0] == '+' || target[0] == '-')) {
      // The plus sign is stripped and the minus kept, so "+3" means three words ahead of this
      // branch and "-3" three behind it.
      const int64_t words = ParseInt(target[0] == '+' ? target.substr(1) : target, line);
      if (!Instr_BranchFits(words)) Fail(line, "branch too far");
      Emit(Instr_MakeBranch(op, static_cast<int32_t>(words)));
      return;
    }
    // Taken before Emit, so size() is the index of the branch word. Backward labels take this path
    // too; the zero distance stands until Finish.
    fixups_.push_back({out_.words.size(), target, line});
    Emit(Instr_MakeBranch(op, 0));
  }

  // The type suffix decides the layout: a variable reference, a value inside the instruction word,
  // no operand at all, or one or two operand words after it.
  void Constant(uint8_t op, uint32_t t1, const std::vector<std::string>& args, int line) {
    if (t1 == TYPE_VARIABLE) {
      Need(args, 1, line, "push.v");
      int32_t imm = 0;
      uint32_t operand = 0;
      std::string name;
      ParseVarRef(args[0], context_, line, &imm, &operand, &name);
      // Noted before the first Emit, so the offset is that of the instruction and not of its
      // operand word.
      NoteRef(out_.variable_refs, out_.ByteLength(), name);
      Emit(Instr_Make(op, t1, 0, imm));
      Emit(operand);
      return;
    }
    if (t1 == TYPE_IMMEDIATE) {
      Need(args, 1, line, "push.e");
      Emit(Instr_Make(op, t1, 0, ParseImmediate(args[0], line)));
      return;
    }
    // A type with no operand size is complete in one word, and an operand given to it is an error.
    if (kOperandSize[t1] == 0) {
      Need(args, 0, line, "push");
      Emit(Instr_Make(op, t1, 0, 0));
      return;
    }
    Need(args, 1, line, "push");
    Emit(Instr_Make(op, t1, 0, 0));
    const std::string& a = args[0];
    switch (t1) {
      case TYPE_DOUBLE: {
        const double v = ParseReal(a, line);
        uint64_t bits;
        std::memcpy(&bits, &v, 8);
        // The low half goes first: 1.0 has the bits 0x3FF0000000000000 and is emitted as
        // 0x00000000, then 0x3FF00000. TYPE_LONG uses the same order.
        Emit(static_cast<uint32_t>(bits));
        Emit(static_cast<uint32_t>(bits >> 32));
        return;
      }
      case TYPE_FLOAT: {
        const float v = static_cast<float>(ParseReal(a, line));
        uint32_t bits;
        std::memcpy(&bits, &v, 4);
        Emit(bits);
        return;
      }
      case TYPE_INT:
        // Keeps the low 32 bits, so -1 and 4294967295 give the same word.
        Emit(static_cast<uint32_t>(ParseInt(a, line)));
        return;
      case TYPE_LONG: {
        const uint64_t bits = static_cast<uint64_t>(ParseInt(a, line));
        Emit(static_cast<uint32_t>(bits));
        Emit(static_cast<uint32_t>(bits >> 32));
        return;
      }
      case TYPE_BOOL:
        Emit(a == "true" ? 1u : a == "false" ? 0u : static_cast<uint32_t>(ParseInt(a, line)));
        return;
      case TYPE_STRING:
        // "#N" gives the string index directly; a quoted literal is turned into an index by the
        // context.
        if (!a.empty() && a[0] == '#') {
          Emit(static_cast<uint32_t>(ParseInt(a.substr(1), line)));
        } else {
          Emit(static_cast<uint32_t>(context_.StringIndex(StringLiteral(a, line))));
        }
        return;
      case TYPE_DSTRING:
        if (a.empty() || a[0] != '#') Fail(line, "push.ds takes #index");
        Emit(static_cast<uint32_t>(ParseInt(a.substr(1), line)));
        return;
      default:
        Fail(line, "no constant of this type");
    }
  }

  void VarRefInstruction(uint8_t op, const Decoded& d, const std::vector<std::string>& args,
                         int line) {
    // This form has no variable: the operand is a plain immediate and no second word follows.
    if (op == OP_POP && d.t1 == TYPE_IMMEDIATE) {  // the swap form
      Need(args, 1, line, "pop.e");
      Emit(Instr_Make(op, d.t1, d.t2, ParseImmediate(args[0], line)));
      return;
    }
    Need(args, 1, line, d.info->name);
    int32_t imm = 0;
    uint32_t operand = 0;
    std::string ref_name;
    if (op == OP_PUSHLOC || op == OP_PUSHGLB || op == OP_PUSHBLTN) {
      // The listing's form of the name: "$name$".
      std::string name = args[0];
      // The length test leaves "$$" alone, since there would be no name between the marks.
      if (name.size() > 2 && name.front() == '$' && name.back() == '$') {
        name = name.substr(1, name.size() - 2);
      }
      // A name with a dot brings its own scope and is parsed in full. A bare name takes the scope
      // its opcode implies.
      const bool qualified = name.find('.') != std::string::npos;
      if (qualified) {
        ParseVarRef(name, context_, line, &imm, &operand, &ref_name);
      } else {
        ref_name = name;
        imm = op == OP_PUSHLOC ? SCOPE_LOCAL : op == OP_PUSHGLB ? SCOPE_GLOBAL : SCOPE_BUILTIN;
        if (op == OP_PUSHLOC && name[0] != '#') context_.NoteLocal(name);
        // These are the bits ParseVarRef gives an unindexed name with an immediate scope, so the
        // operand word for "x" in a local push equals the one for "local.x".
        operand = VARREF_NO_INDEX | VARREF_SCOPE_IMM |
                  (static_cast<uint32_t>(VariableIdOf(name, context_, line)) & VARREF_ID_MASK);
      }
    } else {
      ParseVarRef(args[0], context_, line, &imm, &operand, &ref_name);
    }
    NoteRef(out_.variable_refs, out_.ByteLength(), ref_name);
    Emit(Instr_Make(op, d.t1, d.t2, imm));
    Emit(operand);
  }

  void Plain(uint8_t op, const Decoded& d, const std::vector<std::string>& args, int line) {
    int32_t imm = 0;
    if (op == OP_POPV || op == OP_PUSHV) {
      Need(args, 1, line, d.info->name);
      imm = ParseScopeImmediate(args[0], line);
    } else if (op == OP_SET) {
      Need(args, 1, line, "set");
      // The kind occupies bits 8 to 11: "eq" is 3 and becomes 0x300.
      imm = ComparisonKind(args[0], line) << 8;
    } else {
      // Operands apply from left to right. "mode=" replaces bits 8 to 11 alone while "imm="
      // replaces the whole immediate, so "imm=5 mode=2" gives 0x205 but "mode=2 imm=5" gives 5.
      for (const std::string& a : args) {
        if (a.rfind("mode=", 0) == 0) {
          const int64_t mode = ParseInt(a.substr(5), line);
          if (mode < 0 || mode > 15) Fail(line, "mode out of range");
          imm = (imm & ~0x0F00) | static_cast<int32_t>(mode << 8);
        } else if (a.rfind("imm=", 0) == 0) {
          imm = ParseImmediate(a.substr(4), line);
        } else {
          Fail(line, "unexpected operand '" + a + "'");
        }
      }
    }
    Emit(Instr_Make(op, d.t1, d.t2, imm));
  }

  AsmContext& context_;
  AsmResult& out_;
  std::vector<Fixup> fixups_;
};

// Records local names in first-use order while forwarding to the caller's
// context.
class LocalsRecorder : public AsmContext {
 public:
  LocalsRecorder(AsmContext& inner, std::vector<std::string>& locals)
      : inner_(inner), locals_(locals) {}
  int32_t VariableId(const std::string& name) override { return inner_.VariableId(name); }
  int32_t StringIndex(const std::string& text) override { return inner_.StringIndex(text); }
  int32_t FunctionId(const std::string& name) override { return inner_.FunctionId(name); }
  void NoteLocal(const std::string& name) override {
    // The list keeps each name once, at its first use. The inner context is still told of every
    // use, repeats included.
    if (std::find(locals_.begin(), locals_.end(), name) == locals_.end()) locals_.push_back(name);
    inner_.NoteLocal(name);
  }

 private:
  AsmContext& inner_;
  std::vector<std::string>& locals_;
};

}  // namespace

// The default lookup asks the engine's own function table. It returns -1 for an unknown name,
// which the builder reports with the source line.
int32_t AsmContext::FunctionId(const std::string& name) {
  int32_t id = -1;
  return Function_FindIndex(name.c_str(), &id) ? id : -1;
}

// Returns the label's byte offset, not a word index, and throws when the source did not define it.
int32_t AsmResult::Label(const std::string& name) const {
  auto it = labels.find(name);
  if (it == labels.end()) throw AsmError("gamekit asm: no label '" + name + "'");
  return it->second;
}

// The builder works through the recorder, so local names land in out.locals on their way to the
// caller's context. Errors from any line or from the final patching leave as AsmError.
AsmResult Assemble(std::string_view source, AsmContext& context) {
  AsmResult out;
  LocalsRecorder recorder(context, out.locals);
  Builder builder(recorder, out);
  int line = 0;
  size_t start = 0;
  // With <= an empty source still passes one empty line, which the builder ignores. After the last
  // line start becomes size() + 1, which ends the loop.
  while (start <= source.size()) {
    size_t end = source.find('\n', start);
    if (end == std::string_view::npos) end = source.size();
    ++line;
    builder.Line(std::string(source.substr(start, end - start)), line);
    start = end + 1;
  }
  // Patching waits for the last line because a branch may name a label defined further down.
  builder.Finish();
  return out;
}

// Assembles the text in full but returns the first word alone, so the operand words of a longer
// instruction are dropped. Text holding just a comment or a label yields no word and throws.
uint32_t AssembleWord(std::string_view line, AsmContext& context) {
  const AsmResult result = Assemble(line, context);
  if (result.words.empty())
    throw AsmError("gamekit asm: no instruction in '" + std::string(line) + "'");
  return result.words[0];
}

}  // namespace gamekit
