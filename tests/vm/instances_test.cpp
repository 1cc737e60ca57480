// The interpreter's view of the world's instances (vm/instances.h) without the
// world and with a world of its own: what the iterator and the walks hand
// out. Each test puts the world's services back.
#include "vm/instances.h"

#include <gtest/gtest.h>

#include <vector>

#include "engine/layer_hooks.h"
#include "value/script_object.h"
#include "value/value_links.h"

namespace {

// A world of three objects: the running room holds all three, object 7 the
// first two, the relink queue the third.
struct FakeWorld {
  CScriptObject* instances[3] = {};
  bool include_deactivated_asked = false;
};
// Collect and Walk are plain functions handed to the VM by pointer, so they can capture nothing.
// The test's objects and the recorded flag therefore live here, where fixture and callbacks both
// reach them.
FakeWorld g_world;

// The flag is recorded for every target asked, but only -3 fills the list. Any other target leaves
// it as it came in.
void Collect(int32_t target, bool include_deactivated, std::vector<CScriptObject*>* found) {
  g_world.include_deactivated_asked = include_deactivated;
  if (target == -3) found->assign(std::begin(g_world.instances), std::end(g_world.instances));
}

// False means that there is no such list, as for an object index other than 7. A walk over an
// empty queue, or one that the visitor ends early, still returns true.
bool Walk(InstanceWalk walk, int32_t object_index, InstanceVisitor visit, void* context) {
  std::vector<CScriptObject*> members;
  switch (walk) {
    case InstanceWalk::kRoomActive:
      members.assign(std::begin(g_world.instances), std::end(g_world.instances));
      break;
    case InstanceWalk::kObjectList:
      if (object_index != 7) return false;
      members = {g_world.instances[0], g_world.instances[1]};
      break;
    case InstanceWalk::kRelinkQueue:
      members = {g_world.instances[2]};
      break;
    case InstanceWalk::kActivationQueue:
      break;
  }
  for (CScriptObject* instance : members) {
    // Leaves the loop rather than the function, so a stopped walk is still reported as one that
    // took place.
    if (!visit(instance, context)) break;
  }
  return true;
}

class InstancesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test starts without a world. A test that wants one installs its own services
    // afterwards.
    VM_SetInstanceServices(nullptr);
    for (CScriptObject*& instance : g_world.instances) instance = ScriptObject_New(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
    g_world.include_deactivated_asked = false;
  }
  void TearDown() override {
    // The engine's hooks go back in before the objects are freed, so the fake world is out of use
    // when its pointers turn null.
    Engine_InstallLayerHooks();
    for (CScriptObject*& instance : g_world.instances) {
      ScriptObject_Free(instance, false);
      instance = nullptr;
    }
  }
};

// Drains an iterator the way a caller would: read the current object, stop at null, then step and
// read again. The order of the result is the order in which the iterator hands the objects out.
std::vector<CScriptObject*> Targets(int32_t target, CScriptObject* self, CScriptObject* other,
                                    bool include_deactivated = false) {
  InstanceIterator it;
  InstanceIterator_Init(&it, target, self, other, include_deactivated);
  std::vector<CScriptObject*> found;
  for (CScriptObject* o = InstanceIterator_Current(&it); o != nullptr; InstanceIterator_Next(&it), o = InstanceIterator_Current(&it)) {
    found.push_back(o);
  }
  return found;
}

TEST_F(InstancesTest, WithoutTheWorldOnlySelfOtherAndGlobalAreFound) {
  CScriptObject* self = g_world.instances[0];
  CScriptObject* other = g_world.instances[1];
  EXPECT_EQ(Targets(-1, self, other), std::vector<CScriptObject*>{self});
  EXPECT_EQ(Targets(-2, self, other), std::vector<CScriptObject*>{other});
  EXPECT_TRUE(Targets(-1, nullptr, other).empty());
  CScriptObject* const global = Value_GlobalObject();
  // The global object may or may not exist when this test runs, so the expected count follows from
  // asking for it first.
  EXPECT_EQ(Targets(-5, self, other).size(), global != nullptr ? 1u : 0u);
  for (int32_t target : {-3, -4, 0, 7, 100001}) EXPECT_TRUE(Targets(target, self, other).empty()) << target;

  bool visited = false;
  // The assignment is also the visitor's answer. It returns true, so a walk that wrongly ran would
  // go on and leave visited set.
  EXPECT_FALSE(Instances_Walk(InstanceWalk::kRoomActive, -1, [&](CScriptObject*) { return visited = true; }));
  EXPECT_FALSE(visited);
  EXPECT_EQ(Instances_FindById(100001), nullptr);
  EXPECT_EQ(Instances_ObjectName(7), nullptr);
  EXPECT_STREQ(Instances_ObjectNameOrUndefined(7), "<undefined>");
  EXPECT_FALSE(Instances_Qualifies(nullptr));
}

TEST_F(InstancesTest, TheWorldsTargetsAndWalksAreHandedOutInOrder) {
  // The braces set every entry to null and only two are filled in below. The checks at the end of
  // the test rely on the others staying null.
  VmInstanceServices services{};
  services.collect_targets = Collect;
  services.walk = Walk;
  VM_SetInstanceServices(&services);

  const std::vector<CScriptObject*> all(std::begin(g_world.instances), std::end(g_world.instances));
  EXPECT_EQ(Targets(-3, nullptr, nullptr, true), all);
  EXPECT_TRUE(g_world.include_deactivated_asked);
  // Self never reaches the world.
  EXPECT_EQ(Targets(-1, all[2], nullptr), std::vector<CScriptObject*>{all[2]});

  std::vector<CScriptObject*> seen;
  EXPECT_TRUE(Instances_Walk(InstanceWalk::kObjectList, 7, [&](CScriptObject* i) {
    seen.push_back(i);
    return true;
  }));
  EXPECT_EQ(seen, (std::vector<CScriptObject*>{all[0], all[1]}));
  // The fake world knows only object 7, so its false for 8 has to come back through
  // Instances_Walk.
  EXPECT_FALSE(Instances_Walk(InstanceWalk::kObjectList, 8, [](CScriptObject*) { return true; }));

  // A visitor that answers false ends the walk.
  seen.clear();
  Instances_Walk(InstanceWalk::kRoomActive, -1, [&](CScriptObject* i) {
    seen.push_back(i);
    // The size is taken after the push: 1 < 2 goes on, 2 < 2 stops, so the third object is never
    // visited.
    return seen.size() < 2;
  });
  EXPECT_EQ(seen, (std::vector<CScriptObject*>{all[0], all[1]}));

  // Entries left out find nothing.
  EXPECT_EQ(Instances_FindById(100001), nullptr);
  EXPECT_EQ(Instances_Describe(all[0]).object_name, nullptr);
}

}  // namespace
