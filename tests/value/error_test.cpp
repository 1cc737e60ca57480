// The runtime error reporter before the game's variable names exist (every
// error is fatal then), the abort path with the "Code Error" dialog, its
// display text, and the headline layouts.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "error_fixture.h"
#include "value/error_dialog.h"
#include "value/value_fixture.h"
#include "vm/interpreter.h"
#include "vm/vm_error.h"
#include "world/instance.h"
#include "world/room.h"
#include "world/room_table.h"
#include "world/timeline.h"

namespace {

using pal::ErrorDialogButton;

// Layers the error environment over the value fixture. The environment is held by pointer rather
// than by value so that its lifetime can sit strictly inside that of the base fixture: built after
// ValueTest::SetUp, gone before ValueTest::TearDown.
class ErrorTest : public value_test::ValueTest {
 protected:
  void SetUp() override {
    ValueTest::SetUp();
    // The constructor marks the calling thread as the main thread. Without that, Error_Raise would
    // take the console-only route that the worker thread test checks, and the dialog and quit
    // checks would fail.
    env_ = std::make_unique<error_test::ErrorEnvironment>();
  }
  void TearDown() override {
    // Resetting first puts back the previous process-end hook and uninstalls the dialog while the
    // base fixture is still up. World_Reset then frees the objects a test created.
    env_.reset();
    World_Reset();
    ValueTest::TearDown();
  }
  pal::ScriptedDialog& Dialog() { return env_->Dialog(); }

  // The console lines of the test joined (the output console's report).
  static std::string AllLines() {
    // Lines are joined with no separator, so an expected string has to spell out each newline the
    // reporter itself wrote.
    std::string all;
    for (const auto& line : value_test::TestNames().lines) all += line;
    return all;
  }

