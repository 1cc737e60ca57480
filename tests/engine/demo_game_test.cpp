// The bundled demo game (demo/), built from its description with gamekit and
// run whole: in-process under the fake clock, and as a process of the vesker
// binary under a time limit; with and without -headless. Without a display
// (DISPLAY unset) the demo is a timed run: at its end it saves the game to a
// file, restarts, loads the file and checks that the loaded world is the
// saved one. With a display it plays on until Escape.
#include <gtest/gtest.h>
#include "support/console_collect.h"
#include "support/test_needs.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "al/bus.h"
#include "al/effect_kinds.h"
#include "audio/audio_bus.h"
#include "core/console.h"
#include "core/md5.h"
#include "engine/game_flow.h"
#include "engine/main_loop.h"
#include "engine/vesker_main.h"
#include "engine/vesker_startup.h"
#include "gamekit/game_builder.h"
#include "gamekit/game_description.h"
#include "pal/clock.h"
#include "pal/playback.h"
#include "support/output_lines.h"
#include "support/scoped_env.h"
#include "support/scoped_save_area.h"
#include "support/vesker_process.h"
#include "world/instance.h"
#include "world/instance_id_table.h"

namespace {

// The lines the demo prints (those starting with "demo:"), in order.
std::vector<std::string> DemoLines(const std::string& output) { return OutputLinesStartingWith(output, "demo:"); }

// What every run prints first: the start events of the first room.
const std::vector<std::string> kStartLines = {
    "demo: controller created as ref instance 100001",
    "demo: assets: player sprite ref sprite 4, 2 tagged bodies",
    "demo: seeker ref instance 100006: motion grid 0, path round the wall found 1",
    "demo: game start at 60 frames a second",
    "demo: ref room 0 starts with 8 instances",
};

// Then, with frames, a summary each second of game time from the
// controller's alarm of 60 frames. The alarm runs after the Begin Step (the
// controller's frame count) and before the Step and the motion of its frame,
// so the positions are those after one motion less than the frame count.
// The movers run at hspeed 6, vspeed 1 from (40, 100) and (320, 200), the
// bodies at hspeed 2 from (600, 300) and (100, 400); obj_body's End Step,
// which obj_mover inherits, takes room_width off an x at or past it after
// the motion: the first room is 1280 wide, so nothing wraps there, and the
// second mover wraps in its (640 wide) room's 54th frame. The room change asked for at frame 120 ends that
// frame's update after the alarms (no Step, no motion). The controller is
// carried into the second room with its counters and does not run its
// Create again there; so is the player (persistent too), so the rooms count
// one instance more than their records. In the first room the seeker follows its grid path
// round the wall at 4 pixels a step (diagonal cells included), and the
// runner moves at speed 3 towards (600, 40), the first corner of its
// round, from (40, 240); the body nearest
// to it is the mover; the distance is box to box: the body's 16 x 16 box
// round its origin to the seeker's 12 x 12 disc's box. Two balls (24 x 24 discs with precise masks, 18 pixels apart
// vertically) roll towards each other at 2 pixels a step each from x 200 and
// 300; their boxes overlap from x 240 and 260 on, the discs touch two steps
// later, and the collision event prints its line and destroys both.
// Before it leaves the first room the controller adds an instance record of
// no object (a marker: it makes no instance) to the second room, has its
// summary script say so through script_execute, and counts the second
// room's records with room_get_info.
const std::vector<std::string> kFrameLines = {
    "demo: precise collision of ref instance 100008 with ref instance 100009 at x 244 and 256",
    "demo: second 1: frame 60, ref room 0, 6 instances",
    "demo:   ref instance 100002 of ref object 2 at 394,159 after 59 steps",
    "demo:   ref instance 100003 of ref object 1 at 718,300 after 59 steps",
    "demo:   seeker ref instance 100006 at 215.25,264.75, path found 1, position on the path 0.29",
    "demo:   runner ref instance 100007 at 206.69,180.47, moving towards 600,40: speed 3, direction 19.65, "
    "nearest body ref instance 100002, seeker 72.28 away",
    "demo: second 2: frame 120, ref room 0, 6 instances",
    "demo:   ref instance 100002 of ref object 2 at 754,219 after 119 steps",
    "demo:   ref instance 100003 of ref object 1 at 838,300 after 119 steps",
    "demo:   seeker ref instance 100006 at 272,48.25, path found 1, position on the path 0.59",
    "demo:   runner ref instance 100007 at 376.20,119.93, moving towards 600,40: speed 3, direction 19.65, "
    "nearest body ref instance 100002, seeker 109.83 away",
    "demo: marker ref instance 100112 added to rm_second",
    "demo: the second room holds 3 instance records",
    "demo: ref room 1 starts with 4 instances",
    "demo: second 3: frame 180, ref room 1, 4 instances",
    "demo:   ref instance 100004 of ref object 2 at 34,259 after 59 steps",
    "demo:   ref instance 100005 of ref object 1 at 218,400 after 59 steps",
};

// Then, at the third second, the save: the controller describes the world,
// saves the game to a file and restarts the game (the Game End of the run
// so far; a new controller, whose Create queues the load of the file, and
// the start events of the first room: the motion grid is the game's second,
// grids outlive a restart); the load runs at the start of the next frame,
// and its Begin Step describes the loaded world, compares and ends the game.
const std::string kDescription =
    "ref room 1, 4 instances, 180 frames, 3 seconds; ref instance 100004 at 34,259; ref instance 100005 at 218,400";
const std::vector<std::string> kSaveAndLoadLines = {
    "demo: saved the game: " + kDescription,
    "demo: game end after 180 frames in 2 rooms",
    "demo: controller created as ref instance 100001",
    "demo: assets: player sprite ref sprite 4, 2 tagged bodies",
    "demo: restarted, loading the saved game",
    "demo: seeker ref instance 100006: motion grid 1, path round the wall found 1",
    "demo: game start at 60 frames a second",
    "demo: ref room 0 starts with 8 instances",
    "demo: loaded the game: " + kDescription,
    "demo: the loaded state equals the saved one: 1",
    "demo: game end after 180 frames in 2 rooms",
};

// The bounce of the balls' collision, once it has played.
const std::vector<std::string> kSoundLines = {"sound: the bounce ended: voice 400001, sound 0, stopped 0"};
std::vector<std::string> SoundLines(const std::string& output) { return OutputLinesStartingWith(output, "sound:"); }
// The second room's music, once its audio group has loaded.
const std::vector<std::string> kAudioLines = {"audio: audiogroup_load of group 1, streaming 1"};
std::vector<std::string> AudioLines(const std::string& output) { return OutputLinesStartingWith(output, "audio:"); }

std::vector<std::string> Joined(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::string DataPath(const std::string& name) { return std::string(ENGINE_TEST_DATA_DIR) + "/" + name; }

// demo/ built by gamekit into the test data folder; the file's path.
std::string BuildDemo(const std::string& name) {
  const gamekit::GameDesc desc = gamekit::LoadGameDescription(ENGINE_DEMO_DIR);
  const gamekit::BuiltGame game = gamekit::BuildGame(desc);
  // The music's audio group file goes beside the data file, and so does the
  // demo's native extension library.
  gamekit::WriteAudioGroupFiles(ENGINE_TEST_DATA_DIR, desc);
  // Copied under another name and renamed into place: demo processes of
  // other tests running now keep the library they mapped (a copy written
  // over it in place would change their code under them).
  const std::string library = DataPath("libdemo_ext.so");
  const std::string copy = library + "." + std::to_string(getpid());
  std::filesystem::copy_file(DEMO_EXT_LIBRARY, copy, std::filesystem::copy_options::overwrite_existing);
  std::filesystem::rename(copy, library);
  // The second room's video clip (made by the build) beside it too.
  const std::string clip = DataPath("demo_clip.mp4");
  const std::string clip_copy = clip + "." + std::to_string(getpid());
  std::filesystem::copy_file(DEMO_VIDEO_CLIP, clip_copy, std::filesystem::copy_options::overwrite_existing);
  std::filesystem::rename(clip_copy, clip);
  const std::string path = DataPath(name);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(game.bytes.data()), static_cast<std::streamsize>(game.bytes.size()));
  return path;
}


class DemoGameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Vesker_ResetEngine();
    ConsoleCollected().clear();
    Console_SetOutputCallback(CollectConsoleLine);
    pal::Playback_Install(&offline_);
  }
  void TearDown() override {
    {
      Vesker_ResetEngine();
    }
    pal::Playback_Install(nullptr);
    Console_SetOutputCallback(nullptr);
  }

  // The sound plays on the offline output, a frame's worth after every turn.
  int Run(std::vector<std::string> args) {
    args.insert(args.begin(), "vesker");
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    VeskerRunOptions options;
    options.after_turn = [](void* user) { static_cast<pal::OfflinePlayback*>(user)->Render(800); };
    options.user = &offline_;
    return Vesker_Run(static_cast<int>(argv.size()), argv.data(), options);
  }

  // The timed run is the one without a display.
  ScopedEnvironmentVariable no_display_{"DISPLAY", nullptr};
  // Its own save area: the timed run saves, loads and deletes a file there.
  ScopedSaveArea save_area_;
  pal::FakeClock clock_{1000000};
  pal::ScopedClock scoped_clock_{&clock_};
  pal::OfflinePlayback offline_;
};

