// A room's views as the renderer's views and cameras read them, and what they
// take from the world above them: the running room's view slots and size, the
// position of the object or instance a view follows, and the instance camera
// scripts run as. The world fills the interface at start-up
// (engine/layer_hooks.cpp); until then there is no running room and nothing
// to follow.
#pragma once

#include <cstdint>

class CScriptObject;

// The view slots of a room.
constexpr int32_t kRoomViewSlots = 8;

// One view of a room.
struct CView {
  bool visible = false;
  float xview = 0.0f;
  float yview = 0.0f;
  float wview = 640.0f;
  float hview = 480.0f;
  int32_t xport = 0;
  int32_t yport = 0;
  int32_t wport = 640;
  int32_t hport = 480;
  float angle = 0.0f;
  int32_t hborder = 32;
  int32_t vborder = 32;
  int32_t hspeed = -1;
  int32_t vspeed = -1;
  int32_t object_index = -1;  // the object or instance the view follows
  int32_t surface_id = -1;    // carried by the saved game only
  int32_t camera_id = -1;     // -1 none
};

// The running room as the views see it.
struct ViewRoom {
  CView* views = nullptr;  // kRoomViewSlots of them; null: no running room
  int32_t width = 0;
  int32_t height = 0;
  bool views_enabled = false;
};

struct ViewWorld {
  ViewRoom (*running_room)() = nullptr;
  // The followed object's first live instance or the instance of that id,
  // its box brought up to date: the floor of its x and y. False: none.
  bool (*follow_target)(int32_t target, float* x, float* y) = nullptr;
  // A new instance of the engine's internal object at (0, 0), id 0, kept
  // alive for the scripts; and its release.
  CScriptObject* (*new_script_instance)() = nullptr;
  void (*release_script_instance)(CScriptObject* instance) = nullptr;
};

void View_SetWorld(const ViewWorld& world);

ViewRoom View_RunningRoom();
bool View_FollowTarget(int32_t target, float* x, float* y);
CScriptObject* View_NewScriptInstance();
void View_ReleaseScriptInstance(CScriptObject* instance);
