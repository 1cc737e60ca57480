// The overlay's four windows (made by the overlay's initialisation) and the
// calls the frame makes into the debug views.
#pragma once

#include <memory>

#include "overlay/overlay_frame.h"

std::unique_ptr<DebugWindow> FpsWindow_Create();
std::unique_ptr<DebugWindow> LogWindow_Create();
std::unique_ptr<DebugWindow> AudioWindow_Create();
std::unique_ptr<DebugWindow> DebugViewWindow_Create();

// The "Views" menu's items: one per view, toggling it.
void DebugViews_DrawViewsMenu();
// Adds the queued font files' glyphs to the UI font (before a UI frame).
void DebugOverlay_BuildQueuedFonts();
// Views, sections, widgets, references and font requests forgotten.
void DebugViews_Reset();
