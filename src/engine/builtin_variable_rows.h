// The rows of the built-in variable table (vm/builtin_variables.h), in their
// fixed order: the instance rows first (ids 0 to 90,
// world/builtin_vars_instance.h), then, once the table has recorded the
// instance built-in count, the engine-wide rows. The interpreter derives the
// ids of argument (count + 1) and argumentN (count + 2 + N) from that count,
// so argument_relative, argument and argument0 .. argument15 come first among
// the engine-wide rows. Each group lives with the subsystem whose state it
// reads; this file only gives the order.
#pragma once

// All 91 instance rows, the phy_* rows among them.
void Variable_BuiltIn_RegisterInstance();
// The engine-wide rows: arguments and constants, game, room views, input,
// display, OS, rollback, wallpaper.
void Variable_BuiltIn_RegisterGlobals();

// Hands both entries to the table (Variable_BuiltIn_SetRegistrars); the
// engine's start-up does it.
void BuiltinVariableRows_Install();
