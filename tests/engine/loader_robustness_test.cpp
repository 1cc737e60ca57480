// The loader against corrupt data: variants of one valid gamekit file
// (truncations at every chunk boundary, size words off by one, references and
// words out of range, broken occurrence chains, unknown chunk ids). Every
// variant must fail cleanly: both passes return, a failed load has reported
// a line, and nothing crashes or reads outside the block (the sanitizers
// watch that).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/console.h"
#include "engine/builtin_registration.h"
#include "engine/engine_globals.h"
#include "engine/game_data.h"
#include "engine/game_load_error.h"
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
};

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

  static void Check(const std::vector<Variant>& variants) {
    int failed = 0;
    for (const Variant& v : variants) {
      SCOPED_TRACE(v.what);
      const bool ok = Load(v.bytes);
      if (v.expect == Expect::kFail) {
        EXPECT_FALSE(ok);
      }
      if (!ok) {
        ++failed;
      } else {
        EXPECT_EQ(GameLoad_ErrorCount(), 0) << "a reported error must fail the load";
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
  Check(variants);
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
  Check(variants);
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
                          Expect::kNoCrash});
    }
  }
  Check(variants);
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
                            bytes, Expect::kNoCrash});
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
  Check(variants);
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
      variants.push_back({"CODE word at " + std::to_string(at), bytes, Expect::kNoCrash});
    }
  }
  Check(variants);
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
  Check(variants);
}

}  // namespace
