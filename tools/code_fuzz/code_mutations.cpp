// The code mutation run: damaged copies of a game's CODE chunk, each loaded
// and run within the harness's bounds in a child process of its own, so a
// crash, a sanitizer report or a hang is seen and counted instead of ending
// the run.
//
//   code_mutations GAME_FOLDER [COUNT] [SEED] [JOBS] [unchecked]
//
// "unchecked" turns the loader's bytecode check off, to see what the
// interpreter alone would meet.
// COUNT single-bit flips and COUNT random byte changes (other value, same
// place) at offsets drawn from the CODE chunk with a fixed seed. Prints the
// counts of refused / ran / script error / budget, and every crash or hang
// with its mutation; exits 1 when there was any.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "code_fuzz/code_run.h"
#include "gamekit/game_builder.h"
#include "gamekit/game_description.h"
#include "vm/bytecode_check.h"

namespace {

struct Mutation {
  const char* kind;
  size_t offset;
  uint8_t before;
  uint8_t after;
};

constexpr int kChildTimeoutSeconds = 120;
bool g_unchecked = false;

[[noreturn]] void RunChild(const std::vector<uint8_t>& game, const Mutation& m,
                           const std::string& log) {
  const int null_fd = open("/dev/null", O_WRONLY);
  if (null_fd >= 0) dup2(null_fd, 1);
  const int log_fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (log_fd >= 0) dup2(log_fd, 2);
  alarm(kChildTimeoutSeconds);
  std::vector<uint8_t> bytes = game;
  bytes[m.offset] = m.after;
  codefuzz::Setup(true);
  if (g_unchecked) vm::Bytecode_SetCheckEnabled(false);
  const codefuzz::Outcome outcome =
      codefuzz::RunBytes(bytes.data(), bytes.size(), codefuzz::RunLimits{});
  codefuzz::Teardown();
  std::fflush(nullptr);
  _exit(10 + static_cast<int>(outcome));
}

std::string Describe(int status) {
  if (WIFEXITED(status)) {
    const int code = WEXITSTATUS(status);
    if (code >= 10 && code <= 13) return codefuzz::OutcomeName(static_cast<codefuzz::Outcome>(code - 10));
    return "exit " + std::to_string(code);
  }
  if (WIFSIGNALED(status)) {
    if (WTERMSIG(status) == SIGALRM) return "hang";
    return std::string("signal ") + std::to_string(WTERMSIG(status));
  }
  return "unknown";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: code_mutations GAME_FOLDER [COUNT] [SEED] [JOBS] [unchecked]\n");
    return 2;
  }
  const std::string folder = argv[1];
  const int count = argc > 2 ? std::atoi(argv[2]) : 1000;
  const uint64_t seed = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 53;
  const int jobs = argc > 4 ? std::atoi(argv[4]) : 4;
  g_unchecked = argc > 5 && std::string(argv[5]) == "unchecked";

  const std::vector<uint8_t> game = gamekit::BuildGame(gamekit::LoadGameDescription(folder)).bytes;
  size_t start = 0;
  size_t length = 0;
  if (!codefuzz::FindChunk(game.data(), game.size(), "CODE", &start, &length) || length == 0) {
    std::fprintf(stderr, "code_mutations: %s has no CODE chunk\n", folder.c_str());
    return 2;
  }
  std::printf("CODE chunk: %zu bytes at offset %zu of %zu; %d flips and %d byte changes, seed %llu\n",
              length, start, game.size(), count, count, static_cast<unsigned long long>(seed));

  std::mt19937_64 random(seed);
  std::uniform_int_distribution<size_t> place(start, start + length - 1);
  std::uniform_int_distribution<int> bit(0, 7);
  std::uniform_int_distribution<int> byte(1, 255);
  std::vector<Mutation> mutations;
  for (int i = 0; i < count; ++i) {
    const size_t at = place(random);
    mutations.push_back({"flip", at, game[at], static_cast<uint8_t>(game[at] ^ (1u << bit(random)))});
  }
  for (int i = 0; i < count; ++i) {
    const size_t at = place(random);
    // Another value: the byte plus 1 .. 255.
    mutations.push_back({"byte", at, game[at], static_cast<uint8_t>(game[at] + byte(random))});
  }

  char pattern[] = "/tmp/vesker_code_mutations_XXXXXX";
  const std::string logs = mkdtemp(pattern) != nullptr ? pattern : "/tmp";
  std::map<std::string, int> totals[2];
  std::map<pid_t, size_t> running;
  int faults = 0;
  size_t next = 0;
  while (next < mutations.size() || !running.empty()) {
    while (next < mutations.size() && static_cast<int>(running.size()) < jobs) {
      const std::string log = logs + "/" + std::to_string(next) + ".log";
      const pid_t pid = fork();
      if (pid == 0) RunChild(game, mutations[next], log);
      if (pid < 0) {
        std::perror("fork");
        return 2;
      }
      running[pid] = next++;
    }
    int status = 0;
    const pid_t done = wait(&status);
    if (done < 0) break;
    const auto found = running.find(done);
    if (found == running.end()) continue;
    const size_t index = found->second;
    running.erase(found);
    const Mutation& m = mutations[index];
    const std::string what = Describe(status);
    ++totals[index < static_cast<size_t>(count) ? 0 : 1][what];
    const bool fine = what == "refused" || what == "ran" || what == "script error" || what == "budget";
    const std::string log = logs + "/" + std::to_string(index) + ".log";
    if (!fine) {
      ++faults;
      std::printf("FAULT %s at file offset %zu: 0x%02X -> 0x%02X: %s (log %s)\n", m.kind, m.offset,
                  m.before, m.after, what.c_str(), log.c_str());
    } else {
      unlink(log.c_str());
    }
  }
  const char* names[2] = {"single-bit flips", "random byte changes"};
  for (int k = 0; k < 2; ++k) {
    std::printf("%s:", names[k]);
    for (const auto& [what, n] : totals[k]) std::printf(" %s %d;", what.c_str(), n);
    std::printf("\n");
  }
  std::printf("faults (crashes, sanitizer reports, hangs): %d\n", faults);
  if (faults == 0) rmdir(logs.c_str());
  return faults == 0 ? 0 : 1;
}