 private:
  std::unique_ptr<error_test::ErrorEnvironment> env_;
};

// ---- Headlines --------------------------------------------------------------

struct HeadlineCase {
  int32_t type;
  int32_t number;
  int32_t object;  // object, timeline or room index by type
  const char* expected;
};

// Error_BuildHeadline reads the current event record, so each row fills that record and compares
// the whole text. Object 3, timeline 1 and room 2 are the registered names; rows using 77, 9 or 5
// look up an index with no entry and expect <undefined>. The room creation rows end in a newline
// after the message, the event rows do not.
TEST_F(ErrorTest, HeadlinePerEventType) {
  // The world's table owns the definition; the fixture's reset frees it.
  Object_Create(3, "obj_player");
  // The room table owns the room; emptied again before the fixture's reset.
  struct ForgetRooms {
    // A local's destructor runs when the test body ends, however it ends, and so ahead of TearDown
    // and its World_Reset.
    ~ForgetRooms() { Room_FreeAll(); }
  } forget_rooms;
  Room_SetSlot(2, new CRoom, "rm_start");
  Timeline_SetNameForTests(1, "tl_intro");
  const HeadlineCase cases[] = {
      {0, 0, 3, "ERROR in\naction number 1\nof Create Event\nfor object obj_player:\n\n\nboom"},
      {1, 0, 3, "ERROR in\naction number 1\nof Destroy Event\nfor object obj_player:\n\n\nboom"},
      {2, 4, 3, "ERROR in\naction number 1\nof Alarm Event for alarm 4\nfor object obj_player:\n\n\nboom"},
      {3, 1, 3, "ERROR in\naction number 1\nof  Step Event1\nfor object obj_player:\n\n\nboom"},
      {4, 3, 3, "ERROR in\naction number 1\nof  Step Eventobj_player\nfor object obj_player:\n\n\nboom"},
      {5, 'A', 3, "ERROR in\naction number 1\nof Keyboard Event for A-key Key\nfor object obj_player:\n\n\nboom"},
      {6, 0, 3, "ERROR in\naction number 1\nof Mouse Event for Left Button\nfor object obj_player:\n\n\nboom"},
      {7, 4, 3, "ERROR in\naction number 1\nof Other Event: Room Start\nfor object obj_player:\n\n\nboom"},
      {7, 60, 3, "ERROR in\naction number 1\nof Async Event: Image Loaded\nfor object obj_player:\n\n\nboom"},
      {8, 0, 3, "ERROR in\naction number 1\nof Draw Event\nfor object obj_player:\n\n\nboom"},
      {9, 8, 3, "ERROR in\naction number 1\nof Key Press Event for <Backspace> Key\nfor object obj_player:\n\n\nboom"},
      {10, 0, 3, "ERROR in\naction number 1\nof Key Release Event for <no key> Key\nfor object obj_player:\n\n\nboom"},
      {14, 0, 3, "ERROR in\naction number 1\nof PreCreate Event\nfor object obj_player:\n\n\nboom"},
      {12, 0, 3, "ERROR in\naction number 1\nof <Unknown Event>\nfor object obj_player:\n\n\nboom"},
      {0, 0, 77, "ERROR in\naction number 1\nof Create Event\nfor object <undefined>:\n\n\nboom"},
      {EVENT_TIMELINE, 7, 1, "ERROR in\naction number 1\nat time step7\nof time line tl_intro:\n\n\nboom"},
      {EVENT_TIMELINE, 7, 9, "ERROR in\naction number 1\nat time step7\nof time line <undefined>:\n\n\nboom"},
      {EVENT_ROOM_CREATION, 0, 2, "FATAL ERROR in Room Creation Code for room rm_start\n\n\nboom\n"},
      {EVENT_ROOM_CREATION, 0, 5, "FATAL ERROR in Room Creation Code for room <undefined>\n\n\nboom\n"},
  };
  for (const HeadlineCase& c : cases) {
    Event_Current().type = c.type;
    Event_Current().number = c.number;
    // Both indexes get the same value, so one table column serves every row and the event type
    // decides which of them the headline uses.
    Event_Current().object_index = c.object;
    Event_Current().room_index = c.object;
    char out[1024];
    Error_BuildHeadline(out, sizeof(out), "boom", 1);
    EXPECT_STREQ(out, c.expected) << "event type " << c.type << " number " << c.number;
  }
}

// The shader name and stage come from the current build error record, not from the event's number
// or object. The second half flips just the stage flag, which shows that building a headline
// leaves the record intact.
TEST_F(ErrorTest, ShaderHeadlineNamesTheStage) {
  Event_Current().type = EVENT_SHADER_ERROR;
  Shader_CurrentBuildError().shader_name = "sh_blur";
  Shader_CurrentBuildError().fragment_stage = true;
  char out[512];
  Error_BuildHeadline(out, sizeof(out), "line 3: syntax", 1);
  EXPECT_STREQ(out, "FATAL ERROR in Fragment Shader compilation\n\nShaderName: sh_blur\n\n\nline 3: syntax\n");
  Shader_CurrentBuildError().fragment_stage = false;
  Error_BuildHeadline(out, sizeof(out), "x", 1);
  EXPECT_STREQ(out, "FATAL ERROR in Vertex Shader compilation\n\nShaderName: sh_blur\n\n\nx\n");
}

TEST_F(ErrorTest, HeadlineIsBoundedByItsBuffer) {
  const std::string message(5000, 'm');
  char out[64];
  // The result is the length actually written, not the length the full text would need as snprintf
  // reports it: 64 bytes hold 63 characters and the terminator, although the message alone has
  // 5000.
  EXPECT_EQ(Error_BuildHeadline(out, sizeof(out), message.c_str(), 1), 63u);
  EXPECT_EQ(std::string(out).size(), 63u);
}

// ---- Before the variable names exist: fatal ------------------------------------

TEST_F(ErrorTest, ErrorBeforeTheNamesAreLoadedIsFatal) {
  Error_Raise("oops %d", 3);
  // Nothing set an event, so the reset state reads as type 0, the Create Event, with an object
  // index that has no name. The raised text ends in a newline of its own, and the console line
  // adds another.
  const std::string text = "ERROR in\naction number 1\nof Create Event\nfor object <undefined>:\n\n\noops 3\n";
  // An assertion that stops the test, because the next lines index the first dialog.
  ASSERT_EQ(Dialog().ShownDialogs().size(), 1u);
  EXPECT_FALSE(Dialog().ShownDialogs()[0].ignore_allowed);  // fatal: no Ignore
  EXPECT_NE(Dialog().ShownDialogs()[0].text.find("oops 3"), std::string::npos);
  EXPECT_EQ(AllLines(), "ERROR!!! :: " + text + "\n");
  EXPECT_EQ(Run_PendingRoomChange, kRoomChangeAbort);
  EXPECT_EQ(Run_QuitPostCount(), 1u);
  EXPECT_TRUE(Error_Occurred());
  EXPECT_TRUE(Error_IsAborting());
  EXPECT_EQ(Error_LastText(), text);
  EXPECT_EQ(IO_ClearCount(), 1u);

  // Once aborting, later reports are ignored.
  Error_Raise("second");
  EXPECT_EQ(Dialog().ShownDialogs().size(), 1u);
  EXPECT_EQ(Error_LastText(), text);
}

TEST_F(ErrorTest, ScriptTextIsNeverAFormat) {
  // The text passes through the headline, the dialog and the console after this first expansion.
  // If one of those stages used it as a format, %s and %n would consume arguments that do not
  // exist.
  Error_Raise("%s", "100% %s %n done");
  EXPECT_NE(std::string(Error_LastText()).find("100% %s %n done"), std::string::npos);
}

TEST_F(ErrorTest, SuppressedErrorsOnlySetThePendingFlag) {
  {
    // The scope object restores reporting when it is destroyed, while the pending flag outlives
    // it. Callers can therefore test for a failure after the scope has closed.
    ErrorSuppressScope quiet;
    Error_Raise("hidden");
    EXPECT_TRUE(Error_Suppressed());
  }
  EXPECT_FALSE(Error_Suppressed());
  EXPECT_TRUE(Error_Pending());
  EXPECT_FALSE(Error_Occurred());
  EXPECT_TRUE(Dialog().ShownDialogs().empty());
  EXPECT_TRUE(value_test::TestNames().lines.empty());
  EXPECT_EQ(Run_PendingRoomChange, -1);
}

TEST_F(ErrorTest, OffTheMainThreadErrorsOnlyReachTheConsole) {
  // The new thread is not the one the environment marked as main. The message is still formatted,
  // but it arrives without headline, prefix or newline, and unlike a suppressed error it leaves
  // the pending flag clear.
  std::thread worker([] { Error_Raise("from a worker %d", 7); });
  // Joining first ensures the worker has finished writing to the shared list of console lines
  // before it is read.
  worker.join();
  EXPECT_EQ(AllLines(), "from a worker 7");
  EXPECT_TRUE(Dialog().ShownDialogs().empty());
  EXPECT_FALSE(Error_Occurred());
  EXPECT_FALSE(Error_Pending());
}

TEST_F(ErrorTest, InterpreterErrorBeforeTheNamesAreLoadedEndsTheProcessWithMinusOne) {
  VM_Error(nullptr, "VM stack underflow: %d bytes", 16);
  // The recording hook returns instead of ending the process, which is why the checks below can
  // still run. The exact comparison also proves that the end was requested once.
  EXPECT_EQ(error_test::EndedWith(), std::vector<int32_t>{-1});
  EXPECT_TRUE(Error_Pending());
  EXPECT_EQ(Run_PendingRoomChange, kRoomChangeAbort);
  EXPECT_NE(std::string(Error_LastText()).find("VM stack underflow: 16 bytes"), std::string::npos);
}

TEST_F(ErrorTest, SuppressedInterpreterErrorEndsTheRunningCodeOnly) {
  CCode code(0);  // owns its buffer
  code.m_buffer = new VMBuffer();
  code.m_buffer->m_size = 40;
  VMExecContext ctx;
  VM_SetCode(&ctx, &code);
  ctx.pc = 8;
  ctx.call_depth = 2;
  {
    ErrorSuppressScope quiet;
    VM_Error(&ctx, "quiet");
  }
  // The program counter jumps from 8 to the buffer's m_size of 40, the end of the code, and the
  // two nested calls are dropped. No process end is recorded.
  EXPECT_EQ(ctx.pc, 40);
  EXPECT_EQ(ctx.call_depth, 0);
  EXPECT_TRUE(Error_Pending());
  EXPECT_TRUE(error_test::EndedWith().empty());
  EXPECT_TRUE(Dialog().ShownDialogs().empty());
}

// ---- The abort path and the dialog -------------------------------------------

struct AbortCase {
  const char* name;
  bool fatal;
  // An initializer_list refers to its elements without owning them; they live as long as the table
  // the rows are written in, so a row should not be copied out to outlive it.
  std::initializer_list<ErrorDialogButton> presses;
  bool show_dialogs;
  bool headless;
  uint32_t options;
  size_t dialogs;        // dialogs shown
  bool ignore_offered;   // when one was shown
  bool quits;            // pending room change -400 and the quit request
};

// Quitting follows from a fatal error or an Abort answer. With kOptionErrorsFatal a call passed as
// non-fatal is treated as fatal: the scripted Ignore is not offered and the run quits. With
// dialogs off, a non-fatal error is recorded and the run goes on; headless shows no dialog either
// but counts as Abort.
TEST_F(ErrorTest, AbortPathByAnswerAndSetting) {
  const AbortCase cases[] = {
      {"non-fatal, Ignore", false, {ErrorDialogButton::kIgnore}, true, false, 0, 1, true, false},
      {"non-fatal, Abort", false, {ErrorDialogButton::kAbort}, true, false, 0, 1, true, true},
      {"fatal, Ignore is not offered", true, {ErrorDialogButton::kIgnore}, true, false, 0, 1, false, true},
      {"errors-fatal option", false, {ErrorDialogButton::kIgnore}, true, false, kOptionErrorsFatal, 1,
       false, true},
      {"-noerrors, fatal", true, {}, false, false, 0, 0, false, true},
      {"-noerrors, non-fatal", false, {}, false, false, 0, 0, false, false},
      {"headless: Abort", false, {ErrorDialogButton::kIgnore}, true, true, 0, 0, false, true},
  };
  for (const AbortCase& c : cases) {
    SCOPED_TRACE(c.name);
    // This replaces the dialog the fixture installed, and its destructor leaves none installed.
    // Within the loop the answers and shown dialogs must therefore go through env.Dialog(), not
    // the fixture's Dialog().
    error_test::ErrorEnvironment env;  // a fresh error state and dialog per case
    // The environment's reset does not cover the console lines, so without this a row would also
    // see the text of the rows before it.
    value_test::TestNames().lines.clear();
    env.Dialog().Script(c.presses);
    // The settings follow the construction of env, whose reset of the error state and engine
    // globals could otherwise undo them.
    Error_SetShowDialogs(c.show_dialogs);
    Run_Headless = c.headless;
    Options_Flags = c.options;
    // Googletest allows one stderr capture at a time, so each row must collect its output before
    // the next row starts.
    testing::internal::CaptureStderr();
    Error_Abort("the text", c.fatal);
    const std::string err = testing::internal::GetCapturedStderr();

    EXPECT_EQ(env.Dialog().ShownDialogs().size(), c.dialogs);
    if (c.dialogs > 0) {
      EXPECT_EQ(env.Dialog().ShownDialogs()[0].ignore_allowed, c.ignore_offered);
    }
    EXPECT_EQ(Run_PendingRoomChange, c.quits ? kRoomChangeAbort : -1);
    EXPECT_EQ(Run_QuitPostCount(), c.quits ? 1u : 0u);
    EXPECT_EQ(Error_IsAborting(), c.quits);
    // Whatever the answer: error_occurred, error_last, the output console.
    EXPECT_TRUE(Error_Occurred());
    EXPECT_STREQ(Error_LastText(), "the text");
    EXPECT_EQ(AllLines(), "ERROR!!! :: the text\n");
    EXPECT_EQ(IO_ClearCount(), 1u);
    EXPECT_EQ(err.find("the text") != std::string::npos, c.headless);
  }
}

TEST_F(ErrorTest, TheNullDialogWritesToStandardErrorAndAnswersAbort) {
  pal::InstallDialog(nullptr);
  testing::internal::CaptureStderr();
  const bool abort = Error_ShowDialog("line one\nline two", true);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(abort);
  // The line feed comes out as CR LF, so the fallback prints the laid-out dialog text rather than
  // the raw message.
  EXPECT_NE(err.find("line one\r\nline two"), std::string::npos);
}

TEST_F(ErrorTest, DialogTextLayout) {
  // Every result starts with this header, even for an empty message: a line break, a rule of 43
  // underscores and another break, 47 characters in all.
  const std::string head = "\r\n" + std::string(43, '_') + "\r\n";
  // A tab becomes seven blanks whatever its column. Two break characters in a row, CR LF or LF LF,
  // merge into one CR LF, so three line feeds give two breaks.
  const struct {
    const char* text;
    std::string shown;
  } cases[] = {
      {"plain", head + "plain"},
      {"a\tb", head + "a       b"},
      {"one\ntwo", head + "one\r\ntwo"},
      {"one\r\ntwo", head + "one\r\ntwo"},
      {"one\n\ntwo", head + "one\r\ntwo"},          // a pair counts once
      {"one\n\n\ntwo", head + "one\r\n\r\ntwo"},   // the third break ends an empty line
      {"end\n", head + "end\r\n"},
      {"", head},
  };
  for (const auto& c : cases) {
    char* shown = ErrorDialog_BuildText(c.text);
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown, c.shown) << c.text;
    // The caller owns the returned buffer and has to release it through MemoryManager, not with
    // delete or free.
    MemoryManager::Free(shown);
  }
}

