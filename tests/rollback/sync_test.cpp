// Sync: the saved-state ring, the prediction barrier, rollback and
// re-simulation, generations, the checksum and the frame-advantage tracker.
#include <gtest/gtest.h>

#include <vector>

#include "rollback/sync.h"
#include "test_game.h"

using rollback::ConnectStatus;
using rollback::GameInput;
using rollback::Sync;
using rollback_test::TestGame;

namespace {

// Two players, player 0 local; the test hands in player 1's inputs.
class SyncFixture : public testing::Test {
 protected:
  SyncFixture() : sync(status) {
    Sync::Config config;
    config.callbacks = &game;
    config.prediction_frames = 8;
    config.num_players = 2;
    config.input_size = 1;
    sync.Init(config);
    game.step = [this] { Simulate(); };
  }

  // The game's own frame: read the inputs, move, advance.
  void Simulate() {
    uint8_t inputs[2];
    sync.GatherInputs(inputs, sizeof inputs);
    game.Advance(inputs, 2, 1);
    sync.StepFrame();
  }
  // A live frame: the local input first.
  int LiveFrame(uint8_t local) {
    GameInput in;
    in.Reset(&local, 1);
    std::vector<GameInput> stored;
    int result = sync.SubmitLocalInput(0, in, active, &stored);
    if (result != 0) return result;
    Simulate();
    return 0;
  }
  void Remote(int generation, int frame, uint8_t value) {
    GameInput in;
    in.Reset(&value, 1);
    in.generation = generation;
    in.frame = frame;
    sync.SubmitRemoteInput(1, in);
  }

  ConnectStatus status[4];
  TestGame game;
  Sync sync;
  std::vector<bool> active{true, true};
};

TEST_F(SyncFixture, ThePredictionBarrierHoldsAtFrameEight) {
  Remote(0, 0, 1);
  for (int f = 0; f < 8; ++f) ASSERT_EQ(LiveFrame(1), 0) << f;
  EXPECT_EQ(sync.FrameCount(), 8);
  EXPECT_EQ(LiveFrame(1), 4);  // 8 - 0 is not below 8
  EXPECT_EQ(sync.InputsRejected(), 1);
  Remote(0, 1, 1);
  EXPECT_EQ(LiveFrame(1), 0);
}

TEST_F(SyncFixture, TheFirstAcceptedInputSavesFrameZero) {
  EXPECT_EQ(game.captures, 0);
  GameInput in;
  uint8_t v = 3;
  in.Reset(&v, 1);
  std::vector<GameInput> stored;
  ASSERT_EQ(sync.SubmitLocalInput(0, in, active, &stored), 0);
  EXPECT_EQ(game.captures, 1);
  EXPECT_EQ(sync.FindSavedFrame(0).frame, 0);
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].frame, 0);
  EXPECT_EQ(stored[0].generation, 0);
}

TEST_F(SyncFixture, AWrongPredictionRollsBackAndResimulates) {
  for (int f = 0; f < 5; ++f) Remote(0, f, 2);
  for (int f = 0; f < 10; ++f) ASSERT_EQ(LiveFrame(1), 0);
  const int captures_before = game.captures;
  sync.CheckForRollback();  // predictions so far are right (2 repeated)
  EXPECT_EQ(game.restores, 0);
  Remote(0, 5, 7);  // differs from the predicted 2
  for (int f = 6; f < 10; ++f) Remote(0, f, 7);
  sync.CheckForRollback();
  ASSERT_EQ(game.restored_frames, std::vector<int>{5});
  EXPECT_EQ(sync.FrameCount(), 10);
  EXPECT_EQ(sync.FramesResimulated(), 5);
  EXPECT_EQ(game.captures - captures_before, 5);  // frames 6..10 saved again
  for (int f = 6; f <= 10; ++f) EXPECT_EQ(sync.FindSavedFrame(f).frame, f);
  // The re-simulated state equals a straight run with the right inputs.
  TestGame reference;
  for (int f = 0; f < 10; ++f) {
    uint8_t in[2] = {1, static_cast<uint8_t>(f < 5 ? 2 : 7)};
    reference.Advance(in, 2, 1);
  }
  EXPECT_EQ(reference.state.sum, game.state.sum);
  EXPECT_EQ(reference.state.x[1], game.state.x[1]);
}

