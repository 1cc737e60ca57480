// 300 skeleton states of 30 region attachments each (9,000 quads) posed and
// drawn every frame through the skeleton draw (the state's update for the
// frame, its world transform and bounds, every slot's quad into the batch)
// on the recording device, against the same 9,000 quads drawn as
// draw_sprite_ext calls (CSprite::Draw with scale and angle) of a sprite on
// the same texture page, in the same run, alternating the two sides frame by
// frame. 3 warm-up frames, then 90 measured pairs; the median per quad is
// printed for both, and the median of the pairs' ratios (target at most 1.5).
//
// The same scene in a window (BM_SkeletonSceneInWindow): the game of
// bench/skeleton_fps/game.txt, built by gamekit at bench start with the fan
// written beside it, run as `vesker -game FILE` in a 1280 x 720 window on the
// bench's own Xvfb on llvmpipe for 10 s (SKELETON_FPS_SECONDS), once with
// the 300 skeletons drawn by the room and once with the 300 instances'
// Draw events making the 9,000 draw_sprite_ext calls; the two take turns for
// two rounds (SKELETON_FPS_ROUNDS), each keeps its best, and both frame
// rates are printed with their ratio. LP_NUM_THREADS is 4 unless set.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "gfx/graphics.h"
#include "gfx/primitives.h"
#include "gfx/surfaces.h"
#include "gfx/texture_table.h"
#include "gfx/view_area.h"
#include "gamekit/game_builder.h"
#include "gamekit/game_description.h"
#include "pal/gpu_device.h"
#include "skeleton/skeleton_draw.h"
#include "skeleton/skeleton_instance.h"
#include "skeleton/skeleton_sprite.h"
#include "skeleton/skeleton_text.h"
#include "sprite/sprite.h"
#include "support/recording_device.h"
#include "../tests/support/xvfb_server.h"

