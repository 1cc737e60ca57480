// The dialogs: the zenity argument vector of every kind, the filter and its
// default extension, reading zenity's answers, running a real program with
// an argument vector (no shell), cancelling without a display or without the
// program, and the async dialog queue's events through the async pass.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ds/ds_map.h"
#include "ds/ds_native.h"
#include "ds/ds_store.h"
#include "services/async_event.h"
#include "value/builtin_registrars.h"
#include "services/game_header.h"
#include "input/dialogs.h"
#include "support/room_support.h"
#include "support/scoped_env.h"
#include "value/builtin_table.h"
#include "value/ref_string.h"
#include "value/value_fixture.h"
#include "world/event_dispatch.h"
#include "world/instance.h"

namespace {

// The caption becomes the --title of message, question, prompt and login dialogs. File dialogs
// take their title from the request's own title field, and without one they get no --title at all,
// as the save and bare open cases show.
DialogRequest MakeRequest(DialogKind kind) {
  DialogRequest r;
  r.kind = kind;
  r.caption = "Skybound";
  return r;
}

// The dialog module keeps its program name, headless mode, queued answers and record of shown
// dialogs outside any object, so it is reset on both sides of each test.
class DialogPiecesTest : public ::testing::Test {
 protected:
  void SetUp() override { Dialog_ResetForTests(); }
  void TearDown() override { Dialog_ResetForTests(); }
};

// The expected vectors fix both the options and their order. User text always travels in the same
// argument as its option, after the equals sign, so it can't be taken for an option of its own.
TEST_F(DialogPiecesTest, ArgumentVectorOfEveryKind) {
  struct Case {
    const char* name;
    DialogRequest request;
    std::vector<std::string> argv;
  };
  DialogRequest message = MakeRequest(DialogKind::kMessage);
  // Shell characters and a trailing "-v" must come through unchanged as one argument: nothing is
  // quoted or escaped, because no shell reads the vector.
  message.text = "Saved; $(rm -rf ~) `x` -v";
  DialogRequest question = MakeRequest(DialogKind::kQuestion);
  question.text = "Quit?";
  DialogRequest prompt = MakeRequest(DialogKind::kPrompt);
  prompt.text = "Name?";
  // As a separate argument this would be read as an option. Joined to --entry-text= it stays plain
  // text.
  prompt.default_text = "--help";
  // The default user name does not appear in the expected vector. The newline separator puts the
  // two fields on lines of their own, so a password may contain a bar, zenity's usual separator.
  DialogRequest login = MakeRequest(DialogKind::kLogin);
  login.default_text = "me";
  // Folder and file name are joined with a slash into one --filename, and the semicolons between
  // patterns become spaces, as zenity wants them. The save request below has no folder, so its
  // name is passed alone.
  DialogRequest open = MakeRequest(DialogKind::kOpenFile);
  open.filter = "Images|*.png;*.jpg|All files|*.*";
  open.default_text = "a.png";
  open.folder = "/data/pics";
  open.title = "Pick one";
  DialogRequest save = MakeRequest(DialogKind::kSaveFile);
  save.filter = "Text|*.txt";
  save.default_text = "notes";
  DialogRequest bare_open = MakeRequest(DialogKind::kOpenFile);
  const Case cases[] = {
      {"message", message,
       {"zenity", "--info", "--no-markup", "--title=Skybound", "--text=Saved; $(rm -rf ~) `x` -v"}},
      {"question", question, {"zenity", "--question", "--no-markup", "--title=Skybound", "--text=Quit?"}},
      {"prompt", prompt, {"zenity", "--entry", "--title=Skybound", "--text=Name?", "--entry-text=--help"}},
      {"login", login,
       {"zenity", "--forms", "--title=Skybound", "--text=Skybound", "--add-entry=User name",
        "--add-password=Password", "--separator=\n"}},
      {"open", open,
       {"zenity", "--file-selection", "--title=Pick one", "--filename=/data/pics/a.png",
        "--file-filter=Images | *.png *.jpg", "--file-filter=All files | *.*"}},
      {"save", save,
       {"zenity", "--file-selection", "--save", "--confirm-overwrite", "--filename=notes",
        "--file-filter=Text | *.txt"}},
      {"open without anything", bare_open, {"zenity", "--file-selection"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Dialog_ZenityArgv(c.request), c.argv);
  }
}

TEST_F(DialogPiecesTest, PromptDefaultIsCutToThePromptBuffer) {
  DialogRequest prompt = MakeRequest(DialogKind::kPrompt);
  prompt.default_text = std::string(9000, 'x');
  const std::vector<std::string> argv = Dialog_ZenityArgv(prompt);
  // The default is cut without an error: 9000 characters go in and 8193 come out. Reading
  // argv.back() relies on --entry-text being the last argument of a prompt.
  EXPECT_EQ(argv.back(), "--entry-text=" + std::string(8193, 'x'));
}

TEST_F(DialogPiecesTest, FilterPairsAndDefaultExtension) {
  struct Case {
    const char* filter;
    size_t pairs;
    const char* extension;
  };
  // A filter is a list of description and pattern parts between bars, and a last part without a
  // partner is dropped: "Odd|*.a|Dangling" has three parts but gives one pair. The default
  // extension comes from the first pattern of the first pair only, so "*.png;*.jpg" gives png, and
  // "data" gives none even though a later pair has *.md. A wildcard extension counts as none.
  const Case cases[] = {
      {"Images|*.png", 1, "png"},
      {"Text|*.txt|All|*.*", 2, "txt"},
      {"Images|*.png;*.jpg", 1, "png"},
      {"All|*.*", 1, ""},
      {"", 0, ""},
      {"no bar *.x", 0, ""},
      {"Odd|*.a|Dangling", 1, "a"},
      {"Docs.old|data|More|*.md", 2, ""},  // the stop before the first bar does not count
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter);
    EXPECT_EQ(Dialog_FilterPairs(c.filter).size(), c.pairs);
    EXPECT_EQ(Dialog_DefaultExtension(c.filter), c.extension);
  }
}

TEST_F(DialogPiecesTest, ZenityAnswers) {
  struct Case {
    const char* name;
    DialogKind kind;
    const char* filter;
    int exit_code;
    const char* output;
    bool ok;
    const char* text;
    const char* password;
  };
  // Exit code 0 means accepted; 1 (cancelled) and -1 (not started) both give a plain refusal with
  // empty text. The closing newline is removed, and a login is split at the newline between its
  // fields. A file dialog that exits with 0 but names no file is still a refusal. For a save, only
  // a stop inside the last path component, and not at its start, counts as an extension:
  // "/tmp/a.b/shot" gets .png added, "/tmp/shot.jpg" does not.
  const Case cases[] = {
      {"prompt ok", DialogKind::kPrompt, "", 0, "hello there\n", true, "hello there", ""},
      {"prompt cancelled", DialogKind::kPrompt, "", 1, "", false, "", ""},
      {"prompt not started", DialogKind::kPrompt, "", -1, "", false, "", ""},
      {"question yes", DialogKind::kQuestion, "", 0, "", true, "", ""},
      {"question no", DialogKind::kQuestion, "", 1, "", false, "", ""},
      {"login", DialogKind::kLogin, "", 0, "ann\nse|cret\n", true, "ann", "se|cret"},
      {"open", DialogKind::kOpenFile, "", 0, "/home/a/b c.txt\n", true, "/home/a/b c.txt", ""},
      {"open, nothing chosen", DialogKind::kOpenFile, "", 0, "\n", false, "", ""},
      {"save gets the default extension", DialogKind::kSaveFile, "Images|*.png", 0, "/tmp/shot\n", true,
       "/tmp/shot.png", ""},
      {"save keeps its own extension", DialogKind::kSaveFile, "Images|*.png", 0, "/tmp/shot.jpg\n", true,
       "/tmp/shot.jpg", ""},
      {"a stop in the folder is no extension", DialogKind::kSaveFile, "Images|*.png", 0, "/tmp/a.b/shot\n", true,
       "/tmp/a.b/shot.png", ""},
      {"a hidden name is no extension", DialogKind::kSaveFile, "Images|*.png", 0, "/tmp/.shot\n", true,
       "/tmp/.shot.png", ""},
      {"save without a default extension", DialogKind::kSaveFile, "All|*.*", 0, "/tmp/shot\n", true, "/tmp/shot",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DialogRequest r = MakeRequest(c.kind);
    r.filter = c.filter;
    const DialogAnswer a = Dialog_ZenityAnswer(r, c.exit_code, c.output);
    EXPECT_EQ(a.ok, c.ok);
    EXPECT_EQ(a.text, c.text);
    EXPECT_EQ(a.password, c.password);
  }
}

// The limit counts characters, not bytes: 5000 two-byte characters are 10000 bytes, and the 4096
// that are kept take 8192. A cut at 4096 bytes would keep only 2048 of them.
TEST_F(DialogPiecesTest, TypedTextIsCutTo4096Characters) {
  std::string typed;
  for (int i = 0; i < 5000; ++i) typed += "\xC3\xA9";  // two bytes each
  const DialogAnswer a = Dialog_ZenityAnswer(MakeRequest(DialogKind::kPrompt), 0, typed + "\n");
  EXPECT_EQ(a.text.size(), 8192u);
}

TEST_F(DialogPiecesTest, LeadingNumber) {
  struct Case {
    const char* text;
    double value;
  };
  // Parsing takes the longest numeric start and ignores the rest, after skipping leading spaces: "
  // -3.5e2x" is -3.5 times 100, or -350. An exponent with no digits is left out, so "7e" is 7 and
  // "1e+" is 1. Text with no number at all gives 0 rather than an error.
  const Case cases[] = {{"42", 42}, {"42abc", 42}, {"  -3.5e2x", -350}, {"abc", 0}, {"", 0},
                        {".5", 0.5}, {"-", 0},     {"7e", 7},           {"1e+", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_DOUBLE_EQ(Dialog_LeadingNumber(c.text), c.value);
  }
}

// ---- Running programs -----------------------------------------------------

TEST_F(DialogPiecesTest, ProgramsRunFromTheVectorWithoutAShell) {
  // A shell would replace $(echo no) and split at the semicolon. Here printf receives both strings
  // as they are and prints them around the bar.
  std::string out;
  EXPECT_EQ(Dialog_RunProgram({"printf", "%s|%s", "$(echo no)", "a b;c"}, &out), 0);
  EXPECT_EQ(out, "$(echo no)|a b;c");
  // The program's own exit status is passed through. A program that can't be started and an empty
  // vector both give -1, which an exit status, being 0 to 255, can't be mistaken for.
  EXPECT_EQ(Dialog_RunProgram({"false"}, &out), 1);
  EXPECT_EQ(Dialog_RunProgram({"/nonexistent/zenity"}, &out), -1);
  EXPECT_EQ(Dialog_RunProgram({}, &out), -1);
}

TEST_F(DialogPiecesTest, WithoutADisplayEveryDialogIsCancelledAtOnce) {
  // Both variables have to be absent, since either of them would announce a display.
  ScopedEnvironmentVariable display("DISPLAY", nullptr);
  ScopedEnvironmentVariable wayland("WAYLAND_DISPLAY", nullptr);
  Dialog_SetZenityProgram("true");  // would answer OK if it ran
  for (DialogKind kind : {DialogKind::kPrompt, DialogKind::kQuestion, DialogKind::kLogin, DialogKind::kOpenFile}) {
    const DialogAnswer a = Dialog_RunModal(MakeRequest(kind));
    EXPECT_FALSE(a.ok);
  }
  DialogSession session;
  session.Start(MakeRequest(DialogKind::kPrompt));
  DialogAnswer a;
  // The first poll already has the answer: a session that can't show its dialog finishes at once,
  // so callers need no special case for a missing display.
  EXPECT_TRUE(session.Poll(&a));
  EXPECT_FALSE(a.ok);
}

TEST_F(DialogPiecesTest, WithADisplayTheProgramAnswers) {
  ScopedEnvironmentVariable display("DISPLAY", ":97");
  // echo prints its arguments: the answer is the argument vector itself.
  Dialog_SetZenityProgram("echo");
  DialogRequest prompt = MakeRequest(DialogKind::kPrompt);
  prompt.text = "Name?";
  // The program name replaces "zenity" at the head of the vector, so echo prints only the options.
  // It exits with 0 and its closing newline is removed, which makes the text a full picture of
  // what was passed.
  DialogAnswer modal = Dialog_RunModal(prompt);
  EXPECT_TRUE(modal.ok);
  EXPECT_EQ(modal.text, "--entry --title=Skybound --text=Name? --entry-text=");

  DialogSession session;
  session.Start(prompt);
  DialogAnswer polled;
  bool done = false;
  // The session runs the program in the background, so the test polls for up to 500 times 10 ms,
  // about five seconds, and stops at the first finished poll. It must end with the same answer as
  // the modal call.
  for (int i = 0; i < 500 && !done; ++i) {
    done = session.Poll(&polled);
    if (!done) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(done);
  EXPECT_TRUE(polled.ok);
  EXPECT_EQ(polled.text, modal.text);

  // A missing program answers as cancelled.
  Dialog_SetZenityProgram("/nonexistent/zenity");
  EXPECT_FALSE(Dialog_RunModal(prompt).ok);
}

// In headless mode no program runs: each dialog takes the oldest queued answer, and an empty queue
// means cancelled. The request is recorded in every case, so the third one is in Dialog_Shown
// although it had no answer.
TEST_F(DialogPiecesTest, HeadlessAnswersAreTakenInOrderAndRecorded) {
  Dialog_SetHeadless(true);
  Dialog_QueueAnswer(DialogAnswer{true, "first", ""});
  Dialog_QueueAnswer(DialogAnswer{false, "ignored", ""});
  DialogRequest r = MakeRequest(DialogKind::kPrompt);
  r.text = "one";
  EXPECT_EQ(Dialog_RunModal(r).text, "first");
  r.text = "two";
  EXPECT_FALSE(Dialog_RunModal(r).ok);
  r.text = "three";
  EXPECT_FALSE(Dialog_RunModal(r).ok);  // none left: cancelled
  ASSERT_EQ(Dialog_Shown().size(), 3u);
  EXPECT_EQ(Dialog_Shown()[1].text, "two");
}

// ---- The async dialog queue ----------------------------------------------------

constexpr int32_t kDialogEvent = 63;

// Turns one map entry into text that can be compared. Numbers get a "#" in front, so the real 1
// ("#1") can't be confused with the string "1", and their fraction is dropped. A missing map and a
// missing key have marks of their own, which keeps an absent entry apart from an empty string.
std::string MapText(int32_t map, const char* key) {
  // Held until the return, because m and e point into the map's own storage.
  DsLockGuard lock;
  const CDsMap* m = DS_GetMap(map);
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

// Text copies taken while the event runs, so the checks made after the pass don't depend on the
// event's map still being there.
struct SeenEvent {
  std::string id, status, result, value, username, password;
};

// Runs the async dialogs from call to event. CallRow calls a built-in by name, which shows the
// dialog or puts it in line and returns its id; Run_ProcessAsyncEvents then fires the dialog event
// at the one active instance, whose handler adds the event map's entries to seen_. Answers come
// from the headless queue unless a test turns that off.
class AsyncDialogTest : public value_test::ValueTest {
 protected:
  void SetUp() override {
    ValueTest::SetUp();
    World_Reset();
    EventDispatch_Reset();
    AsyncEvent_Reset();
    DS_ResetTables();
    Dialog_ResetForTests();
    // Follows the reset, so the reset can't undo it. From here on a dialog is answered from the
    // queue and no program is started.
    Dialog_SetHeadless(true);
    BuiltinFunction_Clear();
    GameHeader() = GameHeaderData{};
    Interaction_InitFunctions();
    object_ = Object_Create(0, "obj_dialogs");
    Run_Room = &room_;
    instance_ = std::make_unique<CInstance>(100001, object_);
    // The room needs an active instance of the object, or the event registered below would have
    // nobody to run for. The room only links to it; the fixture owns it.
    TestRoom_AddActive(&room_, instance_.get());
    Event_SetCode(0, EVENT_OTHER, kDialogEvent, [this](CScriptObject*, CScriptObject*) {
      // AsyncLoadMapIndex names the event's map while the handler runs, so the entries are read
      // here and not after the pass.
      const int32_t m = AsyncLoadMapIndex;
      seen_.push_back({MapText(m, "id"), MapText(m, "status"), MapText(m, "result"), MapText(m, "value"),
                       MapText(m, "username"), MapText(m, "password")});
    });
  }
  void TearDown() override {
    AsyncEvent_Reset();
    DS_ResetTables();
    Dialog_ResetForTests();
    BuiltinFunction_Clear();
    EventDispatch_Reset();
    // The list lets go of the instance before it is destroyed; otherwise room_ would be left with
    // a link to freed memory.
    room_.m_Active.Forget();
    instance_.reset();
    Run_Room = nullptr;
    World_Reset();
    GameHeader() = GameHeaderData{};
    ValueTest::TearDown();
  }

  // Takes over the arguments and frees them after the call, so callers can pass fresh T() values
  // inline. The number is read before the result is freed. For the async dialogs it is the id that
  // later appears under "id" in the event map.
  double CallRow(const char* name, std::vector<RValue> args) {
    RValue result;
    RValue_SetUndefined(&result);
    BuiltinFunction_Call(BuiltinFunction_Find(name), &result, nullptr, nullptr, static_cast<int32_t>(args.size()),
                         args.data());
    for (RValue& a : args) RValue_Free(&a);
    const double n = result.val;
    RValue_Free(&result);
    return n;
  }
  // The caller has to free the string value; CallRow does so for its arguments.
  static RValue T(const char* text) {
    RValue v;
    RValue_SetUndefined(&v);
    RValue_SetString(&v, text);
    return v;
  }

  CObjectDef* object_ = nullptr;
  CRoom room_;
  std::unique_ptr<CInstance> instance_;
  std::vector<SeenEvent> seen_;
};

// A dialog takes its answer when it is shown, not when its event fires. The first message is shown
// inside its own call, while the queue is empty, and so counts as cancelled. The answer queued
// afterwards is left for the second, which is shown once the first has finished, and both events
// arrive in the same pass.
TEST_F(AsyncDialogTest, TwoMessagesReturnAtOnceAndShowOneAfterTheOther) {
  const double first = CallRow("show_message_async", {T("one")});
  const double second = CallRow("show_message_async", {T("two")});
  EXPECT_NE(first, second);
  ASSERT_EQ(Dialog_Shown().size(), 1u) << "the second waits for the first";
  EXPECT_EQ(Dialog_Shown()[0].text, "one");
  EXPECT_EQ(AsyncDialog_Count(), 2);

  Dialog_QueueAnswer(DialogAnswer{true, "", ""});  // for the second
  Run_ProcessAsyncEvents();
  ASSERT_EQ(seen_.size(), 2u);
  EXPECT_EQ(seen_[0].id, "#" + std::to_string(static_cast<int64_t>(first)));
  EXPECT_EQ(seen_[0].status, "#0");  // the first was answered before an answer was queued
  // Message events carry no "result" entry at all, which is different from an empty one.
  EXPECT_EQ(seen_[0].result, "<absent>");
  EXPECT_EQ(seen_[1].id, "#" + std::to_string(static_cast<int64_t>(second)));
  EXPECT_EQ(seen_[1].status, "#1");
  ASSERT_EQ(Dialog_Shown().size(), 2u);
  EXPECT_EQ(Dialog_Shown()[1].text, "two");
  EXPECT_EQ(AsyncDialog_Count(), 0);
}

TEST_F(AsyncDialogTest, EventMapsOfEachKind) {
  Dialog_QueueAnswer(DialogAnswer{true, "12 apples", ""});
  // The integer prompt keeps the typed text whole in "result" and puts its leading number in
  // "value": "12 apples" gives "12 apples" and 12.
  const double prompt = CallRow("get_integer_async", {T("How many?"), T("3")});
  Run_ProcessAsyncEvents();
  Dialog_QueueAnswer(DialogAnswer{true, "", ""});
  CallRow("show_question_async", {T("Sure?")});
  Run_ProcessAsyncEvents();
  CallRow("show_question_async", {T("Really?")});  // nothing queued: No
  Run_ProcessAsyncEvents();
  Dialog_QueueAnswer(DialogAnswer{true, "ann", "pw"});
  CallRow("get_login_async", {T("ann"), T("")});
  Run_ProcessAsyncEvents();

  ASSERT_EQ(seen_.size(), 4u);
  EXPECT_EQ(seen_[0].id, "#" + std::to_string(static_cast<int64_t>(prompt)));
  EXPECT_EQ(seen_[0].status, "#1");
  EXPECT_EQ(seen_[0].result, "12 apples");
  EXPECT_EQ(seen_[0].value, "#12");
  // An accepted question gives the string "1" in "result" and the number 1 in "value". A refused
  // one gives an empty string and 0.
  EXPECT_EQ(seen_[1].result, "1");
  EXPECT_EQ(seen_[1].value, "#1");
  EXPECT_EQ(seen_[2].status, "#0");
  EXPECT_EQ(seen_[2].result, "");
  EXPECT_EQ(seen_[2].value, "#0");
  EXPECT_EQ(seen_[3].username, "ann");
  EXPECT_EQ(seen_[3].password, "pw");
  EXPECT_EQ(seen_[3].result, "<absent>");

  ASSERT_EQ(Dialog_Shown().size(), 4u);
  EXPECT_EQ(Dialog_Shown()[0].kind, DialogKind::kPrompt);
  EXPECT_EQ(Dialog_Shown()[0].text, "How many?");
  EXPECT_EQ(Dialog_Shown()[0].default_text, "3");
  EXPECT_EQ(Dialog_Shown()[3].kind, DialogKind::kLogin);
}

TEST_F(AsyncDialogTest, ThreeMessagesInOneFrameShowOneAtATime) {
  const double ids[] = {CallRow("show_message_async", {T("a")}), CallRow("show_message_async", {T("b")}),
                        CallRow("show_message_async", {T("c")})};
  EXPECT_NE(ids[0], ids[1]);
  EXPECT_NE(ids[1], ids[2]);
  ASSERT_EQ(Dialog_Shown().size(), 1u) << "the others wait";
  EXPECT_EQ(AsyncDialog_Count(), 3);
  // Each event the pass fires shows the next dialog.
  for (int pass = 0; pass < 3 && seen_.size() < 3; ++pass) Run_ProcessAsyncEvents();
  ASSERT_EQ(seen_.size(), 3u);
  ASSERT_EQ(Dialog_Shown().size(), 3u);
  // Events and dialogs must both follow the order of the calls: the ids match one by one, and the
  // texts run "a", "b", "c".
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(seen_[i].id, "#" + std::to_string(static_cast<int64_t>(ids[i])));
    EXPECT_EQ(Dialog_Shown()[i].text, std::string(1, static_cast<char>('a' + i)));
  }
}

TEST_F(AsyncDialogTest, PromptAndQuestionAnswers) {
  struct Case {
    const char* row;
    DialogAnswer answer;
    const char* result;
    const char* value;
    const char* status;
  } cases[] = {
      {"get_string_async", {false, "", ""}, "", "#0", "#0"},
      {"get_string_async", {true, "12abc", ""}, "12abc", "#12", "#1"},
      {"show_question_async", {true, "", ""}, "1", "#1", "#1"},
      {"show_question_async", {false, "", ""}, "", "#0", "#0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row);
    seen_.clear();
    // Queued before the call, because the dialog is shown within it and takes its answer there.
    Dialog_QueueAnswer(c.answer);
    CallRow(c.row, {T("Prompt"), T("")});
    Run_ProcessAsyncEvents();
    ASSERT_EQ(seen_.size(), 1u);
    EXPECT_EQ(seen_[0].result, c.result);
    EXPECT_EQ(seen_[0].value, c.value);
    EXPECT_EQ(seen_[0].status, c.status);
  }
  // The question's answers are logged.
  EXPECT_TRUE(Reported("Finished dialog - IDOK\n"));
  EXPECT_TRUE(Reported("Finished dialog - IDCANCEL\n"));
}

TEST_F(AsyncDialogTest, LoginStatusAndThePasswordWiped) {
  struct Case {
    DialogAnswer answer;
    const char* username;
    const char* password;
    const char* status;
  } cases[] = {
      {{true, "ann", "s3cret-pass"}, "ann", "s3cret-pass", "#4"},
      {{true, "", "s3cret-pass"}, "", "s3cret-pass", "#0"},
      {{false, "", ""}, "", "", "#0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    seen_.clear();
    Dialog_QueueAnswer(c.answer);
    CallRow("get_login_async", {T("default-user"), T("default-pass")});
    Run_ProcessAsyncEvents();
    ASSERT_EQ(seen_.size(), 1u);
    EXPECT_EQ(seen_[0].username, c.username);
    EXPECT_EQ(seen_[0].password, c.password);
    EXPECT_EQ(seen_[0].status, c.status);
    // The handler has already received the password by now, so this checks that the dialog buffers
    // are cleared after delivery. The default password given to the call must be gone as well,
    // whether or not it was used.
    EXPECT_FALSE(Dialog_BuffersHold("s3cret-pass"));
    EXPECT_FALSE(Dialog_BuffersHold("default-pass"));
  }
}

TEST_F(AsyncDialogTest, LongAnswersAreCutAtAWholeCharacter) {
  // 8,192 bytes of "a", then a two-byte character: it does not fit with the
  // terminator, so the answer ends before it.
  const std::string typed = std::string(8192, 'a') + "\xC3\xA9tail";
  char buffer[kDialogBufferSize];
  // The return value is the number of bytes copied without the terminator. A cut inside the
  // two-byte character would leave half of it, so the copy stops at 8192. Single-byte text can
  // fill the buffer up to its last place.
  EXPECT_EQ(Dialog_CopyToBuffer(buffer, typed), 8192u);
  EXPECT_EQ(Dialog_CopyToBuffer(buffer, std::string(9000, 'b')), kDialogBufferSize - 1);
  EXPECT_EQ(Dialog_CopyToBuffer(buffer, "short"), 5u);
  EXPECT_STREQ(buffer, "short");
  // Far too long and ending in bytes that are not valid UTF-8: the answer must still arrive as one
  // event and within the buffer's limit.
  Dialog_QueueAnswer(DialogAnswer{true, std::string(10000, 'x') + "\xFF\xFE", ""});
  CallRow("get_string_async", {T("Long?"), T("")});
  Run_ProcessAsyncEvents();
  ASSERT_EQ(seen_.size(), 1u);
  EXPECT_LE(seen_[0].result.size(), kDialogBufferSize - 1);
}

TEST_F(AsyncDialogTest, AnOpenDialogKeepsTheGameRunningUntilAnswered) {
  // Overrides the fixture's setting, so that a real process is started and can stay open across
  // passes.
  Dialog_SetHeadless(false);
  ScopedEnvironmentVariable display("DISPLAY", ":97");
  // A stand-in dialog program that ignores its arguments and stays up until
  // it is stopped (a program that exits on the dialog's options would answer
  // the dialog as soon as it started).
  char folder[] = "/tmp/dialog_test_XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string program = std::string(folder) + "/dialog";
  {
    // The inner block closes the file before it is run; Linux refuses to execute a file that is
    // still open for writing.
    std::ofstream script(program);
    // With exec, sleep takes over the shell's process, so stopping the dialog stops the sleep
    // itself and leaves no child behind.
    script << "#!/bin/sh\nexec sleep 60\n";
  }
  ASSERT_EQ(chmod(program.c_str(), 0755), 0);
  Dialog_SetZenityProgram(program.c_str());
  CallRow("get_string_async", {T("Name?"), T("")});
  // Several passes with short pauses give a wrongly finished dialog time to show up as an event.
  for (int i = 0; i < 3; ++i) {
    Run_ProcessAsyncEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(seen_.empty()) << (seen_.empty() ? "" : seen_[0].status + " / " + seen_[0].result + " / " + seen_[0].value);
  EXPECT_EQ(AsyncDialog_Count(), 1);
  // An engine reset closes it without an event.
  AsyncEvent_Reset();
  EXPECT_EQ(AsyncDialog_Count(), 0);
  EXPECT_TRUE(seen_.empty());
  // The script goes first, since rmdir only removes an empty folder.
  std::remove(program.c_str());
  rmdir(folder);
}

}  // namespace
