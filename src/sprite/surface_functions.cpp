// Handlers of the surface and screen read-back built-ins: their rows, the
// surface argument check, creation, resizing, freeing, the queries and the
// render targets.
#include "sprite/surface_functions.h"

#include <span>

#include "debug/debugger.h"
#include "ds/ds_store.h"
#include "services/game_header.h"
#include "gfx/graphics.h"
#include "gfx/surfaces.h"
#include "gfx/texture_table.h"
#include "sprite/graphic_functions.h"
#include "value/arg_getters.h"
#include "value/error.h"
#include "value/exception.h"

namespace surface_functions {

namespace {

constexpr int32_t kDefaultFormat = 6;
// Largest width or height that F_SurfaceResize accepts; 8192 passes and 8193 raises an error.
constexpr int32_t kMaxResizeSide = 8192;
constexpr int32_t kGraphicsResources = 4;

// A failed creation marks the result a number and leaves its payload as
// the caller prepared it.
void MarkNumber(RValue* result) {
  result->flags = 0;
  result->kind = VALUE_REAL;
}

}  // namespace

// Accepts either a typed reference or a plain number. False means only that a reference had
// another tag; a number gives true even if no surface has that id, so callers must check existence
// themselves. The id is written on every path, -1 after a refusal.
bool SurfaceArg(const RValue* args, int index, bool quiet, int32_t* id) {
  const RValue* arg = &args[index];
  if (RValue_GetKind(arg) == VALUE_REF) {
    if (RValue_RefTag(arg) != kSurfaceRefTag) {
      if (!quiet) {
        // Argument positions count from 0 in the code and from 1 in the message.
        Error_Raise("%s argument %d incorrect type (%s) expecting a %s", Builtin_CurrentName(), index + 1,
                    Ref_TypeName(RValue_RefTag(arg)), "surface");
      }
      *id = -1;
      return false;
    }
    *id = RValue_RefIndex(arg);
    GR_ApplicationSurface_NoteHandedOut(*id);
    return true;
  }
  *id = ZZGetInt32Saturated(args, index);
  GR_ApplicationSurface_NoteHandedOut(*id);
  return true;
}

Surface* ExistingSurfaceArg(const RValue* args, int index, int32_t* id) {
  // A null result here follows an error SurfaceArg has already raised, so callers need not raise
  // another.
  if (!SurfaceArg(args, index, false, id)) return nullptr;
  Surface* s = GR_Surface_Find(*id);
  if (s == nullptr) Error_Raise("Trying to use non-existing surface.");
  return s;
}

// Call this after the remaining arguments have been converted. If converting one of arguments 0 to
// last may have run script code, that code may have freed the surface and left the found pointer
// dangling, so the surface is looked up again by id. Otherwise the pointer is returned as it came.
Surface* SurfaceAfterArgs(Surface* found, int32_t id, const RValue* args, int32_t last) {
  bool ran_code = false;
  for (int32_t i = 0; i <= last; ++i) ran_code = ran_code || DS_TextMayHaveRunCode(&args[i]);
  if (!ran_code) return found;
  // A pending exception ends the call with null and no second error.
  if (Exception_HandlerFound()) return nullptr;
  Surface* s = GR_Surface_Find(id);
  if (s == nullptr) Error_Raise("Trying to use non-existing surface.");
  return s;
}

// Must follow the reading of the arguments, since it asks about what that reading caused; last is
// included. Handlers call it before they change anything, so a script exception thrown during
// conversion leaves the surfaces as they were.
bool ArgumentsThrew(const RValue* args, int32_t last) {
  for (int32_t i = 0; i <= last; ++i) {
    // The exception state is not tied to one argument, so the first argument that may have run
    // code settles the answer.
    if (DS_TextMayHaveRunCode(&args[i])) return Exception_HandlerFound();
  }
  return false;
}

bool DebugEventsLogged() { return GameHeader().format2 && GameHeader().debugger_quiet == 0; }

namespace {

// Converts all arguments first, then checks for an exception, the size and the format in that
// order, so nothing is created until every check has passed. Each failing exit goes through
// MarkNumber.
void F_SurfaceCreate(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs(argc, args, 2)) {
    MarkNumber(result);
    return;
  }
  const int32_t w = ZZGetInt32Saturated(args, 0), h = ZZGetInt32Saturated(args, 1);
  const int32_t format = argc >= 3 ? ZZGetInt32Saturated(args, 2) : kDefaultFormat;
  // The last index follows the count: 2 when a format was passed, 1 when the default is used.
  if (ArgumentsThrew(args, argc >= 3 ? 2 : 1)) {
    MarkNumber(result);
    return;
  }
  if (w <= 0 || h <= 0) {
    Error_Raise("Can't create a surface with either a width or height with a value less than or equal to zero");
    MarkNumber(result);
    return;
  }
  // Only a format the caller passed is checked; the default goes straight to creation.
  if (argc >= 3) {
    if (!GR_Surface_IsFormat(format)) {
      Error_Raise("Surface can't be created with format %d\n", format);
      MarkNumber(result);
      return;
    }
    if (!GR_Texture_IsFormatSupported(format)) {
      Error_Raise("Platform doesn't support surface created with format %d\n", format);
      MarkNumber(result);
      return;
    }
  }
  const int32_t id = GR_Surface_Create(w, h, -1, format);
  // The result is a reference with the tag that SurfaceArg tests for, so it can be handed back to
  // the other surface built-ins.
  RValue_SetRef(result, kSurfaceRefTag, id);
  if (DebugEventsLogged()) Debug_LogEvent(kGraphicsResources, "Create %ix%i surface (id %i)", w, h, id);
}

void F_SurfaceCreateExt(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  // The result is set before the error is raised, so it holds -1 however the raise proceeds.
  RValue_SetReal(result, -1);
  Error_Raise("surface_create_ext() not supported");
}

void F_SurfaceFormatIsSupported(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs(argc, args, 1)) return;
  const int32_t format = ZZGetInt32Saturated(args, 0);
  // Two separate conditions: the value must be a surface format, and the platform must support it
  // as a texture.
  RValue_SetReal(result, GR_Surface_IsFormat(format) && GR_Texture_IsFormatSupported(format) ? 1 : 0);
}

