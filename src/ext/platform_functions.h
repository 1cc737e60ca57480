// The platform family's built-ins: OS, device, pointer, focus and timer
// queries, the application surface, URLs, Base64 and digests, cloud saves,
// analytics, the shop rating and input playback. Platform_InitFunctions
// registers them with the in-app-purchase rows, the interpreter's helper
// rows, the GUI-space rows of ext/gui_functions.h, input's five device_mouse
// rows, the virtual-key rows, zav_release_mode and the stubs of
// ext/platform_stubs.h (579 rows).
//
// Every handler has the built-in signature and runs on the main thread.
// "Leaves the result" means the result value is not touched.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class CScriptObject;
struct RValue;

// Appends the 579 rows in their fixed order (Iap_InitFunctions first).
void Platform_InitFunctions();

#define PLATFORM_BUILTIN(name) \
  void name(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args)

// --- OS and device -------------------------------------------------------
PLATFORM_BUILTIN(F_GetTimer);             // microseconds since start-up
PLATFORM_BUILTIN(F_DeviceGetTiltX);       // 0: this platform has no tilt
PLATFORM_BUILTIN(F_DeviceGetTiltY);
PLATFORM_BUILTIN(F_DeviceGetTiltZ);
PLATFORM_BUILTIN(F_DeviceIsKeypadOpen);   // 0 (also Zevo_IsKeypadOpen)
PLATFORM_BUILTIN(F_WindowHasFocus);       // 1 when the game window has the keyboard focus
PLATFORM_BUILTIN(F_DeviceMouseRawX);      // the device's window x, 0 outside 0-10
PLATFORM_BUILTIN(F_DeviceMouseRawY);
PLATFORM_BUILTIN(F_OsGetConfig);          // the build configuration's name
PLATFORM_BUILTIN(F_OsGetInfo);            // a new ds_map (adapter keys, "udid", "is64bit")
PLATFORM_BUILTIN(F_OsGetLanguage);        // ISO 639 language of the user's locale
PLATFORM_BUILTIN(F_OsGetRegion);          // ISO 3166 country of the user's locale
PLATFORM_BUILTIN(F_OsIsNetworkConnected); // bool; attempt_connection 0-3, else an error
PLATFORM_BUILTIN(F_OsPowersaveEnable);    // reads its argument; leaves the result
PLATFORM_BUILTIN(F_DisplayGetDpiX);
PLATFORM_BUILTIN(F_DisplayGetDpiY);
// os_is_paused: 1 in the one frame after the window lost the activation to
// another program. The pause state belongs to the frame phases; the handler
// is defined beside them (engine/).
PLATFORM_BUILTIN(F_OsIsPaused);

// --- The application surface --------------------------------------------
PLATFORM_BUILTIN(F_ApplicationSurfaceEnable);
PLATFORM_BUILTIN(F_ApplicationSurfaceDrawEnable);
PLATFORM_BUILTIN(F_ApplicationSurfaceIsEnabled);
PLATFORM_BUILTIN(F_ApplicationGetPosition);

// --- URLs, Base64, digests ----------------------------------------------
PLATFORM_BUILTIN(F_UrlOpen);
PLATFORM_BUILTIN(F_UrlOpenExt);  // url_open_ext and url_open_full: url_open of the first argument
PLATFORM_BUILTIN(F_UrlGetDomain);
PLATFORM_BUILTIN(F_Base64Encode);
PLATFORM_BUILTIN(F_Base64Decode);
PLATFORM_BUILTIN(F_Md5StringUtf8);
PLATFORM_BUILTIN(F_Md5StringUnicode);
PLATFORM_BUILTIN(F_Md5File);
PLATFORM_BUILTIN(F_Sha1StringUtf8);
PLATFORM_BUILTIN(F_Sha1StringUnicode);
PLATFORM_BUILTIN(F_Sha1File);

// --- Cloud, analytics, shop, input playback -----------------------------
PLATFORM_BUILTIN(F_CloudFileSave);
PLATFORM_BUILTIN(F_CloudStringSave);
PLATFORM_BUILTIN(F_CloudSynchronise);
PLATFORM_BUILTIN(F_AnalyticsEvent);
PLATFORM_BUILTIN(F_AnalyticsEventExt);
PLATFORM_BUILTIN(F_ShopLeaveRating);
PLATFORM_BUILTIN(F_RecordInputPlayback);
PLATFORM_BUILTIN(F_SaveInputPlayback);
PLATFORM_BUILTIN(F_InputPlayback);

#undef PLATFORM_BUILTIN

// --- Pieces the handlers share (tests reach them directly) ---------------

// The 16-bit form of a UTF-8 text: code points decoded from the lead byte's
// top bits (continuation bytes contribute their low six bits; a sequence cut
// short by the end of the text ends the decoding), stopping at the first
// code point 0; a code point above 0xFFFF gives its low 16 bits, then the
// code point shifted right by 16. As bytes, each unit low byte first.
std::vector<uint8_t> Platform_Utf8ToUnits16Bytes(const char* text, size_t length);

// The digests of a file the game names: the save-area file when it is a
// regular file (read in 2,048-byte chunks up to the length it had when
// opened), else the bundle's file read whole into memory; the empty text
// when it is neither or cannot be read.
std::string Platform_Md5OfFile(const char* name);
std::string Platform_Sha1OfFile(const char* name);

// How url_open treats a URL: a file name (no colon, or the colon is the
// second character), a refused scheme (file:/ or javascript:, any case), or
// a URL for the browser.
enum class UrlKind { kFileName, kRefused, kBrowser };
UrlKind Platform_ClassifyUrl(const char* url);
