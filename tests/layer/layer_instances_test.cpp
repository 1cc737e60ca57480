// Instances on layers: placement by depth, depth following, the runs kept
// when instances are (de)activated, removal.
#include "world/layer_instances.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "core/console.h"
#include "layer/layer_fixture.h"
#include "world/layer_storage.h"
#include "services/run_state.h"

namespace {

using layer_test::LayerRoomTest;

// Puts instances on layers, changes their depth or flags, takes them off again, and checks the
// result through layer ids, instance marks and the element order text from Order. A test writes a
// depth or flag straight into the instance and then calls the function that makes the layer
// follow, so each pair of steps belongs together. The batch cases at the end build the same room
// twice, let instances leave one by one and then through LayerLeaveBatch, and compare two text
// descriptions. That comparison needs equal ids and counters at both starts, which Restart
// provides.
class LayerInstanceTest : public LayerRoomTest {};

TEST_F(LayerInstanceTest, AFractionalDepthLandsOnTheDynamicLayerOfItsTruncation) {
  CInstance* a = MakeInstance(1, 99.7f);
  a->m_layerID = 555;  // names no layer of the room
  // Since 555 resolves to nothing, the depth decides: 99.7 is cut to 99 and a dynamic layer is
  // made there.
  Layer_AddInstanceAtDepth(&room_, a);
  CLayer* layer = Layer_FindById(&room_, a->m_layerID);
  ASSERT_NE(layer, nullptr);
  EXPECT_EQ(layer->m_depth, 99);
  EXPECT_TRUE(layer->m_dynamic);
  EXPECT_EQ(a->depth, 99.0f) << "the instance takes the layer's depth";
  // 99.2 and 99.7 share the truncated depth 99, so both land on one layer; with rounding the first
  // would have gone to 100.
  CInstance* b = MakeInstance(2, 99.2f);
  Layer_AddInstanceAtDepth(&room_, b);
  EXPECT_EQ(b->m_layerID, layer->m_id) << "the existing dynamic layer is used";
  // Separates truncation from rounding down: -0.5 becomes 0, where a floor would give -1.
  CInstance* c = MakeInstance(3, -0.5f);
  Layer_AddInstanceAtDepth(&room_, c);
  EXPECT_EQ(Layer_FindById(&room_, c->m_layerID)->m_depth, 0) << "truncated towards zero";

  // A recorded layer that exists is the target, whatever the depth.
  CLayer* named = Layer_Create(&room_, 500, "Named");
  // No layer stands at depth 3, yet none is made, because the recorded id is tried first; the
  // instance then gives up its 3 for the layer's 500.
  CInstance* d = MakeInstance(4, 3.0f);
  d->m_layerID = named->m_id;
  Layer_AddInstanceAtDepth(&room_, d);
  EXPECT_EQ(d->m_layerID, named->m_id);
  EXPECT_EQ(d->depth, 500.0f);
}

TEST_F(LayerInstanceTest, WithoutLayersInUseNothingIsPlaced) {
  // The switch takes no room argument, so the test turns it on again itself before it ends.
  Layer_SetLayersInUse(false);
  CInstance* a = MakeInstance(1, 5.0f);
  Layer_AddInstanceAtDepth(&room_, a);
  EXPECT_EQ(a->m_instanceFlags & INSTANCE_FLAG_ON_LAYER, 0u);
  EXPECT_EQ(Layer_GetCount(&room_), 0);
  Layer_SetLayersInUse(true);
}

TEST_F(LayerInstanceTest, DepthChangesMoveTheOwnLayerOrChangeLayers) {
  struct Case {
    const char* what;
    float to;
    bool same_layer;
  };
  const Case cases[] = {
      {"within 20: the layer follows", 110.0f, true},
      {"20 or more: another layer", 130.0f, false},
      {"down within 20", 85.5f, true},
  };
  int32_t id = 10;
  for (const Case& c : cases) {
    CInstance* a = MakeInstance(id++, 100.0f);
    Layer_AddInstanceAtDepth(&room_, a);
    // Kept as an id and not as a pointer, because the layer may be gone after the update.
    const int32_t before = a->m_layerID;
    // Every case starts alone at depth 100, so the distances are 10, 30 and 14.5. Until the update
    // runs, the layer still stands at 100 while the instance already holds the new depth.
    a->depth = c.to;
    Layer_UpdateInstanceDepth(a);
    CLayer* now = Layer_FindById(&room_, a->m_layerID);
    ASSERT_NE(now, nullptr) << c.what;
    // The layer's depth is whole even when it follows: 85.5 gives 85.
    EXPECT_EQ(now->m_depth, static_cast<int32_t>(c.to)) << c.what;
    EXPECT_EQ(a->m_layerID == before, c.same_layer) << c.what;
    if (!c.same_layer) {
      EXPECT_EQ(Layer_FindById(&room_, before), nullptr) << "the emptied layer goes: " << c.what;
    }
    // Taking off the only instance also removes its dynamic layer, so the next case does not meet
    // a leftover one; the count of 0 after the loop confirms it.
    Layer_RemoveInstanceFromItsLayer(&room_, a);
  }
  EXPECT_EQ(Layer_GetCount(&room_), 0);
}

// A script may set depth to anything: NaN, infinities and depths past the
// 32-bit range land on the dynamic layer of INT32_MIN, both when placed and
// when a depth change is followed.
TEST_F(LayerInstanceTest, DepthsOutsideTheIntegerRangeLandOnTheLowestLayer) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // A plain cast of these values to int32_t is undefined in C++, so the expected depth is a fixed
  // one. Positive infinity and 3e9 also go to the minimum, not to INT32_MAX.
  const float cases[] = {nan, inf, -inf, 3e9f, -3e9f, 1e38f};
  int32_t id = 20;
  for (const float depth : cases) {
    CInstance* placed = MakeInstance(id++, depth);
    Layer_AddInstanceAtDepth(&room_, placed);
    const CLayer* layer = Layer_FindById(&room_, placed->m_layerID);
    ASSERT_NE(layer, nullptr) << depth;
    EXPECT_EQ(layer->m_depth, INT32_MIN) << depth;
    Layer_RemoveInstanceFromItsLayer(&room_, placed);

    // The second way in: the instance first gets a valid layer at 100, and only then is its depth
    // driven out of range.
    CInstance* moved = MakeInstance(id++, 100.0f);
    Layer_AddInstanceAtDepth(&room_, moved);
    moved->depth = depth;
    Layer_UpdateInstanceDepth(moved);
    layer = Layer_FindById(&room_, moved->m_layerID);
    ASSERT_NE(layer, nullptr) << depth;
    EXPECT_EQ(layer->m_depth, INT32_MIN) << depth;
    Layer_RemoveInstanceFromItsLayer(&room_, moved);
  }
  EXPECT_EQ(Layer_GetCount(&room_), 0);
}

