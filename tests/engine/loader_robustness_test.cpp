// The loader against corrupt data: variants of one valid gamekit file
// (truncations at every chunk boundary, size words off by one, references and
// words out of range, broken occurrence chains, unknown chunk ids, corrupt
// code). Every variant must end cleanly: both passes return and nothing
// crashes or reads outside the block (the sanitizers watch that). A variant
// that fails has reported exactly one loader line (and through the program's
// start-up it exits with code 1 after that line); a variant that still loads
// must have its reason in HarmlessReason.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/console.h"
#include "engine/builtin_registration.h"
#include "services/engine_globals.h"
#include "services/game_data.h"
#include "services/game_load_error.h"
#include "engine/vesker_main.h"
#include "engine/vesker_startup.h"
#include "gamekit/data_writer.h"
#include "gamekit/game_builder.h"
#include "vm/code_load_state.h"

namespace {

void DropLine(const char*) {}

// A valid game that uses most of what the loader reads: strings, code with
// variable and function occurrence chains, scripts, objects, rooms, features.
gamekit::BuiltGame ValidGame() {
  gamekit::GameDesc desc = gamekit::MinimalGameDesc(
      "push.i 5\n"
      "pop.v.i global.counter\n"
      "push.v global.counter\n"
      "push.v global.counter\n"
      "add.v.v\n"
      "pop.v.v global.total\n"
      "push.s \"Hello\"\n"
      "conv.s.v\n"
      "call.i show_debug_message 1\n"
      "popz.v\n"
      "push.s \"again\"\n"
      "conv.s.v\n"
      "call.i show_debug_message 1\n"
      "popz.v\n"
      "exit.i\n");
  desc.features = {"one", "two"};
  desc.objects.push_back(gamekit::ObjectDesc{});
  desc.objects.back().name = "obj_a";
  desc.rooms.push_back(gamekit::RoomDesc{});
  desc.rooms.back().name = "room_b";
  return gamekit::BuildGame(desc);
}

enum class Expect { kFail, kNoCrash };

struct Variant {
  std::string what;
  std::vector<uint8_t> bytes;
  Expect expect;
  int64_t at = -1;  // the word made bad, when the variant changed one
};

// Why a variant that still loads is harmless, by where its bad word lies;
// null when no reason is known (the test then fails).
const char* HarmlessReason(const gamekit::BuiltGame& game, const Variant& v) {
  if (v.at < 0) {
    // Cut exactly at a chunk header, with the size word fixed.
    return v.what.rfind("cut+fix", 0) == 0 ? "a shorter file whose chunks are all whole" : nullptr;
  }
  const gamekit::ChunkSpan* chunk = nullptr;
  for (const gamekit::ChunkSpan& c : game.chunks) {
    if (v.at >= c.data_offset && v.at < c.End()) chunk = &c;
  }
  if (chunk == nullptr) return nullptr;
  const int64_t rel = v.at - chunk->data_offset;
  static const struct {
    const char* id;
    int64_t from, to;  // offsets into the chunk's data, [from, to); to -1: the end
    const char* reason;
  } kReasons[] = {
      {"OBJT", 4, -1,
       "the object reader reads the record list and each record's name only; no other field "
       "of the record is read"},
      {"ROOM", 4, -1,
       "the room reader reads the record list and each record's name only; no other field of "
       "the record is read"},
      {"STRG", 4, -1,
       "a string's characters: any bytes are text (each length word and the terminator after "
       "the characters are checked)"},
      {"VARI", 0, 12,
       "a variable-slot count of the header: a non-negative count is taken as given (negative "
       "counts are refused)"},
      {"VARI", 12, -1,
       "a variable record's instance kind or id: neither is read (the name decides the "
       "variable's id)"},
      {"FUNC", 4, -1,
       "the local-name tables after the function records: their names serve the debugger and "
       "the listings only, and a name outside the file reads as none"},
      {"SCPT", 4, -1,
       "a script record's code index: a script whose index names no code entry gets no code "
       "and runs nothing"},
      {"CODE", 4, -1,
       "a code entry's header or body word that no occurrence chain runs through: header "
       "values are bounds-checked when the code object is made (bytecode outside the file "
       "gives an empty body), body words are decoded when the code is prepared (a malformed "
       "instruction gets the malformed-code handler); push.s string indices and name "
       "references are refused at load"},
  };
  for (const auto& r : kReasons) {
    if (chunk->id == r.id && rel >= r.from && (r.to < 0 || rel < r.to)) return r.reason;
  }
  return nullptr;
}

class LoaderRobustnessTest : public ::testing::Test {
 protected:
  void SetUp() override { Reset(); }
  void TearDown() override {
    Console_SetOutputCallback(nullptr);
    Vesker_ResetEngine();
  }
  static void Reset() {
    Vesker_ResetEngine();
    Run_Headless = true;
    Console_SetOutputCallback(DropLine);
  }