TEST_F(ErrorTest, DialogTextIsBoundedByTwiceTheLengthPlus256) {
  const std::string tabs(100, '\t');  // 700 blanks would not fit in 456 bytes
  char* shown = ErrorDialog_BuildText(tabs.c_str());
  ASSERT_NE(shown, nullptr);
  // For 100 tabs the buffer is 2 * 100 + 256 = 456 bytes, which leaves 455 characters before the
  // terminator. After the 47 of the header, 408 of the 700 blanks fit.
  EXPECT_EQ(std::string(shown).size(), 2 * tabs.size() + 256 - 1);
  MemoryManager::Free(shown);
}

TEST_F(ErrorTest, CopyPutsTheTextOnTheClipboardAndClearEmptiesIt) {
  // Copy and Clear keep the dialog open and it asks again; Ignore closes it, giving false. The
  // answers are consumed in order, so the second Copy meets a text already emptied by Clear.
  Dialog().Script({ErrorDialogButton::kCopy, ErrorDialogButton::kClear, ErrorDialogButton::kCopy,
                   ErrorDialogButton::kIgnore});
  const bool abort = Error_ShowDialog("copy me", true);
  EXPECT_FALSE(abort);
  ASSERT_EQ(Dialog().ClipboardWrites().size(), 1u);  // Clear then Copy copies nothing
  EXPECT_EQ(Dialog().ClipboardWrites()[0], "\r\n" + std::string(43, '_') + "\r\ncopy me");
  // Once the dialog has closed, the shared record no longer points at the text.
  EXPECT_EQ(ErrorDialog_Record().text, nullptr);
}

