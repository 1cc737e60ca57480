// Rows of the Graphic family whose work belongs to the world above the
// sprites: the family's registrar lists them in its fixed order, the world
// defines them.
#pragma once

#include <cstdint>

struct RValue;
class CScriptObject;

// draw_path(path, x, y, absolute) (world/path.cpp).
void F_DrawPath(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
