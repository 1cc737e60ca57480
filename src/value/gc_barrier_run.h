// A run of write barriers from one holder into many targets (a container
// taking a room's instances at once).
#pragma once

#include <cstdint>

class CScriptObject;

// Each Store is GC_WriteBarrier(holder, target), except that the holder,
// once entered in a remembered set during the run, is not entered there
// again while that insertion would change nothing (the set holds it and is
// not due to grow). Nothing may take the holder out of a remembered set
// during the run (no collection step, no release).
class GCWriteBarrierRun {
 public:
  explicit GCWriteBarrierRun(CScriptObject* holder) : holder_(holder) {}
  void Store(CScriptObject* target);

 private:
  CScriptObject* holder_;
  // The run entered the holder in the remembered sets from this generation
  // up to its own (exclusive).
  int32_t enteredFrom_ = INT32_MAX;
};
