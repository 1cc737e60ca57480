// The display, timing, event and error rows of the built-in variable table
// (the value conventions are vm/builtin_vars_global.h's).
#pragma once

// cursor_sprite .. audio_bus_main.
void BuiltinVars_RegisterDisplay();
