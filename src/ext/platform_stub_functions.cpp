// The shared stub handlers of the built-ins of other platforms, and the
// registrar of the Windows 8 and UWP stub built-ins (54 rows, in
// registration order: 33 win8_*, then 21 uwp_*).
#include <iterator>

#include "core/console.h"
#include "ext/platform_stubs.h"
#include "value/builtin_registrars.h"
#include "value/builtin_stand_in_rows.h"
#include "value/ref_string.h"
#include "value/rvalue.h"

// Writes the notice on the output console, while the Windows 8 and UWP handlers below write theirs
// on the debug console. It is also the one handler here that does not set the result, so a caller
// keeps whatever value was there before the call.
void Builtin_IapDeprecated(RValue*, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  OutputConsole.Output("%s %s \n", kIapDeprecatedLine, kIapHelpAddress);
}

// Logs on each call, so a game that calls such a function every frame repeats the line every
// frame. The result is set to a number so that a script can go on computing with it.
void Builtin_Win8Unsupported(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  DebugOutputConsole.Output("Windows8 functionality not supported\n");
  RValue_SetReal(result, 0.0);
}

void Builtin_UwpUnsupported(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  DebugOutputConsole.Output("Windows UWP functionality not supported\n");
  RValue_SetReal(result, 0.0);
}

// The silent counterpart of the two handlers above: the same result, but no console line.
void Builtin_ReturnZero(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  RValue_SetReal(result, 0.0);
}

void Builtin_ReturnMinusOne(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  RValue_SetReal(result, -1.0);
}

// For callers that expect a text: the result is a string value of length zero, not the number 0,
// so its kind stays right for string operations.
void F_ExtensionStubfuncString(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  RValue_SetString(result, "");
}

namespace {

// Each row pairs a script name with a number and its handler. The handlers ignore argc, so the
// number does not affect what they do. Within each family the rows run upward by that number, from
// 0 to 8. The uwp_ rows are not a renamed copy of the win8_ rows: the search, share and
// settingscharm names have no uwp_ twin, uwp_secondarytile_tile_clear has no win8_ twin, and
// appbar_add_element carries 6 in one family and 7 in the other.
constexpr BuiltinStandInRow kRows[] = {
    {"win8_livetile_tile_clear", 0, Builtin_Win8Unsupported},
    {"win8_livetile_badge_clear", 0, Builtin_Win8Unsupported},
    {"win8_search_disable", 0, Builtin_Win8Unsupported},
    {"win8_device_touchscreen_available", 0, Builtin_Win8Unsupported},
    {"win8_livetile_notification_end", 0, Builtin_Win8Unsupported},
    {"win8_livetile_badge_notification", 1, Builtin_Win8Unsupported},
    {"win8_livetile_queue_enable", 1, Builtin_Win8Unsupported},
    {"win8_appbar_enable", 1, Builtin_Win8Unsupported},
    {"win8_appbar_remove_element", 1, Builtin_Win8Unsupported},
    {"win8_settingscharm_remove_entry", 1, Builtin_Win8Unsupported},
    {"win8_search_enable", 1, Builtin_Win8Unsupported},
    {"win8_search_add_suggestions", 1, Builtin_Win8Unsupported},
    {"win8_secondarytile_delete", 1, Builtin_Win8Unsupported},
    {"win8_livetile_notification_begin", 1, Builtin_Win8Unsupported},
    {"win8_livetile_notification_expiry", 1, Builtin_Win8Unsupported},
    {"win8_livetile_notification_tag", 1, Builtin_Win8Unsupported},
    {"win8_livetile_notification_text_add", 1, Builtin_Win8Unsupported},
    {"win8_livetile_notification_image_add", 1, Builtin_Win8Unsupported},
    {"win8_share_screenshot", 2, Builtin_Win8Unsupported},
    {"win8_settingscharm_add_entry", 2, Builtin_Win8Unsupported},
    {"win8_secondarytile_badge_notification", 2, Builtin_Win8Unsupported},
    {"win8_livetile_notification_secondary_begin", 2, Builtin_Win8Unsupported},
    {"win8_share_image", 3, Builtin_Win8Unsupported},
    {"win8_share_file", 3, Builtin_Win8Unsupported},
    {"win8_share_url", 3, Builtin_Win8Unsupported},
    {"win8_share_text", 3, Builtin_Win8Unsupported},
    {"win8_settingscharm_add_html_entry", 3, Builtin_Win8Unsupported},
    {"win8_settingscharm_get_xaml_property", 3, Builtin_Win8Unsupported},
    {"win8_livetile_tile_notification", 4, Builtin_Win8Unsupported},
    {"win8_settingscharm_add_xaml_entry", 4, Builtin_Win8Unsupported},
    {"win8_settingscharm_set_xaml_property", 4, Builtin_Win8Unsupported},
    {"win8_appbar_add_element", 6, Builtin_Win8Unsupported},
    {"win8_secondarytile_pin", 8, Builtin_Win8Unsupported},
    {"uwp_livetile_tile_clear", 0, Builtin_UwpUnsupported},
    {"uwp_livetile_badge_clear", 0, Builtin_UwpUnsupported},
    {"uwp_livetile_notification_end", 0, Builtin_UwpUnsupported},
    {"uwp_device_touchscreen_available", 0, Builtin_UwpUnsupported},
    {"uwp_livetile_badge_notification", 1, Builtin_UwpUnsupported},
    {"uwp_livetile_queue_enable", 1, Builtin_UwpUnsupported},
    {"uwp_secondarytile_delete", 1, Builtin_UwpUnsupported},
    {"uwp_secondarytile_tile_clear", 1, Builtin_UwpUnsupported},
    {"uwp_secondarytile_badge_clear", 1, Builtin_UwpUnsupported},
    {"uwp_livetile_notification_begin", 1, Builtin_UwpUnsupported},
    {"uwp_livetile_notification_expiry", 1, Builtin_UwpUnsupported},
    {"uwp_livetile_notification_tag", 1, Builtin_UwpUnsupported},
    {"uwp_livetile_notification_text_add", 1, Builtin_UwpUnsupported},
    {"uwp_livetile_notification_image_add", 1, Builtin_UwpUnsupported},
    {"uwp_livetile_notification_template_add", 1, Builtin_UwpUnsupported},
    {"uwp_appbar_enable", 1, Builtin_UwpUnsupported},
    {"uwp_appbar_remove_element", 1, Builtin_UwpUnsupported},
    {"uwp_secondarytile_badge_notification", 2, Builtin_UwpUnsupported},
    {"uwp_livetile_notification_secondary_begin", 2, Builtin_UwpUnsupported},
    {"uwp_appbar_add_element", 7, Builtin_UwpUnsupported},
    {"uwp_secondarytile_pin", 8, Builtin_UwpUnsupported},
};

}  // namespace

// Stops the build when a row is added or dropped without changing this count, 33 + 21 = 54. The
// row totals stated in the headers have to follow such a change too.
static_assert(std::size(kRows) == 54);

// The table is passed as a template argument, which works because kRows is a constant with static
// storage. It must therefore stay at namespace scope and not become a local array.
void Win8Uwp_InitFunctions() { BuiltinStandIn_AddRows<kRows>(); }

// Forwards to the Windows 8 and UWP registrar and adds nothing else. Calling both functions would
// hand the same 54 rows over twice, so a start-up sequence needs just one of them.
void PlatformStubs_InitFunctions() { Win8Uwp_InitFunctions(); }