namespace {

constexpr int kStates = 300, kSlots = 30, kWarmUp = 3, kFrames = 90;

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// A fan of 30 bones off the root, each with a 16 x 16 region, and one
// animation that turns the root a full turn a second.
std::string FanJson() {
  std::string bones = R"({ "name": "root" })", slots, skin;
  for (int i = 0; i < kSlots; ++i) {
    const std::string n = std::to_string(i);
    bones += R"(, { "name": "b)" + n + R"(", "parent": "root", "x": )" + std::to_string(4 + i) +
             R"(, "rotation": )" + std::to_string(i * 12) + " }";
    slots += std::string(i ? ", " : "") + R"({ "name": "s)" + n + R"(", "bone": "b)" + n + R"(", "attachment": "r" })";
    skin += std::string(i ? ", " : "") + R"("s)" + n + R"(": { "r": { "width": 16, "height": 16 } })";
  }
  return R"({ "skeleton": { "spine": "4.1.20" }, "bones": [ )" + bones + " ], \"slots\": [ " + slots +
         " ], \"skins\": [ { \"name\": \"default\", \"attachments\": { " + skin +
         " } } ], \"animations\": { \"spin\": { \"bones\": { \"root\": { \"rotate\": [ { \"time\": 0, \"value\": 0 }, "
         "{ \"time\": 0.5, \"value\": 180 }, { \"time\": 1, \"value\": 360 } ] } } } } }";
}

const char kAtlas[] = "fan.png\nsize: 128, 32\nr\n  bounds: 4, 4, 16, 16\n";

float DrawX(int i) { return static_cast<float>(48 + (i * 37) % 1180); }
float DrawY(int i) { return static_cast<float>(48 + (i * 23) % 620); }

[[gnu::noinline]] void SkeletonFrame(CSkeletonSprite& data, std::vector<std::unique_ptr<CSkeletonInstance>>& states,
                                     const CSprite& rate, int frame) {
  for (int i = 0; i < kStates; ++i) {
    CSkeletonInstance& s = *states[static_cast<size_t>(i)];
    s.Update(static_cast<float>(frame + i), DrawX(i), DrawY(i), 1, 1, 0, nullptr, &rate);
    SkeletonDraw_Skeleton(data, *s.Skeleton(), 0xFFFFFF, 1, 0, s.Skeleton()->x, s.Skeleton()->y);
  }
  Graphics::Flush();
  Graphics::EndBatchFrame();
}

[[gnu::noinline]] void SpriteExtFrame(CSprite& sprite, int frame) {
  for (int i = 0; i < kStates; ++i)
    for (int k = 0; k < kSlots; ++k)
      sprite.Draw(0, DrawX(i) + static_cast<float>(k), DrawY(i), 1, 1, static_cast<float>((frame * 6 + k * 12) % 360),
                  0xFFFFFF, 1.0);
  Graphics::Flush();
  Graphics::EndBatchFrame();
}

void BM_SkeletonDrawsAgainstSpriteExt(benchmark::State& state) {
  for (auto _ : state) {
    Bench_StartRecordingDevice(1280, 720);
    Primitives_Reset();
    GR_D3D_SetViewArea(0, 0, 1280, 720, 0);
    GR_NoCulling = 0;
    std::vector<uint8_t> pixels(128 * 32 * 4, 0xFF);
    const int32_t page = GR_Texture_CreateFromData(128, 32, pixels.data(), pixels.size(), 6);
    TPE whole;
    whole.srcW = whole.targetW = whole.boundW = 128;
    whole.srcH = whole.targetH = whole.boundH = 32;
    whole.texture = static_cast<int16_t>(page);
    TPE region;
    region.srcX = region.srcY = 4;
    region.srcW = region.targetW = region.boundW = 16;
    region.srcH = region.targetH = region.boundH = 16;
    region.texture = static_cast<int16_t>(page);

    CSprite owner;  // the skeleton's page is its frame 0
    owner.tpes = {&whole};
    std::string json = FanJson(), atlas = kAtlas;
    SkeletonText_Scramble(reinterpret_cast<uint8_t*>(json.data()), json.size());
    SkeletonText_Scramble(reinterpret_cast<uint8_t*>(atlas.data()), atlas.size());
    const uint8_t record[12] = {128, 0, 0, 0, 32, 0, 0, 0, 0, 0, 0, 0};
    CSkeletonSprite data;
    if (!data.LoadFromData(reinterpret_cast<const uint8_t*>(json.data()), static_cast<uint32_t>(json.size()),
                           reinterpret_cast<const uint8_t*>(atlas.data()), static_cast<uint32_t>(atlas.size()),
                           record, 1, &owner)) {
      state.SkipWithError("the skeleton did not load");
      break;
    }
    CSprite rate;
    rate.playbackSpeed = 60;
    std::vector<std::unique_ptr<CSkeletonInstance>> states;
    for (int i = 0; i < kStates; ++i) states.push_back(std::make_unique<CSkeletonInstance>(&data));

    CSprite sprite;  // the same 16 x 16 image as one sprite frame
    sprite.width = sprite.height = 16;
    sprite.xoffset = sprite.yoffset = 8;
    sprite.boundingRadius = 12;
    sprite.frameCount = 1;
    sprite.tpes = {&region};
    Graphics::Flush();

    std::vector<double> skeletons, sprites, ratios;
    for (int f = 0; f < kWarmUp + kFrames; ++f) {
      double t0 = Now();
      SkeletonFrame(data, states, rate, f);
      const double skeleton_time = Now() - t0;
      t0 = Now();
      SpriteExtFrame(sprite, f);
      const double sprite_time = Now() - t0;
      if (f >= kWarmUp) {
        skeletons.push_back(skeleton_time);
        sprites.push_back(sprite_time);
        ratios.push_back(skeleton_time / sprite_time);
      }
    }
    const double quads = kStates * kSlots;
    const double kd = Median(skeletons) / quads * 1e9, sd = Median(sprites) / quads * 1e9;
    const double ratio = Median(ratios);
    std::printf("9,000 quads on the recording device: skeletons %.1f ns/quad (%.2f ms a frame), draw_sprite_ext "
                "%.1f ns/quad (%.2f ms), ratio %.2f (median of %d pairs; target 1.5)\n",
                kd, Median(skeletons) * 1e3, sd, Median(sprites) * 1e3, ratio, kFrames);
    state.counters["skeleton_ns_per_quad"] = kd;
    state.counters["sprite_ext_ns_per_quad"] = sd;
    state.counters["ratio"] = ratio;
    states.clear();
    sprite.tpes.clear();
    owner.tpes.clear();
    GR_Texture_FreeAllWithBackends();
    Graphics::ResetAll();
    pal::GpuDevice_InstallFactory(nullptr);
  }
}
BENCHMARK(BM_SkeletonDrawsAgainstSpriteExt)->Iterations(1)->Unit(benchmark::kMillisecond);

int EnvInt(const char* name, int fallback) {
  const char* v = std::getenv(name);
  const int n = v != nullptr ? std::atoi(v) : 0;
  return n > 0 ? n : fallback;
}

// The window scene's folder: the listings and description copied, the fan
// written, the game built; removed with the object.
class WindowScene {
 public:
  WindowScene() {
    namespace fs = std::filesystem;
    char pattern[] = "/tmp/vesker_skeleton_fps_XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
      error_ = "no temporary folder";
      return;
    }
    dir_ = pattern;
    std::error_code ec;
    for (const char* name : {"game.txt", "controller_create.asm", "controller_begin_step.asm", "member_create.asm",
                             "quads_draw.asm"}) {
      fs::copy_file(fs::path(SKELETON_FPS_DIR) / name, dir_ / name, fs::copy_options::overwrite_existing, ec);
      if (ec) {
        error_ = std::string("cannot copy ") + name;
        return;
      }
    }
    std::ofstream(dir_ / "fan.json") << FanJson();
    std::ofstream(dir_ / "fan.atlas") << kAtlas;
    try {
      const gamekit::BuiltGame game = gamekit::BuildGame(gamekit::LoadGameDescription(dir_.string()));
      game_ = (dir_ / "skeleton_fps.win").string();
      std::ofstream out(game_, std::ios::binary);
      out.write(reinterpret_cast<const char*>(game.bytes.data()), static_cast<std::streamsize>(game.bytes.size()));
      if (!out) error_ = "cannot write " + game_;
    } catch (const std::exception& e) {
      error_ = std::string("gamekit: ") + e.what();
    }
  }
  ~WindowScene() {
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }
  WindowScene(const WindowScene&) = delete;
  WindowScene& operator=(const WindowScene&) = delete;
  const std::string& Error() const { return error_; }
  const std::string& Game() const { return game_; }

