/*
 * Backs the game's platform calls: clipboard, window and device handles, opening URLs, OS version
 * and locale, display DPI, network and focus state, graphics adapter and machine identifier. The
 * F_ functions are thin script entry points that write an RValue, and the rest are plain functions
 * over pal::Desktop_ calls. Parsing and choosing are kept apart from fetching, so
 * Platform_ParseLocale, Platform_DescribeAdapter and the like work on any input handed to them.
 * Fallbacks and overrides sit in one ServicesState, reached through S(), and they hold until a
 * setter changes them.
 */
#include "interaction/platform_services.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>

#include "core/console.h"
#include "core/memory_manager.h"
#include "core/shared_block_view.h"
#include "ds/ds_map.h"
#include "ds/ds_native.h"
#include "ds/ds_store.h"
#include "gfx/game_window.h"
#include "gfx/graphics.h"
#include "pal/desktop.h"
#include "value/arg_getters.h"
#include "value/convert.h"
#include "value/ref_string.h"

namespace {

struct ServicesState {
  std::string clipboard;  // the engine's own clipboard without SDL's video
  UrlLauncher launcher = nullptr;
  float dpi_x = 0.0f, dpi_y = 0.0f;  // overrides (0: SDL's)
  std::string machine_id_file = "/etc/machine-id";
  // Held for the whole of Platform_GetVideoAdapterInfo, which takes the data structure lock inside
  // it; taking the two in the opposite order elsewhere could deadlock.
  std::mutex adapter_lock;
};

ServicesState& S() {
  // Built on the first call, so S() also works from another file's static initialiser.
  static ServicesState state;
  return state;
}

bool SdlVideoRuns() { return pal::Desktop_VideoRunning(); }

// Fifteen bytes and the terminator exactly fill the 16-byte buffers of Platform_GetLanguage and
// Platform_GetRegion.
std::string CutTo15(std::string text) {
  if (text.size() > 15) text.resize(15);
  return text;
}

}  // namespace

// --- Clipboard ------------------------------------------------------------

bool Clipboard_HasText() {
  // While video runs, the engine's own string is neither read nor written. Text stored there
  // before video started does not show until video stops.
  if (SdlVideoRuns()) return pal::Desktop_ClipboardHasText();
  return !S().clipboard.empty();
}

std::string Clipboard_GetText() {
  if (SdlVideoRuns()) return pal::Desktop_ClipboardText();
  return S().clipboard;
}

void Clipboard_SetText(const char* text) {
  // Null counts as empty text, so it clears the clipboard instead of leaving it alone.
  const char* t = text != nullptr ? text : "";
  if (SdlVideoRuns()) {
    pal::Desktop_SetClipboardText(t);
    return;
  }
  S().clipboard = t;
}

void F_ClipboardHasText(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  RValue_SetReal(result, Clipboard_HasText() ? 1.0 : 0.0);
}

void F_ClipboardGetText(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  RValue_SetString(result, Clipboard_GetText().c_str());
}

void F_ClipboardSetText(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  // Without an argument there is no text: the clipboard stays as it is.
  if (argc < 1) {
    RValue_SetReal(result, 0.0);
    return;
  }
  Clipboard_SetText(ZZGetString(args, 0));
}

// --- Window handle and device ---------------------------------------------

void F_WindowHandle(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  const pal::WindowSystem* system = GameWindow_State().system;
  // Without a window system the handle is 0 and the script gets a null pointer.
  const uint64_t handle = system != nullptr ? system->WindowHandle() : 0;
  RValue_SetPtr(result, reinterpret_cast<void*>(static_cast<uintptr_t>(handle)));
}

void F_WindowDevice(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  RValue_SetPtr(result, Graphics::HasDevice() ? static_cast<void*>(Graphics::GpuDevice()) : nullptr);
}

// --- URLs -----------------------------------------------------------------

