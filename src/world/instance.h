// An instance of an object definition in the running room.
//
// Every value the scripts reach through the built-in instance variables lives
// in a native field here; variables the game's code creates live in the
// script-object slots of the CScriptObject base. An instance is a collected
// script object of object kind 1 whose prototype is the shared "[[Instance]]"
// prototype.
//
// Ownership:
// - Every instance is entered in the collector's object table when it is
//   constructed and leaves it when it is destroyed, whoever destroys it.
// - An instance the engine's creation paths make (Instance_New) belongs to
//   the collector once no room keeps it: while it is in a room the object
//   container keeps it alive and the OBJFLAG_OWNER_HELD flag keeps the sweep
//   away from it; when the room lets it go (Instance_LetGo) it leaves the
//   container and the collector releases it once nothing reaches it (a method
//   bound to it keeps it alive). Shutdown and world resets delete those
//   still in the id map directly.
// - Any other instance (constructed on the stack, with make_unique, ...)
//   belongs to the code that made it: it keeps OBJFLAG_OWNER_HELD all its
//   life, so neither the collector nor a reset ever frees it.
//
// Invariants:
// - An instance bound to an object (m_pObject non-null) is on that object's
//   direct list and on the all-instances list of the object and of each
//   ancestor exactly when it was bound with join lists, and leaves them when
//   it is unbound, rebound or destroyed. While an object change waits in the
//   relink queue it stays on the lists of m_pPreviousObject.
// - m_pNext / m_pPrev are the links of whichever room list (active or
//   deactivated) holds the instance; the room's list owns them.
// - The id map is not left by the destructor: whoever frees an instance of a
//   room takes it out of the map first (CInstance::RemoveFromIdMap).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "value/script_object.h"
#include "vm/instances.h"
#include "world/instance_id_table.h"
#include "world/object_def.h"
#include "world/path_timeline_state.h"
#include "world/pending_instance_work.h"
#include "world/room.h"
#include "world/shape_geometry.h"
#include "world/with_list.h"

class ConsoleBase;
class CCode;
class CInstance;
class CPhysicsObject;
class CSkeletonInstance;
class CSprite;
class ObjectContainerRemoveBatch;

// Instance flag bits (the one 32-bit flag word of every instance).
enum : uint32_t {
  INSTANCE_FLAG_DEAD = 0x1,                 // destroyed, waiting to be freed
  INSTANCE_FLAG_DEACTIVATED = 0x2,
  INSTANCE_FLAG_CREATED = 0x4,              // its Create event has run
  INSTANCE_FLAG_BBOX_DIRTY = 0x08,
  INSTANCE_FLAG_VISIBLE = 0x10,
  INSTANCE_FLAG_SOLID = 0x20,
  INSTANCE_FLAG_PERSISTENT = 0x40,
  INSTANCE_FLAG_DESTROYING = 0x80,          // Destroy / Clean Up have begun (run once)
  INSTANCE_FLAG_CLEANED_UP = INSTANCE_FLAG_DESTROYING,  // room destruction ran its Clean Up
  INSTANCE_FLAG_CARRIED = 0x100,            // carried persistent state; room start skips it once
  INSTANCE_FLAG_PRECISE = 0x200,            // precise shape test
  INSTANCE_FLAG_ON_LAYER = 0x400,
  INSTANCE_FLAG_TIMELINE_RUNNING = 0x800,
  INSTANCE_FLAG_TIMELINE_LOOP = 0x1000,
  INSTANCE_FLAG_OUTSIDE_ROOM = 0x2000,      // the Outside Room latch
  INSTANCE_FLAG_PLAIN_DRAW = 0x4000,
  INSTANCE_FLAG_IN_COLLISION_TREE = 0x8000,
  INSTANCE_FLAG_SEQUENCE_MADE = 0x10000,    // made for a sequence struct
  INSTANCE_FLAG_SEQUENCE_DRIVEN = 0x20000,  // in_sequence
  INSTANCE_FLAG_RELINK_QUEUED = 0x40000,    // waits in the object-change queue
  INSTANCE_FLAG_IN_DEACTIVATED_LIST = 0x80000,
  INSTANCE_FLAG_DESTROY_PENDING = 0x100000,  // deferred destruction (managed, rollback)
  INSTANCE_FLAG_MANAGED = 0x200000,
  INSTANCE_FLAG_DESTROY_EVENT_DEFERRED = 0x400000,  // run Destroy when the deferred destruction happens
  INSTANCE_FLAG_SEQUENCE_OWNED = 0x800000,
  INSTANCE_FLAG_SEQUENCE_DRAWN = 0x1000000,  // drawn_by_sequence
};
// Instances carrying any of these are skipped by first-instance lookups and
// by most event passes.
constexpr uint32_t INSTANCE_FLAGS_SKIP =
    INSTANCE_FLAG_DEAD | INSTANCE_FLAG_DEACTIVATED | INSTANCE_FLAG_DESTROY_PENDING;
