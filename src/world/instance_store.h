// The memory of the instance records.
//
// Records come from slabs of 64 KiB, each slab aligned to its size, whose
// first 64 bytes hold the slab's header and whose records follow at 64-byte
// steps: every record starts on a cache-line boundary, so the fields the
// per-frame passes read (laid out in CInstance to share lines) stay on as
// few lines as the layout gives them. A request takes the free record of
// lowest position in the earliest slab, so instances made one after another
// lie one after another in memory and a walk of the room's list in creation
// order reads memory forward; records given back are taken again before any
// later one. Past the first 2 MiB of slabs, slabs are cut one after another
// from 2 MiB chunks the system is asked to back with large pages (a big
// room's passes walk every record each frame). Slabs are kept for the life
// of the process.
//
// The store takes a lock: the collector's worker may give records back
// while the main thread makes instances. In an address-sanitizer build free
// records are poisoned.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

// Bytes of one record (sizeof(CInstance) rounded up to 64).
size_t InstanceStore_RecordSize();
// A zero-filled record of InstanceStore_RecordSize() bytes at a 64-byte
// boundary; throws std::bad_alloc when no slab can be had.
void* InstanceStore_Take();
// The same record as InstanceStore_Take, not filled: for the instance
// constructor, which writes every field itself (a second pass over the
// record's lines would only write them twice).
void* InstanceStore_TakeUnfilled();
// Sets records aside for the thread's next requests (a load that knows how
// many instances it is about to make): the records are taken under one lock
// at once, in the order single requests would take them, and the thread's
// next `count` requests get them without the lock. Those not handed out by
// the end are given back. A set-aside made while another is in place
// replaces it until its end.
class InstanceStoreSetAside {
 public:
  explicit InstanceStoreSetAside(size_t count);
  ~InstanceStoreSetAside();
  InstanceStoreSetAside(const InstanceStoreSetAside&) = delete;
  InstanceStoreSetAside& operator=(const InstanceStoreSetAside&) = delete;

 private:
  std::unique_ptr<void*[]> records_;
  size_t count_;
  void** previous_;
  size_t previousNext_;
  size_t previousEnd_;
};
// Gives a record from InstanceStore_Take back.
void InstanceStore_Give(void* record);
// Records taken and not given back.
int64_t InstanceStore_Live();