std::string OpenURL_Normalise(const char* url) {
  std::string s = url != nullptr ? url : "";
  // Backslashes are turned first, so that pairs made from them are collapsed by the loop below as
  // well.
  for (char& c : s) {
    if (c == '\\') c = '/';
  }
  size_t i = 0;
  while (i + 1 < s.size()) {
    if (s[i] == '/' && s[i + 1] == '/' && (i == 0 || s[i - 1] != ':')) {
      s.erase(i, 1);  // the next pair starts at the same place
    } else {
      ++i;
    }
  }
  return s;
}

double OpenURL(const char* url) {
  const std::string normalised = OpenURL_Normalise(url);
  // xdg-open would read a leading '-' as an option, not as an address. The test runs on the
  // normalised text because that is what gets passed on.
  if (!normalised.empty() && normalised[0] == '-') {
    DebugOutputConsole.Output("OpenURL: refused a URL that starts with '-'.\n");
    return 1.0;
  }
  const std::vector<std::string> argv = {"xdg-open", normalised};
  const UrlLauncher launcher = S().launcher;
  // Either route reports 0 for success; any other status becomes the 1.0 that a refused URL also
  // returns.
  const int status = launcher != nullptr ? launcher(argv) : pal::Desktop_StartDetached(argv);
  if (status != 0) {
    DebugOutputConsole.Output("OpenURL: ShellExecute failed.\n");
    return 1.0;
  }
  return 0.0;
}

// Null goes back to pal::Desktop_StartDetached.
void OpenURL_SetLauncher(UrlLauncher launcher) { S().launcher = launcher; }

// --- Operating system and locale -----------------------------------------

double Platform_ParseOSVersion(const char* release) {
  // Packs the first two numbers as major * 65536 + minor and ignores what follows: "5.15.0" gives
  // 5 * 65536 + 15 = 327695. Text that does not start with digits, a dot and a digit gives -1.
  if (release == nullptr) return -1.0;
  const char* p = release;
  if (!std::isdigit(static_cast<unsigned char>(*p))) return -1.0;
  long major = 0, minor = 0;
  while (std::isdigit(static_cast<unsigned char>(*p))) {
    major = major * 10 + (*p++ - '0');
    // Checked after every digit, so a long run of digits stops before it can overflow. The same
    // limit on minor keeps it from carrying into the major part.
    if (major > 0xFFFF) return -1.0;
  }
  // At the end of the string the first test already fails, so the byte past the terminator is
  // never read.
  if (*p++ != '.' || !std::isdigit(static_cast<unsigned char>(*p))) return -1.0;
  while (std::isdigit(static_cast<unsigned char>(*p))) {
    minor = minor * 10 + (*p++ - '0');
    if (minor > 0xFFFF) return -1.0;
  }
  return static_cast<double>(major * 65536 + minor);
}

double Platform_GetOSVersion() {
  pal::DesktopOsInfo os;
  if (!pal::Desktop_OsInfo(&os)) return -1.0;
  return Platform_ParseOSVersion(os.release.c_str());
}

PlatformLocale Platform_ParseLocale(const char* name) {
  PlatformLocale locale;
  std::string text = name != nullptr ? name : "";
  // The codeset and modifier say nothing of language or region.
  const size_t end = text.find_first_of(".@");
  if (end != std::string::npos) text.resize(end);
  // Tested after the cut, so "C.UTF-8" counts as "C" and gives en and US.
  if (text.empty() || text == "C" || text == "POSIX") {
    locale.language = "en";
    locale.region = "US";
    return locale;
  }
  const size_t bar = text.find('_');
  // Without an underscore bar is npos and substr takes the whole text: "pt_BR" gives pt and BR,
  // while "de" gives de and leaves region as constructed.
  locale.language = CutTo15(text.substr(0, bar));
  if (bar != std::string::npos) locale.region = CutTo15(text.substr(bar + 1));
  if (locale.language.empty()) locale.language = "en";
  return locale;
}

