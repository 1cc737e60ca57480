// The ds_map container: hash, lookup, editing, walks, copy and clear.
// The text record (Write / Read) lives in ds_map_record.cpp.
#include "ds/ds_map.h"

#include <atomic>
#include <bit>
#include <cstring>
#include <new>

#include "core/crc32.h"
#include "ds/ds_gc_proxy.h"
#include "ds/ds_store.h"
#include "ds/ds_value.h"
#include "value/convert.h"
#include "value/error.h"
#include "value/gc_write_target.h"
#include "value/ref_string.h"

namespace {

uint32_t HashDouble(double d) {
  int64_t bits;
  std::memcpy(&bits, &d, sizeof(bits));
  return CRC32_Int64(bits);
}

// Equality of a stored key with a looked-up one (their hashes already
// match). Two strings compare byte-wise, a string without text equal to an
// empty one, exactly as RValue_Compare does; other pairs go through it.
inline bool KeysEqual(const RValue* stored, const RValue* key) {
  if ((stored->kind & KIND_MASK) == VALUE_STRING && (key->kind & KIND_MASK) == VALUE_STRING) {
    const RefString* a = stored->pRefString;
    const RefString* b = key->pRefString;
    if (a == b) return true;
    return std::strcmp(RefString_Text(a), RefString_Text(b)) == 0;
  }
  return RValue_Compare(stored, key, DS_GetPrecision()) == 0;
}

// Copies kind word (marks included), flags and payload; reference kinds take
// their reference. The destination holds nothing. A map never owns a ptr
// pointee: the owned flag stays with the caller's value, or two holders would
// both delete it.
inline void CopyIntoEntry(RValue* dest, const RValue* src) {
  dest->kind = src->kind;
  dest->flags = src->flags & ~RVFLAG_OWNED_PTR;
  if (RValue_IsRefKind(src->kind & KIND_MASK)) {
    RValue_CopyRef(dest, src);
  } else {
    dest->v64 = src->v64;
  }
}

inline void FreeToUndefined(RValue* v) {
  RValue_Free(v);
  RValue_SetUndefined(v);
}

// Keys that ds_map_set refuses.
bool IsIllegalSetKey(const RValue* key) {
  const uint32_t kind = key->kind & KIND_MASK;
  switch (kind) {
    case VALUE_VEC3:
    case VALUE_VEC4:
    case VALUE_VEC44:
    case VALUE_ACCESSOR:
    case VALUE_NULL:
    case VALUE_ITERATOR:
      return true;
    default:
      return kind > VALUE_REF;
  }
}

// Pushes the map's proxy as write target for the copies of a store that
// needs one (creating the proxy first), and pops it at the end.
class StoreScope {
 public:
  StoreScope(CDsGCProxy*& proxy, CDsMap* map, const RValue* key, const RValue* value) {
    const bool keyNeeds = key != nullptr && DS_ValueNeedsProxy(key);
    const bool valueNeeds = value != nullptr && DS_ValueNeedsProxy(value);
    if (!keyNeeds && !valueNeeds) return;
    DS_CreateProxy(proxy, DS_KIND_MAP, map);
    GC_PushWriteTarget(proxy);
    pushed_ = true;
  }
  ~StoreScope() {
    if (pushed_) GC_PopWriteTarget();
  }
  StoreScope(const StoreScope&) = delete;
  StoreScope& operator=(const StoreScope&) = delete;

 private:
  bool pushed_ = false;
};

}  // namespace

// ---- CDsMapHash -------------------------------------------------------------------

CDsMapHash::CDsMapHash(int32_t bucketCount) {
  if (bucketCount < 1) bucketCount = 1;
  m_mask = bucketCount - 1;
}

CDsMapHash::~CDsMapHash() {
  Clear();
  delete[] m_buckets;
  delete[] m_bits;
}

namespace {
size_t BitWords(int32_t mask) { return (static_cast<size_t>(mask) + 64) / 64; }
}  // namespace

