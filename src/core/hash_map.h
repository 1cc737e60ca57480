// CHashMap: the engine's open-addressing hash map with Robin-Hood displacement
// and backward-shift deletion, used by most name-to-index and id-to-object
// tables. Storage comes from the memory manager.
//
// Invariants:
// - capacity is a power of two; mask = capacity - 1.
// - A slot whose hash is 0 is empty. Stored hashes always have bit 31 clear and
//   are never 0 (a key hash policy that yields 0 is mapped to 1; see HashKey).
// - The probe distance of the entry at index i is
//   (capacity + i - (hash & mask)) & mask. Along a cluster, an entry is never
//   more than one step "poorer" than the one before it, which lets a search
//   stop at the first entry whose distance is below its own.
// - The map holds at most growThreshold + 1 entries before it grows, so at
//   least one slot is always empty and every probe loop ends.
//
// Key hash policies are plain structs:
//   static uint32_t Hash(const K& key);              required
//   static bool Equal(const K& a, const K& b);       optional (default a == b)
//   static constexpr bool kFindByHashOnly = true;    optional (default false):
//       FindIndex matches on the 31-bit hash alone, without comparing keys
//       (the text-key tables rely on this: two names with one hash are one).
//   static constexpr uint32_t kInlineEntries = N;     optional (default 0):
//       the map holds an array of N entries of its own, after its fields,
//       used while the capacity is at most N: a map made with `new` is then
//       one allocation until it grows past N (the objects' member maps,
//       which mostly hold a few members, rely on this).
//   static constexpr uint32_t kMinCapacity = N;       optional (default 4):
//       the smallest capacity Init gives (a power of two, at least 1). With
//       1 or 2 the map may fill every slot until its next insert grows it;
//       finds and deletes stay bounded by the capacity.
//   static constexpr bool kStamped = true;           optional (default false):
//       the map keeps a stamp that a reader takes (ObserveStamp) and that
//       any change of the entries (an insert, a removal, growth, a slot
//       helper's write, re-initialisation, a move) clears: while the map at
//       an address shows the stamp a reader took (Stamp()), its entries are
//       the ones the reader saw. Stamps come from one process-wide count, so
//       no other map ever shows the same one. The entries of such a map are
//       written only through its members (not through the pointers Find or
//       EntryAt give).
// Subsystems with hashes of their own declare their policy beside their table
// and instantiate CHashMap with it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

#include "core/memory_manager.h"
#include "core/murmur3.h"

// Text keys (NUL-terminated bytes, not copied): MurmurHash3 of the text.
// Insert compares the text; FindIndex matches on the hash alone.
struct TextKeyHash {
  static uint32_t Hash(const char* key) { return MurmurHash3_String(key) & 0x7FFFFFFFu; }
  static bool Equal(const char* a, const char* b) {
    if (a == b) return true;
    if (a == nullptr || b == nullptr) return false;
    return std::strcmp(a, b) == 0;
  }
  static constexpr bool kFindByHashOnly = true;
};

// 32-bit integer keys: the key sign-extended to 64 bits times the 64-bit golden
// ratio, upper 32 bits of the product plus 1.
struct GoldenKeyHash {
  static uint32_t Hash(int32_t key) {
    const uint64_t product =
        static_cast<uint64_t>(static_cast<int64_t>(key)) * 0x9E3779B97F4A7C55ull;
    return (static_cast<uint32_t>(product >> 32) + 1u) & 0x7FFFFFFFu;
  }
};

// 32-bit integer keys: key * 0x1E3779B1 + 1 in 32-bit wrap-around arithmetic.
struct IntKeyHash {
  static uint32_t Hash(int32_t key) {
    return (static_cast<uint32_t>(key) * 0x1E3779B1u + 1u) & 0x7FFFFFFFu;
  }
};

