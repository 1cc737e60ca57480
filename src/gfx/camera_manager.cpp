#include "gfx/camera_manager.h"

#include <algorithm>
#include <cmath>

#include "debug/debug_overlay.h"
#include "gfx/surfaces.h"
#include "gfx/textured_quads.h"
#include "gfx/view_area.h"
#include "value/arg_getters.h"
#include "value/buffer.h"
#include "vm/compare_epsilon.h"
#include "gfx/view_world.h"

CameraManager g_CameraManager;
int32_t Camera_DefaultID = -1;

namespace {

// Bytes of one saved camera record: id, six matrices, nine floats, the
// target, three script indices and two flags, 4 bytes each.
constexpr int64_t kSavedCameraBytes = 4 * (1 + 6 * 16 + 9 + 1 + 3 + 2);

CCamera* NewCamera() {
  CCamera* camera = new CCamera{};
  camera->Init();
  return camera;
}

int64_t Remaining(const IBuffer* buffer) {
  const int64_t size = static_cast<int64_t>(buffer->Size());
  const int64_t at = static_cast<int64_t>(buffer->Tell());
  return at < size ? size - at : 0;
}

bool ReadSavedS32(IBuffer* buffer, int32_t* out) {
  if (Remaining(buffer) < 4) return false;
  RValue r;
  RValue_SetReal(&r, 0);
  buffer->Read(BUFFER_TYPE_S32, &r);
  *out = ZZGetInt32(&r, 0);
  return true;
}

// The camera state cache: the transforms of the last 16 view rectangles a
// 2-D camera was given, each stamped with the frame in which it was last
// used (-1: empty). A rectangle asked for again within the game's epsilon
// takes its transforms from here instead of building them; a new one
// replaces an empty entry, else the least recently used. Lives for the run.
struct CameraStateCache {
  CCamera cameras[kCameraStateCacheSize];
  int32_t frame[kCameraStateCacheSize];
  bool ready = false;
};
CameraStateCache& StateCache() {
  static CameraStateCache c;
  if (!c.ready) {
    for (CCamera& camera : c.cameras) camera.Init();
    std::fill(std::begin(c.frame), std::end(c.frame), -1);
    c.ready = true;
  }
  return c;
}

bool Near(float a, float b, double epsilon) { return std::fabs(static_cast<double>(a) - b) <= epsilon; }

}  // namespace

// ---- Table ---------------------------------------------------------------------------

CameraManager::~CameraManager() {
  for (CCamera*& c : cameras_) {
    if (c != nullptr) FreeCamera(c);
    c = nullptr;
  }
}

void CameraManager::Init() {
  for (CCamera*& c : cameras_) {
    if (c != nullptr) FreeCamera(c);
  }
  cameras_.assign(1, nullptr);
  std::fill(std::begin(view_cameras_), std::end(view_cameras_), nullptr);
  active_ = nullptr;
  script_instance_ = nullptr;
  free_hint_ = 0;
  lookup_cache_ = -1;
  fallback_ = nullptr;
}

void CameraManager::FreeCamera(CCamera* camera) {
  camera->Free();
  delete camera;
}

int32_t CameraManager::TakeFreeSlot() {
  const int32_t capacity = Capacity();
  for (int32_t i = std::max(free_hint_, 0); i < capacity; ++i) {
    if (cameras_[static_cast<size_t>(i)] == nullptr) return i;
  }
  cameras_.resize(static_cast<size_t>(capacity) * 2, nullptr);
  return capacity;
}

CCamera* CameraManager::CreateCamera() {
  CCamera* camera = NewCamera();
  const int32_t slot = TakeFreeSlot();
  camera->id = slot;
  cameras_[static_cast<size_t>(slot)] = camera;
  lookup_cache_ = slot;
  return camera;
}

