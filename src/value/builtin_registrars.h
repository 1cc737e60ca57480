// The registrars of the built-in function families, in the order
// InitZAVFunctions calls them (engine/builtin_registration.h). Each appends
// its family's rows to the built-in function table and does nothing else;
// its row count is fixed, so the indices of every later family hold, but for
// the three families whose rows depend on the game's header (Misc: up to 112,
// Misc_FunctionCount says how many for the header read; Interaction: 46,
// then the 22 gesture rows for games of major version 2 and up; Graphics3D:
// 12, then 90 more for games of major version 2 and up).
// Camera_InitFunctions (48 rows) comes first: Vesker_EarlyInit calls it
// before all of these.
#pragma once

#include <cstdint>

struct RValue;
class CScriptObject;

void Camera_InitFunctions();        //  48 rows (gfx), before the others
void Game_InitFunctions();          //  99 rows (world)
void Math_InitFunctions();          // 178 rows (builtins)
void Graphic_InitFunctions();       // 293 rows (sprite)
void File_InitFunctions();          //  68 rows (io)
void Resource_InitFunctions();      // 207 rows (asset)
void Interaction_InitFunctions();   //  46 or 68 rows (input)
int32_t Interaction_FunctionCount();  // the rows Interaction_InitFunctions appends now
void Graphics3D_InitFunctions();    //  12 or 102 rows (gfx)
int32_t Graphics3D_FunctionCount();   // the rows Graphics3D_InitFunctions appends now
void Particle_InitFunctions();      //  78 rows (particle)
void Misc_InitFunctions();          // up to 112 rows (builtins)
int32_t Misc_FunctionCount();       // the rows Misc_InitFunctions appends now
void Time_InitFunctions();          //  21 rows (engine)
void DS_InitFunctions();            // 137 rows (ds)
void Sound_InitFunctions();         // 115 rows (audio)
void Physics_InitFunctions();       //  98 rows (physics)
void Gamepad_InitFunctions();       //  29 rows (input)
void Buffer_InitFunctions();        //  42 rows (io)
void VertexBuffer_InitFunctions();  //  25 rows (gfx)
void Networking_InitFunctions();    //  17 rows (net)
void Shader_InitFunctions();        //  18 rows (gfx)
void VertexFormat_InitFunctions();  //  12 rows (gfx)
void Zevo_InitFunctions();          // 579 rows (ext; includes the 27 interpreter helpers)
void PlatformStubs_InitFunctions(); //  54 rows (ext)
void Layer_InitFunctions();         // 184 rows (layer)
void Multiplayer_InitFunctions();   //  20 rows (multiplayer)

// zav_release_mode(flag): BuiltinFunction_SetValidating(flag < 0.5), the flag
// read as a real (no argument counts as 0). Defined with the registration
// (engine/builtin_registration.cpp); the Zevo family lists the row.
void F_ZavReleaseMode(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc,
                      RValue* args);
