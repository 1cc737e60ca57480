// The free pools, the id maps and the lookup of elements by id.
#include "world/layer_storage.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/memory_manager.h"
#include "world/layer_ops.h"
#include "world/room.h"

namespace {

// Allocation requests the memory manager sees while `f` runs.
template <typename F>
int64_t AllocationsDuring(F&& f) {
  // The countdown drops by one with each request, so the difference from the start is the number
  // made: after 32 requests it stands at 2^60 - 32. The start is too high for a failure to come. A
  // countdown set earlier is overwritten, so the two uses cannot be mixed.
  constexpr int64_t kStart = int64_t{1} << 60;
  MemoryManager::SetFailCountdown(kStart);
  f();
  const int64_t made = kStart - MemoryManager::FailCountdown();
  MemoryManager::SetFailCountdown(0);
  return made;
}

class LayerPoolTest : public ::testing::Test {
 protected:
  // Every test starts from freshly filled pools.
  void SetUp() override {
    // The pools may still be filled or enlarged from earlier tests, and a second init alone need
    // not bring the batch sizes back to their start.
    Layer_ShutdownPools();
    Layer_InitPools();
  }
  void TearDown() override {
    Layer_ShutdownPools();
    Layer_ResetGlobals();
  }
};

TEST_F(LayerPoolTest, FirstBatchesFollowTheRecordKinds) {
  struct Case {
    int32_t pool;
    int32_t batch;
  };
  // Instances, sprites and legacy tiles start with larger batches; the other pools start with 32.
  const Case cases[] = {
      {kLayerPoolLayers, 32},
      {eLayerElementType_Background, 32},
      {eLayerElementType_Instance, 256},
      {eLayerElementType_TileBatch, 32},
      {eLayerElementType_Sprite, 64},
      {eLayerElementType_Tilemap, 32},
      {eLayerElementType_ParticleSystem, 32},
      {eLayerElementType_Tile, 1024},
      {eLayerElementType_Sequence, 32},
      {kLayerPoolTileBlocks, 32},
  };
  for (const Case& c : cases) {
    const RecordPoolStats s = Layer_PoolStats(c.pool);
    // After the init a pool has one whole batch free, and batchSize is the size of its next
    // refill.
    EXPECT_EQ(s.freeCount, c.batch) << "pool " << c.pool;
    EXPECT_EQ(s.batchSize, c.batch) << "pool " << c.pool;
  }
  // The tilemap mask starts with all bits set except the top one.
  EXPECT_EQ(Layer_GetTilemapGlobalMask(), 0x7FFFFFFFu);
}

TEST_F(LayerPoolTest, RefillsDoubleTheBatch) {
  std::vector<CLayer*> taken;
  // Takes exactly the first batch. An empty pool is not refilled until the next request.
  for (int i = 0; i < 32; ++i) taken.push_back(Layer_AllocLayer());
  EXPECT_EQ(Layer_PoolStats(kLayerPoolLayers).freeCount, 0);
  // std::vector may grow here as well, but the expected 32 counts the refill's records alone. One
  // of them is handed out at once, which leaves 31 free, and the batch doubles for the next time.
  const int64_t made = AllocationsDuring([&] { taken.push_back(Layer_AllocLayer()); });
  EXPECT_EQ(made, 32) << "the 33rd layer refills 32 records, one at a time";
  EXPECT_EQ(Layer_PoolStats(kLayerPoolLayers).batchSize, 64);
  EXPECT_EQ(Layer_PoolStats(kLayerPoolLayers).freeCount, 31);
  // These 31 use up the second batch, which makes 64 layers taken. The 65th brings in 64 more,
  // leaves 63 free and doubles the batch to 128.
  for (int i = 0; i < 31; ++i) taken.push_back(Layer_AllocLayer());
  taken.push_back(Layer_AllocLayer());  // the 65th
  EXPECT_EQ(Layer_PoolStats(kLayerPoolLayers).batchSize, 128);
  EXPECT_EQ(Layer_PoolStats(kLayerPoolLayers).freeCount, 63);
  for (CLayer* l : taken) Layer_FreeLayer(l);
}

TEST_F(LayerPoolTest, AGivenBackRecordIsTheNextTakenAtItsDefaults) {
  CLayerSpriteElement* sprite = Layer_NewSpriteElement();
  EXPECT_EQ(sprite->m_type, eLayerElementType_Sprite);
  EXPECT_EQ(sprite->m_id, -1);
  // The values are moved off their defaults so that a record reused without a reset would show.
  sprite->m_id = 40;
  sprite->m_spriteIndex = 3;
  sprite->m_blend = 0x123456;
  sprite->m_headDirection = -1.0f;
  sprite->m_alpha = 0.25f;
  sprite->m_active = 1;
  Layer_FreeElement(sprite);
  CLayerSpriteElement* again = Layer_NewSpriteElement();
  // The same address proves that the record was reused; the default checks below would mean little
  // on a new one.
  ASSERT_EQ(again, sprite) << "last in, first out";
  EXPECT_EQ(again->m_id, -1);
  EXPECT_EQ(again->m_spriteIndex, -1);
  EXPECT_EQ(again->m_blend, 0xFFFFFFFFu);
  EXPECT_EQ(again->m_headDirection, 1.0f);
  EXPECT_EQ(again->m_alpha, 1.0f);
  EXPECT_EQ(again->m_xScale, 1.0f);
  EXPECT_EQ(again->m_active, 0);
  Layer_FreeElement(again);

  CLayerParticleSystemElement* ps = Layer_NewParticleSystemElement();
  EXPECT_EQ(ps->m_blend, 0xFFFFFFu) << "no alpha bits";
  EXPECT_EQ(ps->m_systemId, -1);
  EXPECT_EQ(ps->m_assetIndex, -1);
  Layer_FreeElement(ps);

  CLayer* layer = Layer_AllocLayer();
  layer->m_id = 9;
  layer->m_depth = 300;
  layer->m_dynamic = 1;
  // The layer owns this copy, so freeing the layer has to release it, and the reused record must
  // start with a null name and not the old pointer.
  layer->m_name = Layer_CopyText("Backdrop");
  Layer_FreeLayer(layer);
  CLayer* layer_again = Layer_AllocLayer();
  ASSERT_EQ(layer_again, layer);
  EXPECT_EQ(layer_again->m_id, -1);
  EXPECT_EQ(layer_again->m_depth, 0);
  EXPECT_EQ(layer_again->m_dynamic, 0);
  EXPECT_EQ(layer_again->m_name, nullptr);
  EXPECT_EQ(layer_again->m_visible, 1);
  EXPECT_EQ(layer_again->m_shaderId, -1);
  EXPECT_EQ(layer_again->m_beginScript.val, -1.0);
  EXPECT_EQ(layer_again->m_effect.kind, static_cast<uint32_t>(VALUE_UNDEFINED));
  Layer_FreeLayer(layer_again);
  // Freeing null is allowed and does nothing.
  Layer_FreeElement(nullptr);
  LayerTileBlock_Free(nullptr);
}

TEST_F(LayerPoolTest, SpriteCyclesAfterWarmUpMakeNoAllocatorCalls) {
  CRoom room;
  CLayer* layer = Layer_Create(&room, 0, "Assets");
  // One cycle takes a record from the pool, enters it in the layer and the id map, and removes it
  // again.
  auto cycle = [&] {
    CLayerSpriteElement* s = Layer_NewSpriteElement();
    const int32_t id = Layer_AddNewElement(&room, layer, s, true);
    Layer_RemoveElementByID(&room, id, true, false);
  };
  // The maps allocate their arrays on first use, so those requests have to be over before the
  // counting starts.
  for (int i = 0; i < 64; ++i) cycle();  // warm-up: the maps reach their size
  const int64_t made = AllocationsDuring([&] {
    for (int i = 0; i < 100000; ++i) cycle();
  });
  // The layer is empty after each cycle. A removal that left its map slot in use, or a record that
  // missed the pool, would show up as requests over 100000 rounds.
  EXPECT_EQ(made, 0);
  EXPECT_EQ(layer->m_elements.count, 0);
}

// ---- Id maps -----------------------------------------------------------------------

class LayerIdMapTest : public ::testing::Test {
 protected:
  // Makes a recognisable pointer that is never followed. V(0) would be null, which Find returns
  // for a missing key, so the tests do not store it.
  static void* V(intptr_t n) { return reinterpret_cast<void*>(n); }
  // Keys whose home slot (capacity 8) is `home`.
  static std::vector<int32_t> KeysAtHome(int32_t home, int32_t n) {
    // Tries the keys from 1 upward and keeps those whose low three hash bits equal home. The mask
    // 7 fits capacity 8 alone; after a growth the keys may have other home slots.
    std::vector<int32_t> keys;
    for (int32_t k = 1; static_cast<int32_t>(keys.size()) < n; ++k) {
      if ((LayerIdMap::Hash(k) & 7) == home) keys.push_back(k);
    }
    return keys;
  }
  LayerIdMap map_;
};

TEST_F(LayerIdMapTest, InsertFindReplaceAndGrow) {
  map_.Init();
  EXPECT_EQ(map_.Capacity(), 8);
  EXPECT_EQ(map_.GrowThreshold(), 4);
  // The map grows when the count before an insertion is above the threshold. The fifth insertion
  // sees 4, which is not above 4, so capacity 8 holds five entries.
  for (int32_t k = 1; k <= 5; ++k) map_.Insert(k * 100, V(k));
  EXPECT_EQ(map_.Capacity(), 8) << "the fifth insert fits";
  EXPECT_EQ(map_.Count(), 5);
  map_.Insert(600, V(6));
  EXPECT_EQ(map_.Capacity(), 16) << "the sixth finds 5 > 4 and grows first";
  EXPECT_EQ(map_.GrowThreshold(), 9);
  for (int32_t k = 1; k <= 6; ++k) EXPECT_EQ(map_.Find(k * 100), V(k)) << k;
  // Key 300 is already there, so its value changes and no slot is taken.
  map_.Insert(300, V(33));
  EXPECT_EQ(map_.Count(), 6) << "a replace keeps the count";
  EXPECT_EQ(map_.Find(300), V(33));
  EXPECT_EQ(map_.Find(301), nullptr);
  // FindSlot reports a missing key as -1, since 0 is a valid slot.
  EXPECT_EQ(map_.FindSlot(301), -1);
  EXPECT_GE(map_.FindSlot(300), 0);
}

// Ids the hash does not tell apart: 5 and 5 with the top bit set share a
// hash, and 1903481007's hash would be 0, the mark of an empty slot. Each
// once found, replaced or lost another's layer.
TEST_F(LayerIdMapTest, IdsOfOneHashStayApart) {
  constexpr int32_t kTopBit = INT32_MIN;
  ASSERT_EQ(IntKeyHash::Hash(5), IntKeyHash::Hash(5 | kTopBit));
  ASSERT_EQ(IntKeyHash::Hash(1903481007), 0u);
  ASSERT_EQ(LayerIdMap::Hash(1903481007), LayerIdMap::Hash(0));
  map_.Init();
  map_.Insert(5, V(1));
  // Only 5 is stored at this point, so a map that compared hashes without the keys would wrongly
  // answer here.
  EXPECT_EQ(map_.Find(5 | kTopBit), nullptr);
  map_.Insert(5 | kTopBit, V(2));
  map_.Insert(0, V(3));
  // Its raw hash of 0 is replaced by a value that key 0 has too, so these two also collide and are
  // told apart by the key.
  map_.Insert(1903481007, V(4));
  EXPECT_EQ(map_.Count(), 4);
  EXPECT_EQ(map_.Find(5), V(1));
  EXPECT_EQ(map_.Find(5 | kTopBit), V(2));
  EXPECT_EQ(map_.Find(0), V(3));
  EXPECT_EQ(map_.Find(1903481007), V(4));
  // Removal must compare keys as well, or it could take out the other entry with the same hash.
  map_.Remove(0);
  EXPECT_EQ(map_.Find(0), nullptr);
  EXPECT_EQ(map_.Find(1903481007), V(4));
  map_.Remove(5 | kTopBit);
  EXPECT_EQ(map_.Find(5), V(1));
  EXPECT_EQ(map_.Count(), 2);
}

TEST_F(LayerIdMapTest, ARemovalInsideAProbeRunKeepsTheOthersFindable) {
  map_.Init();
  // All four keys want slot 3, so they form one probe run, and four entries do not yet make the
  // map grow.
  const std::vector<int32_t> keys = KeysAtHome(3, 4);
  for (size_t i = 0; i < keys.size(); ++i) map_.Insert(keys[i], V(static_cast<intptr_t>(i + 1)));
  for (size_t removed = 0; removed < keys.size(); ++removed) {
    LayerIdMap map;
    map.Init();
    for (size_t i = 0; i < keys.size(); ++i) map.Insert(keys[i], V(static_cast<intptr_t>(i + 1)));
    // Simply emptying the slot would break the run, and the keys behind it could no longer be
    // reached. Each position in the run is tried in a map of its own.
    map.Remove(keys[removed]);
    EXPECT_EQ(map.Count(), 3);
    EXPECT_EQ(map.Find(keys[removed]), nullptr);
    for (size_t i = 0; i < keys.size(); ++i) {
      if (i != removed) {
        EXPECT_EQ(map.Find(keys[i]), V(static_cast<intptr_t>(i + 1))) << removed << " " << i;
      }
    }
    map.Remove(keys[removed]);  // absent: nothing happens
    EXPECT_EQ(map.Count(), 3);
  }
  // Negative ids and zero are keys like any other.
  map_.Insert(-5, V(7));
  // This is the sixth entry after the four keys and -5, so the map also grows here.
  map_.Insert(0, V(8));
  EXPECT_EQ(map_.Find(-5), V(7));
  EXPECT_EQ(map_.Find(0), V(8));
}

TEST_F(LayerIdMapTest, ClearAndInitKeepTheGrownCapacity) {
  map_.Init();
  // The keys start at 0, and the value k + 1 keeps the first one from being null.
  for (int32_t k = 0; k < 30; ++k) map_.Insert(k, V(k + 1));
  EXPECT_EQ(map_.Capacity(), 64);
  map_.Clear();
  EXPECT_EQ(map_.Find(3), nullptr);
  // A second Init on a map already in use empties it but does not shrink it, so refilling it to
  // the same size needs no growth.
  map_.Init();
  EXPECT_EQ(map_.Capacity(), 64);
  EXPECT_EQ(map_.Count(), 0);
  EXPECT_EQ(map_.Find(3), nullptr);
}

// A reserve for `count` entries in all: inserting up to that many grows
// nothing, entries already there stay findable, and a map without slots yet
// takes the capacity at its first insertion.
TEST_F(LayerIdMapTest, ReserveTakesTheCountWithoutGrowingOnTheWay) {
  struct Case {
    // When false, the reserve meets a map that has no slots yet.
    bool init;
    int32_t present;
    int32_t count;
    int32_t capacity;  // after the reserve
  };
  // Capacity 8 has threshold 4 and takes five entries, so a reserve for 6 needs 16. Capacity 16
  // has threshold 9 and takes ten, since the tenth insertion sees a count of 9, so a reserve for
  // 11 needs 32.
  const Case cases[] = {{true, 0, 5, 8},   {true, 0, 6, 16},  {true, 3, 10, 16},
                        {true, 4, 11, 32}, {false, 0, 6, 16}, {true, 0, 10000, 32768}};
  for (const Case& c : cases) {
    LayerIdMap map;
    if (c.init) map.Init();
    for (int32_t k = 0; k < c.present; ++k) map.Insert(k, V(k + 1));
    map.Reserve(c.count);
    // Capacity reports the reserved size even when the map was not initialised and its slots come
    // with the first insertion.
    EXPECT_EQ(map.Capacity(), c.capacity) << c.present << " of " << c.count;
    for (int32_t k = 0; k < c.present; ++k) EXPECT_EQ(map.Find(k), V(k + 1)) << "kept through the reserve, " << k;
    // The count given to Reserve includes the entries already present, so just the difference is
    // added.
    for (int32_t k = c.present; k < c.count; ++k) map.Insert(k, V(k + 1));
    EXPECT_EQ(map.Capacity(), c.capacity) << "no growth on the way, " << c.count;
    EXPECT_EQ(map.Count(), c.count);
    for (int32_t k = 0; k < c.count; ++k) ASSERT_EQ(map.Find(k), V(k + 1)) << k;
  }
}

// A map cleared for a few entries (the layers' maps after most of a room's
// instances left) and used again: the capacity comes down to what the few
// need, nothing of the old entries is left in the array or found, and the
// map takes as many entries as before, runs that wrap past the last slot
// among them, each found with its own value.
TEST_F(LayerIdMapTest, AMapClearedForAFewIsUsedAgainFromEmpty) {
  struct Case {
    const char* name;
    std::vector<int32_t> keys;
    int32_t left;      // entries the clear is sized for, put back at once
    int32_t capacity;  // after the clear
  };
  // Three keys that want the last slot, 7, run on into slots 0 and 1, where they meet two keys
  // that want slot 1. The five still fit capacity 8.
  std::vector<int32_t> wrap = KeysAtHome(7, 3);
  for (int32_t k : KeysAtHome(1, 2)) wrap.push_back(k);
  std::vector<int32_t> many;
  // The products stay distinct and end below 40 million, well within 32 bits.
  for (int32_t k = 0; k < 5000; ++k) many.push_back(k * 7919 + 13);
  const Case cases[] = {{"wrapping runs", wrap, 0, 8}, {"many", many, 0, 8}, {"many, some left", many, 6, 16}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LayerIdMap map;
    map.Init();
    const int32_t n = static_cast<int32_t>(c.keys.size());
    for (int32_t i = 0; i < n; ++i) map.Insert(c.keys[i], V(i + 1));
    // Sized for the entries to come and not for those that were there: none gives 8, and six need
    // 16 because 8 takes just five.
    map.ClearFor(c.left);
    EXPECT_EQ(map.Capacity(), c.capacity);
    EXPECT_EQ(map.Count(), 0);
    for (int32_t k : c.keys) ASSERT_EQ(map.Find(k), nullptr) << k;
    // Negative keys cannot clash with the case keys, which are all positive.
    for (int32_t i = 0; i < c.left; ++i) map.Insert(-1 - i, V(-1 - i));
    EXPECT_EQ(map.Capacity(), c.capacity) << "the few fit without a growth";
    int32_t used = 0;
    // A hash of 0 marks an empty slot. The null check covers a cleared map that has no array yet.
    for (int32_t i = 0; map.Slots() != nullptr && i < map.Capacity(); ++i) used += map.Slots()[i].hash != 0 ? 1 : 0;
    EXPECT_EQ(used, c.left) << "nothing of the old entries is left in the array";
    // 1000000 is not a multiple of 7919, so no shifted key equals an old one and the old keys must
    // still be missing below.
    for (int32_t i = 0; i < n; ++i) map.Insert(c.keys[i] + 1000000, V(i + 2));
    EXPECT_EQ(map.Count(), n + c.left);
    for (int32_t k : c.keys) ASSERT_EQ(map.Find(k), nullptr) << k;
    for (int32_t i = 0; i < n; ++i) ASSERT_EQ(map.Find(c.keys[i] + 1000000), V(i + 2)) << c.keys[i];
    for (int32_t i = 0; i < c.left; ++i) EXPECT_EQ(map.Find(-1 - i), V(-1 - i));
  }
}

// ---- Lookup by id -------------------------------------------------------------------

class LayerLookupTest : public ::testing::Test {
 protected:
  void TearDown() override { Layer_ResetGlobals(); }
  CRoom room_;
};

TEST_F(LayerLookupTest, TheLastElementIsTriedFirstAndForgottenWithItsElement) {
  CLayer* layer = Layer_Create(&room_, 0, "Assets");
  CLayerSpriteElement* sprite = Layer_NewSpriteElement();
  const int32_t id = Layer_AddNewElement(&room_, layer, sprite, false);
  CRoomLayers* r = Room_Layers(&room_);
  // The lookup itself records the element it found as the room's last one.
  ASSERT_EQ(Layer_FindElementById(&room_, id), sprite);
  EXPECT_EQ(r->lastElement, sprite);
  // With the map entry gone, only the last element can still answer.
  r->elementMap.Remove(id);
  CLayer* owner = nullptr;
  // The owner comes back even on this shortcut, so callers can rely on it whichever way the
  // element was found.
  EXPECT_EQ(Layer_FindElementById(&room_, id, &owner), sprite);
  EXPECT_EQ(owner, layer);
  // The entry is put back so that the removal by id meets a consistent map.
  r->elementMap.Insert(id, sprite);
  Layer_RemoveElementByID(&room_, id, false, false);
  // The record has gone back to the pool by now. A pointer kept here could answer for the old id
  // with a record that is free or in use by another element.
  EXPECT_EQ(r->lastElement, nullptr);
  EXPECT_EQ(Layer_FindElementById(&room_, id), nullptr);
  EXPECT_EQ(Layer_FindElementById(&room_, 12345), nullptr);
}

}  // namespace
