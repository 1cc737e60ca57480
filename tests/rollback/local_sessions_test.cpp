// The single-player and sync-test sessions.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "rollback/local_sessions.h"
#include "test_game.h"

using rollback::RollbackPlayer;
using rollback::SinglePlayerSession;
using rollback::SyncTestSession;
using rollback_test::TestGame;

namespace {

TEST(SinglePlayer, StartsOnTheFirstPollAndCombinesInputs) {
  TestGame game;
  SinglePlayerSession s(&game, false, false);
  uint8_t a = 0x01, b = 0x04;
  EXPECT_EQ(s.PushLocalInput(0, &a, 1), 6);
  EXPECT_EQ(s.GetConfirmedFrame(), -1);
  s.Poll();
  s.Poll();
  EXPECT_EQ(game.EventCodes(), std::vector<int>{1003});
  EXPECT_EQ(s.PushLocalInput(0, &a, 1), 0);
  EXPECT_EQ(s.PushLocalInput(0, &b, 1), 0);
  uint8_t values[2] = {0xEE, 0xEE};
  int flags = -1;
  EXPECT_EQ(s.GetFrameInputs(values, 1, &flags), 0);
  EXPECT_EQ(values[0], 0x05);
  EXPECT_EQ(flags, 0);
  EXPECT_EQ(s.EndFrame(), 0);
  EXPECT_EQ(s.GetConfirmedFrame(), 0);
  s.GetFrameInputs(values, 1, &flags);
  EXPECT_EQ(values[0], 0);  // cleared by the advance
}

TEST(SinglePlayer, RegistersOnlyPlayerOne) {
  TestGame game;
  SinglePlayerSession s(&game, false, false);
  int handle = -1;
  RollbackPlayer p;
  p.player_index = 2;
  EXPECT_EQ(s.RegisterPlayer(p, &handle), 3);
  p.player_index = 1;
  EXPECT_EQ(s.RegisterPlayer(p, &handle), 0);
  EXPECT_EQ(handle, 0);
}

TEST(LocalStart, ManualStartAndPreferences) {
  struct Case {
    bool sync_test;
    bool manual;
    bool prefs;
  };
  for (Case c : {Case{false, true, false}, Case{false, false, true}, Case{true, true, false}, Case{true, false, true}}) {
    SCOPED_TRACE(testing::Message() << c.sync_test << c.manual << c.prefs);
    TestGame game;
    std::unique_ptr<rollback::RollbackSession> s;
    if (c.sync_test) {
      s = std::make_unique<SyncTestSession>(&game, 2, 1, c.manual, c.prefs);
    } else {
      s = std::make_unique<SinglePlayerSession>(&game, c.manual, c.prefs);
    }
    s->Poll();
    EXPECT_TRUE(game.events.empty());
    uint8_t in = 1;
    EXPECT_EQ(s->PushLocalInput(0, &in, 1), 6);
    if (c.prefs) {
      EXPECT_EQ(s->StartGame(), 11);
      EXPECT_EQ(s->SetPlayerPrefs("abc", 3), 0);
    }
    EXPECT_EQ(s->StartGame(), 0);
    s->Poll();
    ASSERT_FALSE(game.events.empty());
    EXPECT_EQ(game.events.back().code, 1003);
    EXPECT_EQ(s->SetPlayerPrefs("abc", 3), 11);  // after the start
    EXPECT_EQ(s->PushLocalInput(0, &in, 1), 0);
  }
}

// A sync test of the small game: each frame pushes the inputs, reads them,
// moves the game and ends the frame; the re-run goes through the same frame.
class SyncTestGame : public testing::Test {
 protected:
  void Build(int players, bool random) {
    session = std::make_unique<SyncTestSession>(&game, players, 1, false, false);
    session->SetRandomInput(random);
    num_players = players;
    game.step = [this] { Frame(); };
    session->Poll();
  }
  void Frame() {
    uint8_t values[4] = {};
    int flags = 0;
    session->GetFrameInputs(values, num_players, &flags);
    seen.push_back(std::vector<uint8_t>(values, values + num_players));
    game.Advance(values, num_players, 1);
    session->EndFrame();
  }
  void Live(uint8_t local) {
    ASSERT_EQ(session->PushLocalInput(0, &local, 1), 0);
    Frame();
  }
  TestGame game;
  std::unique_ptr<SyncTestSession> session;
  int num_players = 1;
  std::vector<std::vector<uint8_t>> seen;
};

TEST_F(SyncTestGame, ConfirmedFrames) {
  Build(2, false);
  EXPECT_EQ(session->GetConfirmedFrame(), 0);
  Live(1);
  Live(2);
  EXPECT_EQ(session->GetConfirmedFrame(), 1);  // at frame 2
}

TEST_F(SyncTestGame, ADeterministicGameRunsCleanAndEveryFrameIsReRun) {
  Build(2, false);
  for (int f = 0; f < 30; ++f) Live(static_cast<uint8_t>(f * 7));
  EXPECT_EQ(session->Mismatches(), 0);
  EXPECT_TRUE(game.dumped.empty());
  // Frames 1..29 were re-run once each (the first frame is skipped).
  EXPECT_EQ(game.restores, 29);
  EXPECT_EQ(seen.size(), 30u + 29u);
}

TEST_F(SyncTestGame, RandomInputIsReproducedInTheReRun) {
  Build(2, true);
  for (int f = 0; f < 10; ++f) Live(1);
  // seen: frame 0, then (live, re-run) pairs.
  ASSERT_EQ(seen.size(), 19u);
  bool varied = false;
  for (size_t i = 1; i + 1 < seen.size(); i += 2) {
    EXPECT_EQ(seen[i], seen[i + 1]) << i;
    if (seen[i][1] != seen[1][1]) varied = true;
  }
  EXPECT_TRUE(varied);
  EXPECT_EQ(session->Mismatches(), 0);
}

TEST_F(SyncTestGame, ANonDeterministicGameIsCaughtAtTheSecondFrame) {
  Build(1, false);
  game.read_unsaved = true;
  Live(1);
  EXPECT_EQ(session->Mismatches(), 0);
  testing::internal::CaptureStderr();
  Live(1);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(session->Mismatches(), 1);
  EXPECT_EQ(game.dumped, (std::vector<std::string>{"state-original.log", "state-rollback.log"}));
  EXPECT_EQ(game.compares, 1);
  EXPECT_NE(err.find("Checksum for frame 2 does not match saved ("), std::string::npos) << err;
}

TEST_F(SyncTestGame, AReRunThatDoesNotEndItsFrameIsReportedAndTheSessionGoesOn) {
  Build(1, false);
  Live(1);
  // The re-run of the next frame reads its inputs but never ends the frame.
  game.step = [this] {
    uint8_t values[1] = {};
    int flags = 0;
    session->GetFrameInputs(values, 1, &flags);
  };
  testing::internal::CaptureStderr();
  Live(1);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Frame number 1 does not match saved frame number 2\n"), std::string::npos) << err;
  int mismatches = session->Mismatches();
  EXPECT_GE(mismatches, 1);
  // The session goes on checking from there, and no state is lost or leaked.
  game.step = [this] { Frame(); };
  Live(1);
  Live(1);
  EXPECT_EQ(session->Mismatches(), mismatches);
  session.reset();
  EXPECT_EQ(game.live_buffers, 0);
}

// A re-run that runs two frames instead of one: the check reports it and
// keeps the session's frame where the re-run left it; the next frame's check
// loads the last verified frame (two frames back) and reports again, the one
// after is not checked, and from there every frame is checked cleanly. No
// state is lost or leaked on the way.
TEST_F(SyncTestGame, AReRunThatRunsTwoFramesIsReportedAndTheChecksSettle) {
  Build(1, false);
  Live(1);
  Live(1);  // at frame 2
  game.step = [this] {
    Frame();
    Frame();
  };
  game.restored_frames.clear();
  testing::internal::CaptureStderr();
  Live(1);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Frame number 4 does not match saved frame number 3\n"), std::string::npos) << err;
  EXPECT_EQ(game.restored_frames, (std::vector<int>{2}));
  const int after_first = session->Mismatches();
  EXPECT_GE(after_first, 1);

  game.step = [this] { Frame(); };
  testing::internal::CaptureStderr();
  Live(1);  // from frame 4: runs again from frame 3, the last verified
  err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Frame number 4 does not match saved frame number 5\n"), std::string::npos) << err;
  EXPECT_EQ(game.restored_frames, (std::vector<int>{2, 3}));
  EXPECT_GT(session->Mismatches(), after_first);

  const int mismatches = session->Mismatches();
  Live(1);  // from frame 4 to the verified frame 5: not checked
  EXPECT_EQ(game.restored_frames, (std::vector<int>{2, 3}));
  for (int f = 0; f < 3; ++f) Live(static_cast<uint8_t>(f));
  EXPECT_EQ(game.restored_frames, (std::vector<int>{2, 3, 5, 6, 7}));
  EXPECT_EQ(session->Mismatches(), mismatches);
  EXPECT_EQ(session->GetConfirmedFrame(), 7);
  session.reset();
  EXPECT_EQ(game.live_buffers, 0);
}

// A sync on the frame asked for in a re-run only (as a room change the
// re-run makes): the re-run's frame is the mark, so the frame after the
// checked one is not checked, and the one after that is.
TEST_F(SyncTestGame, SyncOnFrameInAReRunSkipsTheNextCheck) {
  Build(1, false);
  for (int f = 0; f < 4; ++f) Live(1);  // at frame 4
  game.step = [this] {
    session->SyncOnFrame(true);
    Frame();
  };
  game.restored_frames.clear();
  Live(1);  // from 4: checked, the re-run sets the mark at 4
  EXPECT_EQ(game.restored_frames, (std::vector<int>{4}));
  game.step = [this] { Frame(); };
  Live(1);  // from 5, the frame after the mark: not checked
  EXPECT_EQ(game.restored_frames, (std::vector<int>{4}));
  Live(1);  // from 6: checked
  EXPECT_EQ(game.restored_frames, (std::vector<int>{4, 6}));
  EXPECT_EQ(session->Mismatches(), 0);
}

// What the game sees of the session in its saves and loads: the confirmed
// frame is the frame just ended in the live run's save and in the load, and
// the re-run's own frame in the re-run's save.
class ConfirmedFrameLog : public TestGame {
 public:
  rollback::RollbackSession* session = nullptr;
  std::vector<std::string> seen;
  bool CaptureState(uint8_t** out, int32_t* size, void** extra, int32_t* extra_size) override {
    seen.push_back("capture " + std::to_string(session->GetConfirmedFrame()));
    return TestGame::CaptureState(out, size, extra, extra_size);
  }
  bool RestoreState(const uint8_t* data, int32_t size, void* extra, int32_t extra_size) override {
    seen.push_back("restore " + std::to_string(session->GetConfirmedFrame()));
    return TestGame::RestoreState(data, size, extra, extra_size);
  }
};

TEST(SyncTestCallbacks, TheConfirmedFrameInTheSavesAndLoads) {
  ConfirmedFrameLog game;
  SyncTestSession session(&game, 1, 1, false, false);
  game.session = &session;
  session.SetRandomInput(false);
  session.Poll();
  game.step = [&] {
    uint8_t values[1] = {};
    int flags = 0;
    session.GetFrameInputs(values, 1, &flags);
    game.Advance(values, 1, 1);
    session.EndFrame();
  };
  for (int f = 0; f < 3; ++f) {
    game.seen.clear();
    game.step();
    const std::string c = std::to_string(f);
    const std::vector<std::string> expected =
        f == 0 ? std::vector<std::string>{"capture 0", "capture 0"}
               : std::vector<std::string>{"capture " + c, "restore " + c, "capture " + std::to_string(f + 1)};
    EXPECT_EQ(game.seen, expected) << "frame " << f;
  }
  EXPECT_EQ(session.Mismatches(), 0);
}

TEST_F(SyncTestGame, SyncOnFrameSkipsTheNextTwoChecks) {
  Build(1, false);
  for (int f = 0; f < 10; ++f) Live(1);
  int restores = game.restores;
  session->SyncOnFrame(true);  // at frame 10
  Live(1);                     // advance from 10: skipped
  Live(1);                     // from 11: skipped
  EXPECT_EQ(game.restores, restores);
  Live(1);
  EXPECT_EQ(game.restores, restores + 1);
}


// What the game reads of the inputs, live and in the re-run, for inputs of
// several widths (one block of 32 bytes and wider) and sizes asked for below,
// at and above the players' inputs. A push is longer than a player's input
// by two bytes (cut to the input), and each player's first byte is pushed
// twice and OR-ed.
TEST(SyncTestInputs, TheGameReadsThePushedInputsLiveAndInTheReRun) {
  struct Case {
    int players, input_size, asked;
  };
  const Case cases[] = {{2, 1, 2}, {2, 1, 1}, {2, 1, 0}, {2, 1, 5},  {1, 3, 3},   {2, 4, 8},  {3, 5, 15},
                        {4, 4, 16}, {2, 9, 18}, {2, 9, 17}, {3, 10, 30}, {3, 20, 60}, {3, 20, 70}, {2, 30, 60}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.players << " x " << c.input_size << ", asked " << c.asked);
    TestGame game;
    SyncTestSession session(&game, c.players, c.input_size, false, false);
    session.SetRandomInput(false);
    session.Poll();
    const int inputs = c.players * c.input_size;
    std::vector<std::vector<uint8_t>> read;
    auto frame = [&] {
      std::vector<uint8_t> values(static_cast<size_t>(c.asked) + 8, 0xEE);
      int flags = -1;
      EXPECT_EQ(session.GetFrameInputs(values.data(), c.asked, &flags), 0);
      EXPECT_EQ(flags, 0);
      read.push_back(values);
      game.Advance(values.data(), std::min(c.players, c.asked / c.input_size), c.input_size);
      session.EndFrame();
    };
    game.step = frame;
    for (int f = 0; f < 4; ++f) {
      std::vector<uint8_t> expected(static_cast<size_t>(c.asked) + 8, 0xEE);
      std::fill_n(expected.begin(), c.asked, 0);
      for (int p = 0; p < c.players; ++p) {
        std::vector<uint8_t> bytes(static_cast<size_t>(c.input_size) + 2);
        for (size_t b = 0; b < bytes.size(); ++b) bytes[b] = static_cast<uint8_t>(f * 64 + p * 8 + b + 1);
        ASSERT_EQ(session.PushLocalInput(p, bytes.data(), static_cast<int>(bytes.size())), 0);
        const uint8_t high = 0x80;
        ASSERT_EQ(session.PushLocalInput(p, &high, 1), 0);
        bytes[0] |= high;
        for (int b = 0; b < c.input_size; ++b) {
          const int at = p * c.input_size + b;
          if (at < c.asked) expected[static_cast<size_t>(at)] = bytes[static_cast<size_t>(b)];
        }
      }
      read.clear();
      frame();
      // Frame 0 is not re-run; every later frame is, with the same inputs.
      ASSERT_EQ(read.size(), f == 0 ? 1u : 2u);
      for (const auto& values : read) EXPECT_EQ(values, expected) << "frame " << f << ", inputs " << inputs;
    }
    EXPECT_EQ(session.Mismatches(), 0);
  }
}

