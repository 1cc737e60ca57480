// The array owner (object kind 5): the collected object that carries one
// RefArray record, so that the collector sees arrays as objects.
#pragma once

#include "value/ref_array.h"
#include "value/script_object.h"

class CArrayOwner : public CScriptObject {
 public:
  // 0 slots, unset new-variable kind, a new zeroed record; enters itself in
  // the object table with the allocation generation; object kind 5.
  CArrayOwner();
  // Releases every element, frees the storage and the record.
  ~CArrayOwner() override;

  // Queues every element that is an array (its owner), struct or accessor.
  bool Mark(uint32_t* bitmap, int32_t bitmapSize) override;
  // Frees the variables and deletes itself.
  void Release(bool keepMap) override;
  // Frees the variables; strings and arrays among the elements go on the
  // deferred list, the rest are released; length 0. Without a list it deletes
  // itself, with one it waits on the list's array owners.
  void ReleaseDeferred(bool keepMap, GCDeferredList* list) override;

  RefArray* m_array = nullptr;
};
