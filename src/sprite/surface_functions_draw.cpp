// The draw_surface* handlers: a surface's texture drawn whole, scaled,
// stretched, in part, with corner colours or tiled over the room.
#include <array>

#include "gfx/primitives.h"
#include "gfx/surfaces.h"
#include "gfx/textured_quads.h"
#include "sprite/surface_functions.h"
#include "value/arg_getters.h"
#include "gfx/view_world.h"

namespace surface_functions {

namespace {

// Passed together with the current draw alpha by the stretched, part and tiled forms that take no
// colour argument.
constexpr uint32_t kWhite = 0xFFFFFF;

// Scripts give angles in degrees while the texture draws take radians: 90 becomes about 1.5708.
float Radians(float degrees) { return degrees * 3.14159265f / 180.0f; }
float F(const RValue* args, int index) { return ZZGetFloat(args, index); }
// The cast keeps the integer's bits and masks nothing, so -1 goes on as 0xFFFFFFFF.
uint32_t Colour(const RValue* args, int index) { return static_cast<uint32_t>(ZZGetInt32(args, index)); }

// Arguments [first, first + N) as floats, in argument order (all read before
// the surface is looked up again: SurfaceAfterArgs).
template <size_t N>
std::array<float, N> Floats(const RValue* args, int first) {
  // Floats<5>(args, 1) reads arguments 1 to 5, which leaves 6 as the next one. The argument count
  // isn't checked here, so DrawnSurface has to succeed first.
  std::array<float, N> out{};
  for (size_t i = 0; i < N; ++i) out[i] = F(args, first + static_cast<int>(i));
  return out;
}

// The surface of argument 0 of a handler that reads `needed` arguments, or
// null after a message.
Surface* DrawnSurface(int32_t argc, const RValue* args, int32_t needed, int32_t* id) {
  // The count is checked before argument 0 is touched, and `needed` includes the surface itself.
  if (!Builtin_HasArgs(argc, args, needed)) return nullptr;
  return ExistingSurfaceArg(args, 0, id);
}

}  // namespace

// The handlers here share one order: check the count and surface, read every other argument, look
// the surface up again, then draw. The last index given to SurfaceAfterArgs is one less than the
// count given to DrawnSurface (here 2 and 3), so a new argument must raise both.
void F_DrawSurface(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  int32_t id = -1;
  Surface* s = DrawnSurface(argc, args, 3, &id);
  if (s == nullptr) return;
  const std::array<float, 2> v = Floats<2>(args, 1);
  // The new pointer replaces the old one because s->texture is read next, and script code run by
  // an argument may have freed the first surface.
  if ((s = SurfaceAfterArgs(s, id, args, 2)) == nullptr) return;
  GR_Texture_Draw(s->texture, v[0], v[1]);
}

void F_DrawSurfaceExt(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  int32_t id = -1;
  Surface* s = DrawnSurface(argc, args, 8, &id);
  if (s == nullptr) return;
  const std::array<float, 5> v = Floats<5>(args, 1);
  const uint32_t colour = Colour(args, 6);
  const float alpha = F(args, 7);
  if ((s = SurfaceAfterArgs(s, id, args, 7)) == nullptr) return;
  // Of the five floats only v[4], argument 5, is an angle and gets converted.
  GR_Texture_DrawExt(s->texture, 0, 0, v[0], v[1], v[2], v[3], Radians(v[4]), colour, alpha);
}

void F_DrawSurfaceStretched(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  int32_t id = -1;
  Surface* s = DrawnSurface(argc, args, 5, &id);
  if (s == nullptr) return;
  const std::array<float, 4> v = Floats<4>(args, 1);
  // The result is only tested, since the draw goes by id. `s` may be stale from here on and must
  // not be dereferenced.
  if (SurfaceAfterArgs(s, id, args, 4) == nullptr) return;
  // The draw alpha is fetched after the arguments were read, so a change made by a valueOf counts
  // for this draw.
  GR_Surface_DrawStretched(id, v[0], v[1], v[2], v[3], kWhite, GR_Draw_GetAlpha());
}

void F_DrawSurfaceStretchedExt(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  int32_t id = -1;
  Surface* s = DrawnSurface(argc, args, 7, &id);
  if (s == nullptr) return;
  const std::array<float, 4> v = Floats<4>(args, 1);
  const uint32_t colour = Colour(args, 5);
  const float alpha = F(args, 6);
  if (SurfaceAfterArgs(s, id, args, 6) == nullptr) return;
  GR_Surface_DrawStretched(id, v[0], v[1], v[2], v[3], colour, alpha);
}

void F_DrawSurfacePart(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  int32_t id = -1;
  Surface* s = DrawnSurface(argc, args, 7, &id);
  if (s == nullptr) return;
  const std::array<float, 6> v = Floats<6>(args, 1);
  if (SurfaceAfterArgs(s, id, args, 6) == nullptr) return;
  // The two ones stand where the Ext form passes arguments 7 and 8.
  GR_Surface_DrawPart(id, v[0], v[1], v[2], v[3], v[4], v[5], 1, 1, kWhite, GR_Draw_GetAlpha());
}

void F_DrawSurfacePartExt(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  int32_t id = -1;
  Surface* s = DrawnSurface(argc, args, 11, &id);
  if (s == nullptr) return;
  const std::array<float, 8> v = Floats<8>(args, 1);
  const uint32_t colour = Colour(args, 9);
  const float alpha = F(args, 10);
  if (SurfaceAfterArgs(s, id, args, 10) == nullptr) return;
  GR_Surface_DrawPart(id, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], colour, alpha);
}

