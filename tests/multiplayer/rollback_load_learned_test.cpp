// Loads one after another on one thread: what a load learns of the state's
// names, their ids, the members' places and the rows of members is taken up
// by the next load, and must give way wherever it no longer holds (the
// names given other ids, the instances' maps laid out otherwise, a state of
// another shape). Each load must put every member into its own variable.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "builtins/struct_functions.h"
#include "multiplayer/rollback_state_support.h"
#include "value/ref_string.h"

namespace rollback_load_learned_test {
namespace {

using rollback_test::RollbackStateTest;

struct Member {
  std::string name;
  bool text;      // a text (else a number)
  size_t length;  // the text's bytes
};

// A row of short names with numbers and texts of 8 to 15 bytes (what the
// reader takes as one row), and a long name after it.
std::vector<Member> Row() {
  return {{"a", false, 0},  {"b", false, 0},  {"c", true, 10}, {"d", false, 0}, {"e", true, 12},
          {"f", false, 0},  {"g", true, 15},  {"h", false, 0}, {"member_with_a_name_of_32_bytes__", false, 0},
          {"i", false, 0}};
}

std::vector<Member> Renamed(std::vector<Member> members, const std::string& from, const std::string& to) {
  for (Member& m : members) {
    if (m.name == from) m.name = to;
  }
  return members;
}

std::vector<Member> Retyped(std::vector<Member> members, const std::string& name, bool text, size_t length) {
  for (Member& m : members) {
    if (m.name == name) {
      m.text = text;
      m.length = length;
    }
  }
  return members;
}

std::vector<Member> Without(std::vector<Member> members, const std::string& name) {
  std::erase_if(members, [&](const Member& m) { return m.name == name; });
  return members;
}

std::vector<Member> WithFirst(std::vector<Member> members, Member m) {
  members.insert(members.begin(), std::move(m));
  return members;
}

// The text of a member of an instance in a state (`seed` tells the states
// apart), of the member's length.
std::string TextOf(const Member& m, size_t instance, int seed) {
  std::string text(m.length, 'a');
  for (size_t k = 0; k < text.size(); ++k) {
    text[k] = static_cast<char>('a' + (k + instance * 7 + static_cast<size_t>(seed) * 3 + m.name.size()) % 26);
  }
  return text;
}

double NumberOf(size_t instance, size_t place, int seed) {
  return 10000.0 * seed + 100.0 * static_cast<double>(instance) + static_cast<double>(place) + 0.25;
}

// What is done between the load that learned and the load checked.
enum class Between {
  kNothing,
  kNamesMoved,     // the state's names mapped to other ids (the cells of the old ones stay)
  kTablesAgain,    // the name tables set up anew, the names entered in another order
  kMapsGrown,      // more members in every instance: the same ids at other places
  kMembersGone,    // members of the state removed from the instances
  kMembersAdded,   // a member the state does not have added first
};

class RollbackLoadLearnedTest : public RollbackStateTest {
 protected:
  static constexpr size_t kInstances = 4;

  void SetMembers(const std::vector<Member>& members, int seed) {
    for (size_t i = 0; i < instances_.size(); ++i) {
      for (size_t n = 0; n < members.size(); ++n) {
        const Member& m = members[n];
        RValue v{};
        if (m.text) {
          RValue_SetString(&v, TextOf(m, i, seed).c_str());
        } else {
          RValue_SetReal(&v, NumberOf(i, n, seed));
        }
        SetVar(instances_[i], m.name.c_str(), v);
        if (m.text) RValue_Free(&v);
      }
    }
  }
  // Every member holds what the state of `seed` gave it.
  void ExpectMembers(const std::vector<Member>& members, int seed) {
    for (size_t i = 0; i < instances_.size(); ++i) {
      for (size_t n = 0; n < members.size(); ++n) {
        const Member& m = members[n];
        const RValue* v = Var(instances_[i], m.name.c_str());
        ASSERT_NE(v, nullptr) << m.name << " of instance " << i;
        if (m.text) {
          ASSERT_EQ(v->kind & KIND_MASK, VALUE_STRING) << m.name << " of instance " << i;
          EXPECT_EQ(std::string(v->pRefString->text), TextOf(m, i, seed)) << m.name << " of instance " << i;
        } else {
          ASSERT_EQ(v->kind & KIND_MASK, VALUE_REAL) << m.name << " of instance " << i;
          EXPECT_EQ(v->val, NumberOf(i, n, seed)) << m.name << " of instance " << i;
        }
      }
    }
  }
  // The numbers of the instances set otherwise (the texts left: a load
  // keeps a string equal to the state's).
  void SpoilNumbers(const std::vector<Member>& members) {
    for (CInstance* inst : instances_) {
      for (const Member& m : members) {
        if (!m.text) SetVar(inst, m.name.c_str(), Real(-1));
      }
    }
  }
  void MakeInstances() {
    instances_.clear();
    for (size_t i = 0; i < kInstances; ++i) instances_.push_back(Make(0));
  }
  void ClearRoom() {
    RollbackStateTest::ClearRoom();
    instances_.clear();
  }
  static void Remove(CInstance* inst, const std::string& name) {
    RValue args[2]{};
    RValue_SetObject(&args[0], inst);
    RValue_SetString(&args[1], name.c_str());
    RValue result;
    RValue_SetUndefined(&result);
    F_VariableStructRemove(&result, inst, inst, 2, args);
    RValue_Free(&args[1]);
  }
  // A load of the bytes from a block of their own, freed after the load
  // (nothing the reader keeps may point into it).
  bool LoadAndFree(const std::vector<uint8_t>& bytes, const std::vector<int32_t>& ids) {
    auto block = std::make_unique<std::vector<uint8_t>>(bytes);
    const bool loaded = Load(*block, ids);
    block.reset();
    return loaded;
  }

