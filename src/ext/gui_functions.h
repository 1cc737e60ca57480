// The built-ins over the GUI space's settings: display_set_gui_size,
// display_set_gui_maximise (also registered as display_set_gui_maximize),
// display_get_gui_width and display_get_gui_height. They read and write the
// display's one GUI record (Display_GUISettings, gfx/room_views.h); a
// setter that runs during the GUI pass applies the new transform at once,
// otherwise the next GUI pass applies it.
//
// Main thread.
#pragma once

#include <cstdint>

class CScriptObject;
struct RValue;

void F_DisplaySetGuiSize(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_DisplaySetGuiMaximise(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc,
                             RValue* args);
void F_DisplayGetGuiWidth(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_DisplayGetGuiHeight(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
