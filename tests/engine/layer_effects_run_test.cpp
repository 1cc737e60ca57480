// Layer effects in a running gamekit-made game: game start builds the
// effect of a layer with effect data through its constructor script (the
// layer's values over the description's defaults), the running room's copy
// of the layer holds that same effect, every frame's update counts, and the
// game's end takes the effects out of the room assets.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "core/console.h"
#include "engine/vesker_main.h"
#include "engine/vesker_startup.h"
#include "gamekit/chunk_room.h"
#include "gamekit/game_builder.h"
#include "layer/effect_objects.h"
#include "layer/effects_manager.h"
#include "world/layer_ops.h"
#include "pal/clock.h"
#include "value/arg_getters.h"
#include "world/room.h"
#include "world/room_table.h"

namespace {

// The layer sets speed and leaves count out, so the two parameters show where each value comes
// from: 4 from the layer, 7 from this default.
constexpr const char* kRainJson = R"({"name":"_effect_rain","type":"effect","parameters":[
    {"name":"speed","type":"float","elements":1,"default":2.5},
    {"name":"count","type":"int","elements":1,"default":7}]})";

// The name "_effect_rain" ties the pieces together: the layer's effect_name, the effect
// description and the script all carry it, and the script names the code block to run.
gamekit::GameDesc RainGame() {
  gamekit::GameDesc desc = gamekit::MinimalGameDesc("exit.i\n");
  gamekit::CodeBlockDesc ctor;
  ctor.name = "zav_Script__effect_rain";
  // Stores 1 in built on whatever self is, which lets the test see both that the script ran and on
  // which struct.
  ctor.listing = "push.i.e 1\nconv.i.v\npop.v.v self.built\nexit.i\n";
  desc.code.push_back(ctor);
  desc.scripts.push_back({"_effect_rain", "zav_Script__effect_rain", true});
  desc.effects = {{"_effect_rain", kRainJson}};
  gamekit::RoomDesc& room = desc.rooms.at(0);
  room.format_version = 2;
  gamekit::RoomLayerDesc rain;
  rain.name = "Rain";
  // The callback finds the layer by this id in the running room and in the room asset.
  rain.id = 3;
  rain.type = gamekit::kLayerEffect;
  rain.effect_name = "_effect_rain";
  // The value is given as text and is expected back as the number 4.0.
  rain.properties = {{gamekit::kPropertyFloat, "speed", "4"}};
  room.layers = {rain};
  return desc;
}

class LayerEffectsRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Vesker_ResetEngine();
    previous_clock_ = pal::InstallClock(&clock_);
  }
  void TearDown() override {
    Vesker_ResetEngine();
    // The engine is reset first, while the fake clock is still installed. The old clock must be
    // back before clock_ is destroyed with the fixture.
    pal::InstallClock(previous_clock_);
  }
  pal::FakeClock clock_{1000000};
  pal::Clock* previous_clock_ = nullptr;
};

// Filled during the run, because the effect manager is already shut down when Vesker_Run returns.
// The defaults differ from the expected values, so a callback that never finds the effect fails
// the test.
struct Seen {
  bool made = false;
  int32_t built = 0;
  double speed = 0;
  int32_t count = 0;
  bool same_in_asset = false;
  size_t effect_layers = 0;
  int32_t frames = -1;
};

TEST_F(LayerEffectsRunTest, GameStartBuildsTheLayerEffectAndTheRoomSharesIt) {
  const std::vector<uint8_t> bytes = gamekit::BuildGame(RainGame()).bytes;
  const std::string path = std::string(ENGINE_TEST_DATA_DIR) + "/layer_effects_run.win";
  {
    // The inner scope closes the stream, so the file is complete on disk before the run opens it.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  Seen seen;
  VeskerRunOptions options;
  options.max_turns = 3;
  options.user = &seen;
  // Captures nothing and reaches the results through the user pointer. Each turn overwrites the
  // values, so the last turn that finds the effect decides what is checked.
  options.after_turn = [](void* user) {
    auto* s = static_cast<Seen*>(user);
    if (Run_Room == nullptr) return;
    CLayer* layer = Layer_FindById(Run_Room, 3);
    FXObject* fx = layer != nullptr ? FXObject_FromValue(&layer->m_effect) : nullptr;
    if (fx == nullptr || fx->inner == nullptr) return;
    s->made = true;
    // built is looked up on the inner struct, while speed and count are asked of the effect object
    // itself.
    if (const RValue* v = fx->inner->GetMemberSlot("built")) s->built = ZZGetInt32(v, 0);
    if (const RValue* v = fx->GetParameter("speed")) s->speed = ZZGetReal(v, 0);
    if (const RValue* v = fx->GetParameter("count")) s->count = ZZGetInt32(v, 0);
    CLayer* asset_layer = Layer_FindById(Room_Get(0), 3);
    // Compares pointers, so an equal but separate copy of the effect would not pass.
    s->same_in_asset = asset_layer != nullptr && FXObject_FromValue(&asset_layer->m_effect) == fx;
    s->effect_layers = Run_Room->m_effectLayers.size();
    s->frames = g_EffectsManager.FrameCounter();
  };
  std::vector<const char*> argv = {"vesker", "-game", path.c_str()};
  // Returns only after the game has ended, which is why the manager can be checked for shutdown
  // below.
  Vesker_Run(static_cast<int>(argv.size()), argv.data(), options);

  ASSERT_TRUE(seen.made) << "the running room's layer holds an effect";
  EXPECT_EQ(seen.built, 1) << "its constructor script ran on the inner struct";
  EXPECT_EQ(seen.speed, 4.0) << "the layer's value";
  EXPECT_EQ(seen.count, 7) << "the description's default";
  EXPECT_TRUE(seen.same_in_asset) << "the room copy shares the asset's effect object";
  EXPECT_EQ(seen.effect_layers, 1u);
  EXPECT_GE(seen.frames, 2);
  EXPECT_FALSE(g_EffectsManager.Initialised()) << "the game's end shut the manager down";
  EXPECT_EQ(g_EffectsManager.ScriptInstance(), nullptr);
}

}  // namespace
