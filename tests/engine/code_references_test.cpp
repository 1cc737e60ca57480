// Variable and function references at load (VARI, FUNC, GLOB) and the
// old-format opcode renumbering.
#include "engine/code_references.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/bytecode_upgrade.h"
#include "engine/chunk_test_support.h"
#include "services/game_header.h"
#include "services/game_load_error.h"
#include "support/extension_packages.h"
#include "gamekit/game_builder.h"
#include "value/builtin_table.h"
#include "vm/builtin_variables.h"
#include "vm/code.h"
#include "vm/code_load_state.h"
#include "vm/script.h"
#include "vm/variable_names.h"
#include "vm/variables.h"

using chunk_test::Field;
using chunk_test::TestFile;
using chunk_test::Text;
using chunk_test::Words;

namespace {

// The first chunk's data starts after the container header and its own.
constexpr uint32_t kCode = 16;

void NoHandler(RValue*, CScriptObject*, CScriptObject*, int32_t, RValue*) {}

class ReferencesTest : public ::testing::Test {
 protected:
  void SetUp() override { Reset(); }
  void TearDown() override {
    Reset();
    // The name tables Reset made go with the test: no game's names are
    // loaded after it.
    Variable_ResetState();
    Variable_BuiltIn_Reset();
    Variable_FreeTables();
    Variable_InitStartTables();
  }
  static void Reset() {
    GameHeader_Reset();
    GameLoad_ResetErrors();
    Variable_ResetForTests();
    Code_FreeLocalNames();
    BuiltinFunction_Clear();
    Extension_ResetPackages();
    Script_ResetState();
    CodeLoad_Reset();
  }
};

// A variable occurrence: the instruction word, then its operand word.
void Occurrence(Words& code, uint32_t at, uint32_t instruction, uint32_t operand) {
  code[at] = {instruction, {}};
  code[at + 4] = {operand, {}};
}

uint32_t Distance28(int32_t d) { return static_cast<uint32_t>(d) & 0x0FFFFFFFu; }

TEST_F(ReferencesTest, NewVariableChainsGetTheirIdsAndKeepTheKindBits) {
  // "alpha": 32 -> 0 -> 16 (a step back, then forward); "x": one at 48.
  Words code;
  Occurrence(code, 32, 0xC2000000u, 0xA0000000u | Distance28(-32));
  Occurrence(code, 0, 0xC2000001u, 0x30000000u | Distance28(16));
  Occurrence(code, 16, 0xC2000002u, 0xF8000000u | 0x0ABCDEFu);  // last: anything
  Occurrence(code, 48, 0x45000000u, 0x10000000u);
  code[56] = {0xDEADBEEFu, {}};  // not an occurrence
  Words vari;
  vari[0] = {3, {}};
  vari[4] = {0, {}};  // instance variables: 0 counts as 2
  vari[8] = {5, {}};
  vari[12] = Text("alpha");
  vari[24] = {3, {}};
  vari[28] = {kCode + 32, {}};
  vari[32] = Text("x");
  vari[44] = {1, {}};
  vari[48] = {kCode + 48, {}};
  TestFile f({{"CODE", 60, code}, {"VARI", 52, vari}});
  ASSERT_EQ(f.Data("CODE"), kCode);

  ASSERT_TRUE(VARI_Load(f.Data("VARI"), f.Size("VARI"))) << GameLoad_LastError();
  const int32_t alpha = Variable_FindIdByName("alpha");
  const int32_t x = Variable_BuiltIn_Find("x");
  ASSERT_GE(alpha, VARIABLE_ID_NAMED_BASE);
  ASSERT_GE(x, 0);
  ASSERT_LT(x, VARIABLE_ID_NAMED_BASE);
  const uint32_t a = static_cast<uint32_t>(alpha) & 0x07FFFFFFu;
  // Bits 27 to 31 are kept: bit 27 of the step back (-32) stays set.
  EXPECT_EQ(f.U32(kCode + 36), 0xA8000000u | a);
  EXPECT_EQ(f.U32(kCode + 4), 0x30000000u | a);
  EXPECT_EQ(f.U32(kCode + 20), 0xF8000000u | a);
  EXPECT_EQ(f.U32(kCode + 52), 0x10000000u | static_cast<uint32_t>(x));
  EXPECT_EQ(f.U32(kCode + 32), 0xC2000000u);  // instruction words untouched
  EXPECT_EQ(f.U32(kCode + 56), 0xDEADBEEFu);

  EXPECT_EQ(CodeLoad_State().global_count, 3);
  EXPECT_EQ(CodeLoad_State().named_count, 2);
  EXPECT_EQ(CodeLoad_State().locals_slot_count, 5);
  EXPECT_EQ(Variable_GetGlobalCount(), 3);
}

// The counts size the global object and every call's locals: a count past
// what the data can name (or a global past the slots ids reach) is refused,
// where a few bytes asked for gigabytes.
TEST_F(ReferencesTest, VariableCountsPastWhatTheDataCanNameAreRefused) {
  Words code;
  Occurrence(code, 0, 0xC2000000u, 0);
  Words vari;
  vari[12] = Text("alpha");
  vari[24] = {1, {}};
  vari[28] = {kCode, {}};
  struct Case {
    int32_t globals, instance_vars, locals;  // -1: the most the file can name
    bool loads;
  };
  const Case cases[] = {
      {3, 2, 5, true},
      {-1, -1, -1, true},
      {0x07FC0000, 2, 5, false},  // 134 million globals from 52 bytes of chunk
      {3, 0x41940000, 5, false},
      {3, 2, 0x10000000, false},
      {VARIABLE_ID_NAMED_BASE + 1, 2, 5, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.globals << " " << c.instance_vars << " " << c.locals);
    Reset();
    vari[0] = {static_cast<uint32_t>(c.globals), {}};
    vari[4] = {static_cast<uint32_t>(c.instance_vars), {}};
    vari[8] = {static_cast<uint32_t>(c.locals), {}};
    TestFile f({{"CODE", 8, code}, {"VARI", 52, vari}});
    const uint32_t most = static_cast<uint32_t>(CodeLoad_State().size / 2);
    for (uint32_t at : {0u, 4u, 8u}) {
      if (f.U32(f.Data("VARI") + at) == 0xFFFFFFFFu) std::memcpy(f.bytes().data() + f.Data("VARI") + at, &most, 4);
    }
    EXPECT_EQ(VARI_Load(f.Data("VARI"), f.Size("VARI")), c.loads);
    if (c.loads) continue;
    const std::string error = GameLoad_LastError();
    EXPECT_NE(error.find("VARI: variable counts"), std::string::npos) << error;
  }
}

TEST_F(ReferencesTest, SmallVariableChunkPatchesNothingAndKeepsTheCounts) {
  Words code;
  Occurrence(code, 0, 0xC2000000u, 0x12345678u);
  Words vari;
  vari[0] = {9, {}};
  vari[12] = Text("alpha");
  vari[24] = {1, {}};
  vari[28] = {kCode, {}};
  TestFile f({{"CODE", 8, code}, {"VARI", 28, vari}});
  CodeLoad_State().global_count = 11;
  CodeLoad_State().named_count = 12;
  CodeLoad_State().locals_slot_count = 13;
  // 28 bytes: the record would end past the chunk; 31 bytes is the limit.
  for (uint32_t size : {0u, 12u, 28u}) {
    ASSERT_TRUE(VARI_Load(f.Data("VARI"), size));
    EXPECT_EQ(f.U32(kCode + 4), 0x12345678u);
    EXPECT_EQ(CodeLoad_State().global_count, 11);
    EXPECT_EQ(CodeLoad_State().named_count, 12);
    EXPECT_EQ(CodeLoad_State().locals_slot_count, 13);
    EXPECT_TRUE(Variable_NameMapExists());
  }
}

TEST_F(ReferencesTest, ZeroNameEndsTheVariableRecords) {
  Words code;
  Occurrence(code, 0, 0xC2000000u, 0);
  Words vari;
  vari[12] = Text("alpha");
  vari[24] = {1, {}};
  vari[28] = {kCode, {}};
  // Record 2 has name 0; record 3 would fail (its chain leaves the data).
  vari[52] = Text("broken");
  vari[64] = {1, {}};
  vari[68] = {0x7FFFFFF0u, {}};
  TestFile f({{"CODE", 8, code}, {"VARI", 72, vari}});
  ASSERT_TRUE(VARI_Load(f.Data("VARI"), f.Size("VARI"))) << GameLoad_LastError();
  EXPECT_EQ(f.U32(kCode + 4),
            static_cast<uint32_t>(Variable_FindIdByName("alpha")) & 0x07FFFFFFu);
  EXPECT_EQ(Variable_FindIdByName("broken"), -1);
}

TEST_F(ReferencesTest, OldVariableNamesShareIdsAndAppendToTheOldList) {
  ASSERT_EQ(Variable_Old_FindOrAdd("already"), VARIABLE_ID_NAMED_BASE);
  Words code;
  // "gamma" twice in two records, "already" once; old distances: 29 bits.
  Occurrence(code, 0, 0xC2000000u, 16);
  Occurrence(code, 16, 0xC2000000u, 0xE0000000u);
  Occurrence(code, 32, 0xC2000000u, 0);
  Occurrence(code, 48, 0xC2000000u, 0);
  Words vari;
  vari[0] = Text("gamma");
  vari[4] = {2, {}};
  vari[8] = {kCode, {}};
  vari[12] = Text("already");
  vari[16] = {1, {}};
  vari[20] = {kCode + 32, {}};
  vari[24] = Text("gamma");
  vari[28] = {1, {}};
  vari[32] = {kCode + 48, {}};
  TestFile f({{"CODE", 56, code}, {"VARI", 36, vari}});
  CodeLoad_State().global_count = 4;
  GameHeader().new_format = false;  // the header's format flag picks the reader
  ASSERT_TRUE(VARI_LoadChunk(f.Data("VARI"), f.Size("VARI"))) << GameLoad_LastError();
  const uint32_t gamma = VARIABLE_ID_NAMED_BASE + 1;
  EXPECT_EQ(Variable_Old_Find("gamma"), static_cast<int32_t>(gamma));
  EXPECT_EQ(f.U32(kCode + 4), gamma);
  EXPECT_EQ(f.U32(kCode + 20), 0xE0000000u | gamma);
  EXPECT_EQ(f.U32(kCode + 36), static_cast<uint32_t>(VARIABLE_ID_NAMED_BASE));
  EXPECT_EQ(f.U32(kCode + 52), gamma);
  EXPECT_EQ(CodeLoad_State().global_count, 0);
}

TEST_F(ReferencesTest, NewFunctionChainsMarkMethodCallsAndReadTheLocalNames) {
  BuiltinFunction_Add("first_fn", NoHandler, 0);
  BuiltinFunction_Add("second_fn", NoHandler, 1);
  Words code;
  code[0] = {0xD9FFFFF5u, {}};  // immediate 0xFFF5
  code[4] = {8, {}};            // -> operand at 12
  code[8] = {0xD9000002u, {}};
  code[12] = {0x7FFFFFFFu, {}};  // last: anything
  code[16] = {0xD9000000u, {}};
  code[20] = {0, {}};
  Words func;
  func[0] = {2, {}};
  func[4] = Text("second_fn");
  func[8] = {2, {}};
  func[12] = {kCode + 4, {}};
  func[16] = Text("first_fn");
  func[20] = {1, {}};
  func[24] = {kCode + 20, {}};
  // One local-name table: entry "code0" with one local "tmp".
  func[28] = {1, {}};
  func[32] = {1, {}};
  func[36] = Text("code0");
  func[40] = {0, {}};
  func[44] = Text("tmp");
  TestFile f({{"CODE", 24, code}, {"FUNC", 48, func}});
  ASSERT_TRUE(FUNC_Load(f.Data("FUNC"), f.Size("FUNC"))) << GameLoad_LastError();
  EXPECT_EQ(f.U32(kCode + 4), 1u | 0x06000000u);
  EXPECT_EQ(f.U32(kCode + 12), 1u);
  EXPECT_EQ(f.U32(kCode + 20), 0u);
  ASSERT_EQ(Code_LocalNamesCount(), 1);
  ASSERT_EQ(Code_GetLocalNames(0)->count, 1u);
  EXPECT_STREQ(Code_GetLocalNames(0)->names[0], "tmp");
}

TEST_F(ReferencesTest, OldFunctionChainsResolveExtensionsAndBuiltins) {
  BuiltinFunction_Add("builtin_fn", NoHandler, 0);
  CExtensionPackage empty;
  empty.name = "empty";
  Extension_AddPackage(&empty);
  CExtensionPackage package;
  package.name = "pkg";
  package.files.push_back(ext_test::File("lib.so", {ext_test::Function("ext_fn", 7, 0), ext_test::Function("builtin_fn", 9, 0)}));
  Extension_AddPackage(&package);
  Words code;
  Occurrence(code, 0, 0xD9000000u, 16);  // whole-word distance
  Occurrence(code, 16, 0xD9FFFFF5u, 0);  // no method bits in the old format
  Occurrence(code, 32, 0xD9000000u, 0);
  Words func;
  func[0] = Text("ext_fn");
  func[4] = {2, {}};
  func[8] = {kCode, {}};
  func[12] = Text("builtin_fn");
  func[16] = {1, {}};
  func[20] = {kCode + 32, {}};
  TestFile f({{"CODE", 40, code}, {"FUNC", 24, func}});
  GameHeader().new_format = false;
  ASSERT_TRUE(FUNC_LoadChunk(f.Data("FUNC"), f.Size("FUNC"))) << GameLoad_LastError();
  EXPECT_EQ(f.U32(kCode + 4), 500007u);
  EXPECT_EQ(f.U32(kCode + 20), 500007u);
  // An extension function of the same name comes before the built-in.
  EXPECT_EQ(f.U32(kCode + 36), 500009u);
}

TEST_F(ReferencesTest, UnknownFunctionNamesFailTheLoad) {
  Words code;
  code[0] = {0xD9000000u, {}};
  Words func;
  func[0] = {1, {}};
  func[4] = Text("nosuch");
  func[8] = {1, {}};
  func[12] = {kCode + 4, {}};
  TestFile f({{"CODE", 8, code}, {"FUNC", 16, func}});
  EXPECT_FALSE(FUNC_Load(f.Data("FUNC"), f.Size("FUNC")));
  EXPECT_STREQ(GameLoad_LastError(), "Error on load\nUnable to find function nosuch");
  Words old;
  old[0] = {0, {}};
  old[4] = {1, {}};
  old[8] = {kCode, {}};
  TestFile g({{"CODE", 8, code}, {"FUNC", 12, old}});
  old[0] = Text("");
  TestFile h({{"CODE", 8, code}, {"FUNC", 12, old}});
  for (TestFile* file : {&g, &h}) {
    file->Install();
    GameLoad_ResetErrors();
    EXPECT_FALSE(FUNC_LoadOld(file->Data("FUNC"), file->Size("FUNC")));
    EXPECT_EQ(GameLoad_ErrorCount(), 1);
  }
}

// Every corrupt record fails with one message and never writes outside the
// block.
TEST_F(ReferencesTest, CorruptRecordsAndChainsFailCleanly) {
  enum Reader { kVariNew, kVariOld, kFuncNew, kFuncOld };
  struct Case {
    const char* what;
    Reader reader;
    uint32_t size;
    Words chunk;
  };
  const uint32_t kOut = 0x7FFFFFF0u;
  auto vari_new = [](uint32_t count, uint32_t first) {
    Words w;
    w[12] = Text("alpha");
    w[24] = {count, {}};
    w[28] = {first, {}};
    return w;
  };
  auto old_record = [](Field name, uint32_t count, uint32_t first) {
    Words w;
    w[0] = name;
    w[4] = {count, {}};
    w[8] = {first, {}};
    return w;
  };
  auto func_new = [](uint32_t count, uint32_t records, uint32_t first) {
    Words w;
    w[0] = {count, {}};
    w[4] = Text("known_fn");
    w[8] = {records, {}};
    w[12] = {first, {}};
    return w;
  };
  Words bad_name = vari_new(1, kCode);
  bad_name[12] = {kOut, {}};
  Words bad_locals = func_new(1, 1, kCode + 4);
  bad_locals[16] = {0x10000000u, {}};
  const Case cases[] = {
      {"VARI: first occurrence outside", kVariNew, 32, vari_new(1, kOut)},
      {"VARI: a step leaves the data", kVariNew, 32, vari_new(3, kCode)},
      {"VARI: a step before the file", kVariNew, 32, vari_new(2, kCode + 8)},
      {"VARI: occurrence count beyond the data", kVariNew, 32, vari_new(0x10000000u, kCode)},
      {"VARI: name outside", kVariNew, 32, bad_name},
      {"VARI old: size not whole records", kVariOld, 40, old_record(Text("a"), 1, kCode)},
      {"VARI old: step leaves the data", kVariOld, 36, old_record(Text("a"), 3, kCode)},
      {"FUNC: count past the chunk", kFuncNew, 16, func_new(2, 1, kCode + 4)},
      {"FUNC: first operand at the file start", kFuncNew, 16, func_new(1, 1, 0)},
      {"FUNC: a step leaves the data", kFuncNew, 16, func_new(1, 3, kCode + 12)},
      {"FUNC: local-name table broken", kFuncNew, 20, bad_locals},
      {"FUNC old: name outside", kFuncOld, 36, old_record({kOut, {}}, 1, kCode)},
      {"FUNC old: first outside", kFuncOld, 36, old_record(Text("known_fn"), 1, kOut)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Reset();
    BuiltinFunction_Add("known_fn", NoHandler, 0);
    Words code;
    Occurrence(code, 0, 0xC2000000u, 8);            // -> 8
    Occurrence(code, 8, 0xC2000000u, 0x07FFFF00u);  // -> far outside (also as 29 bits)
    Occurrence(code, 16, 0xC2000000u, 0x0FFFFF00u);  // -> back before the file (28 bits)
    code[12] = {0x7FFFFF00u, {}};
    Words chunk = c.chunk;
    TestFile f({{"CODE", 24, code}, {"XXXX", c.size, chunk}});
    bool ok = true;
    switch (c.reader) {
      case kVariNew: ok = VARI_Load(f.Data("XXXX"), f.Size("XXXX")); break;
      case kVariOld: ok = VARI_LoadOld(f.Data("XXXX"), f.Size("XXXX")); break;
      case kFuncNew: ok = FUNC_Load(f.Data("XXXX"), f.Size("XXXX")); break;
      case kFuncOld: ok = FUNC_LoadOld(f.Data("XXXX"), f.Size("XXXX")); break;
    }
    EXPECT_FALSE(ok);
    EXPECT_EQ(GameLoad_ErrorCount(), 1);
  }
  // A chunk that does not lie inside the block.
  TestFile f({{"VARI", 32, vari_new(0, 0)}});
  EXPECT_FALSE(VARI_Load(f.Data("VARI"), 0x1000));
  EXPECT_FALSE(FUNC_Load(0x7FFFFFF0u, 16));
  EXPECT_FALSE(VARI_LoadOld(f.Data("VARI"), 0x1000));
}

TEST_F(ReferencesTest, GlobalInitListIsHandedToTheScripts) {
  Words glob;
  glob[0] = {2, {}};
  glob[4] = {3, {}};
  glob[8] = {4, {}};
  TestFile f({{"GLOB", 12, glob}});
  ASSERT_TRUE(GLOB_Load(f.Data("GLOB"), f.Size("GLOB")));
  EXPECT_EQ(Script_GlobalInitCount(), 2);
  EXPECT_FALSE(GLOB_Load(f.Data("GLOB"), 8));
  EXPECT_FALSE(GLOB_Load(f.Data("GLOB"), 2));
}

// ---- The old opcode numbering ---------------------------------------------------

TEST_F(ReferencesTest, OldOpcodesFollowTheTable) {
  const uint8_t expected[32] = {0,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19,
                                20, 21, 21, 21, 21, 21, 21, 22, 23, 24, 25, 26, 27, 28, 29, 31};
  for (uint32_t old = 0; old < 32; ++old) {
    SCOPED_TRACE(old);
    for (uint32_t high : {0x00u, 0x40u, 0xA0u}) {
      const uint32_t word = ((high | old) << 24) | 0x00050000u | 0xAB12u;
      const uint32_t upgraded = Bytecode_UpgradeWord(word);
      EXPECT_EQ((upgraded >> 24) & 31u, expected[old]);
      EXPECT_EQ(upgraded >> 29, high >> 5);
      EXPECT_EQ(upgraded & 0x00FF00FFu, word & 0x00FF00FFu);
      if (old >= 17 && old <= 22) {
        EXPECT_EQ((upgraded >> 8) & 0xFFu, ((high | old) - 16) & 0xFFu);
      } else {
        EXPECT_EQ(upgraded & 0xFF00u, 0xAB00u);
      }
    }
  }
  EXPECT_EQ(Bytecode_UpgradeWord(0x11000000u), 0x15000100u);
  EXPECT_EQ(Bytecode_UpgradeWord(0x16000000u), 0x15000600u);
}

TEST_F(ReferencesTest, UpgradeWalksOverOperandsByTheStoredType) {
  struct Case {
    uint32_t word;
    uint32_t length;
  };
  const Case lengths[] = {
      {0x41000000u, 12}, {0x41030000u, 12}, {0x41020000u, 8}, {0x41060000u, 8},
      // Type 7 takes the interpreter's operand size (VM_OperandSize: 4).
      {0x41070000u, 8},  {0x01000000u, 4},  {0x410F0000u, 4},
  };
  for (const Case& c : lengths) EXPECT_EQ(Bytecode_InstructionLength(c.word), c.length) << c.word;

  // push.d with an 8-byte operand that looks like instruction words, then a
  // 4-byte-operand instruction, then a comparison.
  std::vector<uint32_t> words = {0x41000000u, 0x01000000u, 0x11000000u,
                                 0x41020000u, 0x02000000u, 0x12000000u};
  std::vector<uint8_t> bytes(words.size() * 4);
  std::memcpy(bytes.data(), words.data(), bytes.size());
  ASSERT_TRUE(Bytecode_UpgradeRange(bytes.data(), static_cast<uint32_t>(bytes.size())));
  std::vector<uint32_t> out(words.size());
  std::memcpy(out.data(), bytes.data(), bytes.size());
  EXPECT_EQ(out, (std::vector<uint32_t>{0x45000000u, 0x01000000u, 0x11000000u, 0x45020000u,
                                        0x02000000u, 0x15000200u}));
  EXPECT_EQ(Bytecode_NextInstruction(bytes.data(), 0), 12u);

  // An operand that runs past the end: nothing after the fault is touched.
  std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + 16);
  std::memcpy(cut.data(), words.data(), 16);
  EXPECT_FALSE(Bytecode_UpgradeRange(cut.data(), 16));
  EXPECT_FALSE(Bytecode_UpgradeRange(cut.data(), 2));
}

TEST_F(ReferencesTest, UpgradeAllRewritesOldEntriesOnly) {
  // CODE list: entry A, an empty slot, entry B.
  auto code_chunk = [](uint32_t b_length) {
    Words w;
    w[0] = {3, {}};
    w[4] = {kCode + 16, {}};
    w[8] = {0, {}};
    w[12] = {kCode + 36, {}};
    w[16] = Text("a");
    w[20] = {12, {}};
    w[24] = {0x41020000u, {}};  // old 1 with a 4-byte operand
    w[28] = {0x01000000u, {}};
    w[32] = {0x13000000u, {}};  // old 19: comparison kind 3
    w[36] = Text("b");
    w[40] = {b_length, {}};
    w[44] = {0x1F000000u, {}};  // old 31
    return w;
  };
  {
    TestFile f({{"CODE", 48, code_chunk(4)}});
    GameHeader().bytecode_version = 15;
    ASSERT_TRUE(Bytecode_UpgradeAll(f.Data("CODE"), f.Size("CODE")));
    EXPECT_EQ(f.U32(kCode + 24), 0x41020000u);  // new format: as stored
    GameHeader().bytecode_version = 14;
    ASSERT_TRUE(Bytecode_UpgradeAll(f.Data("CODE"), f.Size("CODE"))) << GameLoad_LastError();
    EXPECT_EQ(f.U32(kCode + 24), 0x45020000u);
    EXPECT_EQ(f.U32(kCode + 28), 0x01000000u);
    EXPECT_EQ(f.U32(kCode + 32), 0x15000300u);
    EXPECT_EQ(f.U32(kCode + 44), 0x1F000000u);
  }
  // Entry B claims more bytecode than it has (its last word runs past), or
  // more than the data: nothing is rewritten, not even entry A.
  for (uint32_t b_length : {6u, 0x1000u}) {
    SCOPED_TRACE(b_length);
    GameLoad_ResetErrors();
    Words w = code_chunk(b_length);
    TestFile f({{"CODE", 48, w}, {"PADD", 8, {}}});
    GameHeader().bytecode_version = 14;
    EXPECT_FALSE(Bytecode_UpgradeAll(f.Data("CODE"), f.Size("CODE")));
    EXPECT_EQ(GameLoad_ErrorCount(), 1);
    EXPECT_EQ(f.U32(kCode + 24), 0x41020000u);
  }
  TestFile f({{"CODE", 48, code_chunk(4)}});
  GameHeader().bytecode_version = 14;
  EXPECT_FALSE(Bytecode_UpgradeAll(f.Data("CODE"), 8));  // count 3 in 8 bytes
}

}  // namespace