// Flag word of a new instance.
constexpr uint32_t INSTANCE_FLAGS_INITIAL = INSTANCE_FLAG_SEQUENCE_DRAWN;

// The event pass stamp: a 64-bit counter that every event pass reads and
// increments (EventPass_Take) before visiting instances. An instance records
// the counter when it is constructed; a pass skips instances whose stamp is
// newer than the value it took, so instances created during a pass get no
// event from it.
int64_t EventPass_Current();
int64_t EventPass_Take();

// An instance's bounding box in room pixels. Without the whole-pixel option
// right and bottom are exclusive edges; with it they are the last pixels.
struct InstanceBBox {
  float left = 0.0f;
  float top = 0.0f;
  float right = 0.0f;
  float bottom = 0.0f;
};

// A node of the collision-check or dirty-bounds list: self-linked with no
// owning list while it is in none.
struct CInstanceListNode {
  CInstanceListNode() = default;
  CInstanceListNode(const CInstanceListNode&) = delete;
  CInstanceListNode& operator=(const CInstanceListNode&) = delete;
  CInstanceListNode* prev = this;
  CInstanceListNode* next = this;
  void* list = nullptr;
};

class CInstance : public CScriptObject {
 public:
  // An instance at (x, y) with an id, bound to object `object_index` (when
  // the index names an object; join_lists puts it on the object's instance
  // lists). Instances that only run engine code are made with id 0 at (0, 0)
  // and join_lists false.
  CInstance(float x, float y, int32_t id, int32_t object_index, bool join_lists);
  // An instance of `object` (may be null) with the given id at (0, 0), not
  // on the object's lists (a room's registration puts it there); flags and sprite
  // are not taken from the object.
  CInstance(int32_t id, CObjectDef* object);
  // Unless the collector already released its attachments: leaves the
  // pending queues, the collision lists, the with-iteration list, the id map
  // and the object's lists. Always: gives its object-table slot back (out of
  // the remembered sets and off the mark stack first) and frees the path and
  // timeline state.
  ~CInstance() override;

  // Records of this class come from the instance store (world/instance_store.h:
  // 64-byte aligned, in creation order); a derived class's from the heap.
  static void* operator new(std::size_t size);
  static void operator delete(void* p, std::size_t size) noexcept;

  // ---- The collector's operations ------------------------------------------
  // Base marking; when that newly marked the instance, the struct of the
  // sequence instance that drives it is queued too.
  bool Mark(uint32_t* bitmap, int32_t bitmapSize) override;
  // Frees the variables, then deletes the instance.
  void Release(bool keepMap) override;
  // The same with the deferred-release list (the collector's worker): by now
  // ReleaseAttachments has run on the main thread, so the destructor touches
  // nothing but the instance itself.
  void ReleaseDeferred(bool keepMap, GCDeferredList* list) override;
  // In the weak-reference slot (run by the sweep on the main thread): leaves
  // the pending queues, frees the physics object, leaves the collision lists,
  // its objects' instance lists, the with-iteration list and the id map, then
  // clears the weak references as the base does. Once.
  void ClearWeakRefs() override;
  void ReleaseAttachments() { ClearWeakRefs(); }
  // True once ReleaseAttachments has run.
  bool AttachmentsReleased() const { return m_attachmentsReleased; }
  // True for an instance the engine's creation paths made (Instance_New).
  bool CollectorOwned() const { return m_collectorOwned; }

