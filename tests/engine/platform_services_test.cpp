// The platform services: folders, the save-area prefix, "@" file moves, the
// scheduler resolution, crash reports and the splash picture.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/timing.h"
#include "services/engine_globals.h"
#include "services/engine_settings.h"
#include "services/game_header.h"
#include "services/game_paths.h"
#include "services/platform_services.h"
#include "gfx/image_writer.h"
#include "pal/clock.h"
#include "pal/crash_report.h"
#include "pal/environment.h"

namespace fs = std::filesystem;

namespace {

// Tests the engine's link to the system: folders and the save prefix, moving "@" files into
// folders, the timer period, crash reports and the splash picture. Most tests share a fixture that
// resets the process-wide services and settings and supplies a temp folder. Some answers are
// cached until a reset, so tests reset between changes to the inputs. The crash tests fault in a
// child process and the parent then reads the report from the shared folder. The splash tests move
// into the temp folder and install a fake clock, so waits are measured without really waiting.
fs::path MakeTempDir(const char* tag) {
  std::string pattern = (fs::temp_directory_path() / (std::string(tag) + "_XXXXXX")).string();
  if (mkdtemp(pattern.data()) == nullptr) return {};
  return pattern;
}

// Saves and restores an environment variable.
class EnvGuard {
 public:
  // Whether the variable existed is kept apart from its value, so one that was unset is unset
  // again instead of being left empty. Only the name's pointer is stored, so the text must outlive
  // the guard; string literals do.
  explicit EnvGuard(const char* name) : name_(name) { had_ = pal::Environment_Get(name, &value_); }
  ~EnvGuard() {
    if (had_) {
      pal::Environment_Set(name_, value_.c_str());
    } else {
      pal::Environment_Unset(name_);
    }
  }

 private:
  const char* name_;
  std::string value_;
  bool had_ = false;
};

// The end-of-process hook is a plain function that cannot capture anything, so the code it
// receives is passed out through this global. Tests set it to -1 first to tell "not called" from a
// real code.
int32_t g_end_code = -1;
void RecordEnd(int32_t code) { g_end_code = code; }

class PlatformServicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PlatformServices_Reset();
    GamePaths_Reset();
    GameHeader_Reset();
    EngineSettings_Reset();
    Run_SetGameName(nullptr);
    Run_Headless = false;
    Timing_SetSleepMargin(10);
    dir_ = MakeTempDir("platform_services");
    // MakeTempDir answers an empty path on failure. Stopping here keeps the test body from writing
    // its files into the working folder.
    ASSERT_FALSE(dir_.empty());
  }
  void TearDown() override {
    PlatformServices_Reset();
    GamePaths_Reset();
    GameHeader_Reset();
    EngineSettings_Reset();
    Run_SetGameName(nullptr);
    Run_Headless = false;
    Timing_SetSleepMargin(10);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  void Touch(const std::string& name, const char* text = "x") {
    std::ofstream(dir_ / name, std::ios::binary) << text;
  }
  fs::path dir_;
};

TEST_F(PlatformServicesTest, GameDirectoryTable) {
  struct Case {
    const char* path;
    const char* folder;
  };
  // The folder is everything before the last separator with '/' added, so a path cut at a
  // backslash still ends in '/', as in "C:\games\x/".
  const Case cases[] = {
      {"/games/demo/data.win", "/games/demo/"},
      {"C:\\games\\x/data.win", "C:\\games\\x/"},  // the last '/' wins over any '\\'
      {"C:\\games\\x\\data.win", "C:\\games\\x/"},
      {"/data.win", "/"},
      {"data.win", "./"},  // no separator: the current folder, never the root
      {"", "./"},
  };
  for (const Case& c : cases) EXPECT_EQ(PlatformServices_FolderOf(c.path), c.folder) << c.path;

  GameFilePath_Set("/games/demo/data.win");
  EXPECT_STREQ(Win32_GetGameDirectory(), "/games/demo/");
  GameFilePath_Set("/elsewhere/data.win");
  EXPECT_STREQ(Win32_GetGameDirectory(), "/games/demo/") << "cached until the reset";
  PlatformServices_Reset();
  EXPECT_STREQ(Win32_GetGameDirectory(), "/elsewhere/");
}