// ---- Small helpers -------------------------------------------------------------

TEST_F(ErrorTest, DebugOutputPrintfCutsAt1023Bytes) {
  const std::string long_text(3000, 'x');
  DebugOutput_Printf("%s", long_text.c_str());
  ASSERT_EQ(value_test::TestNames().lines.size(), 1u);
  EXPECT_EQ(value_test::TestNames().lines[0].size(), kErrorMessageSize - 1);
}

TEST_F(ErrorTest, CompileErrorTexts) {
  Error_FormatCompileError("a = 1;\r\nb = ;\nc", true, 12, "unexpected ;");
  EXPECT_STREQ(Error_LastCompileError(), "Error in code at line 2:\n   b = ;\n\nat position 5: unexpected ;");
  EXPECT_TRUE(Error_Pending());
  // While an error is pending the text is kept.
  Error_FormatCompileError("x", false, 0, "other");
  EXPECT_STREQ(Error_LastCompileError(), "Error in code at line 2:\n   b = ;\n\nat position 5: unexpected ;");
  // Formatting a compile error sets the pending flag itself, so it must be cleared by hand before
  // another text is accepted.
  Error_SetPending(false);
  // The expression has 7 characters, so 99 is clamped to 7, just past the end, and shown as 8. The
  // expression form prints no line number.
  Error_FormatCompileError("1 + * 2", false, 99, "bad operand");  // position clamped
  EXPECT_STREQ(Error_LastCompileError(), "Error in expression: 1 + * 2\n position 8: bad operand");
}

}  // namespace
