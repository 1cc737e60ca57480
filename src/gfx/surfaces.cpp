// The surface table, the application surface's globals and the
// render-target stack.
#include "gfx/surfaces.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <list>
#include <utility>
#include <vector>

#include "core/console.h"
#include "services/game_header.h"
#include "gfx/bitmap.h"
#include "gfx/graphics.h"
#include "gfx/texture_table.h"
#include "gfx/textured_quads.h"
#include "gfx/view_area.h"
#include "value/buffer.h"
#include "value/error.h"
#include "value/ref_array.h"
#include "value/rvalue.h"

#include "gfx/camera_manager.h"
#include "gfx/room_views.h"

int32_t GR_ApplicationSurface = kNoApplicationSurface;
int32_t GR_ApplicationSurfaceWidth = -1;
int32_t GR_ApplicationSurfaceHeight = -1;
ApplicationSurfaceResize GR_ApplicationSurfaceResizeRequest;
uint8_t GR_NoCulling = 0;
bool GR_Surface_DepthEnabled = true;
bool GR_ApplicationSurfaceHandedOut = false;
bool GR_ApplicationSurfaceNamedByCode = false;

namespace {

constexpr float kDegToRad = 0.017453292f;
constexpr int32_t kBuckets = 128;
// The largest surface side without a device (the texture records keep
// sizes in 16 bits).
constexpr int32_t kMaxSurfaceSide = 16384;

// An int-keyed chained hash table of 128 buckets that never grows; a bucket
// keeps its nodes in insertion order (new ones at the tail).
struct SurfaceTable {
  struct Node {
    int32_t key = 0;
    std::unique_ptr<Surface> record;
  };
  std::array<std::list<Node>, kBuckets> buckets;
  int32_t count = 0;

  // The unsigned cast keeps negative ids in range: 130 lands in bucket 2, -1 in bucket 127.
  static size_t Bucket(int32_t id) { return static_cast<size_t>(static_cast<uint32_t>(id) & (kBuckets - 1)); }
  Node* Find(int32_t id) {
    for (Node& n : buckets[Bucket(id)])
      if (n.key == id) return &n;
    return nullptr;
  }
  // Takes ownership of the record. It does not look for the key first: a second node under the
  // same id would sit behind the first, and Find and Remove would reach the first one.
  void Insert(int32_t id, Surface* record) {
    buckets[Bucket(id)].push_back(Node{id, std::unique_ptr<Surface>(record)});
    ++count;
  }
  bool Remove(int32_t id) {
    auto& bucket = buckets[Bucket(id)];
    for (auto it = bucket.begin(); it != bucket.end(); ++it) {
      if (it->key != id) continue;
      bucket.erase(it);
      --count;
      return true;
    }
    return false;
  }
  void Clear() {
    for (auto& bucket : buckets) bucket.clear();
    count = 0;
  }
};

// targets holds the ids bound now, -1 for an empty slot. depth counts the entries in use, so the
// top is stack[depth - 1] and the next push writes stack[depth].
struct SurfaceState {
  SurfaceTable table;
  int32_t next_id = 0;
  int32_t targets[4] = {-1, -1, -1, -1};
  SurfaceStackEntry stack[kSurfaceStackCapacity];
  int32_t depth = 0;
  bool drawing_gui = false;
};
SurfaceState g_surfaces;

bool UsesCameras() { return GameHeader().format2; }

// The size getters answer from these globals for the application surface, so after a release or a
// failed creation a script reads 1 x 1 and not the 0 of an emptied record.
void MarkApplicationSurfaceFailed(int32_t id) {
  if (id == GR_ApplicationSurface) {
    GR_ApplicationSurfaceWidth = 1;
    GR_ApplicationSurfaceHeight = 1;
  }
}

Graphics::BackendTexture* BackendOf(const Surface* s) {
  return s != nullptr ? GR_Texture_GetBackend(s->texture) : nullptr;
}

// The record's texture released and the record marked empty (the id stays).
Surface* ReleaseAndEmpty(int32_t id) {
  // Goes through GR_Surface_ReleaseTexture so that a surface still bound is popped off the stack
  // before its record is emptied.
  Surface* s = GR_Surface_ReleaseTexture(id);
  if (s == nullptr) return nullptr;
  s->texture = -1;
  s->width = 0;
  s->height = 0;
  MarkApplicationSurfaceFailed(id);
  return s;
}

}  // namespace

