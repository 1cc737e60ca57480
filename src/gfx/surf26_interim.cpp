// Temporary: see surf26_interim.h.
#include "gfx/surf26_interim.h"

#include "gfx/surfaces.h"
#include "gfx/view_area.h"

CameraManager g_CameraManager;
int32_t Camera_DefaultID = -1;

CCamera* CameraManager::CreateCamera() {
  // Takes the lowest id not in use: with cameras 0 and 2 present the new one gets 1, so a
  // destroyed camera's id can come back.
  int32_t id = 0;
  while (cameras_.count(id) != 0) ++id;
  auto camera = std::make_unique<CCamera>();
  camera->Init();
  camera->id = id;
  CCamera* out = camera.get();
  cameras_[id] = std::move(camera);
  return out;
}

void CameraManager::DestroyCamera(int32_t id) {
  auto it = cameras_.find(id);
  if (it == cameras_.end()) return;
  // Has to run before the id is free again: a later camera with the same id would otherwise be
  // taken for the one a surface stack entry saved.
  GR_Surface_ForgetCamera(id);
  if (active_ == it->second.get()) active_ = nullptr;
  it->second->Free();
  cameras_.erase(it);
}

void CameraManager::DestroyAll() {
  for (auto& [id, camera] : cameras_) camera->Free();
  cameras_.clear();
  active_ = nullptr;
}

CCamera* CameraManager::GetCamera(int32_t id) {
  auto it = cameras_.find(id);
  return it == cameras_.end() ? nullptr : it->second.get();
}

CCamera* CameraManager::SetActiveCamera(int32_t id) {
  active_ = GetCamera(id);
  return active_;
}

void Camera_SetViewAreaWith(float x, float y, float w, float h, float angle, CCamera* camera) {
  if (camera == nullptr) return;
  camera->view_x = x;
  camera->view_y = y;
  camera->view_width = w;
  camera->view_height = h;
  camera->angle = angle;
  // Build2DView is given the centre of the area: x 100 and w 640 make 420.
  camera->Build2DView(x + w * 0.5f, y + h * 0.5f);
  camera->Apply();
}

void Camera_SetViewArea(float x, float y, float w, float h, float angle) {
  CCamera* active = g_CameraManager.GetActiveCamera();
  // Kept as an id, with -1 for no active camera; ids start at 0, so looking up -1 finds nothing
  // and leaves no camera active.
  const int32_t active_id = active != nullptr ? active->id : -1;
  Camera_SetViewAreaWith(x, y, w, h, angle, g_CameraManager.GetCamera(Camera_DefaultID));
  g_CameraManager.SetActiveCamera(active_id);
}
