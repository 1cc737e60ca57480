// One player's input queue: delay padding, generations, prediction and the
// delay rules.
#include <gtest/gtest.h>

#include <vector>

#include "rollback/input_queue.h"

using rollback::GameInput;
using rollback::InputQueue;

namespace {

// Builds an input that fits in one byte by default; Reset reads the value through a pointer, so a
// larger size would read past the parameter.
GameInput Make(int generation, int frame, uint8_t value, int size = 1) {
  GameInput in;
  in.Reset(&value, size);
  in.generation = generation;
  in.frame = frame;
  return in;
}

// Reduces a stored list to its frame numbers, so one comparison checks count, order and gaps
// together.
std::vector<int> Frames(const std::vector<GameInput>& list) {
  std::vector<int> frames;
  for (const auto& in : list) frames.push_back(in.frame);
  return frames;
}

class Queue : public testing::Test {
 protected:
  void SetUp() override { q.Init(0, 1); }
  // Stores user frames [from, to) of generation g with value frame+1.
  void Feed(int g, int from, int to) {
    for (int f = from; f < to; ++f) {
      // The + 1 keeps frame 0 distinct from zero padding. A fresh input is built each turn because
      // StoreInput rewrites the frame of the one it is given.
      GameInput in = Make(g, f, static_cast<uint8_t>(f + 1));
      q.StoreInput(in);
    }
  }
  InputQueue q;
};

TEST_F(Queue, DelayTwoPadsTheFirstFrames) {
  q.SetInputDelay(2);
  GameInput in = Make(0, 0, 7);
  auto stored = q.StoreInput(in);
  EXPECT_EQ(Frames(stored), (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(stored[0].bits[0], 0);
  EXPECT_EQ(stored[1].bits[0], 0);
  EXPECT_EQ(stored[2].bits[0], 7);
  // The caller's input now carries the frame it was stored at, 0 + 2, not the user frame.
  EXPECT_EQ(in.frame, 2);
  EXPECT_EQ(q.ConfirmedFrame(), 2);
}

TEST_F(Queue, ANewGenerationPadsFromItsOwnNumber) {
  q.SetInputDelay(2);
  Feed(0, 0, 31);  // user frames 0..30 stored at 2..32
  ASSERT_EQ(q.LastAddedFrame(), 32);
  // Generation 31 starts after a synchronisation at frame 30.
  q.DropFramesBefore(31, 31);
  // With delay 2 this input lands on 33, leaving 31 and 32 of its own generation to be filled.
  GameInput in = Make(31, 31, 9);
  auto stored = q.StoreInput(in);
  EXPECT_EQ(Frames(stored), (std::vector<int>{31, 32, 33}));
  // The padding is zero although the old generation ended on value 31: a new generation does not
  // carry the previous one's input over.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(stored[i].generation, 31);
    EXPECT_EQ(stored[i].bits[0], 0);
  }
  EXPECT_EQ(stored[2].bits[0], 9);
  EXPECT_EQ(stored[2].generation, 31);
}

TEST_F(Queue, RaisingTheDelayPadsWithTheLastInput) {
  q.SetInputDelay(2);
  Feed(0, 0, 8);  // user 0..7 -> stored 2..9
  ASSERT_EQ(q.LastAddedFrame(), 9);
  q.SetInputDelay(4);
  // User frame 8 now lands on 12 while the queue ends at 9, so 10 and 11 have to be filled to keep
  // the frames contiguous.
  GameInput in = Make(0, 8, 42);
  auto stored = q.StoreInput(in);
  EXPECT_EQ(Frames(stored), (std::vector<int>{10, 11, 12}));
  EXPECT_EQ(stored[0].bits[0], 8);  // frame 9 held user frame 7's input (7 + 1)
  EXPECT_EQ(stored[1].bits[0], 8);
  EXPECT_EQ(stored[2].bits[0], 42);
}

TEST_F(Queue, LoweringTheDelayDropsUntilCaughtUp) {
  q.SetInputDelay(4);
  Feed(0, 0, 5);  // stored up to 8
  ASSERT_EQ(q.LastAddedFrame(), 8);
  q.SetInputDelay(1);
  int dropped = 0;
  for (int f = 5; f < 12; ++f) {
    GameInput in = Make(0, f, 1);
    auto stored = q.StoreInput(in);
    // An empty list is how a dropped input shows. User frames 5, 6 and 7 are dropped; 8 targets 9,
    // the first free frame, and is stored without padding.
    if (stored.empty()) {
      ++dropped;
    } else {
      EXPECT_EQ(Frames(stored), (std::vector<int>{f + 1})) << f;
    }
  }
  EXPECT_EQ(dropped, 3);  // targets 6, 7, 8 are at or below 8
  EXPECT_EQ(q.LastAddedFrame(), 12);
}

TEST(QueueDelay, SetAndAdjustRules) {
  struct Case {
    int start;
    int call;
    bool adjust;
    int expected;
  };
  // Setting turns -3 into 5 and caps 25 at 20; a 0 stays 0 from 0 but becomes 1 from 3. Adjusting
  // ignores a difference of 2 (4 to 6), takes one of 3 (4 to 7) and moves at most 5 at once (4
  // towards 12 gives 9, 9 towards 1 gives 4).
  const Case cases[] = {
      {0, -3, false, 5}, {3, 0, false, 1}, {0, 0, false, 0}, {0, 25, false, 20}, {7, 20, false, 20},
      {4, 6, true, 4},   {4, 7, true, 7},  {4, 12, true, 9}, {9, 1, true, 4},    {4, 2, true, 4},
  };
  for (const Case& c : cases) {
    InputQueue q;
    q.Init(0, 1);
    // A start of 0 relies on the delay of a freshly initialised queue, which the assertion below
    // confirms.
    if (c.start != 0) q.SetInputDelay(c.start);
    ASSERT_EQ(q.InputDelay(), c.start);
    if (c.adjust) {
      q.AdjustInputDelay(c.call);
    } else {
      q.SetInputDelay(c.call);
    }
    EXPECT_EQ(q.InputDelay(), c.expected) << c.start << " " << c.call << " " << c.adjust;
  }
}

TEST_F(Queue, PredictionRepeatsTheLastInputAndMarksTheFirstWrongFrame) {
  Feed(0, 0, 3);  // frames 0..2 with 1..3
  GameInput out;
  EXPECT_TRUE(q.InputFor(0, 2, &out));
  EXPECT_EQ(out.bits[0], 3);
  // False marks a predicted input: the last value under the requested frame number.
  EXPECT_FALSE(q.InputFor(0, 3, &out));
  EXPECT_EQ(out.frame, 3);
  EXPECT_EQ(out.bits[0], 3);
  EXPECT_FALSE(q.InputFor(0, 4, &out));
  EXPECT_EQ(out.frame, 4);
  EXPECT_EQ(q.PredictionFrame(), 3);  // stays at the first predicted frame
  // Frame 3 confirms the prediction (3), frame 4 contradicts it.
  GameInput same = Make(0, 3, 3);
  q.StoreInput(same);
  EXPECT_EQ(q.FirstWrongFrame(), -1);
  // Frame 4 was requested as well, so prediction moves on to it instead of ending.
  EXPECT_EQ(q.PredictionFrame(), 4);
  GameInput other = Make(0, 4, 9);
  q.StoreInput(other);
  EXPECT_EQ(q.FirstWrongFrame(), 4);
  GameInput later = Make(0, 5, 9);
  q.StoreInput(later);
  EXPECT_EQ(q.FirstWrongFrame(), 4);  // stays until cleared
  q.ClearPrediction(4);
  EXPECT_EQ(q.FirstWrongFrame(), -1);
  EXPECT_EQ(q.PredictionFrame(), -1);
}

TEST_F(Queue, AConfirmedLastRequestedFrameEndsPrediction) {
  Feed(0, 0, 2);
  GameInput out;
  EXPECT_FALSE(q.InputFor(0, 2, &out));
  // Value 2 equals the prediction taken from frame 1, and no later frame was requested, so nothing
  // predicted is left to check.
  GameInput same = Make(0, 2, 2);
  q.StoreInput(same);
  EXPECT_EQ(q.PredictionFrame(), -1);
  EXPECT_TRUE(q.InputFor(0, 2, &out));
}

TEST_F(Queue, ANewGenerationPredictsZero) {
  Feed(0, 0, 2);
  GameInput out;
  // The last stored value is 2 but belongs to generation 0, so it is not repeated.
  EXPECT_FALSE(q.InputFor(5, 5, &out));
  EXPECT_EQ(out.bits[0], 0);
  EXPECT_EQ(out.generation, 5);
}

TEST_F(Queue, RequestsBeforeTheFirstValidFrameLeaveTheOutputAlone) {
  // The start frame itself is not valid; the first valid one is the 11 returned.
  EXPECT_EQ(q.SetStartFrame(10), 11);
  GameInput out = Make(3, 3, 0x5A);
  // False does not imply that a prediction was written: here the output keeps its old contents.
  EXPECT_FALSE(q.InputFor(0, 10, &out));
  EXPECT_EQ(out.bits[0], 0x5A);
  EXPECT_EQ(out.frame, 3);
}

TEST_F(Queue, ClearingAfterAnEarlierPredictionKeepsIt) {
  Feed(0, 0, 2);
  GameInput out;
  q.InputFor(0, 2, &out);
  // The prediction began at 2, before frame 5, so this call leaves it standing; clearing at 2
  // itself removes it.
  q.ClearPrediction(5);
  EXPECT_EQ(q.PredictionFrame(), 2);
  q.ClearPrediction(2);
  EXPECT_EQ(q.PredictionFrame(), -1);
}

TEST_F(Queue, ConfirmedInputAtIgnoresTheGeneration) {
  Feed(0, 0, 3);
  q.SetGeneration(7, 2);
  GameInput out;
  EXPECT_TRUE(q.ConfirmedInputAt(2, &out));
  EXPECT_EQ(out.generation, 7);
  // A frame not stored yet gives false here.
  EXPECT_FALSE(q.ConfirmedInputAt(3, &out));
}

}  // namespace

namespace {

// What a peer may send: an input the queue accepts is stored without
// breaking its invariants (an invariant broken would stop the program), one
// it refuses is one that would.
TEST(QueueAccepts, AnInputIsAcceptedExactlyWhenStoringItKeepsTheQueueSound) {
  // Cases come in pairs around a limit. Generation 1 at frame 129 needs 128 padding frames
  // (1..128) and is accepted; at frame 139 it needs 138 and is refused. Generation 3 at frame 3 is
  // refused without delay, but delay 2 moves it to 5 with 3 and 4 as padding, and it is accepted.
  struct Case {
    const char* what;
    int delay;
    int fed;         // user frames 0..fed-1 of generation 0
    int drop_from;   // DropFramesBefore(drop_from, drop_from) first, or -1
    int generation;  // of the input
    int frame;
    bool accepted;
  } cases[] = {
      {"the next frame", 0, 10, -1, 0, 10, true},
      {"a frame after a gap", 0, 10, -1, 0, 12, false},
      {"the first frame of all", 0, 0, -1, 0, 0, true},
      {"a new generation right after the last frame", 0, 10, -1, 10, 10, true},
      {"a new generation inside the frames held", 0, 10, -1, 5, 5, true},
      {"a new generation after a synchronisation", 0, 40, 31, 31, 31, true},
      {"a new generation whose frame before was overwritten", 0, 150, -1, 3, 3, false},
      {"a new generation padded by the delay", 2, 31, 31, 31, 31, true},
      {"a new generation padded over overwritten frames", 2, 150, -1, 3, 3, true},
      {"a new generation before its own frame (dropped)", 0, 10, -1, 20, 10, true},
      {"a new generation padded by the whole ring", 0, 130, -1, 1, 129, true},
      {"a new generation padded by more than the ring", 0, 140, -1, 1, 139, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    InputQueue q;
    q.Init(0, 1);
    if (c.delay != 0) q.SetInputDelay(c.delay);
    for (int f = 0; f < c.fed; ++f) {
      GameInput in = Make(0, f, static_cast<uint8_t>(f + 1));
      q.StoreInput(in);
    }
    if (c.drop_from >= 0) q.DropFramesBefore(c.drop_from, c.drop_from);
    EXPECT_EQ(q.Accepts(c.generation, c.frame), c.accepted);
    if (!c.accepted) continue;
    GameInput in = Make(c.generation, c.frame, 9);
    const auto stored = q.StoreInput(in);  // must not stop on an invariant
    // Accepted does not mean stored: frame 10 of generation 20 comes before its generation and is
    // dropped.
    if (!stored.empty()) {
      // The slot is looked up by the rewritten frame, for example 33 for user frame 31 at delay 2.
      EXPECT_EQ(q.Slot(in.frame).frame, in.frame);
    }
  }
}

}  // namespace