// ---------------------------------------------------------------- the table

Surface* GR_Surface_Find(int32_t id) {
  SurfaceTable::Node* n = g_surfaces.table.Find(id);
  // A key inserted with a null record counts as no surface here, though it still adds to the
  // table's count.
  return n != nullptr ? n->record.get() : nullptr;
}
Surface* GR_Surface_Lookup(int32_t id) { return GR_Surface_Find(id); }
bool GR_Surface_Exists(int32_t id) { return GR_Surface_Find(id) != nullptr; }
int32_t Surface_Count() { return g_surfaces.table.count; }
void GR_Surface_ListIds(std::vector<int32_t>* out) {
  out->clear();
  // The order is by bucket, then by insertion: ids 0, 1 and 128 come out as 0, 128, 1.
  for (auto& bucket : g_surfaces.table.buckets)
    for (auto& n : bucket)
      if (n.record != nullptr) out->push_back(n.key);
}

void GR_Surface_Insert(int32_t id, Surface* record) { g_surfaces.table.Insert(id, record); }
bool GR_Surface_Delete(int32_t id) { return g_surfaces.table.Remove(id); }

namespace {

// The 16384 cap holds with a device too: a device limit of 8192 refuses a side of 10000, and a
// limit of 32768 still allows no more than 16384.
bool SizeFits(int32_t width, int32_t height) {
  const int32_t max = Graphics::HasDevice() ? std::min(Graphics::Device().max_texture_size, kMaxSurfaceSide)
                                            : kMaxSurfaceSide;
  return width > 0 && height > 0 && width <= max && height <= max;
}

int32_t CreateWith(int32_t width, int32_t height, int32_t id, int32_t format, bool extra_flag) {
  // A bad size for a new surface is turned down before an id is taken, so the counter does not
  // move. For an existing id the size is checked further down, where failure also removes the
  // record.
  if (id < 0 && !SizeFits(width, height)) return -1;
  Surface* s = nullptr;
  if (id < 0) {
    while (GR_Surface_Exists(g_surfaces.next_id)) ++g_surfaces.next_id;
    // The loop above steps over ids that GR_Surface_Insert put in the table without going through
    // the counter. With next_id 5 and a record already under 5, the new surface gets 6 and the
    // counter ends at 7.
    s = new Surface{};
    s->id = g_surfaces.next_id++;
    id = s->id;
    GR_Surface_Insert(id, s);
  } else {
    s = GR_Surface_Find(id);
    if (s == nullptr) return -1;
  }
  // For an existing id the old texture index is overwritten below without being freed, so the
  // caller must have released that texture first, as GR_Surface_Resize does.
  const int32_t texture = SizeFits(width, height) ? GR_Texture_Create(width, height, true, extra_flag, format) : -1;
  if (texture < 0) {
    // Also an id that existed before: the game then sees no surface.
    MarkApplicationSurfaceFailed(id);
    GR_Surface_Delete(id);
    return -1;
  }
  s->texture = texture;
  s->width = width;
  s->height = height;
  // Keeps the cached size in step when the application surface gets a new texture. A surface that
  // becomes the application surface later has to have these globals set by whoever assigns the id.
  if (id == GR_ApplicationSurface) {
    GR_ApplicationSurfaceWidth = width;
    GR_ApplicationSurfaceHeight = height;
  }
  return id;
}

}  // namespace

int32_t GR_Surface_Create(int32_t width, int32_t height, int32_t id, int32_t format) {
  return CreateWith(width, height, id, format, false);
}

// No caller of the engine uses it.
int32_t GR_Surface_CreateExt(int32_t width, int32_t height, int32_t id, int32_t kind) {
  // Kind 1 asks for surface_r8unorm and kind 2 for surface_rg8unorm; other kinds pass format 0 on
  // to the texture table.
  return CreateWith(width, height, id, kind == 1 ? 12 : kind == 2 ? 13 : 0, true);
}

int32_t GR_Surface_GetWidth(int32_t id) {
  // Answered from the cached size without a table lookup, so it gives a value even when the record
  // is gone, such as 1 after a failed creation.
  if (id == GR_ApplicationSurface) return GR_ApplicationSurfaceWidth;
  const Surface* s = GR_Surface_Find(id);
  return s != nullptr ? s->width : -1;
}

