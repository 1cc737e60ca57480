// The life of the engine: start-up, N loop turns under the fake clock,
// shutdown, the "-exit" restart and the exit codes, run in-process through
// Vesker_Run; and the same as a process through the vesker binary.
#include <filesystem>
#include "support/test_needs.h"
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/console.h"
#include "services/engine_globals.h"
#include "engine/game_flow.h"
#include "engine/main_loop.h"
#include "engine/vesker_main.h"
#include "engine/vesker_startup.h"
#include "gamekit/game_builder.h"
#include "gamekit/game_description.h"
#include "gfx/surfaces.h"
#include "gfx/graphics.h"
#include "pal/clock.h"
#include "pal/gpu_recording.h"
#include "support/vesker_process.h"
#include "value/value_links.h"

namespace {

std::vector<std::string>& Lines() {
  static std::vector<std::string> lines;
  return lines;
}
void CollectLine(const char* text) { Lines().emplace_back(text); }

bool Printed(const std::string& text) {
  for (const std::string& line : Lines()) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

std::string DataPath(const std::string& name) { return std::string(ENGINE_TEST_DATA_DIR) + "/" + name; }

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A game whose global-init code prints `text` and, when `end` is set, ends the
// game (with an exit code when `exit_code` >= 0).
std::string WriteGame(const std::string& name, const std::string& text, bool end, int exit_code = -1) {
  std::string listing = "push.s \"" + text + "\"\nconv.s.v\ncall.i show_debug_message 1\npopz.v\n";
  if (end && exit_code >= 0) {
    listing += "push.d " + std::to_string(exit_code) + "\nconv.d.v\ncall.i game_end 1\npopz.v\n";
  } else if (end) {
    listing += "call.i game_end 0\npopz.v\n";
  }
  listing += "exit.i\n";
  const std::string path = DataPath(name);
  WriteFile(path, gamekit::BuildMinimalGame(listing).bytes);
  return path;
}

class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Vesker_ResetEngine();
    Lines().clear();
    Console_SetOutputCallback(CollectLine);
  }
  void TearDown() override {
    Vesker_ResetEngine();
    Console_SetOutputCallback(nullptr);
  }

  // Runs the engine in-process with the arguments (argv[0] added).
  int Run(std::vector<std::string> args, const VeskerRunOptions& options = {}) {
    args.insert(args.begin(), "vesker");
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    return Vesker_Run(static_cast<int>(argv.size()), argv.data(), options);
  }

  pal::FakeClock clock_{1000000};
  pal::ScopedClock scoped_clock_{&clock_};
};

TEST_F(StartupTest, HeadlessStartsTheGameRunsNoFrameAndExitsZero) {
  // A game that does not end by itself: headless, it is started and left.
  const std::string game = WriteGame("headless.win", "started headless", false);
  EXPECT_EQ(Run({"-game", game, "-headless"}), 0);
  EXPECT_TRUE(Printed("started headless"));
  EXPECT_TRUE(Printed("Entering main loop."));
  const VeskerRunReport& report = Vesker_LastRunReport();
  EXPECT_EQ(report.cycles, 1);
  EXPECT_EQ(report.turns, 0);
  EXPECT_EQ(MainLoop_State().frames_run, 0u);
  // The game was started; under -headless the game end does not run.
  EXPECT_EQ(Run_StartCount(), 1);
  EXPECT_EQ(Run_EndCount(), 0);
}

TEST_F(StartupTest, AGameThatEndsBeforeItsFirstRoomGetsItsGameEnd) {
  const std::string game = WriteGame("early_end.win", "ends at once", true);
  EXPECT_EQ(Run({"-game", game, "-headless"}), 0);
  EXPECT_TRUE(Printed("Game ended before loading first room"));
  EXPECT_EQ(Run_EndCount(), 1);
}

TEST_F(StartupTest, TheLoopRunsTurnsUntilTheGameEnds) {
  const std::string game = WriteGame("frames.win", "running frames", false);
  struct Turns {
    int count = 0;
  } turns;
  VeskerRunOptions options;
  options.user = &turns;
  options.after_turn = [](void* user) {
    // The third turn's game asks for the end; the loop then stops.
    if (++static_cast<Turns*>(user)->count == 3) Run_PendingRoomChange = kRoomChangeEndGame;
  };
  const int64_t start = clock_.Now();
  EXPECT_EQ(Run({"-game", game}, options), 0);
  EXPECT_TRUE(Printed("running frames"));
  const VeskerRunReport& report = Vesker_LastRunReport();
  // The end asked for after turn 3 is acted on in turn 4.
  EXPECT_EQ(report.turns, 4);
  EXPECT_FALSE(report.ended_by_request);
  EXPECT_EQ(Run_StartCount(), 1);
  EXPECT_EQ(Run_EndCount(), 1);
  // The frames were paced by the fake clock, not by the wall clock.
  EXPECT_GT(clock_.Now(), start);
}

