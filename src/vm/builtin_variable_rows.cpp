// The registration entry of the built-in variable table, in its fixed order:
// the instance rows first (ids 0 to 90, builtin_vars_instance.h), then the
// engine-wide rows, whose first act records the instance built-in count. The
// interpreter derives the ids of argument (count + 1) and argumentN (count +
// 2 + N) from that count, so argument_relative, argument and argument0 ..
// argument15 come first among the engine-wide rows.
#include "ext/platform_variables_stand_in.h"
#include "rollback/rollback_variables_stand_in.h"
#include "vm/builtin_variables.h"
#include "vm/builtin_vars_global.h"
#include "vm/builtin_vars_instance.h"

void Variable_BuiltIn_RegisterInstance() {
  // All 91 instance rows, the phy_* rows among them.
  BuiltinVars_RegisterInstance();
}

void Variable_BuiltIn_RegisterGlobals() {
  Variable_BuiltIn_MarkInstanceCount();
  BuiltinVars_RegisterArguments();  // argument_relative .. infinity
  BuiltinVars_RegisterGame();       // room .. room_persistent
  BuiltinVars_RegisterRoomViews();  // background_color .. view_camera
  BuiltinVars_RegisterInput();      // mouse_x .. keyboard_string
  BuiltinVars_RegisterDisplay();    // cursor_sprite .. audio_bus_main
  Variable_BuiltIn_RegisterOS();
  Variable_BuiltIn_RegisterRollback();
  Variable_BuiltIn_Add("wallpaper_config", Wallpaper_GetConfig, nullptr);
  Variable_BuiltIn_Add("wallpaper_subscription_data", Wallpaper_GetSubscriptionData, nullptr);
}
