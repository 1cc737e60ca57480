// Keyframe stores: adding in frame order, the coverage search with its end
// rule and stretched keyframes, lengths, the keyframes met between two
// positions and those a head move crossed under each loop mode; keyframe
// data defaults and the first-channel lookups.
#include <gtest/gtest.h>

#include <cfloat>
#include <initializer_list>
#include <vector>

#include "sequence/keyframe_store.h"
#include "sequence_fixture.h"

namespace sequence_test {
namespace {

using KeyframeStoreTest = SequenceTest;

// One row of arguments for AddKeyframeWith, kept as a plain aggregate so that the tables below can
// write a keyframe as {frame, length, stretch}.
struct Key {
  float frame, length;
  bool stretch;
};

// Adds the keys in the order listed and leaves the sorting to the store. Data and store get the
// same kind, with the data under channel 1. A refused key fails the test here, so a list must not
// repeat a frame.
SequenceKeyframeStore* Store(std::initializer_list<Key> keys, int32_t kind = eSKK_Graphic) {
  SequenceKeyframeStore* store = SequenceKeyframeStore_New(kind);
  for (const Key& k : keys) {
    EXPECT_NE(store->AddKeyframeWith(k.frame, k.length, k.stretch, 1, SequenceKeyframeData_New(kind)), nullptr);
  }
  return store;
}

// Reads the frames in stored order without sorting them, so comparing the result with a list
// checks the order as well as the contents.
std::vector<float> Frames(const SequenceKeyframeStore* store) {
  std::vector<float> out;
  for (const SequenceKeyframe* k : store->keyframes) out.push_back(k->frame);
  return out;
}

TEST_F(KeyframeStoreTest, KeyframesAreKeptInFrameOrderWithoutEqualFrames) {
  // The frames go in as 10, 0, 5, so the store has to insert both before and between what it
  // already holds.
  SequenceKeyframeStore* store = Store({{10, 1, false}, {0, 1, false}, {5, 1, false}});
  EXPECT_EQ(Frames(store), (std::vector<float>{0, 5, 10}));
  // Taken after the three adds: the refused adds must leave the stamp equal to this, and the
  // accepted one further down must count as a change since it.
  const int32_t stamp = store->modifiedStamp;
  KeyframeChannelMap* map = KeyframeChannelMap_New();
  EXPECT_FALSE(store->AddKeyframe(5, 1, false, map));
  // The same map can be offered again because the refusal before did not take it. A comparison of
  // the float's bits instead of its value would let a second keyframe in at frame 0.
  EXPECT_FALSE(store->AddKeyframe(-0.0f, 1, false, map)) << "-0 equals 0";
  EXPECT_EQ(Frames(store), (std::vector<float>{0, 5, 10}));
  EXPECT_EQ(store->modifiedStamp, stamp) << "a refused keyframe touches nothing";
  delete map;  // refused: still the caller's
  // Indices follow frame order, not the order of adding: frame 5 was added last but sits at index
  // 1.
  EXPECT_EQ(store->FindExact(5), store->Get(1));
  EXPECT_EQ(store->FindExact(6), nullptr);
  // Adding touches the keyframe, then the store.
  ASSERT_NE(store->AddKeyframeWith(7, 1, false, 1, new SequenceGraphicKeyframeData()), nullptr);
  EXPECT_GT(store->modifiedStamp, store->FindExact(7)->modifiedStamp);
  EXPECT_TRUE(store->IsChangedSince(stamp));
  // The keyframe took the map: its data sits under its channel.
  SequenceKeyframe* k = store->FindExact(7);
  EXPECT_EQ(k->kind, eSKK_Graphic);
  // Keyframes report 15 here, while the keyframe data they carry reports 16 in
  // KeyframeDataDefaultsAndKinds.
  EXPECT_EQ(k->m_objectKind, 15);
  ASSERT_NE(Keyframe_FirstChannel(k), nullptr);
  EXPECT_EQ(Keyframe_FirstChannel(k)->channel, 1);
}

TEST_F(KeyframeStoreTest, CoverageFollowsLengthsStretchAndTheEndRule) {
  // A plain keyframe covers its frame up to, but not including, frame + length: {4, 2} covers 5.99
  // but not 6. The end rule adds that last position when it equals the end value, so with end 6
  // position 6 is covered. A stretched keyframe ignores its length and covers up to the next one's
  // frame, or without limit if it is the last.
  const struct {
    const char* what;
    std::initializer_list<Key> keys;
    float end;
    float at;
    // Index in frame order, or -1 where no keyframe covers the position.
    int32_t want;
  } cases[] = {
      {"inside the first", {{0, 5, false}, {10, 5, false}}, 20, 4.9f, 0},
      {"a gap", {{0, 5, false}, {10, 5, false}}, 20, 7, -1},
      {"the second's start", {{0, 5, false}, {10, 5, false}}, 20, 10, 1},
      {"past the second", {{0, 5, false}, {10, 5, false}}, 20, 15, -1},
      {"before all", {{0, 5, false}, {10, 5, false}}, 20, -1, -1},
      {"stretch to the next", {{0, 1, true}, {10, 1, true}, {20, 1, true}}, 30, 9.99f, 0},
      {"stretch second", {{0, 1, true}, {10, 1, true}, {20, 1, true}}, 30, 19.99f, 1},
      {"stretch last forever", {{0, 1, true}, {10, 1, true}, {20, 1, true}}, 30, 1e30f, 2},
      {"stretch before all", {{10, 1, true}, {30, 1, true}, {50, 1, true}}, 60, 9, -1},
      {"stretch 30", {{10, 1, true}, {30, 1, true}, {50, 1, true}}, 60, 49.99f, 1},
      {"the end frame", {{0, 30, false}}, 30, 30, 0},
      {"past the end frame", {{0, 30, false}}, 30, 30.5f, -1},
      {"a short last keyframe", {{4, 2, false}}, 10, 5.99f, 0},
      {"its end is not covered", {{4, 2, false}}, 10, 6, -1},
      {"unless it is the end value", {{4, 2, false}}, 6, 6, 0},
      {"length 0 covers nothing", {{4, 0, false}}, 10, 4, -1},
      {"empty", {}, 10, 0, -1},
  };
  for (const auto& c : cases) {
    SequenceKeyframeStore* store = Store(c.keys);
    EXPECT_EQ(KeyframeStore_FindIndexAt(store, c.at, c.end), c.want) << c.what;
    // The pointer search must agree with the index search. For rows that want -1 this compares
    // with Get(-1), so Get has to accept that index and give the same result as a missed search.
    EXPECT_EQ(KeyframeStore_FindAt(store, c.at, c.end), store->Get(c.want)) << c.what;
  }
  EXPECT_EQ(KeyframeStore_FindIndexAt(nullptr, 0, 0), -1);
  // Without the end rule, with the keyframe after.
  SequenceKeyframeStore* store = Store({{0, 30, false}, {40, 5, false}});
  SequenceKeyframe* k = nullptr;
  SequenceKeyframe* next = nullptr;
  KeyframeStore_FindAtWithNext(store, 3, &k, &next);
  EXPECT_EQ(k, store->Get(0));
  EXPECT_EQ(next, store->Get(1));
  // Cleared so that the answer of the first search cannot remain in k if a miss leaves the outputs
  // untouched.
  k = next = nullptr;
  // 45 is exactly 40 + 5, the end of the last keyframe. FindIndexAt would cover it given an end
  // value of 45, but this search takes no end value.
  KeyframeStore_FindAtWithNext(store, 45, &k, &next);
  EXPECT_EQ(k, nullptr) << "the end rule is not applied";
}

TEST_F(KeyframeStoreTest, LengthsOfStretchedKeyframesRunToTheNextOrTheEnd) {
  SequenceKeyframeStore* store = Store({{10, 3, true}, {20, 3, false}, {25, 4, true}});
  // A stretched length is one less than the distance to the next keyframe: 20 - 10 - 1 = 9.
  // Coverage still runs right up to frame 20, so the two must not be used for each other.
  EXPECT_EQ(KeyframeStore_GetLength(store, 0, 40), 9.0f);
  // Not stretched, so its own length stands although the next keyframe is 5 frames away.
  EXPECT_EQ(KeyframeStore_GetLength(store, 1, 40), 3.0f);
  // The last stretched keyframe is measured to the end value in the same way: 40 - 25 - 1 = 14.
  EXPECT_EQ(KeyframeStore_GetLength(store, 2, 40), 14.0f);
  // Indices just past either end of the store give length 0.
  EXPECT_EQ(KeyframeStore_GetLength(store, 3, 40), 0.0f);
  EXPECT_EQ(KeyframeStore_GetLength(store, -1, 40), 0.0f);
}

TEST_F(KeyframeStoreTest, KeyframesMetBetweenTwoPositions) {
  // A move counts a key at its starting position but not one at its target, in both directions. So
  // 3 to 4 misses the key at 4 and 4 to 5 meets it, and two moves in a row do not report it twice.
  // A keyframe with a length is also met while it is still running: {0, 20} is found by 5 to 6
  // although its frame lies outside the move.
  const struct {
    const char* what;
    std::initializer_list<Key> keys;
    float from, to, direction;
    // Lets a move that stops at an end count the key there, which no further move would start
    // from. Going up that end is end_value, as in 8 to 10 with end 10, which gives keys 0 to 1
    // instead of 0 alone; going down it is 0.
    bool include_end;
    float end_value;
    int32_t start, end;  // -1: none
  } cases[] = {
      {"up onto a key", {{4, 0, false}, {10, 0, false}}, 3, 4, 1, false, 60, -1, -1},
      {"up from a key", {{4, 0, false}, {10, 0, false}}, 4, 5, 1, false, 60, 0, 0},
      {"up between", {{4, 0, false}, {10, 0, false}}, 5, 6, 1, false, 60, -1, -1},
      {"down onto a key", {{4, 0, false}, {10, 0, false}}, 5, 4, -1, false, 60, -1, -1},
      {"down from a key", {{4, 0, false}, {10, 0, false}}, 4, 3, -1, false, 60, 0, 0},
      {"down over one", {{4, 0, false}, {10, 0, false}}, 11, 4, -1, false, 60, 1, 1},
      {"up to the end, included", {{8, 0, false}, {10, 0, false}}, 8, 10, 1, true, 10, 0, 1},
      {"up to the end, excluded", {{8, 0, false}, {10, 0, false}}, 8, 10, 1, false, 10, 0, 0},
      {"down to 0 included", {{0, 0, false}, {10, 0, false}}, 5, 0, -1, true, 10, 0, 0},
      {"a long keyframe still running", {{0, 20, false}}, 5, 6, 1, false, 60, 0, 0},
      {"empty", {}, 0, 10, 1, false, 60, -1, -1},
  };
  for (const auto& c : cases) {
    SequenceKeyframeStore* store = Store(c.keys);
    int32_t start = -1, end = -1;
    const bool found = store->GetKeyframesInRange(c.from, c.to, &start, &end, c.direction, c.include_end, c.end_value);
    EXPECT_EQ(found, c.start != -1) << c.what;
    // The outputs are compared after a hit alone, so this test does not fix what a miss leaves in
    // them.
    if (found) {
      EXPECT_EQ(start, c.start) << c.what;
      EXPECT_EQ(end, c.end) << c.what;
    }
  }
}

TEST_F(KeyframeStoreTest, KeyframesCrossedUnderEachLoopMode) {
  // A move can cross two stretches, reported as two index ranges in the order travelled. Looping
  // up from 58.5 to 0.5 with length 60 first meets the key at 59 (range 1 to 1), then the key at 0
  // (range 0 to 0). The ping-pong move from 3 to 2 with direction 1 goes down to 0 and back up, so
  // it crosses the key at 1 twice and both ranges are 0 to 0.
  const struct {
    const char* what;
    std::initializer_list<Key> keys;
    int32_t mode;
    float reciprocal, length, from, to, direction;
    // The looping move down from 1 to 58 passes wrapped as false and still expects two ranges, as
    // the target lies above the start while the direction is down.
    bool include_ends, wrapped;
    // First and last index of each stretch, with -1 for both where the stretch meets nothing. Mode
    // 3 gives -1 throughout, even with a key at 1 inside the move from 0 to 10.
    int32_t s0, e0, s1, e1;
  } cases[] = {
      {"once", {{1, 0, false}, {5, 0, false}}, 0, 1, 60, 0, 6, 1, false, false, 0, 1, -1, -1},
      {"loop wrapping up", {{0, 0, false}, {59, 0, false}}, 1, 1, 60, 58.5f, 0.5f, 1, false, true, 1, 1, 0, 0},
      {"loop wrapping down", {{0.5f, 0, false}, {59, 0, false}}, 1, 1, 60, 1, 58, -1, false, false, 0, 0, 1, 1},
      {"loop without a wrap", {{0, 0, false}, {59, 0, false}}, 1, 1, 60, 10, 20, 1, false, false, -1, -1, -1, -1},
      {"ping-pong bounce at 0", {{1, 0, false}, {20, 0, false}}, 2, 0.2f, 60, 3, 2, 1, false, false, 0, 0, 0, 0},
      {"ping-pong straight", {{1, 0, false}, {20, 0, false}}, 2, 0.2f, 60, 0, 10, 1, false, false, 0, 0, -1, -1},
      {"another mode", {{1, 0, false}}, 3, 1, 60, 0, 10, 1, false, false, -1, -1, -1, -1},
      {"empty", {}, 0, 1, 60, 0, 10, 1, false, false, -1, -1, -1, -1},
  };
  for (const auto& c : cases) {
    SequenceKeyframeStore* store = Store(c.keys);
    // 7 is not expected by any row, so a slot the function leaves unwritten shows up as a failure.
    // Both ranges must be set to -1 even when nothing is crossed.
    int32_t starts[2] = {7, 7}, ends[2] = {7, 7};
    const bool found = store->GetCrossedKeyframes(c.mode, c.reciprocal, c.length, c.from, c.to, c.direction, starts,
                                                  ends, c.include_ends, c.wrapped);
    EXPECT_EQ(found, c.s0 != -1 || c.s1 != -1) << c.what;
    EXPECT_EQ(starts[0], c.s0) << c.what;
    EXPECT_EQ(ends[0], c.e0) << c.what;
    EXPECT_EQ(starts[1], c.s1) << c.what;
    EXPECT_EQ(ends[1], c.e1) << c.what;
  }
}

TEST_F(KeyframeStoreTest, KeyframeDataDefaultsAndKinds) {
  for (int32_t kind : {1, 2, 3, 4, 5, 6, 7, 13, 14, 15, 16, 17, 18}) {
    SequenceKeyframeData* d = SequenceKeyframeData_New(kind);
    ASSERT_NE(d, nullptr) << kind;
    EXPECT_EQ(d->kind, kind);
    EXPECT_EQ(d->channel, -1);
    EXPECT_EQ(d->m_objectKind, 16);
    EXPECT_NE(SequenceKeyframeStore_New(kind), nullptr) << kind;
    EXPECT_NE(SequenceKeyframe_New(kind), nullptr) << kind;
  }
  // Kinds in the gaps and past the end of the accepted list give null rather than a generic
  // object. SequenceKeyframe_New is not tried with them, so its answer for such kinds is not fixed
  // here.
  for (int32_t kind : {0, 8, 9, 10, 11, 12, 19}) {
    EXPECT_EQ(SequenceKeyframeData_New(kind), nullptr) << kind;
    EXPECT_EQ(SequenceKeyframeStore_New(kind), nullptr) << kind;
  }
  EXPECT_EQ((new SequenceSpriteFramesKeyframeData())->imageIndex, 0) << "frames start at 0, not -1";
  EXPECT_EQ((new SequenceColourKeyframeData())->colour, 0xFFFFFFFFu);
  EXPECT_EQ((new SequenceGraphicKeyframeData())->spriteIndex, -1);
  const auto* audio = new SequenceAudioKeyframeData();
  EXPECT_EQ(audio->soundIndex, -1);
  EXPECT_EQ(audio->emitterIndex, -1);
  EXPECT_EQ(audio->playbackMode, 0);
  auto* text = new SequenceTextKeyframeData();
  EXPECT_EQ(text->fontIndex, -1);
  auto* particle = new SequenceParticleKeyframeData();
  auto* instance = new SequenceInstanceKeyframeData();
  auto* particle2 = new SequenceParticleKeyframeData();
  EXPECT_STREQ(particle->m_className, "SequenceParticleKeyframeData");
  EXPECT_STREQ(particle->m_prototype->m_className, "SequenceParticleKeyframeDataPrototype");
  // Objects of one class share a single prototype, so the pointers themselves are compared. A
  // member changed on it would show on both particle objects.
  EXPECT_EQ(particle->m_prototype, particle2->m_prototype);
  EXPECT_NE(particle->m_prototype, instance->m_prototype);
  auto* moment = new SequenceMomentKeyframeData();
  auto* base = new SequenceKeyframeData(eSKK_Moment);
  // Moment data has no class name or prototype of its own but uses those of the base data, so
  // m_className cannot tell it apart; its kind can.
  EXPECT_STREQ(moment->m_className, "SequenceKeyframeData");
  EXPECT_EQ(moment->m_prototype, base->m_prototype);
  const RValue* event = moment->GetMemberSlot("event");
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(event->val, -1.0) << "until the game's events are bound";

  // The typed first-channel lookups refuse another kind.
  SequenceKeyframeStore* store = Store({{0, 1, false}}, eSKK_Text);
  SequenceKeyframe* k = store->Get(0);
  EXPECT_NE(TextKeyframe_FirstChannel(k), nullptr);
  EXPECT_EQ(ParticleKeyframe_FirstChannel(k), nullptr);
  // A null keyframe and a keyframe without channels both give null, so a caller can pass on the
  // result of a failed search but must check what comes back.
  EXPECT_EQ(Keyframe_FirstChannel(nullptr), nullptr);
  EXPECT_EQ(Keyframe_FirstChannel(SequenceKeyframe_New(eSKK_Text)), nullptr) << "no channel";
}

}  // namespace
}  // namespace sequence_test