// ---- A gamekit-made game in both formats ----------------------------------------

namespace {

gamekit::GameDesc TwoBlocks(uint8_t version) {
  gamekit::GameDesc d;
  d.header.bytecode_version = version;
  // The old numbering has no popz (no old opcode becomes 30): the listings
  // are loaded, never run.
  d.code.push_back({"first", R"(
      push.v self.x
      pop.v.v self.x
      call.i helper 0
      push.d 2.5
      push.i 7
      set.i.d lt
      call.i show_debug_message 1
      exit.i
  )", -1, 0, 0, {}});
  d.code.push_back({"second", R"(
      push.v self.count
      call.i helper 0
      push.v self.x
      exit.i
  )", -1, 0, 0, {}});
  d.scripts = {{"helper", "second", false}};
  d.global_init = {"first"};
  d.rooms.push_back(gamekit::RoomDesc{});
  return d;
}

// Loads the code chunks of a built game the way the two loader passes do.
void LoadReferences(std::vector<uint8_t>& bytes, const gamekit::BuiltGame& game) {
  CodeLoad_State().base = bytes.data();
  CodeLoad_State().size = bytes.size();
  BuiltinFunction_Add("show_debug_message", NoHandler, 1);
  auto chunk = [&](const char* id) { return *game.Chunk(id); };
  ASSERT_TRUE(GameHeader_LoadFirstPass(chunk("GEN8").data_offset, chunk("GEN8").size));
  ASSERT_TRUE(VARI_LoadChunk(chunk("VARI").data_offset, chunk("VARI").size))
      << GameLoad_LastError();
  ASSERT_TRUE(Script_Load(bytes.data(), bytes.size(), chunk("SCPT").data_offset,
                          chunk("SCPT").size));
  ASSERT_TRUE(FUNC_LoadChunk(chunk("FUNC").data_offset, chunk("FUNC").size))
      << GameLoad_LastError();
  ASSERT_TRUE(Bytecode_UpgradeAll(chunk("CODE").data_offset, chunk("CODE").size))
      << GameLoad_LastError();
}

TEST_F(ReferencesTest, OldAndNewFormatGamesLoadToTheSameBytecode) {
  const gamekit::BuiltGame old_game = gamekit::BuildGame(TwoBlocks(14));
  std::vector<uint8_t> old_bytes = old_game.bytes;
  LoadReferences(old_bytes, old_game);
  ASSERT_FALSE(GameHeader().new_format);
  // The old entries {name, length, bytecode}, as loaded.
  std::vector<std::vector<uint8_t>> blocks;
  const uint32_t code = old_game.Chunk("CODE")->data_offset;
  for (uint32_t i = 0; i < gamekit::GetU32(old_bytes, code); ++i) {
    const uint32_t entry = gamekit::GetU32(old_bytes, code + 4 + 4 * i);
    const uint32_t length = gamekit::GetU32(old_bytes, entry + 4);
    blocks.emplace_back(old_bytes.begin() + entry + 8, old_bytes.begin() + entry + 8 + length);
  }
  ASSERT_EQ(blocks.size(), 2u);

  Reset();
  const gamekit::BuiltGame new_game = gamekit::BuildGame(TwoBlocks(17));
  std::vector<uint8_t> new_bytes = new_game.bytes;
  LoadReferences(new_bytes, new_game);
  ASSERT_TRUE(GameHeader().new_format);
  // Each old block, renumbered and patched, is found word for word in the
  // new file (where the loader leaves the opcodes as they are).
  for (size_t b = 0; b < blocks.size(); ++b) {
    SCOPED_TRACE(b);
    const auto found = std::search(new_bytes.begin(), new_bytes.end(), blocks[b].begin(),
                                   blocks[b].end());
    EXPECT_NE(found, new_bytes.end());
  }
  // The calls of "helper" carry the script's function id, the variable
  // operands the built-in row of "x".
  const uint32_t x = static_cast<uint32_t>(Variable_BuiltIn_Find("x"));
  std::vector<uint32_t> first(blocks[0].size() / 4);
  std::memcpy(first.data(), blocks[0].data(), blocks[0].size());
  EXPECT_EQ(first[1] & 0x07FFFFFFu, x);
  EXPECT_EQ(first[5], 100000u + static_cast<uint32_t>(Script_Find("helper")));
}

}  // namespace