void F_SurfaceResize(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs(argc, args, 3)) return;
  int32_t id = -1;
  if (!SurfaceArg(args, 0, false, &id)) return;
  const int32_t w = ZZGetInt32Saturated(args, 1), h = ZZGetInt32Saturated(args, 2);
  // All three arguments have been read by now, and neither the request below nor the resize has
  // been made yet.
  if (ArgumentsThrew(args, 2)) return;
  if (w < 1 || w > kMaxResizeSide || h < 1 || h > kMaxResizeSide) {
    Error_Raise("Invalid surface dimensions");
    return;
  }
  // The application surface is not resized here. The new size is stored as a request and the call
  // reports 1 at once, so its size need not have changed when the script continues. A second call
  // before the request is taken up overwrites the first.
  if (id == GR_ApplicationSurface) {
    GR_ApplicationSurfaceResizeRequest = ApplicationSurfaceResize{true, w, h};
    RValue_SetReal(result, 1);
    return;
  }
  if (!GR_Surface_Exists(id)) {
    Error_Raise("Surface does not exist");
    return;
  }
  // On failure the result stays as the caller prepared it; 1 is written only after the resize
  // succeeded.
  if (!GR_Surface_Resize(id, w, h)) return;
  RValue_SetReal(result, 1);
  if (DebugEventsLogged()) Debug_LogEvent(kGraphicsResources, "Resize surface to %ix%i (id %i)", w, h, id);
}

