/*
 * Recycles layer, element and tile-block records through free lists, and finds a room's layers and
 * elements by integer id. Taking a record fills the pools on first use; elements are stamped with
 * their type, and Layer_FreeElement reads that stamp to choose the pool a record returns to. The
 * pools share one static object, while each room has its own id maps, which hold pointers without
 * owning them. A record must be out of its lists and maps before it is freed, because the free
 * list reuses its link fields.
 */
#include "world/layer_storage.h"

#include <new>

#include "core/memory_manager.h"
#include "world/room.h"

namespace {

// ---- Pools ------------------------------------------------------------------------
// One free list per record kind. A refill allocates the current batch one
// record at a time (zero fill, then the defaults), pushes each at the front
// and doubles the batch, so refills grow with the logarithm of the records
// in use.

template <typename Record, typename Link>
struct RecordPool {
  LinkedList<Link> free;
  int32_t batch = 0;
  int32_t initialBatch = 0;
  int64_t live = 0;  // records taken and not given back

  // Stops quietly when memory runs out; the records made so far stay usable, and Take looks at the
  // list itself to learn whether anything arrived.
  void Refill(int32_t n) {
    for (int32_t i = 0; i < n; ++i) {
      void* p = MemoryManager::Alloc(sizeof(Record), __FILE__, __LINE__, true);
      if (p == nullptr) return;
      free.PushFront(new (p) Record());
    }
  }
  // Records given back before the pools were filled stay in the list.
  void Fill(int32_t first_batch) {
    free.deleteMode = 3;
    initialBatch = first_batch;
    Refill(first_batch);
    batch = first_batch;
  }
  // Doubling happens after the refill. A pool filled with 32 adds another 32 when it first runs
  // dry (64 in all), then 64 (128 in all). Null comes back only when the refill produced nothing,
  // which is also the case for a pool whose batch is still 0, so callers check that the pools are
  // ready first.
  Record* Take() {
    if (free.count == 0) {
      Refill(batch);
      batch *= 2;
      if (free.count == 0) return nullptr;
    }
    Link* r = free.first;
    free.Remove(r);
    ++live;
    return static_cast<Record*>(r);
  }
  // Records enter the pool at their defaults.
  void Give(Record* r) {
    // Destroying and rebuilding in place resets each field to its default, links included, so this
    // has to come before PushFront. Whatever the record pointed to and its destructor does not
    // release must be freed by the caller beforehand.
    r->~Record();
    new (r) Record();
    free.PushFront(r);
    --live;
  }
  // Only records in the free list are released. Those still in use stay allocated and stay counted
  // in live, which is not reset here.
  void FreeAll() {
    for (Link* r = free.first; r != nullptr;) {
      // The link is read before the record is destroyed and its memory returned.
      Link* next = r->m_next;
      static_cast<Record*>(r)->~Record();
      MemoryManager::Free(r);
      r = next;
    }
    free.Forget();
    free.deleteMode = 1;
    batch = 0;
    initialBatch = 0;
  }
  RecordPoolStats Stats() const { return {free.count, batch, initialBatch}; }
};

// Element pools link their records through the common CLayerElement base, which is why Take and
// FreeAll cast back to the concrete type. Layers and tile blocks are their own link type.
struct Pools {
  bool ready = false;
  RecordPool<CLayer, CLayer> layers;
  RecordPool<CLayerBackgroundElement, CLayerElement> backgrounds;
  RecordPool<CLayerInstanceElement, CLayerElement> instances;
  RecordPool<CLayerTileBatchElement, CLayerElement> tileBatches;
  RecordPool<CLayerSpriteElement, CLayerElement> sprites;
  RecordPool<CLayerTilemapElement, CLayerElement> tilemaps;
  RecordPool<CLayerParticleSystemElement, CLayerElement> particles;
  RecordPool<CLayerTileElement, CLayerElement> tiles;
  RecordPool<CLayerSequenceElement, CLayerElement> sequences;
  RecordPool<LayerTileBlock, LayerTileBlock> blocks;
};

Pools& ThePools() {
  static Pools pools;
  return pools;
}

// Elements carry their type code from construction: the pools write it.
template <typename Element>
Element* TakeElement(RecordPool<Element, CLayerElement>& pool) {
  // The caller's pool reference may be bound before the pools are filled; filling works in place,
  // so the reference stays valid.
  if (!ThePools().ready) Layer_InitPools();
  Element* e = pool.Take();
  if (e != nullptr) e->m_type = Element::kType;
  return e;
}

template <typename Element>
void GiveElement(RecordPool<Element, CLayerElement>& pool, CLayerElement* e) {
  Element* typed = static_cast<Element*>(e);
  pool.Give(typed);
  // Give has just rebuilt the record with default fields, so the type code is written again
  // afterwards.
  typed->m_type = Element::kType;
}

void FreeBlockList(CLayerTileBatchElement* e) {
  // The element's own list has delete mode 1: the blocks are freed, not
  // returned to their pool (deactivation normally returned them already).
  for (LayerTileBlock* b = e->m_blocksFirst; b != nullptr;) {
    LayerTileBlock* next = b->m_next;
    MemoryManager::Free(b);
    b = next;
  }
  e->m_blocksFirst = e->m_blocksLast = nullptr;
  e->m_blocksCount = 0;
}

}  // namespace