  // ---- Object binding ------------------------------------------------------
  // Binds to an object definition and takes the object's defaults (mask,
  // depth, solid, visible, persistent, managed, sprite).
  void SetObjectIndex(int32_t object_index, bool join_lists);
  // The deferred part of an object change: leave the previous object's
  // lists, join the current object's (unless the deactivated list holds it).
  void RelinkObject();
  // Makes this instance a copy of another (see instance_copy).
  void CopyFrom(const CInstance& other, bool join_lists);

  // ---- Activation -----------------------------------------------------------
  void Activate();
  void Deactivate();
  void SetDeactivated(bool on);

  // ---- The id map -----------------------------------------------------------
  void AddToIdMap();
  void RemoveFromIdMap();
  void SetId(int32_t id, bool update_map);

  // ---- Alarms ---------------------------------------------------------------
  // The alarm of index 0 .. 11, else -1; SetAlarm stores for 0 .. 11 only.
  int32_t GetAlarm(int32_t index) const;
  void SetAlarm(int32_t index, int32_t value);

  // ---- Debug description (instance_dump.cpp) ------------------------------
  // One line per value to the console: each label padded to 23 characters,
  // "= " and the value (ids, indices and the blend as integers, the box's
  // edges as whole numbers, the rest as reals; the sprite's name after its
  // index); then the 12 alarms and every set variable of the instance.
  void DumpToConsole(ConsoleBase* console);

  // Live: neither dead nor waiting for a deferred destruction.
  bool IsLive() const { return (m_instanceFlags & (INSTANCE_FLAG_DEAD | INSTANCE_FLAG_DESTROY_PENDING)) == 0; }

