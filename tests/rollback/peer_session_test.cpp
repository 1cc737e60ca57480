// The peer-to-peer and spectator sessions in one process, over loopback
// through the tests' relay.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "pal/clock.h"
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

namespace {

// Polls the relay and the sessions until the relay has answered them all.
bool UntilInitialised(TestRelay& relay, std::vector<Peer*> peers, int seconds = 10) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < end) {
    relay.Poll();
    bool all = true;
    for (Peer* p : peers) {
      p->session->Poll();
      all = all && p->session->LocalPlayer() >= 0;
    }
    if (all) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

TEST(PeerSessionSpectators, AtMost32AndOnlyWhileSynchronising) {
  TestRelay relay(2, 1);
  Peer early;
  early.Build(relay.Port());
  rollback::RollbackPlayer spectator;
  spectator.type = rollback::kPlayerSpectator;
  spectator.address = htonl(INADDR_LOOPBACK);
  spectator.port = 9;
  int handle = 0;
  EXPECT_EQ(early.session->RegisterPlayer(spectator, &handle), 11);  // no remote player yet
  Peer a, b;
  a.Build(relay.Port());
  b.Build(relay.Port());
  ASSERT_TRUE(UntilInitialised(relay, {&a, &b}));
  EXPECT_EQ(a.session->LocalInputDelay(), 5);
  for (int i = 0; i < 32; ++i) {
    spectator.port = static_cast<uint16_t>(9 + i);
    ASSERT_EQ(a.session->RegisterPlayer(spectator, &handle), 0) << i;
    EXPECT_EQ(handle, 1000 + i);
  }
  EXPECT_EQ(a.session->RegisterPlayer(spectator, &handle), 10);
}

// Polls the relay and the peer until the relay has seated it, then a little
// more so that the relay's answer arrives.
void SeatOne(TestRelay& relay, Peer& peer) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (std::chrono::steady_clock::now() < end && relay.Players() == 0) {
    relay.Poll();
    peer.session->Poll();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  for (int i = 0; i < 50; ++i) {
    relay.Poll();
    peer.session->Poll();
  }
}

// The start frame of a late join comes from the relay's answer; one the
// session's frames cannot count on from (at or past kNoFrame, or where the
// next frame numbers overflow) leaves the session unconnected.
TEST(PeerSessionRelay, AStartFramePastTheFrameRangeIsRefused) {
  const struct {
    uint32_t start;
    bool accepted;
  } cases[] = {
      {1000, true},
      {rollback::kNoFrame - 1, true},
      {rollback::kNoFrame, false},
      {0x7FFFFFFFu, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.start);
    TestRelay relay(2, 3);
    relay.AnswerWithStartFrame(c.start);
    Peer a;
    a.Build(relay.Port());
    SeatOne(relay, a);
    ASSERT_EQ(relay.Players(), 1);
    EXPECT_EQ(Has(Codes(a.game), 1009), c.accepted);
    if (c.accepted) {
      EXPECT_EQ(a.session->NumPlayers(), 2);
      EXPECT_EQ(a.session->FrameCount(), static_cast<int>(c.start));
      EXPECT_EQ(a.session->JoinFrame(a.session->LocalPlayer()), static_cast<int>(c.start));
    } else {
      EXPECT_EQ(a.session->NumPlayers(), 0);
      EXPECT_EQ(a.session->LocalPlayer(), -1);
    }
  }
}

// A player joins at the frame the relay names; the session takes only a
// frame after its current one and at most kMaxJoinLead ahead of it. The two
// other seats of the room stay empty, so their endpoints may take a join.
TEST(PeerSessionRelay, AJoinFrameFarAheadIsRefused) {
  TestRelay relay(3, 4);
  Peer a;
  a.Build(relay.Port());
  SeatOne(relay, a);
  ASSERT_EQ(a.session->NumPlayers(), 3);
  ASSERT_EQ(a.session->LocalPlayer(), 0);
  ASSERT_EQ(a.session->FrameCount(), 0);
  const sockaddr_in from = rollback::MakeAddress(htonl(INADDR_LOOPBACK), relay.Port());
  const struct {
    int player;
    uint32_t frame;
    bool accepted;
  } cases[] = {
      // Refused ones first: they leave the endpoint free for the next case.
      {1, 0, false},
      {1, 0xFFFFFFFBu, false},  // -5
      {1, rollback::kMaxJoinLead + 1, false},
      {1, rollback::kNoFrame, false},
      {1, 0x7FFFFFFFu, false},
      {1, rollback::kMaxJoinLead, true},
      {2, 1, true},
  };
  uint32_t id = 1000;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.frame);
    rollback::UdpRelayMsg join(rollback::UdpRelayMsg::JoinPlayer);
    join.message_id = id++;
    join.byte0 = static_cast<uint8_t>(c.player);
    join.a = c.frame;
    uint8_t bytes[rollback::kMaxDatagram];
    const int length = join.Write(bytes, sizeof bytes);
    a.session->OnRelayDatagram(from, bytes, length);
    a.session->Poll();  // the relay's events are handled there
    EXPECT_EQ(a.session->JoinFrame(c.player), c.accepted ? static_cast<int>(c.frame) : 0);
  }
  EXPECT_EQ(a.session->FrameCount(), 0);
}