namespace hash_map_detail {

template <typename Policy, typename K>
inline bool KeysEqual(const K& a, const K& b) {
  if constexpr (requires { Policy::Equal(a, b); }) {
    return Policy::Equal(a, b);
  } else {
    return a == b;
  }
}

template <typename Policy>
constexpr bool FindByHashOnly() {
  if constexpr (requires { Policy::kFindByHashOnly; }) {
    return Policy::kFindByHashOnly;
  } else {
    return false;
  }
}

template <typename Policy>
constexpr uint32_t MinCapacity() {
  if constexpr (requires { Policy::kMinCapacity; }) {
    return Policy::kMinCapacity;
  } else {
    return 4;
  }
}

template <typename Policy>
constexpr bool Stamped() {
  if constexpr (requires { Policy::kStamped; }) {
    return Policy::kStamped;
  } else {
    return false;
  }
}

// A stamp no map has been given before (never 0; any thread).
uint64_t NewStamp();

// The stamp of a kStamped map (0: none taken since the last change); nothing
// for the others.
template <bool kOn>
struct StampField {};
template <>
struct StampField<true> {
  mutable uint64_t value = 0;
};

template <typename Policy>
constexpr uint32_t InlineEntries() {
  if constexpr (requires { Policy::kInlineEntries; }) {
    return Policy::kInlineEntries;
  } else {
    return 0;
  }
}

// The entries a map holds in itself (none: no storage at all).
template <typename Entry, uint32_t N>
struct InlineStorage {
  Entry* Data() { return reinterpret_cast<Entry*>(bytes); }
  const Entry* Data() const { return reinterpret_cast<const Entry*>(bytes); }
  alignas(Entry) unsigned char bytes[sizeof(Entry) * N];
};
template <typename Entry>
struct InlineStorage<Entry, 0> {
  Entry* Data() { return nullptr; }
  const Entry* Data() const { return nullptr; }
};

}  // namespace hash_map_detail

template <typename K, typename V, typename KeyHash>
class CHashMap {
  static_assert(std::is_trivially_copyable_v<K>, "CHashMap keys are moved bytewise");
  static_assert(std::is_trivially_copyable_v<V>, "CHashMap values are moved bytewise");

 public:
  // Field order as the engine lays an entry out: value, key, hash.
  struct Entry {
    V value;
    K key;
    uint32_t hash;
  };
  // Called with the entry's key and value when it is replaced or removed.
  using DeleteCallback = void (*)(K* key, V* value);

  static constexpr uint32_t kHashMask = 0x7FFFFFFFu;
  static constexpr uint32_t kMaxCapacity = 0x40000000u;
  // Entries held in the map itself (the policy's kInlineEntries).
  static constexpr uint32_t kInlineCapacity = hash_map_detail::InlineEntries<KeyHash>();
  static_assert(kInlineCapacity == 0 || (kInlineCapacity & (kInlineCapacity - 1)) == 0,
                "the map's own entries are a power of two");
  static constexpr bool kStamped = hash_map_detail::Stamped<KeyHash>();

  // The owner sets capacity (a power of two; 8 in the engine's own tables)
  // before Init. Insert initialises a map that was never initialised.
  uint32_t capacity = 8;
  uint32_t count = 0;
  uint32_t mask = 0;
  uint32_t growThreshold = 0;
  Entry* entries = nullptr;
  DeleteCallback deleteCallback = nullptr;

  CHashMap() = default;
  explicit CHashMap(uint32_t initialCapacity, DeleteCallback callback = nullptr)
      : capacity(initialCapacity), deleteCallback(callback) {
    Init();
  }
  ~CHashMap() { Destroy(); }

  CHashMap(const CHashMap&) = delete;
  CHashMap& operator=(const CHashMap&) = delete;
  CHashMap(CHashMap&& other) noexcept { TakeFrom(other); }
  CHashMap& operator=(CHashMap&& other) noexcept {
    if (this != &other) {
      Destroy();
      TakeFrom(other);
    }
    return *this;
  }

  static uint32_t ThresholdFor(uint32_t cap) {
    // Single precision, truncated: 8 -> 4, 16 -> 9, 32 -> 19, 64 -> 38.
    return static_cast<uint32_t>(static_cast<float>(cap) * 0.6f);
  }

  // Allocates a zero-filled entry array of `capacity` slots (rounded up to a
  // power of two), count 0. Entries held before are freed without callbacks.
  // False when the memory manager could not supply the array.
  bool Init() {
    FreeEntries(entries);
    entries = nullptr;
    return InitStorage();
  }

  // Frees the entry array (no callbacks); the map can be initialised again.
  void Destroy() {
    FreeEntries(entries);
    entries = nullptr;
    count = 0;
    Touch();
  }

  // kStamped maps: the stamp taken last, or 0 when the entries changed since
  // (or none was taken).
  uint64_t Stamp() const
    requires kStamped
  {
    return stamp_.value;
  }
  // kStamped maps: the map's stamp, a new one when it has none.
  uint64_t ObserveStamp() const
    requires kStamped
  {
    if (stamp_.value == 0) stamp_.value = hash_map_detail::NewStamp();
    return stamp_.value;
  }

  // Inserts the key, or replaces the value of an existing key (the delete
  // callback then sees the old key and value, and count is unchanged).
  // False only when no storage could be obtained.
  bool Insert(const K& key, const V& value) {
    if (entries == nullptr && !InitStorage()) return false;
    if (count > growThreshold && !Grow()) {
      // Out of memory: keep going while a slot can stay empty.
      if (count + 2 > capacity) return false;
    }
    InsertHashed(key, value, HashKey(key));
    return true;
  }