  // ---- Fields ---------------------------------------------------------------
  // The record starts at a 64-byte boundary (world/instance_store.h) and its
  // fields begin at offset 128, after the script object's. They are laid out
  // by the passes that read them:
  // - offset 128, one line: what every per-frame walk of the room reads: the
  //   room list's next link, the object, the path and timeline record, the
  //   pass stamp, the flags, the object index, the position and the motion
  //   the motion pass applies (the step walk, an event's position update,
  //   the motion pass and the layers' element walk read no other line);
  // - offset 192, one line: the previous position and the image's frame and
  //   speed (the previous-position and animation walk), and what a box
  //   update reads besides the position: the sprite and mask, scale and
  //   angle, the box and the collision tree's back link;
  // - offset 256: the collision lists' links, then the id and the rest of
  //   the motion (speed, direction, gravity's direction);
  // - after them what no per-frame pass reads unless it is in use: alarms,
  //   image alpha and blend, physics, sequences, creation code, layer and
  //   depth, the other room-list link and the with-iteration link.
  // The room list links (active or deactivated list of the running room).
  CInstance* m_pNext = nullptr;
  CObjectDef* m_pObject = nullptr;
  // Created by the first path or timeline write; null until then.
  std::unique_ptr<PathTimelineState> m_pPathTimeline;
  int64_t m_eventPassStamp = 0;  // the pass stamp when the instance was made
  uint32_t m_instanceFlags = INSTANCE_FLAGS_INITIAL;
  int32_t m_objectIndex = -1;
  // Positions, speeds and angles are 32-bit floats; degrees counter-clockwise.
  float x = 0.0f;
  float y = 0.0f;
  float hspeed = 0.0f;
  float vspeed = 0.0f;
  float friction = 0.0f;
  float gravity = 0.0f;
  float xprevious = 0.0f;
  float yprevious = 0.0f;
  int32_t sprite_index = -1;
  float image_index = 0.0f;
  float image_speed = 1.0f;
  int32_t mask_index = -1;  // -1: the sprite's own mask
  float image_xscale = 1.0f;
  float image_yscale = 1.0f;
  float image_angle = 0.0f;
  float bbox_left = 0.0f;  // valid while INSTANCE_FLAG_BBOX_DIRTY is clear
  float bbox_top = 0.0f;
  float bbox_right = 0.0f;
  float bbox_bottom = 0.0f;
  // The collision tree's back link: the leaf that holds the instance's entry
  // and the serial of the tree it belongs to (0: none). Written by the tree.
  uint32_t m_treeGeneration = 0;
  void* m_treeLeaf = nullptr;
  CInstanceListNode m_collisionNode;
  CInstanceListNode m_dirtyBoundsNode;
  int32_t m_id = 0;
  float speed = 0.0f;
  float direction = 0.0f;  // degrees, 0 <= direction < 360 after a write
  float gravity_direction = 270.0f;
  static constexpr int32_t kAlarmCount = 12;
  int32_t alarm[kAlarmCount] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};  // -1 idle
  float image_alpha = 1.0f;
  uint32_t image_blend = 0xFFFFFF;  // BGR
  float xstart = 0.0f;
  float ystart = 0.0f;
  float m_imageSpeedMultiplier = 1.0f;
  float m_sequenceHeadPosition = 0.0f;
  float m_sequenceHeadPositionPrevious = 0.0f;
  int64_t m_destroyRequestFrame = -1;
  // The instance's body in its room's physics world (owned; made by the
  // first fixture binding, freed through world/world_physics.h); null when
  // the instance has none.
  CPhysicsObject* m_pPhysicsObject = nullptr;
  // The struct of the sequence instance that drives this instance, or null.
  CScriptObject* m_pSequenceInstance = nullptr;
  // The creation and pre-creation code of the room's instance record (not
  // owned: the room asset's code entries).
  CCode* m_pCreationCode = nullptr;
  CCode* m_pPreCreateCode = nullptr;
  // The object the instance is still listed under while an object change
  // waits in the relink queue.
  CObjectDef* m_pPreviousObject = nullptr;
  CInstance* m_pPrev = nullptr;
  // The with-iteration link (world/with_list.h); points to itself outside
  // the list.
  WithLink m_withLink;
  int32_t m_layerID = -1;  // -1: none
  float depth = 0.0f;
  float m_lastFrameCount = -1.0f;
  int32_t m_collisionPassStamp = -1;
  uint16_t m_mouseOver = 2;
  // The activation queue's generation the instance was queued in (0: never;
  // world/pending_instance_work.h).
  uint64_t m_activationQueueGeneration = 0;

  // ---- Geometry, motion, path and timeline (instance_motion.cpp,
  // instance_image.cpp, instance_path_timeline.cpp, instance_path_follow.cpp)
  // Position: nothing when unchanged; else marks the box dirty. Inline: the
  // step's stores of x and y and the motion pass come here for every
  // instance, and most take no part in collisions.
  // (An instance colliding through its skeleton takes its box again at
  // every refresh: its pose moves without the position.)
  void SetPosition(float new_x, float new_y) {
    if (new_x == x && new_y == y) return;
    m_instanceFlags |= INSTANCE_FLAG_BBOX_DIRTY;
    x = new_x;
    y = new_y;
    MarkBBoxDirty();
  }
  // hspeed, vspeed from direction and speed (each snapped to an integer
  // within 1e-4); marks the box dirty.
  void ComputeHSpeedVSpeed();
  // direction (0 .. 360) and speed from hspeed and vspeed; marks the box dirty.
  void ComputeSpeedAndDirection();
  // Enlists the instance (once) for the collision updates its object and
  // flags ask for. The test of whether it asks for any is inline: an
  // instance whose object takes no part in collisions and that is not solid
  // costs its callers a few loads and no call.
  void MarkBBoxDirty() {
    if ((m_instanceFlags & INSTANCE_FLAG_SOLID) == 0 &&
        (m_pObject == nullptr || !m_pObject->IsCollisionObject())) {
      return;
    }
    EnlistBBoxDirty();
  }
  // MarkBBoxDirty's out-of-line part, for an instance that takes part:
  // moves it to the head of the dirty-bounds list and, when its object
  // takes part in collision events, of the collision-check list.
  void EnlistBBoxDirty();
  // Puts the instance (once) at the head of the collision-check list when its
  // object takes part in collision events (world/collision_tree.h).
  void QueueCollisionCheck();
  // Before every shape test: recomputes the box when it is dirty (with the
  // tree update).
  void RefreshBoundingBox();
  // The shape tests (world/instance_shape_tests.cpp): false for a dead
  // instance; `precise` asks for the pixel mask when the instance has one.
  bool CollisionPoint(float px, float py, bool precise);
  bool CollisionRectangle(float x1, float y1, float x2, float y2, bool precise);
  bool CollisionEllipse(float x1, float y1, float x2, float y2, bool precise);
  bool CollisionLine(float x1, float y1, float x2, float y2, bool precise);
  // One step along the instance's path; true when the path ended in this
  // step (world/instance_path_follow.cpp).
  bool FollowPath();
  void SetSpriteIndex(int32_t index);
  float GetImageIndex() const;
  float GetImageNumber() const;

  // ---- Geometry (instance_geometry.cpp, instance_speed.cpp,
  // instance_shape_tests.cpp) ------------------------------------------------
  // The box, recomputed first (with the tree update) when it is dirty.
  InstanceBBox GetBoundingBox();
  // The sprite of mask_index when that is 0 or more, else of sprite_index;
  // null when the index names no sprite.
  CSprite* MaskSprite() const;
  // Each marks the box dirty when the value changes (scale and angle also
  // update the plain-draw flag).
  void SetMaskIndex(int32_t index);
  void SetImageIndex(float value);
  void SetImageXScale(float value);
  void SetImageYScale(float value);
  void SetImageAngle(float value);
  // Store and update the plain-draw flag.
  void SetImageAlpha(float value);
  void SetImageBlend(uint32_t value);
  // direction := d wrapped into 0 .. 360, then hspeed / vspeed (always).
  void SetDirection(float d);
  // When changed: store and recompute the other pair.
  void SetSpeed(float s);
  void SetHSpeed(float h);
  void SetVSpeed(float v);
  // Adds a motion of `amount` towards `dir` (degrees) to hspeed / vspeed.
  void AddMotion(float dir, float amount);
  // One frame of friction, then of gravity (the motion pass).
  void ApplyFrictionAndGravity();
  // Skeleton-animation states: the sprite's, the mask sprite's, the one
  // collisions use, its frame, and whether collisions go through it.
  CSkeletonInstance* GetSkeletonInstance();
  bool ValidateSkeletonInstance();
  CSkeletonInstance* GetMaskSkeletonInstance();
  CSkeletonInstance* GetCollisionSkeleton();
  float GetCollisionFrame() const;
  bool UsesSkeletonCollision();
  // The local box of the mask sprite, scaled, turned by image_angle and
  // placed at (x - 0.5, y - 0.5): corners (left, top), (right, top),
  // (right, bottom), (left, bottom).
  ShapeQuad GetOrientedBox() const;
  // Overlap with another instance when this one uses skeleton collision.
  bool CollisionSkeleton(CInstance* other);
  // One frame's advance of the image (the frame phases' animation step);
  // fires Animation End (7, 7) when the image wraps.
  void AdvanceAnimation();
  // Moves the head of the sprite's own sequence to p under its loop mode;
  // image_index follows its sprite-frames track; the Animation End event
  // fires when the head reached an end. `silent` is for a head moved to
  // follow image_index.
  void SetSequenceHead(float p, bool silent);
  void UpdatePlainDrawFlag();
  // The path and timeline record, created when missing.
  PathTimelineState* PathTimeline();
  void SetPathPosition(float value);          // clamped to 0 .. 1
  void SetPathPositionPrevious(float value);  // clamped to 0 .. 1
  void SetPathSpeed(float value);
  void SetPathScale(float value);
  void SetPathOrientation(float value);
  void SetPathEndAction(int32_t value);
  void SetPathIndex(int32_t value);  // unchecked; -1 none
  void SetPathOriginX(float value);  // where the path's first point is placed
  void SetPathOriginY(float value);
  // Puts the instance on a path (world/instance_path_follow.cpp): a bad path
  // or a negative scale leaves path_index -1. Relative keeps the instance
  // where it is as the path's origin; absolute moves it onto the path.
  void StartPath(int32_t path, float speed, float scale, float orientation, bool relative,
                 int32_t end_action);
  void SetTimelineIndex(int32_t value);
  void SetTimelinePosition(float value);
  void SetTimelineSpeed(float value);

  // ---- Physics body (physics/instance_physics.cpp) ----------------------------
  // Builds the instance's body in the room's physics world from its object's
  // physics settings (shape scaled by the image scale and the world's scale).
  void CreatePhysicsObject(CRoom* room);
  // Drops the body the instance has and builds a new one in the running
  // room when its object uses physics.
  void RebuildPhysicsObject();

  // ---- Accessors (world/instance_accessors.cpp) -----------------------------
  // Flag bits; the setters set or clear the bit.
  void SetBBoxDirty(bool on);  // setting it also marks the box dirty
  bool IsBBoxDirty() const { return (m_instanceFlags & INSTANCE_FLAG_BBOX_DIRTY) != 0; }
  void SetVisible(bool on) { SetFlagBit(INSTANCE_FLAG_VISIBLE, on); }
  bool IsVisible() const { return (m_instanceFlags & INSTANCE_FLAG_VISIBLE) != 0; }
  // Setting marks the box dirty; clearing takes the instance out of the
  // collision tree unless its object keeps it there.
  void SetSolid(bool on);
  bool IsSolid() const { return (m_instanceFlags & INSTANCE_FLAG_SOLID) != 0; }
  void SetPersistent(bool on) { SetFlagBit(INSTANCE_FLAG_PERSISTENT, on); }
  bool IsPersistent() const { return (m_instanceFlags & INSTANCE_FLAG_PERSISTENT) != 0; }
  void SetPrecise(bool on) { SetFlagBit(INSTANCE_FLAG_PRECISE, on); }
  bool IsPrecise() const { return (m_instanceFlags & INSTANCE_FLAG_PRECISE) != 0; }
  void SetTimelineRunning(bool on) { SetFlagBit(INSTANCE_FLAG_TIMELINE_RUNNING, on); }
  bool IsTimelineRunning() const { return (m_instanceFlags & INSTANCE_FLAG_TIMELINE_RUNNING) != 0; }
  void SetTimelineLoop(bool on) { SetFlagBit(INSTANCE_FLAG_TIMELINE_LOOP, on); }
  bool IsTimelineLoop() const { return (m_instanceFlags & INSTANCE_FLAG_TIMELINE_LOOP) != 0; }
  bool IsInCollisionTree() const { return (m_instanceFlags & INSTANCE_FLAG_IN_COLLISION_TREE) != 0; }
  bool IsInSequence() const { return (m_instanceFlags & INSTANCE_FLAG_SEQUENCE_DRIVEN) != 0; }
  void SetManaged(bool on) { SetFlagBit(INSTANCE_FLAG_MANAGED, on); }
  bool IsManaged() const { return (m_instanceFlags & INSTANCE_FLAG_MANAGED) != 0; }
  void SetDrawnBySequence(bool on) { SetFlagBit(INSTANCE_FLAG_SEQUENCE_DRAWN, on); }
  bool IsDrawnBySequence() const { return (m_instanceFlags & INSTANCE_FLAG_SEQUENCE_DRAWN) != 0; }
  bool IsDestroyPending() const { return (m_instanceFlags & INSTANCE_FLAG_DESTROY_PENDING) != 0; }
  // Path and timeline values; without the record they answer the defaults
  // and create nothing.
  bool HasPathTimelineState() const { return m_pPathTimeline != nullptr; }
  PathTimelineState* GetPathTimelineState() const { return m_pPathTimeline.get(); }
  int32_t GetPathIndex() const;
  float GetPathPosition() const;
  float GetPathPositionPrevious() const;
  float GetPathSpeed() const;
  float GetPathScale() const;
  float GetPathOrientation() const;
  int32_t GetPathEndAction() const;
  float GetPathOriginX() const;
  float GetPathOriginY() const;
  int32_t GetTimelineIndex() const;
  float GetTimelinePositionPrevious() const;
  float GetTimelinePosition() const;
  float GetTimelineSpeed() const;
  // Plain fields.
  int32_t GetSpriteIndex() const { return sprite_index; }
  float GetImageSpeed() const { return image_speed; }
  float GetImageXScale() const { return image_xscale; }
  float GetImageYScale() const { return image_yscale; }
  float GetImageAngle() const { return image_angle; }
  float GetImageAlpha() const { return image_alpha; }
  uint32_t GetImageBlend() const { return image_blend; }
  int32_t GetMaskIndex() const { return mask_index; }
  float GetX() const { return x; }
  float GetY() const { return y; }
  float GetXPrevious() const { return xprevious; }
  float GetYPrevious() const { return yprevious; }
  float GetXStart() const { return xstart; }
  float GetYStart() const { return ystart; }
  float GetDirection() const { return direction; }
  float GetSpeed() const { return speed; }
  float GetHSpeed() const { return hspeed; }
  float GetVSpeed() const { return vspeed; }
  float GetFriction() const { return friction; }
  float GetGravity() const { return gravity; }
  float GetGravityDirection() const { return gravity_direction; }
  CScriptObject* GetSequenceInstance() const { return m_pSequenceInstance; }
  CPhysicsObject* GetPhysicsObject() const { return m_pPhysicsObject; }
  void SetImageIndexPlain(float value) { image_index = value; }
  void SetImageSpeed(float value) { image_speed = value; }
  void SetXPrevious(float value) { xprevious = value; }
  void SetYPrevious(float value) { yprevious = value; }
  void SetXStart(float value) { xstart = value; }
  void SetYStart(float value) { ystart = value; }
  void SetFriction(float value) { friction = value; }
  void SetGravity(float value) { gravity = value; }
  void SetGravityDirection(float value) { gravity_direction = value; }
  // The next instance of the room list that holds this one.
  CInstance* GetNextInRoom() const { return m_pNext; }
  // The instance whose skeleton bounds are being computed.
  static void SetCurrentSkeletonInstance(CInstance* instance);
  static CInstance* GetCurrentSkeletonInstance();

 private:
  void SetFlagBit(uint32_t bit, bool on) { m_instanceFlags = on ? (m_instanceFlags | bit) : (m_instanceFlags & ~bit); }
  friend CInstance* Instance_New(float x, float y, int32_t id, int32_t object_index, bool join_lists);
  friend CInstance* Instance_NewUnbound();
  friend void Instance_LetGo(CInstance* instance);
  friend void Instance_LetGo(CInstance* instance, ObjectContainerRemoveBatch* batch);
  friend void Instance_Keep(CInstance* instance);
  friend void Instance_LeaveRoom(CInstance* instance);
  void Construct(float x, float y, int32_t id);
  // Leaves every engine list that may name the instance (the body of
  // ReleaseAttachments and of the destructor).
  void Detach();
  bool m_attachmentsReleased = false;
  bool m_collectorOwned = false;
  // How many nodes of the id table hold the instance: counted up and down by
  // the table, so that a removal of an instance the table no longer holds
  // (the collector freeing one that left its room) does not walk a whole
  // bucket to find nothing. It may count nodes that a table emptied whole
  // let go of, never fewer nodes than there are.
  uint32_t m_idNodes = 0;
  friend void InstanceIdTable_Insert(CInstance* instance);
  friend bool InstanceIdTable_Remove(CInstance* instance);
  friend void InstanceIdTable_LetGoBeforeForget(CInstance* instance);
  // The object's solid, visible, persistent and managed settings and the
  // bounding-box bookkeeping that goes with them.
  void TakeObjectFlags(const CObjectDef* object);
};

