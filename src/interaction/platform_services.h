// The platform services behind several built-in families: the clipboard, the
// window handle and graphics device as pointer values, opening a URL in the
// user's browser, the operating-system version, the user's language and
// region, the screen's pixels per inch, the network-connection state, the
// graphics-adapter map and the machine identifier.
//
// Every operation runs on the main thread, except Platform_GetVideoAdapterInfo,
// which takes a lock of its own. The pure parts (URL normalisation, locale and
// version parsing, the interface rule of the connection state, the adapter
// description) are separate functions, so tests reach them without the system.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "value/builtin_table.h"

// --- Built-in handlers (registered by the miscellaneous family) ----------

void F_WindowHandle(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_WindowDevice(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_ClipboardHasText(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_ClipboardSetText(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_ClipboardGetText(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);

// --- Clipboard ------------------------------------------------------------

// SDL's clipboard while SDL's video runs; otherwise (headless runs, tests) a
// text the engine keeps, so copy and paste still meet inside the process.
bool Clipboard_HasText();
std::string Clipboard_GetText();
// An empty text clears the clipboard.
void Clipboard_SetText(const char* text);

// --- URLs -----------------------------------------------------------------

// Backslashes become slashes; then every doubled slash that does not follow
// a colon loses its first slash, repeatedly ("a///b" -> "a/b"), so the slashes
// after a scheme's colon stay.
std::string OpenURL_Normalise(const char* url);
// Starts the user's browser with the URL: xdg-open started through
// posix_spawn with the normalised URL as its one argument (never a shell).
// A URL that starts with '-' is refused (it would read as an option). 0 after
// a successful start, 1 after a failure, with a line on the debug console.
double OpenURL(const char* url);
// Tests: replaces the start of the program. The launcher gets the argument
// vector (argv[0] "xdg-open") and returns 0 for a start; null: posix_spawn.
using UrlLauncher = int (*)(const std::vector<std::string>& argv);
void OpenURL_SetLauncher(UrlLauncher launcher);

// --- Operating system and locale -----------------------------------------

// major x 65536 + minor of a kernel release text ("6.1.0-18-amd64" gives
// 6 x 65536 + 1); -1 when it does not start with "<digits>.<digits>".
double Platform_ParseOSVersion(const char* release);
// The running kernel's version (uname), -1 when not available.
double Platform_GetOSVersion();

struct PlatformLocale {
  std::string language;  // ISO 639, e.g. "de"
  std::string region;    // ISO 3166, e.g. "AT"; empty when the locale names none
};
// A POSIX locale name: language[_REGION][.codeset][@modifier]. "C", "POSIX"
// and an empty or missing name read as "en" / "US". Each part is cut to 15
// bytes (the answer buffers hold 16).
PlatformLocale Platform_ParseLocale(const char* name);
// The user's locale: the first of LC_ALL, LC_MESSAGES and LANG that is set
// and not empty.
PlatformLocale Platform_GetLocale();
// The language / region of Platform_GetLocale, each in its own static
// 16-byte buffer (valid until the next call of the same function).
const char* Platform_GetLanguage();
const char* Platform_GetRegion();

// --- Display --------------------------------------------------------------

// Pixels per inch of the screen the window is on (SDL's display DPI), 96 when
// SDL's video does not run or the display does not say.
float Display_GetDpiX();
float Display_GetDpiY();
// Tests: fixed answers in place of SDL's; 0 (either) goes back to SDL's.
void Display_SetDpiOverride(float x, float y);

// --- Network, focus -------------------------------------------------------

struct NetworkInterfaceInfo {
  std::string name;
  bool up = false;
  bool running = false;
  bool loopback = false;
  int32_t family = 0;  // AF_INET, AF_INET6, or another address family
};
// True when some interface that is up and running, not the loopback one, has
// an IPv4 or IPv6 address.
bool Platform_AnyConnectedInterface(const std::vector<NetworkInterfaceInfo>& interfaces);
// The interfaces of getifaddrs (empty when it fails).
std::vector<NetworkInterfaceInfo> Platform_ListInterfaces();
bool Platform_IsNetworkConnected();

// Whether the keyboard focus is on the game window.
bool Window_HasFocus();

// --- Graphics adapter -----------------------------------------------------

struct VideoAdapterInfo {
  std::string description;  // the GL renderer string
  uint32_t vendor_id = 0;   // the PCI vendor of the GL vendor (0 unknown)
  uint32_t device_id = 0, subsys_id = 0, revision = 0;
  uint64_t dedicated_video_memory = 0, dedicated_system_memory = 0, shared_system_memory = 0;
};
// The description from the GL vendor and renderer strings: the PCI vendor id
// of a vendor named in either (NVIDIA 0x10DE, AMD or ATI 0x1002, Intel
// 0x8086), else 0; the renderer (else the vendor) as the description.
VideoAdapterInfo Platform_DescribeAdapter(const char* vendor, const char* renderer);
// A new ds_map describing the adapter the renderer uses: the description,
// the ids and memory sizes as numbers, and the graphics device, its context
// and swap chain as pointer values (null where the GL back end has none).
// Returns the map's index.
int32_t Platform_GetVideoAdapterInfo();

// --- Machine identifier ---------------------------------------------------

// The first line of /etc/machine-id, trailing blanks dropped; "NOT SUPPORTED"
// when it cannot be read or is empty.
void Platform_GetMachineGuid(std::string* out);
// Tests: reads another file in place of /etc/machine-id (null: back to it).
void Platform_SetMachineIdFile(const char* path);
