// ds_map: the scripts' associative container, a chained hash table from
// script values to script values.
//
// The bucket array is fixed when the map is made (256 buckets by default, or
// the count given to ds_map_create) and never rehashed. A key's bucket is its
// hash AND (buckets - 1); each bucket is a doubly linked chain in insertion
// order. Iteration visits bucket 0 to the last bucket, each chain from first
// to last; every walk (find_first/next/previous/last, keys/values to array,
// copy, clear, write, the collector's walk) uses that order.
//
// Key hash: the engine's CRC-32 register (core/crc32.h, started at
// 0xFFFFFFFF, no final inversion) over
//   string                     the text up to its terminator (no text: none)
//   array, ptr, vec3, struct, vec4, vec44, accessor   the 8 payload bytes
//   undefined, unset           nothing; the hash is 0
//   number                     the 8 bytes of the double
//   int32, int64, bool, ref, others   RValue_ToReal of the value, 8 bytes
// so equal numbers of the numeric kinds hash alike; keys are equal when the
// stored hash matches and RValue_Compare gives 0 under the ds precision.
//
// Marks: bit 31 of a stored value's kind word says "this value names a
// ds_map the map owns", bit 30 "names a ds_list". Clearing or destroying the
// map destroys the marked containers (the store's nested destroy, which
// skips containers already under destruction, so cycles end).
//
// Locking: every CDsMap operation except Clear (which takes the ds lock
// itself) expects the caller to hold the ds lock (ds/ds_store.h DsLockGuard).
// A map that no other thread can see yet (being built before it is stored
// in its slot) may be filled without it.
#pragma once

#include <cstdint>

#include "ds/ds_store.h"  // DS_MARK_MAP, DS_MARK_LIST
#include "value/rvalue.h"

class CDsGCProxy;
class CStream;

// Bucket counts: the default, and the largest ds_map_create accepts. A
// larger request is capped to the largest (a script asking for billions of
// buckets would otherwise make the engine allocate gigabytes or fail); a
// request below 1 gives the default.
constexpr int32_t kDsMapDefaultBuckets = 256;
constexpr int32_t kDsMapMaxBuckets = 1 << 20;

// The record format version of ds_map_write (ds_map_read accepts 401..403).
constexpr int32_t kDsMapFamily = 4;

struct CDsMapEntry {
  RValue key;
  RValue value;
};

// One entry and its chain links; the entry lives inside its node.
struct CDsMapNode {
  CDsMapNode* prev;
  CDsMapNode* next;
  uint32_t hash;  // the key's hash when it was stored
  CDsMapEntry entry;
};

class CDsMapHash {
 public:
  struct Bucket {
    CDsMapNode* first;
    CDsMapNode* last;
  };

  // bucketCount must be at least 1 (CDsMap clamps it first).
  explicit CDsMapHash(int32_t bucketCount);
  ~CDsMapHash();
  CDsMapHash(const CDsMapHash&) = delete;
  CDsMapHash& operator=(const CDsMapHash&) = delete;

  // Appends a new node at the tail of bucket hash AND mask; its key and value
  // are undefined for the caller to fill. Count + 1.
  CDsMapNode* Insert(uint32_t hash);
  // Unlinks the node, frees its key and value and the node. Count - 1.
  void Remove(CDsMapNode* node);
  // Frees every entry and node; nested containers are not touched.
  void Clear();

  int32_t Count() const { return m_count; }
  int32_t Mask() const { return m_mask; }
  const Bucket& BucketAt(uint32_t hash) const {
    const uint32_t i = hash & static_cast<uint32_t>(m_mask);
    return Occupied(i) ? m_buckets[i] : kEmptyBucket;
  }

  // Walk in iteration order; null at the end.
  CDsMapNode* First() const;
  CDsMapNode* Last() const;
  CDsMapNode* Next(const CDsMapNode* node) const;

 private:
  static constexpr Bucket kEmptyBucket{nullptr, nullptr};