// An instance made by the engine (a room's creation paths, instance copies):
// the collector owns it once no room keeps it (see Ownership above).
CInstance* Instance_New(float x, float y, int32_t id, int32_t object_index, bool join_lists);
// As Instance_New(0, 0, 0, -1, false) but with object index -1: bound to no
// object without looking one up (what a saved record is read into; the
// record's binding is the one it gets).
CInstance* Instance_NewUnbound();
// A room keeps the instance: it enters the object container and the sweep
// leaves it alone.
void Instance_Keep(CInstance* instance);
// The instance leaves a room's lists but the object container still keeps
// it alive (a persistent instance carried to the next room): when the engine
// made it, the sweep no longer passes it by, so it is released once the
// container lets go of it (the next room's Instance_Keep, or game end).
void Instance_LeaveRoom(CInstance* instance);
// The room lets the instance go: it leaves the object container (its physics
// body goes first) and, when the engine made it, the collector releases it
// once nothing reaches it. An instance that other code made stays that
// code's. The instance must already be out of the room's lists and the id map.
void Instance_LetGo(CInstance* instance);
// As Instance_LetGo, the removal from the object container's set waiting in
// the batch (the batch's flush must come before the collector next runs).
void Instance_LetGo(CInstance* instance, ObjectContainerRemoveBatch* batch);

