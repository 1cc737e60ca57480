// The running room's spatial index of instance bounding boxes: an R-tree of
// nodes of six branches (minimum fill two, quadratic split) whose nodes come
// from pages of 1024, the lazy maintenance that follows the instances (the
// dirty-bounds list, recomputed just before each search, and the
// collision-check list the collision-event pass consumes), and the admission
// of query targets.
//
// Only instances that can matter are in the tree: instances of objects that
// take part in collision events, of objects a query has admitted, and solid
// instances. An instance has at most one entry, and one exactly when its
// INSTANCE_FLAG_IN_COLLISION_TREE bit is set. Main thread only.
#pragma once

#include <cstdint>

class CInstance;
class CObjectDef;

// A rectangle of the tree; every rectangle entered for an instance is its
// bounding box normalised (min <= max on both axes).
struct CollisionTreeRect {
  float minx = 0.0f;
  float miny = 0.0f;
  float maxx = 0.0f;
  float maxy = 0.0f;
};
// The normalised rectangle of a box given as (left, top, right, bottom).
CollisionTreeRect CollisionTreeRect_FromBox(float left, float top, float right, float bottom);
// Closed overlap: rectangles that only touch overlap.
bool CollisionTreeRect_Overlaps(const CollisionTreeRect& a, const CollisionTreeRect& b);

// A search callback: false ends the whole search.
using CollisionTreeCallback = bool (*)(CInstance* instance, void* user);

// A segment of the line search: from (x0, y0) by (dx, dy) with dx >= 0.
struct CollisionTreeSegment {
  float x0 = 0.0f;
  float y0 = 0.0f;
  float dx = 0.0f;
  float dy = 0.0f;
};
// The line query's rectangle test (the x and y rejections use max + 1, the
// right clip max itself).
bool Collision_SegmentIntersectsRect(const CollisionTreeSegment& segment, const CollisionTreeRect& rect);

// ---- The one tree of the running room ---------------------------------------

// True while the tree exists.
bool Collision_TreeExists();
// The tree's depth (the root's level; 0 for a leaf root or no tree).
int32_t Collision_TreeDepth();
// Every entry whose rectangle overlaps [min, max]; returns the number of
// entries visited (the one on which the callback stopped included).
// The callback may be null (count only).
int32_t Collision_QueryRect(float minx, float miny, float maxx, float maxy, CollisionTreeCallback callback,
                            void* user);
// Every entry whose rectangle the segment meets (Collision_SegmentIntersectsRect).
int32_t Collision_QuerySegment(const CollisionTreeSegment& segment, CollisionTreeCallback callback, void* user);

// ---- Instance maintenance ----------------------------------------------------

// CInstance::MarkBBoxDirty and CInstance::QueueCollisionCheck are members
// (world/instance.h); they are implemented with the tree.

// After Compute_BoundingBox recomputed a box with its tree update on:
// moves or enters the instance's entry (the previous box is the one before
// the recomputation, as (left, top, right, bottom)).
void Collision_UpdateInstance(CInstance* instance, float prev_left, float prev_top, float prev_right,
                              float prev_bottom);
// A new instance: creates the tree when absent, computes the box with the
// tree update (entering it when eligible) and queues its collision check.
void Collision_AddInstance(CInstance* instance);
// Takes the instance's entry out (when it has one) and the instance off both
// lists.
void Collision_RemoveInstance(CInstance* instance);
// Recomputes the boxes on the dirty-bounds list (with the tree update) and
// empties it; searches call it first.
void Collision_UpdateDirtyBBoxes();

// The collision-check list the collision-event pass takes instances from:
// its head (null when empty), the next entry after an instance (null at the
// end), taking one off, and emptying it.
CInstance* Collision_CheckListFirst();
CInstance* Collision_CheckListNext(CInstance* instance);
void Collision_CheckListRemove(CInstance* instance);
void Collision_CheckListClear();
// True when the instance is on the list.
bool Collision_OnCheckList(const CInstance* instance);
// True when the instance is on the dirty-bounds list.
bool Collision_OnDirtyList(const CInstance* instance);

// ---- Query targets -----------------------------------------------------------

// -1: the query can find nothing; 1: search the tree; 2: walk the instance
// lists. `out_object` gets the target's object (null when none).
int32_t Collision_PrepareTarget(int32_t target, CObjectDef** out_object);
// Set by the first query on all instances; cleared with a room record.
bool Collision_AllObjectsAdmitted();
void Collision_SetAllObjectsAdmitted(bool on);
// While a rollback game exists, managed instances stay out of the tree:
// adds or removes the managed flag from the exclusion mask, then rebuilds.
void Collision_SetManagedExcluded(bool excluded);

// ---- The whole tree ------------------------------------------------------------

// Destroys the tree, creates an empty one and empties both lists.
void CollisionTree_Reset();
// Destroys the tree and builds it again from the running room's instances;
// with `clear_admissions` every object's admission is cleared first.
void CollisionTree_Rebuild(bool clear_admissions);
// Deletes the tree and leaves none, the lists as they are: the dead-instance
// sweep drops it before a mass removal and rebuilds it afterwards.
void Collision_DropTree();
// Destroys the tree and empties both lists without making a new one, and
// forgets the all-objects-admitted flag and the managed exclusion (world
// resets, shutdown).
void CollisionTree_Free();