int32_t GR_Surface_GetHeight(int32_t id) {
  if (id == GR_ApplicationSurface) return GR_ApplicationSurfaceHeight;
  const Surface* s = GR_Surface_Find(id);
  return s != nullptr ? s->height : -1;
}

int32_t GR_Surface_GetTexture(int32_t id) {
  const Surface* s = GR_Surface_Find(id);
  return s != nullptr ? s->texture : -1;
}

int32_t GR_Surface_GetFormat(int32_t id) {
  const Graphics::BackendTexture* b = BackendOf(GR_Surface_Find(id));
  return b != nullptr ? b->format : 0;
}

const char* GR_Surface_FormatName(int32_t code) {
  switch (code) {
    case 6: return "surface_rgba8unorm";
    case 9: return "surface_r16float";
    case 10: return "surface_r32float";
    case 11: return "surface_rgba4unorm";
    case 12: return "surface_r8unorm";
    case 13: return "surface_rg8unorm";
    case 14: return "surface_rgba16float";
    case 15: return "surface_rgba32float";
    default: return "surface_unknown";
  }
}

// Accepts the same codes that GR_Surface_FormatName has a name for; 7 and 8 fall in the gap and
// are refused.
bool GR_Surface_IsFormat(int32_t code) { return code == 6 || (code >= 9 && code <= 15); }

Surface* GR_Surface_ReleaseTexture(int32_t id) {
  Surface* s = GR_Surface_Find(id);
  if (s == nullptr) return nullptr;
  // A surface bound in one of the four current slots is popped first, so its texture is not freed
  // while it is the target. The record stays in the table with its old texture index, and the
  // caller must empty or delete it.
  if (std::find(std::begin(g_surfaces.targets), std::end(g_surfaces.targets), id) != std::end(g_surfaces.targets))
    GR_Surface_ResetTarget();
  GR_Texture_Free(s->texture);
  return s;
}

bool GR_Surface_Invalidate(int32_t id) {
  // Flushed while the texture still exists, since batched drawing may refer to it. GR_Surface_Free
  // and GR_Surface_Resize keep the same order.
  Graphics::Flush();
  return ReleaseAndEmpty(id) != nullptr;
}

void GR_Surface_Free(int32_t id, bool force) {
  // Without force a request to free the application surface is silently ignored. With force the
  // record goes, but GR_ApplicationSurface keeps the old id.
  if (id == GR_ApplicationSurface && !force) return;
  Graphics::Flush();
  GR_Surface_ReleaseTexture(id);
  GR_Surface_Delete(id);
}

void GR_Surface_FreeAll() {
  std::vector<int32_t> ids;
  for (auto& bucket : g_surfaces.table.buckets)
    for (auto& n : bucket)
      if (n.record != nullptr) ids.push_back(n.key);
  // Textures are released while the table is still whole, because GR_Surface_ReleaseTexture finds
  // each record by its id. The id counter is not reset, so later surfaces get fresh ids.
  for (int32_t id : ids) GR_Surface_ReleaseTexture(id);
  g_surfaces.table.Clear();
  GR_ApplicationSurface = kNoApplicationSurface;
}

bool GR_Surface_Resize(int32_t id, int32_t width, int32_t height) {
  // Tested before anything is released, so a refused resize leaves the surface as it was.
  if (GR_Surface_IsOnStack(id)) {
    Error_Raise(
        "Surface in use via surface_set_target(). It can not be resized until it has been removed from the "
        "surface stack.");
    return false;
  }
  Graphics::Flush();
  if (ReleaseAndEmpty(id) == nullptr) return false;
  // The record emptied above is filled again under the same id. If no texture can be made the
  // record is deleted as well, so the id no longer names a surface after this failure.
  return GR_Surface_Create(width, height, id, 6) >= 0;
}

// ------------------------------------------------------- render-target stack

bool GR_Surface_IsOnStack(int32_t id) {
  // An entry holds the targets that were bound before its push, so the surface bound right now is
  // in no entry for that push; the second loop checks the current slots for it.
  for (int32_t i = g_surfaces.depth - 1; i >= 0; --i)
    for (int32_t t : g_surfaces.stack[i].targets)
      if (t == id) return true;
  for (int32_t t : g_surfaces.targets)
    if (t == id) return true;
  return false;
}

