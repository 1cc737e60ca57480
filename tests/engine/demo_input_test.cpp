// The bundled demo game's player under input: the arrow keys through a
// "-playback" raw frame log (one written here, and one the engine recorded
// with "-record" while the message handlers were fed key presses), and the
// left stick of a scripted game controller. The summary's "player:" lines
// say where the player is each second.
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

namespace demo_input_test {

constexpr int32_t kVkLeft = 37;
constexpr int32_t kVkUp = 38;
constexpr int32_t kVkRight = 39;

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

// The key held in frame f (1-based) of a script, 0 for none.
using KeyScript = int32_t (*)(int32_t frame);

// Right for frames 1-59, up for 60-89, nothing, then left for 130-149
// (in the second room).
int32_t ArrowScript(int32_t f) {
  if (f >= 1 && f <= 59) return kVkRight;
  if (f >= 60 && f <= 89) return kVkUp;
  if (f >= 130 && f <= 149) return kVkLeft;
  return 0;
}

// A raw frame log of the script: each frame's state as the live poll would
// leave it with that one key held.
void WriteArrowLog(const std::string& path, int32_t frames) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  int32_t held_before = 0;
  for (int32_t frame = 1; frame <= frames; ++frame) {
    InputState s;
    const int32_t key = ArrowScript(frame);
    if (key != 0) {
      s.key_down[key] = 1;
      s.current_key = key;
      if (key != held_before) s.key_pressed[key] = 1;
    }
    if (held_before != 0 && held_before != key) s.key_released[held_before] = 1;
    s.last_key = key != 0 ? key : held_before;
    held_before = key;
    uint8_t bytes[kRawFrameSize];
    RawFrameLog_Encode(s, bytes);
    ASSERT_EQ(std::fwrite(bytes, 1, kRawFrameSize, f), kRawFrameSize);
  }
  std::fclose(f);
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
  WriteArrowLog(log, 200);
  VeskerRunOptions options;
  options.after_turn = PressLeftEveryTurn;
  EXPECT_EQ(Run({"-game", game, "-playback", log}, options), 0);
  EXPECT_EQ(PlayerLines(DemoInputOutput()), kArrowPlayerLines) << DemoInputOutput();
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
  const int32_t next = ArrowScript(++feed->turn + 1);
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

// The left stick of gamepad 0, from a scripted controller: fully right for
// frames 2-31, fully up for 32-51 (the pad is plugged in after the first
// turn, as a device change would announce it).
struct StickFeed {
  input::FakeControllerBackend* backend = nullptr;
  int32_t turn = 0;
};
void FeedStick(void* user) {
  auto* feed = static_cast<StickFeed*>(user);
  const int32_t next = ++feed->turn + 1;
  if (feed->turn == 1) {
    feed->backend->users[0].answers = true;
    XInput_Load();
    Gamepad_Rescan();
  }
  XInputPadState& s = feed->backend->users[0].state;
  s.thumb_lx = next >= 2 && next <= 31 ? 32767 : 0;
  s.thumb_ly = next >= 32 && next <= 51 ? 32767 : 0;
}

TEST_F(DemoInputTest, TheLeftStickMovesThePlayer) {
  const std::string game = BuildDemoForInput("demo_input_stick.win");
  pal::NullWindowSystem windows;
  GameWindow_SetSystem(&windows);
  auto backend = std::make_unique<input::FakeControllerBackend>();
  StickFeed feed;
  feed.backend = backend.get();
  Gamepad_SetBackend(std::move(backend));
  VeskerRunOptions options;
  options.after_turn = FeedStick;
  options.user = &feed;
  EXPECT_EQ(Run({"-game", game}, options), 0);
  // 30 frames right, 20 up, at 4 pixels a frame at full deflection.
  EXPECT_EQ(PlayerLines(DemoInputOutput()),
            (std::vector<std::string>{"player: second 1 at 440,160", "player: second 2 at 440,160",
                                      "player: second 3 at 440,160"}))
      << DemoInputOutput();
  Gamepad_SetBackend(nullptr);
  GameWindow_Reset(true);
  GameWindow_SetSystem(nullptr);
}

}  // namespace demo_input_test
