// What the value subsystem reads from the layers above it (engine core and
// the variable-name tables), set by them at start-up.
#pragma once

#include <cstdint>

class CScriptObject;

// The engine core's game-started flag: set when the loaded game has started,
// cleared at game end, restart and shutdown; the entry point's loop runs while
// it is set. It lives here because the value layer reads it too.
bool Value_GameRunning();
void Value_SetGameRunning(bool running);

// Variable-name resolution (the variable tables install their functions):
// slotIdFromName registers unknown names; findByName only looks up (-1 when
// unknown). Without resolvers every name is unknown.
using VariableNameResolver = int32_t (*)(const char* name);
void Value_SetNameResolvers(VariableNameResolver slotIdFromName, VariableNameResolver findByName);
int32_t Value_SlotIdFromName(const char* name);
int32_t Value_FindByName(const char* name);

// The global object (the script object of the game's global variables), set by
// whoever creates it; the holder of barriers whose current container is none.
CScriptObject* Value_GlobalObject();
void Value_SetGlobalObject(CScriptObject* obj);

// Back to the start state.
void Value_ResetLinks();
