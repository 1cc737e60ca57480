/*
 * Holds one camera's transforms and behaviour: a view and a projection matrix with their product
 * and inverses, a view rectangle, a target to follow and three script slots. Matrix changes go
 * through SetViewMat and SetProjMat, which refresh whatever derives from them, while
 * CopyTransforms and Deserialise carry finished matrices over. Update runs the update script or
 * follows the target and rebuilds from the rectangle, then Apply hands the result to the view area
 * and the graphics device. Init comes before any other use, and Free before the memory is
 * released.
 */
#include "gfx/cameras.h"

#include <cmath>
#include <new>

#include "gfx/camera_manager.h"
#include "gfx/graphics.h"
#include "gfx/view_area.h"
#include "value/arg_getters.h"
#include "value/buffer.h"
#include "value/error.h"
#include "value/gc.h"
#include "value/gc_write_target.h"
#include "value/held_object.h"
#include "value/object_container.h"
#include "value/object_table.h"
#include "value/property.h"
#include "value/script_object.h"
#include "vm/script.h"
#include "gfx/view_world.h"
#include "services/event_current.h"

// The collected object that keeps a camera's method scripts alive: object
// kind 7, no variables of its own; while its camera lives it sits in the global
// object container and marks the camera's scripts that are objects. Free
// detaches it from the camera before letting it go, so a holder the collector
// has not yet swept never reads a camera that is gone.
class CameraScriptHolder : public HeldObject {
 public:
  explicit CameraScriptHolder(const CCamera* camera) : camera_(camera) { ObjectContainer_Add(this); }

  bool Mark(uint32_t* bitmap, int32_t bitmapSize) override {
    if (!CScriptObject::Mark(bitmap, bitmapSize)) return false;
    if (camera_ == nullptr) return true;
    // The slots are read through the camera on every mark, so a script replaced later needs no
    // registration of its own.
    for (const RValue* script : {&camera_->begin_script, &camera_->end_script, &camera_->update_script}) {
      if (RValue_GetKind(script) == VALUE_OBJECT && script->pObj != nullptr) GC_PushMark(script->pObj, false);
    }
    return true;
  }

  void Detach() { camera_ = nullptr; }

 private:
  const CCamera* camera_;
};

namespace {

// Lets the object container stop keeping a camera's holder alive (see
// HeldObject_Release).
void ReleaseHolder(CameraScriptHolder* holder) {
  // The container test comes first because Detach writes into the holder, which may be gone once
  // the container is.
  if (holder != nullptr && ObjectContainer_Global() != nullptr) {
    holder->Detach();
    HeldObject_Release(holder);
  }
}

void Identity(Matrix* m) {
  // Indices 0, 5, 10 and 15 are the diagonal of a 4x4 matrix.
  for (int i = 0; i < 16; ++i) m->m[i] = (i % 5 == 0) ? 1.0f : 0.0f;
}

// Real -1 is the value RunScript reads as nothing to run.
void NoScript(RValue* v) { RValue_SetReal(v, -1.0); }

bool IsMethod(const RValue* v) {
  return v->kind == VALUE_OBJECT && v->pObj != nullptr && v->pObj->m_objectKind == OBJECT_KIND_METHOD;
}

// Numbers pass without a check that such a script exists, so -1 is accepted and clears a slot. Of
// the objects only methods pass.
bool ValidScript(const RValue* v) {
  switch (v->kind) {
    case VALUE_REAL:
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_BOOL: return true;
    default: return IsMethod(v);
  }
}

// A rejected value leaves the slot as it was. The holder has to exist before an object is stored,
// since it is the write target of that copy.
void StoreScript(CCamera* camera, RValue* slot, const RValue* value, const char* name) {
  if (!ValidScript(value)) {
    Error_Raise("%s :: invalid script reference", name);
    return;
  }
  if (slot->kind == VALUE_STRING) RValue_Free(slot);
  slot->kind = value->kind;
  slot->flags = value->flags;
  if (value->kind == VALUE_OBJECT) {
    if (ObjectContainer_Global() == nullptr) {
      // No game container keeps a holder alive (and once it is gone the
      // collector may have freed the old one): there is nothing to hold with.
      camera->script_holder = nullptr;
    } else if (camera->script_holder == nullptr) {
      camera->script_holder = new (std::nothrow) CameraScriptHolder(camera);
    }
    // A new holder is the youngest object; an existing one may be older than
    // the method, so the copy runs the write barrier with the holder.
    WriteTargetScope target(camera->script_holder);
    RValue_CopyRef(slot, value);
  } else {
    slot->v64 = value->v64;
  }
}

// Leaves the slot undefined, which RunScript skips and a second release finds nothing to free in.
void ReleaseScript(RValue* v) {
  if (v->kind == VALUE_STRING || v->kind == VALUE_ARRAY || v->kind == VALUE_OBJECT) RValue_Free(v);
  v->v64 = 0;
  v->flags = 0;
  v->kind = VALUE_UNDEFINED;
}

// The view comes first and the projection second; Apply appends its flip in the same order.
void RecomputeViewProjection(CCamera* c) {
  Matrix_Multiply(&c->view_projection, c->view, c->projection);
  c->inverse_view_projection = c->view_projection;
  Matrix_Invert(&c->inverse_view_projection);
}


void WriteS32(IBuffer* b, int32_t v) { b->WriteNumber(BUFFER_TYPE_S32, v); }
void WriteF32(IBuffer* b, float v) { b->WriteNumber(BUFFER_TYPE_F32, v); }
// Starting from real 0 gives the getters a number even when the read leaves the value untouched.
RValue ReadOne(IBuffer* b, int32_t type) {
  RValue r;
  RValue_SetReal(&r, 0);
  b->Read(type, &r);
  return r;
}
int32_t ReadS32(IBuffer* b) {
  RValue r = ReadOne(b, BUFFER_TYPE_S32);
  return ZZGetInt32(&r, 0);
}
float ReadF32(IBuffer* b) {
  RValue r = ReadOne(b, BUFFER_TYPE_F32);
  return static_cast<float>(ZZGetReal(&r, 0));
}
// A method has no index to save, so it is written as -1 and the loaded camera has no script in
// that slot.
int32_t ScriptIndexForSave(const RValue* v) {
  if (v->kind == VALUE_OBJECT) return -1;
  return ZZGetInt32(v, 0);
}

}  // namespace

