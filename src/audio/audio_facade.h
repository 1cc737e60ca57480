// The audio entry points the rest of the engine calls: each tests the
// no-audio switch ("-noaudio") first and then answers its off-value without
// touching the front end, or forwards to it. Callers that use the front
// end's operations directly (sequences, the built-ins) test Audio_NoAudio
// themselves.
#pragma once

#include <cstdint>
#include <vector>

#include "core/table_counts.h"

// Set by "-noaudio" before the game data is read; never cleared.
bool Audio_NoAudio();

// Game preparation: the first step opens the device, the context, the buses,
// the listener and the sources; the last one makes the default group's
// sounds playable.
void Audio_Startup();
void Audio_PrepareGameSounds();
// The chunk bodies of the loader (data offset and size of the chunk in the
// loaded block). True when read; false for a corrupt chunk (reported with
// the loader's message) and under "-noaudio" (nothing read).
bool Audio_LoadSoundChunk(uint32_t data_offset, uint32_t size);
bool Audio_LoadGroupChunk(uint32_t data_offset, uint32_t size);
bool Audio_LoadAudioChunk(uint32_t data_offset, uint32_t size);
// The main loop's update, once per turn (the tick, then the async events).
void Audio_Update();
// After every event pass.
void Audio_PassUpdate();
// Shutdown, the relaunch for a game change and the game's end.
void Audio_ShutdownSystem();
void Audio_StopAllSounds(bool immediate);
// The status event, "available" or "unavailable".
void Audio_PostSystemStatus();
// The debug overlay's audio panels, and their installation in the overlay.
void Audio_DrawSyncDebugInfo();
void Audio_DrawDebugInfo();
void Audio_InstallDebugPanels();
// Lookups of the asset built-ins: -1, false, null and 0 under "-noaudio".
int32_t Audio_FindSound(const char* name);
bool Audio_SoundIdExists(int32_t id);
const char* Audio_SoundIdName(int32_t id);
// The sound list (not guarded): every id of the four tables, in order.
void Audio_ListSoundIds(std::vector<int32_t>* out);
// The emitter table as the debug commands count it (not guarded).
ResourceTableCounts Audio_EmitterTableCounts();