int32_t GR_Surface_GetTarget() { return g_surfaces.targets[0]; }
int32_t GR_Surface_GetTargetExt(int32_t slot) {
  return slot >= 0 && slot < 4 ? g_surfaces.targets[slot] : -1;
}
int32_t GR_Surface_StackDepth() { return g_surfaces.depth; }
const SurfaceStackEntry* GR_Surface_StackEntry(int32_t index) {
  // Checked against the capacity and not the depth, so an index at or above GR_Surface_StackDepth
  // gives an entry that is not in use.
  return index >= 0 && index < kSurfaceStackCapacity ? &g_surfaces.stack[index] : nullptr;
}
void GR_Surface_SetDrawingGUI(bool on) { g_surfaces.drawing_gui = on; }
bool GR_Surface_IsDrawingGUI() { return g_surfaces.drawing_gui; }

void GR_Surface_ForgetCamera(int32_t camera_id) {
  // The whole stack is walked, as several nested pushes may have saved the same camera. With -2 in
  // place GR_Surface_ResetTarget skips the camera lookup and restores through the active camera.
  for (int32_t i = g_surfaces.depth - 1; i >= 0; --i)
    if (g_surfaces.stack[i].camera_id == camera_id) g_surfaces.stack[i].camera_id = -2;
}

// Slot 0 is the push: it saves the current state in a stack entry and then switches target,
// viewport and view. Slots 1 to 3 just bind an extra target on the current level, and the pop of
// that level puts back all four slots.
bool GR_Surface_SetTarget(int32_t slot, int32_t id) {
  if (slot < 0 || slot > 3) return false;
  const bool changes = id != g_surfaces.targets[slot];
  if (changes) {
    if (!Graphics::HasDevice()) return false;
    // Drawing batched so far belongs to the old target and has to go out before the switch.
    Graphics::Flush();
  }
  Surface* s = GR_Surface_Find(id);
  if (s == nullptr) {
    Error_Raise("Trying to set a surface target that does not exist.");
    return false;
  }
  Graphics::BackendTexture* backend = BackendOf(s);
  if (backend == nullptr) return false;
  // Depths 0 to 16 pass, which allows 17 pushes; the last one writes stack[16], well inside the 32
  // entries.
  if (g_surfaces.depth > kSurfaceStackMaxDepth) {
    Error_Raise("Surface stack is full - ensure surface_reset_target() is called for each surface_set_target().");
    return false;
  }
  // No entry is written for the extra slots, so they need no reset call of their own.
  if (slot != 0) {
    if (!changes) return true;
    g_surfaces.targets[slot] = id;
    return Graphics::SetTarget(slot, backend);
  }

  SurfaceStackEntry& e = g_surfaces.stack[g_surfaces.depth];
  Graphics::GetViewport(e.viewport);
  CCamera* camera = UsesCameras() ? g_CameraManager.GetActiveCamera() : nullptr;
  // The matrices are saved as well as the rectangle, because a camera may hold matrices that its
  // view rectangle does not describe.
  if (camera != nullptr) {
    e.view_x = camera->view_x;
    e.view_y = camera->view_y;
    e.view_width = camera->view_width;
    e.view_height = camera->view_height;
    e.angle = camera->angle;
    e.view = camera->view;
    e.projection = camera->projection;
    e.camera_id = camera->id;
  } else {
    e.view_x = GR_ViewArea.x;
    e.view_y = GR_ViewArea.y;
    e.view_width = GR_ViewArea.width;
    e.view_height = GR_ViewArea.height;
    e.angle = GR_ViewArea.angle;
    e.camera_id = -1;
  }
  e.no_culling = GR_NoCulling;
  // Copied before slot 0 changes: the entry must hold what was bound before this push, which is
  // what the pop compares with and restores.
  std::copy(std::begin(g_surfaces.targets), std::end(g_surfaces.targets), e.targets);
  ++g_surfaces.depth;
  // Setting the surface that is already bound still uses up a level, so set and reset calls stay
  // paired, but the back end's own target stack is left alone.
  if (!changes) return true;

  if (!Graphics::PushTargets()) {
    Error_Raise("surface stack is full - ensure surface_reset_target() is called for each surface_set_target().");
    return false;
  }
  if (!Graphics::SetTarget(0, backend)) return false;
  Graphics::SetViewport(0, 0, s->width, s->height);
  const float w = static_cast<float>(s->width), h = static_cast<float>(s->height);
  if (UsesCameras()) {
    // The surface is drawn through the default camera; the camera that was
    // active stays the active one.
    CCamera* before = Camera_SetDefaultView(0, 0, w, h, 0);
    g_CameraManager.SetActiveCamera(before != nullptr ? before->id : -1);
  } else {
    GR_D3D_SetViewArea(0, 0, w, h, 0);
  }
  // Recorded after the back end has accepted the target, so a refused switch does not show up as
  // the bound surface.
  g_surfaces.targets[0] = id;
  GR_MarkLocalCullRectStale();
  return true;
}

