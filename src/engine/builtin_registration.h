// The registration of every built-in function family, in one fixed order.
//
// A built-in's index in the built-in function table (value/builtin_table.h)
// is its position in registration order, and compiled code calls it by that
// index, so the order below never changes:
//
//   Vesker_EarlyInit:  Camera_InitFunctions          48 rows   (0 .. 47)
//   InitZAVFunctions:  Game_InitFunctions             99 rows   (48 .. 146)
//                      Math, Graphic, (Action: none), File, Resource,
//                      Interaction, Graphics3D, Particle, Misc, Time, DS,
//                      Sound, Physics, Gamepad, Buffer, VertexBuffer,
//                      Networking, Shader, VertexFormat, Zevo, PlatformStubs,
//                      Layer, Multiplayer, then the 2 wallpaper functions
//                                                    2,606 rows in total
//
// Interaction and Misc leave out rows for some game headers (see
// kBuiltinTotalCount); the families behind them then start that much earlier.
//
// Each cycle of the engine (start-up, shutdown, "-exit" restart) frees the
// table at shutdown and registers the same rows again, so every game finds a
// built-in at the same index.
#pragma once

#include <cstdint>

#include "value/builtin_registrars.h"
#include "value/rvalue.h"

class CScriptObject;

// Rows the camera registrar appends (the first indices of the table).
constexpr int32_t kBuiltinCameraCount = 48;
// Rows in the table once InitZAVFunctions has run behind the camera rows for
// a game whose header lets every row in (major version 2 or later, info flag
// 0x1000 clear). Below major version 2 the 22 gesture rows and the GIF and
// collector rows are left out (2,574), with the flag the three external-call
// rows (2,603): the code of such a game was compiled against that shorter
// table.
constexpr int32_t kBuiltinTotalCount = 2606;

// Appends the 48 camera_* and view_* built-ins. Vesker_EarlyInit calls it
// into the emptied table, before InitZAVFunctions.

// Loads the legacy high-score table, then registers every family behind the
// camera rows in the fixed order (a trace line before each family), then the
// two wallpaper functions, then traces "Fini\n". Expects the table to hold
// exactly the camera rows (an empty table is accepted too, with the indices
// shifted; tests use that only deliberately).
void InitZAVFunctions();

// Installs the validating handlers (true: the state at start) or the fast
// handlers (false) of ds_grid_set, ds_grid_get and the vertex writers
// (vertex_position ... vertex_freeze) by name. The table's order and indices
// do not change. zav_release_mode(x) calls it with (x < 0.5).
void BuiltinFunction_SetValidating(bool validating);
// BuiltinFunction_IsValidating (value/builtin_table.h) reads the flag it stores.

// F_ZavReleaseMode (zav_release_mode) is listed with the registrars in
// value/builtin_registrars.h.

// One family's place in the table, for diagnostics and tests.
struct BuiltinFamilyRange {
  const char* registrar;  // e.g. "Game_InitFunctions"
  int32_t first;          // index of its first row
  int32_t count;          // rows it appends
};
// The families in registration order (the camera family first, the two
// wallpaper rows last, as "Wallpaper"); *count receives the number of
// entries. The ranges are those of the last InitZAVFunctions (before one:
// those of the full table); the indices assume the camera rows were
// registered first.
const BuiltinFamilyRange* BuiltinRegistration_Families(int32_t* count);

// Resets the registration's own state (validating flag back to true) and
// frees the built-in function table; the engine's central reset calls it.
void BuiltinRegistration_Reset();