TEST_F(DemoGameTest, RunsThreeSecondsOfGameTimeInTwoRoomsAndEnds) {
  const std::string game = BuildDemo("demo_in_process.win");
  const int64_t start = clock_.Now();
  EXPECT_EQ(Run({"-game", game}), 0);
  EXPECT_EQ(DemoLines(ConsoleCollected()), Joined(Joined(kStartLines, kFrameLines), kSaveAndLoadLines)) << ConsoleCollected();
  EXPECT_EQ(SoundLines(ConsoleCollected()), kSoundLines) << ConsoleCollected();
  EXPECT_EQ(AudioLines(ConsoleCollected()), kAudioLines) << ConsoleCollected();
  // The video on the second room's wall started.
  const std::vector<std::string> video = OutputLinesStartingWith(ConsoleCollected(), "video:");
  ASSERT_FALSE(video.empty()) << ConsoleCollected();
  EXPECT_EQ(video[0], "video: video_start") << ConsoleCollected();
  // The sign's sequence in the first room: its moment, then its message
  // event heard by the controller's Broadcast Message event. Beside it the
  // controller's own sequence, built by script, at the alarm of seconds 1
  // and 2 (head 59 and 119 of 120): x on its curve of 560, 680 half-way and
  // 720 at the end.
  EXPECT_EQ(OutputLinesStartingWith(ConsoleCollected(), "sequence:"),
            (std::vector<std::string>{"sequence: second 1: the controller's sequence at frame 59, its ball at 678,880",
                                      "sequence: the sign's moment at frame 60",
                                      "sequence: sequence event: the sign faded",
                                      "sequence: second 2: the controller's sequence at frame 119, its ball at "
                                      "719.33,880"}))
      << ConsoleCollected();
  // The extension package's native function, called once a second.
  EXPECT_EQ(OutputLinesStartingWith(ConsoleCollected(), "native:"),
            (std::vector<std::string>{"native: second 1 squared 1", "native: second 2 squared 4",
                                      "native: second 3 squared 9"}))
      << ConsoleCollected();
  // The summary's platform line, once: the locale's language and the MD5 of
  // the player's position text printed beside it.
  const std::vector<std::string> platform = OutputLinesStartingWith(ConsoleCollected(), "platform:");
  ASSERT_EQ(platform.size(), 1u) << ConsoleCollected();
  std::smatch parts;
  ASSERT_TRUE(std::regex_match(platform[0], parts,
                               std::regex("platform: language ([a-z]{2,3}), player at ([-0-9.]+,[-0-9.]+), "
                                          "digest ([0-9a-f]{32})")))
      << platform[0];
  MD5Context md5;
  MD5_Init(&md5);
  const std::string position = parts[2].str();
  MD5_Update(&md5, position.data(), position.size());
  MD5_Final(&md5);
  char digest[33];
  MD5_DigestText(&md5, digest);
  EXPECT_EQ(parts[3].str(), digest);
  // 180 frames at 60 a second, paced by the (fake) clock, and the frame of
  // the load.
  EXPECT_EQ(MainLoop_State().frames_run, 181u);
  EXPECT_GE(clock_.Now() - start, 2900000);
  // The restart and the game's end.
  EXPECT_EQ(Run_StartCount(), 2);
  EXPECT_EQ(Run_EndCount(), 2);
}