  // Slot index of the key, or -1.
  int32_t FindIndex(const K& key) const {
    if (entries == nullptr) return -1;
    const uint32_t h = HashKey(key);
    uint32_t index = h & mask;
    for (uint32_t i = 0; i <= mask; ++i) {
      const Entry& e = entries[index];
      if (e.hash == 0) return -1;
      if (e.hash == h) {
        if constexpr (hash_map_detail::FindByHashOnly<KeyHash>()) {
          return static_cast<int32_t>(index);
        } else {
          if (hash_map_detail::KeysEqual<KeyHash>(e.key, key)) return static_cast<int32_t>(index);
        }
      }
      if (ProbeDistance(e.hash, index) < i) return -1;
      index = (index + 1) & mask;
    }
    return -1;
  }

  Entry* Find(const K& key) {
    const int32_t index = FindIndex(key);
    return index < 0 ? nullptr : &entries[index];
  }
  const Entry* Find(const K& key) const {
    const int32_t index = FindIndex(key);
    return index < 0 ? nullptr : &entries[index];
  }

  // Removes the entry at a slot and pulls the rest of its cluster one slot
  // back. Returns the index where the shifting stopped (the slot now empty),
  // or -1 for an index out of range or an empty slot.
  int32_t DeleteAt(int32_t index) {
    if (entries == nullptr || index < 0 || static_cast<uint32_t>(index) > mask) return -1;
    uint32_t at = static_cast<uint32_t>(index);
    if (entries[at].hash == 0) return -1;
    Touch();
    if (deleteCallback != nullptr) deleteCallback(&entries[at].key, &entries[at].value);
    for (uint32_t step = 0; step < mask; ++step) {
      const uint32_t next = (at + 1) & mask;
      const Entry& e = entries[next];
      if (e.hash == 0 || ProbeDistance(e.hash, next) == 0) break;
      entries[at] = e;
      at = next;
    }
    entries[at].hash = 0;
    --count;
    return static_cast<int32_t>(at);
  }

  // Finds the key and removes its entry (see DeleteAt); -1 when absent.
  int32_t Remove(const K& key) {
    const int32_t index = FindIndex(key);
    if (index < 0) return -1;
    return DeleteAt(index);
  }

  // Doubles the capacity and re-inserts every entry. On failure the map is
  // left as it was and false is returned.
  bool Grow() {
    if (entries == nullptr) return InitStorage();
    if (capacity >= kMaxCapacity) return false;
    Entry* const oldEntries = entries;
    const uint32_t oldCapacity = capacity;
    const uint32_t oldCount = count;
    const uint32_t oldMask = mask;
    const uint32_t oldThreshold = growThreshold;
    capacity = oldCapacity * 2;
    if (!InitStorage()) {
      entries = oldEntries;
      capacity = oldCapacity;
      count = oldCount;
      mask = oldMask;
      growThreshold = oldThreshold;
      return false;
    }
    for (uint32_t i = 0; i < oldCapacity; ++i) {
      const Entry& e = oldEntries[i];
      if (e.hash != 0 && (e.hash & 0x80000000u) == 0) InsertHashed(e.key, e.value, e.hash);
    }
    FreeEntries(oldEntries);
    growThreshold = ThresholdFor(capacity);
    return true;
  }

  // ---- Slot helpers -------------------------------------------------------

  // The stored hash of a key: the policy's hash with bit 31 cleared. A hash
  // that comes out as 0 would read as an empty slot, so it is stored as 1
  // (keys are still compared, so such a key stays distinct).
  static uint32_t HashKey(const K& key) {
    const uint32_t h = KeyHash::Hash(key) & kHashMask;
    return h == 0 ? 1u : h;
  }
  uint32_t ProbeDistance(uint32_t hash, uint32_t index) const {
    return (capacity + index - (hash & mask)) & mask;
  }
  uint32_t WrapIndex(uint32_t index) const { return index & mask; }
  // Number of slots that can be walked (0 before Init).
  uint32_t SlotCount() const { return entries != nullptr ? capacity : 0; }
  bool IsUsedAt(uint32_t index) const { return entries[index].hash != 0; }

