// The loader-state helper writes the code chunk, string table and local-name
// table the way the loader leaves them, and sets up the name tables.
#include "gamekit/loader_state.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "vm/builtin_variables.h"
#include "vm/code.h"
#include "vm/code_load_state.h"
#include "vm/variable_names.h"
#include "vm/variables.h"

namespace {

TEST(LoaderState, WritesNewerLayoutEntriesWithTheirHeaders) {
  gamekit::LoaderState game;
  int32_t first = -1;
  const int32_t block = game.AddBlock("outer", R"(
      push.i.e 1
      pop.v.v local.a
    inner:
      push.l.v b
      ret.v
  )",
                                      {.locals = 0, .args = 3, .arg_flags = 4}, &first);
  const int32_t second = game.AddEntry(block, "inner_fn", "inner", {.locals = 5, .args = 1});
  game.Commit();

  const CodeLoadState& s = CodeLoad_State();
  EXPECT_TRUE(s.newer_layout);
  EXPECT_EQ(s.code_count, 2);
  EXPECT_GT(s.locals_slot_count, 0);

  uint32_t entry = 0;
  ASSERT_TRUE(CodeLoad_CodeEntryOffset(first, &entry));
  uint32_t name = 0;
  uint32_t length = 0;
  uint16_t locals = 0;
  uint16_t arg_word = 0;
  int32_t relative = 0;
  uint32_t entry_offset = 0;
  ASSERT_TRUE(CodeLoad_ReadU32(entry, &name));
  ASSERT_TRUE(CodeLoad_ReadU32(entry + 4, &length));
  ASSERT_TRUE(CodeLoad_ReadU16(entry + 8, &locals));
  ASSERT_TRUE(CodeLoad_ReadU16(entry + 10, &arg_word));
  ASSERT_TRUE(CodeLoad_ReadS32(entry + 12, &relative));
  ASSERT_TRUE(CodeLoad_ReadU32(entry + 16, &entry_offset));
  EXPECT_STREQ(CodeLoad_TextAt(name), "outer");
  EXPECT_EQ(length, static_cast<uint32_t>(game.Block(block).ByteLength()));
  EXPECT_EQ(locals, 2);  // the block's locals, a and b
  EXPECT_EQ(arg_word, 3 | (4 << 13));
  EXPECT_EQ(entry + 12 + relative, game.BlockOffset(block));
  EXPECT_EQ(entry_offset, 0u);

  uint32_t entry2 = 0;
  ASSERT_TRUE(CodeLoad_CodeEntryOffset(second, &entry2));
  ASSERT_TRUE(CodeLoad_ReadU32(entry2 + 16, &entry_offset));
  EXPECT_EQ(entry_offset, static_cast<uint32_t>(game.Block(block).Label("inner")));
  ASSERT_TRUE(CodeLoad_ReadS32(entry2 + 12, &relative));
  EXPECT_EQ(entry2 + 12 + relative, game.BlockOffset(block));  // one block, two entries
}

TEST(LoaderState, StringTableAndLocalNames) {
  gamekit::LoaderState game;
  game.AddCode("strings", "push.s \"alpha\"\npush.s \"\"\npush.s \"alpha\"\npop.v.v local.q");
  game.Commit();
  const CodeLoadState& s = CodeLoad_State();
  ASSERT_EQ(s.string_count, 2);  // equal texts share an entry
  const char* text = nullptr;
  uint32_t length = 0;
  ASSERT_TRUE(CodeLoad_StringEntry(0, &text, &length));
  EXPECT_EQ(std::string(text, length), "alpha");
  ASSERT_TRUE(CodeLoad_StringEntry(1, &text, &length));
  EXPECT_EQ(length, 0u);
  EXPECT_FALSE(CodeLoad_StringEntry(2, &text, &length));
  EXPECT_FALSE(CodeLoad_StringEntry(-1, &text, &length));

  ASSERT_EQ(Code_LocalNamesCount(), 1);
  const CodeLocalNames* names = Code_GetLocalNames(0);
  ASSERT_NE(names, nullptr);
  EXPECT_STREQ(names->entry_name, "strings");
  ASSERT_EQ(names->count, 1u);
  EXPECT_STREQ(names->names[0], "q");
}

TEST(LoaderState, NamesResolveAsTheLoaderResolvesThem) {
  gamekit::LoaderState game({.global_count = 1});
  EXPECT_EQ(game.DeclareGlobal("score_total"), 0);
  EXPECT_TRUE(Variable_NameMapExists());         // errors throw from here on
  EXPECT_EQ(game.VariableId("score_total"), 0);  // a declared global: its slot
  EXPECT_EQ(game.VariableId("fresh"), 100000);   // the first new name
  EXPECT_EQ(game.VariableId("fresh"), 100000);
  EXPECT_EQ(game.VariableId("x"), Variable_BuiltIn_Find("x"));  // a built-in row
  EXPECT_NE(game.GlobalObject(), nullptr);
  EXPECT_EQ(Variable_GetGlobalObject(), game.GlobalObject());
}

TEST(LoaderState, OlderLayoutCopiesEachBlock) {
  gamekit::LoaderState game({.newer_layout = false});
  game.AddCode("one", "push.i.e 1\nret.i");
  game.Commit();
  uint32_t entry = 0;
  uint32_t length = 0;
  ASSERT_TRUE(CodeLoad_CodeEntryOffset(0, &entry));
  ASSERT_TRUE(CodeLoad_ReadU32(entry + 4, &length));
  EXPECT_EQ(length, 8u);
  EXPECT_EQ(game.BlockOffset(0), entry + 8);  // the bytecode follows the header
}

TEST(LoaderState, ResetsBetweenGames) {
  {
    gamekit::LoaderState game;
    game.AddCode("a", "exit.i");
    game.Commit();
    EXPECT_EQ(Code_ListCount(), 1);
    EXPECT_GE(game.VariableId("kept"), 100000);
    EXPECT_GE(Variable_BuiltIn_Find("x"), 0);
    EXPECT_TRUE(Variable_NameMapExists());
  }
  EXPECT_EQ(Code_ListCount(), 0);
  EXPECT_EQ(CodeLoad_State().base, nullptr);
  // No game's names are left behind: a later test's runtime errors take the
  // no-game path, and no built-in row of the old game answers.
  EXPECT_FALSE(Variable_NameMapExists());
  EXPECT_EQ(Variable_FindIdByName("kept"), -1);
  EXPECT_EQ(Variable_BuiltIn_Find("x"), -1);
  EXPECT_EQ(Variable_BuiltIn_InstanceCount(), 0);
  gamekit::LoaderState again;
  EXPECT_EQ(again.VariableId("fresh"), 100000);  // names start over
}

}  // namespace