int32_t CDsMapHash::OccupiedFrom(int64_t i) const {
  if (m_bits == nullptr || i > m_mask) return -1;
  const size_t words = BitWords(m_mask);
  size_t w = static_cast<size_t>(i) >> 6;
  uint64_t word = m_bits[w] & (~uint64_t{0} << (i & 63));
  while (word == 0) {
    if (++w == words) return -1;
    word = m_bits[w];
  }
  return static_cast<int32_t>(w * 64 + static_cast<size_t>(std::countr_zero(word)));
}

int32_t CDsMapHash::OccupiedUpTo(int64_t i) const {
  if (m_bits == nullptr || i < 0) return -1;
  size_t w = static_cast<size_t>(i) >> 6;
  const int bit = static_cast<int>(i & 63);
  uint64_t word = m_bits[w] & (bit == 63 ? ~uint64_t{0} : (uint64_t{1} << (bit + 1)) - 1);
  while (word == 0) {
    if (w == 0) return -1;
    word = m_bits[--w];
  }
  return static_cast<int32_t>(w * 64 + 63 - static_cast<size_t>(std::countl_zero(word)));
}

CDsMapNode* CDsMapHash::Insert(uint32_t hash) {
  if (m_buckets == nullptr) {
    m_bits = new uint64_t[BitWords(m_mask)]();
    m_buckets = new Bucket[static_cast<size_t>(m_mask) + 1];
  }
  CDsMapNode* node = new CDsMapNode;
  node->hash = hash;
  RValue_SetUndefined(&node->entry.key);
  RValue_SetUndefined(&node->entry.value);
  const uint32_t i = hash & static_cast<uint32_t>(m_mask);
  Bucket& b = m_buckets[i];
  if (!Occupied(i)) {
    b = Bucket{nullptr, nullptr};
    m_bits[i >> 6] |= uint64_t{1} << (i & 63);
  }
  node->prev = b.last;
  node->next = nullptr;
  if (b.last != nullptr) {
    b.last->next = node;
  } else {
    b.first = node;
  }
  b.last = node;
  ++m_count;
  return node;
}

void CDsMapHash::Remove(CDsMapNode* node) {
  const uint32_t i = node->hash & static_cast<uint32_t>(m_mask);
  Bucket& b = m_buckets[i];
  if (node->prev != nullptr) {
    node->prev->next = node->next;
  } else {
    b.first = node->next;
  }
  if (node->next != nullptr) {
    node->next->prev = node->prev;
  } else {
    b.last = node->prev;
  }
  if (b.first == nullptr) m_bits[i >> 6] &= ~(uint64_t{1} << (i & 63));
  RValue_Free(&node->entry.key);
  RValue_Free(&node->entry.value);
  delete node;
  --m_count;
}

void CDsMapHash::Clear() {
  if (m_count == 0) return;
  for (int32_t i = OccupiedFrom(0); i >= 0; i = OccupiedFrom(static_cast<int64_t>(i) + 1)) {
    CDsMapNode* node = m_buckets[i].first;
    while (node != nullptr) {
      CDsMapNode* next = node->next;
      RValue_Free(&node->entry.key);
      RValue_Free(&node->entry.value);
      delete node;
      node = next;
    }
  }
  std::memset(m_bits, 0, BitWords(m_mask) * sizeof(uint64_t));
  m_count = 0;
}

CDsMapNode* CDsMapHash::First() const {
  if (m_count == 0) return nullptr;
  const int32_t i = OccupiedFrom(0);
  return i >= 0 ? m_buckets[i].first : nullptr;
}

CDsMapNode* CDsMapHash::Last() const {
  if (m_count == 0) return nullptr;
  const int32_t i = OccupiedUpTo(m_mask);
  return i >= 0 ? m_buckets[i].last : nullptr;
}

CDsMapNode* CDsMapHash::Next(const CDsMapNode* node) const {
  if (node == nullptr) return nullptr;
  if (node->next != nullptr) return node->next;
  const int32_t i = OccupiedFrom(static_cast<int64_t>(node->hash & static_cast<uint32_t>(m_mask)) + 1);
  return i >= 0 ? m_buckets[i].first : nullptr;
}

// ---- CDsMap -----------------------------------------------------------------------

CDsMap::CDsMap() : CDsMap(kDsMapDefaultBuckets) {}

namespace {
std::atomic<uint64_t> g_map_serial{0};
}  // namespace

