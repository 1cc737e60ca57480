// The layer built-ins over real instances of a running room: layer_destroy
// destroys the instances standing on the layer (their Destroy and Clean Up
// events run) and leaves the others, layer_has_instance by object index
// counts children and grandchildren, and layer_add_instance on a target
// room that is not the current one only records the id there. A layer whose
// destruction has begun takes no new instances, so a Destroy event that
// puts one back on it cannot keep layer_destroy going; layer_destroy_instances
// leaves the instances such events make.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "core/run_flags.h"
#include "layer/layer_builtins.h"
#include "world/room_layers_load.h"
#include "support/value_makers.h"
#include "value/ref_string.h"
#include "world/instance_command_support.h"
#include "world/instance_commands.h"

namespace {

using world_test::ConsoleText;
using world_test::Errors;
using world_test::InstanceWorldTest;
using world_test::Ran;

using LayerHandler = void (*)(RValue*, CScriptObject*, CScriptObject*, int32_t, RValue*);

RValue LayerText(const char* text) {
  RValue v;
  RValue_SetUndefined(&v);
  RValue_SetString(&v, text);
  return v;
}

class LayerInstanceBuiltinTest : public InstanceWorldTest {
 protected:
  void SetUp() override {
    InstanceWorldTest::SetUp();
    Run_PendingRoomChange = kRoomChangeNone;  // events run only without a room change pending
  }
  void TearDown() override {
    if (other_ != nullptr) {
      Layer_FreeRoomLayers(other_);
      Room_FreeAll();  // deletes the room it holds
      other_ = nullptr;
    }
    InstanceWorldTest::TearDown();
    Layer_FreeRoomLayers(&room_);
  }
  // Calls the handler with exactly these arguments (released afterwards).
  double CallLayer(LayerHandler handler, std::vector<RValue> args) {
    RValue result;
    RValue_SetUndefined(&result);
    handler(&result, nullptr, nullptr, static_cast<int32_t>(args.size()), args.data());
    for (RValue& a : args) RValue_Free(&a);
    const double value = result.val;
    RValue_Free(&result);
    return value;
  }
  // The ids whose event of that type ran, in order.
  std::vector<int32_t> RanFor(int32_t type) const {
    std::vector<int32_t> ids;
    for (const Ran& r : ran_) {
      if (r.type == type) ids.push_back(r.id);
    }
    return ids;
  }

