// The platform services: URL normalisation and the browser start (the spawn
// replaced by a recording launcher), the kernel version and locale parsing,
// the machine identifier file, the connection rule, the adapter description
// and map, the DPI fallback and the headless clipboard and window rows.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "ds/ds_map.h"
#include "ds/ds_native.h"
#include "ds/ds_store.h"
#include "interaction/platform_services.h"
#include "support/scoped_env.h"
#include "value/ref_string.h"
#include "value/value_fixture.h"

namespace {

// Both launchers write into this one list and the fixture's tests share it, so SetUp clears it.
std::vector<std::vector<std::string>>& LaunchedUrls() {
  static std::vector<std::vector<std::string>> launched;
  return launched;
}
int LaunchAndSucceed(const std::vector<std::string>& argv) {
  LaunchedUrls().push_back(argv);
  return 0;
}
int LaunchAndFail(const std::vector<std::string>& argv) {
  LaunchedUrls().push_back(argv);
  return 2;
}

// The launcher, the identifier file, the DPI override, the clipboard and the ds tables outlive a
// single test, so TearDown resets each of them before the base fixture goes.
class PlatformServicesTest : public value_test::ValueTest {
 protected:
  void SetUp() override {
    ValueTest::SetUp();
    LaunchedUrls().clear();
    DS_ResetTables();
  }
  void TearDown() override {
    OpenURL_SetLauncher(nullptr);
    Platform_SetMachineIdFile(nullptr);
    Display_SetDpiOverride(0, 0);
    Clipboard_SetText("");
    DS_ResetTables();
    ValueTest::TearDown();
  }
};

// ---- URLs -----------------------------------------------------------------

TEST_F(PlatformServicesTest, UrlNormalisation) {
  struct Case {
    const char* url;
    const char* normalised;
  };
  // Backslashes count as slashes, and a run of slashes shrinks to one unless it is the pair right
  // after a scheme's colon. The fifth row shows both: the backslash pair after http: becomes //
  // and stays, and the single one becomes /. A leading // has no scheme before it and shrinks.
  const Case cases[] = {
      {"D:\\pages\\a.html", "D:/pages/a.html"},
      {"http://example.org//path", "http://example.org/path"},
      {"https://example.org/a//b//c", "https://example.org/a/b/c"},
      {"http://example.org///x", "http://example.org/x"},
      {"http:\\\\example.org\\x", "http://example.org/x"},
      {"//server/share", "/server/share"},
      {"mailto:someone@example.org", "mailto:someone@example.org"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(OpenURL_Normalise(c.url), c.normalised);
  }
}

TEST_F(PlatformServicesTest, OpenUrlStartsTheOpenerWithOneArgument) {
  OpenURL_SetLauncher(LaunchAndSucceed);
  // The URL is normalised before the start, so //a arrives as /a. The space and the $(id) arrive
  // unchanged inside one argument, because an argument vector is passed and not a command line.
  EXPECT_EQ(OpenURL("https://example.org//a b?x=$(id)"), 0.0);
  ASSERT_EQ(LaunchedUrls().size(), 1u);
  EXPECT_EQ(LaunchedUrls()[0], (std::vector<std::string>{"xdg-open", "https://example.org/a b?x=$(id)"}));

  OpenURL_SetLauncher(LaunchAndFail);
  EXPECT_EQ(OpenURL("https://example.org"), 1.0);
  EXPECT_TRUE(Reported("OpenURL: ShellExecute failed."));
}

TEST_F(PlatformServicesTest, UrlsThatReadAsOptionsAreRefused) {
  // A leading dash would make xdg-open read the URL as an option. With a launcher in place that
  // succeeds, the 1.0 can come from the refusal alone, and the empty list shows that nothing was
  // started.
  OpenURL_SetLauncher(LaunchAndSucceed);
  for (const char* url : {"-h", "--version", "-"}) {
    SCOPED_TRACE(url);
    EXPECT_EQ(OpenURL(url), 1.0);
  }
  EXPECT_TRUE(LaunchedUrls().empty());
  EXPECT_TRUE(Reported("OpenURL: refused"));
  // A dash further in is an ordinary URL.
  EXPECT_EQ(OpenURL("https://example.org/-x"), 0.0);
  EXPECT_EQ(LaunchedUrls().size(), 1u);
}

// ---- Operating system and locale -----------------------------------------

TEST_F(PlatformServicesTest, KernelVersionParsing) {
  struct Case {
    const char* release;
    double version;
  };
  // The result is major * 65536 + minor, so 6.1.0-18-amd64 gives 393217, and what follows the
  // minor number is ignored. Both numbers must be there: 10, 6.x and .5 give -1, as does 99999.1
  // with its oversized major.
  const Case cases[] = {
      {"6.1.0-18-amd64", 6 * 65536 + 1}, {"5.15", 5 * 65536 + 15}, {"4.19.0", 4 * 65536 + 19},
      {"10", -1},                        {"", -1},                 {"abc", -1},
      {"6.x", -1},                       {".5", -1},               {"99999.1", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.release);
    EXPECT_EQ(Platform_ParseOSVersion(c.release), c.version);
  }
  EXPECT_EQ(Platform_ParseOSVersion(nullptr), -1);
  // A release string that failed to parse would give -1 here, so this also tries the parser on the
  // running system's own string.
  EXPECT_GT(Platform_GetOSVersion(), 65536.0) << "this machine runs a kernel of version 1 or later";
}

TEST_F(PlatformServicesTest, LocaleNameParsing) {
  struct Case {
    const char* name;
    const char* language;
    const char* region;
  };
  // The codeset after the dot and the modifier after the @ are cut off. C, POSIX and an empty name
  // give en and US, but a plain fr keeps its region empty instead of borrowing US. Each part is
  // cut to 15 characters, as the last row shows with its 20 letters of language.
  const Case cases[] = {
      {"de_AT.UTF-8", "de", "AT"},
      {"en_US", "en", "US"},
      {"fr", "fr", ""},
      {"sr_RS@latin", "sr", "RS"},
      {"pt_BR.ISO-8859-1@euro", "pt", "BR"},
      {"C", "en", "US"},
      {"POSIX", "en", "US"},
      {"C.UTF-8", "en", "US"},
      {"", "en", "US"},
      {"abcdefghijklmnopqrst_UVWXYZUVWXYZUVWXYZ", "abcdefghijklmno", "UVWXYZUVWXYZUVW"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PlatformLocale locale = Platform_ParseLocale(c.name);
    EXPECT_EQ(locale.language, c.language);
    EXPECT_EQ(locale.region, c.region);
  }
  EXPECT_EQ(Platform_ParseLocale(nullptr).language, "en");
}


TEST_F(PlatformServicesTest, LocaleVariablesAreAskedInOrder) {
  struct Case {
    const char* lc_all;
    const char* lc_messages;
    const char* lang;
    const char* language;
    const char* region;
  };
  // LC_ALL goes before LC_MESSAGES and that before LANG; a null column means the variable is not
  // set. The expected language differs from row to row, so a result remembered from an earlier
  // call would fail.
  const Case cases[] = {
      {"fr_CA.UTF-8", "ja_JP.UTF-8", "de_DE", "fr", "CA"},
      {"", "ja_JP.UTF-8", "de_DE", "ja", "JP"},  // an empty variable does not count
      {nullptr, nullptr, "de_DE", "de", "DE"},
      {nullptr, nullptr, nullptr, "en", "US"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.language);
    ScopedEnvironmentVariable all("LC_ALL", c.lc_all);
    ScopedEnvironmentVariable messages("LC_MESSAGES", c.lc_messages);
    ScopedEnvironmentVariable lang("LANG", c.lang);
    EXPECT_STREQ(Platform_GetLanguage(), c.language);
    EXPECT_STREQ(Platform_GetRegion(), c.region);
  }
}

// ---- Machine identifier ---------------------------------------------------

TEST_F(PlatformServicesTest, MachineIdFromItsFile) {
  // The process id in the name keeps test runs going on at the same time from sharing a file.
  const std::string path = std::string(ENGINE_TEST_DATA_DIR) + "/machine-id-" + std::to_string(getpid());
  struct Case {
    const char* content;  // null: no file
    const char* id;
  };
  // The identifier is the first line without its trailing white space, and spaces within it stay.
  // An empty first line counts the same as a missing file.
  const Case cases[] = {
      {"4c4c4544004b3910\n", "4c4c4544004b3910"},
      {"abc \t\r\nsecond line\n", "abc"},
      {"no newline", "no newline"},
      {"\n", "NOT SUPPORTED"},
      {"", "NOT SUPPORTED"},
      {nullptr, "NOT SUPPORTED"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    // Without this the null row would still find the file of the row before it.
    std::remove(path.c_str());
    // The unnamed stream closes at the end of the statement, so the content is written out before
    // the identifier is read.
    if (c.content != nullptr) std::ofstream(path, std::ios::binary) << c.content;
    Platform_SetMachineIdFile(path.c_str());
    // The old text shows that a failed read overwrites the string too.
    std::string id = "stale";
    Platform_GetMachineGuid(&id);
    EXPECT_EQ(id, c.id);
  }
  std::remove(path.c_str());
}

// ---- Network --------------------------------------------------------------

TEST_F(PlatformServicesTest, ConnectionNeedsARunningInterfaceWithAnAddress) {
  auto iface = [](bool up, bool running, bool loopback, int family) {
    NetworkInterfaceInfo i;
    i.name = "if";
    i.up = up;
    i.running = running;
    i.loopback = loopback;
    i.family = family;
    return i;
  };
  struct Case {
    const char* name;
    std::vector<NetworkInterfaceInfo> interfaces;
    bool connected;
  };
  // One interface is enough if it is up, running, not loopback and of family AF_INET or AF_INET6.
  // AF_PACKET fails since it is a link-layer entry without an IP address.
  const Case cases[] = {
      {"none", {}, false},
      {"loopback only", {iface(true, true, true, AF_INET), iface(true, true, true, AF_INET6)}, false},
      {"ethernet with IPv4", {iface(true, true, true, AF_INET), iface(true, true, false, AF_INET)}, true},
      {"IPv6 only", {iface(true, true, false, AF_INET6)}, true},
      {"up but no carrier", {iface(true, false, false, AF_INET)}, false},
      {"down", {iface(false, false, false, AF_INET)}, false},
      {"link layer only", {iface(true, true, false, AF_PACKET)}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Platform_AnyConnectedInterface(c.interfaces), c.connected);
  }
  // The system's list has at least the loopback interface.
  bool loopback = false;
  // Which other interfaces exist depends on the machine, so the check asks for the loopback one
  // alone.
  for (const NetworkInterfaceInfo& i : Platform_ListInterfaces()) loopback = loopback || i.loopback;
  EXPECT_TRUE(loopback);
}

// ---- Graphics adapter -----------------------------------------------------

TEST_F(PlatformServicesTest, AdapterFromTheVendorAndRendererStrings) {
  struct Case {
    const char* vendor;
    const char* renderer;
    uint32_t vendor_id;
    const char* description;
  };
  // The description is the renderer string as it stands, or the vendor string when the renderer is
  // empty. The X.Org vendor names no maker, yet its adapter gets the same id as the row before. A
  // software renderer gets id 0, as do two empty strings.
  const Case cases[] = {
      {"NVIDIA Corporation", "NVIDIA GeForce GTX 1080/PCIe/SSE2", 0x10DE, "NVIDIA GeForce GTX 1080/PCIe/SSE2"},
      {"Intel", "Mesa Intel(R) UHD Graphics 620 (KBL GT2)", 0x8086, "Mesa Intel(R) UHD Graphics 620 (KBL GT2)"},
      {"AMD", "AMD Radeon RX 580 (polaris10, LLVM 15.0.6)", 0x1002, "AMD Radeon RX 580 (polaris10, LLVM 15.0.6)"},
      {"X.Org", "AMD Radeon RX 6600", 0x1002, "AMD Radeon RX 6600"},
      {"ATI Technologies Inc.", "", 0x1002, "ATI Technologies Inc."},
      {"Mesa", "llvmpipe (LLVM 15.0.6, 256 bits)", 0, "llvmpipe (LLVM 15.0.6, 256 bits)"},
      {"", "", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.renderer);
    const VideoAdapterInfo info = Platform_DescribeAdapter(c.vendor, c.renderer);
    EXPECT_EQ(info.vendor_id, c.vendor_id);
    EXPECT_EQ(info.description, c.description);
  }
}

TEST_F(PlatformServicesTest, AdapterMapHoldsEveryKey) {
  const int32_t index = Platform_GetVideoAdapterInfo();
  // Held to the end of the test, because the map and the entries found in it are reached through
  // raw pointers.
  DsLockGuard lock;
  const CDsMap* map = DS_GetMap(index);
  ASSERT_NE(map, nullptr);
  struct Key {
    const char* name;
    uint32_t kind;
  };
  // The values depend on the machine, so just the kind of each is checked.
  const Key keys[] = {
      {"video_adapter_description", VALUE_STRING},
      {"video_adapter_vendorid", VALUE_REAL},
      {"video_adapter_deviceid", VALUE_REAL},
      {"video_adapter_subsysid", VALUE_REAL},
      {"video_adapter_revision", VALUE_REAL},
      {"video_adapter_dedicatedvideomemory", VALUE_REAL},
      {"video_adapter_dedicatedsystemmemory", VALUE_REAL},
      {"video_adapter_sharedsystemmemory", VALUE_REAL},
      {"video_d3d11_device", VALUE_PTR},
      {"video_d3d11_context", VALUE_PTR},
      {"video_d3d11_swapchain", VALUE_PTR},
  };
  for (const Key& k : keys) {
    SCOPED_TRACE(k.name);
    RValue key;
    RValue_SetUndefined(&key);
    RValue_SetString(&key, k.name);
    const CDsMapEntry* entry = map->Find(&key);
    // Freed before the assertion, which would leave the test on a missing entry and skip the
    // release.
    RValue_Free(&key);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(RValue_GetKind(&entry->value), k.kind);
  }
}

// ---- Display, clipboard and window rows without SDL's video ---------------

TEST_F(PlatformServicesTest, DpiFallsBackTo96) {
  EXPECT_EQ(Display_GetDpiX(), 96.0f);
  EXPECT_EQ(Display_GetDpiY(), 96.0f);
  Display_SetDpiOverride(120.0f, 144.0f);
  EXPECT_EQ(Display_GetDpiX(), 120.0f);
  EXPECT_EQ(Display_GetDpiY(), 144.0f);
  // A zero for X drops the whole override: the 144 given for Y is ignored and Y returns to 96.
  Display_SetDpiOverride(0.0f, 144.0f);
  EXPECT_EQ(Display_GetDpiY(), 96.0f);
}

TEST_F(PlatformServicesTest, ClipboardRows) {
  using Handler = void (*)(RValue*, CScriptObject*, CScriptObject*, int32_t, RValue*);
  // The helper frees the arguments after the handler returns, so callers build them in place. The
  // result goes to the caller, who has to free it when it holds a string.
  auto call = [](Handler h, std::vector<RValue> args) {
    RValue result;
    RValue_SetUndefined(&result);
    h(&result, nullptr, nullptr, static_cast<int32_t>(args.size()), args.data());
    for (RValue& a : args) RValue_Free(&a);
    return result;
  };
  auto text = [](const char* t) {
    RValue v;
    RValue_SetUndefined(&v);
    RValue_SetString(&v, t);
    return v;
  };
  call(F_ClipboardSetText, {text("copied")});
  EXPECT_EQ(call(F_ClipboardHasText, {}).val, 1.0);
  RValue got = call(F_ClipboardGetText, {});
  EXPECT_EQ(RValue_GetStringOrEmpty(&got), std::string("copied"));
  RValue_Free(&got);

  // No argument: no text, the clipboard stays.
  EXPECT_EQ(call(F_ClipboardSetText, {}).val, 0.0);
  EXPECT_EQ(call(F_ClipboardHasText, {}).val, 1.0);

  // An empty text empties it.
  call(F_ClipboardSetText, {text("")});
  // Passing an empty text differs from passing none: it removes the text set above, so this falls
  // from 1.0 to 0.0.
  EXPECT_EQ(call(F_ClipboardHasText, {}).val, 0.0);
  got = call(F_ClipboardGetText, {});
  EXPECT_EQ(RValue_GetStringOrEmpty(&got), std::string());
  RValue_Free(&got);

  // Without a window or device both pointers are null.
  const RValue handle = call(F_WindowHandle, {});
  // A missing window is still a pointer value, one that is null, and not an undefined value, so
  // the kind is checked as well.
  EXPECT_EQ(RValue_GetKind(&handle), VALUE_PTR);
  EXPECT_EQ(handle.ptr, nullptr);
  const RValue device = call(F_WindowDevice, {});
  EXPECT_EQ(RValue_GetKind(&device), VALUE_PTR);
  EXPECT_EQ(device.ptr, nullptr);
}

}  // namespace
