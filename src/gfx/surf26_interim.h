// Temporary: the least of the camera manager the surface stack calls, until
// the camera manager's branch is merged (then this file and
// surf26_interim.cpp go away and camera_manager.h is used).
#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "gfx/cameras.h"

class CameraManager {
 public:
  CCamera* CreateCamera();
  void DestroyCamera(int32_t id);
  void DestroyAll();
  CCamera* GetCamera(int32_t id);
  CCamera* SetActiveCamera(int32_t id);
  CCamera* GetActiveCamera() { return active_; }

 private:
  std::map<int32_t, std::unique_ptr<CCamera>> cameras_;
  CCamera* active_ = nullptr;
};

extern CameraManager g_CameraManager;
extern int32_t Camera_DefaultID;
void Camera_SetViewArea(float x, float y, float w, float h, float angle);
void Camera_SetViewAreaWith(float x, float y, float w, float h, float angle, CCamera* camera);
