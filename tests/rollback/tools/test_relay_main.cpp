// The tests' relay as a process: seats the players, forwards their peer
// datagrams with the faults asked for, compares their checksums and writes
// what it saw. It stops by itself: 3 seconds after the last datagram once
// players came, or at its deadline.
//
//   test_relay --port-file F --out F [--players N] [--seed S] [--loss X]
//              [--delay MS] [--jitter MS] [--reorder X] [--dup X] [--seconds S]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "test_relay.h"

int main(int argc, char** argv) {
  std::string port_file, out_file;
  int players = 2;
  unsigned seed = 1;
  int seconds = 55;
  rollback_test::RelayFaults faults;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string key = argv[i];
    const char* value = argv[i + 1];
    if (key == "--port-file") port_file = value;
    else if (key == "--out") out_file = value;
    else if (key == "--players") players = std::atoi(value);
    else if (key == "--seed") seed = static_cast<unsigned>(std::atoi(value));
    else if (key == "--loss") faults.loss = std::atof(value);
    else if (key == "--delay") faults.delay_ms = std::atoi(value);
    else if (key == "--jitter") faults.jitter_ms = std::atoi(value);
    else if (key == "--reorder") faults.reorder = std::atof(value);
    else if (key == "--dup") faults.duplicate = std::atof(value);
    else if (key == "--seconds") seconds = std::atoi(value);
  }
  if (port_file.empty() || out_file.empty() || seconds < 1 || seconds > 120) {
    std::fprintf(stderr, "test_relay: --port-file and --out are needed (and at most 120 seconds)\n");
    return 2;
  }
  rollback_test::TestRelay relay(players, seed, faults);
  {
    std::string tmp = port_file + ".tmp";
    FILE* f = std::fopen(tmp.c_str(), "w");
    if (f == nullptr) return 2;
    std::fprintf(f, "%u\n", relay.Port());
    std::fclose(f);
    std::rename(tmp.c_str(), port_file.c_str());
  }
  const auto start = std::chrono::steady_clock::now();
  const auto deadline = start + std::chrono::seconds(seconds);
  auto last_traffic = start;
  uint64_t seen = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    relay.Poll();
    uint64_t now_seen = relay.Forwarded() + relay.Dropped() + static_cast<uint64_t>(relay.ComparedFrames());
    if (now_seen != seen) {
      seen = now_seen;
      last_traffic = std::chrono::steady_clock::now();
    } else if (relay.Players() > 0 && std::chrono::steady_clock::now() - last_traffic > std::chrono::seconds(3)) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(300));
  }
  FILE* out = std::fopen(out_file.c_str(), "w");
  if (out == nullptr) return 2;
  std::fprintf(out, "players %d\ncompared %d\nforwarded %llu\ndropped %llu\nmismatch %s\n", relay.Players(),
               relay.ComparedFrames(), static_cast<unsigned long long>(relay.Forwarded()),
               static_cast<unsigned long long>(relay.Dropped()),
               relay.Mismatch().empty() ? "none" : relay.Mismatch().c_str());
  std::fclose(out);
  return 0;
}
