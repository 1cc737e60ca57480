// Registrar of the Windows 8 and UWP stub built-ins (54 rows, in registration
// order: 33 win8_*, then 21 uwp_*).
//
// stand-in: the handlers of this family are not built yet; every row is
// registered at its fixed index with a handler that raises
// "<name>: not available in this build".
#include <iterator>

#include "value/builtin_registrars.h"
#include "value/builtin_stand_in_rows.h"

namespace {

// Order is part of the data here: the rows are registered as listed and each built-in has a fixed
// index, so inserting, dropping or moving a row shifts those behind it. The first uwp_* row sits
// at position 33 of the table, counted from 0, right after the 33 win8_* rows. Within each family
// the rows run by rising number in the second column. Rows that look like twins can differ:
// win8_appbar_add_element has 6 there and uwp_appbar_add_element 7, so do not copy the number from
// one family to the other.
const BuiltinStandInRow kRows[] = {
    {"win8_livetile_tile_clear", 0, nullptr},
    {"win8_livetile_badge_clear", 0, nullptr},
    {"win8_search_disable", 0, nullptr},
    {"win8_device_touchscreen_available", 0, nullptr},
    {"win8_livetile_notification_end", 0, nullptr},
    {"win8_livetile_badge_notification", 1, nullptr},
    {"win8_livetile_queue_enable", 1, nullptr},
    {"win8_appbar_enable", 1, nullptr},
    {"win8_appbar_remove_element", 1, nullptr},
    {"win8_settingscharm_remove_entry", 1, nullptr},
    {"win8_search_enable", 1, nullptr},
    {"win8_search_add_suggestions", 1, nullptr},
    {"win8_secondarytile_delete", 1, nullptr},
    {"win8_livetile_notification_begin", 1, nullptr},
    {"win8_livetile_notification_expiry", 1, nullptr},
    {"win8_livetile_notification_tag", 1, nullptr},
    {"win8_livetile_notification_text_add", 1, nullptr},
    {"win8_livetile_notification_image_add", 1, nullptr},
    {"win8_share_screenshot", 2, nullptr},
    {"win8_settingscharm_add_entry", 2, nullptr},
    {"win8_secondarytile_badge_notification", 2, nullptr},
    {"win8_livetile_notification_secondary_begin", 2, nullptr},
    {"win8_share_image", 3, nullptr},
    {"win8_share_file", 3, nullptr},
    {"win8_share_url", 3, nullptr},
    {"win8_share_text", 3, nullptr},
    {"win8_settingscharm_add_html_entry", 3, nullptr},
    {"win8_settingscharm_get_xaml_property", 3, nullptr},
    {"win8_livetile_tile_notification", 4, nullptr},
    {"win8_settingscharm_add_xaml_entry", 4, nullptr},
    {"win8_settingscharm_set_xaml_property", 4, nullptr},
    {"win8_appbar_add_element", 6, nullptr},
    {"win8_secondarytile_pin", 8, nullptr},
    {"uwp_livetile_tile_clear", 0, nullptr},
    {"uwp_livetile_badge_clear", 0, nullptr},
    {"uwp_livetile_notification_end", 0, nullptr},
    {"uwp_device_touchscreen_available", 0, nullptr},
    {"uwp_livetile_badge_notification", 1, nullptr},
    {"uwp_livetile_queue_enable", 1, nullptr},
    {"uwp_secondarytile_delete", 1, nullptr},
    {"uwp_secondarytile_tile_clear", 1, nullptr},
    {"uwp_secondarytile_badge_clear", 1, nullptr},
    {"uwp_livetile_notification_begin", 1, nullptr},
    {"uwp_livetile_notification_expiry", 1, nullptr},
    {"uwp_livetile_notification_tag", 1, nullptr},
    {"uwp_livetile_notification_text_add", 1, nullptr},
    {"uwp_livetile_notification_image_add", 1, nullptr},
    {"uwp_livetile_notification_template_add", 1, nullptr},
    {"uwp_appbar_enable", 1, nullptr},
    {"uwp_appbar_remove_element", 1, nullptr},
    {"uwp_secondarytile_badge_notification", 2, nullptr},
    {"uwp_livetile_notification_secondary_begin", 2, nullptr},
    {"uwp_appbar_add_element", 7, nullptr},
    {"uwp_secondarytile_pin", 8, nullptr},
};

}  // namespace

// Stops the build when a row is lost or added by accident (33 + 21 = 54). It sees only the count,
// so two swapped rows or a misspelt name still pass.
static_assert(std::size(kRows) == 54);

// Hands over both families in one call. The table and its name literals have static storage, so
// pointers to them stay valid for the whole run.
void PlatformStubs_InitFunctions() { BuiltinStandIn_AddRows(kRows); }