TEST_F(LayerInstanceTest, DeactivationSendsTheElementToTheEndAndBack) {
  CLayer* layer = Layer_Create(&room_, 0, "L");
  CInstance* a = MakeInstance(1);
  CInstance* b = MakeInstance(2);
  // An added active instance goes to the head, so 2, added after 1, stands before it, and the
  // sprite comes behind both.
  Layer_AddInstance(&room_, layer, a);
  Layer_AddInstance(&room_, layer, b);
  Layer_AddNewElement(&room_, layer, Layer_NewSpriteElement(), false);
  ASSERT_EQ(Order(layer), "i2 i1 s");
  b->m_instanceFlags |= INSTANCE_FLAG_DEACTIVATED;
  // Setting the flag does not move the element; this call reads the flag and picks the end of the
  // list.
  Layer_RepositionInstance(&room_, b);
  EXPECT_EQ(Order(layer), "i1 s i2");
  b->m_instanceFlags &= ~static_cast<uint32_t>(INSTANCE_FLAG_DEACTIVATED);
  // The element returns to the front of the list, which here is also the place it had before.
  Layer_RepositionInstance(&room_, b);
  EXPECT_EQ(Order(layer), "i2 i1 s");

  // A new instance that lies in the deactivated list is appended.
  CInstance* c = MakeInstance(3, 0.0f, INSTANCE_FLAG_DEACTIVATED | INSTANCE_FLAG_IN_DEACTIVATED_LIST);
  Layer_AddInstance(&room_, layer, c);
  EXPECT_EQ(Order(layer), "i2 i1 s i3");

  // Marked deactivated while standing at the head: moved to the end.
  a->m_instanceFlags |= INSTANCE_FLAG_DEACTIVATED;
  // Instance 1 passes the sprite and also 3, which was deactivated earlier and keeps its place:
  // "i2 i1 s i3" becomes "i2 s i3 i1".
  Layer_MoveDeactivatedToEnd(layer);
  EXPECT_EQ(Order(layer), "i2 s i3 i1");
  EXPECT_TRUE(ListIsSound(layer));
}

