// The SHDR chunk read by the game data loader from a file gamekit built:
// the shaders are there after the load, gone after the free, and an entry
// whose attribute names run past the file fails the load.
#include <gtest/gtest.h>

#include <vector>

#include "services/engine_globals.h"
#include "services/game_data.h"
#include "services/game_load_error.h"
#include "engine/vesker_startup.h"
#include "gamekit/data_writer.h"
#include "gamekit/game_builder.h"
#include "gfx/shaders.h"
#include "vm/code_load_state.h"

namespace {

// Builds a small game in memory, passes its bytes to the loader and checks the resulting shader
// table or the load error. LoadBytes() must set the block before Code_Load(), because
// LoadGameData() then works on the base and size found in the code-load state. That state is
// global, so the engine is reset before and after each test.
class ShaderGameLoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Vesker_ResetEngine();
    Run_Headless = true;
  }
  void TearDown() override { Vesker_ResetEngine(); }

  static gamekit::BuiltGame GameWithShaders() {
    gamekit::GameDesc desc = gamekit::MinimalGameDesc();
    gamekit::ShaderDesc failed;
    failed.name = "sh_failed";
    failed.vertex_data = gamekit::ShaderText("vertex: line 1");
    failed.attributes = {"in_Position"};
    // Copied from the first shader, so it carries the same vertex text and attribute name.
    gamekit::ShaderDesc versioned = failed;
    versioned.name = "sh_versioned";
    versioned.version = 2;
    versioned.blocks[1] = {1, 2, 3, 4};
    desc.shaders = {failed, gamekit::ShaderDesc{}, versioned};
    // The empty slot takes no index: three entries load as two shaders, and sh_versioned becomes
    // number 1.
    desc.shaders[1].empty_slot = true;
    return gamekit::BuildGame(desc);
  }
  static bool LoadBytes(const std::vector<uint8_t>& bytes) {
    GameData_SetBlock(bytes.data(), bytes.size());
    if (!Code_Load()) return false;
    return LoadGameData(CodeLoad_State().base, CodeLoad_State().size);
  }
};

TEST_F(ShaderGameLoadTest, TheLoaderReadsTheChunkAndTheFreeForgetsIt) {
  const gamekit::BuiltGame game = GameWithShaders();
  ASSERT_TRUE(LoadBytes(game.bytes)) << GameLoad_LastError();
  ASSERT_EQ(Shader_Count(), 2);
  EXPECT_EQ(Shader_Get(0)->name, "sh_failed");
  EXPECT_EQ(Shader_Get(0)->error_text, "vertex: line 1");
  EXPECT_EQ(Shader_Get(1)->name, "sh_versioned");
  EXPECT_EQ(Shader_Get(1)->blocks[1].size, 4);
  EXPECT_STREQ(Shader_Get(1)->attribute_names[0], "in_Position");
  GameData_Free();
  EXPECT_EQ(Shader_Count(), 0);
}

TEST_F(ShaderGameLoadTest, AttributeNamesPastTheFileFailTheLoad) {
  gamekit::BuiltGame game = GameWithShaders();
  const gamekit::ChunkSpan* chunk = game.Chunk("SHDR");
  ASSERT_NE(chunk, nullptr);
  // The word 4 bytes into the chunk data gives the file position of a shader entry.
  const uint32_t entry = gamekit::GetU32(game.bytes, chunk->data_offset + 4);
  // The largest positive int32 passes a test for negative numbers, so the loader has to compare it
  // with the file size.
  gamekit::SetU32(game.bytes, entry + 40, 0x7FFFFFFF);
  EXPECT_FALSE(LoadBytes(game.bytes));
  EXPECT_GT(GameLoad_ErrorCount(), 0);
}

}  // namespace
