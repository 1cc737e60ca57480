// The bytecode listing: the text of each line, the operand forms, and the
// round trip through gamekit's assembler (assembling the listing's
// mnemonics and operands gives the same words).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "core/console.h"
#include "interpreter_fixture.h"
#include "value/builtin_table.h"
#include "vm/bytecode.h"
#include "vm/code_load_state.h"
#include "vm/debug_support.h"
#include "vm/interpreter.h"

namespace {

// Registered only so that names resolve in the listing. No test here executes a call.i, so the
// empty body is never reached.
void F_Nothing(RValue*, CScriptObject*, CScriptObject*, int32_t, RValue*) {}

// Text sink shared by Capture and the tests. It outlives each test, so whoever installs Capture
// clears it first, or lines from an earlier listing would be counted again.
std::string& Captured() {
  static std::string text;
  return text;
}
// Appends rather than assigns, so the result is the same whether a listing line arrives in one
// call or in several pieces.
void Capture(const char* text) { Captured() += text; }

// Where the mnemonic starts: "[address] offset   : " is 22 characters, the
// hex column 25.
constexpr size_t kMnemonicColumn = 47;

// Fixture that assembles source through the base fixture's game, then reads the listing either
// through the console callback (Listing) or straight from VM_FormatListingLine into a buffer.
class DisassembleTest : public interp_test::InterpreterTest {
 protected:
  void SetUp() override {
    InterpreterTest::SetUp();
    // The table is emptied first so that the names get indexes 0 to 5 in array order. The expected
    // bytes of call.i fn_five depend on that, as their operand word is 05000000.
    BuiltinFunction_Clear();
    static const char* const kNames[] = {"fn_zero", "fn_one", "fn_two", "fn_three", "fn_four", "fn_five"};
    for (const char* name : kNames) BuiltinFunction_Add(name, F_Nothing, -1);
  }
  // The callback, the listing switch and the built-in table are global state, so they are reset
  // here even when a failed assertion left a test early.
  void TearDown() override {
    Console_SetOutputCallback(nullptr);
    VM_SetListing(false);
    BuiltinFunction_Clear();
    InterpreterTest::TearDown();
  }

  // Commit has to come between AddCode and Code. The tests only borrow the returned pointer and do
  // not free it.
  CCode* Build(const std::string& source) {
    const int32_t index = Game().AddCode("listed", source);
    Game().Commit();
    return Game().Code(index);
  }

  // The listing of a code entry, one string per line without the address.
  std::vector<std::string> Listing(CCode* code) {
    Captured().clear();
    Console_SetOutputCallback(Capture);
    VM_ListCode(code);
    Console_SetOutputCallback(nullptr);
    return Lines(Captured());
  }

  // Checks and removes the 11-character "[address] " prefix, since the address differs from run to
  // run. Columns in the returned strings are therefore 11 less than in the raw line: the mnemonic
  // is at 47 - 11 = 36.
  static std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
      EXPECT_EQ(line.rfind("[", 0), 0u) << line;
      EXPECT_EQ(line.substr(9, 2), "] ") << line;
      out.push_back(line.substr(11));
    }
    return out;
  }
};

TEST_F(DisassembleTest, EachLineShowsOffsetBytesMnemonicAndOperandInColumns) {
  CCode* code = Build(R"(
    push.d 1.5
    push.i.e 7
    conv.d.v
    call.i fn_five 1
  )");
  // Offsets advance by instruction size: push.d takes a 4-byte word plus an 8-byte double, so the
  // next line is at 0x0c. Bytes appear in memory order, low byte first, so push.i.e 7 starts with
  // 07. The argument count of call.i shows only in its bytes, not in the operand.
  const std::vector<std::string> expected = {
      "00000000 : 000000c0000000000000f83f push.d               1.500000",
      "0000000c : 07000f84                 push.i.e             7",
      "00000010 : 00005007                 conv.d.v             ",
      "00000014 : 010002d905000000         call.i               fn_five",
  };
  EXPECT_EQ(Listing(code), expected);
}

TEST_F(DisassembleTest, TheAddressColumnIsTheInstructionsAddress) {
  CCode* code = Build("popz.v\nexit.i");
  char line[256];
  const uint8_t* bytes = code->m_buffer->m_bytecode;
  // The return value is the offset of the next instruction: exit.i sits at 4 and is one word long,
  // giving 8.
  EXPECT_EQ(VM_FormatListingLine(bytes, code->m_buffer->m_size, 4, line, sizeof line), 8);
  char address[16];
  std::snprintf(address, sizeof address, "[%08x]",
                static_cast<uint32_t>(reinterpret_cast<uintptr_t>(bytes + 4)));
  EXPECT_EQ(std::string(line).substr(0, 10), address);
  EXPECT_EQ(std::string(line).substr(10), " 00000004 : 0000029d                 exit.i               \n");
}

struct OperandCase {
  const char* source;
  const char* operand;  // the text after the mnemonic column
};