TEST_F(StartupTest, ATurnLimitEndsTheLoopLikeAClosedWindow) {
  const std::string game = WriteGame("limit.win", "never ends", false);
  VeskerRunOptions options;
  options.max_turns = 5;
  EXPECT_EQ(Run({"-game", game}, options), 0);
  EXPECT_EQ(Vesker_LastRunReport().turns, 5);
  EXPECT_FALSE(Value_GameRunning());
  EXPECT_EQ(Run_EndCount(), 1);
}

TEST_F(StartupTest, StartUpBeginsTheFirstGraphicsFrameAndTheFirstTurnEndsIt) {
  const std::string game = WriteGame("first_frame.win", "first frame", false);
  struct Case {
    const char* name;
    std::vector<std::string> args;
    uint32_t starts, ends;
  };
  // Looping: the frame of start-up, then one per turn, the first of which
  // only goes on with the frame already begun. Headless: no turn ends it,
  // and it goes with the device at shutdown.
  const Case cases[] = {{"three turns", {"-game", game}, 1 + 3, 3}, {"headless", {"-game", game, "-headless"}, 1, 0}};
  // A device that keeps frames (the null one has none to begin).
  pal::GpuDevice_InstallFactory([]() -> std::unique_ptr<pal::GpuDevice> { return pal::GpuDevice_CreateRecording(); });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const FramePresentCounts before = FramePresent_Counts();
    VeskerRunOptions options;
    options.max_turns = 3;
    EXPECT_EQ(Run(c.args, options), 0);
    EXPECT_EQ(FramePresent_Counts().start_frames - before.start_frames, c.starts);
    EXPECT_EQ(FramePresent_Counts().end_frames - before.end_frames, c.ends);
    EXPECT_EQ(Graphics::Frame().nesting, 0) << "no frame is left open after the shutdown";
    Vesker_ResetEngine();
    Console_SetOutputCallback(CollectLine);
  }
  pal::GpuDevice_InstallFactory(nullptr);
}