TEST_F(PlatformServicesTest, ProgramPathIsTheModulePath) {
  Win32_SetModulePathForTests("/opt/vesker/bin/vesker");
  EXPECT_STREQ(Win32_GetProgramPath(), "/opt/vesker/bin/vesker");
  // Null removes the override, and the path of the running program is found again.
  Win32_SetModulePathForTests(nullptr);
  EXPECT_NE(std::string(Win32_GetProgramPath()), "");
}

TEST_F(PlatformServicesTest, SavePrefix) {
  // The guards come before the first change, so all three variables are restored however the test
  // ends.
  EnvGuard data("XDG_DATA_HOME");
  EnvGuard config("XDG_CONFIG_HOME");
  EnvGuard home("HOME");
  // One base folder ends in a slash and the other does not, yet both must give exactly one slash
  // before the game name.
  pal::Environment_Set("XDG_DATA_HOME", "/xdg/data/");
  pal::Environment_Set("XDG_CONFIG_HOME", "/xdg/config");
  pal::Environment_Set("HOME", "/home/player");

  // This empty answer is not cached: the next call, made without a reset, already sees the new
  // name.
  EXPECT_STREQ(Win32_GetSavePrePend(), "") << "a game without a name has no prefix";
  Run_SetGameName("Space Game");
  EXPECT_STREQ(Win32_GetSavePrePend(), "/xdg/data/Space Game/");
  Run_SetGameName("Other");
  EXPECT_STREQ(Win32_GetSavePrePend(), "/xdg/data/Space Game/") << "kept until reset";

  Win32_ResetSavePrePend();
  // The roaming flag selects the configuration folder instead of the data folder.
  GameHeader().info_flags = kHeaderInfoRoamingSave;
  EXPECT_STREQ(Win32_GetSavePrePend(), "/xdg/config/Other/");

  Win32_ResetSavePrePend();
  GameHeader().info_flags = 0;
  // Without the data variable the prefix falls back to .local/share under HOME.
  pal::Environment_Unset("XDG_DATA_HOME");
  EXPECT_STREQ(Win32_GetSavePrePend(), "/home/player/.local/share/Other/");

  Win32_ResetSavePrePend();
  pal::Environment_Unset("HOME");
  EXPECT_STREQ(Win32_GetSavePrePend(), "") << "no base folder";

  // The name becomes one safe path component.
  pal::Environment_Set("XDG_DATA_HOME", "/d");
  Win32_ResetSavePrePend();
  // Each '/' becomes '_', so the dots no longer form ".." components and the result stays one
  // folder directly below /d.
  Run_SetGameName("../../etc");
  EXPECT_STREQ(Win32_GetSavePrePend(), "/d/.._.._etc/");
}

TEST_F(PlatformServicesTest, SanitisedNames) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Separators, colons and control characters each become '_', while a name that is empty, "." or
  // ".." as a whole becomes a single '_'. Bytes above ASCII are kept, so UTF-8 names survive.
  const Case cases[] = {{"Game", "Game"},     {"a/b", "a_b"}, {"a\\b:c", "a_b_c"}, {".", "_"},
                        {"..", "_"},          {"", "_"},      {"tab\there", "tab_here"},
                        {"caf\xC3\xA9", "caf\xC3\xA9"}};
  for (const Case& c : cases) EXPECT_EQ(PlatformServices_SanitiseName(c.in), c.out) << c.in;
}