void Layer_InitPools() {
  Pools& p = ThePools();
  // Repeated calls do nothing, so the taking functions can call this whenever the pools are not
  // ready. After a shutdown the pools can be filled again.
  if (p.ready) return;
  p.layers.Fill(32);
  p.backgrounds.Fill(32);
  p.instances.Fill(256);
  p.tileBatches.Fill(32);
  p.sprites.Fill(64);
  p.tilemaps.Fill(32);
  p.particles.Fill(32);
  p.tiles.Fill(1024);
  p.sequences.Fill(32);
  p.blocks.Fill(32);
  // Forgets any script instance from an earlier run of the pools; Layer_EnsureScriptInstance then
  // makes a new one when it is next needed.
  Layer_SetScriptInstance(nullptr);
  p.ready = true;
  Layer_SetTilemapGlobalMask(kTileDefaultMask);
}

bool Layer_PoolsReady() { return ThePools().ready; }

void Layer_ShutdownPools() {
  Pools& p = ThePools();
  p.layers.FreeAll();
  p.backgrounds.FreeAll();
  p.instances.FreeAll();
  p.tileBatches.FreeAll();
  p.sprites.FreeAll();
  p.tilemaps.FreeAll();
  p.particles.FreeAll();
  p.tiles.FreeAll();
  p.sequences.FreeAll();
  p.blocks.FreeAll();
  p.ready = false;
}

// The argument is an element type code or one of the two extra pool constants for layers and tile
// blocks. An unknown number gives all zeros.
RecordPoolStats Layer_PoolStats(int32_t pool) {
  Pools& p = ThePools();
  switch (pool) {
    case kLayerPoolLayers: return p.layers.Stats();
    case eLayerElementType_Background: return p.backgrounds.Stats();
    case eLayerElementType_Instance: return p.instances.Stats();
    case eLayerElementType_TileBatch: return p.tileBatches.Stats();
    case eLayerElementType_Sprite: return p.sprites.Stats();
    case eLayerElementType_Tilemap: return p.tilemaps.Stats();
    case eLayerElementType_ParticleSystem: return p.particles.Stats();
    case eLayerElementType_Tile: return p.tiles.Stats();
    case eLayerElementType_Sequence: return p.sequences.Stats();
    case kLayerPoolTileBlocks: return p.blocks.Stats();
    default: return {0, 0, 0};
  }
}

// Counts records taken from the pools, not elements linked into a room, so an element that is
// still being built already makes this true.
bool Layer_AnyStepElementInUse() {
  const Pools& p = ThePools();
  return p.backgrounds.live != 0 || p.sprites.live != 0 || p.tilemaps.live != 0;
}

CLayer* Layer_AllocLayer() {
  if (!ThePools().ready) Layer_InitPools();
  return ThePools().layers.Take();
}
CLayerBackgroundElement* Layer_NewBackgroundElement() { return TakeElement(ThePools().backgrounds); }
CLayerInstanceElement* Layer_NewInstanceElement() { return TakeElement(ThePools().instances); }
CLayerTileBatchElement* Layer_NewTileBatchElement() { return TakeElement(ThePools().tileBatches); }
CLayerSpriteElement* Layer_NewSpriteElement() { return TakeElement(ThePools().sprites); }
CLayerTilemapElement* Layer_NewTilemapElement() { return TakeElement(ThePools().tilemaps); }
CLayerParticleSystemElement* Layer_NewParticleSystemElement() { return TakeElement(ThePools().particles); }
CLayerTileElement* Layer_NewTileElement() { return TakeElement(ThePools().tiles); }
CLayerSequenceElement* Layer_NewSequenceElement() { return TakeElement(ThePools().sequences); }
LayerTileBlock* LayerTileBlock_New() {
  if (!ThePools().ready) Layer_InitPools();
  return ThePools().blocks.Take();
}

CLayerElement* Layer_NewElementOfType(int32_t type) {
  switch (type) {
    case eLayerElementType_Background: return Layer_NewBackgroundElement();
    case eLayerElementType_Instance: return Layer_NewInstanceElement();
    case eLayerElementType_TileBatch: return Layer_NewTileBatchElement();
    case eLayerElementType_Sprite: return Layer_NewSpriteElement();
    case eLayerElementType_Tilemap: return Layer_NewTilemapElement();
    case eLayerElementType_ParticleSystem: return Layer_NewParticleSystemElement();
    case eLayerElementType_Tile: return Layer_NewTileElement();
    case eLayerElementType_Sequence: return Layer_NewSequenceElement();
    default: return nullptr;
  }
}

