// The PSEM and PSYS chunks of gamekit files: emitter assets with their
// types, system assets, systems made from them (emitters in reverse order),
// bursts of an asset, and the loader's checks of the records.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/random.h"
#include "engine/vesker_startup.h"
#include "gamekit/game_builder.h"
#include "gamekit/game_description.h"
#include "particle/particle_assets.h"
#include "particle/particle_shapes.h"
#include "particle/particle_system.h"
#include "particle/particle_types.h"
#include "services/engine_globals.h"
#include "services/game_data.h"
#include "services/game_load_error.h"
#include "services/run_state.h"
#include "vm/code_load_state.h"

namespace particle_test {
namespace {

class ParticleAssetTest : public ::testing::Test {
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
    bytes_ = bytes;
    GameData_SetBlock(bytes_.data(), bytes_.size());
    if (!Code_Load()) return false;
    return LoadGameData(CodeLoad_State().base, CodeLoad_State().size);
  }
  static gamekit::GameDesc Desc() {
    gamekit::GameDesc desc = gamekit::MinimalGameDesc();
    gamekit::ParticleEmitterDesc spark;
    spark.name = "em_spark";
    spark.mode = 1;
    spark.number = 3;
    spark.region[0] = 100;  // centre (100, 50), 20 x 10
    spark.region[1] = 50;
    spark.region[2] = 20;
    spark.region[3] = 10;
    spark.colours[0] = 0x80FF0000u;  // blue, alpha 128
    spark.life[0] = 10.7f;
    spark.life[1] = 20.2f;
    spark.shape = 4;
    spark.death_type = 1;
    spark.death_number = 2;
    gamekit::ParticleEmitterDesc smoke = spark;
    smoke.name = "em_smoke";
    smoke.mode = 0;
    smoke.number = 1;
    smoke.delay[0] = smoke.delay[1] = 5;
    gamekit::ParticleEmitterDesc ember = spark;
    ember.name = "em_ember";
    desc.particle_emitters = {spark, smoke, ember};
    gamekit::ParticleSystemDesc fire;
    fire.name = "ps_fire";
    fire.xorigin = 4;
    fire.yorigin = 5;
    fire.draw_order = 1;
    fire.emitters = {0, 1, 2};
    desc.particle_systems = {fire};
    return desc;
  }
  std::vector<uint8_t> bytes_;
};

TEST_F(ParticleAssetTest, EmittersOwnTheirTypesAndSystemsListThemInReverse) {
  ASSERT_TRUE(Load(gamekit::BuildGame(Desc()).bytes)) << GameLoad_LastError();
  ASSERT_EQ(ParticleEmitterAsset_Count(), 3);
  ASSERT_EQ(ParticleSystemAsset_Count(), 1);
  const CParticleEmitter* spark = ParticleEmitterAsset_Get(0);
  EXPECT_STREQ(spark->name, "em_spark");
  EXPECT_EQ(spark->xmin, 90);
  EXPECT_EQ(spark->xmax, 110);
  EXPECT_EQ(spark->ymin, 45);
  EXPECT_EQ(spark->ymax, 55);
  EXPECT_EQ(spark->parttype, 0);
  EXPECT_EQ(ParticleEmitterAsset_Get(2)->parttype, 2) << "emitter asset i owns type i";
  const CParticleType* t = ParticleType_Get(0);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->colour_mode, COLOUR_MODE_THREE);
  EXPECT_EQ(static_cast<uint32_t>(t->colour_params[0]), 0x80FF0000u);
  EXPECT_FLOAT_EQ(t->alpha1, 128 / 255.0f);
  EXPECT_EQ(t->life_min, 10);
  EXPECT_EQ(t->life_max, 20);
  EXPECT_EQ(t->shape, 4);
  EXPECT_EQ(t->death_number, 2);
  const CParticleSystemAsset* fire = ParticleSystemAsset_Get(0);
  EXPECT_STREQ(fire->name, "ps_fire");
  EXPECT_EQ(fire->emitters, (std::vector<int32_t>{0, 1, 2}));