TEST_F(PlatformServicesTest, AtFilesMoveIntoFolders) {
  Touch("p1@p2@p3.txt", "three");
  Touch("level@map.dat");
  Touch("plain.txt");
  Touch("@rooted.txt");      // empty first component: refused
  Touch("a@@b.txt");         // empty middle component
  Touch("a@..@b.txt");       // ".." component
  Touch("a@.@b.txt");        // "." component
  Touch("trailing@");        // empty last component
  Touch(".hidden@file");     // hidden
  Touch("locked@file");      // read-only
  fs::permissions(dir_ / "locked@file", fs::perms::owner_write, fs::perm_options::remove);
  fs::create_directory(dir_ / "folder@name");  // not a plain file
  fs::create_symlink(dir_ / "plain.txt", dir_ / "link@target");  // a link is not a plain file
  // A folder on the way that is a link to elsewhere is not followed.
  const fs::path outside = MakeTempDir("platform_services_outside");
  fs::create_directory_symlink(outside, dir_ / "escape");
  Touch("escape@x.txt");
  Touch("level@other.dat");

  const std::string folder = dir_.string();
  EXPECT_EQ(Win32_MoveAtFiles(folder.c_str()), 3);
  EXPECT_TRUE(fs::is_regular_file(dir_ / "p1" / "p2" / "p3.txt"));
  std::ifstream moved(dir_ / "p1" / "p2" / "p3.txt");
  std::string text;
  moved >> text;
  EXPECT_EQ(text, "three");
  EXPECT_TRUE(fs::is_regular_file(dir_ / "level" / "map.dat"));
  EXPECT_TRUE(fs::is_regular_file(dir_ / "level" / "other.dat"));
  for (const char* stays : {"plain.txt", "@rooted.txt", "a@@b.txt", "a@..@b.txt", "a@.@b.txt", "trailing@",
                            ".hidden@file", "locked@file", "escape@x.txt"}) {
    EXPECT_TRUE(fs::is_regular_file(dir_ / stays)) << stays;
  }
  EXPECT_TRUE(fs::is_directory(dir_ / "folder@name"));
  EXPECT_TRUE(fs::is_symlink(dir_ / "link@target"));
  EXPECT_TRUE(fs::is_empty(outside));
  // Names such as "a@@b.txt" start with a valid component. That folder "a" is missing shows that
  // the whole name is checked before any folder is made.
  EXPECT_FALSE(fs::exists(dir_ / "a"));

  // An existing target is never replaced.
  Touch("level@map.dat", "new");
  // level/map.dat is still there from the first pass, so the new file stays put, and the names
  // refused before are refused again.
  EXPECT_EQ(Win32_MoveAtFiles(folder.c_str()), 0);
  EXPECT_TRUE(fs::is_regular_file(dir_ / "level@map.dat"));
  fs::permissions(dir_ / "locked@file", fs::perms::owner_write, fs::perm_options::add);
  std::error_code ec;
  fs::remove_all(outside, ec);
  // A folder that does not exist counts as nothing moved, not as an error.
  EXPECT_EQ(Win32_MoveAtFiles((dir_ / "missing").string().c_str()), 0);
}

TEST_F(PlatformServicesTest, SchedulerResolution) {
  // Fixes the shortest and longest allowed period, so the clamping below does not depend on the
  // machine.
  PlatformServices_SetTimerCaps(1, 16);
  // -1 means that no period is in effect.
  EXPECT_EQ(Win32_GetSchedulerResolution(), -1);
  Win32_SetSchedulerResolution(0);  // nothing in effect, nothing started
  EXPECT_EQ(Win32_GetSchedulerResolution(), -1);

  Timing_SetSleepMargin(10);
  Win32_SetSchedulerResolution(4);
  EXPECT_EQ(Win32_GetSchedulerResolution(), 4);
  EXPECT_EQ(Timing_GetSleepMargin(), 4) << "the margin is lowered to the period";
  // The earlier period is ended first, which puts the margin back from 4 to 10. The new one is
  // then held at 16, and since the margin is only ever lowered, it stays 10.
  Win32_SetSchedulerResolution(100);  // clamped to the maximum
  EXPECT_EQ(Win32_GetSchedulerResolution(), 16);
  EXPECT_EQ(Timing_GetSleepMargin(), 10) << "restored, then not lowered (16 > 10)";
  Win32_SetSchedulerResolution(0);  // only ends the previous period
  EXPECT_EQ(Win32_GetSchedulerResolution(), -1);
  EXPECT_EQ(Timing_GetSleepMargin(), 10);

  PlatformServices_SetTimerCaps(2, 8);
  Win32_SetSchedulerResolution(1);  // raised to the minimum
  EXPECT_EQ(Win32_GetSchedulerResolution(), 2);
  EXPECT_EQ(Timing_GetSleepMargin(), 2);
  // A negative request acts like zero: it ends the period of 2 and restores the margin.
  Win32_SetSchedulerResolution(-3);
  EXPECT_EQ(Win32_GetSchedulerResolution(), -1);
  EXPECT_EQ(Timing_GetSleepMargin(), 10);
}

TEST_F(PlatformServicesTest, CrashReportPaths) {
  // A separator is added only when the folder does not already end in '/' or '\', and none is
  // added for an empty folder.
  EXPECT_EQ(PlatformServices_CrashReportPath("/dumps", "id"), "/dumps/id.dmp");
  EXPECT_EQ(PlatformServices_CrashReportPath("/dumps/", "id"), "/dumps/id.dmp");
  EXPECT_EQ(PlatformServices_CrashReportPath("C:\\dumps\\", "id"), "C:\\dumps\\id.dmp");
  EXPECT_EQ(PlatformServices_CrashReportPath("", "id"), "id.dmp") << "never the root folder";
  const std::string a = pal::CrashReport_NewId();
  const std::string b = pal::CrashReport_NewId();
  // The id has the text form of a version 4 UUID: 36 characters with the dashes, and the version
  // digit at index 14.
  EXPECT_EQ(a.size(), 36u);
  EXPECT_EQ(a[14], '4');
  EXPECT_NE(a, b);
}