PlatformLocale Platform_GetLocale() {
  // The order is the POSIX precedence for messages. A variable set to an empty string counts as
  // unset, and the first one with text decides alone.
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && value[0] != '\0') return Platform_ParseLocale(value);
  }
  return Platform_ParseLocale(nullptr);
}

const char* Platform_GetLanguage() {
  // The locale's string is a temporary, so its text is copied here. The pointer stays valid, but
  // the next call overwrites what it shows.
  static char buffer[16];
  std::snprintf(buffer, sizeof(buffer), "%s", Platform_GetLocale().language.c_str());
  return buffer;
}

const char* Platform_GetRegion() {
  static char buffer[16];
  std::snprintf(buffer, sizeof(buffer), "%s", Platform_GetLocale().region.c_str());
  return buffer;
}

// --- Display --------------------------------------------------------------

namespace {

bool SdlDpi(float* horizontal, float* vertical) {
  if (!SdlVideoRuns()) return false;
  int display = 0;
  const GameWindowState& window = GameWindow_State();
  // Before the window exists, or when its display index is negative, display 0 is asked.
  if (window.created && window.system != nullptr) display = window.system->WindowDisplay();
  if (display < 0) display = 0;
  return pal::Desktop_DisplayDpi(display, horizontal, vertical);
}

}  // namespace

float Display_GetDpiX() {
  if (S().dpi_x > 0.0f) return S().dpi_x;
  float x = 0.0f, y = 0.0f;
  // 96 stands in when video is off, the query fails or the value is not positive.
  return SdlDpi(&x, &y) && x > 0.0f ? x : 96.0f;
}

float Display_GetDpiY() {
  if (S().dpi_y > 0.0f) return S().dpi_y;
  float x = 0.0f, y = 0.0f;
  return SdlDpi(&x, &y) && y > 0.0f ? y : 96.0f;
}

void Display_SetDpiOverride(float x, float y) {
  // The override applies to both axes or neither: (120, 0) clears both and brings back the queried
  // values.
  if (x <= 0.0f || y <= 0.0f) x = y = 0.0f;
  S().dpi_x = x;
  S().dpi_y = y;
}

// --- Network, focus -------------------------------------------------------

bool Platform_AnyConnectedInterface(const std::vector<NetworkInterfaceInfo>& interfaces) {
  for (const NetworkInterfaceInfo& i : interfaces) {
    // An interface must pass all three tests and carry an internet family; one such entry is
    // enough.
    if (!i.up || !i.running || i.loopback) continue;
    if (pal::Desktop_IsInternetFamily(i.family)) return true;
  }
  return false;
}

std::vector<NetworkInterfaceInfo> Platform_ListInterfaces() {
  std::vector<NetworkInterfaceInfo> list;
  for (pal::DesktopNetworkInterface& a : pal::Desktop_NetworkInterfaces()) {
    NetworkInterfaceInfo info;
    info.name = std::move(a.name);
    info.up = a.up;
    info.running = a.running;
    info.loopback = a.loopback;
    info.family = a.family;
    list.push_back(std::move(info));
  }
  return list;
}

bool Platform_IsNetworkConnected() { return Platform_AnyConnectedInterface(Platform_ListInterfaces()); }

bool Window_HasFocus() {
  const GameWindowState& window = GameWindow_State();
  // Returns before the shared block is touched when there is no window.
  if (!window.created) return false;
  return SharedVeskerBlock_Get().data->window_active.load() != 0;
}

// --- Graphics adapter -----------------------------------------------------

