/*
 * Each of the four GIF built-ins passes its five arguments on unchanged to one shared handler,
 * which alone decides the result and the error, and nothing is kept here between calls, so their
 * order does not matter.
 */
#include "gfx/gif_stand_in.h"

#include "engine/builtin_stand_in_rows.h"

void F_GifOpen(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args) {
  BuiltinStandIn_Unavailable(result, self, other, argc, args);
}

void F_GifAddSurface(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args) {
  BuiltinStandIn_Unavailable(result, self, other, argc, args);
}

void F_GifSave(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args) {
  BuiltinStandIn_Unavailable(result, self, other, argc, args);
}

void F_GifSaveBuffer(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args) {
  BuiltinStandIn_Unavailable(result, self, other, argc, args);
}