// Overwrites the holder and script slots without releasing them, so a camera that already has
// scripts must go through Free first, as CameraManager_Reset does. The flat flag agrees with the
// identity matrices set here.
CCamera* CCamera::Init() {
  script_holder = nullptr;
  Identity(&projection);
  Identity(&view);
  Identity(&view_projection);
  Identity(&inverse_projection);
  Identity(&inverse_view);
  Identity(&inverse_view_projection);
  view_x = view_y = view_width = view_height = 0;
  speed_x = speed_y = border_x = border_y = angle = 0;
  target = -1;
  id = -1;
  NoScript(&begin_script);
  NoScript(&end_script);
  NoScript(&update_script);
  is_2d = 1;
  dirty = room_owned = keep = 0;
  return this;
}

void CCamera::Free() {
  ReleaseHolder(script_holder);
  script_holder = nullptr;
  ReleaseScript(&begin_script);
  ReleaseScript(&end_script);
  ReleaseScript(&update_script);
}

// The rectangle and the dirty flag stay as they are. If dirty is set, the next Update or Apply
// rebuilds from the rectangle and replaces this matrix.
void CCamera::SetViewMat(const Matrix& m) {
  view = m;
  inverse_view = m;
  Matrix_Invert(&inverse_view);
  RecomputeViewProjection(this);
  UpdateIs2D();
}

void CCamera::SetProjMat(const Matrix& m) {
  projection = m;
  inverse_projection = m;
  Matrix_Invert(&inverse_projection);
  RecomputeViewProjection(this);
  UpdateIs2D();
}

// Elements 12 to 14 are the translation of the inverse view, which is where the eye stands in the
// world.
void CCamera::GetPosition(float* x, float* y, float* z) const {
  *x = inverse_view.m[12];
  *y = inverse_view.m[13];
  *z = inverse_view.m[14];
}

// Takes only the centre; size and angle come from the fields, so they must be set before the call.
// The eye sits at z -16000 with a depth range of 32000, which covers z -16000 to 16000. Angle 0
// gives the up vector (0, 1, 0), and 90 degrees gives (-1, 0, 0).
void CCamera::Build2DView(float cx, float cy) {
  const float r = -angle * 0.017453292f;
  Matrix v, p;
  Matrix_BuildLookAt(&v, Vec3{cx, cy, -16000.0f}, Vec3{cx, cy, 0.0f}, Vec3{std::sin(r), std::cos(r), 0.0f});
  Matrix_BuildOrtho(&p, view_width, view_height, 0.0f, 32000.0f);
  SetViewMat(v);
  SetProjMat(p);
  dirty = 0;
}