void F_DrawSurfaceGeneral(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  int32_t id = -1;
  Surface* s = DrawnSurface(argc, args, 15, &id);
  if (s == nullptr) return;
  const std::array<float, 9> v = Floats<9>(args, 1);
  // Declarators are evaluated left to right, so the colours are read in argument order. Reads
  // placed directly in the draw call would have no fixed order.
  const uint32_t c1 = Colour(args, 10), c2 = Colour(args, 11), c3 = Colour(args, 12), c4 = Colour(args, 13);
  const float alpha = F(args, 14);
  if ((s = SurfaceAfterArgs(s, id, args, 14)) == nullptr) return;
  GR_Texture_DrawGeneral(s->texture, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], Radians(v[8]), c1, c2, c3, c4,
                         alpha);
}

// The tiled forms cover the current room and do nothing without one.
void F_DrawSurfaceTiled(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  // Taken before the arguments are read, so the size used below is the one from before any script
  // code they run.
  const ViewRoom room = View_RunningRoom();
  // This return precedes the argument checks, so without a room even a bad surface raises no
  // message.
  if (room.views == nullptr) return;
  int32_t id = -1;
  Surface* s = DrawnSurface(argc, args, 3, &id);
  if (s == nullptr) return;
  const std::array<float, 2> v = Floats<2>(args, 1);
  if (SurfaceAfterArgs(s, id, args, 2) == nullptr) return;
  GR_Surface_DrawTiled(id, v[0], v[1], 1, 1, 0, 0, static_cast<float>(room.width), static_cast<float>(room.height),
                       kWhite, GR_Draw_GetAlpha());
}

void F_DrawSurfaceTiledExt(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  const ViewRoom room = View_RunningRoom();
  if (room.views == nullptr) return;
  int32_t id = -1;
  Surface* s = DrawnSurface(argc, args, 7, &id);
  if (s == nullptr) return;
  const std::array<float, 4> v = Floats<4>(args, 1);
  const uint32_t colour = Colour(args, 5);
  const float alpha = F(args, 6);
  if (SurfaceAfterArgs(s, id, args, 6) == nullptr) return;
  // The tiled area starts at 0, 0 and has the room's size, while v[2] and v[3] replace the plain
  // form's ones.
  GR_Surface_DrawTiled(id, v[0], v[1], v[2], v[3], 0, 0, static_cast<float>(room.width),
                       static_cast<float>(room.height), colour, alpha);
}

}  // namespace surface_functions