// Undoes the latest push. The back end's targets go first, then the recorded ids and the culling
// flag, and last the viewport and view, which are left as they are when the targets did not
// change.
bool GR_Surface_ResetTarget() {
  if (g_surfaces.depth == 0) {
    Error_Raise("Unbalanced surface stack. you are trying to pop a surface that has not been set.");
    return false;
  }
  const SurfaceStackEntry& e = g_surfaces.stack[g_surfaces.depth - 1];
  bool changes = false;
  // A level that just set the same surface again compares equal in all four slots, so nothing is
  // popped from the back end for it.
  for (int32_t slot = 0; slot < 4; ++slot) changes = changes || e.targets[slot] != g_surfaces.targets[slot];
  if (changes) {
    if (!Graphics::HasDevice()) return false;
    // Drawing batched for the surface must reach it before its target is popped.
    Graphics::Flush();
    Graphics::PopTargets();
  }
  --g_surfaces.depth;
  // e still refers to the entry just given up; its contents last until the next push writes that
  // slot.
  std::copy(std::begin(e.targets), std::end(e.targets), g_surfaces.targets);
  GR_NoCulling = e.no_culling;

  // Tested before the early return below, so the GUI projection is set again even when the targets
  // did not change.
  if (g_surfaces.drawing_gui && g_surfaces.depth == 0) {
    // Back on the window in the GUI pass: the GUI's projection and
    // transform, not the view saved by the push (the room's last view).
    Display_SetGUIProjection();
    return true;
  }
  if (!changes) return true;

  Graphics::SetViewport(e.viewport[0], e.viewport[1], e.viewport[2], e.viewport[3]);
  if (!UsesCameras()) {
    GR_D3D_SetViewArea(e.view_x, e.view_y, e.view_width, e.view_height, e.angle);
  } else {
    const int32_t c = e.camera_id;
    // -1 means no camera was saved and -2 that it was destroyed since; a lookup that finds nothing
    // is handled in the same way as these two.
    CCamera* saved = c != -1 && c != -2 ? g_CameraManager.GetCamera(c) : nullptr;
    bool through_active = true;
    if (saved != nullptr) {
      g_CameraManager.SetActiveCamera(c);
      saved->SetViewMat(e.view);
      saved->SetProjMat(e.projection);
      saved->Apply();
      // The push draws through the default camera and so overwrites its view rectangle. If that
      // camera was the saved one, its rectangle must be restored below too; another camera kept
      // its own and needs just the matrices.
      through_active = c == Camera_DefaultID;
    }
    if (through_active) {
      CCamera* active = g_CameraManager.GetActiveCamera();
      Camera_SetViewAreaWith(e.view_x, e.view_y, e.view_width, e.view_height, e.angle, active);
      if (active != nullptr) {
        // Set after Camera_SetViewAreaWith, which builds a view from the rectangle; in the other
        // order that view would replace the saved matrices.
        active->SetViewMat(e.view);
        active->SetProjMat(e.projection);
        active->Apply();
      }
    }
  }
  GR_MarkLocalCullRectStale();
  return true;
}

// ------------------------------------------------------------------ drawing

bool GR_Surface_Draw(int32_t id, float x, float y) {
  const Surface* s = GR_Surface_Find(id);
  return s != nullptr && GR_Texture_Draw(s->texture, x, y);
}

