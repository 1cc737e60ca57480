// Surfaces: off-screen render targets a game draws into and then draws,
// saves, copies or reads like an image, and the render-target stack behind
// surface_set_target / surface_reset_target.
//
// A surface id keys a record in the surface table; the record names the
// render-target texture in the texture table. Ids come from a counter that
// only grows, so a freed id is never handed out again while the counter
// runs. The application surface (the room is drawn into it before it
// reaches the window) is an ordinary surface whose id GR_ApplicationSurface
// holds.
//
// Pushing slot 0 saves the viewport, the view (the active camera's view
// block and matrices when the game draws through cameras, else the view
// area), the no-culling flag and the four bound target ids; popping restores
// them. The stack takes at most 17 nested pushes; the back end's own target
// stack has 8 levels, so nesting different surfaces runs out there first.
// All main thread.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/matrix.h"
#include "value/rvalue.h"

class TBitmap;
struct RValue;

// The ref tag of a surface value.
constexpr uint32_t kSurfaceRefTag = kRefTagSurface;
// GR_ApplicationSurface while there is no application surface (0xFEEEDEAD).
constexpr int32_t kNoApplicationSurface = static_cast<int32_t>(0xFEEEDEADu);

struct Surface {
  int32_t id = 0;
  int32_t texture = -1;  // texture table index; -1 after the texture was released
  int32_t width = 0;     // 0 after release
  int32_t height = 0;
};

struct SurfaceStackEntry {
  int32_t viewport[4] = {};
  float view_x = 0, view_y = 0, view_width = 0, view_height = 0, angle = 0;
  Matrix view{};  // only when a camera was saved
  Matrix projection{};
  int32_t camera_id = -1;  // -1: none saved; -2: that camera was destroyed since
  uint8_t no_culling = 0;
  int32_t targets[4] = {-1, -1, -1, -1};
};

constexpr int32_t kSurfaceStackCapacity = 32;
// Pushes are refused once the depth is above this.
constexpr int32_t kSurfaceStackMaxDepth = 16;

extern int32_t GR_ApplicationSurface;
extern int32_t GR_ApplicationSurfaceWidth;
extern int32_t GR_ApplicationSurfaceHeight;
// A size asked of the application surface (surface_resize); the room drawing
// re-creates the surface at that size before it next draws into it.
struct ApplicationSurfaceResize {
  bool pending = false;
  int32_t width = 0;
  int32_t height = 0;
};
extern ApplicationSurfaceResize GR_ApplicationSurfaceResizeRequest;
// Whether a script was ever handed the application surface's id (reading
// application_surface, surface_get_target, or passing it to a surface
// function). Until then nothing can read the surface, and the room drawing
// may draw straight into the window instead. Once set it stays set until
// the surfaces are reset.
extern bool GR_ApplicationSurfaceHandedOut;
// Whether the game's code can name the application surface's id: some code
// entry reads application_surface or calls surface_get_target or
// surface_get_target_ext. Set by the loader from the names the code uses
// (false until a game is loaded); such a game's room is never drawn
// straight into the window, so no frame of it can show a script an older
// picture.
extern bool GR_ApplicationSurfaceNamedByCode;
// Marks the application surface handed out. A frame drawn straight into the
// window goes on drawing through the application surface from here, with
// the picture drawn so far (see Graphics::StopDrawingIntoWindow).
void GR_ApplicationSurface_HandOut();
// Marks the application surface handed out when `id` is its id.
inline void GR_ApplicationSurface_NoteHandedOut(int32_t id) {
  if (id == GR_ApplicationSurface && id != kNoApplicationSurface && !GR_ApplicationSurfaceHandedOut)
    GR_ApplicationSurface_HandOut();
}
// While set, sprites are drawn without culling against the view; saved and
// restored with each stack entry.
extern uint8_t GR_NoCulling;
// Whether new surfaces get a depth buffer (surface_depth_disable clears it).
extern bool GR_Surface_DepthEnabled;
inline bool GR_GetNoCulling() { return GR_NoCulling != 0; }

