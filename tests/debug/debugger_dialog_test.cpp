// A modal dialog while a debugger is connected: show_message runs a dialog
// program that blocks until the test releases it; meanwhile the debugger's
// status request is answered from the background poll within a second, its
// event log carries "Show modal dialog" and its profile stream is empty;
// after the dialog no poll thread is left. A dialog opened while the main
// thread holds the ds lock (an async event's handler) neither stalls the
// debugger's map requests nor the dialog's end.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "debug/debugger_fixture.h"
#include "ds/ds_store.h"
#include "input/dialogs.h"
#include "net/packet_framing.h"
#include "support/scoped_env.h"
#include "support/wait_for.h"
#include "value/builtin_registrars.h"
#include "value/builtin_table.h"
#include "value/ref_string.h"

namespace debug_test {
namespace {

// A display that is not there, no Wayland, and the test's folder first on
// the path: the dialog program found there stands in for the system's.
struct DialogEnvironment {
  explicit DialogEnvironment(const std::filesystem::path& dir)
      : path(dir.string() + ":" + (std::getenv("PATH") != nullptr ? std::getenv("PATH") : "/usr/bin:/bin")) {}
  ScopedEnvironmentVariable display{"DISPLAY", ":97"};
  ScopedEnvironmentVariable wayland{"WAYLAND_DISPLAY", nullptr};
  std::string path;
  ScopedEnvironmentVariable search{"PATH", path.c_str()};
};

class DialogTest : public DebuggerTest {
 protected:
  void SetUp() override {
    DebuggerTest::SetUp();
    GameHeader().major_version = 2;  // a newer-format game: the event is logged
    Dialog_ResetForTests();
    Interaction_InitFunctions();
    dir_ = std::filesystem::temp_directory_path() / ("debugger_dialog_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    release_ = (dir_ / "release").string();
    // The dialog program: waits (10 s at most) for the release file.
    program_ = (dir_ / "dialog.sh").string();
    std::ofstream(program_) << "#!/bin/sh\nfor i in $(seq 1 200); do [ -e '" << release_
                            << "' ] && exit 0; sleep 0.05; done\nexit 0\n";
    ::chmod(program_.c_str(), 0755);
    Dialog_SetZenityProgram(program_.c_str());
    // A message box with no window goes through the system's message box,
    // which runs the dialog program it finds on the path: the same script
    // stands in for it there, so the dialog blocks whichever way it runs.
    std::filesystem::copy_file(program_, dir_ / "zenity");
    ::chmod((dir_ / "zenity").c_str(), 0755);
    port_ = Start();
    ASSERT_TRUE(Attach(client_, port_));
  }
  void TearDown() override {
    Debug_ResetState();
    Dialog_ResetForTests();
    // The rows registered here would name built-ins other tests leave
    // unnamed.
    BuiltinFunction_Clear();
    std::filesystem::remove_all(dir_);
    DebuggerTest::TearDown();
  }
  std::filesystem::path dir_;
  std::string release_, program_;
  DebugClient client_;
  int port_ = 0;
};

TEST_F(DialogTest, StatusIsAnsweredWhileShowMessageBlocks) {
  const DialogEnvironment environment(dir_);
  std::vector<uint8_t> reply;
  std::chrono::steady_clock::duration waited{};
  bool polled = false;
  std::thread client([&] {
    // The dialog program blocks until the release file is there (10 s at
    // most), so every wait here lies inside the dialog.
    polled = WaitFor([] { return Debug_BackgroundPollRunning(); });
    const auto start = std::chrono::steady_clock::now();
    if (client_.Send(1, Bytes().U32(9).S32(1).data)) reply = client_.Receive(5000);
    waited = std::chrono::steady_clock::now() - start;
    std::ofstream(release_) << "go\n";
  });
  const BuiltinFunction* show = BuiltinFunction_Record(BuiltinFunction_Find("show_message"));
  ASSERT_NE(show, nullptr);
  RValue text, result;
  RValue_SetUndefined(&result);
  RValue_InitString(&text, "Hello");
  show->handler(&result, nullptr, nullptr, 1, &text);
  RValue_Free(&text);
  client.join();
  EXPECT_TRUE(polled) << "the poll thread runs during the dialog";
  EXPECT_FALSE(Debug_BackgroundPollRunning()) << "and is gone after it";
  EXPECT_LT(waited, std::chrono::seconds(5));
  ASSERT_FALSE(reply.empty());
  Reader r(reply);
  r.U32();
  r.U32();
  EXPECT_EQ(r.U32(), 1u);
  r.U32();
  EXPECT_EQ(r.U32(), 9u) << "the cookie";
  const uint32_t samples = r.U32();
  for (uint32_t i = 0; i < samples; ++i) r.F32();
  r.S32();
  r.U32();
  r.U64();
  const uint16_t events = r.U16();
  bool shown = false;
  for (uint16_t i = 0; i < events; ++i) {
    const uint16_t category = r.U16();
    const std::string message = r.Str();
    shown = shown || (category == 1 && message == "Show modal dialog");
  }
  EXPECT_TRUE(shown);
  r.Str();
  EXPECT_EQ(r.S32(), 0) << "the dialog runs inside a frame: no profile stream";
  EXPECT_EQ(r.Left(), 0u);
  ASSERT_EQ(Dialog_Shown().size(), 1u);
  EXPECT_EQ(Dialog_Shown()[0].text, "Hello");
}

TEST_F(DialogTest, AMapRequestDuringADialogUnderTheDsLockIsAnsweredAndTheDialogEnds) {
  const DialogEnvironment environment(dir_);
  std::vector<uint8_t> reply;
  std::chrono::steady_clock::duration waited{};
  std::thread client([&] {
    WaitFor([] { return Debug_BackgroundPollRunning(); });
    const auto start = std::chrono::steady_clock::now();
    // A map page needs the ds lock.
    if (client_.Send(13, Bytes().U32(1).U32(1).S32(0).S32(0).data)) reply = client_.Receive(5000);
    waited = std::chrono::steady_clock::now() - start;
    std::ofstream(release_) << "go\n";
  });
  const BuiltinFunction* show = BuiltinFunction_Record(BuiltinFunction_Find("show_message"));
  ASSERT_NE(show, nullptr);
  RValue text, result;
  RValue_SetUndefined(&result);
  RValue_InitString(&text, "Held");
  {
    DsLockGuard held;  // as the async-event pass holds it around its events
    show->handler(&result, nullptr, nullptr, 1, &text);
  }
  RValue_Free(&text);
  client.join();
  EXPECT_FALSE(Debug_BackgroundPollRunning());
  EXPECT_LT(waited, std::chrono::seconds(5));
  ASSERT_FALSE(reply.empty()) << "the map request is answered while the dialog blocks";
  Reader r(reply);
  EXPECT_EQ(r.U32(), kDebuggerTag);
  r.U32();
  EXPECT_EQ(r.U32(), 13u);
  EXPECT_EQ(r.U32(), 1u);
  EXPECT_EQ(r.U32(), 1u);
  EXPECT_EQ(r.U32(), 0u);
  EXPECT_EQ(r.U32(), 0u);
  EXPECT_EQ(r.U32(), 0xFFFFFFFFu) << "the map is answered as missing while the lock is held elsewhere";
  EXPECT_EQ(r.Left(), 0u);
}

}  // namespace
}  // namespace debug_test
