// The writer of the saves keeps what it learned (the names' bytes, the
// member left out, the last instance's map, its tables) from one save to
// the next: each save still gives the bytes a new writer gives, whatever
// changed in between (the instances, their members, the variable names).
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "multiplayer/rollback_state_support.h"
#include "vm/builtin_variables.h"

namespace rollback_test {
namespace rollback_kept_writer_test {
namespace {

constexpr uint32_t kInstanceTag = 0x04000001u;

class RollbackKeptWriterTest : public RollbackStateTest {
 protected:
  void SetUp() override {
    RollbackStateTest::SetUp();
    NameTheLetters();
    shared_ = Struct();
    SetVar(shared_.pObj, "rb_kept_inside", Real(7.0));
  }

  // Sets the instance's members as the words say: "a=n b=s c=t ...", each
  // letter's member (p: "player_local") set to
  //   n  a number        i  an int32        b  a bool
  //   s  a short string  l  a long string   r  an array of two numbers
  //   t  the shared struct                  @  a ref to the first instance
  //   -  no value (the member stays in the map)
  void SetMembers(CInstance* inst, const std::string& words, int seed) {
    std::istringstream in(words);
    std::string word;
    while (in >> word) {
      ASSERT_EQ(word.size(), 3u) << word;
      ASSERT_EQ(word[1], '=') << word;
      const std::string name = NameOf(word[0]);
      RValue value;
      RValue_SetUndefined(&value);
      bool owned = true;
      switch (word[2]) {
        case 'n':
        case '-':
          value = Real(seed + 0.5);
          break;
        case 'i':
          RValue_SetInt32(&value, seed);
          break;
        case 'b':
          RValue_SetBool(&value, seed % 2 == 0);
          break;
        case 's':
          RValue_SetString(&value, ("short " + std::to_string(seed)).c_str());
          break;
        case 'l':
          RValue_SetString(&value, ("a text longer than sixteen bytes " + std::to_string(seed)).c_str());
          break;
        case 'r': {
          value = Array(2);
          RValue* elements = value.pRefArray->pElements;
          RValue_SetReal(&elements[0], seed);
          RValue_SetReal(&elements[1], -seed);
          break;
        }
        case 't':
          value = shared_;
          owned = false;
          break;
        case '@':
          value = Ref(kInstanceTag, FirstInstanceId());
          break;
        default:
          FAIL() << "no such kind: " << word;
      }
      SetVar(inst, name.c_str(), value);
      if (owned) RValue_Free(&value);
      if (word[2] == '-') RValue_SetUnset(Var(inst, name.c_str()));
      ++seed;
    }
  }
  static std::string NameOf(char letter) {
    return letter == 'p' ? std::string("player_local") : "rb_kept_" + std::string(1, letter);
  }
  // The letters' names get ids one after another from one whose place in a
  // map of up to 32 places is the first, so that a map of them holds its
  // keys in ascending order (the writer keeps such a map's layout).
  static void NameTheLetters() {
    for (int n = 0; ((VARIABLE_ID_NAMED_BASE + Variable_NamedCount() + 1) & 31) != 0; ++n) {
      Variable_SlotIdFromName(("rb_kept_filler_" + std::to_string(n)).c_str());
    }
    for (char letter = 'a'; letter <= 'z'; ++letter) Variable_SlotIdFromName(NameOf(letter).c_str());
  }
  // Whether the map's keys ascend in the order of its places.
  static bool KeysAscend(const CSlotMap* map) {
    int32_t last = -1;
    for (uint32_t i = 0; i < map->SlotCount(); ++i) {
      if (!map->IsUsedAt(i)) continue;
      if (map->KeyAt(i) <= last) return false;
      last = map->KeyAt(i);
    }
    return true;
  }
  static int32_t FirstInstanceId() {
    std::vector<CInstance*> instances;
    Rollback_CollectManagedInstances(&instances);
    return instances.empty() ? -1 : instances.front()->m_id;
  }
  // Instances of object 0 with the members the words say.
  std::vector<CInstance*> MakeAll(const std::vector<std::string>& layouts, int seed) {
    std::vector<CInstance*> made;
    for (const std::string& words : layouts) {
      made.push_back(Make(0));
      SetMembers(made.back(), words, seed);
      seed += 100;
    }
    return made;
  }

