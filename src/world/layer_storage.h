// Where layer and element records live and how they are found: the intrusive
// doubly linked list, the ten free pools (one per record kind, refilled in
// doubling batches, handed out last in first out), the Robin-Hood id maps of
// a room and the lookup of an element by id through the room's last element.
//
// Records are reset to their defaults when they go back to a pool, never when
// they leave it. Memory comes from the memory manager, zero-filled.
#pragma once

#include <cstdint>

#include "core/hash_map.h"
#include "world/layer_records.h"

struct CRoom;

// ---- Free pools ----------------------------------------------------------------------

struct RecordPoolStats {
  int32_t freeCount;     // records waiting in the pool
  int32_t batchSize;     // the size of the next refill
  int32_t initialBatch;  // the first batch
};

// Fills every pool with its first batch (layers 32, backgrounds 32, instance
// elements 256, tile batches 32, sprites 64, tilemaps 32, particle systems
// 32, tiles 1024, sequences 32, tile blocks 32) once; clears the layer script
// instance and sets the global tile mask.
void Layer_InitPools();
bool Layer_PoolsReady();
// Frees every pooled record (process exit, tests); the next Layer_InitPools
// fills the pools again. Records in use are not the pools' to free.
void Layer_ShutdownPools();
// By element type (1..8); 0 the layer pool, 9 the tile-block pool.
RecordPoolStats Layer_PoolStats(int32_t pool);
// True while some background, sprite or tilemap element is taken from its
// pool and not given back: the elements a layer's per-frame animation steps.
bool Layer_AnyStepElementInUse();
constexpr int32_t kLayerPoolLayers = 0;
constexpr int32_t kLayerPoolTileBlocks = 9;

CLayer* Layer_AllocLayer();
CLayerBackgroundElement* Layer_NewBackgroundElement();
CLayerInstanceElement* Layer_NewInstanceElement();
CLayerTileBatchElement* Layer_NewTileBatchElement();
CLayerSpriteElement* Layer_NewSpriteElement();
CLayerTilemapElement* Layer_NewTilemapElement();
CLayerParticleSystemElement* Layer_NewParticleSystemElement();
CLayerTileElement* Layer_NewTileElement();
CLayerSequenceElement* Layer_NewSequenceElement();
LayerTileBlock* LayerTileBlock_New();

// Frees what the layer owns, resets it and gives it back.
void Layer_FreeLayer(CLayer* layer);
// Resets the element to its type's defaults and gives it back (null ignored).
// Any element type goes to its own pool.
void Layer_FreeElement(CLayerElement* element);
void LayerTileBlock_Free(LayerTileBlock* block);
// A new element of type 1..8 from its pool (null for other types).
CLayerElement* Layer_NewElementOfType(int32_t type);

// ---- Id maps --------------------------------------------------------------------------
// Open addressing with Robin-Hood displacement for 32-bit ids. hash(k) =
// (k * 0x1E3779B1 + 1) with bit 31 cleared; hash 0 marks a free slot. The
// multiplier is odd, so equal hashes mean equal 31-bit ids and keys are
// never compared.
struct LayerIdMapSlot {
  void* value;
  int32_t key;
  int32_t hash;
};

class LayerIdMap {
 public:
  LayerIdMap() = default;
  ~LayerIdMap();
  LayerIdMap(const LayerIdMap&) = delete;
  LayerIdMap& operator=(const LayerIdMap&) = delete;

  // Never 0, the mark of an empty slot (the one id whose hash is 0 takes 1).
  // Two ids can share a hash (those differing in the top bit alone): slots
  // compare their keys as well.
  static int32_t Hash(int32_t key) {
    const auto hash = static_cast<int32_t>(IntKeyHash::Hash(key));
    return hash != 0 ? hash : 1;
  }
  // A zeroed slot array for the current capacity.
  void Init();
  // Frees the slot array; the capacity stays for the next Init.
  void Clear();
  // Clear, then Init: empty, same capacity.
  void Reset() { Clear(); Init(); }
  // Clear, with the capacity brought down to the smallest that takes
  // `count` entries without a growth (8 at least): a map emptied of most of
  // its entries is made again in an array of its new size, not of its old.
  void ClearFor(int32_t count);
  void Insert(int32_t key, void* value);
  void Remove(int32_t key);
  void* Find(int32_t key) const;
  int32_t FindSlot(int32_t key) const;
  void Grow();
  // Room for `count` entries in all without a growth on the way: the
  // capacity doubles until its threshold reaches count - 1, and the entries
  // move once. Never shrinks.
  void Reserve(int32_t count);

  // Starts loading the home slot of the key, the first slot an Insert, Find
  // or Remove of it reads (a hint: nothing changes). Always inlined: a
  // helper of its own around it would have no effect the compiler can see
  // and be dropped with the hint.
  [[gnu::always_inline]] void Prefetch(int32_t key) const {
    if (m_slots != nullptr) __builtin_prefetch(&m_slots[Hash(key) & m_mask], 1);
  }

  int32_t Capacity() const { return m_capacity; }
  int32_t Count() const { return m_count; }
  int32_t GrowThreshold() const { return m_threshold; }
  const LayerIdMapSlot* Slots() const { return m_slots; }

 private:
  int32_t Distance(int32_t slot, int32_t hash) const { return (m_capacity + slot - (hash & m_mask)) & m_mask; }
  void SetThreshold() { m_threshold = static_cast<int32_t>(static_cast<float>(m_capacity) * 0.6f); }
  // The entries moved into a new array of the capacity (false, the map as
  // it was: out of memory).
  bool Rehash(int32_t capacity);

  int32_t m_capacity = 8;
  int32_t m_count = 0;
  int32_t m_mask = 7;
  int32_t m_threshold = 4;
  LayerIdMapSlot* m_slots = nullptr;
};

// ---- A room's layers --------------------------------------------------------------
// The fields of a room that the layer system keeps. Layers are in ascending
// depth; every layer is in layerMap, every element of the room's layers in
// elementMap, every instance element in instanceElementMap.
struct CRoomLayers {
  CRoomLayers();
  ~CRoomLayers();
  CRoomLayers(const CRoomLayers&) = delete;
  CRoomLayers& operator=(const CRoomLayers&) = delete;

  LinkedList<CLayer> layers;
  LayerIdMap layerMap;
  LayerIdMap elementMap;
  LayerIdMap instanceElementMap;
  CLayerElement* lastElement = nullptr;
  // Sequence elements that own a sequence instance.
  int32_t* sequenceElementIds = nullptr;
  int32_t sequenceElementCount = 0;
  int32_t sequenceElementCapacity = 0;
};

// The room's layer state (rooms own one each).
CRoomLayers* Room_Layers(CRoom* room);
const CRoomLayers* Room_Layers(const CRoom* room);

CLayer* LayerMap_Find(const CRoom* room, int32_t id);
CLayerElement* ElementMap_Find(const CRoom* room, int32_t id);
CLayerInstanceElement* InstanceElementMap_Find(const CRoom* room, int32_t instance_id);

// The element of that id: the room's last element when its id matches, else
// the element map's entry, which then becomes the last element. Null when
// absent (the last element stays as it was).
CLayerElement* Layer_FindElementById(CRoom* room, int32_t id, CLayer** out_layer = nullptr);
