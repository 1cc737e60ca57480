/*
 * Exercises the command-line code in one process: splitting a text into tokens, listing them as
 * parameters, and turning options into settings and global switches. The fixture gives each test a
 * temporary program folder and a capturing console, and puts the shared switches back before and
 * after the test. Most tests hand a text to the parser through the fixture, then compare the
 * parameter list, the settings record and the globals the options reach. The tokenizer tests call
 * the tokenizer directly. Because the state is global, cases that share one test body must reset
 * it between parses unless they test what a parse carries over.
 */
#include "engine/command_line.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "core/console.h"
#include "core/timing.h"
#include "services/engine_globals.h"
#include "services/engine_settings.h"
#include "services/game_paths.h"
#include "pal/console_output.h"
#include "value/error.h"
#include "value/gc.h"
#include "vm/interpreter.h"

namespace {

namespace fs = std::filesystem;
using Tokens = std::vector<std::string>;

// Copies the current parameters into strings, so the result can be compared as a whole and does
// not depend on the parser's storage after another parse. The loop stays below the count because
// an index outside the list yields a null pointer, which cannot be made into a string.
Tokens Parameters() {
  Tokens list;
  for (int32_t i = 0; i < CommandLine_ParameterCount(); ++i) list.emplace_back(CommandLine_Parameter(i));
  return list;
}

// Every switch the parser touches back at its start value, and the program
// placed in an empty folder (no "data.win" beside it) unless a test puts one
// there.
class CommandLineTest : public ::testing::Test {
 protected:
  // Resets first, so that nothing left over from an earlier test is seen, then builds the folder
  // and points the module path into it. No file is created at the program's path; what counts is
  // the folder around it, where the parser looks for "data.win".
  void SetUp() override {
    ResetAll();
    // mkdtemp replaces the six X characters inside this string's own buffer, so afterwards the
    // string holds the name of the folder really made.
    std::string pattern = (fs::path(ENGINE_TEST_DATA_DIR) / "cmdline.XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    program_ = (root_ / "vesker").string();
    Win32_SetModulePathForTests(program_.c_str());
    previous_output_ = pal::InstallConsoleOutput(&out_);
  }
  // The earlier console output goes back in before the fixture is destroyed; otherwise the console
  // would keep a pointer to the dead member out_. The folder is removed last, with errors ignored,
  // so a failed clean-up does not fail the test.
  void TearDown() override {
    pal::InstallConsoleOutput(previous_output_);
    Win32_SetModulePathForTests(nullptr);
    ResetAll();
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  // A parse alone is not enough to start afresh: "-headless" outlives the next parse, for example.
  // Options also reach beyond the settings record, to the trace flag, error dialogs, sleep margin
  // and garbage collector, so each of these is set back by hand.
  static void ResetAll() {
    CommandLine_Reset();
    EngineSettings_Reset();
    EngineGlobals_Reset();
    Console_Reset();
    VM_SetTrace(false);
    Error_SetShowDialogs(true);
    Timing_SetSleepMargin(10);
    GC_SetEnabled(true);
  }
  // Parses "<program> <options>".
  void Parse(const std::string& options) {
    // The program's path is quoted so that a space in the test folder's path cannot split it. It
    // becomes parameter 0, which puts the first option at index 1.
    CommandLine_SetText(("\"" + program_ + "\" " + options).c_str());
    Vesker_ParseCommandLine();
  }
  std::string Log(const char* name) const { return (root_ / name).string(); }

  fs::path root_;
  std::string program_;
  pal::CapturingConsoleOutput out_;
  pal::ConsoleOutput* previous_output_ = nullptr;
};

TEST_F(CommandLineTest, TokenizerQuotesSeparatorsAndBytes) {
  struct Case {
    const char* text;
    Tokens expected;
  };
  // The literal holding \x1f is written in pieces because a hex escape takes as many hex digits as
  // follow: joined up, the letters b and c would become part of the escapes. Note also that a pair
  // of quotes with nothing inside makes an empty token, while separators alone make none.
  const Case cases[] = {
      {"", {}},
      {" \t\r\n\x01 ", {}},
      {"prog", {"prog"}},
      {"  prog   -game   a.win  ", {"prog", "-game", "a.win"}},
      {"prog -game \"C:/My Games/data.win\"", {"prog", "-game", "C:/My Games/data.win"}},
      // Quotes only switch the state: they vanish wherever they stand.
      {"pre\"mid dle\"post next", {"premid dlepost", "next"}},
      {"a\"b c\"d e", {"ab cd", "e"}},
      {"\"\" x", {"", "x"}},
      {"\"unclosed to the end", {"unclosed to the end"}},
      // Every byte of value 32 or less separates; UTF-8 bytes do not.
      {"a\x1f" "b\x7f" "c \xc3\xa9t\xc3\xa9", {"a", "b\x7f" "c", "\xc3\xa9t\xc3\xa9"}},
      {"C:\\games\\ x", {"C:\\games\\", "x"}},
  };
  for (const Case& c : cases) {
    CommandLine_Reset();
    size_t position = 0;
    const size_t length = std::char_traits<char>::length(c.text);
    // Feeds each returned position back in until the text ends. Every call must move forward and
    // stay within the text, and the guard bounds the loop as well. With two trailing blanks, the
    // call for "a.win" takes one of them and a last call reads the other, which must add no
    // parameter.
    for (int guard = 0; guard < 50 && c.text[position] != '\0'; ++guard) {
      size_t next = CommandLine_NextToken(position, c.text);
      ASSERT_GT(next, position) << c.text;
      ASSERT_LE(next, length) << c.text;
      position = next;
    }
    EXPECT_EQ(Parameters(), c.expected) << c.text;
  }
}

TEST_F(CommandLineTest, TokenizerAtTheEndAndWithoutText) {
  EXPECT_EQ(CommandLine_NextToken(0, nullptr), 0u);
  EXPECT_STREQ(CommandLine_Token(), "");
  EXPECT_EQ(CommandLine_NextToken(3, "abc"), 3u);
  EXPECT_EQ(CommandLine_NextToken(0, "   "), 3u);
  EXPECT_STREQ(CommandLine_Token(), "");
  EXPECT_EQ(CommandLine_ParameterCount(), 0);
  // The returned position is past the separator that ended the token: the blank at 0 is skipped,
  // "ab" fills 1 and 2, the blank at 3 is consumed, and 4 is where "cd" starts.
  EXPECT_EQ(CommandLine_NextToken(0, " ab cd"), 4u);
  EXPECT_STREQ(CommandLine_Token(), "ab");
  // One token has been read, so 0 is the only valid index; both neighbours give null.
  EXPECT_EQ(CommandLine_Parameter(-1), nullptr);
  EXPECT_EQ(CommandLine_Parameter(1), nullptr);
}

// The 900 characters beyond the limit must be swallowed with their token. If they came out as a
// second token, the list would have five entries and "-headless" would no longer stand at index 2.
TEST_F(CommandLineTest, LongTokenIsCutButStaysOneToken) {
  const std::string long_token(kCommandLineTokenMax + 900, 'x');
  Parse(long_token + " -headless tail");
  const Tokens list = Parameters();
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[1], std::string(kCommandLineTokenMax, 'x'));
  EXPECT_EQ(list[2], "-headless");
  EXPECT_EQ(list[3], "tail");
  EXPECT_TRUE(Engine_Settings().headless);
}

// The text has 152 tokens: the program, t1 to t149, "-game" and "late.win". The program takes
// index 0, so index 99 holds t99 and the list is then full. "-game" would be entry 150, yet it
// must still be obeyed, so option matching cannot depend on the stored list.
TEST_F(CommandLineTest, ParameterListKeepsTheFirstHundredAndOptionsAfterStillApply) {
  std::string options;
  for (int i = 1; i < 150; ++i) options += "t" + std::to_string(i) + " ";
  options += "-game late.win";
  Parse(options);
  ASSERT_EQ(CommandLine_ParameterCount(), kCommandLineMaxParameters);
  EXPECT_EQ(std::string(CommandLine_Parameter(0)), program_);
  EXPECT_STREQ(CommandLine_Parameter(99), "t99");
  EXPECT_EQ(CommandLine_Parameter(100), nullptr);
  EXPECT_EQ(Engine_Settings().game_file, "late.win");
}

TEST_F(CommandLineTest, EveryOption) {
  using Check = std::function<bool(const EngineSettings&)>;
  struct Case {
    std::string options;
    Check check;
  };
  // Some rows fix how numbers are read: "12ms" gives 12, "fast" gives 0 but still marks the margin
  // as set, -5 is raised to 0, and 99999999999 is held at INT32_MAX. "-record" and "-playback"
  // share one file name, so the later option's name stays while both flags are on.
  const std::vector<Case> cases = {
      {"-trace", [](const EngineSettings& s) { return s.trace && vm::g_interp.trace; }},
      {"-vmtrace", [](const EngineSettings& s) { return s.vm_trace; }},
      {"-ext", [](const EngineSettings& s) { return s.extension_calls_skipped; }},
      {"-noerrors", [](const EngineSettings& s) { return s.no_errors && !Error_State().show_dialogs; }},
      {"-oldexec", [](const EngineSettings& s) { return !s.new_execution_path; }},
      {"-noaudio", [](const EngineSettings& s) { return s.no_audio; }},
      {"-inawindow", [](const EngineSettings& s) { return s.in_a_window; }},
      {"-minidump", [](const EngineSettings& s) { return s.minidump && !s.minidump_full; }},
      {"-fullminidump", [](const EngineSettings& s) { return s.minidump && s.minidump_full; }},
      {"-outputdebugstring",
       [](const EngineSettings& s) { return s.output_debug_string && Console_Settings.debugger_string_on.load(); }},
      {"-minidumpdir \"/tmp/dumps here\"", [](const EngineSettings& s) { return s.minidump_dir == "/tmp/dumps here"; }},
      {"-game data2.win", [](const EngineSettings& s) { return s.game_file == "data2.win"; }},
      {"-exit next.win", [](const EngineSettings& s) { return s.exit_game == "next.win" && s.game_file.empty(); }},
      // "-dir" and "-zzdebugpath" swallow their argument, which is then no option.
      {"-dir -headless", [](const EngineSettings& s) { return !s.headless; }},
      {"-zzdebugpath -headless", [](const EngineSettings& s) { return !s.headless; }},
      {"-record in.rec", [](const EngineSettings& s) { return s.recording && !s.playback && s.record_file == "in.rec"; }},
      {"-steam", [](const EngineSettings& s) { return s.steam; }},
      {"-audiodebug", [](const EngineSettings& s) { return s.debug_category_mask == kDebugCategoriesAudio; }},
      {"-networkdebug", [](const EngineSettings& s) { return s.network_debug; }},
      {"-playback in.rec", [](const EngineSettings& s) { return s.playback && !s.recording && s.record_file == "in.rec"; }},
      {"-record a.rec -playback b.rec",
       [](const EngineSettings& s) { return s.recording && s.playback && s.record_file == "b.rec"; }},
      {"-headless",
       [](const EngineSettings& s) {
         // Headless mode also asks for a small minidump and turns the garbage collector off, a
         // change outside the settings record that ResetAll has to undo for later cases.
         return s.headless && Run_Headless && s.minidump && !s.minidump_full && !GC_IsEnabled();
       }},
      {"-profiledump prof.txt 7",
       [](const EngineSettings& s) { return s.profile_dump_file == "prof.txt" && s.profile_dump_number == 7; }},
      {"-sleepmargin 4",
       [](const EngineSettings& s) { return s.sleep_margin_set && s.sleep_margin == 4 && Timing_GetSleepMargin() == 4; }},
      {"-sleepmargin 12ms", [](const EngineSettings& s) { return s.sleep_margin == 12; }},
      {"-sleepmargin fast", [](const EngineSettings& s) { return s.sleep_margin_set && s.sleep_margin == 0; }},
      {"-sleepmargin -5", [](const EngineSettings& s) { return s.sleep_margin == 0 && Timing_GetSleepMargin() == 0; }},
      {"-multivb", [](const EngineSettings& s) { return s.vertex_buffer_method_locked; }},
      {"-novb", [](const EngineSettings& s) { return s.vertex_buffer_method_locked; }},
      {"-manualvsync", [](const EngineSettings& s) { return s.manual_vsync; }},
      {"-nodirectinput", [](const EngineSettings& s) { return s.no_direct_input; }},
      {"-wallpaper", [](const EngineSettings& s) { return s.wallpaper; }},
      {"-monitor span", [](const EngineSettings& s) { return s.monitor_mode == MonitorMode::kSpan && s.monitor_index == -1; }},
      {"-monitor main", [](const EngineSettings& s) { return s.monitor_mode == MonitorMode::kMain && s.monitor_index == -1; }},
      {"-monitor 2", [](const EngineSettings& s) { return s.monitor_mode == MonitorMode::kIndex && s.monitor_index == 2; }},
      {"-monitor left", [](const EngineSettings& s) { return s.monitor_mode == MonitorMode::kIndex && s.monitor_index == 0; }},
      {"-monitor 99999999999", [](const EngineSettings& s) { return s.monitor_index == INT32_MAX; }},
      // An argument missing at the end of the text is empty.
      {"-game", [](const EngineSettings& s) { return s.game_file.empty(); }},
      {"-monitor", [](const EngineSettings& s) { return s.monitor_mode == MonitorMode::kIndex && s.monitor_index == 0; }},
      {"-profiledump only.txt", [](const EngineSettings& s) { return s.profile_dump_file == "only.txt" && s.profile_dump_number == 0; }},
  };
  for (const Case& c : cases) {
    // Without this, switches that a parse leaves alone would leak from one row into the next and
    // could make a check pass or fail for the wrong reason.
    ResetAll();
    Parse(c.options);
    EXPECT_TRUE(c.check(Engine_Settings())) << c.options;
  }
  // The options without an effect change nothing in the record.
  for (const char* none : {"-software", "-intel", "-vanillaGFX", "-compresstextures", "-runTest", "-nosteamrestart"}) {
    ResetAll();
    Parse(none);
    const EngineSettings& s = Engine_Settings();
    EXPECT_FALSE(s.headless || s.debug_mode || s.no_audio || s.trace || s.steam || s.minidump) << none;
    // An option without effect is still a token, so it must appear last in the parameter list.
    EXPECT_EQ(Parameters().back(), none);
  }
}

TEST_F(CommandLineTest, LogOptionsSwitchTheConsoleLogs) {
  // The first name contains a space and is therefore quoted in the text; the quotes must be gone
  // from the stored name.
  Parse("-output \"" + Log("out log.txt") + "\" -debugoutput " + Log("debug.txt"));
  EXPECT_EQ(Engine_Settings().output_log, Log("out log.txt"));
  EXPECT_EQ(Engine_Settings().debug_output_log, Log("debug.txt"));
  EXPECT_TRUE(Console_Settings.output_on.load());
  EXPECT_STREQ(Console_Settings.output_file, Log("out log.txt").c_str());
  EXPECT_TRUE(Console_Settings.debug_output_on.load());
  // The trace console now writes like the error console.
  TraceConsole->Output("traced line\n");
  EXPECT_EQ(out_.Stdout(), "traced line\n");
  // The file is read while logging is still switched on, so the line must have reached it by the
  // time Output returned. getline drops the line break, hence the comparison without one.
  std::ifstream in(Log("debug.txt"));
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "traced line");
}

TEST_F(CommandLineTest, LogNameTooLongIsRefused) {
  // The name is ten characters longer than the console's name buffer size. It must be refused
  // whole, not cut, since a shortened name would send the log to a different file; both the
  // setting and the switch stay off.
  Parse("-output " + std::string(ConsoleSettings::kFileNameSize + 10, 'n'));
  EXPECT_TRUE(Engine_Settings().output_log.empty());
  EXPECT_FALSE(Console_Settings.output_on.load());
}

TEST_F(CommandLineTest, OptionsMatchWholeTokensCaseSensitively) {
  // No data file is known while "-debugger" is read, so matching it by prefix as "-debug" would
  // turn debug mode on and show here. The closing "-game" has no argument and leaves the game file
  // empty.
  Parse("-gamex a.win -Game b.win -headlessly -HEADLESS -debugger -noaudio2 game -game");
  const EngineSettings& s = Engine_Settings();
  EXPECT_TRUE(s.game_file.empty());
  EXPECT_FALSE(s.headless);
  EXPECT_FALSE(s.debug_mode);
  EXPECT_FALSE(s.no_audio);
  // Unknown tokens stay in the parameter list; the program's path comes first.
  const Tokens expected = {program_, "-gamex", "a.win", "-Game", "b.win", "-headlessly", "-HEADLESS",
                           "-debugger", "-noaudio2", "game", "-game"};
  EXPECT_EQ(Parameters(), expected);
}

TEST_F(CommandLineTest, DebugActsOnlyWhileNoDataFileIsKnown) {
  // Options act from left to right, and "-debug" looks at what is known when it is reached. Here
  // the game is named after it, so it takes effect; in the reverse order below it does nothing and
  // the mask stays 0.
  Parse("-debug -game a.win");
  EXPECT_TRUE(Engine_Settings().debug_mode);
  EXPECT_TRUE(Engine_Settings().physics_assert_hook);
  EXPECT_EQ(Engine_Settings().debug_category_mask, kDebugCategoriesDebugMode);
  EXPECT_EQ(Engine_Settings().debug_category_mask_secondary, kDebugCategoriesDebugMode);

  ResetAll();
  Parse("-game a.win -debug");
  EXPECT_FALSE(Engine_Settings().debug_mode);
  EXPECT_EQ(Engine_Settings().debug_category_mask, 0u);

  // "-audiodebug" adds its bits to those of "-debug".
  ResetAll();
  Parse("-debug -audiodebug");
  EXPECT_EQ(Engine_Settings().debug_category_mask, kDebugCategoriesDebugMode | kDebugCategoriesAudio);

  // A "data.win" beside the program counts as a known data file.
  ResetAll();
  // The temporary stream closes at the end of this statement, so the file is on disk before the
  // next line looks for it.
  std::ofstream(root_ / "data.win") << "x";
  EXPECT_TRUE(CommandLine_GameFileKnown());
  Parse("-debug");
  EXPECT_FALSE(Engine_Settings().debug_mode);
  // A folder of that name is no data file.
  fs::remove(root_ / "data.win");
  fs::create_directory(root_ / "data.win");
  EXPECT_FALSE(CommandLine_GameFileKnown());
}

TEST_F(CommandLineTest, EachParseResetsItsSwitchesAndKeepsTheOthers) {
  Parse("-debug -ext -record r.rec -playback p.rec -noaudio -inawindow -oldexec -audiodebug -headless -game g.win");
  EXPECT_TRUE(Engine_Settings().no_audio);

  // A second cycle (an in-process restart) parses its own text.
  CommandLine_SetText("-game next.win");
  // There is deliberately no ResetAll before this parse: the checks below separate what a parse
  // clears by itself from what it carries over.
  Vesker_ParseCommandLine();
  const EngineSettings& s = Engine_Settings();
  EXPECT_FALSE(s.debug_mode);
  EXPECT_FALSE(s.extension_calls_skipped);
  EXPECT_FALSE(s.recording);
  EXPECT_FALSE(s.playback);
  EXPECT_FALSE(s.no_audio);
  EXPECT_FALSE(s.in_a_window);
  EXPECT_TRUE(s.new_execution_path);
  EXPECT_EQ(s.debug_category_mask, 0u);
  EXPECT_EQ(s.debug_category_mask_secondary, 0u);
  // Not reset by a parse: the run mode stays for the next game.
  EXPECT_TRUE(s.headless);
  EXPECT_EQ(s.game_file, "next.win");
  // The list is replaced, not extended. This text has no program name, and its first token still
  // acts as an option, so the parser does not skip token 0.
  EXPECT_EQ(Parameters(), (Tokens{"-game", "next.win"}));

  // An empty text resets the switches and reads nothing.
  Parse("-noaudio");
  CommandLine_SetText(nullptr);
  Vesker_ParseCommandLine();
  EXPECT_FALSE(Engine_Settings().no_audio);
}

// Checks both directions: the arguments are joined into a text, and parsing that text must give
// the arguments back. Arguments that are empty or contain a separator are quoted, since they would
// otherwise vanish or split in two; the others are written bare.
TEST_F(CommandLineTest, ArgumentVectorBecomesATextThatParsesBack) {
  struct Case {
    std::vector<const char*> argv;
    const char* text;
  };
  const Case cases[] = {
      {{"/opt/v/vesker", "-game", "a.win"}, "/opt/v/vesker -game a.win"},
      {{"/opt/my games/vesker", "-game", "/g/two words.win"}, "\"/opt/my games/vesker\" -game \"/g/two words.win\""},
      {{"vesker", "", "x\ty"}, "vesker \"\" \"x\ty\""},
      // A double quote cannot be written in the text; it is dropped.
      {{"vesker", "say\"hi\""}, "vesker sayhi"},
  };
  for (const Case& c : cases) {
    const std::string text = CommandLine_FromArguments(static_cast<int>(c.argv.size()), c.argv.data());
    EXPECT_EQ(text, c.text);
    CommandLine_SetText(text.c_str());
    Vesker_ParseCommandLine();
    Tokens expected;
    for (const char* a : c.argv) {
      std::string plain(a);
      // The expected list loses its double quotes too, because the text cannot carry them: say"hi"
      // comes back as sayhi.
      std::erase(plain, '"');
      expected.push_back(plain);
    }
    EXPECT_EQ(Parameters(), expected) << text;
  }
  // A null vector gives an empty text even when the count claims three arguments.
  EXPECT_EQ(CommandLine_FromArguments(3, nullptr), "");
}

}  // namespace