// A state request waits until its frame is saved; the session keeps one
// only for a frame at most kMaxJoinLead ahead of its current one, so a relay
// naming ever new frames far ahead cannot grow what it keeps.
TEST(PeerSessionRelay, AStateRequestFarAheadIsNotKept) {
  TestRelay relay(3, 6);
  Peer a;
  a.Build(relay.Port());
  SeatOne(relay, a);
  ASSERT_EQ(a.session->NumPlayers(), 3);
  ASSERT_EQ(a.session->FrameCount(), 0);
  const sockaddr_in from = rollback::MakeAddress(htonl(INADDR_LOOPBACK), relay.Port());
  const struct {
    uint32_t frame;
    int kept;  // requests held afterwards
  } cases[] = {
      {rollback::kMaxJoinLead + 1, 0},
      {0x7FFFFFFFu, 0},
      {rollback::kMaxJoinLead, 1},
      {5, 2},
      {5, 2},  // the same frame once
  };
  uint32_t id = 2000;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.frame);
    rollback::UdpRelayMsg request(rollback::UdpRelayMsg::StateRequested);
    request.message_id = id++;
    request.a = c.frame;
    uint8_t bytes[rollback::kMaxDatagram];
    a.session->OnRelayDatagram(from, bytes, request.Write(bytes, sizeof bytes));
    a.session->Poll();
    EXPECT_EQ(a.session->PendingStateRequests(), c.kept);
  }
}

TEST(PeerSessionRelay, AFifthPlayerIsNotSeated) {
  TestRelay relay(5, 1);
  Peer a;
  a.Build(relay.Port());
  SeatOne(relay, a);
  EXPECT_EQ(relay.Players(), 1);
  EXPECT_EQ(a.session->LocalPlayer(), -1);
  EXPECT_FALSE(Has(Codes(a.game), 1009));
}

