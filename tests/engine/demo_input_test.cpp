// The bundled demo game's player under input: the arrow keys through a
// "-playback" raw frame log (one written here, and one the engine recorded
// with "-record" while the message handlers were fed key presses), and the
// left stick and the d-pad of a scripted game controller. The summary's
// "player:" lines say where the player is each second. With a display the
// demo plays on in its first room until Escape.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/console.h"
#include "engine/vesker_main.h"
#include "engine/vesker_startup.h"
#include "gamekit/game_builder.h"
#include "gamekit/game_description.h"
#include "gfx/game_window.h"
#include "input/gamepad.h"
#include "input/gamepad_backend.h"
#include "input/input_recording.h"
#include "input/input_state.h"
#include "pal/clock.h"
#include "pal/window_system.h"
#include "support/output_lines.h"
#include "support/raw_key_log.h"
#include "support/scoped_env.h"
#include "support/scoped_save_area.h"

namespace demo_input_test {

constexpr int32_t kVkEscape = 27;
constexpr int32_t kVkLeft = 37;
constexpr int32_t kVkUp = 38;
constexpr int32_t kVkRight = 39;
constexpr int32_t kVkDown = 40;

std::string& DemoInputOutput() {
  static std::string text;
  return text;
}
void CollectDemoInputLine(const char* text) {
  DemoInputOutput() += text;
  if (DemoInputOutput().empty() || DemoInputOutput().back() != '\n') DemoInputOutput() += '\n';
}

// The lines starting with "player:", in order.
std::vector<std::string> PlayerLines(const std::string& output) { return OutputLinesStartingWith(output, "player:"); }

std::string DemoInputPath(const std::string& name) { return std::string(ENGINE_TEST_DATA_DIR) + "/" + name; }

std::string BuildDemoForInput(const std::string& name) {
  const gamekit::BuiltGame game = gamekit::BuildGame(gamekit::LoadGameDescription(ENGINE_DEMO_DIR));
  const std::string path = DemoInputPath(name);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(game.bytes.data()), static_cast<std::streamsize>(game.bytes.size()));
  return path;
}

// Right for frames 1-59, up for 60-89, nothing, then left for 130-149
// (in the second room).
std::vector<int32_t> ArrowScript(int32_t f) {
  if (f >= 1 && f <= 59) return {kVkRight};
  if (f >= 60 && f <= 89) return {kVkUp};
  if (f >= 130 && f <= 149) return {kVkLeft};
  return {};
}

// Left and down together for frames 1-100.
std::vector<int32_t> DiagonalScript(int32_t f) {
  if (f >= 1 && f <= 100) return {kVkLeft, kVkDown};
  return {};
}

class DemoInputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Vesker_ResetEngine();
    DemoInputOutput().clear();
    Console_SetOutputCallback(CollectDemoInputLine);
  }
  void TearDown() override {
    Vesker_ResetEngine();
    Gamepad_SetBackend(nullptr);
    GameWindow_Reset(true);
    GameWindow_SetSystem(nullptr);
    Console_SetOutputCallback(nullptr);
    for (const std::string& p : removes_) std::remove(p.c_str());
  }

  int Run(std::vector<std::string> args, const VeskerRunOptions& options = VeskerRunOptions{}) {
    args.insert(args.begin(), "vesker");
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    return Vesker_Run(static_cast<int>(argv.size()), argv.data(), options);
  }
  std::string Temp(const std::string& name) {
    removes_.push_back(DemoInputPath(name));
    return removes_.back();
  }

  // The timed run, unless a test says there is a display.
  ScopedEnvironmentVariable no_display_{"DISPLAY", nullptr};
  // Its own save area: the timed run saves, loads and deletes a file there.
  ScopedSaveArea save_area_;
  pal::FakeClock clock_{1000000};
  pal::ScopedClock scoped_clock_{&clock_};
  std::vector<std::string> removes_;
};

// The summary runs in the alarm of frames 60, 120 and 180, after the Begin
// Step and before the Step of its frame: it sees the moves of the frames
// before it. Frame 120 asks for the second room, which ends its update
// after the alarms, so frame 120 moves nothing.
//   second 1: frames 1-59 right   -> 320 + 236 = 556, 240
//   second 2: frames 60-89 up     -> 556, 240 - 120 = 120
//   second 3: frames 130-149 left -> 556 - 80 = 476, 120
const std::vector<std::string> kArrowPlayerLines = {
    "player: second 1 at 556,240",
    "player: second 2 at 556,120",
    "player: second 3 at 476,120",
};

