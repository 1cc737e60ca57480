// Many objects entering the game's object container at once.
#pragma once

#include "value/gc_barrier_run.h"

class CObjectContainer;
class CScriptObject;

// ObjectContainer_Add for each object in turn (a room's instances entering
// together), the container's barriers made as one GCWriteBarrierRun: the
// container enters the remembered sets between once rather than per
// object. Nothing may collect or release during the run.
class ObjectContainerAddRun {
 public:
  ObjectContainerAddRun();
  void Add(CScriptObject* obj);
  // Starts loading the set slots a later Add of the object will look at
  // (a hint: nothing changes).
  void Prefetch(const CScriptObject* obj) const;

 private:
  CObjectContainer* container_;
  GCWriteBarrierRun barrier_;
};