 private:
  std::filesystem::path dir_;
  std::string game_, error_;
};

// One run of the scene in `mode`: its frames per second, negative when the
// run failed (its output then in *output).
double RunWindowScene(const std::string& game, const char* mode, int seconds, std::string* output) {
  setenv("SKELETON_FPS_MODE", mode, 1);
  setenv("SKELETON_FPS_SECONDS", std::to_string(seconds).c_str(), 1);
  const std::string command = "timeout -k 5 " + std::to_string(seconds * 6 + 60) + " '" VESKER_BINARY "' -game '" +
                              game + "' 2>&1";
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return -1;
  double fps = -1;
  char line[1024];
  output->clear();
  while (std::fgets(line, sizeof line, p) != nullptr) {
    *output += line;
    double frames = 0, ms = 0;
    if (std::sscanf(line, "skeleton fps: %lf frames in %lf ms", &frames, &ms) == 2 && ms > 0)
      fps = frames * 1000.0 / ms;
  }
  const int status = pclose(p);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? fps : -1;
}

void BM_SkeletonSceneInWindow(benchmark::State& state) {
  setenv("LP_NUM_THREADS", "4", 0);
  WindowScene scene;
  if (!scene.Error().empty()) {
    state.SkipWithError(scene.Error().c_str());
    return;
  }
  XvfbServer server("1280x720x24");
  if (!server.Running()) {
    state.SkipWithError("no Xvfb");
    return;
  }
  const int seconds = EnvInt("SKELETON_FPS_SECONDS", 10);
  const int rounds = EnvInt("SKELETON_FPS_ROUNDS", 2);
  for (auto _ : state) {
    double skeletons = -1, sprites = -1;
    for (int round = 1; round <= rounds; ++round) {
      std::string out_skeletons, out_sprites;
      const double k = RunWindowScene(scene.Game(), "skeleton", seconds, &out_skeletons);
      const double s = RunWindowScene(scene.Game(), "sprite", seconds, &out_sprites);
      std::printf("window round %d: 300 skeletons %.1f fps, 9,000 draw_sprite_ext %.1f fps\n", round, k, s);
      if (k < 0) std::printf("skeleton run failed:\n%s\n", out_skeletons.c_str());
      if (s < 0) std::printf("sprite run failed:\n%s\n", out_sprites.c_str());
      std::fflush(stdout);
      skeletons = std::max(skeletons, k);
      sprites = std::max(sprites, s);
    }
    if (skeletons <= 0 || sprites <= 0) {
      state.SkipWithError("a side did not run");
      return;
    }
    std::printf("the scene in a 1280 x 720 window (LP_NUM_THREADS=%s, best of %d, %d s each): 300 skeletons "
                "%.1f fps, the same quads as draw_sprite_ext %.1f fps, ratio %.2f\n",
                std::getenv("LP_NUM_THREADS"), rounds, seconds, skeletons, sprites, sprites / skeletons);
    state.counters["skeleton_fps"] = skeletons;
    state.counters["sprite_ext_fps"] = sprites;
    state.counters["ratio"] = sprites / skeletons;
  }
}
BENCHMARK(BM_SkeletonSceneInWindow)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