TEST_F(SyncFixture, SyncOnFrameStartsAGeneration) {
  for (int f = 0; f <= 29; ++f) Remote(0, f, 1);
  for (int f = 0; f < 30; ++f) ASSERT_EQ(LiveFrame(1), 0);
  GameInput in;
  uint8_t v = 1;
  in.Reset(&v, 1);
  std::vector<GameInput> stored;
  ASSERT_EQ(sync.SubmitLocalInput(0, in, active, &stored), 0);  // frame 30
  // Player 1 confirmed only through 29: a failure that marks the re-run.
  EXPECT_FALSE(sync.SyncOnFrame(false, active));
  EXPECT_EQ(sync.RerunFrame(), 30);
  EXPECT_FALSE(sync.SyncOnFrame(true, active));
  EXPECT_EQ(sync.Generation(), 0);
  EXPECT_EQ(sync.ConfirmedFrame(), -1);
  Remote(0, 30, 1);
  EXPECT_TRUE(sync.SyncOnFrame(false, active));
  EXPECT_EQ(sync.Generation(), 0);  // a query changes nothing
  EXPECT_TRUE(sync.SyncOnFrame(true, active));
  EXPECT_EQ(sync.Generation(), 31);
  EXPECT_EQ(sync.ConfirmedFrame(), 30);
  // An input of generation 0 after generation 31 started is dropped.
  int before = sync.Queue(1).LastAddedFrame();
  Remote(0, 31, 5);
  EXPECT_EQ(sync.Queue(1).LastAddedFrame(), before);
}

TEST_F(SyncFixture, SavedChecksumsOfMissingAndOverwrittenFrames) {
  uint32_t checksum = 0;
  EXPECT_FALSE(sync.GetSavedChecksum(-1, &checksum));
  for (int f = 0; f < 30; ++f) Remote(0, f, 1);
  for (int f = 0; f < 25; ++f) ASSERT_EQ(LiveFrame(1), 0);
  EXPECT_FALSE(sync.GetSavedChecksum(0, &checksum));  // entry reused by frame 22
  EXPECT_TRUE(sync.GetSavedChecksum(22, &checksum));
  EXPECT_EQ(checksum, rollback::Rollback_Fletcher32(sync.FindSavedFrame(22).state, sizeof(rollback_test::GameState)));
}

TEST_F(SyncFixture, ATakenStateReturnsToItsEntryOrToTheGame) {
  for (int f = 0; f < 10; ++f) Remote(0, f, 1);
  for (int f = 0; f < 3; ++f) ASSERT_EQ(LiveFrame(1), 0);
  const int buffers = game.live_buffers;
  // Not saved again: the buffers go back and the frame loads as before.
  rollback::Sync::TakenState taken = sync.TakeLatestState();
  EXPECT_EQ(taken.frame, 3);
  EXPECT_EQ(sync.FindSavedFrame(3).state, nullptr);
  const uint8_t* state = taken.state;
  sync.ReturnState(taken);
  EXPECT_EQ(taken.state, nullptr);
  EXPECT_EQ(sync.FindSavedFrame(3).state, state);
  EXPECT_EQ(game.live_buffers, buffers);
  // Saved again meanwhile: the taken buffers go to the game.
  taken = sync.TakeLatestState();
  sync.RestoreFrame(2);
  Simulate();
  EXPECT_NE(sync.FindSavedFrame(3).state, nullptr);
  EXPECT_EQ(game.live_buffers, buffers + 1);
  sync.ReturnState(taken);
  EXPECT_EQ(game.live_buffers, buffers);
  sync.RestoreFrame(3);
  EXPECT_EQ(game.state.frame, 3);
}

TEST_F(SyncFixture, StoreStateCopiesIntoTheRing) {
  const uint8_t data[] = {'a', 'b', 'c'};
  EXPECT_EQ(sync.StoreState(4, 44, data, 3), 0xC52562C4u);
  uint32_t checksum = 0;
  EXPECT_TRUE(sync.GetSavedChecksum(44, &checksum));
  EXPECT_EQ(checksum, 0xC52562C4u);
  EXPECT_EQ(sync.FindSavedFrame(44).generation, 4);
}

TEST_F(SyncFixture, ADisconnectedPlayerGivesZeroInputAndItsFlag) {
  for (int f = 0; f < 3; ++f) Remote(0, f, 9);
  status[1].disconnected = 1;
  status[1].last_frame = 1;
  uint8_t local = 4;
  GameInput in;
  in.Reset(&local, 1);
  std::vector<GameInput> stored;
  ASSERT_EQ(sync.SubmitLocalInput(0, in, active, &stored), 0);
  uint8_t values[2];
  EXPECT_EQ(sync.GatherInputs(values, 2), 0);  // frame 0 <= last_frame
  EXPECT_EQ(values[1], 9);
  EXPECT_EQ(sync.GatherConfirmedInputs(values, 2, 2), 2);
  EXPECT_EQ(values[1], 0);
  EXPECT_EQ(sync.GatherConfirmedInputs(values, 2, 1), 0);
  EXPECT_EQ(values[1], 9);
}