void CameraManager::AddCamera(CCamera* camera, int32_t index) {
  if (camera == nullptr || index < -1) return;
  if (index == -1) {
    const int32_t slot = TakeFreeSlot();
    camera->id = slot;
    cameras_[static_cast<size_t>(slot)] = camera;
    lookup_cache_ = slot;
    return;
  }
  const int32_t capacity = Capacity();
  if (index >= capacity) {
    int64_t grown = int64_t{capacity} * 2;
    if (grown <= index) grown = int64_t{index} + 16;
    cameras_.resize(static_cast<size_t>(grown), nullptr);
  } else if (cameras_[static_cast<size_t>(index)] != nullptr) {
    DestroyCamera(cameras_[static_cast<size_t>(index)]->id);
    // A camera whose id differs from its slot cannot be found by id; free
    // whatever still sits there.
    if (CCamera* left = cameras_[static_cast<size_t>(index)]) {
      if (left == active_) active_ = nullptr;
      if (left == fallback_) fallback_ = nullptr;
      FreeCamera(left);
    }
  }
  camera->id = index;
  cameras_[static_cast<size_t>(index)] = camera;
}

CCamera* CameraManager::GetCamera(int32_t id) {
  if (lookup_cache_ >= 0 && lookup_cache_ < Capacity()) {
    CCamera* c = cameras_[static_cast<size_t>(lookup_cache_)];
    if (c != nullptr && c->id == id) return c;
  }
  for (CCamera* c : view_cameras_) {
    if (c != nullptr && c->id == id) return c;
  }
  if (id == -1) return nullptr;
  for (int32_t i = 0; i < Capacity(); ++i) {
    CCamera* c = cameras_[static_cast<size_t>(i)];
    if (c != nullptr && c->id == id) {
      lookup_cache_ = i;
      return c;
    }
  }
  return nullptr;
}

bool CameraManager::Holds(const CCamera* camera, int32_t id) const {
  if (camera == nullptr || id < 0 || id >= Capacity()) return false;
  return cameras_[static_cast<size_t>(id)] == camera;
}

int32_t CameraManager::FindIndex(int32_t id) {
  if (id == -1) return -1;
  if (lookup_cache_ >= 0 && lookup_cache_ < Capacity()) {
    CCamera* c = cameras_[static_cast<size_t>(lookup_cache_)];
    if (c != nullptr && c->id == id) return lookup_cache_;
  }
  for (int32_t i = 0; i < Capacity(); ++i) {
    CCamera* c = cameras_[static_cast<size_t>(i)];
    if (c != nullptr && c->id == id) {
      lookup_cache_ = i;
      return i;
    }
  }
  return -1;
}

void CameraManager::DestroyCamera(int32_t id) {
  const int32_t slot = FindIndex(id);
  if (slot < 0) return;
  CCamera* camera = cameras_[static_cast<size_t>(slot)];
  if (camera == active_) {
    active_ = nullptr;
    GR_SetActiveCameraIs2D(true);
  }
  if (camera == fallback_) fallback_ = nullptr;
  // A saved render-target entry that would restore this camera restores none.
  GR_Surface_ForgetCamera(id);
  for (CCamera*& v : view_cameras_) {
    if (v == camera) v = nullptr;
  }
  FreeCamera(camera);
  cameras_[static_cast<size_t>(slot)] = nullptr;
  if (lookup_cache_ == slot) lookup_cache_ = -1;
  UpdateViewCameras();
}

void CameraManager::FreeCameras() {
  for (CCamera*& c : cameras_) {
    if (c != nullptr) FreeCamera(c);
    c = nullptr;
  }
  std::fill(std::begin(view_cameras_), std::end(view_cameras_), nullptr);
  active_ = nullptr;
  fallback_ = nullptr;
  lookup_cache_ = -1;
}

void CameraManager::DestroyAll() {
  FreeCameras();
  View_ReleaseScriptInstance(script_instance_);
  script_instance_ = nullptr;
}

CCamera* CameraManager::SetActiveCamera(int32_t id) {
  active_ = GetCamera(id);
  // Tiled drawing draws a single copy through a camera that is not flat.
  GR_SetActiveCameraIs2D(active_ == nullptr || active_->Is2D());
  return active_;
}

CCamera* CameraManager::GetDefaultCamera() {
  if (fallback_ == nullptr) fallback_ = CreateCamera();
  return fallback_;
}

// ---- Rooms ---------------------------------------------------------------------------