TEST_F(LayerInstanceTest, AddingTwiceOrThroughTheWrongLayerOnlyWritesTheConsole) {
  // Static because the callback is a lambda without captures and can reach no local; it outlives
  // the test body, hence the clear.
  static std::string console;
  console.clear();
  Console_SetOutputCallback([](const char* text) { console += text; });
  CLayer* layer = Layer_Create(&room_, 0, "L");
  CLayer* other = Layer_Create(&room_, 1, "M");
  CInstance* a = MakeInstance(21);
  Layer_AddInstance(&room_, layer, a);
  // Only the flag is cleared. The element of 21 still stands on layer L, so the instance looks
  // free while it is not.
  a->m_instanceFlags &= ~static_cast<uint32_t>(INSTANCE_FLAG_ON_LAYER);  // as if it had left
  Layer_AddInstance(&room_, other, a);
  EXPECT_NE(console.find("Attempting to add instance 21 multiple times to a layer\n"), std::string::npos);
  a->m_instanceFlags |= INSTANCE_FLAG_ON_LAYER;
  // The instance is on L but the removal names M, so the message carries M's id and nothing is
  // taken off.
  Layer_RemoveInstance(&room_, other, a);
  EXPECT_NE(console.find("Layer system integrity compromised, instance 21 not on layer " +
                         std::to_string(other->m_id) + "\n"),
            std::string::npos);
  Console_SetOutputCallback(nullptr);
  // Both refused calls left the element where it was.
  EXPECT_EQ(Order(layer), "i21");
  Layer_RemoveInstance(&room_, layer, a);
  EXPECT_EQ(Order(layer), "") << "a named layer stays when emptied";
  EXPECT_NE(Layer_FindById(&room_, layer->m_id), nullptr);
  EXPECT_EQ(a->m_instanceFlags & INSTANCE_FLAG_ON_LAYER, 0u);
  EXPECT_EQ(a->m_layerID, -1);
}

TEST_F(LayerInstanceTest, UnboundElementsAreDroppedWithTheirEmptyDynamicLayer) {
  CLayer* dyn = Layer_CreateDynamic(&room_, 3);
  CLayer* named = Layer_Create(&room_, 4, "N");
  auto* lost = Layer_NewInstanceElement();
  // No instance is made for 900 or 901, so these elements stay without a bound instance.
  lost->m_instanceId = 900;
  Layer_AddNewElement(&room_, dyn, lost, false);
  auto* lost2 = Layer_NewInstanceElement();
  lost2->m_instanceId = 901;
  Layer_AddNewElement(&room_, named, lost2, false);
  // Read beforehand, since the drop destroys the dynamic layer along with its last element.
  const int32_t dyn_id = dyn->m_id;
  Layer_DropUnboundInstanceElements(&room_, dyn);
  Layer_DropUnboundInstanceElements(&room_, named);
  EXPECT_EQ(Layer_FindById(&room_, dyn_id), nullptr);
  EXPECT_EQ(named->m_elements.count, 0);
  EXPECT_EQ(Layer_GetCount(&room_), 1);
  EXPECT_EQ(InstanceElementMap_Find(&room_, 900), nullptr);
}

