// The start-up settings file "options.ini" and the INI file object it uses.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/console.h"
#include "core/timing.h"
#include "services/engine_settings.h"
#include "engine/options_ini.h"
#include "ext/native_functions.h"
#include "support/console_collect.h"
#include "io/file_system.h"
#include "io/ini_file.h"
#include "vm/interpreter.h"

namespace fs = std::filesystem;

namespace {

// Checks how the text of a settings file reaches the running engine. The fixture writes
// options.ini into a fresh temp folder, loads it by the path of a data file in the same folder,
// and then applies it, so loading and applying are two separate steps. The results land in
// process-wide state: both settings objects, the sleep margin and the interpreter's trace flag.
// The fixture therefore resets these around each test, and a test that loads more than one file
// has to reset between them itself. The parser and INI object tests need none of this and run
// without the fixture.
class OptionsIniTest : public ::testing::Test {
 protected:
  void SetUp() override {
    OptionsIni_Reset();
    EngineSettings_Reset();
    DLL_Reset();
    Timing_SetSleepMargin(10);
    VM_SetTrace(false);
    std::string pattern = (fs::temp_directory_path() / "options_ini_XXXXXX").string();
    // mkdtemp replaces the X characters in place, so it needs a writable buffer, and afterwards
    // pattern holds the real folder name.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    OptionsIni_Reset();
    EngineSettings_Reset();
    DLL_Reset();
    Console_SetOutputCallback(nullptr);
    Timing_SetSleepMargin(10);
    VM_SetTrace(false);
    // Passing an error code keeps a failed removal from throwing out of TearDown.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // Writes options.ini beside a data file in the temp folder and loads it.
  bool Load(const std::string& text) {
    // The unnamed stream closes at the end of this statement, so the text is on disk before the
    // loader opens it. No data.win is ever created; its path serves only to give the folder.
    std::ofstream(dir_ / "options.ini", std::ios::binary) << text;
    return OptionsIni_LoadBeside((dir_ / "data.win").string().c_str());
  }
  void Read(const std::string& text) {
    // A failed ASSERT leaves only this helper, not the test that called it, so the caller carries
    // on with nothing applied.
    ASSERT_TRUE(Load(text));
    OptionsIni_Read();
  }
  fs::path dir_;
};

TEST(OptionsIniParse, IntegersAndBooleans) {
  struct Case {
    const char* text;
    int32_t value;
  };
  // Leading blanks and one sign are accepted, and reading stops at the first character that is not
  // a digit: "+7x" gives 7 and "\t3 4" gives 3. Values out of range are held at the int32 limits
  // instead of wrapping.
  const Case ints[] = {{"12", 12},   {"  -5", -5},      {"+7x", 7},          {"x7", 0},
                       {"", 0},      {"\t3 4", 3},      {"99999999999", 2147483647},
                       {"-99999999999", -2147483647 - 1}, {"-", 0}};
  for (const Case& c : ints) EXPECT_EQ(OptionsIni_ParseInt(c.text), c.value) << c.text;
  EXPECT_EQ(OptionsIni_ParseInt(nullptr), 0);

  struct BoolCase {
    const char* text;
    bool value;
  };
  // The word is matched with its case, and other text falls back to the integer rule. "true" holds
  // no digits, so it reads as 0 and is false, while "2" is true.
  const BoolCase bools[] = {{"True", true}, {"False", false}, {"1", true},  {"0", false},
                            {"false", false}, {"true", false}, {"2", true}, {"", false}};
  for (const BoolCase& c : bools) EXPECT_EQ(OptionsIni_ParseBool(c.text), c.value) << c.text;
}

TEST(IniFileForSettings, ParsesSectionsKeysAndQuotes) {
  // The text mixes a byte order mark, both kinds of line end, a key before any section, a repeated
  // key, a repeated section and a last line without a line end.
  const std::string text =
      "\xEF\xBB\xBF; comment\r\n"
      "orphan=ignored\r\n"
      "[Windows]\r\n"
      "  SleepMargin = 3 \r\n"
      "# another comment\n"
      "Quoted=\"a b\"\n"
      "SleepMargin=99\n"
      "[DEFAULT]\n"
      "debugIP=host:1\n"
      "[Windows]\n"
      "Extra=1";
  IniFile ini;
  ini.LoadText(text.data(), text.size());
  ASSERT_EQ(ini.Sections().size(), 3u);  // sections of one name are not merged
  EXPECT_EQ(ini.Sections()[0].name, "Windows");
  ASSERT_NE(ini.FindKey("DEFAULT", "debugIP"), nullptr);
  EXPECT_EQ(ini.FindKey("DEFAULT", "debugIP")->value, "host:1");
  EXPECT_EQ(ini.FindKey("Windows", "Extra")->value, "1");  // the later section is found
  // A repeated key does not overwrite the first one. Both SleepMargin entries stay in file order,
  // at positions 0 and 2, with blanks trimmed and the quotes around "a b" removed.
  EXPECT_EQ(ini.Sections()[0].keys[0].value, "3");
  EXPECT_EQ(ini.Sections()[0].keys[1].value, "a b");
  EXPECT_EQ(ini.Sections()[0].keys[2].value, "99");
  EXPECT_EQ(ini.FindKey("Windows", "orphan"), nullptr);
  EXPECT_EQ(ini.FindKey("Nope", "SleepMargin"), nullptr);
  EXPECT_EQ(ini.FindKey(nullptr, "x"), nullptr);
  EXPECT_EQ(ini.FindKey("DEFAULT", nullptr), nullptr);
}

TEST(IniFileForSettings, WriteStringAndFlush) {
  // The process id keeps test runs going on at the same time out of each other's folder.
  const fs::path dir = fs::temp_directory_path() / ("ini_flush_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  FileSystemRoots roots;
  roots.save = dir.string() + "/";
  roots.bundle = dir.string() + "/";
  roots.current = dir.string();
  FileSystem::Engine().SetRootsOverride(roots);
  const fs::path path = dir / "flush.ini";
  IniFile ini;
  EXPECT_FALSE(ini.Load("flush.ini"));  // does not exist yet; the name is kept
  EXPECT_TRUE(ini.WriteString("Game", "Score", "12"));
  // Writing a key again replaces its value in place, so Score stays ahead of Name in the file. A
  // null value is stored as empty text, but a null section is refused.
  EXPECT_TRUE(ini.WriteString("Game", "Score", "13"));
  EXPECT_TRUE(ini.WriteString("Game", "Name", nullptr));
  EXPECT_FALSE(ini.WriteString(nullptr, "k", "v"));
  EXPECT_TRUE(ini.Dirty());
  // This section and key act as a command, not as data: the call writes the file, clears the dirty
  // state and leaves no such section behind.
  EXPECT_TRUE(ini.WriteString("SYSTEM_COMMAND", "INI_FILE_FLUSH", "NOW"));
  EXPECT_FALSE(ini.Dirty());
  std::ifstream in(path, std::ios::binary);
  std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(written, "[Game]\r\nScore=\"13\"\r\nName=\"\"\r\n");
  EXPECT_EQ(ini.FindSection("SYSTEM_COMMAND"), nullptr);
  IniFile again;
  ASSERT_TRUE(again.Load("flush.ini"));
  EXPECT_EQ(again.FindKey("Game", "Score")->value, "13");
  // The override sits on the shared engine file system, so it must be lifted before other tests
  // use it.
  FileSystem::Engine().SetRootsOverride(std::nullopt);
  fs::remove_all(dir);
}

TEST_F(OptionsIniTest, WithoutAFileNothingChanges) {
  // Nothing has written options.ini yet, so the load fails and the read after it must leave the
  // values from SetUp alone.
  EXPECT_FALSE(OptionsIni_LoadBeside((dir_ / "data.win").string().c_str()));
  EXPECT_EQ(OptionsIni_File(), nullptr);
  OptionsIni_Read();
  EXPECT_EQ(Timing_GetSleepMargin(), 10);
  EXPECT_FALSE(OptionsIni_Settings().debug);
  EXPECT_EQ(OptionsIni_Settings().pre_graphics_calls, 0);
}

TEST_F(OptionsIniTest, SleepMargin) {
  struct Case {
    const char* value;
    bool command_line;
    int32_t margin;
  };
  // A negative margin becomes 0. In the last case the command line has already set the margin, so
  // the 3 in the file is ignored and 10 stays.
  const Case cases[] = {{"-5", false, 0}, {"3", false, 3}, {"0", false, 0}, {"3", true, 10}};
  for (const Case& c : cases) {
    OptionsIni_Reset();
    EngineSettings_Reset();
    Timing_SetSleepMargin(10);
    // Set after the reset and before Read, which consults it when it meets the key.
    Engine_Settings().sleep_margin_set = c.command_line;
    Read(std::string("[Windows]\nSleepMargin=") + c.value + "\n");
    EXPECT_EQ(Timing_GetSleepMargin(), c.margin) << c.value << " " << c.command_line;
    EXPECT_EQ(OptionsIni_Settings().sleep_margin_read, !c.command_line);
  }
}

TEST_F(OptionsIniTest, WindowsKeysRespectTheCommandLine) {
  Read("[Windows]\nVertexBufferMethod=2\nAlternateSyncMethod=1\n");
  EXPECT_TRUE(OptionsIni_Settings().vertex_buffer_method_read);
  EXPECT_EQ(OptionsIni_Settings().vertex_buffer_method, 2);
  EXPECT_TRUE(OptionsIni_Settings().manual_vsync);
  EXPECT_TRUE(Engine_Settings().manual_vsync);

  OptionsIni_Reset();
  EngineSettings_Reset();
  Engine_Settings().vertex_buffer_method_locked = true;
  Read("[Windows]\nVertexBufferMethod=2\nAlternateSyncMethod=0\n");
  EXPECT_FALSE(OptionsIni_Settings().vertex_buffer_method_read);
  EXPECT_FALSE(Engine_Settings().manual_vsync);  // zero leaves the switch off
}

TEST_F(OptionsIniTest, OrientationFlags) {
  Read("[DEFAULT]\nOrientPortrait=True\nOrientLandscape=1\nOrientLandscapeFlipped=false\n"
       "OrientPortraitFlipped=False\n");
  EXPECT_TRUE(OptionsIni_Settings().orient_portrait);
  EXPECT_TRUE(OptionsIni_Settings().orient_landscape);
  EXPECT_FALSE(OptionsIni_Settings().orient_landscape_flipped);  // lower case: the integer 0
  EXPECT_FALSE(OptionsIni_Settings().orient_portrait_flipped);
}

TEST_F(OptionsIniTest, DebugTraceAndDebuggerAddress) {
  Read("[DEFAULT]\nDebug=1\nTrace=1\ndebugIP=devbox.local:6502\n");
  const OptionsIniSettings& s = OptionsIni_Settings();
  EXPECT_TRUE(s.debug);
  EXPECT_TRUE(Engine_Settings().debug_mode);
  EXPECT_EQ(s.debug_overlay_flags, 0x40000002u);
  EXPECT_TRUE(s.physics_assert_hook);
  // Trace goes straight into the interpreter's own flag, which is why the fixture clears that flag
  // separately.
  EXPECT_TRUE(vm::g_interp.trace);
  EXPECT_EQ(s.debug_host, "devbox.local");
  EXPECT_EQ(s.debug_port, 6502);
  EXPECT_TRUE(s.new_debugger);

  // No colon: the host only; the port and the switch stay.
  OptionsIni_Reset();
  // A value set beforehand shows that the port is really left alone, not merely put back to a
  // default.
  OptionsIni_Settings().debug_port = 1234;
  Engine_Settings().debug_mode = true;
  Read("[DEFAULT]\nDebug=0\ndebugIP=127.0.0.2\n");
  EXPECT_EQ(OptionsIni_Settings().debug_host, "127.0.0.2");
  EXPECT_EQ(OptionsIni_Settings().debug_port, 1234);
  EXPECT_FALSE(OptionsIni_Settings().new_debugger);
  EXPECT_FALSE(Engine_Settings().debug_mode);  // a zero Debug clears the flag
  EXPECT_EQ(OptionsIni_Settings().debug_overlay_flags, 0u);

  // The last colon splits; a port that is not a port keeps the old one.
  OptionsIni_Reset();
  OptionsIni_Settings().debug_port = 77;
  // Cutting at the last colon leaves "fe80::1" as the host. 99999 is above 65535, so the port
  // stays 77, yet the address still turns the new debugger on despite NewDebugger=0.
  Read("[DEFAULT]\nNewDebugger=0\ndebugIP=fe80::1:99999\n");
  EXPECT_EQ(OptionsIni_Settings().debug_host, "fe80::1");
  EXPECT_EQ(OptionsIni_Settings().debug_port, 77);
  EXPECT_TRUE(OptionsIni_Settings().new_debugger);
}

TEST_F(OptionsIniTest, PreGraphicsLibrariesRunInFileOrder) {
  // Not a library: found in the bundle, then refused by the loader.
  std::ofstream(dir_ / "second.so") << "x";
  // The working folder belongs to the whole process and TearDown does not restore it, so the test
  // has to return before the temp folder is removed.
  const std::string cwd = fs::current_path().string();
  ConsoleCollected().clear();
  Console_SetOutputCallback(CollectConsoleLine);
  fs::current_path(dir_);  // the bundle path policy maps names to the working folder
  // Each PreGraphicsInitFile holds alternatives split by '|'. The first section finds none of its
  // names and reports the whole list once; the second passes over nothere.so and goes on to
  // second.so.
  Read("[First]\nPreGraphicsInitFile=missing1.dll|missing2.dll\n"
       "[Windows]\nSleepMargin=2\n"
       "[Second]\nPreGraphicsInitArg=hello\nPreGraphicsInitFile=nothere.so|second.so\n");
  fs::current_path(cwd);
  Console_SetOutputCallback(nullptr);
  const std::string& out = ConsoleCollected();
  const size_t first = out.find("Failed to initialized extension, tried files: missing1.dll|missing2.dll.\n");
  // The loader prints the resolved path, so the expected text is built from the canonical folder
  // in case the temp path goes through a link.
  const size_t second = out.find("LoadLibraryW(\"" + (fs::canonical(dir_) / "second.so").string() +
                                 "\") for function \"PreGraphicsInitialisation\" failed");
  EXPECT_NE(first, std::string::npos) << out;
  EXPECT_NE(second, std::string::npos) << out;
  EXPECT_LT(first, second);
  EXPECT_EQ(out.find("LoadLibraryW(\"" + (fs::canonical(dir_) / "nothere.so").string()), std::string::npos)
      << "a missing part is passed over";
  // Each section that asks for a library counts once, even though both attempts failed.
  EXPECT_EQ(OptionsIni_Settings().pre_graphics_calls, 2);
}

TEST_F(OptionsIniTest, TheFileIsKeptForTheRun) {
  // Load is used without Read, which shows that loading alone keeps the file available.
  ASSERT_TRUE(Load("[DEFAULT]\nDebug=1\n"));
  ASSERT_NE(OptionsIni_File(), nullptr);
  EXPECT_EQ(OptionsIni_File()->FindKey("DEFAULT", "Debug")->value, "1");
  OptionsIni_Reset();
  EXPECT_EQ(OptionsIni_File(), nullptr);
}

}  // namespace
