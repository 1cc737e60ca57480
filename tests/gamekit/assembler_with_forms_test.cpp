// The assembler forms of with-blocks and dup that carry extra bits: the
// struct form of pushenv (bit 23), the early-leave popenv and dup's swap mode.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gamekit/assembler.h"
#include "vm/bytecode.h"

namespace {

// The sources below name no variables or strings, so constant answers cannot affect the words.
class NoNames : public gamekit::AsmContext {
 public:
  int32_t VariableId(const std::string&) override { return 0; }
  int32_t StringIndex(const std::string&) override { return 0; }
};

// "swap T B" sets bit 15, puts T in the low 11 bits and B in the 4 bits above them: "swap 2 1" is
// 0x8000 + (1 << 11) + 2 = 0x8802.
TEST(AssemblerWithForms, WordsOfTheForms) {
  const struct {
    const char* source;
    std::vector<uint32_t> words;
  } cases[] = {
      {"pushenv.struct +2", {0xBA800002u}},
      {"top: pushenv.struct top", {0xBA800000u}},
      {"pushenv +3", {0xBA000003u}},
      {"popenv.f0", {0xBBF00000u}},
      {"dup.i swap 2 1", {0x86028802u}},       // bit 15, below << 11, top
      {"dup.v swap 0x7FF 15", {0x8605FFFFu}},  // the widest groups
      {"dup.v 3", {0x86050003u}},
  };
  for (const auto& c : cases) {
    NoNames names;
    EXPECT_EQ(gamekit::Assemble(c.source, names).words, c.words) << c.source;
  }
}

TEST(AssemblerWithForms, LabelledStructFormKeepsBit23) {
  NoNames names;
  const gamekit::AsmResult r = gamekit::Assemble(R"(
        pushenv.struct done
  body: popz.v
  done: popenv body
  )",
                                                 names);
  ASSERT_EQ(r.words.size(), 3u);
  EXPECT_NE(r.words[0] & 0x00800000u, 0u);
  // The branch is word 0 and done is word 2, hence 2; bit 23 lies outside the distance and does
  // not make it negative. popenv, at word 2, goes back to body at word 1, hence -1.
  EXPECT_EQ(vm::Instr_BranchWords(r.words[0]), 2);
  EXPECT_EQ(vm::Instr_BranchWords(r.words[2]), -1);
}

TEST(AssemblerWithForms, BadSwapSizes) {
  NoNames names;
  // 0x800 needs a twelfth bit and 16 a fifth, each one past its field; the last line lacks its
  // second size.
  EXPECT_THROW(gamekit::Assemble("dup.i swap 0x800 1", names), gamekit::AsmError);
  EXPECT_THROW(gamekit::Assemble("dup.i swap 1 16", names), gamekit::AsmError);
  EXPECT_THROW(gamekit::Assemble("dup.i swap 1", names), gamekit::AsmError);
}

}  // namespace
