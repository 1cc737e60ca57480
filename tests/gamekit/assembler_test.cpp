// The assembler against the instruction table: every mnemonic encodes to the
// word the engine decodes, and formats back to the same listing mnemonic.
#include "gamekit/assembler.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "vm/bytecode.h"

namespace {

using namespace vm;

// Names resolve to fixed ids so the expected words can be written down.
class FixedContext : public gamekit::AsmContext {
 public:
  // Ids count up from 100000 in order of first sight, and a repeated name gets its old id back, so
  // a test that resolves "x" first can write 100000 into its expected words.
  int32_t VariableId(const std::string& name) override {
    auto it = ids.find(name);
    if (it != ids.end()) return it->second;
    const int32_t id = 100000 + static_cast<int32_t>(ids.size());
    ids[name] = id;
    return id;
  }
  // Texts are appended without looking for an equal one, so the index is the position in call
  // order and the vector doubles as a log of the texts that reached the context.
  int32_t StringIndex(const std::string& text) override {
    strings.push_back(text);
    return static_cast<int32_t>(strings.size() - 1);
  }
  std::map<std::string, int32_t> ids;
  std::vector<std::string> strings;
};

// Splits a double's bit pattern into two operand words, the low half for 0 and the high half
// otherwise: 1.5 is 0x3FF8000000000000, which gives 0 and then 0x3FF80000.
uint32_t Bits(double d, int half) {
  uint64_t bits;
  std::memcpy(&bits, &d, 8);
  return static_cast<uint32_t>(half == 0 ? bits : bits >> 32);
}

struct Case {
  const char* line;
  std::vector<uint32_t> words;
  const char* listing;  // the mnemonic the listing prints for the first word
};

TEST(Assembler, EncodesTheListingMnemonics) {
  const uint32_t x = 100000;  // the first name seen ("x")
  // An instruction word has the opcode in its top byte, then two type nibbles, then a 16-bit
  // operand. "pop.i.v self.x" shows the order: 0x45, 5 for v, 2 for i, 0xFFFF for self.
  // Comparisons keep their kind in bits 8 to 15, so "lt" adds 0x0100. Branches spend 23 bits on a
  // word distance, so -1 is 0x7FFFFF.
  const std::vector<Case> cases = {
      {"push.d 1.5", {0xC0000000u, Bits(1.5, 0), Bits(1.5, 1)}, "push.d"},
      {"push.f 2", {0xC0010000u, 0x40000000u}, "push.f"},
      {"push.i 42", {0xC0020000u, 42u}, "push.i"},
      {"push.l -2", {0xC0030000u, 0xFFFFFFFEu, 0xFFFFFFFFu}, "push.l"},
      {"push.b true", {0xC0040000u, 1u}, "push.b"},
      {"push.s \"hi\"", {0xC0060000u, 0u}, "push.s"},
      {"push.e -3", {0xC00FFFFDu}, "push.e"},
      {"push.i.e 7", {0x840F0007u}, "push.i.e"},
      {"push.v self.x", {0xC005FFFFu, 0xA0000000u | x}, "push.v"},
      {"push.v global.x[]", {0xC005FFFBu, 0x20000000u | x}, "push.v"},
      {"push.v local.x[ref]", {0xC005FFF9u, 0x30000000u | x}, "push.v"},
      {"push.v local.x[*ref]", {0xC005FFF9u, 0xB0000000u | x}, "push.v"},
      {"push.v stack.x", {0xC0050000u, 0x80000000u | x}, "push.v"},
      {"push.v id:5.x", {0xC0050005u, 0xE0000000u | x}, "push.v"},
      {"push.l.v x", {0xC1050000u | 0xFFF9u, 0xA0000000u | x}, "push.l.v"},
      {"push.g.v x", {0xC2050000u | 0xFFFBu, 0xA0000000u | x}, "push.g.v"},
      {"push.b.v #12", {0xC3050000u | 0xFFFAu, 0xA0000000u | 12u}, "push.b.v"},
      {"pushv.v element", {0x8005FFF6u}, "pushv.v"},
      {"pop.v.v local.x", {0x4555FFF9u, 0xA0000000u | x}, "pop.v.v"},
      {"pop.i.v self.x", {0x4552FFFFu, 0xA0000000u | x}, "pop.i.v"},
      {"pop.e.v 0x0404", {0x455F0404u}, "pop.e.v"},
      {"popv.v.v stacktop", {0x0555FFF7u}, "popv.v.v"},
      {"conv.i.v", {0x07520000u}, "conv.i.v"},
      {"add.i.i", {0x0C220000u}, "add.i.i"},
      {"sub.v.d mode=1", {0x0D050100u}, "sub.v.d"},
      {"set.i.i lt", {0x15220100u}, "set.i.i"},
      {"set.d.d ge", {0x15000500u}, "set.d.d"},
      {"b +1", {0xB6000001u}, "b"},
      {"bt -1", {0xB77FFFFFu}, "bt"},
      {"bf +3", {0xB8000003u}, "bf"},
      {"call.i 100003 2", {0xD9020002u, 100003u}, "call.i"},
      {"call.v 2", {0x99050002u}, "call.v"},
      {"ret.v", {0x9C050000u}, "ret.v"},
      {"exit.i", {0x9D020000u}, "exit.i"},
      {"popz.v", {0x9E050000u}, "popz.v"},
      {"dup.v 1", {0x86050001u}, "dup.v"},
      {"chkindex", {0xFFFFFFFFu}, "chkindex"},
      {"isnullish", {0xFFFFFFF6u}, "isnullish"},
      {"pushref 5", {0xFFF2FFF5u, 5u}, "pushref"},
      {"breakpoint", {0xFFFF0000u}, "break"},
      {"break 9", {0xFFFF0009u}, "break"},
      {".word 0x01000000", {0x01000000u}, "op01"},
  };
  for (const Case& c : cases) {
    FixedContext context;
    // With a fresh context for each row and "x" resolved up front, its id equals the constant
    // above whatever the earlier rows did.
    context.VariableId("x");
    const gamekit::AsmResult r = gamekit::Assemble(c.line, context);
    EXPECT_EQ(r.words, c.words) << c.line;
    // EXPECT_EQ reports and carries on, so a row that assembled to nothing must leave here before
    // words[0] is read.
    if (r.words.empty()) continue;
    // Instr_Length works from the first word alone and answers in bytes, so it must equal four
    // times the words emitted, operands included: 12 for push.d.
    EXPECT_EQ(Instr_Length(r.words[0]), 4 * r.words.size()) << c.line;
    char text[32];
    EXPECT_STREQ(Instr_FormatMnemonic(r.words[0], text, sizeof(text)), c.listing) << c.line;
  }
}

TEST(Assembler, LabelsResolveToWordOffsetsBothWays) {
  FixedContext context;
  const gamekit::AsmResult r = gamekit::Assemble(R"(
    top:  push.i.e 1        ; offset 0
          bf done           ; offset 4, +5 words
          push.d 2.0        ; offset 8, 12 bytes
          b top             ; offset 20, -5 words
    done: ret.i             ; offset 24
  )",
                                                 context);
  ASSERT_EQ(r.words.size(), 7u);
  // A label answers in bytes, a branch in words counted from the branch's own address, hence the
  // factor of 4 in the sums below.
  EXPECT_EQ(r.Label("top"), 0);
  EXPECT_EQ(r.Label("done"), 24);
  EXPECT_EQ(Instr_BranchWords(r.words[1]), 5);   // 4 + 4*5 = 24
  EXPECT_EQ(Instr_BranchWords(r.words[5]), -5);  // 20 - 4*5 = 0
  EXPECT_THROW(r.Label("nowhere"), gamekit::AsmError);
}

