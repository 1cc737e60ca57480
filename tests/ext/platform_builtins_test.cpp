// The platform family through the built-in table: its registration, the OS
// and device queries, the stubs of other targets, the application surface,
// URLs, Base64 and digests against coreutils, cloud, analytics and input
// playback.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/console.h"
#include "ds/ds_map.h"
#include "ds/ds_native.h"
#include "engine/builtin_registration.h"
#include "engine/frame_phases.h"
#include "engine/vesker_startup.h"
#include "ext/platform_functions.h"
#include "ext/platform_stubs.h"
#include "gfx/graphics.h"
#include "gfx/surfaces.h"
#include "gfx/views.h"
#include "input/input_recording.h"
#include "input/input_state.h"
#include "interaction/platform_services.h"
#include "io/file_system.h"
#include "io/load_save.h"
#include "layer/room_draw.h"
#include "gfx/game_window.h"
#include "pal/window_system.h"
#include "services/engine_globals.h"
#include "support/console_collect.h"
#include "support/scoped_env.h"
#include "value/builtin_table.h"
#include "value/exception.h"
#include "value/ref_array.h"
#include "value/ref_string.h"

namespace {

// Each test starts from a reset headless engine, a freshly filled built-in table and its own
// temporary save and bundle folders, so rows are looked up by name and run through their handlers
// as the table holds them. Call is the base. Real and Text add a check of the result's kind, and
// Raised turns an exception or console output into text. Reference values that Call returns or Str
// makes belong to owned_ and live until TearDown, so a test must not free them.
class PlatformBuiltinsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Vesker_ResetEngine();
    Run_Headless = true;
    // The table is emptied before it is filled, so rows left by an earlier test cannot shift the
    // indices or double the names.
    BuiltinFunction_Clear();
    InitZAVFunctions();
    // The collector is emptied before the callback is set, so it holds only what this test prints.
    ConsoleCollected().clear();
    Console_SetOutputCallback(CollectConsoleLine);
    // mkdtemp needs the six trailing X characters and writes the chosen name over them, so the
    // pattern must be a writable string and is read back afterwards.
    std::string pattern = (std::filesystem::temp_directory_path() / "platform_test_XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    // Symbolic links in the temporary path are resolved here, so paths built from dir_ can be
    // compared as text with resolved ones.
    dir_ = std::filesystem::canonical(pattern).string();
    std::filesystem::create_directories(dir_ + "/save");
    std::filesystem::create_directories(dir_ + "/bundle");
    FileSystemRoots roots;
    roots.save = dir_ + "/save";
    roots.bundle = dir_ + "/bundle";
    // The override must come after dir_ is final. From here relative names given to the file
    // built-ins resolve inside the two test folders instead of the user's own.
    FileSystem::Engine().SetRootsOverride(roots);
  }
  // Undoes the process-wide settings a test may have changed: roots, URL launcher, machine id file
  // and console callback. The owned values are freed before the engine is reset. gtest runs this
  // even when an assertion in SetUp failed, so removing the folder takes an error code instead of
  // throwing.
  void TearDown() override {
    for (RValue& v : owned_) RValue_Free(&v);
    owned_.clear();
    FileSystem::Engine().SetRootsOverride(std::nullopt);
    OpenURL_SetLauncher(nullptr);
    Platform_SetMachineIdFile(nullptr);
    Console_SetOutputCallback(nullptr);
    Vesker_ResetEngine();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // Runs a handler straight from its table record, with null for both instance arguments. The
  // row's declared argument count is not checked here, so a wrong count reaches the handler
  // itself. The start value fills the result beforehand: a handler that leaves its result alone
  // gives it back, which is how tests tell "wrote nothing" from "wrote 0".
  RValue Call(const char* name, std::vector<RValue> args = {}, RValue start = Undefined()) {
    const BuiltinFunction* record = BuiltinFunction_Record(BuiltinFunction_Find(name));
    RValue result = start;
    if (record == nullptr || record->handler == nullptr) {
      ADD_FAILURE() << name << " is not registered";
      return result;
    }
    BuiltinRunningScope running(record);
    record->handler(&result, nullptr, nullptr, static_cast<int32_t>(args.size()), args.data());
    // Strings and arrays are kept for TearDown, so the returned copy stays readable for the rest
    // of the test.
    if (RValue_IsRefKind(result.kind)) owned_.push_back(result);
    return result;
  }
  // An exception's text wins; without one, or with an empty one, the console output since the
  // start of the call is returned. An empty answer therefore means the built-in neither threw with
  // a message nor printed anything.
  std::string Raised(const char* name, std::vector<RValue> args = {}) {
    ConsoleCollected().clear();
    std::string text;
    try {
      Call(name, std::move(args));
    } catch (const ZZKZLException& e) {
      text = e.what();
    }
    if (text.empty()) text = ConsoleCollected();
    return text;
  }
  // Booleans count as numbers, so a test that cares about the difference must use Call and look at
  // the kind.
  double Real(const char* name, std::vector<RValue> args = {}) {
    const RValue r = Call(name, std::move(args));
    if (r.kind == VALUE_REAL || r.kind == VALUE_BOOL) return r.val;
    ADD_FAILURE() << name << " gave kind " << r.kind;
    // No expectation uses this number, so a result of the wrong kind also stands out in a
    // comparison, besides the failure already recorded.
    return -12345;
  }
  std::string Text(const char* name, std::vector<RValue> args = {}) {
    const RValue r = Call(name, std::move(args));
    // The kind is checked first because an undefined result would otherwise pass for an empty
    // string.
    if (r.kind != VALUE_STRING) {
      ADD_FAILURE() << name << " gave kind " << r.kind;
      return {};
    }
    return RValue_GetStringOrEmpty(&r);
  }
  static RValue Undefined() {
    RValue v;
    RValue_SetUndefined(&v);
    return v;
  }
  static RValue Num(double d) {
    RValue v;
    RValue_SetReal(&v, d);
    return v;
  }
  RValue Str(const std::string& text) {
    RValue v;
    RValue_SetUndefined(&v);
    // The text goes in as a C string, so it ends at its first zero byte.
    RValue_SetString(&v, text.c_str());
    owned_.push_back(v);
    return v;
  }
  void Write(const std::string& path, const std::string& bytes) const {
    // The stream is a temporary that closes at the end of the statement, so the bytes are in the
    // file before the next one runs. An existing file is replaced, and a symbolic link at the path
    // is written through.
    std::ofstream(path, std::ios::binary) << bytes;
  }
  // The first word a shell command prints.
  static std::string FirstWord(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
      char buffer[256];
      while (std::fgets(buffer, sizeof buffer, p) != nullptr) out += buffer;
      pclose(p);
    }
    // md5sum and sha1sum print the digest, spaces and then the file name, so the cut leaves the
    // digest alone. Output without a space or newline, as from base64 -w0, is returned whole, and
    // a command that could not be started gives an empty string.
    const size_t end = out.find_first_of(" \n");
    return end == std::string::npos ? out : out.substr(0, end);
  }

