// The instance rows of the built-in variable table: position, motion, alarms,
// flags, image, bounding box, path, timeline, physics (phy_*), layer and
// sequence variables of an instance, and the engine-wide values registered
// in the same group (async_load, event_data, iap_data, display_aa,
// delta_time, webgl_enabled).
//
// Registration contract: the table's instance registration
// (Variable_BuiltIn_RegisterInstance in engine/builtin_variable_rows.cpp) calls
// BuiltinVars_RegisterInstance() ONCE and nothing else; that adds all 91
// instance rows in their fixed order (ids 0 to 90 on a fresh table) and calls
// BuiltinVars_RegisterPhysics() itself where the phy_* rows belong (ids 56 to
// 83). Do not call BuiltinVars_RegisterPhysics() separately from there.
#pragma once

// Adds the 91 instance rows x .. drawn_by_sequence, the phy_* rows included.
void BuiltinVars_RegisterInstance();
// Adds the 28 rows phy_rotation .. phy_col_normal_y (called by
// BuiltinVars_RegisterInstance; public for tests of the physics rows).
void BuiltinVars_RegisterPhysics();
