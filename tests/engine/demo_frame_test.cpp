// The bundled demo game (demo/) in a window under a private X server on
// llvmpipe: with a fixed input (a "-playback" raw frame log: right for
// frames 1-60, down for 61-90, then nothing) the player walks from (320,
// 240) to (560, 360), and the first room's view, which keeps the player in
// its middle, moves to (240, 120). A freezer object added to the first room
// for this test (tests/engine/demo_frame/) stops every instance at the end
// of frame 100 (and the particle fountain by the pond with them) and
// renames the window; the driver then captures the window
// from the X server. The capture is checked against the colours the room's
// layers put where the view shows them (the tilemap's stone wall and sand
// path, a tree of the asset layer, the player in the middle, the text of the
// Draw GUI panel), and the whole frame against
// tests/engine/demo_frame/expected.png within a stated tolerance (at most 2
// per channel, except on at most 0.5% of the pixels).
// ENGINE_WRITE_DEMO_FRAME=1 writes the captured frame over the expected one
// instead (look at it before committing it).
#include <gtest/gtest.h>
#include "support/test_needs.h"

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
#include "support/window_frame.h"
#include "support/raw_key_log.h"
#include "support/vesker_process.h"
#include "support/xvfb_server.h"

namespace demo_frame_test {

constexpr int32_t kVkRight = 39;
constexpr int32_t kVkDown = 40;
constexpr int32_t kLogFrames = 100;

std::string DataPath(const std::string& name) { return std::string(ENGINE_TEST_DATA_DIR) + "/" + name; }

std::string SourceText(const std::string& name) {
  std::ifstream in(std::string(ENGINE_TEST_SOURCE_DIR) + "/demo_frame/" + name, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The demo with the freezer: its Create and End Step code, the object, and
// an instance on the first room's instance layer (made last, so the demo's
// own instances start as they always do).
std::string BuildFrozenDemo() {
  gamekit::GameDesc desc = gamekit::LoadGameDescription(ENGINE_DEMO_DIR);
  int32_t next_code = 0;
  for (const gamekit::CodeBlockDesc& block : desc.code) next_code += 1 + static_cast<int32_t>(block.entries.size());
  gamekit::CodeBlockDesc create;
  create.name = "gml_Object_obj_freezer_Create_0";
  create.listing = SourceText("freezer_create.asm");
  gamekit::CodeBlockDesc end_step;
  end_step.name = "gml_Object_obj_freezer_Step_2";
  end_step.listing = SourceText("freezer_end_step.asm");
  desc.code.push_back(create);
  desc.code.push_back(end_step);
  gamekit::ObjectDesc freezer;
  freezer.name = "obj_freezer";
  freezer.events = {{0, 0, next_code}, {3, 2, next_code + 1}};
  desc.objects.push_back(freezer);
  gamekit::RoomDesc& first = desc.rooms.at(0);
  gamekit::RoomInstanceDesc instance;
  instance.object_index = static_cast<int32_t>(desc.objects.size()) - 1;
  instance.instance_id = 100099;
  first.instances.push_back(instance);
  for (gamekit::RoomLayerDesc& layer : first.layers) {
    if (layer.type == gamekit::kLayerInstances) {
      layer.instance_ids.push_back(instance.instance_id);
      break;
    }
  }
  const gamekit::BuiltGame game = gamekit::BuildGame(desc);
  const std::string path = DataPath("demo_frame.win");
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(game.bytes.data()), static_cast<std::streamsize>(game.bytes.size()));
  return path;
}

// Right held for frames 1-60, down for 61-90, nothing after (the last
// frame's state stays once the log has ended).
std::vector<int32_t> WalkScript(int32_t f) {
  if (f <= 60) return {kVkRight};
  if (f <= 90) return {kVkDown};
  return {};
}

// Runs the game in a window, waits for the freezer's caption, captures the
// window and closes it with Alt+F4.
TEST(DemoFrameTest, TheViewFollowsThePlayerOverTheFirstRoomsLayers) {
  if (VeskerBinary().empty()) ENGINE_NEEDS() << "set VESKER_BIN to the vesker binary";
  if (std::system("command -v xdotool >/dev/null 2>&1 && command -v import >/dev/null 2>&1") != 0) {
    ENGINE_NEEDS() << "no xdotool or ImageMagick";
  }
  XvfbServer server("800x600x24");
  if (!server.Running()) ENGINE_NEEDS() << "no Xvfb";
  const std::string game = BuildFrozenDemo();
  const std::string log = DataPath("demo_frame_walk.log");
  ASSERT_TRUE(RawKeyLog_Write(log, WalkScript, kLogFrames));
  const std::string shot = DataPath("demo_frame_shot.png");
  std::string output;
  // The freezer stops the game and renames the window at its frame; it
  // ends the game by itself in the end.
  ASSERT_TRUE(CaptureGameWindow({"-game", game, "-playback", log}, "--name 'Gamekit demo: frozen'", 90, 1, 120, shot,
                                &output))
      << output;
  std::remove(log.c_str());
  EXPECT_NE(output.find("Gamekit demo: in a window until Escape"), std::string::npos) << output;
  EXPECT_EQ(output.find("not available in this build"), std::string::npos) << output;
  FrameImage frame;
  ASSERT_TRUE(FrameImage_Read(shot, &frame)) << "no capture at " << shot << "\n" << output;
  ASSERT_EQ(frame.width, 640);
  ASSERT_EQ(frame.height, 480);

  // Exact colours well inside shapes; window (x, y) shows room (x + 240,
  // y + 120). Tiles are 32 x 32 with a one-pixel line of the backdrop round
  // each.
  ExpectFrameProbes(frame,
                    {
                        FrameProbe{"the player in the middle (room 560,360)", 320, 240, {0xF0, 0x60, 0xD0}},
                        FrameProbe{"the player's corner (room 549,349)", 309, 229, {0xF0, 0x60, 0xD0}},
                        FrameProbe{"stone wall tile, column 9 row 10 (room 303,335)", 63, 215, {0x8C, 0x8C, 0x94}},
                        FrameProbe{"sand path tile, column 15 row 7 (room 495,239)", 255, 119, {0xD0, 0xB8, 0x78}},
                        FrameProbe{"sand path tile, column 20 row 12 (room 655,399)", 415, 279, {0xD0, 0xB8, 0x78}},
                        FrameProbe{"grass tile, column 14 row 12 (room 463,399)", 223, 279, {0x58, 0xA0, 0x50}},
                        FrameProbe{"darker grass tile, column 12 row 12 (room 399,399)", 159, 279, {0x4C, 0x90, 0x46}},
                        FrameProbe{"a tree of the asset layer (room 860,520)", 620, 400, {0x1E, 0x5A, 0x28}},
                        FrameProbe{"the GUI panel (window 300,50)", 300, 50, {0, 0, 0}},
                    });
  // The panel's three lines of text leave white pixels on its black.
  for (int line = 0; line < 3; ++line) {
    int lit = 0;
    for (int y = 6 + 16 * line; y < 18 + 16 * line; ++y)
      for (int x = 8; x < 120; ++x) lit += frame.At(x, y).r > 200 && frame.At(x, y).b > 200 ? 1 : 0;
    EXPECT_GT(lit, 20) << "text line " << line << " left no white pixels";
  }

  ExpectFrameLikeImage(frame, std::string(ENGINE_TEST_SOURCE_DIR) + "/demo_frame/expected.png",
                       "ENGINE_WRITE_DEMO_FRAME", shot);
}

}  // namespace demo_frame_test