CDsMap::CDsMap(int32_t bucketCount) : m_serial(g_map_serial.fetch_add(1, std::memory_order_relaxed) + 1) {
  CRC32_InitTable();
  m_hash = new CDsMapHash(BucketCountFor(bucketCount));
}

CDsMap::~CDsMap() {
  Clear();
  delete m_hash;
  DS_DetachProxy(m_proxy);
}

int32_t CDsMap::BucketCountFor(int32_t requested) {
  if (requested < 1) return kDsMapDefaultBuckets;
  if (requested > kDsMapMaxBuckets) return kDsMapMaxBuckets;
  return requested;
}

uint32_t CDsMap::HashKey(const RValue* key) {
  switch (key->kind & KIND_MASK) {
    case VALUE_STRING:
      return CRC32_String(key->pRefString != nullptr ? key->pRefString->text : nullptr);
    case VALUE_REAL:
      return HashDouble(key->val);
    case VALUE_INT32:
      return HashDouble(static_cast<double>(key->v32));
    case VALUE_REF:
      return HashDouble(static_cast<double>(static_cast<int32_t>(static_cast<uint32_t>(key->v64))));
    case VALUE_INT64:
      return HashDouble(static_cast<double>(key->v64));
    case VALUE_BOOL:
      return HashDouble(key->val);
    case VALUE_ARRAY:
    case VALUE_PTR:
    case VALUE_VEC3:
    case VALUE_OBJECT:
    case VALUE_VEC4:
    case VALUE_VEC44:
    case VALUE_ACCESSOR:
      return CRC32_Int64(key->v64);
    case VALUE_UNDEFINED:
    case VALUE_UNSET:
      return 0;
    default: {
      // null, iterator and unknown kinds: the conversion reports its type
      // error; when the reporter returns, the neutral number is hashed.
      RValue plain = *key;
      plain.kind &= KIND_MASK;
      return HashDouble(RValue_ToReal(&plain));
    }
  }
}

CDsMapNode* CDsMap::FindNode(const RValue* key, uint32_t hash) const {
  for (CDsMapNode* node = m_hash->BucketAt(hash).first; node != nullptr; node = node->next) {
    if (node->hash == hash && KeysEqual(&node->entry.key, key)) return node;
  }
  return nullptr;
}

CDsMapEntry* CDsMap::Find(const RValue* key) const {
  CDsMapNode* node = FindNode(key, HashKey(key));
  return node != nullptr ? &node->entry : nullptr;
}

CDsMapNode* CDsMap::AppendCopy(uint32_t hash, const RValue* key, const RValue* value) {
  StoreScope scope(m_proxy, this, key, value);
  CDsMapNode* node = m_hash->Insert(hash);
  CopyIntoEntry(&node->entry.key, key);
  CopyIntoEntry(&node->entry.value, value);
  return node;
}

bool CDsMap::Add(const RValue* key, const RValue* value) {
  const uint32_t hash = HashKey(key);
  if (FindNode(key, hash) != nullptr) return false;
  AppendCopy(hash, key, value);
  return true;
}

void CDsMap::Set(const RValue* key, const RValue* value, RValue* outValue) {
  if (IsIllegalSetKey(key)) Error_Raise("Illegal key type for ds_map");
  const uint32_t hash = HashKey(key);
  CDsMapNode* node = FindNode(key, hash);
  if (node == nullptr) {
    if (outValue != nullptr) RValue_Copy(outValue, value);
    AppendCopy(hash, key, value);
    return;
  }
  if (outValue != nullptr) RValue_Copy(outValue, &node->entry.value);
  StoreScope scope(m_proxy, this, key, value);
  // The given values may be the stored ones (a string key found by itself):
  // take the new references before the old ones go.
  RValue newKey;
  RValue newValue;
  CopyIntoEntry(&newKey, key);
  CopyIntoEntry(&newValue, value);
  RValue_Free(&node->entry.key);
  RValue_Free(&node->entry.value);
  node->entry.key = newKey;
  node->entry.value = newValue;
}

