// The diff report of two game states and the state summary.
#include <gtest/gtest.h>

#include "multiplayer/rollback_game_support.h"

namespace rollback_test {
namespace {

// Each test here captures the live room with State(), changes something, captures it again and
// searches the text that Diff() returns. The bytes are plain copies, so a capture stays valid
// after the room has moved on.
class RollbackDiffTest : public RollbackGameTest {
 protected:
  // The part handed to KeepAsSeed starts 12 bytes in, so a 200-byte state passes on 188 bytes,
  // while the caller gets the state whole. The instance ids that the save also fills are dropped,
  // since these tests compare bytes only.
  std::vector<uint8_t> State() {
    std::vector<uint8_t> state;
    std::vector<int32_t> ids;
    EXPECT_TRUE(Rollback_SaveState(&state, &ids));
    KeepAsSeed(std::vector<uint8_t>(state.begin() + 12, state.end()));
    return state;
  }
  std::string Diff(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    // Cleared before the comparison, or text left by an earlier diff would satisfy a find() or
    // break a check that something is absent.
    world_test::ConsoleText().clear();
    Rollback_DiffStates(a.data(), a.size(), b.data(), b.size());
    return world_test::ConsoleText();
  }
};

TEST_F(RollbackDiffTest, IdenticalStatesGiveOnlyTheFrame) {
  CInstance* a = Make(0, 3, 4);
  SetVar(a, "hp", Real(2));
  const std::vector<uint8_t> s = State();
  // With no differing byte the reported position is the size itself, one past the last byte: 200
  // for a 200-byte state. The whole text is compared, so a stray line about an instance would fail
  // too.
  EXPECT_EQ(Diff(s, s), "============= Diff =============\nDiff at byte position " + std::to_string(s.size()) +
                            "\n=========== End Diff ===========\n");
}

TEST_F(RollbackDiffTest, RefTagsRandomWordsAndPrecision) {
  CInstance* a = Make(0);
  SetVar(a, "r", Ref(0x01000001u, 2));
  SetVar(a, "n", Real(1.0));
  const std::vector<uint8_t> base = State();
  // The two references agree in their second argument, 2, and differ only in the first, 0x01000001
  // against 0x02000001. A comparison that looked at the 2 alone would miss this.
  SetVar(a, "r", Ref(0x02000001u, 2));
  const std::string tag = Diff(base, State());
  EXPECT_NE(tag.find("diff in varMap.r: "), std::string::npos) << tag;
  // The reference goes back to its first value, so that the next diff against base differs in n
  // only.
  SetVar(a, "r", Ref(0x01000001u, 2));
  // A double near 1.0 can hold a step of 1e-12, so the saved value really differs. The report must
  // still leave the instance out, which means numbers are compared with a tolerance.
  SetVar(a, "n", Real(1.0 + 1e-12));
  const std::string fine = Diff(base, State());
  EXPECT_EQ(fine.find("Instance 0"), std::string::npos) << fine;
  SetVar(a, "n", Real(1.0));
  std::vector<uint8_t> random = base;
  // XOR with 0xFF flips all eight bits, so this byte is sure to differ. In a 200-byte state it is
  // byte 190, and the report has to give that position without blaming an instance.
  random[random.size() - 10] ^= 0xFF;
  const std::string words = Diff(base, random);
  EXPECT_NE(words.find("Diff at byte position " + std::to_string(random.size() - 10)), std::string::npos);
  EXPECT_EQ(words.find("Instance"), std::string::npos) << words;
}

TEST_F(RollbackDiffTest, SharedAgainstSeparateStructsIsAGraphDifference) {
  CInstance* a = Make(0);
  const RValue shared = Struct();
  SetVar(a, "p", shared);
  // Both variables hold the same struct here. When the diff reaches q, the first state has met
  // that struct before (1), while the second state, with its own struct in q, has not (0).
  SetVar(a, "q", shared);
  const std::vector<uint8_t> one = State();
  SetVar(a, "q", Struct());
  const std::string out = Diff(one, State());
  EXPECT_NE(out.find("diff in graph structure: orig instance seen: 1 rollback instance seens: 0"), std::string::npos)
      << out;
}

TEST_F(RollbackDiffTest, OtherVariablesAndMissingMapsAreReported) {
  CInstance* a = Make(0);
  SetVar(a, "rb_diff_first", Real(1));
  SetVar(a, "rb_diff_second", Real(2));
  const std::vector<uint8_t> full = State();
  // Another instance whose second variable is another one: the slots pair
  // up by position.
  a->m_instanceFlags |= INSTANCE_FLAG_DEAD;
  // The dead flag and this count are raised together before the sweep. The old instance has to be
  // gone before the next one is made, so that the new one is compared in its place.
  ++Room_DeadInstanceCount;
  Room_RemoveDeadInstances(true);
  CInstance* other = Make(0);
  SetVar(other, "rb_diff_first", Real(1));
  SetVar(other, "rb_diff_third", Real(2));
  const std::string order = Diff(full, State());
  EXPECT_NE(order.find("diff in variable ids varMap.rb_diff_second"), std::string::npos) << order;
  // An instance without variables against one with them.
  CInstance* bare = Make(1);
  // Captured while the new instance has no variables at all. Setting one afterwards gives it a
  // map, hence 0 for the original and 1 for the rollback side.
  const std::vector<uint8_t> two = State();
  SetVar(bare, "rb_diff_first", Real(1));
  const std::string map = Diff(two, State());
  EXPECT_NE(map.find("Diff in varMaps [1]: orig varMap exists: 0 rollback varMap exists: 1"), std::string::npos)
      << map;
}

TEST_F(RollbackDiffTest, TheSummaryListsInstancesInputsAndRandomState) {
  Make(0, 12, 34);
  const std::vector<uint8_t> s = State();
  world_test::ConsoleText().clear();
  // The summary is built from the saved bytes passed in. Only the label of the seed is checked
  // below, as the test does not fix its value.
  Rollback_PrintStateSummary(s.data(), s.size());
  const std::string text = world_test::ConsoleText();
  EXPECT_NE(text.find("** state summary **\n"), std::string::npos);
  EXPECT_NE(text.find("number of instances: 1\n- obj_a, x: 12.000000, y: 34.000000\n"), std::string::npos) << text;
  EXPECT_NE(text.find("random state:\nseed: "), std::string::npos);
}

TEST_F(RollbackDiffTest, AStateWithoutItsIdListLoadsOnlyWhenItReadsWhole) {
  CInstance* a = Make(0, 5, 5);
  SetVar(a, "hp", Real(3));
  std::vector<uint8_t> s = State();
  // A marker set after the save: the state holds 5, so reading 77 after the refused load proves
  // that the cut state changed nothing in the room.
  a->x = 77;
  std::vector<uint8_t> cut(s.begin(), s.end() - 30);
  EXPECT_FALSE(Rollback_Callbacks().RestoreState(cut.data(), static_cast<int32_t>(cut.size()), nullptr, 0));
  EXPECT_EQ(a->x, 77.0f) << "the room as it was";
  EXPECT_FALSE(a->m_instanceFlags & INSTANCE_FLAG_DEAD);
  // The same call with all its bytes succeeds, so the missing id list was not the reason for the
  // refusal above.
  EXPECT_TRUE(Rollback_Callbacks().RestoreState(s.data(), static_cast<int32_t>(s.size()), nullptr, 0));
}

TEST_F(RollbackDiffTest, CompressedStatesComeBack) {
  Make(0);
  const std::vector<uint8_t> s = State();
  uint8_t* packed = nullptr;
  int32_t packed_size = 0;
  ASSERT_TRUE(Rollback_Callbacks().CompressState(s.data(), static_cast<int32_t>(s.size()), &packed, &packed_size));
  uint8_t* back = nullptr;
  int32_t back_size = 0;
  ASSERT_TRUE(Rollback_Callbacks().DecompressState(packed, packed_size, &back, &back_size));
  // The bytes are copied into a vector for the comparison. Both buffers came from the callbacks
  // and are given back through ReleaseBuffer, once each.
  EXPECT_EQ(std::vector<uint8_t>(back, back + back_size), s);
  Rollback_Callbacks().ReleaseBuffer(packed);
  Rollback_Callbacks().ReleaseBuffer(back);
}

}  // namespace
}  // namespace rollback_test
