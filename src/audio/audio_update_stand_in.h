// The audio front end's per-frame update, which the main loop calls under the
// main game lock on every turn that reaches the game frame.
//
// stand-in: the audio front end (voices, streams, the mixer) is not built
// yet; the update only counts its calls. Reset by Audio_ResetUpdateCount.
#pragma once

#include <cstdint>

void Audio_Update();
uint32_t Audio_UpdateCount();
void Audio_ResetUpdateCount();
