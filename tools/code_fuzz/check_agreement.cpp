// The bytecode check's quick pass held against its full check on the code
// of real games: each game is loaded, and damaged copies of every code
// entry (bit flips, byte changes, words moved, type fields, branch offsets
// and immediates changed; one or two changes a copy, a fixed seed) are
// given to both. An entry the quick pass finds sound must be one the full
// check passes, and the check as the loader calls it must give the full
// check's verdict, offset and message.
//
//   check_agreement [--count N] [--seed S] GAME_FOLDER...
//
// N copies of each entry (default 200). Prints per game the entries (and
// how many of them the quick pass settles as loaded), the copies, how many the quick pass passed
// and how many the full check refused; every disagreement with its change; exits 1 when there was
// any.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/console.h"
#include "engine/code_check.h"
#include "engine/vesker_startup.h"
#include "gamekit/game_builder.h"
#include "gamekit/game_description.h"
#include "services/engine_globals.h"
#include "services/game_data.h"
#include "services/game_load_error.h"
#include "vm/bytecode_check.h"
#include "vm/bytecode_check_internal.h"
#include "vm/code_load_state.h"

namespace {

void Quiet(const char*) {}

// One change to a copy of an entry's bytecode.
void Mutate(std::vector<uint8_t>& bytes, std::mt19937_64& random) {
  const size_t words = bytes.size() / 4;
  const uint64_t kind = random() % 6;
  const size_t at = random() % bytes.size();
  const size_t word = random() % words;
  const uint64_t value = random();
  uint32_t w = 0;
  std::memcpy(&w, bytes.data() + word * 4, 4);
  const uint32_t shift = value % 2 == 0 ? 16 : 20;
  switch (kind) {
    case 0:
      bytes[at] ^= static_cast<uint8_t>(1u << (value % 8));
      return;
    case 1:
      bytes[at] = static_cast<uint8_t>(value >> 8);
      return;
    case 2:
      std::memcpy(bytes.data() + word * 4, bytes.data() + (value % words) * 4, 4);
      return;
    case 3:
      w = (w & ~(0xFu << shift)) | static_cast<uint32_t>((value >> 8) & 0xFu) << shift;
      break;
    case 4:
      w = (w & 0xFF800000u) | ((w + (value % 2 == 0 ? 1u : 0x7FFFFFu)) & 0x7FFFFFu);
      break;
    default:
      w = (w & 0xFFFF0000u) | static_cast<uint32_t>((value >> 8) & 0xFFFFu);
      break;
  }
  std::memcpy(bytes.data() + word * 4, &w, 4);
}

}  // namespace

int main(int argc, char** argv) {
  int count = 200;
  uint64_t seed = 53;
  std::vector<std::string> folders;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--count" && i + 1 < argc) {
      count = std::atoi(argv[++i]);
    } else if (arg == "--seed" && i + 1 < argc) {
      seed = std::strtoull(argv[++i], nullptr, 10);
    } else {
      folders.push_back(arg);
    }
  }
  if (folders.empty()) {
    std::fprintf(stderr, "usage: check_agreement [--count N] [--seed S] GAME_FOLDER...\n");
    return 2;
  }
  Console_SetOutputCallback(Quiet);
  std::mt19937_64 random(seed);
  long long disagreements = 0;
  for (const std::string& folder : folders) {
    const std::vector<uint8_t> game =
        gamekit::BuildGame(gamekit::LoadGameDescription(folder)).bytes;
    Vesker_ResetEngine();
    Run_Headless = true;
    GameData_SetBlock(game.data(), game.size());
    if (!Code_Load() || !LoadGameData(CodeLoad_State().base, CodeLoad_State().size)) {
      std::fprintf(stderr, "check_agreement: %s does not load: %s\n", folder.c_str(),
                   GameLoad_LastError());
      return 2;
    }
    const vm::BytecodeLimits limits = vm::Bytecode_LoadedLimits();
    long long copies = 0;
    long long quick = 0;
    long long refused = 0;
    long long whole_quick = 0;  // entries as loaded that the quick pass settles
    const std::vector<CodeEntryBytes> entries = Code_EntryBytes();
    for (size_t e = 0; e < entries.size(); ++e) {
      const CodeEntryBytes& entry = entries[e];
      if (entry.code == nullptr || entry.length < 4) continue;
      whole_quick +=
          vm::bytecode_check::CheckQuick(entry.code, entry.length, entry.offset, limits) ? 1 : 0;
      for (int i = 0; i < count; ++i) {
        std::vector<uint8_t> bytes(entry.code, entry.code + entry.length);
        Mutate(bytes, random);
        if (random() % 2 == 0) Mutate(bytes, random);
        vm::BytecodeFault full;
        const bool full_ok =
            vm::bytecode_check::CheckFull(bytes.data(), entry.length, entry.offset, limits, &full);
        const bool quick_ok =
            vm::bytecode_check::CheckQuick(bytes.data(), entry.length, entry.offset, limits);
        vm::BytecodeFault loaded;
        const bool loaded_ok =
            vm::Bytecode_Check(bytes.data(), entry.length, entry.offset, limits, &loaded);
        ++copies;
        quick += quick_ok ? 1 : 0;
        refused += full_ok ? 0 : 1;
        const bool agree = (!quick_ok || full_ok) && loaded_ok == full_ok &&
                           (full_ok || (loaded.offset == full.offset &&
                                        std::strcmp(loaded.message, full.message) == 0));
        if (!agree) {
          ++disagreements;
          std::printf("DISAGREE %s entry %zu copy %d: quick %d full %d (%s) loaded %d (%s)\n",
                      folder.c_str(), e, i, quick_ok, full_ok, full.message, loaded_ok,
                      loaded.message);
        }
      }
    }
    std::printf(
        "%s: %zu entries (%lld passed by the quick pass as loaded), %lld copies, quick pass passed "
        "%lld, full check refused %lld\n",
        folder.c_str(), entries.size(), whole_quick, copies, quick, refused);
  }
  Vesker_ResetEngine();
  std::printf("disagreements: %lld\n", disagreements);
  return disagreements == 0 ? 0 : 1;
}