void CameraManager::UpdateViewCameras() {
  const ViewRoom room = View_RunningRoom();
  if (room.views == nullptr) return;
  const int32_t slot = FindIndex(Camera_DefaultID);
  view_cameras_[0] = slot >= 0 ? cameras_[static_cast<size_t>(slot)] : nullptr;
  for (int32_t v = 0; v < kRoomViewSlots; ++v) {
    const int32_t id = room.views[v].camera_id;
    CCamera* found = nullptr;
    if (id != -1) {
      const int32_t at = FindIndex(id);
      found = at >= 0 ? cameras_[static_cast<size_t>(at)] : nullptr;
    }
    view_cameras_[v + 1] = found;
  }
}

void CameraManager::StartRoom() {
  if (script_instance_ == nullptr) {
    // Camera scripts run as the engine's internal object at (0, 0), id 0.
    script_instance_ = View_NewScriptInstance();
  }
  UpdateViewCameras();
}

void CameraManager::EndRoom() {
  View_ReleaseScriptInstance(script_instance_);
  script_instance_ = nullptr;
  for (int32_t i = std::max(free_hint_, 0); i < Capacity(); ++i) {
    CCamera* c = cameras_[static_cast<size_t>(i)];
    if (c != nullptr && c->room_owned != 0 && c->keep == 0) DestroyCamera(c->id);
  }
  std::fill(std::begin(view_cameras_), std::end(view_cameras_), nullptr);
}

CCamera* CameraManager::CreateFromRoomView(const CView* view) {
  if (view == nullptr) return nullptr;
  CCamera* c = CreateCamera();
  c->view_x = view->xview;
  c->view_y = view->yview;
  c->view_width = view->wview;
  c->view_height = view->hview;
  c->border_x = static_cast<float>(view->hborder);
  c->border_y = static_cast<float>(view->vborder);
  c->speed_x = static_cast<float>(view->hspeed);
  c->speed_y = static_cast<float>(view->vspeed);
  c->angle = 0.0f;
  c->target = view->object_index;
  c->Build2DView(c->view_x + c->view_width * 0.5f, c->view_y + c->view_height * 0.5f);
  return c;
}

CCamera* CameraManager::CloneCamera(int32_t id) {
  CCamera* source = GetCamera(id);
  if (source == nullptr) return nullptr;
  CCamera* c = CreateCamera();
  // The new camera may have grown the table; the source pointer stays valid
  // (the table holds pointers).
  c->view_x = source->view_x;
  c->view_y = source->view_y;
  c->view_width = source->view_width;
  c->view_height = source->view_height;
  c->speed_x = source->speed_x;
  c->speed_y = source->speed_y;
  c->border_x = source->border_x;
  c->border_y = source->border_y;
  c->angle = source->angle;
  c->target = source->target;
  c->SetBeginScript(&source->begin_script);
  c->SetEndScript(&source->end_script);
  c->SetUpdateScript(&source->update_script);
  c->SetViewMat(source->view);
  c->SetProjMat(source->projection);
  c->room_owned = 1;
  c->keep = source->keep;
  return c;
}

// ---- Saved games ---------------------------------------------------------------------

void CameraManager::Serialise(IBuffer* buffer) const {
  // Empty slots after the last camera are not written: a load places every
  // camera at its id and grows the table as it needs, so they carry nothing
  // (and a game without cameras saves a count of 0).
  int32_t count = Capacity();
  while (count > 0 && cameras_[static_cast<size_t>(count - 1)] == nullptr) --count;
  buffer->WriteNumber(BUFFER_TYPE_S32, count);
  for (int32_t i = 0; i < count; ++i) {
    const CCamera* c = cameras_[static_cast<size_t>(i)];
    buffer->WriteNumber(BUFFER_TYPE_S32, c != nullptr ? 1 : 0);
    if (c != nullptr) c->Serialise(buffer);
  }
}

void CameraManager::FreeParsed(std::vector<CCamera*>* cameras) {
  for (CCamera* c : *cameras) {
    c->Free();
    delete c;
  }
  cameras->clear();
}

