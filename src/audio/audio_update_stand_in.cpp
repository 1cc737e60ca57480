// stand-in: see audio_update_stand_in.h.
#include "audio/audio_update_stand_in.h"

namespace {
// Counts the update calls since the start or the last reset.
uint32_t s_updates = 0;
}  // namespace

void Audio_Update() { ++s_updates; }
uint32_t Audio_UpdateCount() { return s_updates; }
void Audio_ResetUpdateCount() { s_updates = 0; }
