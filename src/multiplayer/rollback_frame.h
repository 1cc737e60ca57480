// The rollback frame hook: while a rollback game exists it replaces the
// engine's frame and runs the phases itself, keeping the simulation
// deterministic (a random stream of its own that Draw never touches, the
// seed read-only while the simulation runs, managed objects unchangeable in
// Draw and before the start), creates the player objects and performs the
// reset that leaving the game asks for.
#pragma once

#include <cstdint>

class CLayer;

void Rollback_FrameHook(void* argument);
// One simulated frame (also what the session re-runs); true when the
// session was advanced.
bool Rollback_SimulateFrame();
void Rollback_ResetState();
CLayer* Rollback_FindPlayerLayer();
void Rollback_CreatePlayerObject(CLayer* layer, int32_t player);
void Rollback_CreatePlayerObjects();
// The player a networked session reports as joined.
void Rollback_CreateJoinedPlayer(int32_t player);
void Rollback_CheckReferences();
void Rollback_SetPlayerStatus(int32_t player, const char* status);
// Installs or removes the hook through the engine.
void Rollback_InstallFrameHook(bool on);