// Live key presses fed in while the log plays: the log alone counts.
void PressLeftEveryTurn(void*) {
  IO_OnKeyDown(kVkLeft, false);
}

TEST_F(DemoInputTest, APlaybackLogMovesThePlayerAndLiveKeysAreIgnored) {
  const std::string game = BuildDemoForInput("demo_input_playback.win");
  const std::string log = Temp("demo_arrows.log");
  ASSERT_TRUE(RawKeyLog_Write(log, ArrowScript, 200));
  VeskerRunOptions options;
  options.after_turn = PressLeftEveryTurn;
  EXPECT_EQ(Run({"-game", game, "-playback", log}, options), 0);
  EXPECT_EQ(PlayerLines(DemoInputOutput()), kArrowPlayerLines) << DemoInputOutput();
}

// Two keys held together move the player both ways at once; its 24 x 24
// box (origin in the middle) stops at the room's edge (x 12), and the
// second room (640 x 480) takes it in where it was and keeps its box inside
// (y 468). Frames 1-59 move it 236 left and down (84, 476); frames 60-100
// another 164 down (to 640) but only 72 left.
TEST_F(DemoInputTest, HeldKeysTogetherMoveThePlayerDiagonallyAndTheRoomsEdgeStopsIt) {
  const std::string game = BuildDemoForInput("demo_input_diagonal.win");
  const std::string log = Temp("demo_diagonal.log");
  ASSERT_TRUE(RawKeyLog_Write(log, DiagonalScript, 200));
  EXPECT_EQ(Run({"-game", game, "-playback", log}), 0);
  EXPECT_EQ(PlayerLines(DemoInputOutput()), (std::vector<std::string>{"player: second 1 at 84,476",
                                                                      "player: second 2 at 12,640",
                                                                      "player: second 3 at 12,468"}))
      << DemoInputOutput();
}

// The same key script fed to the message handlers (as the window's message
// handling calls them) while "-record" writes the raw frame log.
struct KeyFeed {
  int32_t turn = 0;
  int32_t held = 0;
};
void FeedArrowKeys(void* user) {
  auto* feed = static_cast<KeyFeed*>(user);
  // After turn t the messages for frame t + 1 arrive.
  const std::vector<int32_t> keys = ArrowScript(++feed->turn + 1);
  const int32_t next = keys.empty() ? 0 : keys.front();
  if (next == feed->held) return;
  if (feed->held != 0) IO_OnKeyUp(feed->held);
  if (next != 0) IO_OnKeyDown(next, false);
  feed->held = next;
}

TEST_F(DemoInputTest, ARecordedLogPlaysTheSameRunBack) {
  const std::string game = BuildDemoForInput("demo_input_record.win");
  const std::string log = Temp("demo_recorded.log");
  KeyFeed feed;
  VeskerRunOptions options;
  options.after_turn = FeedArrowKeys;
  options.user = &feed;
  ASSERT_EQ(Run({"-game", game, "-record", log}, options), 0);
  // The first key arrives after the first turn: the player moves right
  // in frames 2-59, one frame less than the script says.
  const std::vector<std::string> recorded = PlayerLines(DemoInputOutput());
  EXPECT_EQ(recorded, (std::vector<std::string>{"player: second 1 at 552,240", "player: second 2 at 552,120",
                                                "player: second 3 at 472,120"}))
      << DemoInputOutput();
  // One frame image a frame of the run.
  EXPECT_EQ(std::filesystem::file_size(log) % kRawFrameSize, 0u);
  EXPECT_GE(std::filesystem::file_size(log) / kRawFrameSize, 180u);

  Vesker_ResetEngine();
  DemoInputOutput().clear();
  Console_SetOutputCallback(CollectDemoInputLine);
  EXPECT_EQ(Run({"-game", game, "-playback", log}), 0);
  EXPECT_EQ(PlayerLines(DemoInputOutput()), recorded) << DemoInputOutput();
}