  CRoom* other_ = nullptr;
};

TEST_F(LayerInstanceBuiltinTest, LayerDestroyDestroysTheInstancesOnIt) {
  Watched(0, "obj_a");
  CLayer* doomed = Layer_Create(&room_, 10, "doomed");
  CLayer* kept = Layer_Create(&room_, 20, "kept");
  const int32_t doomed_id = doomed->m_id;
  CInstance* first = Room_CreateInstanceLayer(0, 0, doomed, 0);
  CInstance* second = Room_CreateInstanceLayer(0, 0, doomed, 0);
  CInstance* other = Room_CreateInstanceLayer(0, 0, kept, 0);
  Layer_AddNewElement(&room_, doomed, Layer_NewSpriteElement(), false);
  ran_.clear();

  CallLayer(F_LayerDestroy, {LayerText("doomed")});
  EXPECT_EQ(Layer_FindById(&room_, doomed_id), nullptr);
  std::vector<int32_t> destroyed = RanFor(EVENT_DESTROY);
  std::sort(destroyed.begin(), destroyed.end());
  EXPECT_EQ(destroyed, (std::vector<int32_t>{first->m_id, second->m_id}));
  EXPECT_EQ(RanFor(EVENT_CLEAN_UP).size(), 2u);
  EXPECT_TRUE(first->m_instanceFlags & INSTANCE_FLAG_DEAD);
  EXPECT_TRUE(second->m_instanceFlags & INSTANCE_FLAG_DEAD);
  EXPECT_FALSE(other->m_instanceFlags & INSTANCE_FLAG_DEAD);
  EXPECT_EQ(other->m_layerID, kept->m_id);
  EXPECT_EQ(InstanceElementMap_Find(&room_, first->m_id), nullptr);
  ASSERT_NE(InstanceElementMap_Find(&room_, other->m_id), nullptr);
  EXPECT_EQ(InstanceElementMap_Find(&room_, other->m_id)->m_layer, kept);

  ConsoleText().clear();
  CallLayer(F_LayerDestroy, {LayerText("doomed")});
  EXPECT_EQ(ConsoleText(), "layer_destroy() - layer not found in current room\n");
  EXPECT_TRUE(Errors().empty());
}

// layer_destroy_instances destroys the instances that stood on the layer
// when it was called; one that a Destroy event puts there stays (the event
// tries a bounded number of times, so the old chain shows as more Destroy
// events instead of a hang). Sprites stay too.
TEST_F(LayerInstanceBuiltinTest, DestroyInstancesLeavesTheOnesItsEventsMake) {
  enum : int32_t { kRemaker = 0, kBystander = 1 };
  Object_Create(kRemaker, "remaker");
  Object_Create(kBystander, "bystander");
  CLayer* home = Layer_Create(&room_, 10, "home");
  const int32_t home_id = home->m_id;
  CInstance* remaker = Room_CreateInstanceLayer(0, 0, home, kRemaker);
  CInstance* bystander = Room_CreateInstanceLayer(0, 0, home, kBystander);
  const int32_t sprite = Layer_AddNewElement(&room_, home, Layer_NewSpriteElement(), false);
  int destroy_events = 0;
  std::vector<CInstance*> made;
  Event_SetCode(kRemaker, EVENT_DESTROY, 0, [&](CScriptObject*, CScriptObject*) {
    if (++destroy_events > 8) return;
    made.push_back(Command_InstanceCreateLayer(kRemaker, 0, 0, home_id, nullptr, nullptr));
  });

  CallLayer(F_LayerDestroyInstances, {LayerText("home")});
  EXPECT_EQ(destroy_events, 1);
  EXPECT_TRUE(remaker->m_instanceFlags & INSTANCE_FLAG_DEAD);
  EXPECT_TRUE(bystander->m_instanceFlags & INSTANCE_FLAG_DEAD);
  ASSERT_EQ(Layer_FindById(&room_, home_id), home);
  ASSERT_EQ(made.size(), 1u);
  ASSERT_NE(made[0], nullptr);
  EXPECT_FALSE(made[0]->m_instanceFlags & INSTANCE_FLAG_DEAD);
  EXPECT_EQ(made[0]->m_layerID, home_id);
  EXPECT_EQ(home->m_elements.count, 2) << "the new instance and the sprite";
  CLayer* owner = nullptr;
  ASSERT_NE(Layer_FindElementById(&room_, sprite, &owner), nullptr);
  EXPECT_EQ(owner, home);
  EXPECT_TRUE(Errors().empty());
}

TEST_F(LayerInstanceBuiltinTest, HasInstanceByObjectIndexCountsDescendants) {
  enum : int32_t { kParent = 1, kChild = 2, kGrandchild = 3, kStranger = 4 };
  Object_Create(0, "unused");
  Object_Create(kParent, "parent");
  Object_Create(kChild, "child", kParent);
  Object_Create(kGrandchild, "grandchild", kChild);
  Object_Create(kStranger, "stranger");
  Object_ResolveInheritance();
  CLayer* a = Layer_Create(&room_, 10, "a");
  CLayer* b = Layer_Create(&room_, 20, "b");
  CInstance* young = Room_CreateInstanceLayer(0, 0, a, kGrandchild);
  Room_CreateInstanceLayer(0, 0, b, kStranger);
  const struct {
    const char* layer;
    int32_t which;
    bool has;
  } cases[] = {
      {"a", kGrandchild, true}, {"a", kChild, true},     {"a", kParent, true},
      {"a", kStranger, false},  {"a", 0, false},         {"b", kStranger, true},
      {"b", kParent, false},    {"a", young->m_id, true}, {"b", young->m_id, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CallLayer(F_LayerHasInstance, {LayerText(c.layer), Real(c.which)}) != 0, c.has)
        << c.layer << " " << c.which;
  }
  ConsoleText().clear();
  EXPECT_EQ(CallLayer(F_LayerHasInstance, {LayerText("a"), Real(100999)}), 0);
  EXPECT_EQ(ConsoleText(), "layer_has_instance() - could not find specified instance\n");
}

TEST_F(LayerInstanceBuiltinTest, AddingToAnotherTargetRoomRecordsOnlyTheId) {
  Object_Create(0, "obj");
  CLayer* home = Layer_Create(&room_, 0, "home");
  CInstance* here = Room_CreateInstanceLayer(0, 0, home, 0);
  other_ = new CRoom;
  Room_SetSlot(0, other_, nullptr);
  CLayer* far = Layer_Create(other_, 5, "far");
  CLayer* farther = Layer_Create(other_, 6, "farther");
  Layer_SetTargetRoomIndex(0);

  CallLayer(F_LayerAddInstance, {LayerText("far"), Real(100777)});
  EXPECT_TRUE(Errors().empty()) << "an id the current room does not know is no error there";
  CLayerInstanceElement* e = InstanceElementMap_Find(other_, 100777);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->m_layer, far);
  EXPECT_EQ(e->m_instance, nullptr) << "bound when the room starts";

  CallLayer(F_LayerAddInstance, {LayerText("farther"), Real(100777)});
  e = InstanceElementMap_Find(other_, 100777);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->m_layer, farther) << "moved, not doubled";
  EXPECT_EQ(far->m_elements.count, 0);
  EXPECT_EQ(farther->m_elements.count, 1);

  CallLayer(F_LayerAddInstance, {LayerText("far"), Real(here->m_id)});
  EXPECT_EQ(here->m_layerID, home->m_id) << "the instance of the current room stays where it is";
  EXPECT_EQ(InstanceElementMap_Find(&room_, here->m_id)->m_layer, home);
  ASSERT_NE(InstanceElementMap_Find(other_, here->m_id), nullptr);
  EXPECT_EQ(InstanceElementMap_Find(other_, here->m_id)->m_layer, far);
  Layer_SetTargetRoomIndex(-1);
}

