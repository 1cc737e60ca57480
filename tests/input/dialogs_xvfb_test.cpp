// The real platform path on a private X server: a zenity prompt answered
// with a key press from xdotool, and SDL's clipboard and display DPI.
#include <gtest/gtest.h>
#include "support/test_needs.h"

#include <SDL.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "input/dialogs.h"
#include "interaction/platform_services.h"
#include "support/xvfb_server.h"

namespace {

bool ProgramAvailable(const char* name) {
  std::string out;
  return Dialog_RunProgram({"which", name}, &out) == 0;
}

class XvfbDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Dialog_ResetForTests();
    // GTK must not wait for an accessibility bus that is not there.
    setenv("NO_AT_BRIDGE", "1", 1);
  }
  void TearDown() override {
    unsetenv("NO_AT_BRIDGE");
    Dialog_ResetForTests();
  }
};

TEST_F(XvfbDialogTest, ZenityPromptAnsweredWithEnter) {
  if (!ProgramAvailable("zenity") || !ProgramAvailable("xdotool")) ENGINE_NEEDS() << "zenity or xdotool missing";
  XvfbServer server;
  ASSERT_TRUE(server.Running());
  DialogRequest prompt;
  prompt.kind = DialogKind::kPrompt;
  prompt.caption = "Skybound prompt";
  prompt.text = "Your name?";
  prompt.default_text = "Ada -- $(id)";
  DialogSession session;
  session.Start(prompt);
  DialogAnswer answer;
  EXPECT_FALSE(session.Poll(&answer)) << "the dialog waits for the player";

  // Once the window is shown: focus it and press Enter, which accepts the
  // default text. Without a window manager the window can be found before it
  // takes the focus (xdotool then fails, or the key arrives before the entry
  // is ready), so the press is tried again while the dialog has not answered.
  std::string out;
  int pressed = -1;
  bool done = false;
  for (int attempt = 0; attempt < 5 && !done; ++attempt) {
    out.clear();
    pressed = Dialog_RunProgram({"timeout", "30", "xdotool", "search", "--sync", "--onlyvisible", "--name",
                                 "Skybound prompt", "windowfocus", "--sync", "key", "--delay", "100", "Return"},
                                &out);
    for (int i = 0; i < 200 && !done; ++i) {
      done = session.Poll(&answer);
      if (!done) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  ASSERT_TRUE(done) << "xdotool's last exit code " << pressed << ": " << out;
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.text, "Ada -- $(id)");
}

TEST_F(XvfbDialogTest, SdlClipboardAndDpi) {
  XvfbServer server;
  ASSERT_TRUE(server.Running());
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
  Clipboard_SetText("through the desktop");
  EXPECT_TRUE(Clipboard_HasText());
  EXPECT_EQ(Clipboard_GetText(), "through the desktop");
  Clipboard_SetText("");
  EXPECT_FALSE(Clipboard_HasText());
  EXPECT_GT(Display_GetDpiX(), 0.0f);
  EXPECT_GT(Display_GetDpiY(), 0.0f);
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

}  // namespace