TEST(Fletcher32, KnownSums) {
  const uint8_t abc[] = {'a', 'b', 'c'};
  const uint8_t signed_word[] = {0x00, 0x80, 0x01};
  EXPECT_EQ(rollback::Rollback_Fletcher32(nullptr, 0), 0xFFFFFFFFu);
  // A negative size is an empty state (no byte before the buffer is read).
  EXPECT_EQ(rollback::Rollback_Fletcher32(abc + 1, -1), 0xFFFFFFFFu);
  EXPECT_EQ(rollback::Rollback_Fletcher32Baseline(abc + 1, -3), 0xFFFFFFFFu);
  EXPECT_EQ(rollback::Rollback_Fletcher32(abc, 3), 0xC52562C4u);
  EXPECT_EQ(rollback::Rollback_Fletcher32(signed_word, 3), 0xFFFF8000u);
  // Large states fold every 360 words: only a change of value shows.
  std::vector<uint8_t> big(5000, 0x7F);
  uint32_t a = rollback::Rollback_Fletcher32(big.data(), 5000);
  big[4000] ^= 1;
  EXPECT_NE(a, rollback::Rollback_Fletcher32(big.data(), 5000));
}

// The checksum word by word, as its definition reads: signed 16-bit words,
// both sums folded every 360 words, a last odd byte added unsigned.
uint32_t WordByWordFletcher32(const uint8_t* bytes, int size) {
  int32_t sum1 = 0xFFFF;
  int32_t sum2 = 0xFFFF;
  const uint8_t* p = bytes;
  for (int words = size / 2; words > 0;) {
    const int block = words > 360 ? 360 : words;
    words -= block;
    for (int i = 0; i < block; ++i, p += 2) {
      const int16_t word = static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8)));
      sum1 = static_cast<int32_t>(static_cast<uint32_t>(sum1) + static_cast<uint32_t>(static_cast<int32_t>(word)));
      sum2 = static_cast<int32_t>(static_cast<uint32_t>(sum2) + static_cast<uint32_t>(sum1));
    }
    sum1 = (sum1 & 0xFFFF) + (sum1 >> 16);
    sum2 = (sum2 & 0xFFFF) + (sum2 >> 16);
  }
  if (size % 2 != 0) {
    sum1 = static_cast<int32_t>(static_cast<uint32_t>(sum1) + bytes[size - 1]);
    sum2 = static_cast<int32_t>(static_cast<uint32_t>(sum2) + static_cast<uint32_t>(sum1));
  }
  const uint32_t high = (static_cast<uint32_t>(sum2) & 0xFFFF0000u) + (static_cast<uint32_t>(sum2) << 16);
  return high | static_cast<uint32_t>((sum1 & 0xFFFF) + (sum1 >> 16));
}

// The checksum takes sixteen or eight words at a time (both ways are
// checked, whichever this processor uses): every length around the block
// and vector sizes, odd lengths and unaligned starts, over random bytes, all
// 0xFF, and the most negative and most positive words, give the word-by-word
// sums.
TEST(Fletcher32, EqualsTheWordByWordSums) {
  std::vector<uint8_t> bytes(4 * 360 * 2 + 9);
  uint32_t seed = 12345;
  for (int fill = 0; fill < 4; ++fill) {
    for (size_t k = 0; k < bytes.size(); ++k) {
      seed = seed * 1664525u + 1013904223u;
      const uint8_t patterns[4] = {static_cast<uint8_t>(seed >> 24), 0xFF, k % 2 != 0 ? uint8_t{0x80} : uint8_t{0},
                                   k % 2 != 0 ? uint8_t{0x7F} : uint8_t{0xFF}};
      bytes[k] = patterns[fill];
    }
    for (int start = 0; start < 2; ++start) {
      const int most = static_cast<int>(bytes.size()) - start;
      for (int size = 0; size <= most; size += size < 800 ? 1 : 37) {
        const uint32_t expected = WordByWordFletcher32(bytes.data() + start, size);
        ASSERT_EQ(rollback::Rollback_Fletcher32(bytes.data() + start, size), expected)
            << "fill " << fill << ", start " << start << ", size " << size;
        ASSERT_EQ(rollback::Rollback_Fletcher32Baseline(bytes.data() + start, size), expected)
            << "baseline, fill " << fill << ", start " << start << ", size " << size;
      }
    }
  }
}

TEST(FrameAdvantage, SuggestWait) {
  struct Case {
    std::vector<int> advantages;
    int expected;
  };
  std::vector<int> sum100(40, 2);
  for (int i = 0; i < 20; ++i) sum100[i] = 3;  // 60 + 40 = 100
  const Case cases[] = {{std::vector<int>(40, 2), 0},
                        {std::vector<int>(40, 4), 4},
                        {std::vector<int>(40, 20), 9},
                        {sum100, 3},
                        {std::vector<int>(40, -6), 0}};
  for (const Case& c : cases) {
    rollback::FrameAdvantageTracker tracker;
    for (int f = 0; f < 40; ++f) {
      GameInput in;
      in.Reset(nullptr, 1);
      in.frame = f;
      tracker.RecordFrame(in, c.advantages[f]);
    }
    EXPECT_EQ(tracker.SuggestWait(), c.expected);
  }
}

}  // namespace