bool GR_Surface_DrawExt(int32_t id, float x, float y, float xscale, float yscale, float angle, uint32_t colour,
                        double alpha) {
  const Surface* s = GR_Surface_Find(id);
  // The texture call takes the angle in radians, so the degrees are converted here.
  return s != nullptr &&
         GR_Texture_DrawExt(s->texture, 0, 0, x, y, xscale, yscale, angle * kDegToRad, colour, alpha);
}

bool GR_Surface_DrawStretched(int32_t id, float x, float y, float width, float height, uint32_t colour,
                              double alpha) {
  const Surface* s = GR_Surface_Find(id);
  // A record whose texture was released has size 0, and this test keeps it out of the divisions
  // below. Drawing a surface 50 wide at width 200 gives a scale of 4.
  if (s == nullptr || width <= 0 || height <= 0 || s->width <= 0 || s->height <= 0) return false;
  return GR_Texture_DrawExt(s->texture, 0, 0, x, y, width / static_cast<float>(s->width),
                            height / static_cast<float>(s->height), 0, colour, alpha);
}

bool GR_Surface_DrawPart(int32_t id, float left, float top, float width, float height, float x, float y,
                         float xscale, float yscale, uint32_t colour, double alpha) {
  const Surface* s = GR_Surface_Find(id);
  // Unlike the other draw calls here, an unknown surface raises an error and does not just return
  // false.
  if (s == nullptr) {
    Error_Raise("Trying to use non-existing surface.");
    return false;
  }
  return GR_Texture_DrawPart(s->texture, left, top, width, height, x, y, xscale, yscale, 0, colour, alpha);
}

bool GR_Surface_DrawGeneral(int32_t id, float left, float top, float width, float height, float x, float y,
                            float xscale, float yscale, float angle, uint32_t c1, uint32_t c2, uint32_t c3,
                            uint32_t c4, double alpha) {
  const Surface* s = GR_Surface_Find(id);
  // Takes four colours, c1 to c4, in place of the single blend colour, and hands them to the
  // texture call in the same order.
  return s != nullptr && GR_Texture_DrawGeneral(s->texture, left, top, width, height, x, y, xscale, yscale,
                                                angle * kDegToRad, c1, c2, c3, c4, alpha);
}

bool GR_Surface_DrawTiled(int32_t id, float x, float y, float xscale, float yscale, float area_left,
                          float area_top, float area_width, float area_height, uint32_t colour, double alpha) {
  const Surface* s = GR_Surface_Find(id);
  return s != nullptr && GR_Texture_DrawTiled(s->texture, 0, 0, x, y, xscale, yscale, true, true, area_left,
                                              area_top, area_width, area_height, colour, alpha);
}

// --------------------------------------------------------------- screenshot

