// Two (or more) peer sessions of the small game and the tests' relay in one
// process, over loopback with the real clock; every loop bounded in turns
// and time.
#pragma once

#include <arpa/inet.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "rollback/peer_session.h"
#include "test_game.h"
#include "test_relay.h"

namespace rollback_test {

// The seeded input of a player at a frame.
inline uint8_t SeededInput(int player, int frame) {
  uint32_t x = static_cast<uint32_t>(frame) * 2654435761u + static_cast<uint32_t>(player) * 40503u + 12345u;
  x ^= x >> 13;
  return static_cast<uint8_t>(x * 2246822519u >> 24);
}

struct Peer {
  TestGame game;
  std::unique_ptr<rollback::PeerSession> session;
  int frames = 0;
  std::vector<std::vector<uint8_t>> confirmed;  // inputs the game ran with, by frame (last run wins)

  void Build(uint16_t relay_port, int32_t relay_a = 1) {
    session = std::make_unique<rollback::PeerSession>(&game, 1, relay_a, "127.0.0.1", relay_port, 0, false, false,
                                                      htonl(INADDR_LOOPBACK));
    game.step = [this] { RunFrame(); };
  }
  // The game's frame: the inputs, the move, the end of the frame.
  void RunFrame() {
    uint8_t values[4] = {};
    int flags = 0;
    if (session->GetFrameInputs(values, session->NumPlayers(), &flags) != 0) return;
    int frame = session->FrameCount();
    if (static_cast<int>(confirmed.size()) <= frame) confirmed.resize(static_cast<size_t>(frame) + 1);
    confirmed[static_cast<size_t>(frame)].assign(values, values + session->NumPlayers());
    game.Advance(values, session->NumPlayers(), 1);
    session->EndFrame();
  }
  // One turn of the runtime: poll, then a frame when the input is taken.
  bool Turn() {
    session->Poll();
    if (!session->Running() || session->Synchronizing()) return false;
    uint8_t input = SeededInput(session->LocalPlayer(), session->FrameCount());
    if (session->PushLocalInput(session->LocalPlayer(), &input, 1) != 0) return false;
    RunFrame();
    ++frames;
    return true;
  }
};

// Runs every peer until each has made `frames` frames or the time is up.
inline bool RunPeers(TestRelay& relay, std::vector<Peer*> peers, int frames, int seconds) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < end) {
    relay.Poll();
    bool all = true;
    bool moved = false;
    for (Peer* p : peers) {
      if (p->session->FrameCount() < frames) {
        all = false;
        moved = p->Turn() || moved;
      }
    }
    if (all) return true;
    if (!moved) std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  return false;
}

}  // namespace rollback_test