void CCamera::Build3DView(float cx, float cy) {
  const float r = -angle * 0.017453292f;
  Matrix v, p;
  // The eye stands view_width away from z 0 and the frustum is 1 wide at distance 1, so the plane
  // z 0 shows exactly the rectangle. For 640 by 480 the height is -0.75 at distance 1 and 480 in
  // size at 640. The width is also a divisor and must not be 0.
  Matrix_BuildLookAt(&v, Vec3{cx, cy, -view_width}, Vec3{cx, cy, 0.0f}, Vec3{std::sin(r), std::cos(r), 0.0f});
  Matrix_BuildPerspective(&p, 1.0f, -view_height / view_width, 1.0f, 32000.0f);
  SetViewMat(v);
  SetProjMat(p);
  dirty = 0;
}

void CCamera::RebuildFromView() {
  const float cx = view_x + view_width * 0.5f, cy = view_y + view_height * 0.5f;
  // Element 11 feeds depth into w: it is 0 for an orthographic projection and non-zero for a
  // perspective one, so the camera keeps its kind. Both builders clear dirty.
  if (projection.m[11] == 0) {
    Build2DView(cx, cy);
  } else {
    Build3DView(cx, cy);
  }
}

// Stricter than the element 11 test: the projection may not mix axes, and x and y may not affect
// depth in the view. A camera turned about the z axis still counts as flat.
void CCamera::UpdateIs2D() {
  const float* p = projection.m;
  const bool flat = p[11] == 0 && p[4] == 0 && p[8] == 0 && p[1] == 0 && p[9] == 0 && p[2] == 0 && p[6] == 0 &&
                    view.m[2] == 0 && view.m[6] == 0;
  is_2d = flat ? 1 : 0;
}

// The flat and dirty flags are not copied, so Camera_SetViewAreaWith sets both afterwards. Speed,
// border, target, scripts and id also stay the target's own.
void CCamera::CopyTransforms(CCamera* d, const CCamera* s) {
  d->projection = s->projection;
  d->view = s->view;
  d->view_projection = s->view_projection;
  d->inverse_projection = s->inverse_projection;
  d->inverse_view = s->inverse_view;
  d->inverse_view_projection = s->inverse_view_projection;
  d->view_x = s->view_x;
  d->view_y = s->view_y;
  d->view_width = s->view_width;
  d->view_height = s->view_height;
  d->angle = s->angle;
}

void CCamera::SetBeginScript(const RValue* v) { StoreScript(this, &begin_script, v, "camera_set_begin_script"); }
void CCamera::SetEndScript(const RValue* v) { StoreScript(this, &end_script, v, "camera_set_end_script"); }
void CCamera::SetUpdateScript(const RValue* v) { StoreScript(this, &update_script, v, "camera_set_update_script"); }

// Holds the event object at the camera's id while a script runs.
class EventObjectScope {
 public:
  explicit EventObjectScope(int32_t id) : saved_(Event_Current().object_index) { Event_Current().object_index = id; }
  ~EventObjectScope() { Event_Current().object_index = saved_; }
  EventObjectScope(const EventObjectScope&) = delete;
  EventObjectScope& operator=(const EventObjectScope&) = delete;

 private:
  int32_t saved_;
};

// The result tells whether a script is set, not whether it ran: without a script instance it is
// still true, and Update then does not follow the target. The script may delete this camera, so
// nothing after the call reads a member.
bool CCamera::RunScript(const RValue* value) {
  if (value == nullptr || value->kind == VALUE_UNDEFINED) return false;
  EventObjectScope scope(id);
  CScriptObject* self = g_CameraManager.ScriptInstance();
  if (value->kind == VALUE_OBJECT) {
    if (IsMethod(value) && self != nullptr) {
      RValue result;
      RValue_SetUndefined(&result);
      JS_Call(self, self, &result, value->pObj, 0, nullptr);
      RValue_Free(&result);
    }
    return true;
  }
  const int32_t index = ZZGetInt32(value, 0);
  if (index == -1) return false;
  if (self != nullptr) {
    RValue result;
    RValue_SetUndefined(&result);
    Script_Perform(index, self, self, 0, &result, nullptr);
    RValue_Free(&result);
  }
  return true;
}

float Camera_FollowAxis(float pos, float size, float border, float speed, float inst, float room_size,
                        bool has_room) {
  float n;
  // When the two borders leave no free zone the target is centred: size 640, border 320 and target
  // 500 give 180. Otherwise the view moves just enough to keep the border: position 0, border 100
  // and target 600 give 60.
  if (2 * border >= size) {
    n = inst - size * 0.5f;
  } else if (pos > inst - border) {
    n = inst - border;
  } else if (inst + border > pos + size) {
    n = inst + border - size;
  } else {
    n = pos;
  }
  if (n < 0) n = 0;
  // Runs after the clamp to 0, so in a room smaller than the view the far edge wins: room 500 and
  // size 640 give -140.
  if (has_room && size + n > room_size) n = room_size - size;
  // A negative speed means no limit. Being last, the limit can hold the view outside the room for
  // some steps: position -50 at speed 5 goes to -45, not 0.
  if (speed >= 0) {
    if (n < pos - speed) n = pos - speed;
    if (n > pos + speed) n = pos + speed;
  }
  return n;
}