void F_SurfaceExists(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs(argc, args, 1)) return;
  int32_t id = -1;
  // The quiet form lets a reference of another type get an answer instead of an error. The return
  // value is ignored because the id is then -1, and that is what gets looked up.
  SurfaceArg(args, 0, true, &id);
  RValue_SetReal(result, GR_Surface_Exists(id) ? 1 : 0);
}

void F_SurfaceFree(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs(argc, args, 1)) return;
  int32_t id = -1;
  // A negative id is ignored without an error, and so is an unknown one further down.
  if (!SurfaceArg(args, 0, false, &id) || id < 0 || ArgumentsThrew(args, 0)) return;
  // A surface that is still on the target stack must stay alive until it is taken off, so this
  // check comes before the free.
  if (GR_Surface_IsOnStack(id)) {
    Error_Raise(
        "Surface in use via surface_set_target(). It can not be freed until it has been removed from the surface "
        "stack.");
    return;
  }
  // Read before the free, because the log condition below still needs to know whether the surface
  // existed. The application surface is never freed here, though the call is logged for it too.
  const bool known = GR_Surface_Exists(id);
  if (known && id != GR_ApplicationSurface) GR_Surface_Free(id, false);
  if ((known || id == GR_ApplicationSurface) && DebugEventsLogged())
    Debug_LogEvent(kGraphicsResources, "Free surface (id %i)", id);
}

// A number the surface table gives for the id (after a refused reference,
// for the id -1).
template <int32_t (*Query)(int32_t)>
void F_SurfaceQuery(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs(argc, args, 1)) return;
  int32_t id = -1;
  SurfaceArg(args, 0, false, &id);
  RValue_SetReal(result, Query(id));
}

void F_SurfaceGetTexture(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs(argc, args, 1)) return;
  int32_t id = -1;
  SurfaceArg(args, 0, false, &id);
  const Surface* s = GR_Surface_Find(id);
  // A missing surface gives the real number -1, while a found one gives its texture as a 64-bit
  // integer.
  if (s == nullptr) {
    RValue_SetReal(result, -1);
    return;
  }
  RValue_SetInt64(result, s->texture);
}

void F_SurfaceSetTarget(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs(argc, args, 1)) return;
  int32_t id = -1;
  if (!SurfaceArg(args, 0, false, &id) || ArgumentsThrew(args, 0)) {
    RValue_SetReal(result, 0);
    return;
  }
  // Slot 0 is the fixed slot of this form; F_SurfaceSetTargetExt takes the slot from the script.
  // In both, a refused argument or a pending exception gives 0 and leaves the target unchanged.
  RValue_SetReal(result, GR_Surface_SetTarget(0, id) ? 1 : 0);
}

void F_SurfaceSetTargetExt(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs(argc, args, 2)) return;
  const int32_t slot = ZZGetInt32Saturated(args, 0);
  int32_t id = -1;
  // The surface is argument 1 here, and the exception check covers the slot as well.
  if (!SurfaceArg(args, 1, false, &id) || ArgumentsThrew(args, 1)) {
    RValue_SetReal(result, 0);
    return;
  }
  RValue_SetReal(result, GR_Surface_SetTarget(slot, id) ? 1 : 0);
}

void F_SurfaceGetTarget(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  const int32_t target = GR_Surface_GetTarget();
  // The script receives this id and may use it later, so it is noted just as SurfaceArg notes ids
  // that come in.
  GR_ApplicationSurface_NoteHandedOut(target);
  RValue_SetReal(result, target);
}

void F_SurfaceGetTargetExt(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs(argc, args, 1)) return;
  const int32_t target = GR_Surface_GetTargetExt(ZZGetInt32Saturated(args, 0));
  GR_ApplicationSurface_NoteHandedOut(target);
  RValue_SetReal(result, target);
}

void F_SurfaceResetTarget(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  RValue_SetReal(result, GR_Surface_ResetTarget() ? 1 : 0);
}

