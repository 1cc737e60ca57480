// The array owner (object kind 5): the collected object that carries one
// RefArray record, so that the collector sees arrays as objects.
#pragma once

#include "value/ref_array.h"
#include "value/script_object.h"

class CArrayOwner final : public CScriptObject {
 public:
  // A new owner with its zeroed record in its block and `count` elements
  // (each the number 0): 0 slots, unset new-variable kind, entered in the
  // object table with the allocation generation, object kind 5. Up to
  // InlineElements() elements lie in the owner's block too (storage that a
  // later resize past it leaves for storage of their own); more get storage
  // of their own at once. Null when the memory could not be had.
  static CArrayOwner* Make(int32_t count);
  // The same, but the `count` elements are left unwritten: the caller writes
  // every one of them (a valid value each, also when it gives up half way)
  // before anything may read the array: the collector, a release of the
  // owner, any code that can raise an error or reach the array. Only the
  // owner's fields and the record are written here.
  static CArrayOwner* MakeUnfilled(int32_t count);
  // The owner, its record and this many elements fill 256 bytes, a block
  // class of the memory manager's pools: one element more would double the
  // block, which touches more memory than a second block for the elements.
  static constexpr int32_t InlineElements();
  // Releases every element and frees storage of its own; the record goes
  // with the owner's block.
  ~CArrayOwner() override;
  // The block is the memory manager's (made by Make only).
  static void operator delete(void* p) noexcept;

  // Queues every element that is an array (its owner), struct or accessor.
  bool Mark(uint32_t* bitmap, int32_t bitmapSize) override;
  // Frees the variables and deletes itself.
  void Release(bool keepMap) override;
  // Frees the variables; strings and arrays among the elements go on the
  // deferred list, the rest are released; length 0. Without a list it deletes
  // itself, with one it waits on the list's array owners.
  void ReleaseDeferred(bool keepMap, GCDeferredList* list) override;

  RefArray* m_array = nullptr;

 private:
  explicit CArrayOwner(int32_t inline_count);
  template <bool kClearElements>
  static CArrayOwner* MakeAt(int32_t count);
};

constexpr int32_t CArrayOwner::InlineElements() {
  constexpr int64_t kBlock = 256;
  constexpr int64_t room = kBlock - static_cast<int64_t>(sizeof(CArrayOwner) + sizeof(RefArray));
  return room > 0 ? static_cast<int32_t>(room / static_cast<int64_t>(sizeof(RValue))) : 0;
}
