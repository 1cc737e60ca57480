// A data file that gamekit writes with animation curves of every channel
// type loads them through the loader in chunk order; a lying ACRV chunk
// fails the load with one message.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/vesker_startup.h"
#include "gamekit/game_builder.h"
#include "sequence/anim_curve.h"
#include "services/engine_globals.h"
#include "services/game_data.h"
#include "services/game_load_error.h"
#include "services/run_state.h"
#include "vm/code_load_state.h"

namespace sequence_test {
namespace {

// Builds a small game in memory with three animation curves, loads it through the real loader and
// checks what arrives. Desc describes the curves, gamekit turns them into bytes, and Load feeds
// those bytes to the engine. One test reads the curves back by index, name and sample count; the
// other overwrites a count in the built bytes and expects Load to return false. Engine state is
// global, so it is reset before and after each test.
class CurveLoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Vesker_ResetEngine();
    Run_Headless = true;
  }
  void TearDown() override {
    GameData_Free();
    Vesker_ResetEngine();
  }
  bool Load(const std::vector<uint8_t>& bytes) {
    // The engine receives a bare pointer and size, while the argument may be a temporary; the
    // member copy outlives this call and lasts through TearDown.
    bytes_ = bytes;
    GameLoad_ResetErrors();
    GameData_SetBlock(bytes_.data(), bytes_.size());
    // Code_Load has to come first, because the base and size passed on below are read from the
    // state it leaves.
    if (!Code_Load()) return false;
    return LoadGameData(CodeLoad_State().base, CodeLoad_State().size);
  }
  static gamekit::GameDesc Desc() {
    gamekit::GameDesc desc = gamekit::MinimalGameDesc();
    // The channel type doubles as the curve's position, so curve_2 sits at index 2 with type 2,
    // and one loop index can check both.
    for (int32_t type : {0, 1, 2}) {
      gamekit::AnimCurveDesc curve;
      curve.name = "curve_" + std::to_string(type);
      gamekit::CurveChannelDesc channel;
      channel.name = "x";
      channel.type = type;
      channel.iterations = 8;
      gamekit::CurvePointDesc a, b, c;
      b.posx = 0.5f;
      b.value = 2;
      b.before[0] = -0.1f;
      b.after[0] = 0.1f;
      c.posx = 1;
      c.value = 1;
      channel.points = {a, b, c};
      curve.channels = {channel, channel};
      curve.channels[1].name = "";
      desc.anim_curves.push_back(curve);
    }
    return desc;
  }
  std::vector<uint8_t> bytes_;
};

TEST_F(CurveLoadTest, CurvesOfTheDataFileKeepTheirChunkOrder) {
  ASSERT_TRUE(Load(gamekit::BuildGame(Desc()).bytes)) << GameLoad_LastError();
  ASSERT_EQ(AnimCurve_FilledCount(), 3);
  for (int32_t i = 0; i < 3; ++i) {
    AnimationCurve* curve = AnimCurve_Get(i);
    ASSERT_NE(curve, nullptr) << i;
    EXPECT_EQ(curve->index, i);
    EXPECT_EQ(curve->fromDataFile, 1);
    EXPECT_EQ(curve->name, "curve_" + std::to_string(i));
    ASSERT_EQ(curve->channels.size(), 2u);
    EXPECT_EQ(curve->channels[0]->name, "x");
    EXPECT_FALSE(curve->channels[1]->hasName);
    EXPECT_EQ(curve->channels[0]->type, i);
    EXPECT_EQ(curve->channels[0]->points[1]->beforeX, -0.1f);
  }
  // Three points make two segments. With 8 iterations, 17 equals 2 * 8 + 1 and 33 equals 2 * 16 +
  // 1, while type 0 yields just 3.
  EXPECT_EQ(AnimCurve_Get(0)->channels[0]->GetSamples().size(), 3u);
  EXPECT_EQ(AnimCurve_Get(1)->channels[0]->GetSamples().size(), 17u);
  EXPECT_EQ(AnimCurve_Get(2)->channels[0]->GetSamples().size(), 33u);
  EXPECT_EQ(AnimCurve_FindIndexByName("curve_2"), 2);
}

TEST_F(CurveLoadTest, ALyingCurveChunkFailsTheLoad) {
  gamekit::BuiltGame game = gamekit::BuildGame(Desc());
  const gamekit::ChunkSpan* acrv = nullptr;
  for (const gamekit::ChunkSpan& c : game.chunks) {
    if (c.id == "ACRV") acrv = &c;
  }
  ASSERT_NE(acrv, nullptr);
  // The first curve's first channel claims 2^31 points.
  uint32_t record = 0;
  // The word 8 bytes into the chunk data is used as an offset from the start of the whole file,
  // not of the chunk.
  std::memcpy(&record, &game.bytes[acrv->data_offset + 8], 4);
  const uint32_t huge = 0x80000000u;
  std::memcpy(&game.bytes[record + 12 + 12], &huge, 4);
  EXPECT_FALSE(Load(game.bytes));
  EXPECT_EQ(GameLoad_ErrorCount(), 1);
  EXPECT_NE(std::string(GameLoad_LastError()).find("ACRV"), std::string::npos) << GameLoad_LastError();
}

}  // namespace
}  // namespace sequence_test