  // The struct every 't' member holds.
  RValue shared_{};
};

// Saves one after another, with what changes between frames changing in
// between (the instances, their positions, their arrays and texts, the
// references among them): each save gives a new writer's bytes.
TEST_F(RollbackKeptWriterTest, SavesInARowGiveANewWritersBytes) {
  const std::string layout = "a=n b=s c=r d=t e=@ f=l g=i";
  std::vector<CInstance*> made = MakeAll({layout, layout, layout}, 1);
  ASSERT_TRUE(KeysAscend(made[0]->m_slotMap));
  const std::vector<uint8_t> first = Save();
  EXPECT_EQ(first, FreshSave());
  // Nothing changed: the same bytes again (each array and the struct
  // numbered anew, from 0).
  EXPECT_EQ(Save(), first);
  EXPECT_EQ(Save(), FreshSave());
  const std::vector<std::function<void()>> steps = {
      // New arrays and texts in every instance.
      [&] {
        for (CInstance* inst : made) SetMembers(inst, "c=r b=s f=l", 50);
      },
      // The first instance gone: every reference to it now none, the
      // others at other positions.
      [&] {
        TakeOut(made.front());
        made.erase(made.begin());
        for (CInstance* inst : made) SetMembers(inst, "e=@", 0);
      },
      // An instance more.
      [&] {
        CInstance* extra = Make(0);
        SetMembers(extra, layout, 300);
        made.push_back(extra);
      },
      // One array held by two instances.
      [&] {
        RValue shared = Array(3);
        SetVar(made[0], NameOf('c').c_str(), shared);
        SetVar(made[1], NameOf('c').c_str(), shared);
        RValue_Free(&shared);
      },
  };
  for (size_t n = 0; n < steps.size(); ++n) {
    SCOPED_TRACE("step " + std::to_string(n));
    const std::vector<uint8_t> before = Save();
    steps[n]();
    const std::vector<uint8_t> after = Save();
    EXPECT_NE(after, before) << "the step changes nothing";
    EXPECT_EQ(after, FreshSave());
    EXPECT_EQ(Save(), after);
  }
  TakeOut(made);
}

// The names changed between two saves (an id given another name, a member's
// id now the one left out, the tables set up again, the other layout of
// the names): the save after it gives a new writer's bytes.
TEST_F(RollbackKeptWriterTest, ASaveAfterTheNamesChangedGivesANewWritersBytes) {
  struct Case {
    const char* what;
    std::function<void()> change;
  };
  // An id past the named list, named by the map alone (at the last place
  // of a map of 16 or 32 places: after the letters').
  int32_t far = -1;
  const Case cases[] = {
      {"a name mapped to another id (its old id now nameless)",
       [&] { Variable_MapName("rb_kept_far", far + 1); }},
      {"player_local mapped to a member's id",
       [] { Variable_MapName("player_local", Variable_FindIdByName(NameOf('b').c_str())); }},
      {"the tables set up again, the names in another order",
       [&] {
         Variable_FreeTables();
         Variable_InitTables(0, 8);
         for (char letter = 'z'; letter >= 'a'; --letter) Variable_SlotIdFromName(NameOf(letter).c_str());
         Variable_MapName("rb_kept_far_too", far);
       }},
      {"the older layout of the names",
       [] {
         Variable_Old_FindOrAdd("rb_kept_old_0");
         Variable_Old_FindOrAdd("rb_kept_old_1");
         Variable_SetNewerLayout(false);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Variable_FreeTables();
    Variable_InitTables(0, 8);
    NameTheLetters();
    far = Variable_FindIdByName(NameOf('a').c_str()) + 15 + 32 * 20;
    Variable_MapName("rb_kept_far", far);
    const std::string layout = "a=n b=s c=n d=i e=b f=l g=r";
    std::vector<CInstance*> made = MakeAll({layout, layout}, 1);
    RValue number = Real(3.0);
    for (CInstance* inst : made) SetVar(inst, "rb_kept_far", number);
    ASSERT_TRUE(KeysAscend(made[0]->m_slotMap));
    const std::vector<uint8_t> before = Save();
    ASSERT_EQ(Save(), before);
    c.change();
    const std::vector<uint8_t> after = Save();
    EXPECT_NE(after, before) << "the names' change changes nothing";
    EXPECT_EQ(after, FreshSave());
    EXPECT_EQ(Save(), after);
    TakeOut(made);
    Variable_SetNewerLayout(true);
  }
}

// A struct member whose id is a built-in row's, the row renamed between two
// saves (the rows made again): the save after it gives a new writer's bytes.
TEST_F(RollbackKeptWriterTest, ASaveAfterTheBuiltInRowsChangedGivesANewWritersBytes) {
  // The rows as they were are made again at the end (from the engine's
  // registration entries, when the process had rows).
  struct Rows {
    const bool had = Variable_BuiltIn_Count() > 0;
    ~Rows() {
      Variable_BuiltIn_Reset();
      if (had) Variable_BuiltIn_Init();
    }
  } rows;
  Variable_BuiltIn_Reset();
  Variable_BuiltIn_Add("rb_kept_row", nullptr, nullptr);
  const int32_t row = Variable_BuiltIn_Find("rb_kept_row");
  ASSERT_GE(row, 0);
  std::vector<CInstance*> made = MakeAll({"a=n b=s", "a=n b=s"}, 1);
  RValue holder = Struct();
  SetVar(holder.pObj, "rb_kept_row", Real(2.0));
  ASSERT_NE(holder.pObj->FindSlot(row), nullptr) << "the member's id is not the row's";
  for (CInstance* inst : made) SetVar(inst, NameOf('c').c_str(), holder);
  const std::vector<uint8_t> before = Save();
  ASSERT_EQ(Save(), before);
  Variable_BuiltIn_Reset();
  Variable_BuiltIn_Add("rb_kept_row_renamed", nullptr, nullptr);
  ASSERT_EQ(Variable_BuiltIn_Find("rb_kept_row_renamed"), row);
  const std::vector<uint8_t> after = Save();
  EXPECT_NE(after, before) << "the row's new name changes nothing";
  EXPECT_EQ(after, FreshSave());
  TakeOut(made);
}

// The members changed between two saves (another layout, other kinds, a
// member more or fewer, "player_local" there or not): the save after it
// gives the bytes the walk over the maps gives, as a new writer's first
// instance goes.
TEST_F(RollbackKeptWriterTest, ASaveAfterTheMembersChangedGivesTheWalksBytes) {
  struct Case {
    const char* what;
    std::string before;
    std::string after;
  };
  const std::string plain = "a=n b=n c=s d=s e=i f=b";
  const Case cases[] = {
      {"the same members", plain, plain},
      {"a member more", plain, plain + " g=n"},
      {"a member without a value", plain, "a=n b=- c=s d=s e=i f=b"},
      {"a member fewer", plain + " g=n", plain},
      {"numbers now texts", plain, "a=s b=s c=s d=s e=i f=b"},
      {"texts now numbers", plain, "a=n b=n c=n d=n e=i f=b"},
      {"other plain kinds", plain, "a=i b=b c=s d=s e=n f=n"},
      {"an array and the struct in place of numbers", plain, "a=r b=t c=s d=s e=i f=b"},
      {"numbers in place of an array and the struct", "a=r b=t c=s d=s e=i f=b", plain},
      {"long texts in place of short", plain, "a=n b=n c=l d=l e=i f=b"},
      {"a larger map", plain, plain + " g=n h=n i=n j=n k=n l=n m=n n=n o=n"},
      {"player_local set", plain, plain + " p=n"},
      {"player_local there before", plain + " p=n", plain},
      {"player_local there both times", plain + " p=n", plain + " p=s"},
      {"another key at a place", "a=n b=n c=n", "a=n b=n d=n"},
  };
  for (const bool same_instances : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (same_instances ? ", the same instances" : ", new instances"));
      std::vector<CInstance*> made = MakeAll({c.before, c.before}, 1);
      ASSERT_TRUE(KeysAscend(made[0]->m_slotMap));
      const std::vector<uint8_t> before = Save();
      if (same_instances) {
        for (CInstance* inst : made) SetMembers(inst, c.after, 40);
      } else {
        TakeOut(made);
        made = MakeAll({c.after, c.after}, 40);
      }
      EXPECT_EQ(Save(), FreshSave());
      // Each instance alone, the first of its save: by the walk in a new
      // writer, by what the last save left in the kept one.
      for (CInstance* alone : made) {
        for (CInstance* other : made) {
          if (other != alone) other->m_instanceFlags |= INSTANCE_FLAG_DEACTIVATED;
        }
        const std::vector<uint8_t> walked = FreshSave();
        EXPECT_EQ(Save(), walked);
        for (CInstance* other : made) other->m_instanceFlags &= ~static_cast<uint32_t>(INSTANCE_FLAG_DEACTIVATED);
      }
      TakeOut(made);
    }
  }
}

// A save whose value cannot be written fails, and the next save writes the
// state whole again.
TEST_F(RollbackKeptWriterTest, ASaveAfterAFailedOneGivesANewWritersBytes) {
  std::vector<CInstance*> made = MakeAll({"a=n b=s c=r", "a=n b=s c=r"}, 1);
  const std::vector<uint8_t> good = Save();
  // Arrays nested deeper than a state takes.
  RValue top = Array(1);
  RValue* at = &top.pRefArray->pElements[0];
  for (int32_t depth = 0; depth < kRollbackMaxNesting + 8; ++depth) {
    RValue inner = Array(1);
    RValue_Free(at);
    *at = inner;
    at = &inner.pRefArray->pElements[0];
  }
  SetVar(made[0], NameOf('c').c_str(), top);
  RValue_Free(&top);
  RollbackWriter w;
  std::vector<int32_t> ids;
  int32_t n = 0;
  EXPECT_FALSE(Rollback_SaveInstances(w, &ids, &n));
  SetMembers(made[0], "c=r", 3);  // as it was set first
  EXPECT_EQ(Save(), good);
  EXPECT_EQ(Save(), FreshSave());
  TakeOut(made);
}

}  // namespace
}  // namespace rollback_kept_writer_test
}  // namespace rollback_test
