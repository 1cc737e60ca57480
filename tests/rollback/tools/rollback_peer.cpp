// One player (or a spectator) of the small game as a process, for the
// rollback tests: the library with the tests' game, inputs from a seeded
// generator, checksums reported to the relay. Writes its events, its
// re-simulated frames and the inputs it ran each confirmed frame with. It
// stops by itself after its frames or its deadline.
//
// A spectator keeps the last 64 frames' inputs the host sent: one further
// behind loses the frames it had not run. With --progress-file the spectator
// writes the count of frames it ran there (and a count past every frame once
// it stops), and a host given that file with --spectator-progress keeps
// within half of that window ahead of it (still polling), so a spectator
// that gets less of a loaded machine falls behind without losing frames.
//
//   rollback_peer --relay PORT --frames N --out F [--port-file F]
//                 [--spectator-port P [--spectator-progress F]] [--die-at FRAME] [--seconds S]
//   rollback_peer --spectate HOST_PORT --local-port P --frames N --out F [--progress-file F]
#include <arpa/inet.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "peer_fixture.h"

namespace {

void WritePort(const std::string& file, int port) {
  if (file.empty()) return;
  std::string tmp = file + ".tmp";
  FILE* f = std::fopen(tmp.c_str(), "w");
  if (f == nullptr) return;
  std::fprintf(f, "%d\n", port);
  std::fclose(f);
  std::rename(tmp.c_str(), file.c_str());
}

// The frame count in a file WritePort wrote; 0 while there is none.
int ReadCount(const std::string& file) {
  FILE* f = std::fopen(file.c_str(), "r");
  if (f == nullptr) return 0;
  int count = 0;
  if (std::fscanf(f, "%d", &count) != 1) count = 0;
  std::fclose(f);
  return count;
}

// How far a host runs ahead of its spectator: half the spectator's window.
constexpr int kSpectatorLead = 32;

void WriteEvents(FILE* out, const rollback_test::TestGame& game) {
  std::fprintf(out, "events");
  for (int code : game.EventCodes()) std::fprintf(out, " %d", code);
  std::fprintf(out, "\n");
}

int RunSpectator(int host_port, int local_port, int frames, const std::string& out_file, int seconds,
                 const std::string& progress_file) {
  rollback_test::TestGame game;
  rollback::SpectatorSession session(&game, static_cast<uint16_t>(local_port), 2, 1, "127.0.0.1",
                                     static_cast<uint16_t>(host_port), htonl(INADDR_LOOPBACK));
  std::vector<std::vector<uint8_t>> inputs;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (static_cast<int>(inputs.size()) < frames && std::chrono::steady_clock::now() < deadline) {
    session.Poll();
    uint8_t values[2];
    int flags = 0;
    int r = session.GetFrameInputs(values, 2, &flags);
    if (r == 0) {
      inputs.emplace_back(values, values + 2);
      game.Advance(values, 2, 1);
      session.EndFrame();
      if (inputs.size() % 8 == 0) WritePort(progress_file, static_cast<int>(inputs.size()));
    } else if (r == -1) {
      break;
    } else {
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    const auto codes = game.EventCodes();
    if (!codes.empty() && codes.back() == 1004) break;
  }
  // Stopped: the host waits for it no longer.
  WritePort(progress_file, frames + kSpectatorLead + 1);
  FILE* out = std::fopen(out_file.c_str(), "w");
  if (out == nullptr) return 2;
  WriteEvents(out, game);
  for (size_t f = 0; f < inputs.size(); ++f) std::fprintf(out, "input %zu %d %d\n", f, inputs[f][0], inputs[f][1]);
  std::fclose(out);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int relay_port = 0, frames = 0, spectator_port = 0, die_at = -1, spectate = 0, local_port = 0, seconds = 55;
  std::string out_file, port_file, progress_file, spectator_progress;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string key = argv[i];
    const char* value = argv[i + 1];
    if (key == "--relay") relay_port = std::atoi(value);
    else if (key == "--frames") frames = std::atoi(value);
    else if (key == "--out") out_file = value;
    else if (key == "--port-file") port_file = value;
    else if (key == "--spectator-port") spectator_port = std::atoi(value);
    else if (key == "--die-at") die_at = std::atoi(value);
    else if (key == "--spectate") spectate = std::atoi(value);
    else if (key == "--local-port") local_port = std::atoi(value);
    else if (key == "--seconds") seconds = std::atoi(value);
    else if (key == "--progress-file") progress_file = value;
    else if (key == "--spectator-progress") spectator_progress = value;
  }
  if (out_file.empty() || frames < 1 || seconds < 1 || seconds > 120) {
    std::fprintf(stderr, "rollback_peer: --out and --frames are needed (and at most 120 seconds)\n");
    return 2;
  }
  if (spectate != 0) return RunSpectator(spectate, local_port, frames, out_file, seconds, progress_file);
  if (relay_port <= 0) return 2;

  rollback_test::Peer peer;
  peer.Build(static_cast<uint16_t>(relay_port));
  peer.session->SetChecksumReporting(true);
  WritePort(port_file, peer.session->LocalPort());
  bool spectator_added = spectator_port == 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  int spectator_frames = 0;
  while (peer.session->FrameCount() < frames && std::chrono::steady_clock::now() < deadline) {
    if (spectator_added && !spectator_progress.empty() &&
        peer.session->FrameCount() - spectator_frames >= kSpectatorLead) {
      spectator_frames = ReadCount(spectator_progress);
      if (peer.session->FrameCount() - spectator_frames >= kSpectatorLead) {
        peer.session->Poll();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        continue;
      }
    }
    if (!spectator_added && peer.session->LocalPlayer() >= 0 && peer.session->Synchronizing()) {
      rollback::RollbackPlayer spectator;
      spectator.type = rollback::kPlayerSpectator;
      spectator.address = htonl(INADDR_LOOPBACK);
      spectator.port = static_cast<uint16_t>(spectator_port);
      int handle = 0;
      spectator_added = peer.session->RegisterPlayer(spectator, &handle) == 0;
    }
    if (die_at >= 0 && peer.session->FrameCount() >= die_at) raise(SIGKILL);
    if (!peer.Turn()) std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  // The last inputs, acknowledgements and checksums go out.
  const auto linger = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
  while (std::chrono::steady_clock::now() < linger) {
    peer.session->Poll();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  FILE* out = std::fopen(out_file.c_str(), "w");
  if (out == nullptr) return 2;
  WriteEvents(out, peer.game);
  std::fprintf(out, "player %d\nframes %d\nresimulated %d\n", peer.session->LocalPlayer(), peer.session->FrameCount(),
               peer.session->SyncState().FramesResimulated());
  int confirmed = std::min(peer.session->GetConfirmedFrame(), peer.session->FrameCount() - 1);
  for (int f = 0; f <= confirmed && f < static_cast<int>(peer.confirmed.size()); ++f) {
    const auto& in = peer.confirmed[static_cast<size_t>(f)];
    if (in.size() == 2) std::fprintf(out, "input %d %d %d\n", f, in[0], in[1]);
  }
  std::fclose(out);
  return 0;
}