  std::string dir_;
  std::vector<RValue> owned_;
};

// ---- Registration ----------------------------------------------------------

TEST_F(PlatformBuiltinsTest, TheRegistrarsAppendTheirRowsInOrder) {
  // The table filled by SetUp is dropped so that the platform rows start at index 0 and the
  // indices below hold.
  BuiltinFunction_Clear();
  Platform_InitFunctions();
  // The three blocks cover indices 0-7, 8-34 and 35-578. The rows below include the first and last
  // index of the outer two blocks, so a row added or lost in between shows up as a shifted name.
  ASSERT_EQ(BuiltinFunction_Count(), 8 + 27 + 544);
  const struct {
    int32_t index;
    const char* name;
    int32_t args;
    BuiltinHandler handler;
  } rows[] = {
      {0, "iap_status", 0, Builtin_IapDeprecated},
      {7, "iap_purchase_details", 2, Builtin_IapDeprecated},
      {35, "device_mouse_check_button", 2, nullptr},
      {41, "virtual_key_add", 5, nullptr},
      {45, "get_timer", 0, F_GetTimer},
      {50, "Zevo_IsKeypadOpen", 0, F_DeviceIsKeypadOpen},
      {51, "os_is_paused", 0, F_OsIsPaused},
      {65, "os_set_orientation_lock", 2, Builtin_ReturnZero},
      {93, "url_open", 1, F_UrlOpen},
      {94, "url_open_ext", 2, F_UrlOpenExt},
      {113, "zvp_input_playback", 1, F_InputPlayback},
      {114, "winphone_tile_cycle_images", -1, Builtin_ReturnZero},
      {167, "clickable_add_ext", 8, Builtin_ReturnZero},
      {168, "xboxone_fire_event", -1, Builtin_ReturnMinusOne},
      {577, "switch_controller_support_set_all", 8, Builtin_ReturnMinusOne},
      {578, "extension_stubfunc_string", 0, F_ExtensionStubfuncString},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const char* name = nullptr;
    BuiltinHandler handler = nullptr;
    int32_t args = 0;
    ASSERT_TRUE(BuiltinFunction_Get(row.index, &name, &handler, &args));
    EXPECT_STREQ(name, row.name);
    EXPECT_EQ(args, row.args);
    // A null handler in the list means only the name and argument count are compared for that row.
    if (row.handler != nullptr) {
      EXPECT_EQ(handler, row.handler);
    }
  }
  // The 54 return-zero rows and the 410 return-minus-one rows (one name twice).
  int32_t zero = 0, minus_one = 0, psn = 0, first_psn = -1;
  for (int32_t i = 0; i < BuiltinFunction_Count(); ++i) {
    const char* name = nullptr;
    BuiltinHandler handler = nullptr;
    int32_t args = 0;
    BuiltinFunction_Get(i, &name, &handler, &args);
    // Some rows before 114 also use this handler, such as os_set_orientation_lock at 65, so
    // counting starts where the run of zero stubs does. It covers 114 to 167, which is 54 rows,
    // and the minus-one stubs follow from 168 to 577, which is 410.
    if (i >= 114 && handler == Builtin_ReturnZero) ++zero;
    if (handler == Builtin_ReturnMinusOne) ++minus_one;
    if (std::string(name) == "psn_account_id_for_pad") {
      if (first_psn < 0) first_psn = i;
      ++psn;
    }
  }
  EXPECT_EQ(zero, 54);
  EXPECT_EQ(minus_one, 410);
  EXPECT_EQ(psn, 2);
  // With a name registered twice, the lookup must give the earlier row.
  EXPECT_EQ(BuiltinFunction_Find("psn_account_id_for_pad"), first_psn);

  BuiltinFunction_Clear();
  Win8Uwp_InitFunctions();
  ASSERT_EQ(BuiltinFunction_Count(), 54);
  for (int32_t i = 0; i < 54; ++i) {
    const char* name = nullptr;
    BuiltinHandler handler = nullptr;
    int32_t args = 0;
    BuiltinFunction_Get(i, &name, &handler, &args);
    // The first 33 rows are the win8 ones and the remaining 21 the uwp ones, and each group has
    // its own handler because the console line differs.
    EXPECT_EQ(handler, i < 33 ? Builtin_Win8Unsupported : Builtin_UwpUnsupported) << name;
    // rfind with start position 0 can only match at the beginning, so this is a prefix test.
    EXPECT_EQ(std::string(name).rfind(i < 33 ? "win8_" : "uwp_", 0), 0u) << name;
  }
}

