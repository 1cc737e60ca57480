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

// Adds the listing, ended, as the code block "<prefix><index>"; gives its index.
int32_t AddCode(gamekit::GameDesc* desc, const std::string& prefix, const std::string& listing) {
  gamekit::CodeBlockDesc block;
  block.name = prefix + std::to_string(desc->code.size());
  block.listing = listing + "exit.i\n";
  desc->code.push_back(block);
  return static_cast<int32_t>(desc->code.size() - 1);
}

// Writes the game, the object its only one and one instance of it in its only
// room, as the file of the test data folder; gives the file's path.
std::string WriteOneObjectGame(gamekit::GameDesc* desc, const gamekit::ObjectDesc& object, const std::string& file) {
  desc->objects.push_back(object);
  gamekit::RoomDesc room;
  room.name = "room0";
  gamekit::RoomInstanceDesc instance;
  instance.object_index = 0;
  instance.instance_id = 100001;
  room.instances.push_back(instance);
  desc->rooms.push_back(room);
  desc->header.room_order = {0};
  desc->header.last_instance_id = 100002;
  const std::vector<uint8_t> bytes = gamekit::BuildGame(*desc).bytes;
  const std::string path = std::string(ENGINE_TEST_DATA_DIR) + "/" + file;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return path;
}

// One object in one 640 x 480 room: its step prints the keyboard and mouse
// variables every frame, its mouse and key events
// say that they ran, and Escape ends the game.
std::string WriteProbeGame() {
  gamekit::GameDesc desc;
  desc.header.game_name = "input_probe";
  const auto code = [&desc](const std::string& listing) { return AddCode(&desc, "gml_probe_", listing); };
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
  return WriteOneObjectGame(&desc, probe, "input_probe.win");
}

// Pushes the numbers (last first, as texts the assembler reads: "nan" and
// "inf" included) and calls the function, dropping its answer.
std::string CallAndDrop(const std::string& function, const std::vector<std::string>& args) {
  std::string listing;
  for (auto it = args.rbegin(); it != args.rend(); ++it) listing += "push.d " + *it + "\nconv.d.v\n";
  return listing + "call.i " + function + " " + std::to_string(args.size()) + "\npopz.v\n";
}

// Prints "@<text> " followed by the answer of a call without arguments.
std::string Say(const std::string& text, const std::string& answer_listing) {
  return "push.s \"@" + text + " \"\nconv.s.v\n" + answer_listing + "call.i string 1\nadd.v.v\n" +
         "call.i show_debug_message 1\npopz.v\n";
}

// One object in one room. Its create event hands the window and display
// built-ins sizes, places, pointer positions and limits at and past the
// ends of the integer range, NaN and infinities, and a caption of 100000
// characters (the last size asked for is one pixel high, so the window never
// gets a back buffer of the largest size); a first alarm, once the window has
// had frames to take them, asks for 320 x 240; a second prints what the
// window then reports and ends the game.
std::string WriteHostileWindowGame() {
  gamekit::GameDesc desc;
  desc.header.game_name = "window_probe";
  const auto code = [&desc](const std::string& listing) { return AddCode(&desc, "gml_window_", listing); };
  const auto alarm = [](int32_t index, int32_t frames) {
    return "push.i.e " + std::to_string(frames) + "\nconv.i.v\npush.i.e " + std::to_string(index) +
           "\npop.v.v self.alarm[]\n";
  };
  const std::string big = "2147483647", low = "-2147483648";
  std::string create;
  for (const std::vector<std::string>& size :
       std::vector<std::vector<std::string>>{{big, big}, {"0", "0"}, {"-5", "-7"}, {"nan", "nan"},
                                             {"inf", "-inf"}, {"1e300", "4294967296"}, {big, "1"}}) {
    create += CallAndDrop("window_set_size", size);
  }
  for (const std::vector<std::string>& place :
       std::vector<std::vector<std::string>>{{low, big}, {big, low}, {"nan", "inf"}, {"-1e300", "1e300"}}) {
    create += CallAndDrop("window_set_position", place);
  }
  create += CallAndDrop("window_set_rectangle", {big, low, big, "1"}) + CallAndDrop("window_center", {});
  for (const char* pointer : {"window_mouse_set", "display_mouse_set"}) {
    create += CallAndDrop(pointer, {big, low}) + CallAndDrop(pointer, {"nan", "-inf"});
  }
  for (const char* limit : {"window_set_min_width", "window_set_min_height", "window_set_max_width",
                            "window_set_max_height"}) {
    create += CallAndDrop(limit, {big});
  }
  create += CallAndDrop("window_set_max_width", {"0"}) + CallAndDrop("window_set_max_height", {"-1"});
  create += CallAndDrop("display_set_gui_size", {"0", "0"}) + CallAndDrop("display_set_gui_size", {"nan", big});
  create += CallAndDrop("display_set_gui_maximise", {"nan", "inf", "-inf", "nan"});
  create += CallAndDrop("display_set_gui_maximize", {"0", "0"});
  create += "push.d 100000\nconv.d.v\npush.s \"x\"\nconv.s.v\ncall.i string_repeat 2\n"
            "call.i window_set_caption 1\npopz.v\n";
  create += alarm(0, 20) + alarm(1, 45);
  const std::string settle = CallAndDrop("window_set_min_width", {"-1"}) +
                             CallAndDrop("window_set_min_height", {"-1"}) +
                             CallAndDrop("window_set_max_width", {"-1"}) +
                             CallAndDrop("window_set_max_height", {"-1"}) +
                             CallAndDrop("window_set_size", {"320", "240"});
  const std::string report = Say("width", "call.i window_get_width 0\n") +
                             Say("height", "call.i window_get_height 0\n") +
                             Say("caption", "call.i window_get_caption 0\ncall.i string_length 1\n") +
                             Say("gui", "call.i display_get_gui_width 0\n") + "call.i game_end 0\npopz.v\n";
  gamekit::ObjectDesc probe;
  probe.name = "obj_window";
  probe.events.push_back({0, 0, code(create)});
  probe.events.push_back({2, 0, code(settle)});
  probe.events.push_back({2, 1, code(report)});
  return WriteOneObjectGame(&desc, probe, "window_probe.win");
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

// Sizes, places and limits no window can take leave the window working: the
// game runs its frames, a later ordinary size is taken, the long caption is
// kept whole, and the game ends normally.
TEST(InputWindowTest, WindowBuiltInsTakeSizesAndPlacesOutOfRange) {
  if (VeskerBinary().empty()) ENGINE_NEEDS() << "set VESKER_BIN to the vesker binary";
  XvfbServer server;
  if (!server.Running()) ENGINE_NEEDS() << "no Xvfb";
  const std::string game = WriteHostileWindowGame();
  VeskerRunLimits limits;
  limits.timeout_seconds = 90;
  limits.leaks_checked = false;
  const ProcessResult run = RunVesker({"-game", game}, limits);
  const std::string& output = run.output;
  EXPECT_EQ(run.exit_code, 0) << output;
  EXPECT_TRUE(OutputHas(output, "@width 320")) << output;
  EXPECT_TRUE(OutputHas(output, "@height 240")) << output;
  EXPECT_TRUE(OutputHas(output, "@caption 100000")) << output;
  EXPECT_FALSE(OutputHas(output, "runtime error")) << output;
  EXPECT_FALSE(OutputHas(output, "Unable to find function")) << output;
}

}  // namespace