  // A live system: emitter k from asset entry n - 1 - k; burst-mode
  // emitters without a delay burst at once, the delayed stream waits.
  Layer_SetLayersInUse(true);
  const int32_t sys = ParticleSystem_Create(-1, true, nullptr);
  Random_SetSeed(3);
  ASSERT_EQ(ParticleSystemAsset_CreateInstance(0, -1, true, nullptr), -1) << "no room: no layer for it";
  CParticleSystem* system = ParticleSystem_Get(sys);
  system->asset = -1;
  ParticleSystem_BurstAsset(sys, 1000, 0, 0);
  ASSERT_EQ(system->emitter_count(), 3) << "made for the burst";
  EXPECT_EQ(ParticleSystem_GetEmitter(sys, 0)->count, 3) << "asset emitter 2 into emitter 0";
  EXPECT_EQ(ParticleSystem_GetEmitter(sys, 1)->count, 1);
  const CParticle& p = ParticleSystem_GetEmitter(sys, 0)->particles[0];
  EXPECT_GE(p.x, 1090);
  EXPECT_LE(p.x, 1110);
  EXPECT_EQ(p.type, 2);
}

// Stored frame and life numbers beyond what an int holds, or not numbers,
// load as the nearest whole numbers an int holds (NaN as 0).
TEST_F(ParticleAssetTest, OutOfRangeWholeNumbersAreClampedAtLoad) {
  gamekit::GameDesc desc = Desc();
  desc.particle_emitters[0].life[0] = 1.88e28f;
  desc.particle_emitters[0].life[1] = -1e30f;
  desc.particle_emitters[1].life[0] = std::nanf("");
  desc.particle_emitters[1].life[1] = 2147483520.0f;  // the largest float below 2^31
  ASSERT_TRUE(Load(gamekit::BuildGame(desc).bytes)) << GameLoad_LastError();
  EXPECT_EQ(ParticleType_Get(0)->life_min, 2147483647);
  EXPECT_EQ(ParticleType_Get(0)->life_max, -2147483647 - 1);
  EXPECT_EQ(ParticleType_Get(1)->life_min, 0);
  EXPECT_EQ(ParticleType_Get(1)->life_max, 2147483520);
}

TEST_F(ParticleAssetTest, BadRecordsAreACorruptFile) {
  gamekit::GameDesc desc = Desc();
  desc.particle_systems[0].emitters = {0, 7};
  EXPECT_FALSE(Load(gamekit::BuildGame(desc).bytes));
  EXPECT_NE(std::string(GameLoad_LastError()).find("PSYS"), std::string::npos) << GameLoad_LastError();

  // A PSEM count far beyond the chunk.
  gamekit::BuiltGame game = gamekit::BuildGame(Desc());
  const gamekit::ChunkSpan* psem = game.Chunk("PSEM");
  ASSERT_NE(psem, nullptr);
  const uint32_t huge = 0x80000000u;
  std::memcpy(game.bytes.data() + psem->data_offset + 4, &huge, 4);
  GameData_Free();
  Vesker_ResetEngine();
  EXPECT_FALSE(Load(game.bytes));
  EXPECT_EQ(ParticleEmitterAsset_Count(), 0) << "nothing half-built";

  // A name offset past the file.
  game = gamekit::BuildGame(Desc());
  psem = game.Chunk("PSEM");
  uint32_t entry = 0;
  std::memcpy(&entry, game.bytes.data() + psem->data_offset + 8, 4);
  const uint32_t far = static_cast<uint32_t>(game.bytes.size() + 100);
  std::memcpy(game.bytes.data() + entry, &far, 4);
  GameData_Free();
  Vesker_ResetEngine();
  EXPECT_FALSE(Load(game.bytes));
  EXPECT_EQ(ParticleEmitterAsset_Count(), 0);
}

