// The desktop's message box on a private X server: a key pressed by xdotool
// closes it, reporting the id of the button pressed (none for Escape).
#include <gtest/gtest.h>
#include "support/test_needs.h"

#include <unistd.h>

#include <string>
#include <vector>

#include "pal/desktop.h"
#include "support/xvfb_server.h"

namespace {

bool DesktopProgramAvailable(const char* name) {
  std::string out;
  return pal::Desktop_RunProgram({"which", name}, &out, 256) == 0;
}

TEST(DesktopMessageBoxXvfb, ReturnPressesAButtonEscapeNone) {
  if (!DesktopProgramAvailable("xdotool")) ENGINE_NEEDS() << "xdotool missing";
  // Return presses the button marked for it (X11's box presses the first
  // one, so the marked one comes first here), reporting its id. Escape
  // closes the box at its press (so xdotool only presses it: the release
  // would go to a window gone by then) without a button: the id stays -1.
  struct Case {
    const char* action;
    const char* key;
    std::vector<pal::DesktopButton> buttons;
    bool left_to_right;
    int32_t pressed;
  };
  const Case cases[] = {
      {"key", "Return", {{"Yes", 1, true, false}, {"No", 0, false, true}}, true, 1},
      {"key", "Return", {{"OK", 7, true, true}}, false, 7},
      {"keydown", "Escape", {{"Yes", 1, true, false}, {"No", 0, false, true}}, true, -1},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    XvfbServer server;  // a server of its own: no key state left from the case before
    ASSERT_TRUE(server.Running());
    const std::string caption = "Desktop box " + std::to_string(round++);
    // The box blocks its caller, so xdotool runs as a process started
    // before it and sends the key once the window is up, again every half
    // second while the window stays (a key that reaches the window before
    // the box takes keys is lost), for at most 30 seconds. No thread of ours
    // runs while the box is shown: the box may fork, and a fork taken while
    // another thread holds the sanitizer allocator's lock would hang.
    static const char* const kPresser =
        "name=$1; action=$2; key=$3; end=$(($(date +%s) + 30))\n"
        "timeout 30 xdotool search --sync --name \"$name\" >/dev/null 2>&1 || exit 1\n"
        "while [ \"$(date +%s)\" -lt \"$end\" ]; do\n"
        "  w=$(xdotool search --name \"$name\" 2>/dev/null | head -n 1)\n"
        "  [ -z \"$w\" ] && exit 0\n"
        "  timeout 5 xdotool windowfocus --sync \"$w\" \"$action\" --delay 100 \"$key\" 2>&1\n"
        "  sleep 0.5\n"
        "done\n"
        "exit 1\n";
    pal::ProcessId presser = 0;
    int presser_output = -1;
    ASSERT_EQ(pal::Desktop_StartCapturing({"sh", "-c", kPresser, "sh", caption, c.action, c.key}, &presser,
                                          &presser_output),
              0);
    int32_t pressed = -1;
    const bool shown = pal::Desktop_ShowMessageBox(caption, "Press a key", c.buttons, c.left_to_right, &pressed);
    int key_status = -100;
    std::string key_output;
    while (!pal::Desktop_ProgramEnded(presser, &key_status)) {
      pal::Desktop_ReadAvailable(presser_output, &key_output, 4096);
      usleep(10000);
    }
    pal::Desktop_ReadAvailable(presser_output, &key_output, 4096);
    pal::Desktop_ClosePipe(presser_output);
    ASSERT_EQ(key_status, 0) << key_output;
    ASSERT_TRUE(shown);
    EXPECT_EQ(pressed, c.pressed);
  }
}

}  // namespace