// ---- Stubs of other targets ------------------------------------------------

TEST_F(PlatformBuiltinsTest, StubsGiveTheirNeutralAnswers) {
  EXPECT_EQ(Real("xboxone_get_user_count"), -1);
  EXPECT_EQ(Real("achievement_login"), 0);
  EXPECT_EQ(Real("extension_stubfunc_real"), 0);
  EXPECT_EQ(Text("extension_stubfunc_string"), "");

  ConsoleCollected().clear();
  // The stub still answers 0 when given arguments; the only sign of the missing feature is the
  // console line.
  EXPECT_EQ(Real("win8_share_url", {Str("a"), Str("b"), Str("c")}), 0);
  EXPECT_NE(ConsoleCollected().find("Windows8 functionality not supported\n"), std::string::npos);
  ConsoleCollected().clear();
  EXPECT_EQ(Real("uwp_livetile_tile_clear"), 0);
  EXPECT_NE(ConsoleCollected().find("Windows UWP functionality not supported\n"), std::string::npos);

  // iap_status leaves the result and logs its line on every call.
  ConsoleCollected().clear();
  for (int i = 0; i < 2; ++i) {
    const RValue r = Call("iap_status", {}, Num(77));
    EXPECT_EQ(r.val, 77);
  }
  const std::string& lines = ConsoleCollected();
  size_t count = 0;
  // The search resumes one character after the last hit, so repeated lines are counted separately.
  for (size_t at = lines.find(kIapDeprecatedLine); at != std::string::npos; at = lines.find(kIapDeprecatedLine, at + 1))
    ++count;
  EXPECT_EQ(count, 2u);
}

// ---- OS and device ---------------------------------------------------------

TEST_F(PlatformBuiltinsTest, VirtualKeysClaimTheLowestFreeRecord) {
  IO_Init();  // input's start-up makes the 128 records
  // Handles count from 1, so 128 calls use up the records and the next call gives -1.
  for (int i = 1; i <= 128; ++i) {
    ASSERT_EQ(Real("virtual_key_add", {Num(0), Num(0), Num(10), Num(10), Num(65)}), i);
  }
  EXPECT_EQ(Real("virtual_key_add", {Num(0), Num(0), Num(10), Num(10), Num(65)}), -1);
  Call("virtual_key_delete", {Num(5)});
  // Only record 5 is free now, so the new key must get that handle back and not a number past 128.
  EXPECT_EQ(Real("virtual_key_add", {Num(0), Num(0), Num(10), Num(10), Num(65)}), 5);
  // These are the two values just outside the valid handles 1 to 128.
  for (double handle : {0.0, 129.0}) {
    EXPECT_NE(Raised("virtual_key_show", {Num(handle)}).find("Illegal virtual key handle"), std::string::npos)
        << handle;
  }
}

TEST_F(PlatformBuiltinsTest, DeviceQueriesGiveThePlatformsAnswers) {
  EXPECT_EQ(Real("device_is_keypad_open"), 0);
  EXPECT_EQ(Real("Zevo_IsKeypadOpen"), 0);
  EXPECT_EQ(Real("device_get_tilt_x"), 0);
  EXPECT_EQ(Real("code_is_compiled"), 0);
  EXPECT_EQ(Real("os_check_permission", {Str("camera")}), 0);
  // The answer does not depend on the address: example.invalid is passed and localhost comes back.
  EXPECT_EQ(Text("url_get_domain", {Str("https://example.invalid")}), "localhost");
  EXPECT_EQ(Text("os_get_config"), "Default");
  const double t1 = Real("get_timer");
  const double t2 = Real("get_timer");
  // Two calls in quick succession may read the same clock value, so equality is allowed and only
  // going backwards fails.
  EXPECT_GE(t2, t1);

  // The raw queries are checked by writing the input state directly. Device 9 returns what its
  // slot holds, while 10, 11 and -1 give 0.
  IO_State().mouse_x[9] = 321;
  IO_State().mouse_y[9] = 123;
  EXPECT_EQ(Real("device_mouse_raw_x", {Num(9)}), 321);
  EXPECT_EQ(Real("device_mouse_raw_y", {Num(9)}), 123);
  EXPECT_EQ(Real("device_mouse_raw_x", {Num(10)}), 0);
  EXPECT_EQ(Real("device_mouse_raw_x", {Num(11)}), 0);
  EXPECT_EQ(Real("device_mouse_raw_x", {Num(-1)}), 0);
  // The GUI mapping takes devices 0-9 only: 10 leaves the result.
  EXPECT_EQ(Call("device_mouse_x_to_gui", {Num(10)}, Num(55)).val, 55);

  const RValue connected = Call("os_is_network_connected");
  EXPECT_EQ(connected.kind, VALUE_BOOL);
  // Whether the machine is online varies, so the built-in is compared with the platform query and
  // not with a fixed answer.
  EXPECT_EQ(connected.val, Platform_IsNetworkConnected() ? 1.0 : 0.0);
  EXPECT_NE(Raised("os_is_network_connected", {Num(4)}).find("unsupported attempt_connection parameter (4)"),
            std::string::npos);
}

