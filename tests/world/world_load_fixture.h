// Loads a gamekit-made game in-process (both loader passes, no preparation)
// and collects the console lines, for the tests of the world's chunk readers
// and of events that run real code.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/console.h"
#include "services/engine_globals.h"
#include "services/game_data.h"
#include "services/game_load_error.h"
#include "engine/vesker_startup.h"
#include "gamekit/game_builder.h"
#include "vm/code_load_state.h"

namespace world_test {

inline std::vector<std::string>& Lines() {
  static std::vector<std::string> lines;
  return lines;
}
inline void CollectLine(const char* text) { Lines().emplace_back(text); }

class WorldLoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Vesker_ResetEngine();
    Run_Headless = true;
    Lines().clear();
    Console_SetOutputCallback(CollectLine);
  }
  void TearDown() override {
    Console_SetOutputCallback(nullptr);
    Vesker_ResetEngine();
  }

  // Both passes over the built file, kept alive by the fixture.
  bool Load(const gamekit::GameDesc& desc) {
    bytes_ = gamekit::BuildGame(desc).bytes;
    GameData_SetBlock(bytes_.data(), bytes_.size());
    if (!Code_Load()) return false;
    return LoadGameData(CodeLoad_State().base, CodeLoad_State().size);
  }
  static bool AnyLineContains(const std::string& part) {
    for (const std::string& line : Lines()) {
      if (line.find(part) != std::string::npos) return true;
    }
    return false;
  }

  // A game with one code block per listing (named code0, code1, ...).
  static gamekit::GameDesc GameWithCode(const std::vector<std::string>& listings) {
    gamekit::GameDesc desc = gamekit::MinimalGameDesc("exit.i\n");
    for (size_t i = 0; i < listings.size(); ++i) {
      gamekit::CodeBlockDesc block;
      block.name = "code" + std::to_string(i);
      block.listing = listings[i];
      desc.code.push_back(block);
    }
    return desc;
  }

 private:
  std::vector<uint8_t> bytes_;
};

}  // namespace world_test