// PSYS emitter counts whose list would pass the end of the file are a
// corrupt file, also those whose list's size in bytes passes 2^32 (it wraps
// to a small size that the file holds): the record stands last in the file,
// so reading its list past the first index would read past the file.
TEST_F(ParticleAssetTest, EmitterListsPastTheFileAreACorruptFile) {
  const uint32_t counts[] = {2, 0x40000001u, 0x40000010u, 0x7FFFFFFFu};
  for (const uint32_t n : counts) {
    SCOPED_TRACE(n);
    gamekit::BuiltGame game = gamekit::BuildGame(Desc());
    const gamekit::ChunkSpan* psys = game.Chunk("PSYS");
    ASSERT_NE(psys, nullptr);
    // The first system's record moved to the file's end: name 0, origin,
    // draw order, global space, the count and one emitter index (0).
    const auto record = static_cast<uint32_t>(game.bytes.size());
    const uint32_t words[] = {0, 0, 0, 0, 0, n, 0};
    game.bytes.resize(game.bytes.size() + sizeof words);
    std::memcpy(game.bytes.data() + record, words, sizeof words);
    // The file's last chunk and the file itself take the record in.
    const gamekit::ChunkSpan* last = &game.chunks.front();
    for (const gamekit::ChunkSpan& c : game.chunks)
      if (c.header_offset > last->header_offset) last = &c;
    ASSERT_EQ(last->End(), record);
    const uint32_t last_size = last->size + static_cast<uint32_t>(sizeof words);
    const auto form_size = static_cast<uint32_t>(game.bytes.size() - 8);
    std::memcpy(game.bytes.data() + last->header_offset + 4, &last_size, 4);
    std::memcpy(game.bytes.data() + 4, &form_size, 4);
    std::memcpy(game.bytes.data() + psys->data_offset + 8, &record, 4);
    GameData_Free();
    Vesker_ResetEngine();
    EXPECT_FALSE(Load(game.bytes));
    EXPECT_NE(std::string(GameLoad_LastError()).find("PSYS"), std::string::npos) << GameLoad_LastError();
  }
}

TEST_F(ParticleAssetTest, AnEmbeddedImageReplacesItsShape) {
  gamekit::GameDesc desc = gamekit::ParseGameDescription(
      "name parts\nsprite spr_dot 8 8 disc\nembedded_image big_pt_shape_spark_image spr_dot\n", ".", "test");
  ASSERT_EQ(desc.embedded_images.size(), 1u);
  ASSERT_TRUE(Load(gamekit::BuildGame(desc).bytes)) << GameLoad_LastError();
  EXPECT_EQ(ParticleShapes_ReplacementIndex(pt_shape_spark), 0);
  TPE entry;
  ASSERT_TRUE(ParticleShapes_Replacement(pt_shape_spark, &entry));
  EXPECT_EQ(entry.srcW, 8);
  EXPECT_FALSE(ParticleShapes_Replacement(pt_shape_star, &entry));
}

TEST_F(ParticleAssetTest, TheDescriptionTextNamesEmittersAndSystems) {
  const gamekit::GameDesc desc = gamekit::ParseGameDescription(
      "name parts\n"
      "particle_emitter em_drop burst number 4 region 10 20 8 6 shape 1 life 30 40 speed 1 2 "
      "gravity 0.2 270 colours 0xFFFF0000 0xFF00FF00 0x000000FF\n"
      "particle_system ps_fountain origin 3 4 emitters em_drop\n",
      ".", "test");
  ASSERT_EQ(desc.particle_emitters.size(), 1u);
  EXPECT_EQ(desc.particle_emitters[0].mode, 1);
  EXPECT_EQ(desc.particle_emitters[0].number, 4);
  EXPECT_EQ(desc.particle_emitters[0].region[3], 6);
  EXPECT_EQ(desc.particle_emitters[0].gravity[0], 0.2f);
  EXPECT_EQ(desc.particle_emitters[0].colours[2], 0xFFu);
  ASSERT_EQ(desc.particle_systems.size(), 1u);
  EXPECT_EQ(desc.particle_systems[0].emitters, (std::vector<int32_t>{0}));
  EXPECT_EQ(desc.particle_systems[0].yorigin, 4);
}

}  // namespace
}  // namespace particle_test
