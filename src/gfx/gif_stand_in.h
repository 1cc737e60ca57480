// The GIF recording built-ins (gif_open, gif_add_surface, gif_save,
// gif_save_buffer).
//
// stand-in: GIF recording comes with the renderer; until then each raises
// "<name>: not available in this build".
#pragma once

#include <cstdint>

#include "value/builtin_table.h"

void F_GifOpen(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_GifAddSurface(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_GifSave(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_GifSaveBuffer(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
