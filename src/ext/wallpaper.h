// The live-wallpaper state a game takes part in: the configuration it offers
// (wallpaper_set_config), the desktop events it wants
// (wallpaper_set_subscriptions), the values the companion sends back
// (read through wallpaper_config and wallpaper_subscription_data) and the
// events that announce them (Other 79 for the configuration, Other 81 for
// subscription data, sent to every instance).
//
// The built-ins work outside wallpaper mode too: they build the state, fire
// the events and set the variables, but send nothing. In wallpaper mode the
// messages go to the companion over the link (ext/wallpaper_link.h).
//
// The structs are kept alive by the game's object container while they are
// the current ones. Main thread only.
#pragma once

#include <cstdint>
#include <string>

#include "value/rvalue.h"

class CInstance;
class CScriptObject;

constexpr int32_t kWallpaperConfigEvent = 79;        // event type 7 (other)
constexpr int32_t kWallpaperSubscriptionEvent = 81;  // event type 7 (other)

// The built-ins (1 argument each; no result value).
void F_WallpaperSetConfig(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_WallpaperSetSubscriptions(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc,
                                 RValue* args);

// The getters of the read-only rows wallpaper_config and
// wallpaper_subscription_data: the "value" struct of the config or the
// subscription struct; false (failure to the variable access) before the
// first wallpaper_set_config / wallpaper_set_subscriptions.
bool Wallpaper_GetConfig(CInstance* self, int32_t array_index, RValue* result);
bool Wallpaper_GetSubscriptionData(CInstance* self, int32_t array_index, RValue* result);

// A received configuration update: nothing without a config struct; a value
// that is not a struct is the runtime error "Error in LiveWallpaper config
// update. Expected object as argument."; else the new values replace the old
// ones whole and the configuration event fires.
void Wallpaper_ApplyConfigUpdate(const RValue* value);
// Received subscription data, the same way (the subscription-data event).
void Wallpaper_ApplySubscriptionData(const RValue* value);
// "config_reset": the values built from the last definition are applied as
// an update (a text that no longer parses is the runtime error "JSON parse
// error of LiveWallpaper config update."); nothing before the first
// wallpaper_set_config.
void Wallpaper_ApplyConfigReset();

// The messages as they stand ("" when there is none yet): the definition,
// the current configuration (the JSON of the config struct) and the
// subscriptions.
const std::string& Wallpaper_DefinitionMessage();
std::string Wallpaper_ConfigMessage();
const std::string& Wallpaper_SubscriptionsMessage();
bool Wallpaper_HasConfig();

// Back to no state (the structs are left to the collector). Engine reset and
// the game's end.
void Wallpaper_Reset();