namespace {

bool Names(const std::string& lower_text, const char* word) { return lower_text.find(word) != std::string::npos; }

std::string Lower(const char* text) {
  std::string s = text != nullptr ? text : "";
  // The unsigned char cast matters: std::tolower is undefined for negative values, which bytes
  // above 127 can be where char is signed.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

VideoAdapterInfo Platform_DescribeAdapter(const char* vendor, const char* renderer) {
  VideoAdapterInfo info;
  const std::string v = Lower(vendor), r = Lower(renderer);
  // The vendor string names the driver's maker (Mesa for several), so the
  // renderer string is asked too.
  for (const std::string* s : {&v, &r}) {
    // The values are PCI vendor ids. "ati technologies" is spelled out because "ati" alone also
    // occurs in "corporation" and would claim "Intel Corporation" before the Intel test.
    if (Names(*s, "nvidia")) info.vendor_id = 0x10DE;
    else if (Names(*s, "amd") || Names(*s, "ati technologies") || Names(*s, "radeon")) info.vendor_id = 0x1002;
    else if (Names(*s, "intel")) info.vendor_id = 0x8086;
    // The first string that matches decides: vendor "Mesa" matches nothing, so a renderer "AMD
    // Radeon" then gives 0x1002.
    if (info.vendor_id != 0) break;
  }
  info.description = renderer != nullptr && renderer[0] != '\0' ? renderer : (vendor != nullptr ? vendor : "");
  return info;
}

int32_t Platform_GetVideoAdapterInfo() {
  std::lock_guard<std::mutex> guard(S().adapter_lock);
  pal::GpuDevice* device = Graphics::HasDevice() ? Graphics::GpuDevice() : nullptr;
  std::string vendor, renderer;
  if (device != nullptr) {
    vendor = device->AdapterVendor();
    renderer = device->AdapterDescription();
  }
  const VideoAdapterInfo info = Platform_DescribeAdapter(vendor.c_str(), renderer.c_str());
  // The 8 must equal the number of key, number, text groups that follow. A null text marks a
  // numeric entry; the description passes 0.0 and its text.
  const int32_t index = DS_CreateMap(
      8, "video_adapter_description", 0.0, info.description.c_str(), "video_adapter_vendorid",
      static_cast<double>(info.vendor_id), nullptr, "video_adapter_deviceid", static_cast<double>(info.device_id),
      nullptr, "video_adapter_subsysid", static_cast<double>(info.subsys_id), nullptr, "video_adapter_revision",
      static_cast<double>(info.revision), nullptr, "video_adapter_dedicatedvideomemory",
      static_cast<double>(info.dedicated_video_memory), nullptr, "video_adapter_dedicatedsystemmemory",
      static_cast<double>(info.dedicated_system_memory), nullptr, "video_adapter_sharedsystemmemory",
      static_cast<double>(info.shared_system_memory), nullptr);
  DsLockGuard ds_lock;
  CDsMap* map = DS_GetMap(index);
  if (map != nullptr) {
    // The GL back end has no separate immediate context or swap chain object.
    void* const pointers[3] = {device, nullptr, nullptr};
    // Matched by index with the pointers above. All three keys are added even when their pointer
    // is null.
    const char* const keys[3] = {"video_d3d11_device", "video_d3d11_context", "video_d3d11_swapchain"};
    for (int i = 0; i < 3; ++i) {
      RValue key, value;
      RValue_SetUndefined(&key);
      RValue_SetString(&key, keys[i]);
      RValue_SetPtr(&value, pointers[i]);
      map->Add(&key, &value);
      RValue_Free(&key);
    }
  }
  return index;
}

// --- Machine identifier ---------------------------------------------------

void Platform_GetMachineGuid(std::string* out) {
  // Only the first line is used, stripped of trailing blanks and '\r': "abc1 \r" gives "abc1". A
  // file that does not open leaves line empty, which ends in "NOT SUPPORTED" just as a blank line
  // does.
  std::ifstream in(S().machine_id_file, std::ios::binary);
  std::string line;
  if (in) std::getline(in, line);
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
  *out = line.empty() ? "NOT SUPPORTED" : line;
}

// Null restores the default path; the file is opened anew at each query, so a change takes effect
// on the next one.
void Platform_SetMachineIdFile(const char* path) { S().machine_id_file = path != nullptr ? path : "/etc/machine-id"; }
