// The object container (object kind 7): the collected object that keeps
// alive everything the engine holds on behalf of scripts — class and struct
// prototypes, instances in a room, method objects the engine caches, the
// script-visible wrappers of engine objects, weak references held by engine
// records. One exists per game: the game load creates it in generation 4 and
// stores it as member "@@ObjectContainer@@" of the global struct, whose entry
// in generation 4's remembered set makes it a root of every full collection.
// While an object is in the container it stays alive whatever else refers to
// it; removing it only stops the container keeping it alive.
#pragma once

#include <vector>

#include "value/object_set.h"
#include "value/script_object.h"

struct GCDeferredList;

class CObjectContainer : public CScriptObject {
 public:
  // CScriptObject part (default slot count, unset new-variable kind), a new
  // set of capacity 8, entered in the object table in the allocation
  // generation, object kind 7.
  CObjectContainer();
  // Frees the set.
  ~CObjectContainer() override;

  // Base marking; when newly marked, queues every object in the set.
  bool Mark(uint32_t* bitmap, int32_t bitmapSize) override;
  // Frees the variables and deletes the container.
  void Release(bool keepMap) override;
  void ReleaseDeferred(bool keepMap, GCDeferredList* list) override;

  ObjectSet* m_set = nullptr;
};

// The member name under which the global struct holds the container.
inline constexpr const char* kObjectContainerMemberName = "@@ObjectContainer@@";

// The game's container, or null before the game load and after game end.
CObjectContainer* ObjectContainer_Global();
// Makes a new container the game's (the game load; the collector's
// GC_ReleaseGlobals forgets it). Returns it (null when memory ran out).
CObjectContainer* ObjectContainer_CreateGlobal();
// Forgets the game's container (the object itself is left to the collector).
void ObjectContainer_ForgetGlobal();

// When the container exists: inserts the object and runs the write barrier
// (container, object). Null does nothing.
void ObjectContainer_Add(CScriptObject* obj);
// For an instance, first destroys its physics body; then, when the
// container exists, removes the object and shrinks the set (minimum 8) when
// its count * 4 is below its capacity.
void ObjectContainer_Remove(CScriptObject* obj);
// Room in the game's container for `extra` more objects (a load about to
// enter that many), and in the allocation generation's remembered set when
// the container is older, so the insertions do not regrow either set step
// by step.
void ObjectContainer_Reserve(int32_t extra);
// While a hold is in place, removals leave the set's capacity as it is (a
// load that lets a room's instances go and enters as many again); the last
// hold's end applies the shrink rule of ObjectContainer_Remove once.
class ObjectContainerShrinkHold {
 public:
  ObjectContainerShrinkHold();
  ~ObjectContainerShrinkHold();
  ObjectContainerShrinkHold(const ObjectContainerShrinkHold&) = delete;
  ObjectContainerShrinkHold& operator=(const ObjectContainerShrinkHold&) = delete;
};
// Many removals at once (a room letting all its instances go): Remove does
// what ObjectContainer_Remove does for the object at once except taking it
// out of the set, which waits for Flush (or the batch's end) and then takes
// all of them out in one walk over the set. Until then the set still holds
// them. The set's entries end as the single removals under a shrink hold
// leave them; without a hold the shrink rule applies once at the flush.
class ObjectContainerRemoveBatch {
 public:
  ObjectContainerRemoveBatch() = default;
  ~ObjectContainerRemoveBatch() { Flush(); }
  ObjectContainerRemoveBatch(const ObjectContainerRemoveBatch&) = delete;
  ObjectContainerRemoveBatch& operator=(const ObjectContainerRemoveBatch&) = delete;
  // Room for that many removals.
  void Reserve(int32_t count) { pending_.reserve(static_cast<size_t>(count > 0 ? count : 0)); }
  void Remove(CScriptObject* obj);
  void Flush();

 private:
  std::vector<CScriptObject*> pending_;
};
// True when the game's container holds the object.
bool ObjectContainer_Contains(const CScriptObject* obj);