  Entry* EntryAt(uint32_t index) { return &entries[index]; }
  const Entry* EntryAt(uint32_t index) const { return &entries[index]; }
  void StoreAt(uint32_t index, const K& key, const V& value, uint32_t hash) {
    Touch();
    Entry& e = entries[index];
    e.value = value;
    e.key = key;
    e.hash = hash;
  }
  const K& KeyAt(uint32_t index) const { return entries[index].key; }
  void SetKeyAt(uint32_t index, const K& key) {
    Touch();
    entries[index].key = key;
  }
  V& ValueAt(uint32_t index) { return entries[index].value; }
  const V& ValueAt(uint32_t index) const { return entries[index].value; }
  void SetValueAt(uint32_t index, const V& value) {
    Touch();
    entries[index].value = value;
  }
  uint32_t HashAt(uint32_t index) const { return entries[index].hash; }
  void SetHashAt(uint32_t index, uint32_t hash) {
    Touch();
    entries[index].hash = hash;
  }

 private:
  // A change of the entries: a kStamped map's stamp is cleared.
  void Touch() {
    if constexpr (kStamped) stamp_.value = 0;
  }

  static uint32_t RoundCapacity(uint32_t cap) {
    constexpr uint32_t kMin = hash_map_detail::MinCapacity<KeyHash>();
    static_assert(kMin >= 1 && (kMin & (kMin - 1)) == 0, "the smallest capacity is a power of two");
    if (cap < kMin) return kMin;
    if (cap >= kMaxCapacity) return kMaxCapacity;
    uint32_t p = kMin;
    while (p < cap) p <<= 1;
    return p;
  }

  bool InitStorage() {
    Touch();
    capacity = RoundCapacity(capacity);
    mask = capacity - 1;
    count = 0;
    growThreshold = ThresholdFor(capacity);
    // The map's own entries while they are enough. Grow() fills the new
    // array from the old before it lets the old go, so the own entries are
    // never the array being filled and the one being read at once.
    if (capacity <= kInlineCapacity && entries != inline_.Data()) {
      entries = inline_.Data();
    } else {
      entries = static_cast<Entry*>(
          MemoryManager::Alloc(sizeof(Entry) * static_cast<size_t>(capacity), __FILE__, __LINE__, true));
    }
    if (entries == nullptr) return false;
    for (uint32_t i = 0; i < capacity; ++i) entries[i].hash = 0;
    return true;
  }

  // An array from InitStorage given back: the map's own entries are not
  // freed.
  void FreeEntries(Entry* array) {
    if (array != nullptr && array != inline_.Data()) MemoryManager::Free(array);
  }

  // Robin-Hood insertion of an entry whose hash is already known. The caller
  // guarantees an empty slot exists.
  void InsertHashed(const K& key, const V& value, uint32_t hash) {
    Touch();
    ++count;
    Entry carry{value, key, hash};
    uint32_t index = hash & mask;
    uint32_t dist = 0;
    while (entries[index].hash != 0) {
      Entry& slot = entries[index];
      const uint32_t resident = ProbeDistance(slot.hash, index);
      if (resident < dist) {
        std::swap(slot, carry);
        dist = resident;
      } else if (resident == dist && slot.hash == carry.hash &&
                 hash_map_detail::KeysEqual<KeyHash>(slot.key, carry.key)) {
        if (deleteCallback != nullptr) deleteCallback(&slot.key, &slot.value);
        slot = carry;
        --count;
        return;
      }
      index = (index + 1) & mask;
      ++dist;
    }
    entries[index] = carry;
  }

  void TakeFrom(CHashMap& other) {
    Touch();
    other.Touch();
    capacity = other.capacity;
    count = other.count;
    mask = other.mask;
    growThreshold = other.growThreshold;
    entries = other.entries;
    deleteCallback = other.deleteCallback;
    if constexpr (kInlineCapacity > 0) {
      // Entries held in the other map itself are copied into this one's.
      if (other.entries != nullptr && other.entries == other.inline_.Data()) {
        std::memcpy(static_cast<void*>(inline_.Data()), other.inline_.Data(), sizeof(Entry) * capacity);
        entries = inline_.Data();
      }
    }
    other.entries = nullptr;
    other.count = 0;
  }

  [[no_unique_address]] hash_map_detail::StampField<kStamped> stamp_;
  [[no_unique_address]] hash_map_detail::InlineStorage<Entry, kInlineCapacity> inline_;
};

// The engine's three instantiations.
// Text key (not copied) -> 32-bit integer: names of variables, functions,
// members and assets.
using CHashMapTextInt = CHashMap<const char*, int32_t, TextKeyHash>;
// 32-bit integer -> object pointer: cached method objects by function index.
template <typename T>
using CHashMapIntPtr = CHashMap<int32_t, T*, GoldenKeyHash>;
// 32-bit integer -> 32-bit integer: job tokens, sequences.
using CHashMapIntInt = CHashMap<int32_t, int32_t, IntKeyHash>;