// Counts only report files, so other files in the folder do not matter. The folder must exist,
// because the iterator throws otherwise, and the order of the result is unspecified.
std::vector<fs::path> Reports(const fs::path& dir) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().extension() == ".dmp") out.push_back(e.path());
  }
  return out;
}

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST_F(PlatformServicesTest, CreateMiniDumpWritesATextReport) {
  Engine_Settings().minidump_dir = (dir_ / "dumps").string();  // made on demand
  testing::internal::CaptureStdout();
  const std::string path = CreateMiniDump();
  // The capture is ended before the ASSERT below, because an early return would leave it open and
  // the next capture would fail.
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_FALSE(path.empty());
  EXPECT_NE(out.find("Minidump created.\n"), std::string::npos);
  EXPECT_NE(out.find("Minidump filepath is " + path + ".\n"), std::string::npos);
  ASSERT_EQ(Reports(dir_ / "dumps").size(), 1u);
  const std::string report = ReadAll(path);
  // This report was asked for and no signal was raised, hence number 0.
  EXPECT_NE(report.find("signal: 0 (none)"), std::string::npos);
  EXPECT_NE(report.find("stack:\n"), std::string::npos);

  // A folder that cannot be made: the failure is printed, nothing written.
  Touch("blocker");
  // The path names a plain file, so neither the folder nor a report inside it can be created.
  Engine_Settings().minidump_dir = (dir_ / "blocker").string();
  testing::internal::CaptureStdout();
  EXPECT_EQ(CreateMiniDump(), "");
  EXPECT_NE(testing::internal::GetCapturedStdout().find("CreateFile "), std::string::npos);
}

TEST_F(PlatformServicesTest, ExceptionFilterAndRuntimeCheckEndWithOne) {
  // The hook takes the place of really ending the process, so the handlers return here and the
  // code can be checked. The earlier hook is put back at the end.
  ProcessEndHook old = Run_SetEndProcessHook(RecordEnd);
  Engine_Settings().minidump = true;
  Engine_Settings().minidump_dir = dir_.string();
  g_end_code = -1;
  testing::internal::CaptureStdout();
  Win32_ExceptionFilter(0xC0000005u, nullptr);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(g_end_code, 1);
  // rfind with position 0 matches only at the very start, so this checks the opening lines and
  // leaves the varying rest of the output free.
  EXPECT_EQ(out.rfind("\nException detected during headless!\nZAV stack frame is!\n", 0), 0u) << out;
  EXPECT_EQ(Reports(dir_).size(), 1u);

  g_end_code = -1;
  testing::internal::CaptureStdout();
  Win32_RuntimeCheckError(3, "file.cpp", 42, "vesker");
  out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "Error type 3 at file.cpp line 42 in vesker");
  EXPECT_EQ(g_end_code, 1);
  Run_SetEndProcessHook(old);
}

// Runs in a death-test child: installs the handler and faults.
[[noreturn]] void CrashWith(const fs::path& dir, int sig) {
  Engine_Settings().minidump = true;
  Engine_Settings().minidump_dir = dir.string();
  Win32_InstallExceptionFilter();
  // The exit codes tell failures apart: 3 means that the handler was not installed, 2 that the
  // process survived the signal, and the parent accepts only 1. _exit also skips the exit handlers
  // and stream flushing inherited from the parent.
  if (!pal::CrashReport_Installed()) _exit(3);
  raise(sig);
  _exit(2);
}

volatile int g_depth_sink = 0;
// Each call needs a frame of more than 4096 bytes, so the stack runs out long before n could
// overflow. The volatile accesses and the addition after the inner call keep the compiler from
// turning the recursion into a loop or dropping it.
[[gnu::noinline]] int Recurse(int n) {
  volatile char pad[4096];
  pad[0] = static_cast<char>(n);
  if (n < 0) return 0;  // never: keeps the recursion well-formed
  g_depth_sink = pad[0];
  return Recurse(n + 1) + pad[0];
}