std::unique_ptr<TBitmap> GR_Surface_Screenshot_Part(int32_t id, int32_t x, int32_t y, int32_t width,
                                                    int32_t height) {
  if (!Graphics::HasDevice()) return nullptr;
  // Batched drawing has to land in the texture before its pixels are read back.
  Graphics::Flush();
  Graphics::BackendTexture* t = BackendOf(GR_Surface_Find(id));
  if (t == nullptr || width <= 0 || height <= 0) return nullptr;
  // The copying below counts 4 bytes a pixel, so a surface in another format is refused with a
  // message.
  if (t->format != 6) {
    DebugOutputConsole.Output("GR_Surface_Screenshot_Part - can't add surface with format %s, must be %s\n",
                              GR_Surface_FormatName(t->format), "surface_rgba8unorm");
    return nullptr;
  }
  // The part becomes a texture: one larger than any surface could be is
  // refused before its buffer is made.
  if (!SizeFits(width, height)) {
    DebugOutputConsole.Output("GR_Surface_Screenshot_Part - a part of %d x %d is larger than a texture can be\n",
                              width, height);
    return nullptr;
  }
  const size_t row = static_cast<size_t>(width) * 4;
  // Zero-filled so that pixels outside the surface, or a read that fails, come out as transparent
  // black; a failed read still yields a bitmap.
  std::vector<uint8_t> pixels(row * static_cast<size_t>(height), 0);
  // Summed in 64 bits, as x near the top of the 32-bit range plus the width would overflow.
  const int64_t right = int64_t{x} + width, bottom = int64_t{y} + height;
  if (x >= 0 && y >= 0 && right <= t->width && bottom <= t->height) {
    std::unique_ptr<uint8_t[]> read = Graphics::ReadSurfacePixels(t, x, y, width, height);
    if (read != nullptr) std::memcpy(pixels.data(), read.get(), pixels.size());
  } else {
    DebugOutputConsole.Output("Trying to grab data from outside surface bounds: x = %d, y = %d, w = %d, h = %d\n",
                              x, y, width, height);
    // The width of the part inside the surface. On a surface 100 wide, x -10 with width 50 gives
    // 40, x 80 with width 50 gives 20, and x -10 with width 200 gives 100. A part wholly outside
    // gives 0 or less and nothing is read.
    const int64_t cw = right > t->width ? int64_t{t->width} - std::max(x, 0) : int64_t{width} + std::min(x, 0);
    const int64_t ch = bottom > t->height ? int64_t{t->height} - std::max(y, 0) : int64_t{height} + std::min(y, 0);
    if (cw > 0 && ch > 0) {
      std::unique_ptr<uint8_t[]> read = Graphics::ReadSurfacePixels(
          t, std::max(x, 0), std::max(y, 0), static_cast<int32_t>(cw), static_cast<int32_t>(ch));
      if (read != nullptr) {
        // Where the clipped block starts within the part: x -10 moves it 10 pixels, or 40 bytes,
        // to the right. The rows read are cw * 4 bytes long while the rows written to are width *
        // 4 apart.
        const int64_t dx = -std::min(x, 0), dy = -std::min(y, 0);
        for (int64_t r = 0; r < ch; ++r)
          std::memcpy(pixels.data() + (r + dy) * static_cast<int64_t>(row) + dx * 4, read.get() + r * cw * 4,
                      static_cast<size_t>(cw * 4));
      }
    }
  }
  std::unique_ptr<TBitmap> bitmap = TBitmap_Create();
  if (bitmap == nullptr) return nullptr;
  bitmap->SetFormat(7);
  bitmap->SetWidth(width);
  bitmap->SetHeight(height);
  for (int32_t r = 0; r < height; ++r) {
    uint8_t* line = nullptr;
    int32_t stride = 0;
    uint8_t* block = bitmap->Lock(r, &line, &stride);
    if (block == nullptr || line == nullptr) return nullptr;
    // Copied line by line to the address Lock returns for that row, so the bitmap may lay out its
    // rows in its own way.
    std::memcpy(line, pixels.data() + static_cast<size_t>(r) * row, row);
    bitmap->Unlock(block);
  }
  return bitmap;
}

// ------------------------------------------------ pixels for other services

int32_t GR_Surface_PixelSize(int32_t id) {
  const Graphics::BackendTexture* b = BackendOf(GR_Surface_Find(id));
  return b != nullptr ? Graphics::GetFormatPixelSize(b->format) : 0;
}

bool GR_Surface_ReadPixels(int32_t id, uint8_t* dst) {
  const Surface* s = GR_Surface_Find(id);
  Graphics::BackendTexture* b = BackendOf(s);
  // A null backend covers both an unknown id and a record without a back-end texture; s is not
  // null past this test.
  if (b == nullptr || dst == nullptr) return false;
  std::unique_ptr<uint8_t[]> read = Graphics::ReadSurfacePixels(b, 0, 0, s->width, s->height);
  if (read == nullptr) return false;
  // dst must have room for the whole surface: 64 x 32 at 4 bytes a pixel is 8192 bytes.
  std::memcpy(dst, read.get(),
              static_cast<size_t>(s->width) * static_cast<size_t>(s->height) *
                  static_cast<size_t>(Graphics::GetFormatPixelSize(b->format)));
  return true;
}

bool GR_Surface_WritePixels(int32_t id, const uint8_t* src) {
  const Surface* s = GR_Surface_Find(id);
  Graphics::BackendTexture* b = BackendOf(s);
  if (b == nullptr || src == nullptr || !Graphics::HasDevice()) return false;
  // src must hold the full surface, tightly packed in its own format, as no length is passed that
  // could be checked.
  Graphics::WriteSurfacePixels(src, b, s->width, s->height);
  return true;
}