TEST(Assembler, RecordsLocalsInFirstUseOrder) {
  FixedContext context;
  const gamekit::AsmResult r = gamekit::Assemble(R"(
    push.l.v b
    pop.v.v local.a
    push.v local.b
    push.v self.c
  )",
                                                 context);
  // The second use of b adds no second entry, and self.c has another scope, so it leaves no trace.
  EXPECT_EQ(r.locals, (std::vector<std::string>{"b", "a"}));
}

TEST(Assembler, StringsGoThroughTheContext) {
  FixedContext context;
  // "#7" gives the index directly and so does not reach StringIndex; the semicolon inside the
  // quotes must not start a comment.
  gamekit::Assemble("push.s \"one\"\npush.s \"two; not a comment\"\npush.s #7", context);
  EXPECT_EQ(context.strings, (std::vector<std::string>{"one", "two; not a comment"}));
}

TEST(Assembler, RejectsWhatItCannotRead) {
  const char* bad[] = {
      "frobnicate",          // no such mnemonic
      "push.q 1",            // no such type suffix
      "push.i",              // operand missing
      "push.i 1 2",          // one operand too many
      "b nowhere",           // unknown label
      "push.v x",            // a reference needs SCOPE.NAME
      "push.v self.x[bad]",  // unknown index flags
      "push.e 70000",        // immediate out of range
      "push.s \"open",       // unterminated string
      "set.i.i 99",          // comparison kind out of range
      "a: a: push.i.e 1",    // label defined twice
  };
  for (const char* line : bad) {
    FixedContext context;
    EXPECT_THROW(gamekit::Assemble(line, context), gamekit::AsmError) << line;
  }
}

TEST(Assembler, TheTableNamesEveryHandlerOnce) {
  // Both call opcodes dispatch to handler 25; every other opcode byte has its
  // own row and a handler number equal to its low five bits.
  for (const OpcodeInfo& info : kOpcodeTable) {
    // Masked with 31, the two call opcodes 0xD9 and 0x99 both give 25.
    EXPECT_EQ(info.handler, info.opcode & 31) << info.name;
    // Comparing addresses rather than contents means that two rows with the same opcode could not
    // both pass.
    EXPECT_EQ(Opcode_Find(info.opcode), &info) << info.name;
  }
  // No row has 0x01, which is why ".word 0x01000000" lists as "op01" above.
  EXPECT_EQ(Opcode_Find(0x01), nullptr);
  EXPECT_STREQ(Extended_Name(EXT_PUSHREF), "pushref");
  EXPECT_STREQ(Extended_Name(-42), "break");
}

}  // namespace