TEST_F(PlatformBuiltinsTest, PauseHoldsForOneFrameAfterTheFocusLoss) {
  EXPECT_EQ(Real("os_is_paused"), 0);
  Run_RequestPauseEvent();  // what the window's deactivation does
  // The request is taken up by this pass, so the query gives 1 for one frame. The second pass
  // finds no new request and puts it back to 0.
  Run_ProcessIO();
  EXPECT_EQ(Real("os_is_paused"), 1);
  Run_ProcessIO();
  EXPECT_EQ(Real("os_is_paused"), 0);
}

TEST_F(PlatformBuiltinsTest, OsGetInfoMakesANewMapEachCall) {
  // The file ends in a newline, as a real machine-id does, and the udid expected below has none,
  // so the line end must be stripped.
  Write(dir_ + "/machine-id", "0123456789abcdef\n");
  Platform_SetMachineIdFile((dir_ + "/machine-id").c_str());
  const double a = Real("os_get_info");
  const double b = Real("os_get_info");
  EXPECT_NE(a, b);
  // Both maps are read after both calls, which shows that the second call neither reuses nor
  // destroys the first map.
  for (double index : {a, b}) {
    CDsMap* map = DS_GetMap(static_cast<int32_t>(index));
    ASSERT_NE(map, nullptr);
    RValue key = Str("udid");
    const CDsMapEntry* udid = map->Find(&key);
    ASSERT_NE(udid, nullptr);
    EXPECT_EQ(std::string(RValue_GetStringOrEmpty(&udid->value)), "0123456789abcdef");
    key = Str("is64bit");
    const CDsMapEntry* is64 = map->Find(&key);
    ASSERT_NE(is64, nullptr);
    EXPECT_EQ(is64->value.val, 1);
  }
  // A machine id file that cannot be opened still gives a map with the udid key, filled with a
  // fixed text.
  Platform_SetMachineIdFile((dir_ + "/missing").c_str());
  CDsMap* map = DS_GetMap(static_cast<int32_t>(Real("os_get_info")));
  ASSERT_NE(map, nullptr);
  RValue key = Str("udid");
  EXPECT_EQ(std::string(RValue_GetStringOrEmpty(&map->Find(&key)->value)), "NOT SUPPORTED");
}