  bool Occupied(uint32_t i) const { return m_bits != nullptr && ((m_bits[i >> 6] >> (i & 63)) & 1) != 0; }
  // The first non-empty bucket at or after i, the last one at or before i;
  // -1 when there is none.
  int32_t OccupiedFrom(int64_t i) const;
  int32_t OccupiedUpTo(int64_t i) const;

  // The buckets and the bit per bucket telling the non-empty ones, both
  // made at the first insert (an empty map holds neither). A bucket's links
  // mean something only while its bit is set, so the walks and the clear
  // visit the non-empty buckets alone.
  Bucket* m_buckets = nullptr;
  uint64_t* m_bits = nullptr;
  int32_t m_mask;
  int32_t m_count = 0;
};

class CDsMap {
 public:
  // 256 buckets.
  CDsMap();
  // bucketCount buckets: below 1 gives the default, above kDsMapMaxBuckets
  // is capped.
  explicit CDsMap(int32_t bucketCount);
  // Clear (with its nested destroys), then frees the hash; the proxy is
  // detached.
  ~CDsMap();
  CDsMap(const CDsMap&) = delete;
  CDsMap& operator=(const CDsMap&) = delete;

  static uint32_t HashKey(const RValue* key);
  // The bucket count a request gives (the clamp above).
  static int32_t BucketCountFor(int32_t requested);

  // Null when absent.
  CDsMapEntry* Find(const RValue* key) const;
  CDsMapNode* FindNode(const RValue* key, uint32_t hash) const;
  // False (map unchanged) when the key is present.
  bool Add(const RValue* key, const RValue* value);
  // Adds or replaces (key and value). outValue (holding nothing on entry)
  // receives the previous value (whole kind word) when the key was present,
  // else a copy of the new one. An illegal key (vec3, vec4, vec44, accessor,
  // null, iterator, kinds above 15) raises "Illegal key type for ds_map";
  // when the error reporter returns, the pair is stored anyway.
  void Set(const RValue* key, const RValue* value, RValue* outValue = nullptr);
  // True when an existing value was replaced (stored key kept); false when
  // the pair was added.
  bool Replace(const RValue* key, const RValue* value);
  // Absent keys change nothing; marked containers are not destroyed.
  void Delete(const RValue* key);

  CDsMapEntry* FindFirst() const;
  CDsMapEntry* FindLast() const;
  CDsMapEntry* FindNext(const RValue* key) const;
  CDsMapEntry* FindPrevious(const RValue* key) const;

  // This map := copies of the source's entries (marks included; marked
  // containers are shared, not duplicated). Copying a map onto itself does
  // nothing.
  void Copy(const CDsMap* source);
  // Takes the ds lock. Destroys marked containers (nested destroy), frees
  // every entry, detaches and drops the proxy.
  void Clear();

  // Appends the map's record (version 403, count, key/value records).
  void Write(CStream* s) const;
  // Clears the map, then reads a hex record (401..403) or the legacy colon
  // form. False when the text is not recognised (the map is left empty).
  bool Read(const char* text);

  // The collector's walk: every key and value through DS_MarkValue.
  void MarkValues() const;

  int32_t Count() const { return m_hash->Count(); }
  int32_t BucketCount() const { return m_hash->Mask() + 1; }
  const CDsMapHash& Hash() const { return *m_hash; }

  // Nested-destroy stamp (the store's stamp rule); 0 at creation.
  uint32_t m_stamp = 0;
  // Unique per map made in the process (a slot or an address may be reused
  // by a later map; this number is not).
  const uint64_t m_serial;
  // Null until the map first stores an array, struct or accessor.
  CDsGCProxy* m_proxy = nullptr;

 private:
  CDsMapNode* AppendCopy(uint32_t hash, const RValue* key, const RValue* value);
  bool ReadColonText(const char* text);

  CDsMapHash* m_hash;
};

// The lowest empty slot of the ds_map table (else a new one at the end),
// under the ds lock. The caller must hold the ds lock itself across this call
// and the store of the new map into the slot, or another thread may be given
// the same slot.
int32_t DS_NewMapIndex();
// Takes a slot and stores the map in it as one step under the ds lock;
// returns the index.
int32_t DS_RegisterMap(CDsMap* map);