// The rollback room (DEMO_ROOM=rollback): a two-player sync-test game whose
// players the engine makes; every frame is saved and run again, and no
// state pair differs. After two seconds the game ends.
TEST_F(DemoGameTest, TheRollbackRoomRunsATwoPlayerSyncTest) {
  ScopedEnvironmentVariable room{"DEMO_ROOM", "rollback"};
  const std::string game = BuildDemo("demo_rollback.win");
  EXPECT_EQ(Run({"-game", game}), 0);
  const std::vector<std::string> lines = OutputLinesStartingWith(ConsoleCollected(), "rollback:");
  ASSERT_EQ(lines.size(), 3u) << ConsoleCollected();
  EXPECT_EQ(lines[0], "rollback: room ref room 3 starts a two-player sync test");
  int second = 0, frame = 0, confirmed = -2, players = 0, running = 0;
  for (size_t i = 1; i < lines.size(); ++i) {
    ASSERT_EQ(std::sscanf(lines[i].c_str(), "rollback: second %d: frame %d, confirmed frame %d, %d players, running %d",
                          &second, &frame, &confirmed, &players, &running),
              5)
        << lines[i];
    EXPECT_EQ(second, static_cast<int>(i));
    EXPECT_EQ(players, 2);
    EXPECT_EQ(running, 1);
    EXPECT_GT(confirmed, 0);
    EXPECT_LE(confirmed, frame);
  }
  EXPECT_EQ(ConsoleCollected().find("============= Diff ============="), std::string::npos) << ConsoleCollected();
  EXPECT_NE(ConsoleCollected().find("Creating 2 player objects in room."), std::string::npos);
}