void Layer_FreeLayer(CLayer* layer) {
  if (layer == nullptr) return;
  ThePools().layers.Give(layer);
}

// The type code decides which concrete type is destroyed, so it must still be the one the pool
// wrote. An unknown code leaves the record untouched.
void Layer_FreeElement(CLayerElement* element) {
  if (element == nullptr) return;
  Pools& p = ThePools();
  switch (element->m_type) {
    case eLayerElementType_Background: GiveElement(p.backgrounds, element); break;
    case eLayerElementType_Instance: GiveElement(p.instances, element); break;
    case eLayerElementType_TileBatch:
      // The blocks have to go first: GiveElement rebuilds the record and would lose the only
      // pointers to them.
      FreeBlockList(static_cast<CLayerTileBatchElement*>(element));
      GiveElement(p.tileBatches, element);
      break;
    case eLayerElementType_Sprite: GiveElement(p.sprites, element); break;
    case eLayerElementType_Tilemap: GiveElement(p.tilemaps, element); break;
    case eLayerElementType_ParticleSystem: GiveElement(p.particles, element); break;
    case eLayerElementType_Tile: GiveElement(p.tiles, element); break;
    case eLayerElementType_Sequence: GiveElement(p.sequences, element); break;
    default: break;
  }
}

void LayerTileBlock_Free(LayerTileBlock* block) {
  if (block == nullptr) return;
  ThePools().blocks.Give(block);
}

// ---- Id maps -----------------------------------------------------------------------------

LayerIdMap::~LayerIdMap() { Clear(); }

// Capacity must be a power of two, because the mask is capacity - 1: 8 slots give mask 7. The new
// array is zero-filled, and hash 0 marks an empty slot. If the allocation fails the map stays
// without slots, lookups find nothing and the next Insert tries again.
void LayerIdMap::Init() {
  MemoryManager::Free(m_slots);
  m_mask = m_capacity - 1;
  m_count = 0;
  SetThreshold();
  m_slots = static_cast<LayerIdMapSlot*>(
      MemoryManager::Alloc(sizeof(LayerIdMapSlot) * static_cast<size_t>(m_capacity), __FILE__, __LINE__, true));
}

void LayerIdMap::Clear() {
  MemoryManager::Free(m_slots);
  m_slots = nullptr;
  m_count = 0;
}

// Drops the entries and goes back to 8 slots before sizing for the count. As no array exists at
// that point, Reserve only records the capacity, and memory is taken at the first Insert.
void LayerIdMap::ClearFor(int32_t count) {
  Clear();
  m_capacity = 8;
  m_mask = m_capacity - 1;
  SetThreshold();
  Reserve(count);
}

int32_t LayerIdMap::FindSlot(int32_t key) const {
  if (m_slots == nullptr) return -1;
  const int32_t h = Hash(key);
  int32_t i = h & m_mask;
  for (int32_t d = 0;; ++d) {
    const LayerIdMapSlot& s = m_slots[i];
    if (s.hash == 0) return -1;
    if (s.hash == h && s.key == key) return i;
    // Insert never leaves an entry behind a resident that sits closer to its home slot. Once the
    // search has travelled further than the resident here, the key cannot come later in the run.
    if (d > Distance(i, s.hash)) return -1;
    i = (i + 1) & m_mask;
  }
}

void* LayerIdMap::Find(int32_t key) const {
  const int32_t slot = FindSlot(key);
  return slot < 0 ? nullptr : m_slots[slot].value;
}

// Adds the entry or replaces the value of an existing key. When no array can be allocated the
// entry is dropped without a signal to the caller.
void LayerIdMap::Insert(int32_t key, void* value) {
  if (m_slots == nullptr) Init();
  if (m_count > m_threshold) Grow();
  if (m_slots == nullptr) return;
  // Counted up front and taken back below if the key turns out to be present, so replacing a value
  // leaves the count unchanged.
  ++m_count;
  LayerIdMapSlot carried{value, key, Hash(key)};
  int32_t i = carried.hash & m_mask;
  int32_t d = 0;
  for (;;) {
    LayerIdMapSlot& s = m_slots[i];
    if (s.hash == 0) {
      s = carried;
      return;
    }
    const int32_t r = Distance(i, s.hash);
    // The entry further from home takes the slot and the resident moves on. For example, a carried
    // entry at distance 2 meeting a resident at distance 1 swaps with it, and the search goes on
    // for the resident, which reaches the next slot at distance 2.
    if (r < d) {
      const LayerIdMapSlot resident = s;
      s = carried;
      carried = resident;
      d = r;
    } else if (r == d && s.hash == carried.hash && s.key == carried.key) {
      s.value = carried.value;
      s.key = carried.key;
      --m_count;
      return;
    }
    i = (i + 1) & m_mask;
    ++d;
  }
}