bool CameraManager::ParseSaved(IBuffer* buffer, std::vector<CCamera*>* out) {
  out->clear();
  int32_t count = 0;
  // Every slot takes at least its 4-byte presence flag.
  if (!ReadSavedS32(buffer, &count) || count < 0 || count > Remaining(buffer) / 4) return false;
  std::vector<bool> taken(static_cast<size_t>(count), false);
  for (int32_t i = 0; i < count; ++i) {
    int32_t present = 0;
    if (!ReadSavedS32(buffer, &present)) {
      FreeParsed(out);
      return false;
    }
    RValue flag;
    RValue_SetReal(&flag, present);
    if (!ZZGetBool(&flag, 0)) continue;
    if (Remaining(buffer) < kSavedCameraBytes) {
      FreeParsed(out);
      return false;
    }
    CCamera* c = NewCamera();
    c->Deserialise(buffer);
    out->push_back(c);
    // A saved id names a slot of the saved table, once.
    if (c->id < 0 || c->id >= count || taken[static_cast<size_t>(c->id)]) {
      FreeParsed(out);
      return false;
    }
    taken[static_cast<size_t>(c->id)] = true;
  }
  return true;
}

void CameraManager::ApplySaved(std::vector<CCamera*>* cameras) {
  // The script instance stays: the running room goes on.
  FreeCameras();
  for (CCamera* c : *cameras) AddCamera(c, c->id);
  cameras->clear();
  UpdateViewCameras();
}

bool CameraManager::Deserialise(IBuffer* buffer) {
  std::vector<CCamera*> parsed;
  if (!ParseSaved(buffer, &parsed)) return false;
  ApplySaved(&parsed);
  return true;
}

// ---- View areas ----------------------------------------------------------------------

void Camera_SetViewAreaWith(float x, float y, float w, float h, float angle, CCamera* camera) {
  if (camera == nullptr) return;
  const auto take_rect = [&] {
    camera->view_x = x;
    camera->view_y = y;
    camera->view_width = w;
    camera->view_height = h;
    camera->angle = angle;
  };
  if (!camera->Is2D()) {
    // A perspective camera keeps its kind of view; the cache holds 2-D
    // states only.
    take_rect();
    camera->Build3DView(x + w * 0.5f, y + h * 0.5f);
    camera->Apply();
    GR_ViewArea = ViewAreaRect{x, y, w, h, angle};
    GR_SetCullRect(x, y, w, h, angle);
    return;
  }
  CameraStateCache& cache = StateCache();
  const double epsilon = vm::Compare_Epsilon();
  const int32_t now = DebugOverlay_FrameNumber();
  for (int32_t i = 0; i < kCameraStateCacheSize; ++i) {
    const CCamera& c = cache.cameras[i];
    if (cache.frame[i] < 0 || !Near(c.view_x, x, epsilon) || !Near(c.view_y, y, epsilon) ||
        !Near(c.view_width, w, epsilon) || !Near(c.view_height, h, epsilon) || !Near(c.angle, angle, epsilon))
      continue;
    cache.frame[i] = now;
    CCamera::CopyTransforms(camera, &c);
    camera->dirty = 0;
    camera->UpdateIs2D();
    camera->Apply();
    return;
  }
  take_rect();
  camera->Build2DView(x + w * 0.5f, y + h * 0.5f);
  camera->Apply();
  // The first empty entry, else the one used longest ago (the earliest on a tie).
  int32_t slot = 0;
  for (int32_t i = 0; i < kCameraStateCacheSize; ++i) {
    if (cache.frame[i] < 0) {
      slot = i;
      break;
    }
    if (cache.frame[i] < cache.frame[slot]) slot = i;
  }
  cache.frame[slot] = now;
  CCamera::CopyTransforms(&cache.cameras[slot], camera);
}

const CCamera* Camera_StateCacheCamera(int32_t entry) {
  if (entry < 0 || entry >= kCameraStateCacheSize) return nullptr;
  return &StateCache().cameras[entry];
}

int32_t Camera_StateCacheFrame(int32_t entry) {
  if (entry < 0 || entry >= kCameraStateCacheSize) return -1;
  return StateCache().frame[entry];
}

void CameraManager_Reset() {
  g_CameraManager.DestroyAll();
  g_CameraManager.Init();
  Camera_DefaultID = -1;
  CameraStateCache& cache = StateCache();
  for (int32_t i = 0; i < kCameraStateCacheSize; ++i) {
    cache.cameras[i].Free();
    cache.cameras[i].Init();
    cache.frame[i] = -1;
  }
}