  // Both passes; true when the load succeeded.
  static bool Load(const std::vector<uint8_t>& bytes) {
    Reset();
    GameData_SetBlock(bytes.data(), bytes.size());
    if (!Code_Load()) return false;
    return LoadGameData(CodeLoad_State().base, CodeLoad_State().size);
  }

  static void Check(const gamekit::BuiltGame& game, const std::vector<Variant>& variants) {
    int failed = 0;
    for (const Variant& v : variants) {
      SCOPED_TRACE(v.what);
      const bool ok = Load(v.bytes);
      if (v.expect == Expect::kFail) {
        EXPECT_FALSE(ok);
      }
      if (!ok) {
        ++failed;
        // The loader's one line says what it refused.
        EXPECT_EQ(GameLoad_ErrorCount(), 1) << GameLoad_LastError();
        EXPECT_STRNE(GameLoad_LastError(), "");
      } else {
        EXPECT_EQ(GameLoad_ErrorCount(), 0) << "a reported error must fail the load";
        EXPECT_NE(HarmlessReason(game, v), nullptr) << "a variant that loads needs its reason";
      }
    }
    RecordProperty("variants", static_cast<int>(variants.size()));
    RecordProperty("failed", failed);
  }
};

TEST_F(LoaderRobustnessTest, TheValidFileLoads) {
  const gamekit::BuiltGame game = ValidGame();
  ASSERT_TRUE(Load(game.bytes)) << GameLoad_LastError();
}

TEST_F(LoaderRobustnessTest, Truncations) {
  const gamekit::BuiltGame game = ValidGame();
  std::vector<Variant> variants;
  for (const gamekit::ChunkSpan& c : game.chunks) {
    for (uint32_t cut : {c.header_offset, c.header_offset + 4, c.data_offset,
                         c.data_offset + c.size / 2, c.End() - 1}) {
      if (cut == 0 || cut >= game.bytes.size()) continue;
      std::vector<uint8_t> bytes(game.bytes.begin(), game.bytes.begin() + cut);
      // As cut: the size word no longer matches.
      variants.push_back({"cut " + c.id + " at " + std::to_string(cut), bytes, Expect::kFail});
      // With the size word made to match, the chunk framing must catch it
      // (a cut exactly at a chunk header leaves a shorter valid file).
      if (bytes.size() >= 8) {
        gamekit::SetU32(bytes, 4, static_cast<uint32_t>(bytes.size() - 8));
        variants.push_back({"cut+fix " + c.id + " at " + std::to_string(cut), bytes,
                            cut == c.header_offset ? Expect::kNoCrash : Expect::kFail});
      }
    }
  }
  for (uint32_t cut : {0u, 3u, 4u, 7u}) {
    variants.push_back({"header cut " + std::to_string(cut),
                        std::vector<uint8_t>(game.bytes.begin(), game.bytes.begin() + cut),
                        Expect::kFail});
  }
  Check(game, variants);
}

TEST_F(LoaderRobustnessTest, SizesOffByOne) {
  const gamekit::BuiltGame game = ValidGame();
  std::vector<Variant> variants;
  for (int delta : {-1, 1}) {
    std::vector<uint8_t> bytes = game.bytes;
    gamekit::SetU32(bytes, 4, static_cast<uint32_t>(static_cast<int64_t>(bytes.size()) - 8 + delta));
    variants.push_back({"FORM size " + std::to_string(delta), bytes, Expect::kFail});
    for (const gamekit::ChunkSpan& c : game.chunks) {
      bytes = game.bytes;
      gamekit::SetU32(bytes, c.header_offset + 4,
                      static_cast<uint32_t>(static_cast<int64_t>(c.size) + delta));
      // A chunk one byte longer or shorter misaligns the walk.
      variants.push_back({c.id + " size " + std::to_string(delta), bytes, Expect::kFail});
    }
  }
  Check(game, variants);
}

TEST_F(LoaderRobustnessTest, ReferencesOutOfRange) {
  const gamekit::BuiltGame game = ValidGame();
  std::vector<Variant> variants;
  const uint32_t size = static_cast<uint32_t>(game.bytes.size());
  for (const gamekit::RefPosition& ref : game.references) {
    for (uint32_t bad : {size, size + 4, 0xFFFFFFFCu, 0x80000000u}) {
      std::vector<uint8_t> bytes = game.bytes;
      gamekit::SetU32(bytes, ref.at, bad);
      // Only references the loader or its stand-ins read are bound to fail;
      // the rest (fields of records read by later subsystems) must not crash.
      variants.push_back({"ref at " + std::to_string(ref.at) + " = " + std::to_string(bad), bytes,
                          Expect::kNoCrash, ref.at});
    }
  }
  Check(game, variants);
}

TEST_F(LoaderRobustnessTest, ListAndChainWordsOutOfRange) {
  const gamekit::BuiltGame game = ValidGame();
  std::vector<Variant> variants;
  const uint32_t size = static_cast<uint32_t>(game.bytes.size());
  // Every word of the chunks whose framing the loader owns: list counts,
  // record references, and the VARI/FUNC occurrence counts and chain starts.
  for (const char* id : {"STRG", "CODE", "VARI", "FUNC", "SCPT", "GLOB", "FEAT", "ROOM", "OBJT"}) {
    const gamekit::ChunkSpan* c = game.Chunk(id);
    if (c == nullptr) continue;
    for (uint32_t at = c->data_offset; at + 4 <= c->End() && at < c->data_offset + 256; at += 4) {
      for (uint32_t bad : {size, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
        std::vector<uint8_t> bytes = game.bytes;
        gamekit::SetU32(bytes, at, bad);
        variants.push_back({std::string(id) + " word at " + std::to_string(at) + " = " +
                                std::to_string(bad),
                            bytes, Expect::kNoCrash, at});
      }
    }
  }
  // The first word of STRG, CODE, FEAT and GLOB is a count: too large fails.
  for (const char* id : {"STRG", "CODE", "FEAT", "GLOB", "ROOM"}) {
    const gamekit::ChunkSpan* c = game.Chunk(id);
    ASSERT_NE(c, nullptr) << id;
    std::vector<uint8_t> bytes = game.bytes;
    gamekit::SetU32(bytes, c->data_offset, 0x40000000u);
    variants.push_back({std::string(id) + " count too large", bytes, Expect::kFail});
  }
  Check(game, variants);
}

TEST_F(LoaderRobustnessTest, BrokenChainsInTheBytecode) {
  // Each occurrence's operand word holds the distance to the next one until
  // it is patched; make every word of the code bodies a huge step in turn.
  const gamekit::BuiltGame game = ValidGame();
  const gamekit::ChunkSpan* code = game.Chunk("CODE");
  ASSERT_NE(code, nullptr);
  std::vector<Variant> variants;
  for (uint32_t at = code->data_offset; at + 4 <= code->End(); at += 4) {
    for (uint32_t bad : {0x07FFFFF0u, 0xFFFFFFF0u}) {
      std::vector<uint8_t> bytes = game.bytes;
      gamekit::SetU32(bytes, at, bad);
      variants.push_back({"CODE word at " + std::to_string(at), bytes, Expect::kNoCrash, at});
    }
  }
  Check(game, variants);
}

// Corrupt code is refused when the file loads, not when the code first runs:
// a push.s naming a string the table does not have, or a code entry whose
// name reference lies outside the file.
TEST_F(LoaderRobustnessTest, CorruptCodeIsRefusedAtLoad) {
  const gamekit::BuiltGame game = ValidGame();
  const gamekit::ChunkSpan* code = game.Chunk("CODE");
  const gamekit::ChunkSpan* strings = game.Chunk("STRG");
  ASSERT_NE(code, nullptr);
  ASSERT_NE(strings, nullptr);
  const uint32_t string_count = gamekit::GetU32(game.bytes, strings->data_offset);
  const uint32_t size = static_cast<uint32_t>(game.bytes.size());
  std::vector<Variant> variants;
  // Every push.s operand of the code bodies.
  int pushes = 0;
  for (uint32_t at = code->data_offset; at + 8 <= code->End(); at += 4) {
    const uint32_t word = gamekit::GetU32(game.bytes, at);
    if ((word >> 24) != 0xC0 || ((word >> 16) & 15u) != 6 || (word & 0x40000000u) == 0) continue;
    if (gamekit::GetU32(game.bytes, at + 4) >= string_count) continue;
    ++pushes;
    for (uint32_t bad : {string_count, string_count + 100, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
      std::vector<uint8_t> bytes = game.bytes;
      gamekit::SetU32(bytes, at + 4, bad);
      variants.push_back({"push.s at " + std::to_string(at) + " names string " +
                              std::to_string(static_cast<int32_t>(bad)),
                          bytes, Expect::kFail});
    }
  }
  EXPECT_EQ(pushes, 2) << "the valid game pushes two strings";
  // Every code entry's name reference.
  const uint32_t entries = gamekit::GetU32(game.bytes, code->data_offset);
  ASSERT_GT(entries, 0u);
  for (uint32_t i = 0; i < entries; ++i) {
    const uint32_t entry = gamekit::GetU32(game.bytes, code->data_offset + 4 + 4 * i);
    for (uint32_t bad : {size, size + 64, 0xFFFFFFF0u}) {
      std::vector<uint8_t> bytes = game.bytes;
      gamekit::SetU32(bytes, entry, bad);
      variants.push_back({"code entry " + std::to_string(i) + " name at " + std::to_string(bad),
                          bytes, Expect::kFail});
    }
  }
  Check(game, variants);
  for (const Variant& v : variants) {
    SCOPED_TRACE(v.what);
    Load(v.bytes);
    EXPECT_NE(std::string(GameLoad_LastError()).find("CODE: "), std::string::npos)
        << GameLoad_LastError();
  }
}

std::vector<std::string>& CapturedLines() {
  static std::vector<std::string> lines;
  return lines;
}
void CaptureLine(const char* line) { CapturedLines().push_back(line); }

// Through the program's own start-up (in-process): one variant of each kind
// of refusal ends the run with exit code 1 after the loader's one line and
// "Failed to load the game".
TEST_F(LoaderRobustnessTest, ARefusedFileExitsWithCodeOneAfterItsLine) {
  const gamekit::BuiltGame game = ValidGame();
  const gamekit::ChunkSpan* code = game.Chunk("CODE");
  const gamekit::ChunkSpan* room = game.Chunk("ROOM");
  ASSERT_NE(code, nullptr);
  ASSERT_NE(room, nullptr);
  std::vector<Variant> variants;
  {
    std::vector<uint8_t> bytes(game.bytes.begin(), game.bytes.begin() + room->data_offset + 2);
    gamekit::SetU32(bytes, 4, static_cast<uint32_t>(bytes.size() - 8));
    variants.push_back({"cut in ROOM", bytes, Expect::kFail});
  }
  {
    std::vector<uint8_t> bytes = game.bytes;
    gamekit::SetU32(bytes, room->data_offset, 0x40000000u);
    variants.push_back({"ROOM count too large", bytes, Expect::kFail});
  }
  {
    std::vector<uint8_t> bytes = game.bytes;
    std::memcpy(bytes.data() + room->header_offset, "ZZZZ", 4);
    variants.push_back({"ROOM renamed", bytes, Expect::kFail});
  }
  {
    std::vector<uint8_t> bytes = game.bytes;
    const uint32_t entry = gamekit::GetU32(bytes, code->data_offset + 4);
    gamekit::SetU32(bytes, entry, 0xFFFFFFF0u);
    variants.push_back({"code entry name outside", bytes, Expect::kFail});
  }
  {
    std::vector<uint8_t> bytes = game.bytes;
    for (uint32_t at = code->data_offset; at + 8 <= code->End(); at += 4) {
      const uint32_t word = gamekit::GetU32(bytes, at);
      if ((word >> 24) == 0xC0 && ((word >> 16) & 15u) == 6 && (word & 0x40000000u) != 0) {
        gamekit::SetU32(bytes, at + 4, 0x7FFFFFFFu);
        break;
      }
    }
    variants.push_back({"push.s string outside the table", bytes, Expect::kFail});
  }
  const std::string path = ::testing::TempDir() + "loader_robustness_refused.win";
  for (const Variant& v : variants) {
    SCOPED_TRACE(v.what);
    {
      FILE* f = std::fopen(path.c_str(), "wb");
      ASSERT_NE(f, nullptr);
      std::fwrite(v.bytes.data(), 1, v.bytes.size(), f);
      std::fclose(f);
    }
    Vesker_ResetEngine();
    CapturedLines().clear();
    Console_SetOutputCallback(CaptureLine);
    const char* argv[] = {"vesker", "-game", path.c_str(), "-headless"};
    const int code_seen = Vesker_Run(4, argv, VeskerRunOptions{});
    Console_SetOutputCallback(DropLine);
    EXPECT_EQ(code_seen, 1);
    EXPECT_EQ(GameLoad_ErrorCount(), 1);
    const std::string line = GameLoad_LastError();
    int seen = 0;
    bool failed_after = false;
    for (const std::string& l : CapturedLines()) {
      if (l.find(line) != std::string::npos) ++seen;
      if (seen > 0 && l.find("Failed to load the game") != std::string::npos) failed_after = true;
    }
    EXPECT_EQ(seen, 1) << line;
    EXPECT_TRUE(failed_after);
  }
  std::remove(path.c_str());
}

TEST_F(LoaderRobustnessTest, UnknownChunkIds) {
  const gamekit::BuiltGame game = ValidGame();
  std::vector<Variant> variants;
  for (const gamekit::ChunkSpan& c : game.chunks) {
    for (const char* id : {"ZZZZ", "\x01\x02\x03\x04"}) {
      std::vector<uint8_t> bytes = game.bytes;
      std::memcpy(bytes.data() + c.header_offset, id, 4);
      variants.push_back(
          {c.id + " renamed", bytes, c.size == 0 ? Expect::kNoCrash : Expect::kFail});
    }
  }
  Check(game, variants);
}

}  // namespace
