// The peer-to-peer and spectator sessions in one process, over loopback
// through the tests' relay.
#include <gtest/gtest.h>

#include <vector>

#include "peer_fixture.h"

using rollback_test::Peer;
using rollback_test::RelayFaults;
using rollback_test::RunPeers;
using rollback_test::TestRelay;

namespace {

std::vector<int> Codes(const rollback_test::TestGame& game) { return game.EventCodes(); }

bool Has(const std::vector<int>& codes, int code) {
  for (int c : codes) {
    if (c == code) return true;
  }
  return false;
}

struct PeerCase {
  const char* name;
  RelayFaults faults;
  int frames;
};

class PeerPair : public testing::TestWithParam<PeerCase> {};

TEST_P(PeerPair, BothPlayersReachTheSameChecksums) {
  const PeerCase& c = GetParam();
  TestRelay relay(2, 7, c.faults);
  Peer a, b;
  a.Build(relay.Port());
  b.Build(relay.Port());
  a.session->SetChecksumReporting(true);
  b.session->SetChecksumReporting(true);
  ASSERT_TRUE(RunPeers(relay, {&a, &b}, c.frames, 40)) << "frames " << a.session->FrameCount() << " "
                                                          << b.session->FrameCount();
  // Let the last confirmations and checksums through.
  for (int i = 0; i < 200; ++i) {
    relay.Poll();
    a.session->Poll();
    b.session->Poll();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(relay.Mismatch(), "");
  EXPECT_GT(relay.ComparedFrames(), 10);
  for (Peer* p : {&a, &b}) {
    auto codes = Codes(p->game);
    EXPECT_TRUE(Has(codes, 1009));
    EXPECT_TRUE(Has(codes, 1000));
    EXPECT_TRUE(Has(codes, 1002));
    EXPECT_TRUE(Has(codes, 1003));
    EXPECT_FALSE(Has(codes, 1004));
  }
  EXPECT_NE(a.session->LocalPlayer(), b.session->LocalPlayer());
  // Every confirmed frame ran with both players' seeded inputs.
  // (Inputs are confirmed ahead of the frames run by the input delay.)
  int confirmed = std::min(a.session->GetConfirmedFrame(), b.session->GetConfirmedFrame());
  EXPECT_GT(confirmed, c.frames / 2);
  confirmed = std::min({confirmed, a.session->FrameCount() - 1, b.session->FrameCount() - 1});
  for (int f = 0; f <= confirmed; ++f) {
    for (Peer* p : {&a, &b}) {
      ASSERT_EQ(p->confirmed[static_cast<size_t>(f)].size(), 2u);
      for (int player = 0; player < 2; ++player) {
        // The first frames of the delay window hold zero input.
        uint8_t expected = f < 5 ? 0 : rollback_test::SeededInput(player, f - 5);
        ASSERT_EQ(p->confirmed[static_cast<size_t>(f)][static_cast<size_t>(player)], expected)
            << "frame " << f << " player " << player;
      }
    }
  }
  if (c.faults.delay_ms > 0) {
    EXPECT_GT(a.session->SyncState().FramesResimulated() + b.session->SyncState().FramesResimulated(), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Loopback, PeerPair,
    testing::Values(PeerCase{"clean", RelayFaults{}, 300},
                    PeerCase{"lossy", RelayFaults{0.10, 30, 10, 0.02, 0.01}, 300}),
    [](const testing::TestParamInfo<PeerCase>& info) { return std::string(info.param.name); });

}  // namespace