// Three and four players: the confirmed frame is the least over every
// queue as each endpoint reports it, so every player runs every frame with
// the same inputs and reaches the same checksums.
TEST(PeerSessionRooms, ThreeAndFourPlayersReachTheSameChecksums) {
  for (int players : {3, 4}) {
    SCOPED_TRACE(players);
    TestRelay relay(players, 11);
    std::vector<std::unique_ptr<Peer>> peers;
    std::vector<Peer*> all;
    for (int i = 0; i < players; ++i) {
      peers.push_back(std::make_unique<Peer>());
      peers.back()->Build(relay.Port());
      peers.back()->session->SetChecksumReporting(true);
      all.push_back(peers.back().get());
    }
    ASSERT_TRUE(RunPeers(relay, all, 90, 40));
    for (int i = 0; i < 200; ++i) {
      relay.Poll();
      for (Peer* p : all) p->session->Poll();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(relay.Mismatch(), "");
    EXPECT_GT(relay.ComparedFrames(), 10);
    // Every frame both ran was run with the same inputs of every player.
    for (int f = 0; f < 80; ++f) {
      for (Peer* p : all) {
        ASSERT_GT(p->confirmed.size(), static_cast<size_t>(f));
        EXPECT_EQ(p->confirmed[static_cast<size_t>(f)], all[0]->confirmed[static_cast<size_t>(f)]) << "frame " << f;
      }
    }
    for (Peer* p : all) {
      EXPECT_FALSE(Has(Codes(p->game), 1004));
      EXPECT_GE(p->session->GetConfirmedFrame(), 0);
    }
  }
}

TEST(PeerSessionChecksums, EveryFrameOfTheFirstTenThenEverySixtieth) {
  TestRelay relay(2, 3);
  Peer a, b;
  a.Build(relay.Port());
  b.Build(relay.Port());
  a.session->SetChecksumReporting(true);
  ASSERT_TRUE(RunPeers(relay, {&a, &b}, 140, 30));
  for (int i = 0; i < 100; ++i) {
    relay.Poll();
    a.session->Poll();
    b.session->Poll();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(relay.ReportedFrames(a.session->LocalPlayer()),
            (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 60, 120}));
  EXPECT_TRUE(relay.ReportedFrames(b.session->LocalPlayer()).empty());
}

TEST(PeerSessionDelay, AutomaticDelayMovesAtTheSixtiethFrames) {
  TestRelay relay(2, 4);
  Peer a, b;
  a.Build(relay.Port());
  b.Build(relay.Port());
  ASSERT_TRUE(UntilInitialised(relay, {&a, &b}));
  EXPECT_EQ(a.session->SetInputDelay(-1), 0);
  EXPECT_EQ(a.session->LocalInputDelay(), 5);
  // On loopback the wanted delay is 0: at frame 0 one step of 5 (0 becomes
  // 1), and then no step below 3.
  ASSERT_TRUE(RunPeers(relay, {&a, &b}, 59, 20));
  EXPECT_EQ(a.session->LocalInputDelay(), 1);
  ASSERT_TRUE(RunPeers(relay, {&a, &b}, 130, 20));
  EXPECT_EQ(a.session->LocalInputDelay(), 1);
  EXPECT_EQ(b.session->LocalInputDelay(), 5);
}

TEST(PeerSessionDisconnect, ADroppedPlayerIsResimulatedWithZeroInput) {
  TestRelay relay(2, 5);
  Peer a, b;
  a.Build(relay.Port());
  b.Build(relay.Port());
  // b's inputs reach frame 40 (user frame 35 plus the delay of 5).
  ASSERT_TRUE(RunPeers(relay, {&a, &b}, 36, 20));
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (a.session->FrameCount() < 45 && std::chrono::steady_clock::now() < end) {
    relay.Poll();
    a.Turn();
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  ASSERT_EQ(a.session->FrameCount(), 45);
  const int remote = 1 - a.session->LocalPlayer();
  const int resimulated = a.session->SyncState().FramesResimulated();
  a.game.restored_frames.clear();
  ASSERT_EQ(a.session->DropPlayer(remote), 0);
  EXPECT_EQ(a.game.restored_frames, std::vector<int>{40});
  EXPECT_EQ(a.session->SyncState().FramesResimulated(), resimulated + 5);
  EXPECT_EQ(a.session->FrameCount(), 45);
  EXPECT_EQ(a.confirmed[40][static_cast<size_t>(remote)], rollback_test::SeededInput(remote, 35));
  for (int f = 41; f <= 44; ++f) EXPECT_EQ(a.confirmed[static_cast<size_t>(f)][static_cast<size_t>(remote)], 0) << f;
  EXPECT_TRUE(Has(Codes(a.game), 1004));
  EXPECT_EQ(a.session->DropPlayer(remote), 9);
}

// The figures a running peer reports: per player from its endpoint (the
// local player's has no transport), and the session's information, whose
// first call only samples the counters and which then changes at most every
// 500 ms.
TEST(PeerSessionFigures, EndpointFiguresAndTheInformationSampledEveryHalfSecond) {
  TestRelay relay(2, 5);
  Peer a, b;
  a.Build(relay.Port());
  b.Build(relay.Port());
  ASSERT_TRUE(RunPeers(relay, {&a, &b}, 30, 20));
  const int remote = 1 - a.session->LocalPlayer();

  rollback::NetworkFigures figures;
  figures.ping = -7;
  for (int handle : {-1, 2}) {
    EXPECT_EQ(a.session->QueryNetworkFigures(&figures, handle), rollback::kRollbackPlayerOutOfRange) << handle;
    EXPECT_EQ(figures.ping, 0) << "the record is cleared first";
  }
  ASSERT_EQ(a.session->QueryNetworkFigures(&figures, remote), 0);
  EXPECT_GE(figures.ping, 0);
  EXPECT_LT(figures.ping, 1000) << "loopback";
  EXPECT_GE(figures.send_queue_len, 0);
  EXPECT_EQ(figures.recv_queue_len, 0);

  rollback::SessionInfo info;
  info.fps = -7;
  a.session->GetInfo(&info);  // the first call samples only
  EXPECT_EQ(info.fps, -7);
  a.session->GetInfo(&info);  // too soon
  EXPECT_EQ(info.fps, -7);
  // Half a second and more of play: traffic both ways.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(600);
  while (std::chrono::steady_clock::now() < until) {
    relay.Poll();
    a.Turn();
    b.Turn();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  a.session->GetInfo(&info);
  EXPECT_NE(info.fps, -7);
  EXPECT_GT(info.kbps_a, 0);
  EXPECT_GT(info.kbps_b, 0);
  EXPECT_GT(info.packets_a, 0);
  EXPECT_GT(info.packets_b, 0);
  EXPECT_EQ(info.local_player, a.session->LocalPlayer());
  EXPECT_EQ(info.remote_count, 1);
  ASSERT_NE(info.players, nullptr);
  EXPECT_EQ(info.players[0].player, remote);
  EXPECT_GE(info.players[0].round_trip_ms, 0);
  EXPECT_LT(info.players[0].round_trip_ms, 1000);
}

// A spectator of a host endpoint made by hand, so the frames it is given
// are the test's.
TEST(SpectatorSession, PlaysFramesInOrderAndKnowsWhenItFellBehind) {
  pal::FakeClock clock(1000000000);
  pal::ScopedClock scoped(&clock);
  struct Host : rollback::DatagramHandler {
    rollback::PollLoop loop;
    rollback::UdpTransport transport;
    rollback::UdpProtocol endpoint;
    void OnPeerDatagram(const sockaddr_in& s, const uint8_t* b, int n) override {
      if (endpoint.Accepts(s, b, n)) endpoint.ReceiveDatagram(b, n);
    }
  } host;
  host.transport.Open(0, &host.loop, &host, htonl(INADDR_LOOPBACK));
  rollback_test::TestGame game;
  rollback::SpectatorSession spectator(&game, 0, 2, 1, "127.0.0.1",
                                       static_cast<uint16_t>(host.transport.Socket()->Port()),
                                       htonl(INADDR_LOOPBACK));
  host.endpoint.Setup(&host.transport, &host.loop, 1000, htonl(INADDR_LOOPBACK),
                      static_cast<uint16_t>(spectator.LocalPort()), nullptr, nullptr, 0);
  uint8_t values[2];
  int flags = 0;
  EXPECT_EQ(spectator.GetFrameInputs(values, 2, &flags), 6);
  host.endpoint.StartSync();
  // The datagrams cross the loopback in real time (a busy machine may hold
  // them a while): up to 2 s.
  for (int i = 0; i < 2000 && (spectator.Synchronizing() || !host.endpoint.IsRunning()); ++i) {
    host.loop.RunOnce();
    spectator.Poll();
    if (spectator.Synchronizing() || !host.endpoint.IsRunning()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_FALSE(spectator.Synchronizing());
  auto codes = game.EventCodes();
  EXPECT_EQ(std::count(codes.begin(), codes.end(), 1003), 1);
  auto push = [&](int frame) {
    rollback::GameInput in;
    uint8_t both[2] = {static_cast<uint8_t>(frame), static_cast<uint8_t>(frame * 3)};
    in.Reset(both, 2);
    in.generation = 0;
    in.frame = frame;
    host.endpoint.QueueLocalInput(in);
  };
  for (int f = 0; f < 10; ++f) push(f);
  // Until the spectator has acknowledged all ten (at least five turns, at
  // most 2 s).
  for (int i = 0; i < 2000 && (i < 5 || host.endpoint.PendingOutput() != 0); ++i) {
    host.loop.RunOnce();
    spectator.Poll();
    if (i >= 5) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  for (int f = 0; f < 10; ++f) {
    ASSERT_EQ(spectator.GetFrameInputs(values, 2, &flags), 0) << f;
    EXPECT_EQ(values[0], f);
    EXPECT_EQ(values[1], f * 3);
    spectator.EndFrame();
  }
  EXPECT_EQ(spectator.GetFrameInputs(values, 2, &flags), 4);
  EXPECT_EQ(spectator.GetFrameInputs(values, 2, &flags), 4);
  // The host's pending frames were acknowledged by the spectator.
  host.loop.RunOnce();
  EXPECT_EQ(host.endpoint.PendingOutput(), 0);
  // A spectator at frame 10 whose slot 10 already holds frame 74: too far behind.
  rollback::GameInput late;
  late.Reset(values, 2);
  late.frame = 74;
  spectator.StoreFrameForTests(late);
  EXPECT_EQ(spectator.GetFrameInputs(values, 2, &flags), -1);
}

}  // namespace

namespace {

TEST(PeerSessionStates, ARequestedStateGoesToTheRelayInSlices) {
  TestRelay relay(2, 6);
  Peer a, b;
  a.Build(relay.Port());
  b.Build(relay.Port());
  // The test game compresses by padding its state to 2,500 bytes.
  a.game.compress_to = 2500;
  ASSERT_TRUE(RunPeers(relay, {&a, &b}, 30, 20));
  relay.RequestState(a.session->LocalPlayer(), 20);
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (relay.Slices(a.session->LocalPlayer()).size() < 3 && std::chrono::steady_clock::now() < end) {
    relay.Poll();
    a.session->Poll();
    b.session->Poll();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  auto slices = relay.Slices(a.session->LocalPlayer());
  std::sort(slices.begin(), slices.end(), [](const auto& x, const auto& y) { return x.index < y.index; });
  ASSERT_EQ(slices.size(), 3u);
  const int lengths[] = {1000, 1000, 500};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(slices[i].index, i);
    EXPECT_EQ(slices[i].count, 3);
    EXPECT_EQ(slices[i].length, lengths[i]);
    EXPECT_EQ(slices[i].frame, 20);
  }
}

}  // namespace

namespace {

TEST(PeerSessionEntryPoints, OpenChecksTheUserToken) {
  rollback_test::TestGame game;
  rollback::RollbackSessionHolder holder;
  testing::internal::CaptureStdout();
  EXPECT_EQ(rollback::Rollback_OpenPeerSession(&holder, &game, 1, 1, "127.0.0.1", 9, 0, false, false, "nope",
                                               htonl(INADDR_LOOPBACK)),
            13);
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(holder.session);
  EXPECT_EQ(rollback::Rollback_OpenPeerSession(&holder, &game, 1, 1, "127.0.0.1", 9, 0, false, false,
                                               "0123abcd-4567-89ef-ABCD-0123456789ab", htonl(INADDR_LOOPBACK)),
            0);
  EXPECT_EQ(holder.session->GetConfirmedFrame(), -1);
  EXPECT_EQ(rollback::Rollback_OpenSpectator(&holder, &game, 2, 1, 0, "127.0.0.1", 9, htonl(INADDR_LOOPBACK)), 0);
  EXPECT_EQ(holder.session->GetConfirmedFrame(), -1);  // a spectator has none
  EXPECT_EQ(holder.session->SetInputDelay(1), 5);
  EXPECT_EQ(holder.session->RegisterPlayer(rollback::RollbackPlayer{}, nullptr), 5);
  EXPECT_EQ(rollback::Rollback_DestroySession(&holder), 0);
}

}  // namespace
