// The real platform path on a private X server: a zenity prompt answered
// with a key press from xdotool, and SDL's clipboard and display DPI.
#include <gtest/gtest.h>
#include "support/test_needs.h"

#include <SDL.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "ds/ds_map.h"
#include "ds/ds_native.h"
#include "input/dialogs.h"
#include "interaction/platform_services.h"
#include "services/async_event.h"
#include "value/ref_string.h"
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

// ---- The async queue over the real program ----------------------------------

// The queued request's record.
CAsyncEvent* RecordOf(int32_t id) {
  for (CAsyncEvent* r = AsyncEvent_Head(); r != nullptr; r = r->m_pNext) {
    if (r->m_id == id) return r;
  }
  return nullptr;
}

std::string MapEntry(int32_t map, const char* key) {
  CDsMap* m = DS_GetMap(map);
  if (m == nullptr) return "<no map>";
  RValue k;
  RValue_SetUndefined(&k);
  RValue_SetString(&k, key);
  const CDsMapEntry* e = m->Find(&k);
  RValue_Free(&k);
  if (e == nullptr) return "<absent>";
  if (RValue_GetKind(&e->value) == VALUE_REAL) return "#" + std::to_string(static_cast<int64_t>(e->value.val));
  return RValue_GetStringOrEmpty(&e->value);
}

class XvfbAsyncDialogTest : public XvfbDialogTest {
 protected:
  void SetUp() override {
    XvfbDialogTest::SetUp();
    AsyncEvent_Reset();
    DS_ResetTables();
  }
  void TearDown() override {
    AsyncEvent_Reset();
    DS_ResetTables();
    XvfbDialogTest::TearDown();
  }

  // Sends the keys to the window of that title (again while the dialog has
  // not answered: without a window manager the window can be found before
  // it takes the focus), polling the request; then processes it: the event
  // map's index, -1 when it never answered.
  // Each step is one xdotool command on the focused window ("type" takes
  // every argument after it as text, so a key goes in a step of its own);
  // the first waits a moment, as a window can be mapped before its entries
  // take keys.
  int32_t Answer(int32_t id, const std::string& title, const std::vector<std::vector<std::string>>& steps) {
    CAsyncEvent* record = RecordOf(id);
    if (record == nullptr) return -1;
    for (int attempt = 0; attempt < 5 && record->m_state.load() != kAsyncStateComplete; ++attempt) {
      for (const std::vector<std::string>& step : steps) {
        std::vector<std::string> argv = {"timeout", "30", "xdotool", "search", "--sync", "--onlyvisible", "--name",
                                         title, "windowfocus", "--sync"};
        argv.insert(argv.end(), step.begin(), step.end());
        std::string out;
        Dialog_RunProgram(argv, &out);
      }
      for (int i = 0; i < 200 && record->m_state.load() != kAsyncStateComplete; ++i) {
        record->m_pTick(record);
        if (record->m_state.load() != kAsyncStateComplete) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
    if (record->m_state.load() != kAsyncStateComplete) return -1;
    int32_t map = -1;
    record->m_pProcess(record, record->m_pUserData, &map);
    return map;
  }
};

TEST_F(XvfbAsyncDialogTest, TypedPromptAndLoginReachTheEventMap) {
  if (!ProgramAvailable("zenity") || !ProgramAvailable("xdotool")) ENGINE_NEEDS() << "zenity or xdotool missing";
  XvfbServer server;
  ASSERT_TRUE(server.Running());
  const int32_t prompt = AsyncDialog_QueueInputQuery("Skybound async", "How many?", "");
  ASSERT_EQ(Dialog_Shown().size(), 1u);
  EXPECT_EQ(Dialog_Shown()[0].caption, "Skybound async");
  const int32_t map =
      Answer(prompt, "Skybound async", {{"sleep", "0.5", "type", "--delay", "50", "12abc"}, {"key", "--delay", "100", "Return"}});
  ASSERT_GE(map, 0) << "the prompt never answered";
  EXPECT_EQ(MapEntry(map, "result"), "12abc");
  EXPECT_EQ(MapEntry(map, "value"), "#12");
  EXPECT_EQ(MapEntry(map, "status"), "#1");

  DialogRequest login;
  login.kind = DialogKind::kLogin;
  login.caption = "Skybound login";
  const int32_t id = AsyncDialog_Queue(login);
  const int32_t login_map = Answer(id, "Skybound login",
                                   {{"sleep", "0.5", "type", "--delay", "50", "ann"},
                                    {"key", "--delay", "100", "Tab"},
                                    {"type", "--delay", "50", "pw9"},
                                    // Return in a form's entry presses no
                                    // button: two Tabs reach OK.
                                    {"key", "--delay", "300", "Tab", "Tab", "Return"}});
  ASSERT_GE(login_map, 0) << "the login never answered";
  EXPECT_EQ(MapEntry(login_map, "username"), "ann");
  EXPECT_EQ(MapEntry(login_map, "password"), "pw9");
  EXPECT_EQ(MapEntry(login_map, "status"), "#4");
  EXPECT_FALSE(Dialog_BuffersHold("pw9"));
}

TEST_F(XvfbDialogTest, QuestionAnsweredYes) {
  if (!ProgramAvailable("zenity") || !ProgramAvailable("xdotool")) ENGINE_NEEDS() << "zenity or xdotool missing";
  XvfbServer server;
  ASSERT_TRUE(server.Running());
  // The modal question runs zenity here (SDL's message box needs SDL's video).
  DialogRequest question;
  question.kind = DialogKind::kQuestion;
  question.caption = "Skybound question";
  question.text = "Go on?";
  DialogSession session;
  session.Start(question);
  DialogAnswer answer;
  bool done = false;
  for (int attempt = 0; attempt < 5 && !done; ++attempt) {
    std::string out;
    // Yes is the button that has the focus: Return presses it (the button's
    // place on the screen depends on the theme, so no click by position).
    Dialog_RunProgram({"timeout", "30", "xdotool", "search", "--sync", "--onlyvisible", "--name", "Skybound question",
                       "windowfocus", "--sync", "key", "--delay", "100", "Return"},
                      &out);
    for (int i = 0; i < 200 && !done; ++i) {
      done = session.Poll(&answer);
      if (!done) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  ASSERT_TRUE(done);
  EXPECT_TRUE(answer.ok);
}

}  // namespace