// Each way a Destroy event can aim an instance at the layer that is being
// destroyed. The event tries a bounded number of times, so the old endless
// destroy-and-remake chain shows as more than one Destroy event instead of a
// hang.
enum class ReAdd { kCreateById, kCreateByName, kCreateAtDepth, kAddLive };

struct ReAddCase {
  const char* name;
  ReAdd how;
  bool dynamic;                // the doomed layer is a dynamic one (made for a depth)
  const char* console;         // the console text the attempts leave
  const char* error;           // the runtime error they raise ("" for none)
  bool made_survives;          // an instance made in the event lives on another layer
};

const ReAddCase kReAddCases[] = {
    {"create_on_layer_by_id", ReAdd::kCreateById, false, "Specified layer does not exist\n", "", false},
    {"create_on_layer_by_name", ReAdd::kCreateByName, false, "",
     "instance_create_layer :: specified layer \"doomed\" does not exist", false},
    {"create_at_the_layers_depth", ReAdd::kCreateAtDepth, true, "", "", true},
    {"add_a_live_instance", ReAdd::kAddLive, false, "",
     "layer_add_instance() - could not find specified layer in current room", false},
};

void PrintTo(const ReAddCase& c, std::ostream* os) { *os << c.name; }

class LayerDestroyReAddTest : public LayerInstanceBuiltinTest, public ::testing::WithParamInterface<ReAddCase> {};

TEST_P(LayerDestroyReAddTest, TheDestroyedLayerTakesNothingNew) {
  const ReAddCase& c = GetParam();
  enum : int32_t { kRemaker = 0, kBystander = 1 };
  Object_Create(kRemaker, "remaker");
  Object_Create(kBystander, "bystander");
  CLayer* doomed = c.dynamic ? Layer_CreateDynamic(&room_, 10) : Layer_Create(&room_, 10, "doomed");
  CLayer* kept = Layer_Create(&room_, 20, "kept");
  const int32_t doomed_id = doomed->m_id;
  CInstance* bystander = Room_CreateInstanceLayer(0, 0, kept, kBystander);
  CInstance* first = Room_CreateInstanceLayer(0, 0, doomed, kRemaker);

  int destroy_events = 0;
  std::vector<CInstance*> made;
  Event_SetCode(kRemaker, EVENT_DESTROY, 0, [&](CScriptObject*, CScriptObject*) {
    if (++destroy_events > 8) return;
    switch (c.how) {
      case ReAdd::kCreateById:
        made.push_back(Command_InstanceCreateLayer(kRemaker, 0, 0, doomed_id, nullptr, nullptr));
        break;
      case ReAdd::kCreateByName:
        made.push_back(Command_InstanceCreateLayerByName(kRemaker, 0, 0, "doomed", nullptr));
        break;
      case ReAdd::kCreateAtDepth:
        made.push_back(Command_InstanceCreateDepth(kRemaker, 0, 0, 10, nullptr, nullptr));
        break;
      case ReAdd::kAddLive:
        CallLayer(F_LayerAddInstance, {Real(doomed_id), Real(bystander->m_id)});
        break;
    }
  });
  ConsoleText().clear();

  CallLayer(F_LayerDestroy, {Real(doomed_id)});
  EXPECT_EQ(destroy_events, 1) << "only the instance that stood on the layer is destroyed";
  EXPECT_EQ(Layer_FindById(&room_, doomed_id), nullptr);
  EXPECT_TRUE(first->m_instanceFlags & INSTANCE_FLAG_DEAD);
  EXPECT_EQ(ConsoleText(), c.console);
  if (*c.error == '\0') {
    EXPECT_TRUE(Errors().empty());
  } else {
    ASSERT_EQ(Errors().size(), 1u);
    EXPECT_NE(Errors()[0].find(c.error), std::string::npos) << Errors()[0];
  }
  EXPECT_FALSE(bystander->m_instanceFlags & INSTANCE_FLAG_DEAD);
  EXPECT_EQ(bystander->m_layerID, kept->m_id);
  ASSERT_NE(InstanceElementMap_Find(&room_, bystander->m_id), nullptr);
  EXPECT_EQ(InstanceElementMap_Find(&room_, bystander->m_id)->m_layer, kept);
  if (c.made_survives) {
    ASSERT_EQ(made.size(), 1u);
    ASSERT_NE(made[0], nullptr);
    EXPECT_FALSE(made[0]->m_instanceFlags & INSTANCE_FLAG_DEAD);
    CLayer* home = Layer_FindById(&room_, made[0]->m_layerID);
    ASSERT_NE(home, nullptr);
    EXPECT_TRUE(home->m_dynamic);
    EXPECT_EQ(home->m_depth, 10);
    EXPECT_EQ(home->m_elements.count, 1);
  } else {
    for (CInstance* m : made) EXPECT_EQ(m, nullptr);
  }
}

INSTANTIATE_TEST_SUITE_P(Ways, LayerDestroyReAddTest, ::testing::ValuesIn(kReAddCases),
                         [](const ::testing::TestParamInfo<ReAddCase>& info) { return std::string(info.param.name); });

}  // namespace