// A push between the game's read of the inputs and the frame's end counts for
// the next read only, not for the frame's re-run; the frame's end clears it.
TEST_F(SyncTestGame, APushAfterTheReadIsNotReplayed) {
  Build(2, false);
  Live(1);
  game.step = [this] { Frame(); };
  uint8_t one = 0x01, two = 0x02;
  ASSERT_EQ(session->PushLocalInput(0, &one, 1), 0);
  uint8_t values[2] = {};
  int flags = 0;
  session->GetFrameInputs(values, 2, &flags);
  ASSERT_EQ(session->PushLocalInput(1, &two, 1), 0);
  seen.clear();
  game.Advance(values, 2, 1);
  session->EndFrame();
  ASSERT_EQ(seen.size(), 1u);  // the re-run
  EXPECT_EQ(seen[0], (std::vector<uint8_t>{0x01, 0x00}));
  EXPECT_EQ(session->Mismatches(), 0);
  seen.clear();
  Live(0x04);
  EXPECT_EQ(seen[0], (std::vector<uint8_t>{0x04, 0x00}));
  EXPECT_EQ(seen[1], seen[0]);
}

// The callbacks of each frame, in order: the first frame saves frame 0 and
// frame 1; a checked frame saves its end, loads its start, runs again and
// saves again, and gives back the first run's state; once the ring of 22
// saved states is full each frame's first save also gives back the state it
// overwrites.
TEST_F(SyncTestGame, ASecondReadGivesEveryPushAndTheReRunReplaysIt) {
  Build(2, false);
  Live(1);
  uint8_t one = 0x01, two = 0x02, late = 0x10;
  uint8_t values[2] = {};
  int flags = 0;
  ASSERT_EQ(session->PushLocalInput(0, &one, 1), 0);
  session->GetFrameInputs(values, 2, &flags);
  EXPECT_EQ(values[1], 0x00);
  ASSERT_EQ(session->PushLocalInput(1, &two, 1), 0);
  session->GetFrameInputs(values, 2, &flags);
  EXPECT_EQ(values[0], 0x01);
  EXPECT_EQ(values[1], 0x02);
  ASSERT_EQ(session->PushLocalInput(0, &late, 1), 0);
  seen.clear();
  game.Advance(values, 2, 1);
  session->EndFrame();
  ASSERT_EQ(seen.size(), 1u);  // the re-run
  EXPECT_EQ(seen[0], (std::vector<uint8_t>{0x01, 0x02}));
  EXPECT_EQ(session->Mismatches(), 0);
  seen.clear();
  Live(0x04);
  EXPECT_EQ(seen[0], (std::vector<uint8_t>{0x04, 0x00}));
  EXPECT_EQ(seen[1], seen[0]);
}