void LayerIdMap::Remove(int32_t key) {
  int32_t i = FindSlot(key);
  if (i < 0) return;
  // Shift the following run back by one; no tombstones.
  for (;;) {
    const int32_t next = (i + 1) & m_mask;
    const LayerIdMapSlot& n = m_slots[next];
    // The run ends at an empty slot or at an entry already in its home slot. Moving the latter
    // back would put it before its home, where FindSlot never looks.
    if (n.hash == 0 || Distance(next, n.hash) == 0) break;
    m_slots[i] = n;
    i = next;
  }
  m_slots[i] = LayerIdMapSlot{nullptr, 0, 0};
  --m_count;
}

bool LayerIdMap::Rehash(int32_t capacity) {
  LayerIdMapSlot* old = m_slots;
  const int32_t old_capacity = m_capacity;
  // Init frees whatever m_slots points to, so the old array is detached first; its entries are
  // still needed below.
  m_slots = nullptr;
  m_capacity = capacity;
  Init();
  if (m_slots == nullptr) {
    // Out of memory: keep the old array as it was.
    m_capacity = old_capacity;
    m_mask = old_capacity - 1;
    SetThreshold();
    m_slots = old;
    // Init has already zeroed the count, so it is rebuilt by counting the occupied slots.
    m_count = 0;
    for (int32_t i = 0; i < old_capacity; ++i) m_count += old[i].hash != 0 ? 1 : 0;
    return false;
  }
  for (int32_t i = 0; old != nullptr && i < old_capacity; ++i) {
    if (old[i].hash != 0) Insert(old[i].key, old[i].value);
  }
  MemoryManager::Free(old);
  SetThreshold();
  return true;
}

void LayerIdMap::Grow() { Rehash(m_capacity * 2); }

// Picks the capacity by doubling and never shrinks. For a count of 10, 8 slots give 4, which is
// below 9, so it doubles; 16 slots give 9, which is enough.
void LayerIdMap::Reserve(int32_t count) {
  int32_t capacity = m_capacity;
  while (capacity < (1 << 29) && static_cast<int32_t>(static_cast<float>(capacity) * 0.6f) < count - 1) capacity *= 2;
  if (capacity == m_capacity) return;
  if (m_slots == nullptr) {
    // Nothing to move: the next Init takes the capacity.
    m_capacity = capacity;
    m_mask = capacity - 1;
    SetThreshold();
    return;
  }
  Rehash(capacity);
}

// ---- A room's layers ------------------------------------------------------------------

CRoomLayers::CRoomLayers() {
  layerMap.Init();
  elementMap.Init();
  instanceElementMap.Init();
}

CRoomLayers::~CRoomLayers() { MemoryManager::Free(sequenceElementIds); }

CRoomLayers* Room_Layers(CRoom* room) { return room == nullptr ? nullptr : &room->m_roomLayers; }
const CRoomLayers* Room_Layers(const CRoom* room) { return room == nullptr ? nullptr : &room->m_roomLayers; }

CLayer* LayerMap_Find(const CRoom* room, int32_t id) {
  const CRoomLayers* r = Room_Layers(room);
  return r == nullptr ? nullptr : static_cast<CLayer*>(r->layerMap.Find(id));
}

CLayerElement* ElementMap_Find(const CRoom* room, int32_t id) {
  const CRoomLayers* r = Room_Layers(room);
  return r == nullptr ? nullptr : static_cast<CLayerElement*>(r->elementMap.Find(id));
}

CLayerInstanceElement* InstanceElementMap_Find(const CRoom* room, int32_t instance_id) {
  const CRoomLayers* r = Room_Layers(room);
  return r == nullptr ? nullptr : static_cast<CLayerInstanceElement*>(r->instanceElementMap.Find(instance_id));
}

// Repeated lookups of one element are answered from lastElement without asking the map, so code
// that removes an element must also clear that pointer. A failed lookup leaves the remembered
// element in place and sets the layer output to null.
CLayerElement* Layer_FindElementById(CRoom* room, int32_t id, CLayer** out_layer) {
  CRoomLayers* r = Room_Layers(room);
  CLayerElement* found = nullptr;
  if (r != nullptr) {
    if (r->lastElement != nullptr && r->lastElement->m_id == id) {
      found = r->lastElement;
    } else {
      found = static_cast<CLayerElement*>(r->elementMap.Find(id));
      if (found != nullptr) r->lastElement = found;
    }
  }
  if (out_layer != nullptr) *out_layer = found != nullptr ? found->m_layer : nullptr;
  return found;
}
