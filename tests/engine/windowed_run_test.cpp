// The program with a display: `vesker -game F` opens a real window (SDL with
// a GL context) under a private X server, and Alt+F4 typed into it by
// xdotool closes the game the way the desktop's close does. Another X client
// destroying the window ends the game the same way.
#include <gtest/gtest.h>
#include "support/test_needs.h"

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "gamekit/game_builder.h"
#include "support/scoped_save_area.h"
#include "support/vesker_process.h"
#include "support/xvfb_server.h"

namespace {

std::string WriteEndlessGame() {
  const std::string path = std::string(ENGINE_TEST_DATA_DIR) + "/windowed_run.win";
  const std::vector<uint8_t> bytes =
      gamekit::BuildMinimalGame("push.s \"window up\"\nconv.s.v\ncall.i show_debug_message 1\npopz.v\nexit.i\n")
          .bytes;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return path;
}

TEST(WindowedRunTest, AltF4InTheWindowEndsTheGame) {
  if (VeskerBinary().empty()) ENGINE_NEEDS() << "set VESKER_BIN to the vesker binary";
  XvfbServer server;
  if (!server.Running()) ENGINE_NEEDS() << "no Xvfb";
  if (std::system("command -v xdotool >/dev/null 2>&1") != 0) ENGINE_NEEDS() << "no xdotool";
  const std::string game = WriteEndlessGame();
  // xdotool waits for the window (SDL names its class after the program),
  // focuses it and types Alt+F4; the run is limited in case it never comes.
  // The display driver is unloaded before the process exits, so what it
  // keeps has no module name a suppression could match: this child runs
  // without the exit-time leak check (the in-process tests keep theirs).
  VeskerRunLimits limits;
  limits.timeout_seconds = 90;
  limits.leaks_checked = false;
  const ProcessResult run =
      RunVesker({"-game", game}, limits, "xdotool search --sync --onlyvisible --classname vesker windowfocus key alt+F4");
  const std::string& output = run.output;
  EXPECT_EQ(run.exit_code, 0) << output;
  EXPECT_NE(output.find("window up"), std::string::npos) << output;
  EXPECT_NE(output.find("Entering main loop."), std::string::npos) << output;
  EXPECT_NE(output.find("###game_end###254"), std::string::npos) << output;
  EXPECT_EQ(output.find("Failed to create mainwindow"), std::string::npos) << output;
}

// A game that runs until its window closes; its one instance's game end
// event prints a line and saves a file, as a game saving on its way out does.
std::string WriteGameThatSavesAtItsEnd() {
  gamekit::GameDesc desc =
      gamekit::MinimalGameDesc("push.s \"window up\"\nconv.s.v\ncall.i show_debug_message 1\npopz.v\nexit.i\n");
  gamekit::CodeBlockDesc game_end;
  game_end.name = "gml_Object_saver_Other_3";
  game_end.listing =
      "push.s \"game end event\"\nconv.s.v\ncall.i show_debug_message 1\npopz.v\n"
      "push.s \"closed.ini\"\nconv.s.v\ncall.i ini_open 1\npopz.v\n"
      "push.d 7\nconv.d.v\npush.s \"closed\"\nconv.s.v\npush.s \"run\"\nconv.s.v\n"
      "call.i ini_write_real 3\npopz.v\n"
      "call.i ini_close 0\npopz.v\nexit.i\n";
  desc.code.push_back(game_end);
  gamekit::ObjectDesc saver;
  saver.name = "saver";
  saver.events.push_back({7, 3, static_cast<int32_t>(desc.code.size() - 1)});
  desc.objects.push_back(saver);
  gamekit::RoomInstanceDesc instance;
  instance.object_index = 0;
  desc.rooms[0].instances.push_back(instance);
  desc.header.last_instance_id = static_cast<uint32_t>(instance.instance_id);
  const std::vector<uint8_t> bytes = gamekit::BuildGame(desc).bytes;
  const std::string path = std::string(ENGINE_TEST_DATA_DIR) + "/windowed_run_saves_at_end.win";
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return path;
}

// The text of the first file of that name under the folder ("" none).
std::string SavedFileText(const std::string& folder, const std::string& name) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, ec)) {
    if (entry.path().filename() != name) continue;
    std::ifstream in(entry.path());
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  return "";
}

// The close key and the window's destruction by another X client (no close
// message: the window is just gone, and every request that still names it
// draws an X error, which the X library's default handler answers by ending
// the process) end the game alike: the game end event runs and saves, the
// run exits 0 within its limit and no X error is reported. xdotool finds the
// window, lets the game draw a second of frames, then acts.
TEST(WindowedRunTest, TheWindowEndedFromOutsideEndsTheGameAsACloseDoes) {
  if (VeskerBinary().empty()) ENGINE_NEEDS() << "set VESKER_BIN to the vesker binary";
  XvfbServer server;
  if (!server.Running()) ENGINE_NEEDS() << "no Xvfb";
  if (std::system("command -v xdotool >/dev/null 2>&1") != 0) ENGINE_NEEDS() << "no xdotool";
  const std::string game = WriteGameThatSavesAtItsEnd();
  struct Case {
    const char* what;
    const char* action;       // xdotool's arguments after the window ($w) is found
    const char* environment;  // for the run
  };
  const Case cases[] = {
      {"Alt+F4 typed into it", "windowfocus --sync \"$w\" key alt+F4", ""},
      {"destroyed by another client", "windowclose \"$w\"", ""},
      // Gone while unmapped: no unmap notice comes with the destruction.
      {"unmapped, then destroyed", "windowunmap --sync \"$w\" && sleep 0.5 && xdotool windowclose \"$w\"", ""},
      // The window's GL surface made through EGL rather than GLX.
      {"destroyed, its GL through EGL", "windowclose \"$w\"", "SDL_VIDEO_X11_FORCE_EGL=1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedSaveArea save_area;
    VeskerRunLimits limits;
    limits.timeout_seconds = 60;
    limits.leaks_checked = false;  // the display driver's allocations at exit
    limits.environment = c.environment;
    const std::string driver = "{ w=$(timeout 50 xdotool search --sync --onlyvisible --classname vesker | head -n 1); "
                               "[ -n \"$w\" ] && sleep 1 && xdotool " + std::string(c.action) + "; }";
    const ProcessResult run = RunVesker({"-game", game}, limits, driver);
    const std::string& output = run.output;
    EXPECT_EQ(run.exit_code, 0) << output;
    EXPECT_NE(output.find("Entering main loop."), std::string::npos) << output;
    EXPECT_NE(output.find("###game_end###254"), std::string::npos) << output;
    EXPECT_NE(output.find("game end event"), std::string::npos) << output;
    EXPECT_EQ(output.find("X Error"), std::string::npos) << output;
    const std::string saved = SavedFileText(save_area.Folder(), "closed.ini");
    EXPECT_NE(saved.find("[run]"), std::string::npos) << "saved: " << saved;
    EXPECT_NE(saved.find("closed"), std::string::npos) << "saved: " << saved;
  }
}

}  // namespace
