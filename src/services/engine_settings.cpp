/*
 * Keeps the one settings record; a reset assigns over it, so references handed out stay valid.
 */
#include "services/engine_settings.h"

namespace {
EngineSettings g_settings;
}  // namespace

EngineSettings& Engine_Settings() { return g_settings; }

void EngineSettings_Reset() { g_settings = EngineSettings{}; }
