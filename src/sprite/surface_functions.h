// The surface and screen read-back built-ins, spread over three files:
// surface_functions.cpp (the rows, creation, queries and render targets),
// surface_functions_draw.cpp (draw_surface*) and
// surface_functions_pixels.cpp (pixels, copies and PNG saves).
//
// Every handler checks its surface argument the same way: a surface
// reference gives its id, any value that is not a reference is read as a
// number, and a reference of another type raises the type message; the
// queries then answer for the id -1, every other handler stops.
#pragma once

#include <cstdint>

#include "value/rvalue.h"

class CScriptObject;
struct Surface;

namespace surface_functions {

// The id of argument `index` into *id; false for a reference of another
// type (the message raised unless quiet; *id then -1).
bool SurfaceArg(const RValue* args, int index, bool quiet, int32_t* id);
// The surface that argument `index` names, or null after a message (the
// type message, or "Trying to use non-existing surface."). *id gets the id.
Surface* ExistingSurfaceArg(const RValue* args, int index, int32_t* id);
// The surface found by ExistingSurfaceArg again, once arguments 0 to `last`
// were read: reading a struct as a number or a text runs its valueOf or
// toString, script code that may free the surface or throw to a handler
// outside. `found` when no argument could run code; else null when a
// handler waits (the call then stops quietly) or after "Trying to use
// non-existing surface." when the surface went.
Surface* SurfaceAfterArgs(Surface* found, int32_t id, const RValue* args, int32_t last);
// Whether reading arguments 0 to `last` ran a struct's toString or valueOf
// that threw to a handler outside: the call then stops.
bool ArgumentsThrew(const RValue* args, int32_t last);
// Whether debug events go to the debugger link.
bool DebugEventsLogged();

// The handlers the row table takes from the other two files (the usual
// built-in signature).
using SurfaceHandler = void(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);

SurfaceHandler F_DrawSurface;
SurfaceHandler F_DrawSurfaceExt;
SurfaceHandler F_DrawSurfaceStretched;
SurfaceHandler F_DrawSurfaceStretchedExt;
SurfaceHandler F_DrawSurfacePart;
SurfaceHandler F_DrawSurfacePartExt;
SurfaceHandler F_DrawSurfaceGeneral;
SurfaceHandler F_DrawSurfaceTiled;
SurfaceHandler F_DrawSurfaceTiledExt;

SurfaceHandler F_SurfaceSave;
SurfaceHandler F_SurfaceSavePart;
SurfaceHandler F_SurfaceGetPixel;
SurfaceHandler F_SurfaceGetPixelExt;
SurfaceHandler F_SurfaceCopy;
SurfaceHandler F_SurfaceCopyPart;
SurfaceHandler F_DrawGetPixel;
SurfaceHandler F_DrawGetPixelExt;
SurfaceHandler F_ScreenSave;
SurfaceHandler F_ScreenSavePart;

}  // namespace surface_functions
