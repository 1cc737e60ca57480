// Real input into a running game: `vesker -game F` opens its window under a
// private X server, xdotool moves the pointer, presses keys and buttons and
// turns the wheel, and the game's events and built-in variables report what
// reached them.
#include <gtest/gtest.h>
#include "support/test_needs.h"

#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "gamekit/game_builder.h"
#include "support/vesker_process.h"
#include "support/xvfb_server.h"

namespace {

// A listing that prints "@<text>" followed by the values of the built-in
// variables, separated by spaces.
std::string PrintBuiltins(const std::string& text, const std::vector<std::string>& vars) {
  std::string listing = "push.s \"@" + text + "\"\nconv.s.v\n";
  for (const std::string& var : vars) {
    listing += "push.s \" \"\nconv.s.v\nadd.v.v\n";
    listing += "push.v builtin." + var + "\ncall.i string 1\nadd.v.v\n";
  }
  return listing + "call.i show_debug_message 1\npopz.v\n";
}

// One object in one 640 x 480 room: its step prints the keyboard and mouse
// variables every frame, its mouse and key events
// say that they ran, and Escape ends the game.
std::string WriteProbeGame() {
  gamekit::GameDesc desc;
  desc.header.game_name = "input_probe";
  const auto code = [&desc](const std::string& listing) {
    gamekit::CodeBlockDesc block;
    block.name = "gml_probe_" + std::to_string(desc.code.size());
    block.listing = listing + "exit.i\n";
    desc.code.push_back(block);
    return static_cast<int32_t>(desc.code.size() - 1);
  };
  gamekit::ObjectDesc probe;
  probe.name = "obj_probe";
  const std::string state = PrintBuiltins("state", {"keyboard_key", "mouse_x", "mouse_y", "mouse_button"});
  probe.events.push_back({3, 0, code(state)});
  probe.events.push_back({9, 'A', code(PrintBuiltins("press A", {"keyboard_lastkey"}))});
  probe.events.push_back({10, 'B', code(PrintBuiltins("release B", {}))});
  probe.events.push_back({6, 53, code(PrintBuiltins("left pressed", {"mouse_x", "mouse_y"}))});
  probe.events.push_back({6, 56, code(PrintBuiltins("left released", {}))});
  probe.events.push_back({6, 60, code(PrintBuiltins("wheel up", {}))});
  probe.events.push_back({6, 61, code(PrintBuiltins("wheel down", {}))});
  probe.events.push_back({9, 27, code("call.i game_end 0\npopz.v\n")});
  desc.objects.push_back(probe);
  gamekit::RoomDesc room;
  room.name = "room0";
  gamekit::RoomInstanceDesc instance;
  instance.object_index = 0;
  instance.instance_id = 100001;
  room.instances.push_back(instance);
  desc.rooms.push_back(room);
  desc.header.room_order = {0};
  desc.header.last_instance_id = 100002;
  const std::vector<uint8_t> bytes = gamekit::BuildGame(desc).bytes;
  const std::string path = std::string(ENGINE_TEST_DATA_DIR) + "/input_probe.win";
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return path;
}

bool OutputHas(const std::string& output, const std::string& line) { return output.find(line) != std::string::npos; }

TEST(InputWindowTest, KeysPointerButtonsAndWheelReachTheGame) {
  if (VeskerBinary().empty()) ENGINE_NEEDS() << "set VESKER_BIN to the vesker binary";
  XvfbServer server;
  if (!server.Running()) ENGINE_NEEDS() << "no Xvfb";
  if (std::system("command -v xdotool >/dev/null 2>&1") != 0) ENGINE_NEEDS() << "no xdotool";
  const std::string game = WriteProbeGame();
  // xdotool waits for the window, focuses it, then drives it with pauses so
  // that each step lands in frames of its own. The first pause is long: the
  // frames after the window first shows can be slow on a loaded machine, and
  // two keys that arrive in one frame make the first key's press event
  // read the second as the last key. The run is limited in case
  // the window never comes; the display driver's exit-time allocations are
  // left out of the leak check of this child (as the windowed run does).
  const std::string script =
      "xdotool search --sync --onlyvisible --classname vesker windowfocus --sync %1 "
      "mousemove --window %1 50 60 sleep 1.5 "
      "key a sleep 0.3 "
      "keydown b sleep 0.5 keyup b sleep 0.3 "
      "mousemove --window %1 70 80 sleep 0.3 "
      "mousedown 1 sleep 0.5 mouseup 1 sleep 0.3 "
      "click 4 sleep 0.3 click 5 sleep 0.3 "
      "key Escape";
  VeskerRunLimits limits;
  limits.timeout_seconds = 90;
  limits.leaks_checked = false;
  const ProcessResult run = RunVesker({"-game", game}, limits, script);
  const std::string& output = run.output;
  EXPECT_EQ(run.exit_code, 0) << "Escape ends the game\n" << output;
  EXPECT_TRUE(OutputHas(output, "@press A 65")) << output;
  EXPECT_TRUE(OutputHas(output, "@state 66 50 60 0")) << "b held over the pointer's first place\n" << output;
  EXPECT_TRUE(OutputHas(output, "@release B")) << output;
  EXPECT_TRUE(OutputHas(output, "@left pressed 70 80")) << output;
  EXPECT_TRUE(OutputHas(output, "@state 0 70 80 1")) << "the left button held\n" << output;
  EXPECT_TRUE(OutputHas(output, "@left released")) << output;
  EXPECT_TRUE(OutputHas(output, "@wheel up")) << output;
  EXPECT_TRUE(OutputHas(output, "@wheel down")) << output;
  EXPECT_FALSE(OutputHas(output, "@state 27")) << "the game ended on Escape's press\n" << output;
}

}  // namespace