// The language and region of a process started with LANG=de_AT.UTF-8.
TEST_F(PlatformBuiltinsTest, LanguageAndRegionComeFromTheProcessLocale) {
  const char* saved[] = {std::getenv("LC_ALL"), std::getenv("LC_MESSAGES"), std::getenv("LANG")};
  // The texts are copied because changing the environment may invalidate the pointers getenv
  // returned. Afterwards the pointers serve only to tell an unset variable from an empty one.
  const std::string copies[] = {saved[0] ? saved[0] : "", saved[1] ? saved[1] : "", saved[2] ? saved[2] : ""};
  // LC_ALL and LC_MESSAGES take precedence over LANG, so they must be gone for LANG to decide.
  // From de_AT.UTF-8 the language is the part before the underscore and the region the part
  // between it and the dot.
  unsetenv("LC_ALL");
  unsetenv("LC_MESSAGES");
  setenv("LANG", "de_AT.UTF-8", 1);
  EXPECT_EQ(Text("os_get_language"), "de");
  EXPECT_EQ(Text("os_get_region"), "AT");
  const char* names[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
  for (int i = 0; i < 3; ++i) {
    if (saved[i] != nullptr) {
      setenv(names[i], copies[i].c_str(), 1);
    } else {
      unsetenv(names[i]);
    }
  }
}

// ---- The application surface ------------------------------------------------

TEST_F(PlatformBuiltinsTest, ApplicationSurfaceKeepsItsSizeAndLetterboxes) {
  GR_ApplicationSurfaceWidth = 640;
  GR_ApplicationSurfaceHeight = 480;
  GR_ApplicationSurfaceEnabled = 1;
  // Turning the surface off while it is on stores its current size, 640 by 480.
  Call("application_surface_enable", {Num(0)});
  EXPECT_EQ(Real("application_surface_is_enabled"), 0);
  EXPECT_EQ(RoomDraw_ApplicationSurface().saved_width, 640);
  EXPECT_EQ(RoomDraw_ApplicationSurface().saved_height, 480);
  GR_ApplicationSurfaceWidth = 1024;  // the window's size while disabled
  // The surface was off, so the width of 1024 set in the meantime must not replace the stored 640.
  Call("application_surface_enable", {Num(1)});
  EXPECT_EQ(Real("application_surface_is_enabled"), 1);
  EXPECT_EQ(RoomDraw_ApplicationSurface().saved_width, 640) << "disabled: nothing saved";
  Call("application_surface_draw_enable", {Num(0)});
  EXPECT_FALSE(RoomDraw_ApplicationSurface().auto_draw);
  Call("application_surface_draw_enable", {Num(1)});
  EXPECT_TRUE(RoomDraw_ApplicationSurface().auto_draw);
}

TEST_F(PlatformBuiltinsTest, ApplicationPositionLetterboxesTheSurface) {
  pal::NullWindowSystem windows;
  pal::WindowDesc desc;
  desc.client_width = 1920;
  desc.client_height = 1080;
  ASSERT_TRUE(windows.CreateWindow(desc));
  // The window is attached by hand and marked as created, so the position is worked out from the
  // 1920 by 1080 client area given above.
  GameWindow_SetSystem(&windows);
  GameWindow_State().created = true;
  GR_ApplicationSurfaceWidth = 640;
  GR_ApplicationSurfaceHeight = 480;
  GR_ApplicationSurfaceInUse = 1;
  auto position = [this] {
    const RValue r = Call("application_get_position");
    std::vector<double> out;
    // An empty list matches none of the expected rectangles, so a result of another kind fails the
    // comparison.
    if (r.kind != VALUE_ARRAY) return out;
    for (int32_t i = 0; i < r.pRefArray->length; ++i) out.push_back(r.pRefArray->pElements[i].val);
    return out;
  };
  Graphics::Device().keep_aspect = true;
  // The array holds left, top, right and bottom. A 640 by 480 surface fits the window at a scale
  // of min(1920/640, 1080/480) = 2.25, so it is 1440 wide and 1080 high, and the spare 480 pixels
  // are split into 240 on either side.
  EXPECT_EQ(position(), (std::vector<double>{240, 0, 1680, 1080}));
  GR_ApplicationSurfaceWidth = 1920;  // wider than the window's shape
  GR_ApplicationSurfaceHeight = 540;
  // Here the width limits the scale to 1: the surface is 540 high, and the spare 540 pixels leave
  // 270 above and below.
  EXPECT_EQ(position(), (std::vector<double>{0, 270, 1920, 810}));
  Graphics::Device().keep_aspect = false;
  // Without the aspect rule the surface is stretched over the whole client area.
  EXPECT_EQ(position(), (std::vector<double>{0, 0, 1920, 1080}));
  GameWindow_State().created = false;
  // The window system is a local object, so the engine must let go of it before the test returns.
  GameWindow_SetSystem(nullptr);
}

// ---- URLs --------------------------------------------------------------------

std::vector<std::string>& Launched() {
  static std::vector<std::string> urls;
  return urls;
}
// Stands in for starting a program: it keeps the argument after the program name, which is the
// URL, and reports success with 0.
int RecordLaunch(const std::vector<std::string>& argv) {
  Launched().push_back(argv.size() > 1 ? argv[1] : "");
  return 0;
}

TEST_F(PlatformBuiltinsTest, UrlOpenSortsUrlsFileNamesAndRefusedSchemes) {
  OpenURL_SetLauncher(RecordLaunch);
  Launched().clear();
  EXPECT_EQ(Real("url_open", {Str("https://example.invalid/x")}), 0);
  EXPECT_EQ(Real("url_open", {Str("mailto:someone@example.invalid")}), 0);
  EXPECT_EQ(Real("url_open_ext", {Str("https://example.invalid/ext"), Str("_blank")}), 0);
  // The mixed case shows that schemes are compared without regard to case, and file:/x that one
  // slash is enough to be refused.
  for (const char* refused : {"JavaScript:alert(1)", "FILE:///etc/passwd", "file:/x"}) {
    EXPECT_NE(Raised("url_open", {Str(refused)}).find("Requested URI protocol is not supported."),
              std::string::npos)
        << refused;
  }
  // One letter before the colon reads as a drive, not a scheme, so this is treated as a file name;
  // no such file exists, hence the message about a missing protocol.
  EXPECT_NE(Raised("url_open", {Str("C:missing.html")}).find("Protocol missing from URL"), std::string::npos);
  EXPECT_NE(Raised("url_open", {Num(3)}).find("Illegal argument type"), std::string::npos);
  EXPECT_NE(Raised("url_open", {Str("a"), Str("b")}).find("Illegal argument count"), std::string::npos);
  Write(dir_ + "/bundle/page.html", "<p>");
  // A bare name that exists in the bundle is opened as a file URL. The file scheme is thus refused
  // when the caller writes it but used when the engine builds the address itself.
  EXPECT_EQ(Real("url_open", {Str("page.html")}), 0);
  const std::vector<std::string> expected = {"https://example.invalid/x", "mailto:someone@example.invalid",
                                             "https://example.invalid/ext",
                                             "file:/" + (dir_ + "/bundle/page.html").substr(1)};
  // The whole list is compared, so this also shows that none of the refused calls above reached
  // the launcher.
  EXPECT_EQ(Launched(), expected);

  EXPECT_EQ(Platform_ClassifyUrl("C:\\games\\x.html"), UrlKind::kFileName);
  EXPECT_EQ(Platform_ClassifyUrl("notes.txt"), UrlKind::kFileName);
  EXPECT_EQ(Platform_ClassifyUrl("jAvAsCrIpT:x"), UrlKind::kRefused);
  EXPECT_EQ(Platform_ClassifyUrl("ftp://x"), UrlKind::kBrowser);
}

// The real xdg-open, with a recording script as the browser: the engine's
// environment points every desktop folder into the test's folder and names
// no desktop, so xdg-open asks neither the scheme handlers nor a desktop.
TEST_F(PlatformBuiltinsTest, UrlOpenReachesTheBrowserThroughXdgOpen) {
  const std::string record = dir_ + "/opened.txt";
  const std::string script = dir_ + "/browser.sh";
  // The script appends, so two launches that run one after the other or at the same time both
  // leave their line.
  Write(script, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + record + "'\n");
  ASSERT_EQ(chmod(script.c_str(), 0755), 0);
  std::filesystem::create_directories(dir_ + "/home");
  std::filesystem::create_directories(dir_ + "/config");
  std::filesystem::create_directories(dir_ + "/data");
  ScopedEnvironmentVariable browser("BROWSER", script.c_str());
  ScopedEnvironmentVariable home("HOME", (dir_ + "/home").c_str());
  ScopedEnvironmentVariable config("XDG_CONFIG_HOME", (dir_ + "/config").c_str());
  ScopedEnvironmentVariable data("XDG_DATA_HOME", (dir_ + "/data").c_str());
  // The data folders that normally list installed applications point at the empty test folder too,
  // so no handler of the host machine can be picked.
  ScopedEnvironmentVariable data_dirs("XDG_DATA_DIRS", (dir_ + "/data").c_str());
  ScopedEnvironmentVariable desktop("XDG_CURRENT_DESKTOP", nullptr);
  ScopedEnvironmentVariable session("DESKTOP_SESSION", nullptr);
  ScopedEnvironmentVariable display("DISPLAY", nullptr);
  ScopedEnvironmentVariable wayland("WAYLAND_DISPLAY", nullptr);
  EXPECT_EQ(Real("url_open", {Str("https://example.invalid/x")}), 0);
  EXPECT_EQ(Real("url_open", {Str("mailto:someone@example.invalid?subject=hi")}), 0);
  std::string opened;
  // The browser script may run after url_open has returned and the two launches may finish in
  // either order, so the file is read again every 20 ms until both addresses are there, for about
  // 5 seconds at most. On a timeout the checks below fail and print what did arrive.
  for (int i = 0; i < 250; ++i) {
    std::ifstream in(record);
    opened.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (opened.find("mailto") != std::string::npos && opened.find("https") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_NE(opened.find("https://example.invalid/x\n"), std::string::npos) << opened;
  EXPECT_NE(opened.find("mailto:someone@example.invalid?subject=hi\n"), std::string::npos) << opened;
  // Refused schemes never reach it.
  Raised("url_open", {Str("JavaScript:alert(1)")});
  // Something that must not happen cannot be waited for, so the test allows a fixed time in which
  // a launch would have shown up.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  std::ifstream in(record);
  const std::string after((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(after.find("alert"), std::string::npos) << after;
}

// ---- Base64 and digests --------------------------------------------------------

TEST_F(PlatformBuiltinsTest, DigestsOfTextsMatchCoreutils) {
  // The cases cover a text without bytes, plain ASCII, a longer sentence and UTF-8 with two-byte
  // characters. Each is also written to a file so that the command-line tools digest exactly the
  // same bytes.
  for (const char* text : {"", "abc", "The quick brown fox jumps over the lazy dog", "gr\xC3\xBC\xC3\x9F dich"}) {
    SCOPED_TRACE(text);
    const std::string file = dir_ + "/text";
    Write(file, text);
    EXPECT_EQ(Text("md5_string_utf8", {Str(text)}), FirstWord("md5sum " + file));
    EXPECT_EQ(Text("sha1_string_utf8", {Str(text)}), FirstWord("sha1sum " + file));
    EXPECT_EQ(Text("base64_encode", {Str(text)}), FirstWord("base64 -w0 " + file));
  }
  // The unicode digests run over 16-bit units, low byte first, with no terminator: "abc" becomes
  // the six bytes a, 0, b, 0, c, 0.
  EXPECT_EQ(Text("md5_string_unicode", {Str("abc")}), FirstWord("printf 'a\\0b\\0c\\0' | md5sum"));
  EXPECT_EQ(Text("sha1_string_unicode", {Str("abc")}), FirstWord("printf 'a\\0b\\0c\\0' | sha1sum"));
  // A code point past 0xFFFF: its low 16 bits, then the rest.
  const std::vector<uint8_t> units = Platform_Utf8ToUnits16Bytes("\xF0\x9F\x98\x80", 4);
  // The four bytes encode U+1F600. Its low 16 bits, F600, are stored as 00 F6 and the remaining 1
  // as 01 00, so this is not a UTF-16 surrogate pair.
  EXPECT_EQ(units, (std::vector<uint8_t>{0x00, 0xF6, 0x01, 0x00}));
  // A sequence cut short by the end of the text ends the decoding.
  EXPECT_EQ(Platform_Utf8ToUnits16Bytes("a\xE2\x82", 3), (std::vector<uint8_t>{'a', 0}));

  // "AB", a zero byte, "C": only the bytes before the zero.
  EXPECT_EQ(Text("base64_decode", {Str("QUIAQw==")}), "AB");
  EXPECT_EQ(Text("base64_decode", {Str("aGVsbG8=")}), "hello");
  // Decoding stops at the first character outside the alphabet. The three characters before it
  // carry 18 bits, which make two whole bytes, "he", and the two bits left over are dropped.
  EXPECT_EQ(Text("base64_decode", {Str("aGV*bG8=")}), "he");
}

TEST_F(PlatformBuiltinsTest, DigestsOfFilesPreferTheSaveArea) {
  const std::string big = dir_ + "/save/big.bin";
  // 67108864 bytes is 64 MiB of random data, so a digest that skips, repeats or reorders part of a
  // large file would not match.
  ASSERT_EQ(std::system(("head -c 67108864 /dev/urandom > " + big).c_str()), 0);
  EXPECT_EQ(Text("md5_file", {Str("big.bin")}), FirstWord("md5sum " + big));
  EXPECT_EQ(Text("sha1_file", {Str("big.bin")}), FirstWord("sha1sum " + big));
  std::filesystem::remove(big);

  Write(dir_ + "/save/both.txt", "save area");
  Write(dir_ + "/bundle/both.txt", "bundle");
  Write(dir_ + "/bundle/only.txt", "bundle only");
  // The name exists in both areas with different contents, so the digest tells which file was
  // read; the next check shows the bundle being used when the save area has no such file.
  EXPECT_EQ(Text("md5_file", {Str("both.txt")}), FirstWord("md5sum " + dir_ + "/save/both.txt"));
  EXPECT_EQ(Text("sha1_file", {Str("only.txt")}), FirstWord("sha1sum " + dir_ + "/bundle/only.txt"));
  std::filesystem::create_directories(dir_ + "/save/folder");
  // A name that leads to no regular file gives an empty text instead of an error.
  for (const char* name : {"missing.txt", "folder", ""}) {
    EXPECT_EQ(Text("md5_file", {Str(name)}), "") << name;
    EXPECT_EQ(Text("sha1_file", {Str(name)}), "") << name;
  }
}

// A save-area name is read as the file system reads it: a symbolic link that
// stays inside the save area is followed, one that leads out of it is not
// (the file beyond it is not digested), just as buffer_load refuses it.
TEST_F(PlatformBuiltinsTest, DigestsOfFilesStayInsideTheSaveArea) {
  Write(dir_ + "/outside.txt", "secret");
  Write(dir_ + "/save/inside.txt", "inside");
  std::filesystem::create_symlink(dir_ + "/outside.txt", dir_ + "/save/out_link");
  // The relative target is resolved from the folder that holds the link, so this one stays in the
  // save area.
  std::filesystem::create_symlink("inside.txt", dir_ + "/save/in_link");
  std::filesystem::create_directory_symlink(dir_, dir_ + "/save/up");
  const std::string inside_md5 = FirstWord("md5sum " + dir_ + "/save/inside.txt");
  const std::string inside_sha1 = FirstWord("sha1sum " + dir_ + "/save/inside.txt");
  const struct {
    const char* name;
    std::string md5;
    std::string sha1;
  } cases[] = {
      {"in_link", inside_md5, inside_sha1},
      {"out_link", "", ""},
      {"up/outside.txt", "", ""},
      {"up/save/inside.txt", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Text("md5_file", {Str(c.name)}), c.md5) << c.name;
    EXPECT_EQ(Text("sha1_file", {Str(c.name)}), c.sha1) << c.name;
  }
}

// A sparse save-area file is read in chunks, never whole (256 MB here:
// the sanitizer build digests about 50 MB a second).
TEST_F(PlatformBuiltinsTest, ASparseFileIsDigestedInChunks) {
  const std::string path = dir_ + "/save/sparse.bin";
  // truncate only sets the length, so the file takes almost no disk space and reads as zeros.
  ASSERT_EQ(std::system(("truncate -s 256M " + path).c_str()), 0);
  EXPECT_EQ(Platform_Md5OfFile("sparse.bin"), FirstWord("md5sum " + path));
}

// ---- Cloud, analytics, input playback -------------------------------------------

TEST_F(PlatformBuiltinsTest, CloudAndAnalyticsCheckTheirArguments) {
  // The answer itself is not fixed here, only that it is a number and the same on both calls.
  EXPECT_EQ(Real("cloud_synchronise"), Real("cloud_synchronise"));
  Write(dir_ + "/save/slot.sav", "data");
  // One string among the two arguments is enough to pass the type check, in either position; only
  // two numbers are refused as the wrong type. The swapped call may still report something else,
  // so only the type message is ruled out for it.
  EXPECT_EQ(Raised("cloud_file_save", {Str("slot.sav"), Num(1)}), "");
  EXPECT_EQ(Raised("cloud_file_save", {Num(1), Str("slot.sav")}).find("Illegal argument type"), std::string::npos);
  EXPECT_NE(Raised("cloud_file_save", {Num(1), Num(2)}).find("Illegal argument type"), std::string::npos);
  EXPECT_NE(Raised("cloud_file_save", {Str("missing.sav"), Str("d")}).find("ERROR!!! :: Failed to open file"),
            std::string::npos);

  // An event alone, an event with a key and no value, and a complete key and number pair are all
  // accepted without a message.
  EXPECT_EQ(Raised("analytics_event_ext", {Str("ev")}), "");
  EXPECT_EQ(Raised("analytics_event_ext", {Str("ev"), Str("key")}), "");
  EXPECT_EQ(Raised("analytics_event_ext", {Str("ev"), Str("key"), Num(1)}), "");
  // Both pairs are malformed: "a" has a string as its value, and the second pair has the number 2
  // as its key. The message must still appear only once, which the second search, starting just
  // past the first hit, checks.
  const std::string bad = Raised("analytics_event_ext", {Str("ev"), Str("a"), Str("x"), Num(2), Num(3)});
  const std::string text = "malformed analytics parameter must be string, number pair";
  ASSERT_NE(bad.find(text), std::string::npos);
  EXPECT_EQ(bad.find(text, bad.find(text) + 1), std::string::npos) << "raised once";
}

// The file cloud_file_save names is looked up and opened as the file
// functions do it: inside the save area or the bundle, links that stay
// inside followed, a link or a name that leads out refused as a missing
// file is.
TEST_F(PlatformBuiltinsTest, CloudFileSaveStaysInsideTheSaveAreaAndTheBundle) {
  Write(dir_ + "/outside.txt", "secret");
  Write(dir_ + "/save/inside.txt", "inside");
  Write(dir_ + "/bundle/shipped.txt", "shipped");
  std::filesystem::create_symlink(dir_ + "/outside.txt", dir_ + "/save/out_link");
  std::filesystem::create_symlink(dir_ + "/outside.txt", dir_ + "/bundle/bundle_out_link");
  std::filesystem::create_symlink("inside.txt", dir_ + "/save/in_link");
  std::filesystem::create_directory_symlink(dir_, dir_ + "/save/up");
  const struct {
    std::string name;
    bool accepted;
  } cases[] = {
      {"inside.txt", true},
      {"in_link", true},
      {"shipped.txt", true},
      {"out_link", false},
      {"bundle_out_link", false},
      {"up/outside.txt", false},
      {"up/save/inside.txt", false},
      {"../outside.txt", false},
      {dir_ + "/outside.txt", false},
  };
  for (const auto& c : cases) {
    const std::string said = Raised("cloud_file_save", {Str(c.name), Str("description")});
    if (c.accepted) {
      EXPECT_EQ(said, "") << c.name;
    } else {
      // The message repeats the name as the caller gave it, not the resolved path, so a refused
      // file reads the same as a missing one.
      EXPECT_NE(said.find("ERROR!!! :: Failed to open file: " + c.name + "\n"), std::string::npos)
          << c.name << ": " << said;
    }
  }
}

// The file opener of the file layer, standing in for the engine's: it
// opens as the file system does, and once it has opened the armed path
// g_swap_after times it puts a link leading out of the save area in the
// file's place (a file swapped between the look-ups and the read).
std::string g_swap_path;
std::string g_swap_target;
// Counts down the opens still to come of the armed path. The opener is a plain function that
// receives only a path and a mode, so its settings have to live in globals.
int g_swap_after = 0;
FILE* OpenThenSwap(const char* path, const char* mode) {
  // The file is opened before the swap, so the returned stream still refers to the original file
  // and only later opens can meet the link.
  FILE* f = FileSystem::Engine().OpenStream(path, mode);
  // The path is compared before the counter is lowered, so opens of other files do not use up the
  // count.
  if (!g_swap_path.empty() && g_swap_path == path && --g_swap_after == 0) {
    const std::string link = g_swap_path + ".link";
    std::filesystem::create_symlink(g_swap_target, link);
    // A link cannot be created over an existing file, so it is made under another name and renamed
    // into place, which replaces the file in a single step.
    std::filesystem::rename(link, g_swap_path);
    // Disarms the opener after the one swap.
    g_swap_path.clear();
  }
  return f;
}

// cloud_file_save opens the file where it looked it up, confined as the
// file functions open theirs: a link that takes the file's place after the
// look-up does not lead it out of the save area (the file beyond the link
// is never opened).
TEST_F(PlatformBuiltinsTest, CloudFileSaveNeverOpensAFileOutsideTheSaveArea) {
  const std::string outside = dir_ + "/outside.txt";
  Write(outside, "secret");
  const int watch = inotify_init1(IN_NONBLOCK);
  ASSERT_GE(watch, 0);
  // The watch starts after the file has been written, so the test's own open is not reported. It
  // follows the file itself and not the name, so an open through the link would be noticed as
  // well.
  ASSERT_GE(inotify_add_watch(watch, outside.c_str(), IN_OPEN), 0);
  g_swap_target = outside;
  LoadSave_SetOpener(OpenThenSwap);
  // After one, two or three opens of the file through the file layer.
  for (int after = 1; after <= 3; ++after) {
    // remove deletes the link and not its target. It must come before the write below, which would
    // otherwise go through the link, open the outside file and trip the watch.
    std::filesystem::remove(dir_ + "/save/slot.sav");  // the last round's link
    Write(dir_ + "/save/slot.sav", "data");
    g_swap_path = dir_ + "/save/slot.sav";
    g_swap_after = after;
    // The message is ignored because it may depend on when the swap happens; only the watch
    // decides.
    Raised("cloud_file_save", {Str("slot.sav"), Str("description")});
    g_swap_path.clear();
    char events[4096];
    // The descriptor does not block, so a read with no event waiting fails with -1, and a positive
    // count means the outside file was opened.
    EXPECT_LT(read(watch, events, sizeof events), 0) << "the file outside was opened, swapped after " << after;
  }
  // The engine's own opener has to be back before other tests load files through this layer.
  LoadSave_InstallFilePolicy();
  close(watch);
}

TEST_F(PlatformBuiltinsTest, InputPlaybackRefusesWhileRecording) {
  Call("zvp_record_input_playback", {Num(1)});
  Call("zvp_save_input_playback", {Str("run.rec")});
  // The recording must exist, so that the refusal further down can only come from the recording in
  // progress and not from a missing file.
  ASSERT_TRUE(std::filesystem::exists(dir_ + "/save/run.rec"));
  ConsoleCollected().clear();
  // The first save used up the recorded buffer, so a second one without a new recording has
  // nothing to write and says so.
  Call("zvp_save_input_playback", {Str("run.rec")});
  EXPECT_NE(ConsoleCollected().find("Unable to find RecordBuffer, can't save recording\n"), std::string::npos);

  // Recording starts again and is not saved this time, so it is still running when playback is
  // asked for.
  Call("zvp_record_input_playback", {Num(1)});
  ConsoleCollected().clear();
  Call("zvp_input_playback", {Str("run.rec")});
  EXPECT_NE(ConsoleCollected().find("Input already recording, can't playback\n"), std::string::npos);
  EXPECT_FALSE(InputRecorder_IsPlaying());
}

}  // namespace