bool CDsMap::Replace(const RValue* key, const RValue* value) {
  const uint32_t hash = HashKey(key);
  CDsMapNode* node = FindNode(key, hash);
  if (node == nullptr) {
    AppendCopy(hash, key, value);
    return false;
  }
  StoreScope scope(m_proxy, this, nullptr, value);
  RValue newValue;
  CopyIntoEntry(&newValue, value);
  RValue_Free(&node->entry.value);
  node->entry.value = newValue;
  return true;
}

void CDsMap::Delete(const RValue* key) {
  CDsMapNode* node = FindNode(key, HashKey(key));
  if (node != nullptr) m_hash->Remove(node);
}

CDsMapEntry* CDsMap::FindFirst() const {
  CDsMapNode* node = m_hash->First();
  return node != nullptr ? &node->entry : nullptr;
}

CDsMapEntry* CDsMap::FindLast() const {
  CDsMapNode* node = m_hash->Last();
  return node != nullptr ? &node->entry : nullptr;
}

CDsMapEntry* CDsMap::FindNext(const RValue* key) const {
  // The first entry in iteration order with the key's hash and an equal key
  // is the first such node of the key's own bucket.
  CDsMapNode* match = FindNode(key, HashKey(key));
  if (match == nullptr) return nullptr;
  CDsMapNode* next = m_hash->Next(match);
  return next != nullptr ? &next->entry : nullptr;
}

CDsMapEntry* CDsMap::FindPrevious(const RValue* key) const {
  // Hashes are not compared here: the first entry in order that compares
  // equal decides, whatever bucket it is in.
  const double tolerance = DS_GetPrecision();
  CDsMapNode* previous = nullptr;
  for (CDsMapNode* node = m_hash->First(); node != nullptr; node = m_hash->Next(node)) {
    if (RValue_Compare(&node->entry.key, key, tolerance) == 0) {
      return previous != nullptr ? &previous->entry : nullptr;
    }
    previous = node;
  }
  return nullptr;
}

void CDsMap::Copy(const CDsMap* source) {
  if (source == nullptr || source == this) return;
  m_hash->Clear();
  if (m_proxy == nullptr && source->m_proxy != nullptr) DS_CreateProxy(m_proxy, DS_KIND_MAP, this);
  WriteTargetScope scope(m_proxy);
  const CDsMapHash& from = *source->m_hash;
  for (CDsMapNode* node = from.First(); node != nullptr; node = from.Next(node)) {
    // The key's hash does not depend on the bucket count, so the stored one
    // is the fresh one.
    CDsMapNode* copy = m_hash->Insert(node->hash);
    CopyIntoEntry(&copy->entry.key, &node->entry.key);
    CopyIntoEntry(&copy->entry.value, &node->entry.value);
  }
}

void CDsMap::Clear() {
  DsDestroyScope scope(DS_KIND_MAP, this);
  for (CDsMapNode* node = m_hash->First(); node != nullptr; node = m_hash->Next(node)) {
    if ((node->entry.value.kind & DS_MARK_MASK) != 0) DS_DestroyMarked(&node->entry.value);
    FreeToUndefined(&node->entry.key);
    FreeToUndefined(&node->entry.value);
  }
  m_hash->Clear();
  DS_DetachProxy(m_proxy);
}

void CDsMap::MarkValues() const {
  for (CDsMapNode* node = m_hash->First(); node != nullptr; node = m_hash->Next(node)) {
    DS_MarkValue(&node->entry.key);
    DS_MarkValue(&node->entry.value);
  }
}

// ---- Slots ------------------------------------------------------------------------

int32_t DS_NewMapIndex() {
  DsLockGuard guard;
  return DS_Maps().NewIndex();
}

int32_t DS_RegisterMap(CDsMap* map) {
  if (map == nullptr) return -1;
  DsLockGuard guard;
  const int32_t index = DS_Maps().NewIndex();
  if (index < 0) {
    delete map;
    return -1;
  }
  DS_Maps().Set(index, map);
  return index;
}

void DS_MapDestroyAt(int32_t index) {
  DsLockGuard guard;
  // The slot is emptied first: a mark that leads back here while the map's
  // clear runs then names no map.
  CDsMap* map = DS_Maps().Take(index);
  delete map;
}

void DS_MapMarkValues(const CDsMap* map) {
  if (map != nullptr) map->MarkValues();
}
