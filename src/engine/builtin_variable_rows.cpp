/*
 * Fills the built-in variable table by calling the subsystems' registrars in a fixed order.
 * Installing only hands the table two callbacks: one appends the instance rows, the other the
 * engine-wide rows that follow them. A row's id is its position in the table, so moving a call, or
 * adding a row in the middle, changes the ids of the rows behind it.
 */
#include "engine/builtin_variable_rows.h"

#include "services/game_header.h"
#include "ext/platform_variables.h"
#include "ext/wallpaper.h"
#include "engine/builtin_vars_display.h"
#include "input/builtin_vars_input.h"
#include "multiplayer/rollback_builtins.h"
#include "vm/builtin_variables.h"
#include "vm/builtin_vars_global.h"
#include "world/builtin_vars_game.h"
#include "world/builtin_vars_instance.h"

namespace {

// Bit 0 of the header's first word is inverted: a word of 0x10 reads as 1, 0x11 as 0.
bool GetDebugMode(CInstance*, int32_t, RValue* result) {
  RValue_Free(result);
  builtin_vars::SetNumber(result, (GameHeader().first_word & 1u) == 0 ? 1.0 : 0.0);
  return true;
}

}  // namespace

void Variable_BuiltIn_RegisterInstance() {
  // All 91 instance rows, the phy_* rows among them.
  BuiltinVars_RegisterInstance();
}

void Variable_BuiltIn_RegisterGlobals() {
  BuiltInArgumentRows arguments;
  arguments.argument_relative = BuiltinVars_GetArgumentRelative;
  arguments.debug_mode = GetDebugMode;
  BuiltinVars_RegisterArguments(arguments);  // argument_relative .. infinity
  BuiltinVars_RegisterGame();       // room .. room_persistent
  BuiltinVars_RegisterRoomViews();  // background_color .. view_camera
  BuiltinVars_RegisterInput();      // mouse_x .. keyboard_string
  BuiltinVars_RegisterDisplay();    // cursor_sprite .. audio_bus_main
  Platform_InitVariables();
  Variable_BuiltIn_RegisterRollback();
  Variable_BuiltIn_Add("wallpaper_config", Wallpaper_GetConfig, nullptr);
  Variable_BuiltIn_Add("wallpaper_subscription_data", Wallpaper_GetSubscriptionData, nullptr);
}

void BuiltinVariableRows_Install() {
  // Static, so that the address given to the table stays valid after this function returns.
  static constexpr BuiltInVariableRegistrars kRegistrars{Variable_BuiltIn_RegisterInstance,
                                                         Variable_BuiltIn_RegisterGlobals};
  Variable_BuiltIn_SetRegistrars(&kRegistrars);
}