// ---------------------------------------------------------------- the table
// A new surface (id -1) or a new texture for an existing id; -1 when no
// texture was made, also for a side above the device's largest texture
// (16384 without a device).
int32_t GR_Surface_Create(int32_t width, int32_t height, int32_t id, int32_t format);
int32_t GR_Surface_CreateExt(int32_t width, int32_t height, int32_t id, int32_t kind);
bool GR_Surface_Exists(int32_t id);
Surface* GR_Surface_Find(int32_t id);
Surface* GR_Surface_Lookup(int32_t id);
int32_t GR_Surface_GetWidth(int32_t id);
int32_t GR_Surface_GetHeight(int32_t id);
int32_t GR_Surface_GetTexture(int32_t id);
int32_t GR_Surface_GetFormat(int32_t id);
const char* GR_Surface_FormatName(int32_t code);
bool GR_Surface_IsFormat(int32_t code);
Surface* GR_Surface_ReleaseTexture(int32_t id);
bool GR_Surface_Invalidate(int32_t id);
void GR_Surface_Free(int32_t id, bool force);
bool GR_Surface_Delete(int32_t id);
// Appends the record under the id (the table owns it; null keeps the key).
void GR_Surface_Insert(int32_t id, Surface* record);
// Releases every surface's texture, empties the table, forgets the
// application surface.
void GR_Surface_FreeAll();
// Re-creates the surface's texture at the new size in rgba8unorm; false
// (with a message) while the surface is on the stack, or when no new
// texture could be made.
bool GR_Surface_Resize(int32_t id, int32_t width, int32_t height);
// Live surfaces (the debug commands' count).
int32_t Surface_Count();
// The ids of the surface map, in its order (the debugger's textures record).
void GR_Surface_ListIds(std::vector<int32_t>* out);

// ------------------------------------------------------- render-target stack
bool GR_Surface_SetTarget(int32_t slot, int32_t id);
bool GR_Surface_ResetTarget();
int32_t GR_Surface_GetTarget();
int32_t GR_Surface_GetTargetExt(int32_t slot);
bool GR_Surface_IsOnStack(int32_t id);
// A destroyed camera: entries that saved it restore through the active camera.
void GR_Surface_ForgetCamera(int32_t camera_id);
int32_t GR_Surface_StackDepth();
const SurfaceStackEntry* GR_Surface_StackEntry(int32_t index);
// The GUI-pass flag: the room drawing sets it while it runs the GUI events.
// A pop back to depth 0 while it is set restores the GUI projection and
// transform (Display_SetGUIProjection) instead of the saved view, and the
// GUI setters apply their transform at once.
void GR_Surface_SetDrawingGUI(bool on);
bool GR_Surface_IsDrawingGUI();

// ------------------------------------------------------------------ drawing
// Each draws the surface's texture with the current draw state; an unknown
// surface draws nothing. Angles in degrees.
bool GR_Surface_Draw(int32_t id, float x, float y);
bool GR_Surface_DrawExt(int32_t id, float x, float y, float xscale, float yscale, float angle, uint32_t colour,
                        double alpha);
bool GR_Surface_DrawStretched(int32_t id, float x, float y, float width, float height, uint32_t colour,
                              double alpha);
bool GR_Surface_DrawPart(int32_t id, float left, float top, float width, float height, float x, float y,
                         float xscale, float yscale, uint32_t colour, double alpha);
bool GR_Surface_DrawGeneral(int32_t id, float left, float top, float width, float height, float x, float y,
                            float xscale, float yscale, float angle, uint32_t c1, uint32_t c2, uint32_t c3,
                            uint32_t c4, double alpha);
// Tiles across and down over the area (left, top, width, height), one tile
// placed at (x, y).
bool GR_Surface_DrawTiled(int32_t id, float x, float y, float xscale, float yscale, float area_left,
                          float area_top, float area_width, float area_height, uint32_t colour, double alpha);

// A rectangle of the surface as a new 32-bit bitmap (parts outside the
// surface transparent black), or null.
std::unique_ptr<TBitmap> GR_Surface_Screenshot_Part(int32_t id, int32_t x, int32_t y, int32_t width, int32_t height);

// ------------------------------------------------ pixels for other services
// Bytes per pixel of the surface's texture (0 for an unknown surface).
int32_t GR_Surface_PixelSize(int32_t id);
// Copies the whole surface (rows top first, tightly packed) out of / into
// memory; false for an unknown surface or without a device.
bool GR_Surface_ReadPixels(int32_t id, uint8_t* dst);
bool GR_Surface_WritePixels(int32_t id, const uint8_t* src);
// One pixel of a surface format as a script value: rgba8unorm, rgba4unorm,
// r8unorm and rg8unorm as one number (rgba4unorm widened to 8 bits a
// channel; red in the lowest byte), the float formats as an array of four
// reals (the missing channels 0). False for any other format (result
// untouched).
bool GR_Surface_DecodePixel(int32_t format, const uint8_t* pixel, RValue* result);
// The back buffer's pixel at (x, y), decoded as above; the number 0 when it
// cannot be read (outside, no device) or its format is no surface format.
void GR_ReadPixel(int32_t x, int32_t y, RValue* result);

// Forgets the table, the stack and the globals without touching textures
// (the back end's reset frees those; tests, engine restart).
void Surfaces_Reset();
