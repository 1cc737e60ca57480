// The queued instance work: depth changes move an instance's own one-element
// dynamic layer or put it on the dynamic layer of its new depth; removal
// from the queues only removes entries; the activation-queue object test.
#include "world/pending_instance_work.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "world/layer_instances.h"
#include "support/layer_support.h"
#include "world/depth_change_queue.h"
#include "world/instance.h"
#include "world/object_def.h"
#include "world/room.h"
#include "world/room_table.h"

namespace {

// Every test starts and ends with the world, the layer globals and the queues reset, and with
// Run_Room pointing at room_ in between. The instances belong to instances_; the tests pass raw
// pointers to them into the queues and layers.
class PendingWorkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    World_Reset();
    layer_support::ResetLayerGlobals();
    PendingWork_Reset();
    Run_Room = &room_;
  }
  void TearDown() override {
    // The queues and layers can still hold pointers into instances_, so they are reset before the
    // vector frees the instances.
    Run_Room = nullptr;
    PendingWork_Reset();
    layer_support::ResetLayerGlobals();
    World_Reset();
    instances_.clear();
  }

  // Sets the depth field but puts the instance on no layer. The returned pointer stays valid when
  // instances_ grows, because the vector moves the unique_ptr and not the instance.
  CInstance* Make(int32_t id, float depth, CObjectDef* object = nullptr) {
    instances_.push_back(std::make_unique<CInstance>(id, object));
    CInstance* instance = instances_.back().get();
    instance->depth = depth;
    return instance;
  }
  // The instance on the dynamic layer of its depth.
  CInstance* MakeOnLayer(int32_t id, float depth) {
    CInstance* instance = Make(id, depth);
    Layer_AddInstanceAtDepth(&room_, instance);
    return instance;
  }
  // Looks the layer up by id on each call, so it gives null once no layer of Run_Room has that id.
  static CLayer* LayerOf(const CInstance* instance) {
    return Layer_FindById(Run_Room, instance->m_layerID);
  }
  // Writes the new depth and queues the instance by hand. Its layer stays as it was until
  // UpdateActiveLists works through the queue.
  static void ChangeDepth(CInstance* instance, float depth) {
    instance->depth = depth;
    PtrArray_AddUnique(&DepthChangeQueue, instance);
  }

  CRoom room_;
  std::vector<std::unique_ptr<CInstance>> instances_;
};

TEST_F(PendingWorkTest, ADepthChangeNearItsOwnDynamicLayerMovesThatLayer) {
  CInstance* a = MakeOnLayer(100001, 10.0f);
  CLayer* layer = LayerOf(a);
  ASSERT_NE(layer, nullptr);
  ChangeDepth(a, 25.0f);  // within 20 of 10
  UpdateActiveLists();
  // The pointer comparison is what shows the layer was moved in place: a new layer made at 25
  // would pass the depth check as well.
  EXPECT_EQ(LayerOf(a), layer) << "the same layer";
  EXPECT_EQ(layer->m_depth, 25);
  EXPECT_EQ(DepthChangeQueue.count, 0);
}

struct DepthMoveCase {
  const char* what;
  float start;
  float next;
  bool shared;  // another instance on the same layer
};

TEST_F(PendingWorkTest, OtherDepthChangesPutTheInstanceOnTheLayerOfItsNewDepth) {
  // The first case sits on the limit: 30 - 10 is exactly 20, which already counts as too far. The
  // third is only 5 away and would move the layer if b were not on it too.
  const DepthMoveCase cases[] = {
      {"20 or more away", 10.0f, 30.0f, false},
      {"far below", 10.0f, -100.0f, false},
      {"near, but the layer is shared", 10.0f, 15.0f, true},
  };
  int32_t id = 100001;
  for (const DepthMoveCase& c : cases) {
    CInstance* a = MakeOnLayer(id++, c.start);
    CLayer* old_layer = LayerOf(a);
    // The id is kept because the update may remove the layer. After that old_layer may be used
    // only in the shared case, where b keeps the layer alive.
    const int32_t old_id = a->m_layerID;
    CInstance* b = c.shared ? MakeOnLayer(id++, c.start) : nullptr;
    ChangeDepth(a, c.next);
    UpdateActiveLists();
    CLayer* now = LayerOf(a);
    ASSERT_NE(now, nullptr) << c.what;
    EXPECT_NE(a->m_layerID, old_id) << c.what;
    EXPECT_TRUE(now->m_dynamic) << c.what;
    EXPECT_EQ(now->m_depth, static_cast<int32_t>(c.next)) << c.what;
    EXPECT_TRUE(a->m_instanceFlags & INSTANCE_FLAG_ON_LAYER) << c.what;
    if (c.shared) {
      EXPECT_EQ(LayerOf(b), old_layer) << "the other instance stays: " << c.what;
      EXPECT_EQ(old_layer->m_depth, static_cast<int32_t>(c.start)) << c.what;
    } else {
      EXPECT_EQ(Layer_FindById(&room_, old_id), nullptr)
          << "the emptied dynamic layer is gone: " << c.what;
    }
  }
}

TEST_F(PendingWorkTest, ADepthChangeToAnotherInstancesDepthJoinsItsLayer) {
  CInstance* a = MakeOnLayer(100001, 100.0f);
  CInstance* b = MakeOnLayer(100002, -50.0f);
  // From 100 to -50 is 150 away, so a's own layer is not moved; a goes to the layer b already has
  // at that depth instead of getting a second one there.
  ChangeDepth(a, -50.0f);
  UpdateActiveLists();
  EXPECT_EQ(a->m_layerID, b->m_layerID);
  EXPECT_EQ(layer_support::BoundInstanceCount(LayerOf(a)), 2);
}

