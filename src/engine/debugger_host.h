// The engine's side of the debugger link: the hooks it installs
// (Engine_InstallLayerHooks calls it) and the fields of the instance record
// that gather many folders.
#pragma once

class CInstance;
class IBuffer;

void Engine_InstallDebuggerHooks();
// The physics block of the instance record: the phy_* built-in variables of
// an instance with a body, 18 zero fields without one.
void Engine_WriteInstancePhysics(IBuffer* reply, CInstance* instance);
// Brings the game window to the front (not while full-screen).
void Engine_RaiseGameWindow();