// False means the camera was destroyed by its own script, and the caller must not touch it again.
bool CCamera::Update() {
  // The script may destroy the camera (camera_destroy of its own view's
  // camera); a camera of the manager is looked for again before it is read.
  const int32_t own_id = id;
  // Holds compares pointers and never reads the record, so it can be asked again after the camera
  // has been freed.
  const bool managed = g_CameraManager.Holds(this, own_id);
  if (RunScript(&update_script)) {
    if (managed && !g_CameraManager.Holds(this, own_id)) return false;
  } else {
    float px = 0.0f, py = 0.0f;
    if (View_FollowTarget(target, &px, &py)) {
      const ViewRoom running = View_RunningRoom();
      const bool room = running.views != nullptr;
      const float rw = room ? static_cast<float>(running.width) : 0.0f;
      const float rh = room ? static_cast<float>(running.height) : 0.0f;
      const float nx = Camera_FollowAxis(view_x, view_width, border_x, speed_x, px, rw, room);
      const float ny = Camera_FollowAxis(view_y, view_height, border_y, speed_y, py, rh, room);
      view_x = nx;
      view_y = ny;
      const float cx = nx + view_width * 0.5f, cy = ny + view_height * 0.5f;
      if (projection.m[11] == 0) {
        Build2DView(cx, cy);
      } else {
        Build3DView(cx, cy);
      }
    }
  }
  // Following has already rebuilt and cleared the flag, so this serves a camera whose script left
  // it dirty or that has no target to follow.
  if (dirty != 0) RebuildFromView();
  return true;
}

void CCamera::Apply() {
  if (dirty != 0) RebuildFromView();
  // Uses the projection without the flip and comes before the device test, so the view area is
  // right even with no device.
  GR_D3D_SetViewAreaFromMatrices(view, projection, &inverse_view, &inverse_view_projection);
  Matrix flip;
  Identity(&flip);
  // Negates y after projection in the drawn copy only; the stored matrices stay unflipped.
  flip.m[5] = -1.0f;
  Matrix drawn;
  Matrix_Multiply(&drawn, projection, flip);
  if (!Graphics::HasDevice()) return;
  // Drawing queued under the old matrices has to go out before they change. The world matrix is
  // read back and set again unchanged.
  Graphics::Flush();
  float world[16];
  Graphics::GetMatrix(2, world);
  Graphics::SetMatrices(world, view.m, drawn.m);
  GR_MarkTransformChanged();
}

// The order and the 4-byte fields are a contract with Deserialise and kSavedCameraBytes: 112
// values, 448 bytes. A new field has to change all three.
void CCamera::Serialise(IBuffer* b) const {
  WriteS32(b, id);
  for (const Matrix* m : {&projection, &view, &view_projection, &inverse_projection, &inverse_view,
                          &inverse_view_projection})
    for (float f : m->m) WriteF32(b, f);
  for (float f : {view_x, view_y, view_width, view_height, speed_x, speed_y, border_x, border_y, angle})
    WriteF32(b, f);
  WriteS32(b, target);
  WriteS32(b, ScriptIndexForSave(&begin_script));
  WriteS32(b, ScriptIndexForSave(&end_script));
  WriteS32(b, ScriptIndexForSave(&update_script));
  WriteS32(b, is_2d);
  WriteS32(b, dirty);
}

// Needs an initialised camera, because the old scripts are released first. The length is not
// checked here; ParseSaved does that beforehand. Products and inverses are taken as saved, not
// recomputed.
void CCamera::Deserialise(IBuffer* b) {
  id = ReadS32(b);
  for (Matrix* m : {&projection, &view, &view_projection, &inverse_projection, &inverse_view,
                    &inverse_view_projection})
    for (float& f : m->m) f = ReadF32(b);
  for (float* f : {&view_x, &view_y, &view_width, &view_height, &speed_x, &speed_y, &border_x, &border_y, &angle})
    *f = ReadF32(b);
  target = ReadS32(b);
  for (RValue* s : {&begin_script, &end_script, &update_script}) {
    ReleaseScript(s);
    RValue_SetReal(s, ReadS32(b));
  }
  RValue r;
  RValue_SetReal(&r, ReadS32(b));
  is_2d = ZZGetBool(&r, 0) ? 1 : 0;
  RValue_SetReal(&r, ReadS32(b));
  dirty = ZZGetBool(&r, 0) ? 1 : 0;
  // These two are not in the record, so EndRoom does not destroy a loaded camera as room-owned.
  room_owned = keep = 0;
}