// Gamepad 0 from a scripted controller, plugged in after the first turn
// (as a device change would announce it); `state` sets its state for a
// frame.
struct PadFeed {
  input::FakeControllerBackend* backend = nullptr;
  void (*state)(int32_t frame, XInputPadState* s) = nullptr;
  int32_t turn = 0;
};
void FeedPad(void* user) {
  auto* feed = static_cast<PadFeed*>(user);
  const int32_t next = ++feed->turn + 1;
  if (feed->turn == 1) {
    feed->backend->users[0].answers = true;
    XInput_Load();
    Gamepad_Rescan();
  }
  feed->state(next, &feed->backend->users[0].state);
}

// The left stick fully right for frames 2-31, fully up for 32-51.
void StickRightThenUp(int32_t f, XInputPadState* s) {
  s->thumb_lx = f >= 2 && f <= 31 ? 32767 : 0;
  s->thumb_ly = f >= 32 && f <= 51 ? 32767 : 0;
}
// The d-pad left for frames 2-31, down for 32-51.
void PadLeftThenDown(int32_t f, XInputPadState* s) {
  s->buttons = f >= 2 && f <= 31 ? kXInputDpadLeft : f >= 32 && f <= 51 ? kXInputDpadDown : 0;
}

TEST_F(DemoInputTest, TheLeftStickAndTheDpadMoveThePlayer) {
  struct Case {
    const char* what;
    void (*state)(int32_t frame, XInputPadState* s);
    const char* where;  // after 30 frames one way and 20 the other, 4 pixels a frame
  };
  for (const Case& c : {Case{"left stick", StickRightThenUp, "440,160"}, Case{"d-pad", PadLeftThenDown, "200,320"}}) {
    SCOPED_TRACE(c.what);
    Vesker_ResetEngine();
    DemoInputOutput().clear();
    Console_SetOutputCallback(CollectDemoInputLine);
    const std::string game = BuildDemoForInput("demo_input_pad.win");
    pal::NullWindowSystem windows;
    GameWindow_SetSystem(&windows);
    auto backend = std::make_unique<input::FakeControllerBackend>();
    PadFeed feed;
    feed.backend = backend.get();
    feed.state = c.state;
    Gamepad_SetBackend(std::move(backend));
    VeskerRunOptions options;
    options.after_turn = FeedPad;
    options.user = &feed;
    EXPECT_EQ(Run({"-game", game}, options), 0);
    const std::string at = c.where;
    EXPECT_EQ(PlayerLines(DemoInputOutput()),
              (std::vector<std::string>{"player: second 1 at " + at, "player: second 2 at " + at,
                                        "player: second 3 at " + at}))
        << DemoInputOutput();
    Gamepad_SetBackend(nullptr);
    GameWindow_Reset(true);
    GameWindow_SetSystem(nullptr);
  }
}

// With a display the demo neither changes rooms nor saves: it plays on in
// the first room, a summary each second, until Escape is pressed (here in
// frame 250, after the summary of second 4).
void PressEscapeAtFrame250(void* user) {
  auto* turn = static_cast<int32_t*>(user);
  // After turn t the messages for frame t + 1 arrive.
  if (++*turn + 1 == 250) IO_OnKeyDown(kVkEscape, false);
}

TEST_F(DemoInputTest, WithADisplayItPlaysOnInTheFirstRoomUntilEscape) {
  const std::string game = BuildDemoForInput("demo_input_play.win");
  ScopedEnvironmentVariable display("DISPLAY", ":4242");
  int32_t turn = 0;
  VeskerRunOptions options;
  options.after_turn = PressEscapeAtFrame250;
  options.user = &turn;
  EXPECT_EQ(Run({"-game", game}, options), 0);
  const std::string& out = DemoInputOutput();
  EXPECT_NE(out.find("Gamekit demo: in a window until Escape"), std::string::npos) << out;
  const std::vector<std::string> seconds = OutputLinesStartingWith(out, "demo: second");
  EXPECT_EQ(seconds, (std::vector<std::string>{"demo: second 1: frame 60, ref room 0, 6 instances",
                                               "demo: second 2: frame 120, ref room 0, 6 instances",
                                               "demo: second 3: frame 180, ref room 0, 6 instances",
                                               "demo: second 4: frame 240, ref room 0, 6 instances"}))
      << out;
  EXPECT_EQ(out.find("demo: saved the game"), std::string::npos) << out;
  EXPECT_EQ(OutputLinesStartingWith(out, "demo: game end"),
            (std::vector<std::string>{"demo: game end after 250 frames in 1 rooms"}))
      << out;
}

}  // namespace demo_input_test