TEST_F(DemoGameTest, HeadlessRunsOnlyTheStartEvents) {
  const std::string game = BuildDemo("demo_headless.win");
  EXPECT_EQ(Run({"-game", game, "-headless"}), 0);
  EXPECT_EQ(DemoLines(ConsoleCollected()), kStartLines) << ConsoleCollected();
  EXPECT_NE(ConsoleCollected().find("Gamekit demo: 3 seconds of game time in 2 rooms"), std::string::npos);
  EXPECT_EQ(MainLoop_State().frames_run, 0u);
  EXPECT_EQ(Run_EndCount(), 0);
}

// The pond: the test carries the player into the water and out again; the
// main bus struct's first slot holds a low-pass while it stands there, and
// the engine's main bus runs that filter on the offline output.
struct PondProbe {
  pal::OfflinePlayback* output = nullptr;
  int turn = 0;
  int32_t slotType = -2;
  double cutoff = 0.0;
  float engineCutoff = 0.0f;
  bool emptiedOnLand = false;
};

void PondTurn(void* user) {
  auto* p = static_cast<PondProbe*>(user);
  p->output->Render(800);
  CInstance* player = Instance_FindByID(100010);
  auto* bus = static_cast<AudioBusStruct*>(Audio_MainBus());
  if (player == nullptr || bus == nullptr) return;
  ++p->turn;
  if (p->turn == 10) player->x = 1000.0f, player->y = 700.0f;
  if (p->turn == 13) {
    AudioEffectStruct* slot = bus->Slot(0);
    p->slotType = slot != nullptr ? slot->Type() : -1;
    p->cutoff = slot != nullptr ? slot->Param(1) : 0.0;
    auto engine = std::dynamic_pointer_cast<LPF2Effect>(AudioBusManager_Get()->GetMainBus()->GetEffect(0));
    p->engineCutoff = engine != nullptr ? engine->GetFrequency() : 0.0f;
    player->x = 320.0f, player->y = 240.0f;
  }
  if (p->turn == 16) {
    p->emptiedOnLand = bus->Slot(0) == nullptr && AudioBusManager_Get()->GetMainBus()->GetEffect(0) == nullptr;
  }
}

TEST_F(DemoGameTest, InThePondTheMainBusHoldsALowPass) {
  const std::string game = BuildDemo("demo_pond.win");
  PondProbe probe;
  probe.output = &offline_;
  std::vector<const char*> argv = {"vesker", "-game", game.c_str()};
  VeskerRunOptions options;
  options.after_turn = PondTurn;
  options.user = &probe;
  EXPECT_EQ(Vesker_Run(static_cast<int>(argv.size()), argv.data(), options), 0);
  EXPECT_EQ(probe.slotType, 4) << "a low-pass struct in audio_bus_main.effects[0]";
  EXPECT_EQ(probe.cutoff, 500.0);
  EXPECT_EQ(probe.engineCutoff, 500.0f) << "the main bus runs it";
  EXPECT_TRUE(probe.emptiedOnLand);
}

// ---- As a process ------------------------------------------------------------

class DemoProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (VeskerBinary().empty()) ENGINE_NEEDS() << "set VESKER_BIN to the vesker binary to run the process tests";
  }
  ScopedEnvironmentVariable no_display_{"DISPLAY", nullptr};
  // The program inherits the private save area.
  ScopedSaveArea save_area_;
};

TEST_F(DemoProcessTest, RunsItsFramesAndEndsWithExitCodeZero) {
  // Three seconds of game time take about three seconds of wall time.
  const ProcessResult r =
      RunVesker({"-game", BuildDemo("demo_process.win")}, {.timeout_seconds = 60, .environment = ""});
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(DemoLines(r.output), Joined(Joined(kStartLines, kFrameLines), kSaveAndLoadLines)) << r.output;
  EXPECT_EQ(SoundLines(r.output), kSoundLines) << r.output;
}

// With the leak checker of a sanitizer build on: the shutdown frees the
// global struct and its container in every mode.
TEST_F(DemoProcessTest, HeadlessPrintsTheStartLinesAndExitsZero) {
  const ProcessResult r = RunVesker({"-game", BuildDemo("demo_process_headless.win"), "-headless"},
                                    {.timeout_seconds = 30, .environment = ""});
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(DemoLines(r.output), kStartLines) << r.output;
}

}  // namespace