TEST_F(DisassembleTest, OperandsByType) {
  const OperandCase cases[] = {
      {"push.f 2.5", "2.500000"},
      {"push.i -12", "-12"},
      {"push.l 1234567890123", "1234567890123"},
      {"push.b true", "true"},
      {"push.b false", "false"},
      {"push.b 2", "false"},
      {"push.s \"hello world\"", "\"hello world\""},
      {"push.e -3", "-3"},
      {"push.v self.score", "$score$"},
      {"push.v stack.score", "$unknown$"},
      {"push.l.v counter", "$counter$"},
      {"call.i fn_five 0", "fn_five"},
      {"call.i 100003 2", "100003"},
      {"call.i 77 0", "77"},  // no such built-in
      {"chkindex", "-1"},
      {"pushref 0x06000005", "100663301"},
      {"breakpoint", "0"},
      {"ret.v", ""},
  };
  std::string source;
  // Each source must assemble to exactly one instruction, because line i of the listing is
  // compared with case i.
  for (const OperandCase& c : cases) source += std::string(c.source) + "\n";
  CCode* code = Build(source);
  const std::vector<std::string> lines = Listing(code);
  ASSERT_EQ(lines.size(), std::size(cases));
  for (size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(cases[i].source);
    const std::string& line = lines[i];
    // Guards the substr below, which throws when its start is past the end. A line of exactly 57
    // characters, as for ret.v, yields an empty operand.
    ASSERT_GE(line.size(), kMnemonicColumn - 11 + 21);
    // The operand starts 46 columns after the hex column.
    EXPECT_EQ(line.substr(22 - 11 + 46), cases[i].operand);
  }
}

TEST_F(DisassembleTest, ABranchShowsItsTargetOffset) {
  // Distances count 4-byte words from the branch itself. b is at 4, so +3 gives 4 + 12 = 0x10; bf
  // is at 8, so -3 gives 8 - 12 = -4, printed as the unsigned 0xfffffffc.
  CCode* code = Build("popz.v\nb +3\nbf -3\n");
  const std::vector<std::string> lines = Listing(code);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1].substr(57), "0x00000010");
  EXPECT_EQ(lines[2].substr(57), "0xfffffffc");
}

TEST_F(DisassembleTest, MnemonicsOfExtendedAndTwoTypeInstructions) {
  CCode* code = Build("chkindex\nrestorearef\nbreak 9\npop.v.v self.score\nset.i.d lt\ndup.v 0\n");
  const std::vector<std::string> lines = Listing(code);
  ASSERT_EQ(lines.size(), 6u);
  // The trailing space is part of the match, so a longer mnemonic with the same beginning, such as
  // breakpoint for break, would fail.
  const char* const names[] = {"chkindex ", "restorearef ", "break ", "pop.v.v ", "set.i.d ", "dup.v "};
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].substr(kMnemonicColumn - 11, std::strlen(names[i])), names[i]) << lines[i];
  }
  EXPECT_EQ(lines[2].substr(46 + 11), "9");
}

TEST_F(DisassembleTest, AnOperandPastTheEndIsListedAsTruncated) {
  CCode* code = Build("push.d 1.5");
  char line[256];
  // Only the word and half the double are inside the length given.
  EXPECT_EQ(VM_FormatListingLine(code->m_buffer->m_bytecode, 8, 0, line, sizeof line), 8);
  const std::string text(line);
  EXPECT_NE(text.find(": 000000c000000000         push.d"), std::string::npos) << text;
  EXPECT_NE(text.find("<truncated>\n"), std::string::npos) << text;
  // Too short for a word: nothing.
  EXPECT_EQ(VM_FormatListingLine(code->m_buffer->m_bytecode, 2, 0, line, sizeof line), 2);
  EXPECT_STREQ(line, "");
}

TEST_F(DisassembleTest, ACutLineStillEndsItsLine) {
  CCode* code = Build("push.s \"a very long string constant that does not fit\"");
  char line[40];
  VM_FormatListingLine(code->m_buffer->m_bytecode, code->m_buffer->m_size, 0, line, sizeof line);
  // 39 characters plus the terminator fill the buffer. The cut falls before the mnemonic column,
  // and the newline takes the last character so that the next line would still start on its own.
  EXPECT_EQ(std::strlen(line), 39u);
  EXPECT_EQ(line[38], '\n');
}

TEST_F(DisassembleTest, AssemblingTheListingGivesTheSameWords) {
  const std::string source = R"(
    top:  push.d 1.5
          push.f 2.5
          push.i 42
          push.l -1234567890123
          push.b true
          push.b false
          push.s "hello"
          push.e -3
          push.i.e 7
          push.l.v counter
          conv.d.v
          add.i.i
          popz.v
          chkindex
          isnullish
          pushref 100663301
          bt top
          b end
          exit.i
    end:  ret.v
          break 5
          breakpoint
  )";
  const int32_t index = Game().AddCode("listed", source);
  Game().Commit();
  const std::vector<std::string> lines = Listing(Game().Code(index));
  std::string relisted;
  // Keeps only mnemonic and operand. Labels are gone by now: bt top comes back as the absolute
  // offset of its target, so the words match only if every instruction lands at its old offset.
  for (const std::string& line : lines) relisted += line.substr(kMnemonicColumn - 11) + "\n";
  const gamekit::AsmResult again = gamekit::Assemble(relisted, Game());
  // Assembling against the same game lets names and strings resolve to the entries the first pass
  // used. The push.s and push.l.v words could differ otherwise.
  EXPECT_EQ(again.words, Game().Block(0).words) << relisted;
}

TEST_F(DisassembleTest, TheListingSwitchListsEveryCodeBeforeItRuns) {
  Build("push.d 4\nconv.d.v\nret.v");
  VM_SetListing(true);
  Captured().clear();
  Console_SetOutputCallback(Capture);
  // Lines rejects text that does not start with an address, so the run must print nothing but the
  // listing while Capture is installed.
  RValue result = Run(0);
  Console_SetOutputCallback(nullptr);
  VM_SetListing(false);
  interp_test::ExpectReal(result, 4);
  const std::vector<std::string> lines = Lines(Captured());
  // Three instructions and three lines: the code is listed once for the run.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[0].find("push.d               4.000000"), std::string::npos) << lines[0];
  EXPECT_NE(lines[2].find("ret.v"), std::string::npos) << lines[2];
}

}  // namespace