void F_SurfaceDepthDisable(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs(argc, args, 1)) return;
  // The stored flag has the opposite sense of the argument: disabling with true stores false, and
  // F_SurfaceGetDepthDisable inverts it again to return 1.
  GR_Surface_DepthEnabled = !ZZGetBool(args, 0);
}

void F_SurfaceGetDepthDisable(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  RValue_SetReal(result, GR_Surface_DepthEnabled ? 0 : 1);
}

// Each row pairs a script name and argument count with its handler. The count -1 goes with
// surface_create, which takes two or three arguments and checks the number itself. F_SurfaceQuery
// is instantiated once per queried function, so width, height and format share one body.
constexpr BuiltinStandInRow kRows[] = {
    {"screen_save", 1, F_ScreenSave},
    {"screen_save_part", 5, F_ScreenSavePart},
    {"draw_getpixel", 2, F_DrawGetPixel},
    {"draw_getpixel_ext", 2, F_DrawGetPixelExt},
    {"surface_create", -1, F_SurfaceCreate},
    {"surface_create_ext", 3, F_SurfaceCreateExt},
    {"surface_format_is_supported", 1, F_SurfaceFormatIsSupported},
    {"surface_get_format", 1, F_SurfaceQuery<GR_Surface_GetFormat>},
    {"surface_resize", 3, F_SurfaceResize},
    {"surface_free", 1, F_SurfaceFree},
    {"surface_exists", 1, F_SurfaceExists},
    {"surface_get_width", 1, F_SurfaceQuery<GR_Surface_GetWidth>},
    {"surface_get_height", 1, F_SurfaceQuery<GR_Surface_GetHeight>},
    {"surface_get_texture", 1, F_SurfaceGetTexture},
    {"surface_get_target", 0, F_SurfaceGetTarget},
    {"surface_set_target", 1, F_SurfaceSetTarget},
    {"surface_get_target_ext", 1, F_SurfaceGetTargetExt},
    {"surface_set_target_ext", 2, F_SurfaceSetTargetExt},
    {"surface_reset_target", 0, F_SurfaceResetTarget},
    {"surface_depth_disable", 1, F_SurfaceDepthDisable},
    {"surface_get_depth_disable", 0, F_SurfaceGetDepthDisable},
    {"draw_surface", 3, F_DrawSurface},
    {"draw_surface_ext", 8, F_DrawSurfaceExt},
    {"draw_surface_stretched", 5, F_DrawSurfaceStretched},
    {"draw_surface_stretched_ext", 7, F_DrawSurfaceStretchedExt},
    {"draw_surface_part", 7, F_DrawSurfacePart},
    {"draw_surface_part_ext", 11, F_DrawSurfacePartExt},
    {"draw_surface_general", 15, F_DrawSurfaceGeneral},
    {"draw_surface_tiled", 3, F_DrawSurfaceTiled},
    {"draw_surface_tiled_ext", 7, F_DrawSurfaceTiledExt},
    {"surface_save", 2, F_SurfaceSave},
    {"surface_save_part", 6, F_SurfaceSavePart},
    {"surface_getpixel", 3, F_SurfaceGetPixel},
    {"surface_getpixel_ext", 3, F_SurfaceGetPixelExt},
    {"surface_copy", 4, F_SurfaceCopy},
    {"surface_copy_part", 8, F_SurfaceCopyPart},
};

}  // namespace

}  // namespace surface_functions

void SurfaceFunctions_AppendRows(std::vector<BuiltinStandInRow>& out) {
  // The table is passed as a template argument, so it has to remain a constant with static
  // storage. Both functions here draw on the same rows, and a row added above reaches both.
  BuiltinStandIn_AppendRows<surface_functions::kRows>(out);
}
std::span<const BuiltinStandInRow> SurfaceFunctions_Rows() { return BuiltinStandIn_RowsInMemory<surface_functions::kRows>(); }
