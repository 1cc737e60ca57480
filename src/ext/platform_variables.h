// The built-in variables of the platform services: the OS rows and the two
// wallpaper rows.
//
// The OS rows are read-only: os_type 0 (this platform), os_device and
// os_browser -1 (no phone model, not a browser), os_version the running
// kernel's version as major x 65536 + minor (Platform_GetOSVersion, -1 when
// unknown), browser_width and browser_height the window's client size.
//
// stand-in: the wallpaper companion link is not built yet; the wallpaper rows
// report failure until the link has delivered a config or subscription
// struct, which nothing does yet except tests (Wallpaper_SetConfigValue).
#pragma once

#include <cstdint>

#include "value/rvalue.h"

class CInstance;
class CScriptObject;

// Appends the read-only rows os_type, os_device, os_version, os_browser,
// browser_width and browser_height to the built-in variable table (a full
// table shows "INTERNAL ERROR: Adding too many variables" and skips the row).
void Platform_InitVariables();

// The getters of the rows wallpaper_config and wallpaper_subscription_data:
// a struct value of the "value" struct that the wallpaper link stored; false
// (failure to the variable access) before the first one arrived.
bool Wallpaper_GetConfig(CInstance* self, int32_t array_index, RValue* result);
bool Wallpaper_GetSubscriptionData(CInstance* self, int32_t array_index, RValue* result);

// The "value" structs (not owned; null: none yet).
void Wallpaper_SetConfigValue(CScriptObject* value);
void Wallpaper_SetSubscriptionValue(CScriptObject* value);
