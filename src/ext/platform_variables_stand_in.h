// The built-in variables of the platform services: the OS rows and the two
// wallpaper rows.
//
// os_version is the running kernel's version (Platform_GetOSVersion).
//
// stand-in: the browser query, the window size and the wallpaper companion
// link are not built yet. os_type reads 0, os_device and os_browser -1,
// browser_width and browser_height the window's client size; the wallpaper
// rows report failure until the link has delivered a config or subscription
// struct, which nothing does yet except tests (Wallpaper_SetConfigValue).
#pragma once

#include <cstdint>

#include "value/rvalue.h"

class CInstance;
class CScriptObject;

// Adds the read-only rows os_type, os_device, os_version, os_browser,
// browser_width and browser_height.
void Variable_BuiltIn_RegisterOS();

// The getters of the rows wallpaper_config and wallpaper_subscription_data:
// a struct value of the "value" struct that the wallpaper link stored; false
// (failure to the variable access) before the first one arrived.
bool Wallpaper_GetConfig(CInstance* self, int32_t array_index, RValue* result);
bool Wallpaper_GetSubscriptionData(CInstance* self, int32_t array_index, RValue* result);

// The "value" structs (not owned; null: none yet).
void Wallpaper_SetConfigValue(CScriptObject* value);
void Wallpaper_SetSubscriptionValue(CScriptObject* value);