// Whether the game's code can name the application surface is known from
// its load: the variable and function names its code uses. A game naming it
// never has its room drawn straight into the window; the demo game and a
// game naming other things keep that way open.
TEST_F(StartupTest, TheLoadMarksAGameWhoseCodeNamesTheApplicationSurface) {
  struct Case {
    const char* what;
    std::string file;
    bool named;
  };
  auto minimal = [](const char* name, const std::string& listing) {
    const std::string path = DataPath(name);
    WriteFile(path, gamekit::BuildMinimalGame(listing + "exit.i\n").bytes);
    return path;
  };
  const std::string demo = DataPath("names_demo.win");
  WriteFile(demo, gamekit::BuildGame(gamekit::LoadGameDescription(ENGINE_DEMO_DIR)).bytes);
  const Case cases[] = {
      {"reads application_surface", minimal("names_read.win", "push.v builtin.application_surface\npopz.v\n"),
       true},
      {"calls surface_get_target", minimal("names_target.win", "call.i surface_get_target 0\npopz.v\n"), true},
      {"calls surface_get_target_ext",
       minimal("names_target_ext.win", "push.i 0\nconv.i.v\ncall.i surface_get_target_ext 1\npopz.v\n"), true},
      {"other surface functions and variables",
       minimal("names_other.win",
               "push.v builtin.room_width\npopz.v\ncall.i surface_get_depth_disable 0\npopz.v\n"
               "push.s \"application_surface\"\nconv.s.v\ncall.i show_debug_message 1\npopz.v\n"),
       false},
      {"the demo game", demo, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    struct Seen {
      bool named = false;
      int turns = 0;
    } seen;
    VeskerRunOptions options;
    options.user = &seen;
    options.max_turns = 1;
    options.after_turn = [](void* user) {
      auto* s = static_cast<Seen*>(user);
      s->named = GR_ApplicationSurfaceNamedByCode;
      ++s->turns;
    };
    EXPECT_EQ(Run({"-game", c.file}, options), 0);
    EXPECT_EQ(seen.turns, 1);
    EXPECT_EQ(seen.named, c.named);
    EXPECT_FALSE(GR_ApplicationSurfaceNamedByCode) << "forgotten with the game's data";
    Vesker_ResetEngine();
    Console_SetOutputCallback(CollectLine);
  }
}

TEST_F(StartupTest, GameEndSetsTheExitCode) {
  const std::string game = WriteGame("exit3.win", "ending with 3", true, 3);
  EXPECT_EQ(Run({"-game", game, "-headless"}), 3);
}

struct FailureCase {
  const char* name;
  std::vector<std::string> args;  // "@" is replaced by the data file's path
  const char* message;
};

class StartupFailureTest : public StartupTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(StartupFailureTest, ExitsOneWithAMessage) {
  const FailureCase& c = GetParam();
  // A valid file, a truncated one and one whose FORM size is off by one.
  const std::vector<uint8_t> valid = gamekit::BuildMinimalGame().bytes;
  std::vector<uint8_t> truncated(valid.begin(), valid.begin() + static_cast<long>(valid.size() / 2));
  std::vector<uint8_t> off_by_one = valid;
  off_by_one[4] = static_cast<uint8_t>(off_by_one[4] + 1);
  WriteFile(DataPath("truncated.win"), truncated);
  WriteFile(DataPath("off_by_one.win"), off_by_one);
  std::vector<std::string> args;
  for (const std::string& a : c.args) args.push_back(a[0] == '@' ? DataPath(a.substr(1)) : a);
  EXPECT_EQ(Run(args), 1);
  EXPECT_TRUE(Printed(c.message)) << c.name;
  EXPECT_FALSE(Value_GameRunning());
  EXPECT_EQ(Run_StartCount(), 0) << "a failed load never starts the game";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StartupFailureTest,
    ::testing::Values(
        FailureCase{"NoDataFile", {"-headless"}, "No game data file"},
        FailureCase{"MissingFile", {"-game", "@does_not_exist.win", "-headless"},
                    "Unable to find game!!"},
        FailureCase{"Truncated", {"-game", "@truncated.win", "-headless"}, "Failed to load the game"},
        FailureCase{"SizeOffByOne", {"-game", "@off_by_one.win", "-headless"},
                    "unexpected size"}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

TEST_F(StartupTest, AnUnhandledScriptErrorAtStartUpEndsTheRunNotTheProcess) {
  // sprite_get_height of a sprite the game does not have: its runtime error
  // (an invalid sprite reference) escapes the global-init code and reaches
  // the unhandled-exception path.
  const std::string listing =
      "push.d 99\nconv.d.v\ncall.i sprite_get_height 1\npopz.v\ncall.i game_end 0\npopz.v\nexit.i\n";
  const std::string path = DataPath("unhandled.win");
  WriteFile(path, gamekit::BuildMinimalGame(listing).bytes);
  EXPECT_EQ(Run({"-game", path, "-headless"}), 1);
  EXPECT_TRUE(Vesker_LastRunReport().ended_by_request);
  EXPECT_TRUE(Printed("sprite_get_height argument 1 invalid reference to (sprite)"));
}

TEST_F(StartupTest, ExitRestartsWithTheSecondGameInTheSameProcess) {
  const std::string first = WriteGame("first.win", "first game here", true);
  const std::string second = WriteGame("second.win", "second game here", true, 4);
  EXPECT_EQ(Run({"-game", first, "-exit", second, "-headless"}), 4);
  EXPECT_EQ(Vesker_LastRunReport().cycles, 2);
  EXPECT_TRUE(Printed("first game here"));
  EXPECT_TRUE(Printed("second game here"));
}

TEST_F(StartupTest, TheEngineStartsAndStopsRepeatedlyInOneProcess) {
  const std::string game = WriteGame("again.win", "once more", true);
  for (int i = 0; i < 3; ++i) {
    Lines().clear();
    EXPECT_EQ(Run({"-game", game, "-headless"}), 0) << i;
    EXPECT_TRUE(Printed("once more")) << i;
    Vesker_ResetEngine();
    Console_SetOutputCallback(CollectLine);
  }
}

// ---- As a process ------------------------------------------------------------

class VeskerProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (VeskerBinary().empty()) ENGINE_NEEDS() << "set VESKER_BIN to the vesker binary to run the process tests";
  }
};

TEST_F(VeskerProcessTest, HeadlessRunOfAGamekitFileExitsZero) {
  const std::string game = WriteGame("process.win", "process says hello", true);
  const ProcessResult r = RunVesker({"-game", game, "-headless"});
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_NE(r.output.find("process says hello"), std::string::npos) << r.output;
}

// The window and controller library, GL's entry points, the zip library,
// the shader translators and the HTTP transfer library are opened at their
// first use: a headless run loads none of them (nor the libraries they
// bring).
TEST_F(VeskerProcessTest, AHeadlessRunLoadsNoLibraryItDoesNotCall) {
  const std::string game = WriteGame("process_libraries.win", "library check", true);
  const std::filesystem::path log_dir = DataPath("process_libraries_log");
  std::filesystem::remove_all(log_dir);
  std::filesystem::create_directories(log_dir);
  VeskerRunLimits limits;
  limits.environment = "LD_DEBUG=files LD_DEBUG_OUTPUT='" + (log_dir / "ld").string() + "'";
  const ProcessResult r = RunVesker({"-game", game, "-headless"}, limits);
  EXPECT_EQ(r.exit_code, 0) << r.output;
  std::string log;  // one file per process: ld.<pid>
  for (const auto& entry : std::filesystem::directory_iterator(log_dir)) {
    std::ifstream in(entry.path());
    log.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  ASSERT_NE(log.find("libc.so.6"), std::string::npos) << "no loader log";
  for (const char* library :
       {"libSDL2", "libepoxy", "libzip", "libvkd3d-shader", "libspirv-cross", "libX11", "libpulse", "libcrypto",
        "libcurl"}) {
    EXPECT_EQ(log.find(library), std::string::npos) << library << " was loaded";
  }
}

TEST_F(VeskerProcessTest, WithoutHeadlessTheLoopRunsUntilTheGameEnds) {
  const std::string game = WriteGame("process_loop.win", "looping process", true);
  const ProcessResult r = RunVesker({"-game", game});
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_NE(r.output.find("Entering main loop."), std::string::npos) << r.output;
}

TEST_F(VeskerProcessTest, NoDataFileExitsOneWithAMessage) {
  const ProcessResult r = RunVesker({"-headless"});
  EXPECT_EQ(r.exit_code, 1) << r.output;
  EXPECT_NE(r.output.find("No game data file"), std::string::npos) << r.output;
}

TEST_F(VeskerProcessTest, ACorruptFileExitsOneWithTheLoadersMessage) {
  std::vector<uint8_t> bytes = gamekit::BuildMinimalGame().bytes;
  bytes.resize(bytes.size() - 3);
  const std::string path = DataPath("process_corrupt.win");
  WriteFile(path, bytes);
  const ProcessResult r = RunVesker({"-game", path, "-headless"});
  EXPECT_EQ(r.exit_code, 1) << r.output;
  EXPECT_NE(r.output.find("unexpected size"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("Failed to load the game"), std::string::npos) << r.output;
}

TEST_F(VeskerProcessTest, ExitRunsASecondGame) {
  const std::string first = WriteGame("process_first.win", "process first", true);
  const std::string second = WriteGame("process_second.win", "process second", true, 2);
  const ProcessResult r = RunVesker({"-game", first, "-exit", second, "-headless"});
  EXPECT_EQ(r.exit_code, 2) << r.output;
  const size_t a = r.output.find("process first");
  const size_t b = r.output.find("process second");
  ASSERT_NE(a, std::string::npos) << r.output;
  ASSERT_NE(b, std::string::npos) << r.output;
  EXPECT_LT(a, b);
}

}  // namespace

namespace {

// The "@" files of the game's own folder move at start-up; those of the folder
// the program was started from stay where they are.
TEST_F(StartupTest, AtFilesMoveOnlyInTheGamesOwnFolder) {
  namespace fs = std::filesystem;
  const fs::path game_dir = fs::path(DataPath("at_game"));
  const fs::path cwd_dir = fs::path(DataPath("at_cwd"));
  fs::remove_all(game_dir);
  fs::remove_all(cwd_dir);
  fs::create_directories(game_dir);
  fs::create_directories(cwd_dir);
  WriteFile((game_dir / "saves@slot1.txt").string(), {'a'});
  WriteFile((cwd_dir / "saves@slot2.txt").string(), {'b'});
  const std::string game = WriteGame("at_game/data.win", "at files", false);
  const fs::path previous = fs::current_path();
  fs::current_path(cwd_dir);
  const int code = Run({"-game", game, "-headless"});
  fs::current_path(previous);
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(fs::exists(game_dir / "saves" / "slot1.txt"));
  EXPECT_FALSE(fs::exists(game_dir / "saves@slot1.txt"));
  EXPECT_TRUE(fs::exists(cwd_dir / "saves@slot2.txt"));
  EXPECT_FALSE(fs::exists(cwd_dir / "saves"));
}

}  // namespace
