// Layer depth order, depth moves and merges of dynamic layers, element runs,
// element removal and activation.
#include "world/layer_ops.h"

#include <gtest/gtest.h>

#include "core/console.h"
#include "core/memory_manager.h"
#include "engine/layer_hooks.h"
#include "layer/layer_fixture.h"

namespace {

using layer_test::LayerRoomTest;

// Checks the depth-sorted list of layers in a room and the runs of elements inside a layer. In the
// order texts a trailing "d" marks a dynamic layer, "i" with an id an instance, "s" a sprite and
// "t" a tile. The depth tests create layers, move them with Layer_SetDepth, whose last argument
// allows a merge, and read back the order and the instances' layer ids. The element tests add,
// move, remove and activate elements and then look at what remains in the lists, the maps and the
// instances.
class LayerDepthTest : public LayerRoomTest {};

TEST_F(LayerDepthTest, AWalkFromAnyLayerFindsWhatTheWalkFromTheFrontFinds) {
  // Named and dynamic layers at repeated depths; every layer as the start,
  // every depth around them, both kinds of search and the insert position.
  const int32_t depths[] = {-5, 0, 0, 0, 3, 3, 8, 8, 8, 12};
  for (size_t i = 0; i < std::size(depths); ++i) {
    // Indices 1, 4 and 7 become named layers, so the depths 0, 3 and 8 each hold both kinds.
    if (i % 3 == 1) {
      Layer_Create(&room_, depths[i], "named");
    } else {
      Layer_CreateDynamic(&room_, depths[i]);
    }
  }
  const int32_t count = Layer_GetCount(&room_);
  for (int32_t start = 0; start < count; ++start) {
    CLayer* near = Layer_GetByIndex(&room_, start);
    // The range runs two past either end of the depths and covers gaps such as 5, so searches that
    // find nothing are compared too.
    for (int32_t depth = -7; depth <= 14; ++depth) {
      SCOPED_TRACE(testing::Message() << "start " << start << ", depth " << depth);
      // The start is only a place to begin and must not change the answer. From index 3, the last
      // layer at depth 0, a search for a dynamic one must still go back to index 2.
      EXPECT_EQ(Layer_FindAtDepth(&room_, depth, true, near), Layer_FindAtDepth(&room_, depth, true));
      EXPECT_EQ(Layer_FindAtDepth(&room_, depth, false, near), Layer_FindAtDepth(&room_, depth, false));
    }
  }
  // A dynamic layer inserted from a far start lands after the equal depths.
  CLayer* last = Layer_GetByIndex(&room_, count - 1);
  // One layer at -5, three at 0 and two at 3 stand before it, which gives index 6.
  CLayer* added = Layer_CreateDynamic(&room_, 3, last);
  EXPECT_EQ(Depths(), "-5d 0 0d 0d 3 3d 3d 8d 8 8d 12d");
  EXPECT_EQ(Layer_GetByIndex(&room_, 6), added);
  CLayer* first = Layer_GetByIndex(&room_, 0);
  CLayer* added_far = Layer_CreateDynamic(&room_, 8, first);
  // The extra layer at 3 has shifted the three layers at 8 to indices 7 to 9, so the new one
  // follows at 10.
  EXPECT_EQ(Layer_GetByIndex(&room_, 10), added_far);
}

TEST_F(LayerDepthTest, InsertsGoAfterTheLayersOfEqualDepth) {
  CLayer* a = Layer_Create(&room_, 100, "a");
  CLayer* b = Layer_Create(&room_, 100, "b");
  CLayer* front = Layer_Create(&room_, -10, "front");
  CLayer* c = Layer_CreateDynamic(&room_, 100);
  EXPECT_EQ(Depths(), "-10 100 100 100d");
  EXPECT_EQ(Layer_GetByIndex(&room_, 0), front);
  EXPECT_EQ(Layer_GetByIndex(&room_, 1), a);
  EXPECT_EQ(Layer_GetByIndex(&room_, 2), b);
  EXPECT_EQ(Layer_GetByIndex(&room_, 3), c);
  // Four layers take the indices 0 to 3; an index equal to the count gives null and no error.
  EXPECT_EQ(Layer_GetByIndex(&room_, 4), nullptr);
  EXPECT_EQ(Layer_GetCount(&room_), 4);
  // Asking for a dynamic layer passes over a and b, although they come earlier at the same depth.
  EXPECT_EQ(Layer_FindAtDepth(&room_, 100, true), c);
  EXPECT_EQ(Layer_FindAtDepth(&room_, 100, false), a);
  EXPECT_EQ(Layer_FindAtDepth(&room_, 50, false), nullptr);
  EXPECT_EQ(Layer_FindByName(&room_, "B"), b) << "names match without regard to case";
  EXPECT_EQ(Layer_GetDepthById(&room_, front->m_id), -10);
  EXPECT_EQ(Layer_GetDepthById(&room_, 999), -1);
}

TEST_F(LayerDepthTest, NewIdsFollowTheHighestDataId) {
  Layer_SetMaxDataLayerId(120);
  EXPECT_EQ(Layer_NewLayerId(), 121);
  // Raising takes a value only if it is higher. 7 is below what is already reached, so the ids run
  // on from 121 to 122.
  Layer_RaiseMaxDataLayerId(7);
  EXPECT_EQ(Layer_NewLayerId(), 122) << "a lower data id changes nothing";
  // Elements count on their own from 0, independent of the layer ids handed out above.
  EXPECT_EQ(Layer_NewElementId(), 0);
  EXPECT_EQ(Layer_NewElementId(), 1);
}

TEST_F(LayerDepthTest, MovingDownGoesBeforeEqualDepthsAndMovingUpAfter) {
  struct Case {
    const char* what;
    int32_t from;
    int32_t to;
    const char* names;  // the order after the move
  };
  // Two named layers sit at 50; the moving layer "m" starts elsewhere.
  const Case cases[] = {
      {"down onto 50", 100, 50, "m x y z"},
      {"up onto 50", 0, 50, "x y m z"},
      {"down past everything", 100, -500, "m x y z"},
      {"up past everything", 0, 900, "x y z m"},
      {"down, already in place", 60, 55, "x y m z"},
  };
  for (const Case& c : cases) {
    // Each case gets its own room, so the layers of an earlier case cannot disturb the order.
    CRoom room;
    Layer_Create(&room, 50, "x");
    Layer_Create(&room, 50, "y");
    Layer_Create(&room, 70, "z");
    // The start depth decides the direction: 100 puts m behind z, 0 puts it before x, and 60 puts
    // it between y and z. Going from 60 to 55 passes no neighbour, so the order stays.
    CLayer* m = Layer_Create(&room, c.from, "m");
    Layer_SetDepth(&room, m, c.to, false);
    std::string names;
    // The links themselves are walked, which checks the list order without going through the index
    // lookup.
    for (const CLayer* l = Room_Layers(&room)->layers.first; l != nullptr; l = l->m_next) {
      if (!names.empty()) names += ' ';
      names += l->m_name;
    }
    EXPECT_EQ(names, c.names) << c.what;
    EXPECT_EQ(m->m_depth, c.to) << c.what;
    EXPECT_EQ(Layer_GetCount(&room), 4) << c.what;
  }
}

TEST_F(LayerDepthTest, MergingAllowedJoinsTheDynamicLayerOfTheDepth) {
  CInstance* a = MakeInstance(100001, 100.0f);
  CInstance* b = MakeInstance(100002, 10.0f);
  Layer_AddInstanceAtDepth(&room_, a);
  Layer_AddInstanceAtDepth(&room_, b);
  CLayer* la = Layer_FindById(&room_, a->m_layerID);
  // Copied before the move, because la must not be used once its layer has been merged away.
  const int32_t moved_id = la->m_id;
  // Depth 10 already has a dynamic layer, so the moved layer hands over its element and
  // disappears, while the layer that was there survives.
  Layer_SetDepth(&room_, la, 10, true);
  EXPECT_EQ(Layer_FindById(&room_, moved_id), nullptr) << "the moved layer no longer resolves";
  EXPECT_EQ(a->m_layerID, b->m_layerID);
  CLayer* joined = Layer_FindById(&room_, b->m_layerID);
  ASSERT_NE(joined, nullptr);
  EXPECT_EQ(joined->m_elements.count, 2);
  EXPECT_TRUE(ListIsSound(joined));
  EXPECT_EQ(Layer_GetCount(&room_), 1);

  // Without merging both layers stay.
  CInstance* c = MakeInstance(100003, 300.0f);
  Layer_AddInstanceAtDepth(&room_, c);
  // With merging off, the layer from 300 is placed before the one already at 10, so two dynamic
  // layers share a depth and the older one is at index 1.
  Layer_SetDepth(&room_, Layer_FindById(&room_, c->m_layerID), 10, false);
  EXPECT_EQ(Layer_GetCount(&room_), 2);
  EXPECT_EQ(Depths(), "10d 10d");
  EXPECT_EQ(Layer_GetByIndex(&room_, 1)->m_id, b->m_layerID) << "moving down goes before equal depths";
}

TEST_F(LayerDepthTest, AMergeKeepsTheActiveOtherAndDeactivatedRuns) {
  // S: [active 1, sprite, deactivated 3]; D: [active 4, tile, deactivated 6].
  CInstance* i1 = MakeInstance(1);
  // With both flags set, the instance is appended when added, so it starts in the deactivated run
  // at the end of the list.
  CInstance* i3 = MakeInstance(3, 0.0f, INSTANCE_FLAG_DEACTIVATED | INSTANCE_FLAG_IN_DEACTIVATED_LIST);
  CInstance* i4 = MakeInstance(4);
  CInstance* i6 = MakeInstance(6, 0.0f, INSTANCE_FLAG_DEACTIVATED | INSTANCE_FLAG_IN_DEACTIVATED_LIST);
  CLayer* s = Layer_CreateDynamic(&room_, 40);
  CLayer* d = Layer_CreateDynamic(&room_, 20);
  Layer_AddInstance(&room_, s, i1);
  Layer_AddNewElement(&room_, s, Layer_NewSpriteElement(), false);
  Layer_AddInstance(&room_, s, i3);
  Layer_AddInstance(&room_, d, i4);
  Layer_AddNewElement(&room_, d, Layer_NewTileElement(), false);
  Layer_AddInstance(&room_, d, i6);
  ASSERT_EQ(Order(s), "i1 s i3");
  ASSERT_EQ(Order(d), "i4 t i6");
  // The merge joins run by run, with the moved layer's part in front each time: 1 before 4, the
  // sprite before the tile, 3 before 6. Simply chaining the lists would leave deactivated 3 ahead
  // of active 4. From here on s is gone.
  Layer_SetDepth(&room_, s, 20, true);
  EXPECT_EQ(Order(d), "i1 i4 s t i3 i6");
  EXPECT_TRUE(ListIsSound(d));
  // Instances 1 and 3 came from the other layer, so their recorded ids must have been rewritten.
  for (CInstance* i : {i1, i3, i4, i6}) EXPECT_EQ(i->m_layerID, d->m_id);
  EXPECT_EQ(Layer_GetCount(&room_), 1);

  // Onto an empty dynamic layer the runs keep their order.
  CLayer* empty = Layer_CreateDynamic(&room_, -5);
  // Now d is the layer that moves and disappears; the empty layer takes over all three runs.
  Layer_SetDepth(&room_, d, -5, true);
  EXPECT_EQ(Order(empty), "i1 i4 s t i3 i6");
  EXPECT_TRUE(ListIsSound(empty));
}

TEST_F(LayerDepthTest, AMergeOfOnlyActiveInstancesGoesInFront) {
  CInstance* i1 = MakeInstance(1);
  CInstance* i2 = MakeInstance(2);
  CLayer* s = Layer_CreateDynamic(&room_, 40);
  CLayer* d = Layer_CreateDynamic(&room_, 20);
  Layer_AddInstance(&room_, s, i1);
  Layer_AddNewElement(&room_, d, Layer_NewSpriteElement(), false);
  // The instance goes to the head although the sprite was there first, so the target reads "i2 s"
  // before the merge.
  Layer_AddInstance(&room_, d, i2);
  // The moved layer has neither other elements nor deactivated instances; its single run must
  // still land before instance 2.
  Layer_SetDepth(&room_, s, 20, true);
  EXPECT_EQ(Order(d), "i1 i2 s");
  EXPECT_TRUE(ListIsSound(d));
}

// ---- Elements ------------------------------------------------------------------------

class LayerElementTest : public LayerRoomTest {};

TEST_F(LayerElementTest, OtherElementsGoAfterTheLeadingInstances) {
  CInstance* a = MakeInstance(1);
  CInstance* b = MakeInstance(2);
  CLayer* layer = Layer_Create(&room_, 0, "L");
  Layer_AddNewElement(&room_, layer, Layer_NewTileElement(), false);
  Layer_AddInstance(&room_, layer, b);
  Layer_AddInstance(&room_, layer, a);
  ASSERT_EQ(Order(layer), "i1 i2 t");
  // The sprite takes the first place behind instance 2, so among the other elements a newer one
  // stands before an older one.
  Layer_AddNewElement(&room_, layer, Layer_NewSpriteElement(), false);
  EXPECT_EQ(Order(layer), "i1 i2 s t");

  CLayer* other = Layer_Create(&room_, 0, "M");
  Layer_AddNewElement(&room_, other, Layer_NewTileElement(), false);
  CInstance* c = MakeInstance(3);
  Layer_AddInstance(&room_, other, c);  // an instance goes to the head
  // The move takes an element, so the instance id is first turned into an element id and then
  // resolved. The recorded layer of the instance changes along with it.
  Layer_MoveElement(&room_, Layer_FindElementById(&room_, Layer_GetInstanceElementId(&room_, 3)), layer);
  EXPECT_EQ(Order(other), "t");
  EXPECT_EQ(c->m_layerID, layer->m_id);
  CLayer* tiles_first = Layer_Create(&room_, 0, "N");
  Layer_AddNewElement(&room_, tiles_first, Layer_NewTileElement(), false);
  Layer_AddInstance(&room_, tiles_first, MakeInstance(4, 0.0f, INSTANCE_FLAG_DEACTIVATED));
  // Only the deactivated flag was set, without the mark for the deactivated list, so this call
  // makes sure that the element stands at the end.
  Layer_RepositionInstance(&room_, Instance_FindByID(4));
  ASSERT_EQ(Order(tiles_first), "t i4");
  // Instance 4 at the end does not count as a leading instance, so the sprite is not placed behind
  // it.
  Layer_AddNewElement(&room_, tiles_first, Layer_NewSpriteElement(), false);
  EXPECT_EQ(Order(tiles_first), "s t i4") << "with no leading instance it goes first";
}

TEST_F(LayerElementTest, RemovingElementsReleasesWhatTheyOwnByType) {
  CLayer* layer = Layer_CreateDynamic(&room_, 5);
  auto* bg = Layer_NewBackgroundElement();
  bg->m_background = static_cast<LayerBackgroundDesc*>(MemoryManager::Alloc(sizeof(LayerBackgroundDesc)));
  auto* tm = Layer_NewTilemapElement();
  tm->m_width = tm->m_height = 2;
  // Two by two tiles of four bytes each make 16 bytes. The element owns this memory, as the
  // background element does its description, and removal has to free it.
  tm->m_tiles = static_cast<uint32_t*>(MemoryManager::Alloc(16));
  auto* ps = Layer_NewParticleSystemElement();
  ps->m_systemId = 12;
  // The last argument asks for activation on adding; the particle element below is added without
  // it.
  const int32_t bg_id = Layer_AddNewElement(&room_, layer, bg, true);
  const int32_t tm_id = Layer_AddNewElement(&room_, layer, tm, true);
  const int32_t ps_id = Layer_AddNewElement(&room_, layer, ps, false);
  const int32_t layer_id = layer->m_id;
  EXPECT_TRUE(bg->m_active);
  Layer_RemoveElementByID(&room_, bg_id, true, false);
  Layer_RemoveElementByID(&room_, tm_id, true, false);
  // The particle element still stands on the layer here, so the layer is not empty yet; the third
  // removal empties it.
  EXPECT_NE(Layer_FindById(&room_, layer_id), nullptr);
  Layer_RemoveElementByID(&room_, ps_id, false, false);
  EXPECT_NE(Layer_FindById(&room_, layer_id), nullptr) << "not asked to destroy the emptied layer";
  EXPECT_EQ(layer->m_elements.count, 0);
  // The sanitizer tree reports the description and the tiles if they leak.
}

TEST_F(LayerElementTest, DestroyingALayerTakesItsElementsAndInstancesOff) {
  CInstance* a = MakeInstance(1);
  CLayer* layer = Layer_Create(&room_, 0, "L");
  Layer_AddInstance(&room_, layer, a);
  Layer_AddNewElement(&room_, layer, Layer_NewSpriteElement(), false);
  CLayer* keep = Layer_Create(&room_, 1, "K");
  Layer_AddNewElement(&room_, keep, Layer_NewSpriteElement(), false);
  const int32_t id = layer->m_id;
  // Destroying goes by id, so the second call below can pass the same id after the layer is gone.
  Layer_Destroy(&room_, id);
  EXPECT_EQ(Layer_FindById(&room_, id), nullptr);
  EXPECT_EQ(Layer_GetCount(&room_), 1);
  EXPECT_EQ(a->m_instanceFlags & INSTANCE_FLAG_ON_LAYER, 0u);
  EXPECT_EQ(a->m_layerID, -1);
  EXPECT_EQ(InstanceElementMap_Find(&room_, 1), nullptr);
  // Two sprites and one instance element were added; only the sprite of layer K is left.
  EXPECT_EQ(Room_Layers(&room_)->elementMap.Count(), 1);
  Layer_Destroy(&room_, id);  // a second destroy finds nothing
}

TEST_F(LayerElementTest, ActivationBindsWhatExistsAndNothingElse) {
  CLayer* layer = Layer_Create(&room_, 0, "L");
  auto* missing = Layer_NewInstanceElement();
  missing->m_instanceId = 4242;
  Layer_AddNewElement(&room_, layer, missing, true);
  // The element is still added to the layer, but activation finds no instance to bind and leaves
  // it inactive.
  EXPECT_EQ(missing->m_active, 0) << "no instance of that id";
  CInstance* a = MakeInstance(7);
  auto* bound = Layer_NewInstanceElement();
  bound->m_instanceId = 7;
  // Activation looks up instance 7 and links both ways: the element gets the pointer, the instance
  // gets the layer id. Deactivation below has to undo both.
  Layer_AddNewElement(&room_, layer, bound, true);
  EXPECT_EQ(bound->m_active, 1);
  EXPECT_EQ(bound->m_instance, a);
  EXPECT_EQ(a->m_layerID, layer->m_id);
  Layer_DeactivateElement(&room_, bound);
  EXPECT_EQ(bound->m_instance, nullptr);
  EXPECT_EQ(a->m_layerID, -1);
  EXPECT_EQ(a->m_instanceFlags & INSTANCE_FLAG_ON_LAYER, 0u);

  // Without the particle and sequence subsystems' hooks no system and no
  // sequence instance is made.
  Layer_SetParticleCreateHook(nullptr);
  Layer_SetSequenceHooks(nullptr, nullptr);
  auto* ps = Layer_NewParticleSystemElement();
  ps->m_assetIndex = 3;
  Layer_AddNewElement(&room_, layer, ps, true);
  // A particle element counts as active even without a system, unlike the sequence element below,
  // which stays inactive when no instance can be made.
  EXPECT_EQ(ps->m_active, 1);
  EXPECT_EQ(ps->m_systemId, -1) << "no particle system is made without the particle subsystem";

  static std::string console;
  console.clear();
  Console_SetOutputCallback([](const char* text) { console += text; });
  auto* seq = Layer_NewSequenceElement();
  Layer_AddNewElement(&room_, layer, seq, true);
  Console_SetOutputCallback(nullptr);
  EXPECT_EQ(seq->m_active, 0);
  EXPECT_NE(console.find("Couldn't create new sequence instance for layer element\n"), std::string::npos);
  // The hooks are set for the whole process, so they are installed again for later tests. The
  // checks before this line are EXPECTs, which continue after a failure, so it is reached either
  // way.
  Engine_InstallLayerHooks();
}

TEST_F(LayerElementTest, RemovingTheNextElementDuringAWalkNeverFollowsThePool) {
  // The walk keeps its successor while it removes elements; an element that
  // was removed goes back to its pool, and the pool's links must never lead
  // the walk onwards.
  CLayer* layer = Layer_Create(&room_, 0, "L");
  for (int i = 0; i < 6; ++i) Layer_AddNewElement(&room_, layer, Layer_NewSpriteElement(), false);
  int visited = 0;
  for (CLayerElement* e = layer->m_elements.first; e != nullptr;) {
    // Must be read before the removal, since e belongs to the pool afterwards.
    CLayerElement* next = e->m_next;
    ++visited;
    Layer_RemoveElement(&room_, layer, e, false);
    e = next;
  }
  // A walk led into the pool would miss some of the six sprites or visit more than six elements.
  EXPECT_EQ(visited, 6);
  EXPECT_EQ(layer->m_elements.count, 0);
  EXPECT_EQ(layer->m_elements.first, nullptr);
}

TEST_F(LayerElementTest, TheTargetRoomFallsBackToTheCurrentRoom) {
  // An index of -1 stands for no chosen target; it is set again at the end because the setting is
  // not tied to a room.
  Layer_SetTargetRoomIndex(-1);
  EXPECT_EQ(Layer_GetTargetRoom(), &room_);
  Layer_SetTargetRoomIndex(100000);
  EXPECT_EQ(Layer_GetTargetRoom(), &room_) << "outside both tables";
  Layer_SetTargetRoomIndex(-1);
}

}  // namespace
