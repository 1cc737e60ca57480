// The draw_surface* handlers: a surface's texture drawn whole, scaled,
// stretched, in part, with corner colours or tiled over the room.
#include "gfx/primitives.h"
#include "gfx/surfaces.h"
#include "gfx/textured_quads.h"
#include "sprite/surface_functions.h"
#include "value/arg_getters.h"
#include "gfx/view_world.h"

namespace surface_functions {

namespace {

constexpr uint32_t kWhite = 0xFFFFFF;

float Radians(float degrees) { return degrees * 3.14159265f / 180.0f; }
float F(const RValue* args, int index) { return ZZGetFloat(args, index); }
uint32_t Colour(const RValue* args, int index) { return static_cast<uint32_t>(ZZGetInt32(args, index)); }

// The surface of argument 0 of a handler that reads `needed` arguments, or
// null after a message.
Surface* DrawnSurface(int32_t argc, const RValue* args, int32_t needed, int32_t* id) {
  if (!Builtin_HasArgs(argc, args, needed)) return nullptr;
  return ExistingSurfaceArg(args, 0, id);
}

}  // namespace

void F_DrawSurface(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  int32_t id = -1;
  const Surface* s = DrawnSurface(argc, args, 3, &id);
  if (s != nullptr) GR_Texture_Draw(s->texture, F(args, 1), F(args, 2));
}

void F_DrawSurfaceExt(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  int32_t id = -1;
  const Surface* s = DrawnSurface(argc, args, 8, &id);
  if (s == nullptr) return;
  GR_Texture_DrawExt(s->texture, 0, 0, F(args, 1), F(args, 2), F(args, 3), F(args, 4), Radians(F(args, 5)),
                     Colour(args, 6), F(args, 7));
}

void F_DrawSurfaceStretched(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  int32_t id = -1;
  if (DrawnSurface(argc, args, 5, &id) == nullptr) return;
  GR_Surface_DrawStretched(id, F(args, 1), F(args, 2), F(args, 3), F(args, 4), kWhite, GR_Draw_GetAlpha());
}

void F_DrawSurfaceStretchedExt(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  int32_t id = -1;
  if (DrawnSurface(argc, args, 7, &id) == nullptr) return;
  GR_Surface_DrawStretched(id, F(args, 1), F(args, 2), F(args, 3), F(args, 4), Colour(args, 5), F(args, 6));
}

void F_DrawSurfacePart(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  int32_t id = -1;
  if (DrawnSurface(argc, args, 7, &id) == nullptr) return;
  GR_Surface_DrawPart(id, F(args, 1), F(args, 2), F(args, 3), F(args, 4), F(args, 5), F(args, 6), 1, 1, kWhite,
                      GR_Draw_GetAlpha());
}

void F_DrawSurfacePartExt(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  int32_t id = -1;
  if (DrawnSurface(argc, args, 11, &id) == nullptr) return;
  GR_Surface_DrawPart(id, F(args, 1), F(args, 2), F(args, 3), F(args, 4), F(args, 5), F(args, 6), F(args, 7),
                      F(args, 8), Colour(args, 9), F(args, 10));
}

void F_DrawSurfaceGeneral(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  int32_t id = -1;
  const Surface* s = DrawnSurface(argc, args, 15, &id);
  if (s == nullptr) return;
  GR_Texture_DrawGeneral(s->texture, F(args, 1), F(args, 2), F(args, 3), F(args, 4), F(args, 5), F(args, 6),
                         F(args, 7), F(args, 8), Radians(F(args, 9)), Colour(args, 10), Colour(args, 11),
                         Colour(args, 12), Colour(args, 13), F(args, 14));
}

// The tiled forms cover the current room and do nothing without one.
void F_DrawSurfaceTiled(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  const ViewRoom room = View_RunningRoom();
  if (room.views == nullptr) return;
  int32_t id = -1;
  if (DrawnSurface(argc, args, 3, &id) == nullptr) return;
  GR_Surface_DrawTiled(id, F(args, 1), F(args, 2), 1, 1, 0, 0, static_cast<float>(room.width),
                       static_cast<float>(room.height), kWhite, GR_Draw_GetAlpha());
}

void F_DrawSurfaceTiledExt(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  const ViewRoom room = View_RunningRoom();
  if (room.views == nullptr) return;
  int32_t id = -1;
  if (DrawnSurface(argc, args, 7, &id) == nullptr) return;
  GR_Surface_DrawTiled(id, F(args, 1), F(args, 2), F(args, 3), F(args, 4), 0, 0, static_cast<float>(room.width),
                       static_cast<float>(room.height), Colour(args, 5), F(args, 6));
}

}  // namespace surface_functions
