// A collected object that engine code keeps alive by entering it in the
// global object container: object kind 7, no variables of its own. The
// subclass marks what it holds and enters itself in the container (after its
// own fields are set, so a collection never marks it half made).
#pragma once

#include "value/script_object.h"

class HeldObject : public CScriptObject {
 public:
  HeldObject();
  ~HeldObject() override = default;

  void Release(bool keepMap) override;
  void ReleaseDeferred(bool keepMap, GCDeferredList* list) override;
};

// Lets the object container stop keeping the object alive. Once the game's
// container is gone (shutdown released the collector's globals) the
// collector may already have freed the object: it is only forgotten then.
void HeldObject_Release(CScriptObject* obj);