[[noreturn]] void OverflowWith(const fs::path& dir) {
  Engine_Settings().minidump = true;
  Engine_Settings().minidump_dir = dir.string();
  Win32_InstallExceptionFilter();
  // The result is stored so that the call counts as used. Code 2 below would mean that the
  // recursion came back.
  g_depth_sink = Recurse(0);
  _exit(2);
}

// GoogleTest runs suites whose names end in DeathTest before the others, which lowers the chance
// of forking while threads are running.
class CrashReportDeathTest : public PlatformServicesTest {};

TEST_F(CrashReportDeathTest, FatalSignalsWriteAReportAndExitOne) {
  // The fast style forks and carries on from this point with the same dir_. The threadsafe style
  // would run the test anew in the child, and its SetUp would pick a different folder.
  GTEST_FLAG_SET(death_test_style, "fast");  // the child must see this temp folder
  struct Case {
    int sig;
    const char* name;
    const char* code;
  };
  // The code is the signal number in eight hex digits: SIGSEGV is 11 on Linux, which gives
  // 0000000b.
  const Case cases[] = {{SIGSEGV, "SIGSEGV", "0000000b"}, {SIGFPE, "SIGFPE", "00000008"},
                        {SIGBUS, "SIGBUS", "00000007"},   {SIGABRT, "SIGABRT", "00000006"}};
  for (const Case& c : cases) {
    // Each signal gets its own folder, so exactly one report can be expected per case. The child
    // sets it in its own copy of the settings, and the parent's are untouched.
    const fs::path dir = dir_ / c.name;
    EXPECT_EXIT(CrashWith(dir, c.sig), ::testing::ExitedWithCode(1),
                std::string("minidump - .*Exception happened code=") + c.code)
        << c.name;
    const std::vector<fs::path> reports = Reports(dir);
    ASSERT_EQ(reports.size(), 1u) << c.name;
    const std::string report = ReadAll(reports[0]);
    EXPECT_NE(report.find(std::string("(") + c.name + ")"), std::string::npos) << report;
    EXPECT_NE(report.find("stack:\n"), std::string::npos);
  }
}

TEST_F(CrashReportDeathTest, StackOverflowIsReportedFromTheAlternateStack) {
  GTEST_FLAG_SET(death_test_style, "fast");  // the child must see this temp folder
  // Running out of stack arrives as SIGSEGV, hence code 0000000b. The handler cannot run on the
  // exhausted stack, so a report and exit code 1 show that it had another one to use.
  EXPECT_EXIT(OverflowWith(dir_), ::testing::ExitedWithCode(1), "Exception happened code=0000000b");
  EXPECT_EQ(Reports(dir_).size(), 1u);
}

TEST_F(PlatformServicesTest, LetterboxTable) {
  struct Case {
    int32_t W, H, w, h;
    SplashRect rect;
  };
  // The rectangle is given in fractions of the window. For 1600x600 a 4:3 picture at full height
  // is 800 wide, half the window, so each bar takes (1 - 0.5) / 2 = 0.25. For 800x1200 the same
  // sum applies to the height.
  const Case cases[] = {
      {800, 600, 400, 300, {0.0f, 0.0f, 1.0f, 1.0f}},      // same shape: fills the window
      {1600, 600, 400, 300, {0.25f, 0.0f, 0.75f, 1.0f}},   // wider window: bars left and right
      {800, 1200, 400, 300, {0.0f, 0.25f, 1.0f, 0.75f}},   // taller window: bars above and below
      {0, 600, 400, 300, {0.0f, 0.0f, 1.0f, 1.0f}},        // a zero size: the whole window
      {800, 600, 400, 0, {0.0f, 0.0f, 1.0f, 1.0f}},
  };
  for (const Case& c : cases) {
    const SplashRect r = Splash_Letterbox(c.W, c.H, c.w, c.h);
    EXPECT_FLOAT_EQ(r.x0, c.rect.x0) << c.W << "x" << c.H;
    EXPECT_FLOAT_EQ(r.y0, c.rect.y0) << c.W << "x" << c.H;
    EXPECT_FLOAT_EQ(r.x1, c.rect.x1) << c.W << "x" << c.H;
    EXPECT_FLOAT_EQ(r.y1, c.rect.y1) << c.W << "x" << c.H;
  }
}

