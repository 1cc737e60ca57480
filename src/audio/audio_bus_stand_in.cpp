// stand-in: see audio_bus_stand_in.h.
#include "audio/audio_bus_stand_in.h"

namespace {
// Replaced without releasing the old object, so the installer must clear it before deletion.
CScriptObject* g_main_bus = nullptr;
}  // namespace

CScriptObject* Audio_MainBus() { return g_main_bus; }
void Audio_SetMainBus(CScriptObject* bus) { g_main_bus = bus; }
