// The debug overlay over the bundled demo in a real window (a private X
// server, llvmpipe): a game that calls show_debug_overlay(true) shows the
// overlay's menu bar across the window's top, with the engine's version in
// light text, while the rest of the scene is the demo's own (the hidden
// overlay's frame is tests/engine/demo_frame_test.cpp's, unchanged).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "gamekit/game_builder.h"
#include "gamekit/game_description.h"
#include "support/frame_image.h"
#include "support/raw_key_log.h"
#include "support/test_needs.h"
#include "support/vesker_process.h"
#include "support/window_frame.h"
#include "support/xvfb_server.h"

namespace demo_overlay_test {

std::string DataPath(const std::string& name) { return std::string(ENGINE_TEST_DATA_DIR) + "/" + name; }

std::string SourceText(const std::string& folder, const std::string& name) {
  std::ifstream in(std::string(ENGINE_TEST_SOURCE_DIR) + "/" + folder + "/" + name, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The demo with the frame test's freezer and an object that shows the
// overlay in its Create event.
std::string BuildDemoWithOverlay(bool overlay_object = true) {
  gamekit::GameDesc desc = gamekit::LoadGameDescription(ENGINE_DEMO_DIR);
  int32_t next_code = 0;
  for (const gamekit::CodeBlockDesc& block : desc.code) next_code += 1 + static_cast<int32_t>(block.entries.size());
  const struct {
    const char* name;
    const char* folder;
    const char* file;
  } blocks[] = {{"gml_Object_obj_freezer_Create_0", "demo_frame", "freezer_create.asm"},
                {"gml_Object_obj_freezer_Step_2", "demo_frame", "freezer_end_step.asm"},
                {"gml_Object_obj_overlay_Create_0", "demo_overlay", "overlay_create.asm"}};
  for (const auto& b : blocks) {
    gamekit::CodeBlockDesc block;
    block.name = b.name;
    block.listing = SourceText(b.folder, b.file);
    desc.code.push_back(block);
  }
  gamekit::ObjectDesc freezer;
  freezer.name = "obj_freezer";
  freezer.events = {{0, 0, next_code}, {3, 2, next_code + 1}};
  desc.objects.push_back(freezer);
  gamekit::ObjectDesc overlay;
  overlay.name = "obj_overlay";
  overlay.events = {{0, 0, next_code + 2}};
  desc.objects.push_back(overlay);
  gamekit::RoomDesc& first = desc.rooms.at(0);
  for (int32_t k = 0; k < (overlay_object ? 2 : 1); ++k) {
    gamekit::RoomInstanceDesc instance;
    instance.object_index = static_cast<int32_t>(desc.objects.size()) - 2 + k;
    instance.instance_id = 100099 + k;
    first.instances.push_back(instance);
    for (gamekit::RoomLayerDesc& layer : first.layers) {
      if (layer.type == gamekit::kLayerInstances) {
        layer.instance_ids.push_back(instance.instance_id);
        break;
      }
    }
  }
  const gamekit::BuiltGame game = gamekit::BuildGame(desc);
  const std::string path = DataPath(overlay_object ? "demo_overlay.win" : "demo_overlay_f1.win");
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(game.bytes.data()), static_cast<std::streamsize>(game.bytes.size()));
  return path;
}

// The menu bar's dark band across the top row, with the version text at its
// right (past the demo's own panel).
void ExpectMenuBar(const FrameImage& frame) {
  int dark = 0, light_right = 0;
  for (int x = 0; x < 640; ++x) {
    const FrameRgb p = frame.At(x, 1);
    if (p.r < 60 && p.g < 60 && p.b < 60 && p.r == p.g && p.g == p.b) ++dark;
    for (int y = 3; y < 16 && x >= 200; ++y) {
      const FrameRgb q = frame.At(x, y);
      light_right += q.r > 180 && q.g > 180 && q.b > 180 ? 1 : 0;
    }
  }
  EXPECT_GT(dark, 600) << "the menu bar's background across the top row";
  EXPECT_GT(light_right, 30) << "the version text at the bar's right";
}

std::vector<int32_t> PressF1(int32_t frame) {
  // F1 (112) held in frames 10 and 11: one press.
  if (frame == 10 || frame == 11) return {112};
  return {};
}

TEST(DemoOverlayTest, F1ShowsTheOverlayInTheDemo) {
  if (VeskerBinary().empty()) ENGINE_NEEDS() << "set VESKER_BIN to the vesker binary";
  if (std::system("command -v xdotool >/dev/null 2>&1 && command -v import >/dev/null 2>&1") != 0) {
    ENGINE_NEEDS() << "no xdotool or ImageMagick";
  }
  XvfbServer server("800x600x24");
  if (!server.Running()) ENGINE_NEEDS() << "no Xvfb";
  const std::string game = BuildDemoWithOverlay(false);
  const std::string log = DataPath("demo_overlay_f1.log");
  ASSERT_TRUE(RawKeyLog_Write(log, PressF1, 100));
  const std::string shot = DataPath("demo_overlay_f1.png");
  std::string output;
  ASSERT_TRUE(CaptureGameWindow({"-game", game, "-playback", log}, "--name 'Gamekit demo: frozen'", 90, 1, 120, shot,
                                &output))
      << output;
  std::remove(log.c_str());
  FrameImage frame;
  ASSERT_TRUE(FrameImage_Read(shot, &frame)) << "no capture at " << shot << "\n" << output;
  ExpectMenuBar(frame);
  if (!HasFailure()) std::remove(shot.c_str());
  std::remove(game.c_str());
}

TEST(DemoOverlayTest, TheShownOverlayDrawsItsMenuBarOverTheScene) {
  if (VeskerBinary().empty()) ENGINE_NEEDS() << "set VESKER_BIN to the vesker binary";
  if (std::system("command -v xdotool >/dev/null 2>&1 && command -v import >/dev/null 2>&1") != 0) {
    ENGINE_NEEDS() << "no xdotool or ImageMagick";
  }
  XvfbServer server("800x600x24");
  if (!server.Running()) ENGINE_NEEDS() << "no Xvfb";
  const std::string game = BuildDemoWithOverlay();
  const std::string shot = DataPath("demo_overlay_shot.png");
  std::string output;
  ASSERT_TRUE(CaptureGameWindow({"-game", game}, "--name 'Gamekit demo: frozen'", 90, 1, 120, shot, &output))
      << output;
  FrameImage frame;
  ASSERT_TRUE(FrameImage_Read(shot, &frame)) << "no capture at " << shot << "\n" << output;
  ASSERT_EQ(frame.width, 640);
  ASSERT_EQ(frame.height, 480);
  ExpectMenuBar(frame);
  if (!HasFailure()) std::remove(shot.c_str());
  std::remove(game.c_str());
}

// The Debug menu opened with the mouse and its Log item chosen open the
// console; a line typed there and Return run it (the console echoes the line
// as ">line" into the engine's output, and the built-in it names prints).
TEST(DemoOverlayTest, TheMenuOpensTheConsoleAndALineRuns) {
  if (VeskerBinary().empty()) ENGINE_NEEDS() << "set VESKER_BIN to the vesker binary";
  if (std::system("command -v xdotool >/dev/null 2>&1 && command -v import >/dev/null 2>&1") != 0) {
    ENGINE_NEEDS() << "no xdotool or ImageMagick";
  }
  XvfbServer server("800x600x24");
  if (!server.Running()) ENGINE_NEEDS() << "no Xvfb";
  const std::string game = BuildDemoWithOverlay(true);
  const std::string shot = DataPath("demo_overlay_console.png");
  std::remove(shot.c_str());
  // No window manager: windowfocus, not windowactivate. Each press is held
  // over a few frames so that a frame sees it down.
  const std::string hold = "sleep 0.3";
  const std::string driver =
      "{ w=$(timeout 90 xdotool search --sync --onlyvisible --name 'Gamekit demo: frozen' | head -n 1); "
      "[ -n \"$w\" ] && xdotool windowfocus \"$w\" && sleep 0.5 && "
      "xdotool mousemove --window \"$w\" 24 9 && " + hold + " && xdotool mousedown 1 && " + hold +
      " && xdotool mouseup 1 && sleep 0.5 && "
      "xdotool mousemove --window \"$w\" 30 50 && " + hold + " && xdotool mousedown 1 && " + hold +
      " && xdotool mouseup 1 && sleep 0.8 && "
      "xdotool type --delay 60 'show_debug_message hello' && sleep 0.3 && xdotool keydown Return && " + hold +
      " && xdotool keyup Return && sleep 0.8 && "
      "timeout 20 import -window \"$w\" '" + shot + "'; "
      "[ -n \"$w\" ] && xdotool windowfocus \"$w\" key alt+F4; }";
  VeskerRunLimits limits;
  limits.timeout_seconds = 150;
  limits.leaks_checked = false;
  const ProcessResult run = RunVesker({"-game", game}, limits, driver);
  EXPECT_EQ(run.exit_code, 0) << run.output;
  EXPECT_NE(run.output.find(">show_debug_message hello\n"), std::string::npos) << run.output;
  // The built-in ran through script_execute.
  EXPECT_NE(run.output.find("\nhello\n"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("ERROR : unknown command"), std::string::npos) << run.output;
  FrameImage frame;
  ASSERT_TRUE(FrameImage_Read(shot, &frame)) << "no capture at " << shot << "\n" << run.output;
  ExpectMenuBar(frame);
  if (!HasFailure()) std::remove(shot.c_str());
  std::remove(game.c_str());
}

// F1 shows the overlay with the demo's "Player" view; dragging its slider to
// the right end sets the player's step to the slider's maximum, which the
// player's Step tells once ("player: step N").
TEST(DemoOverlayTest, F1ShowsThePlayerViewAndItsSliderSetsTheStep) {
  if (VeskerBinary().empty()) ENGINE_NEEDS() << "set VESKER_BIN to the vesker binary";
  if (std::system("command -v xdotool >/dev/null 2>&1") != 0) ENGINE_NEEDS() << "no xdotool";
  XvfbServer server("800x600x24");
  if (!server.Running()) ENGINE_NEEDS() << "no Xvfb";
  const std::string game = BuildDemoWithOverlay(false);
  // No window manager: the pointer is moved into the window and the window
  // focused before the key; each press is held over a few frames. The
  // slider's handle (step 4 of 1-16) sits at (257, 360) in the view placed at
  // (20, 300); it is dragged past the slider's right end.
  const std::string hold = "sleep 0.3";
  const std::string driver =
      "{ w=$(timeout 90 xdotool search --sync --onlyvisible --name 'Gamekit demo: frozen' | head -n 1); "
      "[ -n \"$w\" ] && xdotool mousemove --window \"$w\" 300 200 && " + hold + " && xdotool windowfocus \"$w\" && " +
      hold + " && xdotool keydown F1 && sleep 0.5 && xdotool keyup F1 && sleep 1.5 && "
      "xdotool mousemove --window \"$w\" 257 360 && " + hold + " && xdotool mousedown 1 && " + hold +
      " && xdotool mousemove --window \"$w\" 290 360 && sleep 0.2 && xdotool mousemove --window \"$w\" 330 360 && "
      "sleep 0.2 && xdotool mousemove --window \"$w\" 380 360 && " + hold + " && xdotool mouseup 1 && sleep 0.8; "
      "[ -n \"$w\" ] && xdotool windowfocus \"$w\" key alt+F4; }";
  VeskerRunLimits limits;
  limits.timeout_seconds = 150;
  // The windowed run's system libraries (the desktop bus) keep allocations
  // past exit; the headless demo runs keep the leak check.
  limits.leaks_checked = false;
  const ProcessResult run = RunVesker({"-game", game}, limits, driver);
  EXPECT_EQ(run.exit_code, 0) << run.output;
  EXPECT_NE(run.output.find("player: step 16\n"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("player: step 4\n"), std::string::npos) << "the start value is not told";
  std::remove(game.c_str());
}

}  // namespace demo_overlay_test