namespace {

// HalfToFloat returns the bits of a 32-bit float as an integer, so a second memcpy turns them into
// a float. The first lets p sit at an odd address.
float HalfAt(const uint8_t* p) {
  uint16_t h;
  std::memcpy(&h, p, 2);
  const uint32_t bits = HalfToFloat(h);
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

float FloatAt(const uint8_t* p) {
  float f;
  std::memcpy(&f, p, 4);
  return f;
}

bool SetChannels(RValue* result, const float (&channels)[4]) {
  RefArray* a = Array_Create();
  // result is not written until the array has its four elements, so a failure here leaves it as it
  // was.
  if (a == nullptr || !Array_Resize(a, 4)) return false;
  for (int32_t i = 0; i < 4; ++i) RValue_SetReal(Array_ElementAt(a, i), channels[i]);
  RValue_SetArray(result, a);
  return true;
}

}  // namespace

bool GR_Surface_DecodePixel(int32_t format, const uint8_t* p, RValue* result) {
  switch (format) {
    case 6: {
      uint32_t word;
      std::memcpy(&word, p, 4);
      // On a little-endian machine the bytes 01 02 03 04 become 0x04030201, with red lowest.
      RValue_SetReal(result, word);
      return true;
    }
    case 11: {
      uint16_t word;
      std::memcpy(&word, p, 2);
      // Times 255 / 15 is times 17, so 0xF becomes 255 and 8 becomes 136. The word 0xF801 gives
      // 0xFF110088: bits 8 to 11 go to the lowest byte, bits 0 to 3 to the third and the top four
      // to the highest.
      auto widen = [word](int shift) { return static_cast<uint32_t>((word >> shift) & 0xF) * 255u / 15u; };
      RValue_SetReal(result, (widen(12) << 24) | (widen(0) << 16) | (widen(4) << 8) | widen(8));
      return true;
    }
    case 12:
      RValue_SetReal(result, p[0]);
      return true;
    case 13:
      // The first byte is the low one: 0x10 then 0x02 gives 0x0210, or 528.
      RValue_SetReal(result, p[0] | (p[1] << 8));
      return true;
    case 9: return SetChannels(result, {HalfAt(p), 0, 0, 0});
    case 10: return SetChannels(result, {FloatAt(p), 0, 0, 0});
    case 14: return SetChannels(result, {HalfAt(p), HalfAt(p + 2), HalfAt(p + 4), HalfAt(p + 6)});
    case 15: return SetChannels(result, {FloatAt(p), FloatAt(p + 4), FloatAt(p + 8), FloatAt(p + 12)});
    default: return false;
  }
}

void GR_ReadPixel(int32_t x, int32_t y, RValue* result) {
  // Set first, so the number 0 remains when the read returns null or the format cannot be decoded.
  RValue_SetReal(result, 0);
  int32_t format = 6;
  std::unique_ptr<uint8_t[]> pixel = Graphics::ReadScreenPixels(x, y, 1, 1, &format);
  if (pixel != nullptr) GR_Surface_DecodePixel(format, pixel.get(), result);
}

void GR_ApplicationSurface_HandOut() {
  // GR_ApplicationSurface_NoteHandedOut tests this flag, so repeated uses of the id do not come
  // back here until a reset clears it.
  GR_ApplicationSurfaceHandedOut = true;
  // A script may read the surface from here on: it must hold this frame's
  // picture so far, as drawn through it.
  Graphics::StopDrawingIntoWindow();
}

void Surfaces_Reset() {
  // Deletes the records without freeing their textures, so the texture side has to be reset
  // separately; GR_Surface_FreeAll is the one that releases them.
  g_surfaces.table.Clear();
  // Ids start from 0 again, so an id kept from before the reset may later name a different
  // surface.
  g_surfaces.next_id = 0;
  std::fill(std::begin(g_surfaces.targets), std::end(g_surfaces.targets), -1);
  for (SurfaceStackEntry& e : g_surfaces.stack) e = SurfaceStackEntry{};
  g_surfaces.depth = 0;
  g_surfaces.drawing_gui = false;
  GR_ApplicationSurface = kNoApplicationSurface;
  GR_ApplicationSurfaceWidth = -1;
  GR_ApplicationSurfaceHeight = -1;
  GR_ApplicationSurfaceResizeRequest = ApplicationSurfaceResize{};
  GR_ApplicationSurfaceHandedOut = false;
  GR_NoCulling = 0;
  GR_Surface_DepthEnabled = true;
}
