/*
 * Keeps one process-wide wallpaper record, which is filled from the engine settings on request and
 * otherwise holds its start values.
 */
#include "services/wallpaper_mode.h"

#include "services/engine_settings.h"

namespace {
WallpaperModeState g_mode;
}  // namespace

WallpaperModeState& WallpaperMode() { return g_mode; }

void WallpaperMode_FromSettings() {
  const EngineSettings& s = Engine_Settings();
  g_mode.active = s.wallpaper;
  g_mode.monitor_mode = static_cast<int32_t>(s.monitor_mode);
  g_mode.monitor_index = s.monitor_index;
}

void WallpaperMode_Reset() { g_mode = WallpaperModeState{}; }
