// The instances, object definitions and the running room, as far as the
// variable operations and the interpreter reach into them.
// stand-in: the instance store, object definitions, rooms, events, collision
// and motion are not built yet. What is here is the least the variable access
// needs: an instance with its id, object, flags and position; object
// definitions with parent links and instance lists; the running room's active
// list; the relink and activation queues; and a target iterator. Everything
// is plain state owned by instance_stand_in.cpp and reset by
// World_StandInReset. The instance-id table (world/instance_id_table.h) and
// the with-iteration list (world/with_list.h) are the real ones.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "value/script_object.h"
#include "vm/instances.h"
#include "world/instance_id_table.h"
#include "world/path_timeline_state.h"
#include "world/pending_instance_work.h"
#include "world/room.h"
#include "world/with_list.h"

class CInstance;
class CPhysicsObject;

// Instance flag bits.
enum : uint32_t {
  INSTANCE_FLAG_DEAD = 0x1,
  INSTANCE_FLAG_DEACTIVATED = 0x2,
  INSTANCE_FLAG_BBOX_DIRTY = 0x08,
  INSTANCE_FLAG_VISIBLE = 0x10,
  INSTANCE_FLAG_SOLID = 0x20,
  INSTANCE_FLAG_PERSISTENT = 0x40,
  INSTANCE_FLAG_CLEANED_UP = 0x80,
  INSTANCE_FLAG_ON_LAYER = 0x400,
  INSTANCE_FLAG_TIMELINE_RUNNING = 0x800,
  INSTANCE_FLAG_TIMELINE_LOOP = 0x1000,
  INSTANCE_FLAG_PLAIN_DRAW = 0x4000,
  INSTANCE_FLAG_IN_COLLISION_TREE = 0x8000,
  INSTANCE_FLAG_SEQUENCE_DRIVEN = 0x20000,
  INSTANCE_FLAG_SEQUENCE_DRAWN = 0x1000000,
  INSTANCE_FLAG_IN_DEACTIVATED_LIST = 0x80000,
  INSTANCE_FLAG_DESTROY_PENDING = 0x100000,
  INSTANCE_FLAG_MANAGED = 0x200000,
};
// Instances carrying any of these are skipped by first-instance lookups.
constexpr uint32_t INSTANCE_FLAGS_SKIP =
    INSTANCE_FLAG_DEAD | INSTANCE_FLAG_DEACTIVATED | INSTANCE_FLAG_DESTROY_PENDING;

// Object definition flag bits.
enum : uint8_t {
  OBJECTDEF_FLAG_MANAGED = 0x80,
};

// One node of an object's instance list.
struct CInstanceNode {
  CInstanceNode* next = nullptr;
  CInstance* instance = nullptr;
};

struct CObjectDef {
  const char* name = nullptr;  // not owned
  CObjectDef* parent = nullptr;
  uint8_t flags = 0;
  int32_t index = -1;
  // Instances of this object and of its child objects.
  CInstanceNode* instances = nullptr;
};

class CInstance : public CScriptObject {
 public:
  // An instance of `object` (may be null) with the given id; object kind 1.
  CInstance(int32_t id, CObjectDef* object);
  // Leaves the with-iteration list and the instance-id table.
  ~CInstance() override;

  int32_t m_id = 0;
  int32_t m_objectIndex = -1;
  CObjectDef* m_pObject = nullptr;
  uint32_t m_instanceFlags = 0;
  float x = 0.0f;
  float y = 0.0f;