  std::vector<CInstance*> instances_;
};

// The first state is loaded twice (learned, then taken up), something is
// done, and a second state is loaded twice: each member holds its value.
TEST_F(RollbackLoadLearnedTest, ALoadTakesWhatTheLastLearnedOnlyWhereItHolds) {
  const struct {
    const char* name;
    std::vector<Member> second;
  } shapes[] = {
      {"the same names and kinds", Row()},
      {"other names", Renamed(Renamed(Row(), "b", "bb"), "e", "ee")},
      {"another long name", Renamed(Row(), "member_with_a_name_of_32_bytes__", "member_with_a_name_of_32_bytes_x")},
      {"a text where a number was, and a number where a text was",
       Retyped(Retyped(Row(), "b", true, 11), "c", false, 0)},
      {"texts of other lengths", Retyped(Retyped(Retyped(Row(), "c", true, 9), "e", true, 14), "g", true, 8)},
      {"a member fewer in the row", Without(Row(), "d")},
      {"a member more before the row", WithFirst(Row(), {"z", false, 0})},
  };
  const struct {
    const char* name;
    Between what;
  } betweens[] = {{"nothing between", Between::kNothing},
                  {"the names moved to other ids", Between::kNamesMoved},
                  {"the name tables set up again", Between::kTablesAgain},
                  {"the maps grown", Between::kMapsGrown},
                  {"members removed", Between::kMembersGone},
                  {"a member added", Between::kMembersAdded}};
  for (const auto& shape : shapes) {
    for (const auto& between : betweens) {
      SCOPED_TRACE(std::string(shape.name) + ", " + between.name);
      MakeInstances();
      SetMembers(Row(), 1);
      std::vector<int32_t> ids;
      const std::vector<uint8_t> first = Save(&ids);
      for (int round = 0; round < 2; ++round) {
        SpoilNumbers(Row());
        ASSERT_TRUE(LoadAndFree(first, ids));
        ExpectMembers(Row(), 1);
      }
      if (between.what == Between::kTablesAgain) {
        // Another world: other ids for the same names, then the instances
        // anew (their maps under the new ids).
        ClearRoom();
        Variable_FreeTables();
        Variable_InitTables(0, 8);
        for (const char* name : {"zz_one", "i", "h", "g", "zz_two", "f", "e", "d", "c", "b", "a", "ee", "bb"}) {
          Variable_SlotIdFromName(name);
        }
        MakeInstances();
      } else {
        for (CInstance* inst : instances_) {
          for (const Member& m : Row()) Remove(inst, m.name);
        }
      }
      SetMembers(shape.second, 2);
      ids.clear();
      const std::vector<uint8_t> second = Save(&ids);
      SpoilNumbers(shape.second);
      switch (between.what) {
        case Between::kNothing:
        case Between::kTablesAgain:
          break;
        case Between::kNamesMoved:
          // Each name of the state under a new id (of the same name): a
          // member read into the cell of its old id would not be found
          // under its name.
          for (const Member& m : shape.second) {
            const int32_t position = Variable_AddName(m.name.c_str());
            Variable_MapName(m.name.c_str(), VARIABLE_ID_NAMED_BASE + position);
            ASSERT_EQ(Variable_SlotIdFromName(m.name.c_str()), VARIABLE_ID_NAMED_BASE + position);
          }
          break;
        case Between::kMapsGrown:
          for (CInstance* inst : instances_) {
            for (int k = 0; k < 40; ++k) SetVar(inst, ("grown_" + std::to_string(k)).c_str(), Real(k));
          }
          break;
        case Between::kMembersGone:
          for (CInstance* inst : instances_) {
            for (const char* name : {"a", "c", "f", "member_with_a_name_of_32_bytes__"}) Remove(inst, name);
          }
          break;
        case Between::kMembersAdded:
          for (CInstance* inst : instances_) SetVar(inst, "added_first", Real(7));
          break;
      }
      for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "the first load of the second state" : "the second load of it");
        ASSERT_TRUE(LoadAndFree(second, ids));
        ExpectMembers(shape.second, 2);
        if (between.what == Between::kNothing || between.what == Between::kTablesAgain) {
          std::vector<int32_t> again_ids;
          EXPECT_EQ(Save(&again_ids), second);
        }
        SpoilNumbers(shape.second);
      }
      ClearRoom();
    }
  }
}

// A state read into detached instances between two loads onto the room
// (their maps hold nothing the room's did) leaves the next load sound.
TEST_F(RollbackLoadLearnedTest, ADetachedReadBetweenLoadsLeavesTheNextLoadSound) {
  MakeInstances();
  SetMembers(Row(), 1);
  std::vector<int32_t> ids;
  const std::vector<uint8_t> bytes = Save(&ids);
  ASSERT_TRUE(LoadAndFree(bytes, ids));
  std::vector<std::unique_ptr<CInstance>> detached;
  {
    RollbackReader r(bytes.data(), bytes.size());
    ASSERT_TRUE(Rollback_ReadInstancesDetached(r, &detached));
  }
  ASSERT_EQ(detached.size(), kInstances);
  for (size_t i = 0; i < kInstances; ++i) {
    const RValue* v = Var(detached[i].get(), "c");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(std::string(v->pRefString->text), TextOf(Row()[2], i, 1));
  }
  SpoilNumbers(Row());
  ASSERT_TRUE(LoadAndFree(bytes, ids));
  ExpectMembers(Row(), 1);
}

}  // namespace
}  // namespace rollback_load_learned_test
