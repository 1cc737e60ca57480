// A game made by gamekit whose Draw event draws with the drawing built-ins
// (tests/engine/draw_frame/) runs in a window under a private X server on
// llvmpipe; its window is captured from the X server and compared with the
// expected frame: exact colours inside the simple shapes (worked out here),
// and the whole frame against tests/engine/draw_frame/expected.png within a
// stated tolerance (at most 2 per channel, except on at most 0.5% of the
// pixels). ENGINE_WRITE_DRAW_FRAME=1 writes the captured frame over the
// expected one instead (look at it before committing it).
#include <gtest/gtest.h>
#include "support/test_needs.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "gamekit/game_builder.h"
#include "gamekit/game_description.h"
#include "support/frame_image.h"
#include "support/window_frame.h"
#include "support/vesker_process.h"
#include "support/xvfb_server.h"

namespace {

std::string BuildGame() {
  const std::string path = std::string(ENGINE_TEST_DATA_DIR) + "/draw_frame.win";
  const gamekit::BuiltGame game =
      gamekit::BuildGame(gamekit::LoadGameDescription(std::string(ENGINE_TEST_SOURCE_DIR) + "/draw_frame"));
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(game.bytes.data()), static_cast<std::streamsize>(game.bytes.size()));
  return path;
}

// Runs the game in a window, captures the window once it has drawn for a
// while and closes it with Alt+F4.
TEST(DrawFrameTest, DrawEventBuiltInsRenderTheExpectedFrame) {
  if (VeskerBinary().empty()) ENGINE_NEEDS() << "set VESKER_BIN to the vesker binary";
  if (std::system("command -v xdotool >/dev/null 2>&1 && command -v import >/dev/null 2>&1") != 0) {
    ENGINE_NEEDS() << "no xdotool or ImageMagick";
  }
  XvfbServer server("640x480x24");
  if (!server.Running()) ENGINE_NEEDS() << "no Xvfb";
  const std::string game = BuildGame();
  const std::string shot = std::string(ENGINE_TEST_DATA_DIR) + "/draw_frame_shot.png";
  std::string output;
  ASSERT_TRUE(CaptureGameWindow({"-game", game}, "--classname vesker", 60, 3, 90, shot, &output)) << output;
  EXPECT_NE(output.find("draw frame: ready"), std::string::npos) << output;
  EXPECT_EQ(output.find("not available in this build"), std::string::npos) << output;
  FrameImage frame;
  ASSERT_TRUE(FrameImage_Read(shot, &frame)) << "no capture at " << shot << "\n" << output;
  ASSERT_EQ(frame.width, 160);
  ASSERT_EQ(frame.height, 120);

  // Exact colours well inside each simple shape, and the cleared background.
  ExpectFrameProbes(
      frame, {FrameProbe{"background", 2, 2, {0, 0, 0}}, FrameProbe{"background", 157, 117, {0, 0, 0}},
              FrameProbe{"filled rectangle", 12, 12, {255, 0, 0}}, FrameProbe{"filled rectangle", 47, 37, {255, 0, 0}},
              FrameProbe{"inside the outline", 75, 25, {0, 0, 0}}, FrameProbe{"outline top", 75, 10, {255, 255, 255}},
              FrameProbe{"circle centre", 120, 30, {0, 255, 0}},
              FrameProbe{"line (its ends moved by one)", 80, 61, {255, 255, 255}},
              FrameProbe{"sprite", 21, 81, {0x30, 0x80, 0xF0}}, FrameProbe{"sprite", 34, 94, {0x30, 0x80, 0xF0}},
              FrameProbe{"surface", 111, 81, {0, 0, 255}}, FrameProbe{"surface", 140, 102, {0, 0, 255}},
              FrameProbe{"below the surface", 125, 106, {0, 0, 0}}});
  // The text is drawn in white somewhere right of x 50 on rows 72 on.
  int lit = 0;
  for (int y = 72; y < 100; ++y)
    for (int x = 50; x < 100; ++x) lit += frame.At(x, y).r > 128 && frame.At(x, y).g > 128 ? 1 : 0;
  EXPECT_GT(lit, 10) << "the text left no white pixels";

  ExpectFrameLikeImage(frame, std::string(ENGINE_TEST_SOURCE_DIR) + "/draw_frame/expected.png",
                       "ENGINE_WRITE_DRAW_FRAME", shot);
}

}  // namespace