TEST_F(PendingWorkTest, InstancesOffALayerOrWithAnUnknownLayerAreSkipped) {
  CInstance* off = Make(100001, 5.0f);  // not on a layer
  CInstance* lost = MakeOnLayer(100002, 5.0f);
  // Unlike off, which has layer id -1, this instance was put on a layer first and then given an id
  // that no layer has, so the lookup itself fails.
  lost->m_layerID = 424242;
  ChangeDepth(off, 50.0f);
  ChangeDepth(lost, 50.0f);
  UpdateActiveLists();
  EXPECT_EQ(off->m_layerID, -1);
  EXPECT_EQ(lost->m_layerID, 424242);
  EXPECT_EQ(DepthChangeQueue.count, 0) << "the queue is emptied";
}

TEST_F(PendingWorkTest, TheActivationQueueHoldsEachInstanceOnceUntilItIsEmptied) {
  CInstance* a = Make(100001, 0.0f);
  CInstance* b = Make(100002, 0.0f);
  Instance_QueueActivation(a);
  Instance_QueueActivation(b);
  Instance_QueueActivation(a);
  // Queueing a again neither adds an entry nor moves it: the order is that of the first call for
  // each instance.
  EXPECT_EQ(Instance_ActivationQueue.items, (std::vector<CInstance*>{a, b}));
  Instance_ClearActivationQueue();
  EXPECT_TRUE(Instance_ActivationQueue.items.empty());
  Instance_QueueActivation(b);
  Instance_QueueActivation(a);
  Instance_QueueActivation(b);
  EXPECT_EQ(Instance_ActivationQueue.items, (std::vector<CInstance*>{b, a})) << "queued again after the emptying";
  // Taken out (the instance goes away), it can be queued again.
  Run_RemoveFromInstanceQueues(b);
  EXPECT_EQ(Instance_ActivationQueue.items, (std::vector<CInstance*>{a}));
  Instance_QueueActivation(b);
  // The order turns from {b, a} to {a, b}, because the removal gave up b's old place and the new
  // call appends it at the end.
  EXPECT_EQ(Instance_ActivationQueue.items, (std::vector<CInstance*>{a, b}));
  // Toggled many times in one pass, each is queued once: a room's every
  // instance deactivated, some activated again and deactivated once more.
  Instance_ClearActivationQueue();
  std::vector<CInstance*> many;
  for (int32_t i = 0; i < 50; ++i) many.push_back(Make(100100 + i, 0.0f));
  // The first pass queues all 50 in order. Activating the 25 at even indices and deactivating
  // everything once more must then add no entry and change no position.
  for (CInstance* i : many) i->Deactivate();
  for (size_t i = 0; i < many.size(); i += 2) many[i]->Activate();
  for (CInstance* i : many) i->Deactivate();
  EXPECT_EQ(Instance_ActivationQueue.items, many);
  Instance_ClearActivationQueue();
}

TEST_F(PendingWorkTest, RemovalFromTheQueuesOnlyRemovesEntries) {
  CInstance* a = MakeOnLayer(100001, 0.0f);
  CInstance* b = Make(100002, 0.0f);
  Instance_QueueActivation(a);
  Instance_QueueActivation(b);
  Instance_RelinkQueue.items = {a, b};
  PtrArray_AddUnique(&DepthChangeQueue, a);
  PtrArray_AddUnique(&DepthChangeQueue, b);
  const int32_t layer = a->m_layerID;
  // One call has to take a out of all three queues and leave b's entry in each.
  Run_RemoveFromInstanceQueues(a);
  EXPECT_EQ(Instance_ActivationQueue.items, (std::vector<CInstance*>{b}));
  EXPECT_EQ(Instance_RelinkQueue.items, (std::vector<CInstance*>{b}));
  ASSERT_EQ(DepthChangeQueue.count, 1);
  EXPECT_EQ(DepthChangeQueue.At(0), b);
  // The instance itself is untouched: still on its layer.
  EXPECT_EQ(a->m_layerID, layer);
  EXPECT_TRUE(a->m_instanceFlags & INSTANCE_FLAG_ON_LAYER);
}

TEST_F(PendingWorkTest, TheActivationQueueObjectTestLooksThroughParentsAndSkipsTheDead) {
  // The world's table owns the definitions.
  Object_Create(1, "obj_parent");
  CObjectDef* child = Object_Create(2, "obj_child", 1);
  CObjectDef* other = Object_Create(3, "obj_other");
  Object_ResolveInheritance();
  CInstance* dead = Make(100001, 0.0f, other);
  dead->m_instanceFlags = INSTANCE_FLAG_DEAD;
  CInstance* kid = Make(100002, 0.0f, child);
  EXPECT_FALSE(Run_ActivationQueueHasObject(2)) << "empty queue";
  // The dead instance is queued first, so the test for object 2 has to go past it to reach kid.
  Instance_QueueActivation(dead);
  Instance_QueueActivation(kid);
  EXPECT_TRUE(Run_ActivationQueueHasObject(2));
  EXPECT_TRUE(Run_ActivationQueueHasObject(1)) << "through the parent";
  EXPECT_FALSE(Run_ActivationQueueHasObject(3)) << "only a dead instance of it";
  // Kid is still in the queue; the pending destroy alone makes the test pass over it.
  kid->m_instanceFlags = INSTANCE_FLAG_DESTROY_PENDING;
  EXPECT_FALSE(Run_ActivationQueueHasObject(2));
  Instance_ClearActivationQueue();
}

}  // namespace