// Instances leaving through a batch end in the state leaving one by one
// gives: the same layers and element runs, the same map entries (every
// element left findable by its ids, none of the removed ones), the same
// marks on the instances, the same console lines and the same elements
// back in the pool.
class LayerLeaveBatchTest : public LayerRoomTest {
 public:
  // For the cases' builders.
  CRoom* Room() { return &room_; }
  CInstance* Make(int32_t id, float depth = 0.0f) { return MakeInstance(id, depth); }
  // The index counts instances in the order they were made and is not an id: in the two-layer
  // room, index 6 is instance 106.
  CInstance* At(int k) { return instances_[static_cast<size_t>(k)].get(); }

 protected:
  // Builds the case's room, takes `leaving` (indices into the instances
  // made) off their layers, one by one or as a batch, and describes the
  // result.
  std::string Run(const std::function<void(LayerLeaveBatchTest&)>& build, const std::vector<int>& leaving,
                  bool batch) {
    static std::string console;
    console.clear();
    build(*this);
    // Taken after the build, so the difference at the end counts only the elements that leaving
    // gave back. The raw count may differ between the two runs.
    const int32_t pooled = Layer_PoolStats(eLayerElementType_Instance).freeCount;
    // Installed after the build, so only lines written while leaving are compared.
    Console_SetOutputCallback([](const char* text) { console += text; });
    if (batch) {
      // The batch's scope closes before anything is described, so work it does when it is
      // destroyed is part of the result.
      LayerLeaveBatch leave(&room_);
      for (int k : leaving) leave.Leave(instances_[static_cast<size_t>(k)].get());
    } else {
      for (int k : leaving) {
        CInstance* i = instances_[static_cast<size_t>(k)].get();
        // An index listed twice, as in {2, 2, 5}, stops here the second time.
        if ((i->m_instanceFlags & INSTANCE_FLAG_ON_LAYER) == 0) continue;
        Layer_RemoveInstanceFromItsLayer(&room_, i);
        // The marks are also written by hand, so an instance ends off its layer with id -1 even
        // where the removal found no layer or no element.
        i->m_instanceFlags &= ~static_cast<uint32_t>(INSTANCE_FLAG_ON_LAYER);
        i->m_layerID = -1;
      }
    }
    Console_SetOutputCallback(nullptr);
    std::string out = "layers " + Depths() + "\n";
    const CRoomLayers* r = Room_Layers(&room_);
    int32_t elements = 0;
    for (const CLayer* l = r->layers.first; l != nullptr; l = l->m_next) {
      out += "  " + std::to_string(l->m_id) + ": " + Order(l) + (ListIsSound(l) ? "" : " (unsound)") + "\n";
      for (const CLayerElement* e = l->m_elements.first; e != nullptr; e = e->m_next) {
        ++elements;
        // Pointers are compared, so an id that leads to a different element is reported as well as
        // a missing one.
        if (ElementMap_Find(&room_, e->m_id) != e) out += "  element " + std::to_string(e->m_id) + " not found\n";
        if (e->m_type == eLayerElementType_Instance) {
          const int32_t id = static_cast<const CLayerInstanceElement*>(e)->m_instanceId;
          if (InstanceElementMap_Find(&room_, id) != e) out += "  instance " + std::to_string(id) + " not found\n";
        }
      }
    }
    // A stale map entry shows here as a count above the number of elements walked.
    out += "entries " + std::to_string(r->elementMap.Count()) + " " + std::to_string(r->instanceElementMap.Count()) +
           " for " + std::to_string(elements) + " elements\n";
    for (const auto& i : instances_) {
      out += "  " + std::to_string(i->m_id) + ((i->m_instanceFlags & INSTANCE_FLAG_ON_LAYER) ? " on " : " off ") +
             std::to_string(i->m_layerID) + "\n";
    }
    out += "pooled " + std::to_string(Layer_PoolStats(eLayerElementType_Instance).freeCount - pooled) + "\n";
    return out + console;
  }