// A PNG signature and IHDR header of the given size (enough for the size).
std::string PngHeader(uint32_t w, uint32_t h) {
  std::string png("\x89PNG\r\n\x1a\n", 8);
  // The lengths are passed explicitly because these bytes contain zeros, and a string built from
  // the bare literal would end at the first one.
  png += std::string("\0\0\0\x0dIHDR", 8);
  for (uint32_t v : {w, h}) {
    // PNG stores numbers with the highest byte first, so 100 is written as 00 00 00 64.
    for (int s = 24; s >= 0; s -= 8) png += static_cast<char>((v >> s) & 0xFF);
  }
  png += std::string("\x08\x06\0\0\0", 5);
  return png;
}

// A whole PNG of the given size (opaque grey pixels), which decodes.
std::string Png(int32_t w, int32_t h) {
  const std::vector<uint8_t> pixels(static_cast<size_t>(w) * static_cast<size_t>(h) * 4, 0x80);
  std::vector<uint8_t> png;
  // ASSERT cannot be used in a function that returns a value, so a failed encoding is recorded
  // here and the test goes on.
  EXPECT_TRUE(ImageWriter_EncodePNG(pixels.data(), w, h, &png));
  return std::string(png.begin(), png.end());
}

class SplashTest : public PlatformServicesTest {
 protected:
  void SetUp() override {
    PlatformServicesTest::SetUp();
    cwd_ = fs::current_path();
    // Done after the base SetUp, which creates dir_.
    fs::current_path(dir_);  // the bundle path policy maps names to the working folder
    old_clock_ = pal::InstallClock(&clock_);
  }
  void TearDown() override {
    // Undone in reverse order: the fake clock is a member and must not stay installed after the
    // fixture is gone, and the folder has to be left before the base TearDown deletes it.
    pal::InstallClock(old_clock_);
    fs::current_path(cwd_);
    PlatformServicesTest::TearDown();
  }
  fs::path cwd_;
  pal::FakeClock clock_;
  pal::Clock* old_clock_ = nullptr;
};

TEST_F(SplashTest, FiveFramesWithWaitsFromTheSecondOn) {
  EXPECT_FALSE(Win32_HasSplash());
  Win32_ShowSplash();
  EXPECT_EQ(Splash_FrameCount(), 0);

  std::ofstream("splash.png", std::ios::binary) << Png(100, 50);
  ASSERT_TRUE(Win32_HasSplash());
  const int64_t start = clock_.Now();
  Win32_ShowSplash();
  EXPECT_EQ(Splash_FrameCount(), 5);
  // The first of the five frames appears at once and the other four each wait first, so the fake
  // clock advances by 2000000 microseconds.
  EXPECT_EQ(clock_.Now() - start, 4 * 500000) << "four waits of 500 ms";
  // 640 x 480 window, 2:1 picture: bars above and below.
  const SplashRect r = Splash_LastRect();
  EXPECT_FLOAT_EQ(r.x0, 0.0f);
  // The window is 1.333 times as wide as it is high. A 2:1 picture at full width fills 1.333 / 2 =
  // 0.667 of the height, which leaves a bar of about 0.167 above and below.
  EXPECT_NEAR(r.y0, (1.0 - (640.0 / 480.0) / 2.0) / 2.0, 1e-6);
  int32_t w = -1, h = -1;
  Splash_ImageSize(&w, &h);
  EXPECT_EQ(w, 0) << "the splash data is freed after the show";
  EXPECT_EQ(h, 0);
}

TEST_F(SplashTest, HeadlessOrUnreadablePicturesDrawNothing) {
  std::ofstream("splash.png", std::ios::binary) << PngHeader(100, 50);
  Run_Headless = true;
  Win32_ShowSplash();
  EXPECT_EQ(Splash_FrameCount(), 0);
  Run_Headless = false;

  std::ofstream("splash.png", std::ios::binary | std::ios::trunc) << "not a picture";
  const int64_t start = clock_.Now();
  Win32_ShowSplash();
  EXPECT_EQ(Splash_FrameCount(), 0);
  // A picture that does not load skips the waits as well as the frames, so start-up is not held
  // up.
  EXPECT_EQ(clock_.Now(), start);

  std::ofstream("splash.png", std::ios::binary | std::ios::trunc) << PngHeader(0, 50);
  // Draws one frame directly, without the full show, so the zero size is tested on the loading
  // step itself.
  Win32_DrawSplashFrame(0);
  EXPECT_EQ(Splash_FrameCount(), 0) << "a zero-sized picture does not load";
  Win32_DrawSplashFrame(-1);
}

}  // namespace
