// Real processes over loopback with faults: the tests' relay, two players
// and a spectator, each a process of its own that stops by itself. Both
// players must report the same checksums (the relay compares them), both
// must have re-simulated frames, and the spectator must have played the
// players' confirmed inputs. A player killed half way leaves the other
// running on with zero input for it.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gamekit/game_builder.h"
#include "gamekit/game_description.h"
#include "pal/udp4.h"

extern char** environ;

namespace {

#if defined(TEST_RELAY_BINARY) && defined(ROLLBACK_PEER_BINARY)

struct Child {
  pid_t pid = -1;
};

Child Start(const std::vector<std::string>& args, const std::vector<std::string>& extra_env = {}) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> env_storage;
  for (char** e = environ; *e != nullptr; ++e) env_storage.push_back(*e);
  for (const auto& e : extra_env) env_storage.push_back(e);
  std::vector<char*> envp;
  for (auto& e : env_storage) envp.push_back(e.data());
  envp.push_back(nullptr);
  Child c;
  if (posix_spawn(&c.pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) c.pid = -1;
  return c;
}

// Waits for the child, killing it at the deadline; its exit status or -1.
int Wait(Child& c, std::chrono::steady_clock::time_point deadline) {
  while (c.pid > 0) {
    int status = 0;
    pid_t r = waitpid(c.pid, &status, WNOHANG);
    if (r == c.pid) {
      c.pid = -1;
      if (WIFEXITED(status)) return WEXITSTATUS(status);
      return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      kill(c.pid, SIGKILL);
      waitpid(c.pid, &status, 0);
      c.pid = -1;
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return -1;
}

std::string ReadFile(const std::string& path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

bool WaitForFile(const std::string& path, int seconds) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (!ReadFile(path).empty()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

int FreePort() {
  int fd = pal::udp4::OpenBound(0, htonl(INADDR_LOOPBACK));
  int port = pal::udp4::BoundPort(fd);
  pal::udp4::Close(fd);
  return port;
}

struct Report {
  std::vector<int> events;
  std::map<int, std::pair<int, int>> inputs;
  std::map<std::string, std::string> fields;
};

Report Parse(const std::string& text) {
  Report r;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string key;
    words >> key;
    if (key == "events") {
      int code;
      while (words >> code) r.events.push_back(code);
    } else if (key == "input") {
      int f, a, b;
      words >> f >> a >> b;
      r.inputs[f] = {a, b};
    } else {
      std::string rest;
      std::getline(words, rest);
      if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
      r.fields[key] = rest;
    }
  }
  return r;
}

int IndexOf(const std::vector<int>& v, int code) {
  for (size_t i = 0; i < v.size(); ++i) {
    if (v[i] == code) return static_cast<int>(i);
  }
  return -1;
}

struct ProcessCase {
  const char* name;
  bool kill_player_two;
  bool bad_network_for_player_one;
};

// One case's relay, players and spectator, started together.
struct CaseRun {
  ProcessCase c{};
  std::string folder;
  std::string frames = "1800";
  Child relay, one, two, spectator;
  bool started = false;
};

// Starts a case's processes in a folder of its own; false (with a failure
// recorded) when one does not start.
bool StartCase(CaseRun& run, const std::string& spectator_port) {
  const ProcessCase& c = run.c;
  char folder_template[] = "/tmp/rollback_processes_XXXXXX";
  if (mkdtemp(folder_template) == nullptr) {
    ADD_FAILURE() << "no folder";
    return false;
  }
  const std::string folder = run.folder = folder_template;
  run.relay = Start({TEST_RELAY_BINARY, "--port-file", folder + "/relay.port", "--out", folder + "/relay.out",
                     "--players", "2", "--seed", "11", "--loss", "0.10", "--delay", "30", "--jitter", "10",
                     "--reorder", "0.02", "--dup", "0.01", "--seconds", "58"});
  if (run.relay.pid <= 0 || !WaitForFile(folder + "/relay.port", 10)) {
    ADD_FAILURE() << "the relay did not start";
    return false;
  }
  const std::string relay_port = std::to_string(std::atoi(ReadFile(folder + "/relay.port").c_str()));

  std::vector<std::string> one_env;
  if (c.bad_network_for_player_one) one_env = {"ggpo_network_delay=40", "ggpo_oop_percent=5"};
  run.one = Start({ROLLBACK_PEER_BINARY, "--relay", relay_port, "--frames", run.frames, "--out",
                   folder + "/one.out", "--port-file", folder + "/one.port", "--spectator-port", spectator_port,
                   "--spectator-progress", folder + "/spectator.progress", "--seconds", "55"},
                  one_env);
  if (run.one.pid <= 0 || !WaitForFile(folder + "/one.port", 10)) {
    ADD_FAILURE() << "player one did not start";
    return false;
  }
  const std::string host_port = std::to_string(std::atoi(ReadFile(folder + "/one.port").c_str()));
  std::vector<std::string> two_args = {ROLLBACK_PEER_BINARY, "--relay", relay_port, "--frames", run.frames,
                                       "--out", folder + "/two.out", "--seconds", "55"};
  if (c.kill_player_two) {
    two_args.push_back("--die-at");
    two_args.push_back("900");
  }
  run.two = Start(two_args);
  run.spectator = Start({ROLLBACK_PEER_BINARY, "--spectate", host_port, "--local-port", spectator_port,
                         "--frames", run.frames, "--out", folder + "/spectator.out", "--progress-file",
                         folder + "/spectator.progress", "--seconds", "55"});
  EXPECT_GT(run.two.pid, 0);
  EXPECT_GT(run.spectator.pid, 0);
  return run.two.pid > 0 && run.spectator.pid > 0;
}

// Waits for a case's processes and checks what they report.
void CheckCase(CaseRun& run, std::chrono::steady_clock::time_point deadline) {
  const ProcessCase& c = run.c;
  const std::string& folder = run.folder;
  const std::string& frames = run.frames;
  EXPECT_EQ(Wait(run.one, deadline), 0);
  const int two_status = Wait(run.two, deadline);
  EXPECT_EQ(two_status, c.kill_player_two ? 128 + SIGKILL : 0);
  EXPECT_EQ(Wait(run.spectator, deadline), 0);
  EXPECT_EQ(Wait(run.relay, deadline), 0);

  Report r = Parse(ReadFile(folder + "/relay.out"));
  Report p1 = Parse(ReadFile(folder + "/one.out"));
  EXPECT_EQ(r.fields["mismatch"], "none");
  EXPECT_GT(std::atoi(r.fields["compared"].c_str()), 10);
  EXPECT_EQ(p1.fields["frames"], frames);
  EXPECT_GT(std::atoi(p1.fields["resimulated"].c_str()), 0);
  const int one_player = std::atoi(p1.fields["player"].c_str());
  if (c.kill_player_two) {
    // Silence: first the interruption (1006), then the disconnect (1004);
    // the game ran on to its last frame with zero input for player 2.
    int interrupted = IndexOf(p1.events, 1006);
    int disconnected = IndexOf(p1.events, 1004);
    EXPECT_GE(interrupted, 0);
    EXPECT_GT(disconnected, interrupted);
    const int other = 1 - one_player;
    int late_frames = 0, late_zero = 0;
    for (const auto& [frame, in] : p1.inputs) {
      if (frame <= 1000) continue;
      ++late_frames;
      late_zero += (other == 0 ? in.first : in.second) == 0;
    }
    EXPECT_GT(late_frames, 500);
    EXPECT_EQ(late_zero, late_frames) << "inputs after the disconnect";
  } else {
    Report p2 = Parse(ReadFile(folder + "/two.out"));
    EXPECT_EQ(p2.fields["frames"], frames);
    EXPECT_GT(std::atoi(p1.fields["resimulated"].c_str()) + std::atoi(p2.fields["resimulated"].c_str()), 0);
    EXPECT_EQ(IndexOf(p1.events, 1004), -1);
    // Both ran every confirmed frame with the same inputs.
    int common = 0;
    for (const auto& [frame, in] : p1.inputs) {
      auto it = p2.inputs.find(frame);
      if (it == p2.inputs.end()) continue;
      ++common;
      ASSERT_EQ(in, it->second) << "frame " << frame;
    }
    EXPECT_GT(common, 1000);
  }
  Report sp = Parse(ReadFile(folder + "/spectator.out"));
  int compared = 0;
  for (const auto& [frame, in] : sp.inputs) {
    auto it = p1.inputs.find(frame);
    if (it == p1.inputs.end()) continue;
    ++compared;
    ASSERT_EQ(in, it->second) << "spectator frame " << frame;
  }
  // The host keeps within half the spectator's window of inputs ahead of it
  // (a spectator further behind loses frames, which left one that got less
  // of a loaded machine with 28): a third of the frames shows it followed;
  // every frame it has must agree.
  EXPECT_GT(compared, 600);
}

// The cases (faults on the relay; player two killed half way; player one's
// own network delayed too) run side by side, each with its own relay,
// folder and ports: their processes spend most of their time waiting for
// frames and datagrams.
TEST(RollbackProcesses, PlayersAgreeAndTheSpectatorFollows) {
  const ProcessCase cases[] = {
      {"faults", false, false}, {"player_two_killed", true, false}, {"player_one_delayed", false, true}};
  std::vector<CaseRun> runs(std::size(cases));
  for (size_t i = 0; i < runs.size(); ++i) runs[i].c = cases[i];
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  std::vector<std::string> spectator_ports;
  for (CaseRun& run : runs) {
    SCOPED_TRACE(run.c.name);
    std::string port;
    do {
      port = std::to_string(FreePort());
    } while (std::find(spectator_ports.begin(), spectator_ports.end(), port) != spectator_ports.end());
    spectator_ports.push_back(port);
    run.started = StartCase(run, port);
  }
  for (CaseRun& run : runs) {
    SCOPED_TRACE(run.c.name);
    if (run.started) {
      CheckCase(run, deadline);
    } else {
      // Whatever of it did start is stopped now.
      const auto now = std::chrono::steady_clock::now();
      for (Child* child : {&run.relay, &run.one, &run.two, &run.spectator}) Wait(*child, now);
    }
    if (run.folder.empty()) continue;
    for (const char* f :
         {"relay.port", "relay.out", "one.port", "one.out", "two.out", "spectator.out", "spectator.progress"}) {
      std::remove((run.folder + "/" + f).c_str());
    }
    rmdir(run.folder.c_str());
  }
}

#if defined(ROLLBACK_ENGINE_PEER_BINARY)
// Two engine processes running a gamekit-built rollback game (the engine's
// state writer and reader, callbacks, input packing and frame hook over a
// peer session; the players moved by their Step events' bytecode) and the
// relay with loss and delay: both run their 600 frames, re-simulate frames
// and report the same checksums.
TEST(RollbackEngineProcesses, TwoEnginesAgreeOverTheRelay) {
  char folder_template[] = "/tmp/rollback_engine_processes_XXXXXX";
  ASSERT_NE(mkdtemp(folder_template), nullptr);
  const std::string folder = folder_template;
  // The game both engines run, built from its description.
  {
    const gamekit::BuiltGame built =
        gamekit::BuildGame(gamekit::LoadGameDescription(ENGINE_TEST_SOURCE_DIR "/rollback_engine_peer_game"));
    ASSERT_FALSE(built.bytes.empty());
    std::ofstream(folder + "/game.win", std::ios::binary)
        .write(reinterpret_cast<const char*>(built.bytes.data()), static_cast<std::streamsize>(built.bytes.size()));
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  Child relay = Start({TEST_RELAY_BINARY, "--port-file", folder + "/relay.port", "--out", folder + "/relay.out",
                       "--players", "2", "--seed", "7", "--loss", "0.10", "--delay", "30", "--jitter", "10",
                       "--seconds", "58"});
  ASSERT_GT(relay.pid, 0);
  ASSERT_TRUE(WaitForFile(folder + "/relay.port", 10));
  const std::string relay_port = std::to_string(std::atoi(ReadFile(folder + "/relay.port").c_str()));
  const std::string game = folder + "/game.win";
  Child one = Start({ROLLBACK_ENGINE_PEER_BINARY, "--game", game, "--relay", relay_port, "--frames", "600", "--out",
                     folder + "/one.out", "--seconds", "50"});
  Child two = Start({ROLLBACK_ENGINE_PEER_BINARY, "--game", game, "--relay", relay_port, "--frames", "600", "--out",
                     folder + "/two.out", "--seconds", "50"});
  ASSERT_GT(one.pid, 0);
  ASSERT_GT(two.pid, 0);
  EXPECT_EQ(Wait(one, deadline), 0);
  EXPECT_EQ(Wait(two, deadline), 0);
  EXPECT_EQ(Wait(relay, deadline), 0);
  Report r = Parse(ReadFile(folder + "/relay.out"));
  Report p1 = Parse(ReadFile(folder + "/one.out"));
  Report p2 = Parse(ReadFile(folder + "/two.out"));
  const std::string reports =
      ReadFile(folder + "/relay.out") + ReadFile(folder + "/one.out") + ReadFile(folder + "/two.out");
  EXPECT_EQ(r.fields["mismatch"], "none") << reports;
  EXPECT_GT(std::atoi(r.fields["compared"].c_str()), 10) << reports;
  for (Report* p : {&p1, &p2}) {
    EXPECT_EQ(p->fields["frames"], "600") << reports;
    EXPECT_EQ(p->fields["errors"], "0") << reports;
    EXPECT_EQ(p->fields["players"], "2") << reports;
    // The game's Step events moved the players by their inputs.
    EXPECT_GT(std::atoi(p->fields["moved"].c_str()), 0) << reports;
  }
  EXPECT_GT(std::atoi(p1.fields["resimulated"].c_str()), 0);
  EXPECT_GT(std::atoi(p2.fields["resimulated"].c_str()), 0);
  for (const char* f : {"relay.port", "relay.out", "one.out", "two.out", "game.win"}) {
    std::remove((folder + "/" + f).c_str());
  }
  rmdir(folder.c_str());
}
#endif

#endif

}  // namespace