TEST_F(SyncTestGame, APushInTheReRunIsDroppedUntilTheReRunsEnd) {
  Build(2, false);
  Live(1);
  uint8_t early = 0x08, after = 0x20;
  game.step = [&] {
    ASSERT_EQ(session->PushLocalInput(1, &early, 1), 0);
    Frame();
    ASSERT_EQ(session->PushLocalInput(1, &after, 1), 0);
  };
  seen.clear();
  Live(0x01);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1], (std::vector<uint8_t>{0x01, 0x00}));  // the re-run
  game.step = [this] { Frame(); };
  seen.clear();
  Live(0x04);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], (std::vector<uint8_t>{0x04, 0x20}));  // pushed after the re-run's end
  EXPECT_EQ(seen[1], seen[0]);
  EXPECT_EQ(session->Mismatches(), 0);
}

class CallbackLog : public TestGame {
 public:
  std::vector<std::string> calls;
  bool CaptureState(uint8_t** out, int32_t* size, void** extra, int32_t* extra_size) override {
    calls.push_back("capture");
    return TestGame::CaptureState(out, size, extra, extra_size);
  }
  bool RestoreState(const uint8_t* data, int32_t size, void* extra, int32_t extra_size) override {
    calls.push_back("restore");
    return TestGame::RestoreState(data, size, extra, extra_size);
  }
  void ReleaseBuffer(void* memory) override {
    calls.push_back("release");
    TestGame::ReleaseBuffer(memory);
  }
  bool StepOneFrame() override {
    calls.push_back("step");
    return TestGame::StepOneFrame();
  }
};

