// The camera manager: owns and numbers every camera of the running game,
// keeps the active camera (the one drawing now), the default camera, the
// cameras of the running room's views and the instance in whose name camera
// scripts run.
//
// Every camera in the table has id = its slot. A freed slot is free again,
// but a search for a free slot starts at the free-slot hint: the cameras of
// the room assets, made while the data file is read, sit below it and are
// never displaced.
#pragma once

#include <cstdint>
#include <vector>

#include "gfx/cameras.h"

class IBuffer;
class CScriptObject;
struct CView;

class CameraManager {
 public:
  static constexpr int32_t kViewCameraSlots = 9;  // 0: default, 1..8: room views 0..7

  CameraManager() { Init(); }
  ~CameraManager();
  CameraManager(const CameraManager&) = delete;
  CameraManager& operator=(const CameraManager&) = delete;

  // The initial table: one empty slot, hint 0, no cache, nothing active.
  // Cameras still held are freed first.
  void Init();

  // A new camera in the first free slot (from the hint on); its id is the slot.
  CCamera* CreateCamera();
  // Stores an existing camera (allocated with new) at slot `index`, or the
  // first free slot for -1; a camera already there is destroyed first. The
  // manager owns it afterwards. A null camera or an index below -1 does nothing.
  void AddCamera(CCamera* camera, int32_t index);
  void DestroyCamera(int32_t id);
  // Frees every camera; the hint and Camera_DefaultID stay.
  void DestroyAll();

  CCamera* GetCamera(int32_t id);
  int32_t FindIndex(int32_t id);
  // Whether this camera record sits in the table under that id (the lookup
  // cache untouched).
  bool Holds(const CCamera* camera, int32_t id) const;
  // Makes the camera of that id active (null and none active when absent).
  CCamera* SetActiveCamera(int32_t id);
  CCamera* GetActiveCamera() const { return active_; }
  // The fallback camera, made on first use.
  CCamera* GetDefaultCamera();

  // Fills the view-camera slots from Camera_DefaultID and the running room's
  // views (only with a running room).
  void UpdateViewCameras();
  // Room start and end (games whose views draw through cameras).
  void StartRoom();
  void EndRoom();

  // A camera for a room asset's view definition (null for null).
  CCamera* CreateFromRoomView(const CView* view);
  // A room-owned copy of camera `id` (null when absent).
  CCamera* CloneCamera(int32_t id);

  // The saved-game form: the slot count (up to the last camera), then per
  // slot a presence flag and the camera record.
  void Serialise(IBuffer* buffer) const;
  // Reads the saved form into `out` (cameras allocated with new, none
  // applied); false, with nothing kept, when the record is malformed:
  // a negative or oversized count, a saved id outside the saved capacity or
  // a duplicate, or a truncated record.
  static bool ParseSaved(IBuffer* buffer, std::vector<CCamera*>* out);
  // Frees every camera (the script instance stays), then takes the parsed
  // cameras at their saved ids.
  void ApplySaved(std::vector<CCamera*>* cameras);
  // ParseSaved then ApplySaved; false (the table unchanged) on a bad record.
  bool Deserialise(IBuffer* buffer);
  // Frees parsed cameras that are not going to be applied.
  static void FreeParsed(std::vector<CCamera*>* cameras);

  int32_t Capacity() const { return static_cast<int32_t>(cameras_.size()); }
  int32_t FreeSlotHint() const { return free_hint_; }
  void SetFreeSlotHint(int32_t hint) { free_hint_ = hint < 0 ? 0 : hint; }
  int32_t LookupCache() const { return lookup_cache_; }
  CCamera* ViewCamera(int32_t slot) const {
    return slot >= 0 && slot < kViewCameraSlots ? view_cameras_[slot] : nullptr;
  }
  CScriptObject* ScriptInstance() const { return script_instance_; }
  CCamera* FallbackCamera() const { return fallback_; }

 private:
  int32_t TakeFreeSlot();
  void FreeCameras();
  void FreeCamera(CCamera* camera);

  CCamera* active_ = nullptr;
  CScriptObject* script_instance_ = nullptr;
  std::vector<CCamera*> cameras_;
  CCamera* view_cameras_[kViewCameraSlots] = {};
  int32_t free_hint_ = 0;
  int32_t lookup_cache_ = -1;
  CCamera* fallback_ = nullptr;
};

extern CameraManager g_CameraManager;
// The id of the default camera (camera_get_default / camera_set_default), -1 none.
extern int32_t Camera_DefaultID;

// Gives a camera the view of a room rectangle and applies it; nothing
// without a camera. A 2-D camera takes the transforms of a rectangle built
// before from the camera state cache (every side and the angle within the
// game's epsilon, math_set_epsilon) or builds them and enters them there; a
// 3-D camera builds a perspective view of the rectangle, which also becomes
// the view area and the culling rectangle. (The default camera's form is
// Camera_SetDefaultView, gfx/room_views.h.)
void Camera_SetViewAreaWith(float x, float y, float w, float h, float angle, CCamera* camera);

// The camera state cache, for tests: entry i's transforms and view
// rectangle, and the frame in which it was last used (-1: empty).
constexpr int32_t kCameraStateCacheSize = 16;
const CCamera* Camera_StateCacheCamera(int32_t entry);
int32_t Camera_StateCacheFrame(int32_t entry);

// Back to the process-start state: every camera freed, the table as new,
// Camera_DefaultID -1, the camera state cache emptied (tests, engine restart).
void CameraManager_Reset();