  // Back to an empty room and fresh counters, as between two tests.
  void Restart() {
    // Layers go first, while the instances their elements may point to still exist. Instances are
    // unregistered before the vector destroys them, and the counters are reset so the next run
    // hands out the same layer and element ids.
    Layer_FreeRoomLayers(&room_);
    for (auto& i : instances_) Instance_Unregister(i.get());
    instances_.clear();
    Layer_ResetGlobals();
  }
};

TEST_F(LayerLeaveBatchTest, EndsAsLeavingOneByOne) {
  struct Case {
    const char* what;
    std::function<void(LayerLeaveBatchTest&)> build;
    std::vector<int> leaving;
  };
  // Six instances at depth 7 (a dynamic layer) and a named layer with a
  // sprite and instances 6 and 7.
  auto two_layers = [](LayerLeaveBatchTest& t) {
    for (int32_t k = 0; k < 6; ++k) Layer_AddInstanceAtDepth(t.Room(), t.Make(100 + k, 7.0f));
    CLayer* named = Layer_Create(t.Room(), 3, "Named");
    Layer_AddNewElement(t.Room(), named, Layer_NewSpriteElement(), false);
    for (int32_t k = 6; k < 8; ++k) Layer_AddInstance(t.Room(), named, t.Make(100 + k));
  };
  const Case cases[] = {
      {"every instance: the dynamic layer goes, the maps are made again", two_layers, {0, 1, 2, 3, 4, 5, 6, 7}},
      {"a few of many: the entries are removed", two_layers, {1, 6}},
      {"instances on no layer and the same instance twice", two_layers, {2, 2, 5}},
      {"a second instance of a removed element's id finds no element",
       [two_layers](LayerLeaveBatchTest& t) {
         two_layers(t);
         // The twin becomes index 8 and shares id 101 with index 1, but gets no element. Index 1
         // leaves first, so the lookup for the twin comes up empty.
         CInstance* twin = t.Make(101);
         twin->m_instanceFlags |= INSTANCE_FLAG_ON_LAYER;
         twin->m_layerID = t.At(1)->m_layerID;
       },
       {1, 8, 0, 3, 4, 5, 6, 7}},
      {"an instance whose layer does not hold its element",
       [two_layers](LayerLeaveBatchTest& t) {
         two_layers(t);
         // The element of 106 stays on the named layer while the instance claims the dynamic one.
         t.At(6)->m_layerID = t.At(0)->m_layerID;
       },
       {6, 0, 1, 2, 3, 4, 5, 7}},
      {"a dynamic layer's last instance leaves, then one that still names the layer",
       [two_layers](LayerLeaveBatchTest& t) {
         two_layers(t);
         CInstance* stale = t.Make(120);
         stale->m_instanceFlags |= INSTANCE_FLAG_ON_LAYER;
         // Index 8 leaves after 0 to 5 have emptied the dynamic layer, so the id it holds no
         // longer resolves.
         stale->m_layerID = t.At(0)->m_layerID;
       },
       {0, 1, 2, 3, 4, 5, 8, 6, 7}},
      {"turns between the two layers", two_layers, {0, 6, 1, 7, 2, 3}},
      {"an instance naming a layer that is gone",
       [two_layers](LayerLeaveBatchTest& t) {
         two_layers(t);
         t.At(7)->m_layerID = 9999;
       },
       {7, 0, 1, 2, 3, 4, 5, 6}},
  };
  for (const Case& c : cases) {
    // The one-by-one run is the reference, and both texts are printed when they differ.
    const std::string one_by_one = Run(c.build, c.leaving, false);
    Restart();
    const std::string batch = Run(c.build, c.leaving, true);
    Restart();
    EXPECT_EQ(batch, one_by_one) << c.what;
  }
}

}  // namespace