  // ---- Motion, alarms, image, bounding box, path, layer and physics state --
  // (read and written by the instance built-in variables; the operations are
  // defined in world/instance_motion.cpp, instance_image.cpp and
  // instance_path_timeline.cpp). Positions, speeds, angles, scales, alpha,
  // image index and speed, depth and the box are 32-bit floats.
  float xprevious = 0.0f;
  float yprevious = 0.0f;
  float xstart = 0.0f;
  float ystart = 0.0f;
  float direction = 0.0f;  // degrees, 0 <= direction < 360 after a write
  float speed = 0.0f;
  float friction = 0.0f;
  float gravity_direction = 270.0f;
  float gravity = 0.0f;
  float hspeed = 0.0f;
  float vspeed = 0.0f;
  float bbox_left = 0.0f;  // valid while INSTANCE_FLAG_BBOX_DIRTY is clear
  float bbox_top = 0.0f;
  float bbox_right = 0.0f;
  float bbox_bottom = 0.0f;
  static constexpr int32_t kAlarmCount = 12;
  int32_t alarm[kAlarmCount] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};  // -1 idle
  int32_t sprite_index = -1;
  int32_t mask_index = -1;  // -1: the sprite's own mask
  float image_index = 0.0f;
  float image_speed = 1.0f;
  float image_xscale = 1.0f;
  float image_yscale = 1.0f;
  float image_angle = 0.0f;
  float image_alpha = 1.0f;
  uint32_t image_blend = 0xFFFFFF;  // BGR
  float depth = 0.0f;
  int32_t m_layerID = -1;  // -1: none
  // stand-in: owned by the physics world (world/physics_stand_in.h); null
  // when physics is off for the instance.
  CPhysicsObject* m_pPhysicsObject = nullptr;
  // Created by the first path or timeline write; null until then.
  std::unique_ptr<PathTimelineState> m_pPathTimeline;
  // The struct of the sequence instance that drives this instance, or null.
  CScriptObject* m_pSequenceInstance = nullptr;

  // Position: nothing when unchanged; else marks the box dirty.
  void SetPosition(float new_x, float new_y);
  // hspeed, vspeed from direction and speed (each snapped to an integer
  // within 1e-4); marks the box dirty.
  void ComputeHSpeedVSpeed();
  // direction (0 .. 360) and speed from hspeed and vspeed; marks the box dirty.
  void ComputeSpeedAndDirection();
  // Enlists the instance (once) for the collision updates its object and
  // flags ask for.
  void MarkBBoxDirty();
  // Takes the instance out of the collision tree and both update lists.
  void RemoveFromCollisionTree();
  void SetSpriteIndex(int32_t index);
  float GetImageIndex() const;
  float GetImageNumber() const;
  // One frame's advance of the image (world/instance_animation.cpp); fires
  // Animation End (7, 7) when the image wraps.
  void AdvanceAnimation();
  void UpdatePlainDrawFlag();
  // The path and timeline record, created when missing.
  PathTimelineState* PathTimeline();
  void SetPathPosition(float value);          // clamped to 0 .. 1
  void SetPathPositionPrevious(float value);  // clamped to 0 .. 1
  void SetPathSpeed(float value);
  void SetPathScale(float value);
  void SetPathOrientation(float value);
  void SetPathEndAction(int32_t value);
  void SetTimelineIndex(int32_t value);
  void SetTimelinePosition(float value);
  void SetTimelineSpeed(float value);
  // The links of the room instance list (world/instance_list.h) that holds
  // the instance.
  CInstance* m_pNext = nullptr;
  CInstance* m_pPrev = nullptr;
  // The with-iteration link (world/with_list.h); points to itself outside
  // the list.
  WithLink m_withLink;
};


// ---- Tables ----------------------------------------------------------------

// Enters an object definition under its index (grows the table).
void Object_Register(CObjectDef* object);
CObjectDef* Object_FindByIndex(int32_t index);
// The object's name, "<undefined>" when the index names no object.
const char* Object_GetName(int32_t index);
// True when the object or one of its ancestors has the index.
bool Object_IsA(const CObjectDef* object, int32_t index);

// The instance-id table: Instance_Register, Instance_Unregister and
// Instance_FindByID are in world/instance_id_table.h.

// Appends a node for the instance to the object's instance list. The nodes
// are owned by the stand-in and freed by World_StandInReset.
void Object_AddInstance(CObjectDef* object, CInstance* instance);

// ---- Targets -------------------------------------------------------------------

// The target iterator is the interpreter's (vm/instances.h: InstanceIterator);
// the world gathers the instances of the targets it owns: -3 all, an object
// index, an instance id (100000 and up). See
// VmInstanceServices::collect_targets.
void World_CollectTargets(int32_t target, bool include_deactivated, std::vector<CScriptObject*>* found);

// Forgets the running room (Run_Room := null), the tables and the
// queues (PendingWork_Reset); frees the list nodes.
// Instances and object definitions belong to whoever made them.
void World_StandInReset();