TEST(SyncTestCallbacks, EachFrameMakesTheSameCalls) {
  CallbackLog game;
  SyncTestSession session(&game, 2, 1, false, false);
  session.SetRandomInput(false);
  session.Poll();
  auto frame = [&] {
    uint8_t values[2] = {};
    int flags = 0;
    session.GetFrameInputs(values, 2, &flags);
    game.Advance(values, 2, 1);
    session.EndFrame();
  };
  game.step = frame;
  using Calls = std::vector<std::string>;
  const Calls checked{"capture", "restore", "step", "capture", "release"};
  Calls full_ring = checked;
  full_ring.insert(full_ring.begin(), "release");
  for (int f = 0; f < 30; ++f) {
    game.calls.clear();
    uint8_t in = static_cast<uint8_t>(f);
    ASSERT_EQ(session.PushLocalInput(0, &in, 1), 0);
    frame();
    // Frame 0's state saved before the first read; frame f + 1's state
    // overwrites frame f - 21's from the 22nd frame on.
    const Calls expected = f == 0 ? Calls{"capture", "capture"} : f < 21 ? checked : full_ring;
    EXPECT_EQ(game.calls, expected) << "frame " << f;
  }
  EXPECT_EQ(game.restores, 29);
  EXPECT_EQ(game.live_buffers, 22);
  EXPECT_EQ(session.Mismatches(), 0);
}

}  // namespace