// Changes the object of a live instance; the move between the objects'
// instance lists waits in the relink queue (Instance_ApplyObjectRelinks).
void Instance_QueueObjectRelink(CInstance* instance, int32_t object_index);

// The instance-id map: Instance_Register, Instance_Unregister and
// Instance_FindByID are in world/instance_id_table.h.

// ---- Targets -------------------------------------------------------------------

// The world's instance iterator: a target turned into the instances it
// designates (-1 self, -2 other, -3 all, -5 global, an object index with its
// descendants, an instance id). Object targets visit the object's
// all-instances list, then matching instances of the relink queue, then
// just-activated instances of the activation queue and, on request, the
// running room's deactivated instances. Dead or deactivated instances on the
// lists are not skipped: callers test the flags they care about.
struct WorldInstanceIterator {
  CInstanceNode* node = nullptr;
  CInstance* active = nullptr;
  CInstance* deactivated = nullptr;
  CObjectDef* object = nullptr;
  CScriptObject* single = nullptr;
  int32_t target = 0;
  int32_t phase = -1;  // -1 single, -2 active list, 0 object list, 1 relink, 2 activation, 3 deactivated, 4 done
  int32_t position = 0;
  bool include_deactivated = false;
};
void InstanceIterator_Init(WorldInstanceIterator* it, int32_t target, CScriptObject* self,
                           CScriptObject* other, bool include_deactivated);
CScriptObject* InstanceIterator_Current(WorldInstanceIterator* it);
void InstanceIterator_Next(WorldInstanceIterator* it);

// The target iterator is the interpreter's (vm/instances.h: InstanceIterator);
// the world gathers the instances of the targets it owns: -3 all, an object
// index, an instance id (100000 and up). See
// VmInstanceServices::collect_targets.
void World_CollectTargets(int32_t target, bool include_deactivated, std::vector<CScriptObject*>* found);

// Lets the running room's instances go and forgets the running room
// (Run_Room := null); deletes the instances the engine made that are still
// in the id map or were in the running room, and forgets the others (their
// makers delete them); forgets the queues (PendingWork_Reset) and the
// with-iteration list, and frees the object definitions (Object_Shutdown),
// the timelines and the paths.
void World_Reset();
