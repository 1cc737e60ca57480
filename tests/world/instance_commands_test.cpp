// The instance commands and their built-ins: creation's event order with a
// variable struct and method rebinding, the creation errors and results,
// layers by id and by name, destroy once, destroy without Destroy, object
// changes, instance_copy, instance_id_get, the position built-ins and the
// deferred destruction of managed instances.
#include "world/instance_commands.h"

#include <gtest/gtest.h>

#include <cmath>

#include "value/ref_array.h"
#include "value/ref_string.h"

#include "value/method.h"
#include "vm/builtin_variables.h"
#include "vm/variables.h"
#include "world/instance_builtins.h"
#include "world/instance_command_support.h"
#include "world/instance_queries.h"
#include "world/pending_instance_work.h"

namespace instance_commands_test {
namespace {

using world_test::Errors;
using world_test::InstanceWorldTest;
using world_test::Ran;

// The tests set and read it by id without declaring a name. The method test uses kVar + 1 as a
// second variable beside it.
constexpr int32_t kVar = 20001;  // a variable id above the built-in rows

RValue Real(double d) {
  RValue v;
  RValue_SetReal(&v, d);
  return v;
}
// The tag says what the index refers to. In the cases below 0x01000000 goes with objects,
// 0x04000001 with instances and 0x01000004 with tilemaps.
RValue Ref(uint32_t tag, int32_t index) {
  RValue v;
  RValue_SetRef(&v, tag, index);
  return v;
}

class InstanceCommandsTest : public InstanceWorldTest {
 protected:
  // The value of the test variable in an object, or NaN.
  static double VarOf(CScriptObject* object) {
    // The slot is null when the variable was never set. NaN equals nothing, itself included, so a
    // missing variable is checked with std::isnan and cannot pass for a value.
    RValue* slot = object->FindSlot(kVar);
    return slot != nullptr && RValue_GetKind(slot) == VALUE_REAL ? slot->val : std::nan("");
  }
  static CScriptObject* NewStruct() {
    RValue v;
    RValue_NewStruct(&v);
    return v.pObj;
  }
};

TEST_F(InstanceCommandsTest, PreCreateRunsBeforeTheStructAndCreateSeesIt) {
  Object_Create(0, "obj_a");
  std::vector<double> seen;
  // Both events push what they see of the same variable, so seen[0] belongs to PreCreate and
  // seen[1] to Create, and the vector shows order and contents together.
  Event_SetCode(0, EVENT_PRE_CREATE, 0, [&seen](CScriptObject* self, CScriptObject*) { seen.push_back(VarOf(self)); });
  Event_SetCode(0, EVENT_CREATE, 0, [&seen](CScriptObject* self, CScriptObject*) { seen.push_back(VarOf(self)); });
  CScriptObject* vars = NewStruct();
  RValue seven = Real(7);
  Variable_SetByIndex(vars, kVar, VARIABLE_NO_INDEX, &seven);

  CInstance* made = Command_InstanceCreateDepth(0, 3, 4, -5, nullptr, vars);
  // Stops the test here, as the lines below read through the pointer.
  ASSERT_NE(made, nullptr);
  ASSERT_EQ(seen.size(), 2u);
  // NaN means that the instance had no such variable yet, so a PreCreate event cannot rely on
  // values passed in the struct.
  EXPECT_TRUE(std::isnan(seen[0])) << "PreCreate ran before the struct was applied";
  EXPECT_EQ(seen[1], 7.0);
  EXPECT_TRUE(made->m_instanceFlags & INSTANCE_FLAG_CREATED);
  EXPECT_EQ(made->depth, -5.0f);
  // New instances are appended, so creation order is also the order of the active list.
  EXPECT_EQ(room_.m_Active.m_pLast, made);
  EXPECT_TRUE(Errors().empty());
}

TEST_F(InstanceCommandsTest, AMethodOfTheStructBecomesBoundToTheInstance) {
  Object_Create(0, "obj_a");
  CScriptObject* vars = NewStruct();
  RValue method_value;
  // Bound to vars itself, which is what makes this method follow the struct's contents to the
  // instance.
  CMethod* declared = RValue_NewBuiltinMethod(&method_value, nullptr, vars, "m");
  Variable_SetByIndex(vars, kVar, VARIABLE_NO_INDEX, &method_value);
  RValue other_value;
  // Bound to nothing, so the copy into the instance must leave it alone.
  CMethod* foreign = RValue_NewBuiltinMethod(&other_value, nullptr, nullptr, "free");
  Variable_SetByIndex(vars, kVar + 1, VARIABLE_NO_INDEX, &other_value);

  CInstance* made = Command_InstanceCreateDepth(0, 0, 0, 0, nullptr, vars);
  ASSERT_NE(made, nullptr);
  CMethod* in_instance = Method_FromValue(made->FindSlot(kVar));
  ASSERT_NE(in_instance, nullptr);
  // The instance does not share the struct's method: it gets another object with the same name,
  // and both are then bound to the instance.
  EXPECT_NE(in_instance, declared) << "a new method object";
  EXPECT_EQ(in_instance->BoundSelf(), made);
  EXPECT_EQ(in_instance->m_name, declared->m_name);
  EXPECT_EQ(declared->BoundSelf(), made) << "the struct's method is rebound as well";
  EXPECT_EQ(Method_FromValue(made->FindSlot(kVar + 1)), foreign) << "a method bound elsewhere is stored as it is";
  EXPECT_EQ(foreign->BoundSelf(), nullptr);
}

TEST_F(InstanceCommandsTest, CreationErrorsAndTheirResults) {
  Object_Create(0, "obj_a");
  // Layer id 5 at depth 100; the checks after the loop look for both numbers in the created
  // instance.
  CLayer* layer = layer_support::MakeLayer(&room_, 5, 100, false);
  layer->m_name = Layer_CopyText("Instances");
  struct Case {
    const char* what;
    BuiltinHandler handler;
    std::vector<RValue> args;
    int32_t result;  // the instance ref's index; 0: a new instance
    const char* error;
  };
  RValue name;
  RValue_SetUndefined(&name);
  // Differs from the layer's name "Instances" only in case, and the lookup still finds it.
  RValue_SetString(&name, "INSTANCES");
  RValue missing;
  RValue_SetUndefined(&missing);
  RValue_SetString(&missing, "Nowhere");
  // A failed creation gives index -1 by depth and -4 by layer. The object is checked before the
  // layer: "Nowhere" with object 9 reports only the object. Large numbers are clamped and not
  // wrapped: object 2^32 becomes 2147483647, not the existing object 0, and layer 2^32 + 5 does
  // not find layer 5. A fifth argument that is no struct is reported, yet the instance is still
  // made.
  const Case cases[] = {
      {"depth, no object", F_InstanceCreateDepth, {Real(1), Real(2), Real(0), Real(9)}, -1,
       "Creating instance for non-existing object: 9"},
      {"layer, no object", F_InstanceCreateLayer, {Real(1), Real(2), Real(5), Real(9)}, -4,
       "Creating instance for non-existing object: 9"},
      {"layer by name, no object first", F_InstanceCreateLayer, {Real(1), Real(2), missing, Real(9)}, -4,
       "Creating instance for non-existing object: 9"},
      {"layer by name, no layer", F_InstanceCreateLayer, {Real(1), Real(2), missing, Real(0)}, -4,
       "instance_create_layer :: specified layer \"Nowhere\" does not exist"},
      {"layer name in another case", F_InstanceCreateLayer, {Real(1), Real(2), name, Real(0)}, 0, nullptr},
      {"layer id", F_InstanceCreateLayer, {Real(1), Real(2), Real(5), Ref(0x01000000u, 0)}, 0, nullptr},
      {"depth, object 2^32 + 0", F_InstanceCreateDepth, {Real(1), Real(2), Real(0), Real(4294967296.0)}, -1,
       "Creating instance for non-existing object: 2147483647"},
      {"layer, object NaN", F_InstanceCreateLayer, {Real(1), Real(2), Real(5), Real(std::nan(""))}, -4,
       "Creating instance for non-existing object: -2147483648"},
      {"layer id 2^32 + 5", F_InstanceCreateLayer, {Real(1), Real(2), Real(4294967301.0), Real(0)}, -4, nullptr},
      {"fifth argument not a struct", F_InstanceCreateDepth, {Real(1), Real(2), Real(0), Real(0), Real(3)}, 0,
       "argument 5 needs to be a struct"},
  };
  for (const Case& c : cases) {
    Errors().clear();
    // The table is const while the handler takes arguments it may write to, so each case runs on a
    // copy.
    std::vector<RValue> args = c.args;
    RValue result;
    RValue_SetUndefined(&result);
    // A creation takes the next id, so success must give before + 1 and failure must leave the
    // last id as it was.
    const int32_t before = InstanceID_GetLast();
    c.handler(&result, nullptr, nullptr, static_cast<int32_t>(args.size()), args.data());
    // Failures too come back as an instance ref; only the index tells them apart.
    ASSERT_EQ(RValue_GetKind(&result), VALUE_REF) << c.what;
    EXPECT_EQ(RValue_RefTag(&result), 0x04000001u) << c.what;
    if (c.result != 0) {
      EXPECT_EQ(RValue_RefIndex(&result), c.result) << c.what;
      EXPECT_EQ(InstanceID_GetLast(), before) << c.what << ": no id used";
    } else {
      EXPECT_EQ(RValue_RefIndex(&result), before + 1) << c.what;
      CInstance* made = Instance_FindByID(before + 1);
      ASSERT_NE(made, nullptr) << c.what;
      EXPECT_TRUE(made->m_instanceFlags & INSTANCE_FLAG_CREATED) << c.what;
    }
    if (c.error != nullptr) {
      ASSERT_EQ(Errors().size(), 1u) << c.what;
      EXPECT_EQ(Errors()[0], c.error) << c.what;
    } else {
      EXPECT_TRUE(Errors().empty()) << c.what;
    }
  }
  // The four cases before the one that finds the layer by name all fail and use no id, so that
  // case gets the first one, 100000 + 1.
  EXPECT_EQ(Instance_FindByID(100001)->m_layerID, 5) << "by name";
  // No depth was passed, so the instance has taken the layer's.
  EXPECT_FLOAT_EQ(Instance_FindByID(100001)->depth, 100.0f);
  RValue_Free(&name);
  RValue_Free(&missing);
}

TEST_F(InstanceCommandsTest, AMissingLayerIdIsOnlyAConsoleLine) {
  Object_Create(0, "obj_a");
  // By id, a missing layer gives null and one console line, unlike a missing layer name in the
  // built-in, which is a runtime error.
  EXPECT_EQ(Command_InstanceCreateLayer(0, 0, 0, 77, nullptr, nullptr), nullptr);
  EXPECT_EQ(world_test::ConsoleText(), "Specified layer does not exist\n");
  EXPECT_TRUE(Errors().empty());
  // Each create command must cope with having no running room: the pointer forms return null and
  // the id form returns -1.
  Run_Room = nullptr;
  EXPECT_EQ(Command_InstanceCreateDepth(0, 0, 0, 0, nullptr, nullptr), nullptr);
  EXPECT_EQ(Command_InstanceCreate(0, 0, 0), nullptr);
  EXPECT_EQ(Command_InstanceCreateId(0, 0, 0), -1);
  EXPECT_TRUE(Errors().empty()) << "no room: nothing is reported";
  Run_Room = &room_;
  // Still the first id: none of the failed calls above has used one.
  EXPECT_EQ(Command_InstanceCreateId(0, 0, 0), 100001);
}

TEST_F(InstanceCommandsTest, DestroyRunsDestroyAndCleanUpOnce) {
  Watched(0, "obj_a");
  CInstance* a = Place(0, 0, 0);
  Command_InstanceDestroy(a);
  // The second call finds the instance destroyed already: no event runs again, and the dead count
  // stays at 1.
  Command_InstanceDestroy(a);
  EXPECT_EQ(ran_, (std::vector<Ran>{{EVENT_DESTROY, a->m_id, 0}, {EVENT_CLEAN_UP, a->m_id, 0}}));
  EXPECT_TRUE(a->m_instanceFlags & INSTANCE_FLAG_DEAD);
  EXPECT_EQ(Room_DeadInstanceCount, 1);
  EXPECT_EQ(room_.m_Active.m_pFirst, a) << "the room removes it after the phase";

  // Null is reported as an error and otherwise ignored, so the caller gets no crash.
  Command_InstanceDestroy(nullptr);
  ASSERT_EQ(Errors().size(), 1u);
  EXPECT_EQ(Errors()[0], "not an instance");
}

TEST_F(InstanceCommandsTest, DestroyWithoutTheDestroyEventRunsCleanUpOnly) {
  Watched(0, "obj_a");
  CInstance* a = Place(0, 0, 0);
  CInstance* b = Place(0, 0, 0);
  // The second argument, 0, leaves out the Destroy event; Clean Up runs all the same.
  RValue args[] = {Ref(0x04000001u, a->m_id), Real(0)};
  // self is b, but the target is given, so only a ends.
  F_InstanceDestroy(nullptr, b, nullptr, 2, args);
  EXPECT_EQ(ran_, (std::vector<Ran>{{EVENT_CLEAN_UP, a->m_id, 0}}));
  EXPECT_TRUE(a->m_instanceFlags & INSTANCE_FLAG_DEAD);
  // This flag goes with a destruction that runs the Destroy event, so code that wants to know
  // whether an instance has ended must look at DEAD.
  EXPECT_FALSE(a->m_instanceFlags & INSTANCE_FLAG_DESTROYING);
  // No arguments: self, with the event; a dead instance is skipped.
  ran_.clear();
  F_InstanceDestroy(nullptr, b, nullptr, 0, nullptr);
  F_InstanceDestroy(nullptr, a, nullptr, 0, nullptr);
  EXPECT_EQ(ran_, (std::vector<Ran>{{EVENT_DESTROY, b->m_id, 0}, {EVENT_CLEAN_UP, b->m_id, 0}}));
}

// instance_destroy() in the Clean Up event of instance_destroy(id, false)
// ends nothing more: it ran the Destroy event and Clean Up again, and the
// instance was counted dead twice.
TEST_F(InstanceCommandsTest, DestroyInTheCleanUpOfADestroyWithoutTheEventRunsNothingMore) {
  Watched(0, "obj_a");
  // Takes the place of the recording routine that Watched installed, so it has to record for
  // itself. The nested destroy then meets an instance whose own destruction is still under way.
  Event_SetCode(0, EVENT_CLEAN_UP, 0, [this](CScriptObject* self, CScriptObject*) {
    ran_.push_back({EVENT_CLEAN_UP, static_cast<CInstance*>(self)->m_id, 0});
    Command_InstanceDestroy(self);
  });
  CInstance* a = Place(0, 0, 0);
  // The arguments after self and other are the target, whether Destroy runs, and whether a
  // deferral is overridden.
  Instance_DestroyTarget(nullptr, nullptr, a->m_id, false, false);
  EXPECT_EQ(ran_, (std::vector<Ran>{{EVENT_CLEAN_UP, a->m_id, 0}}));
  EXPECT_TRUE(a->m_instanceFlags & INSTANCE_FLAG_DEAD);
  EXPECT_FALSE(a->m_instanceFlags & INSTANCE_FLAG_DESTROYING);
  EXPECT_EQ(Room_DeadInstanceCount, 1);
}

// instance_destroy of an object or of all whose Destroy event makes an
// instance of that object ends the instances there were and leaves the new
// ones: the walk met each new instance and destroyed it too, without end
// (here until the event stops making them).
TEST_F(InstanceCommandsTest, DestroyLeavesTheInstancesItsDestroyEventsMake) {
  Object_Create(0, "obj_splits");
  int32_t made = 0;
  Event_SetCode(0, EVENT_DESTROY, 0, [&made](CScriptObject*, CScriptObject*) {
    // The limit lets the test fail instead of running forever if the walk should reach the new
    // instances.
    if (made < 100) {
      ++made;
      Command_InstanceCreate(0, 0, 0);
    }
  });
  // Object 0 and -3 (all) name the same two instances here, and both kinds of target must stop at
  // those present at the start.
  for (const int32_t target : {0, -3}) {
    SCOPED_TRACE(target);
    made = 0;
    CInstance* first = Place(0, 0, 0);
    CInstance* second = Place(0, 0, 0);
    Instance_DestroyTarget(nullptr, nullptr, target, true, false);
    EXPECT_TRUE(first->m_instanceFlags & INSTANCE_FLAG_DEAD);
    EXPECT_TRUE(second->m_instanceFlags & INSTANCE_FLAG_DEAD);
    // Two would become more if a new instance were met, since its own Destroy event would make
    // another.
    EXPECT_EQ(made, 2) << "one Destroy event each";
    EXPECT_EQ(Command_InstanceNumber(0), 2) << "the two made by the events";
    // At the limit the event makes nothing, so this second pass can empty the room for the next
    // round.
    made = 100;
    Instance_DestroyTarget(nullptr, nullptr, target, false, false);
    UpdateActiveLists();
    // Destroyed instances stay listed until this call, so the count below reaches 0 only after it.
    Room_RemoveDeadInstances(true);
    EXPECT_EQ(room_.m_Active.m_count, 0);
  }
}

TEST_F(InstanceCommandsTest, ChangeRunsTheOldObjectsEndAndTheNewObjectsStart) {
  Watched(0, "obj_a");
  Watched(1, "obj_b");
  CInstance* a = Place(0, 0, 0);
  Command_InstanceChange(a, 1, true);
  EXPECT_EQ(ran_, (std::vector<Ran>{{EVENT_DESTROY, a->m_id, 0},
                                    {EVENT_CLEAN_UP, a->m_id, 0},
                                    {EVENT_PRE_CREATE, a->m_id, 1},
                                    {EVENT_CREATE, a->m_id, 1}}));
  EXPECT_EQ(a->m_objectIndex, 1);
  // The mark set for the old object's Destroy event is cleared again, because the instance lives
  // on as another object and may be destroyed later.
  EXPECT_FALSE(a->m_instanceFlags & INSTANCE_FLAG_DESTROYING);

  ran_.clear();
  Command_InstanceChange(a, 1, true);
  EXPECT_TRUE(ran_.empty()) << "its own object: nothing";

  // Sets up by hand the state of an instance that is in the middle of its destruction.
  a->m_instanceFlags |= INSTANCE_FLAG_DESTROYING;
  Command_InstanceChange(a, 0, true);
  EXPECT_EQ(ran_, (std::vector<Ran>{{EVENT_PRE_CREATE, a->m_id, 0}, {EVENT_CREATE, a->m_id, 0}}))
      << "Destroy already ran: no Destroy and Clean Up";
  ran_.clear();
  // Without events only the object changes; the index is the new one as soon as the call returns.
  Command_InstanceChange(a, 1, false);
  EXPECT_TRUE(ran_.empty());
  EXPECT_EQ(a->m_objectIndex, 1);

  Command_InstanceChange(a, 42, true);
  Command_InstanceChange(nullptr, 0, true);
  EXPECT_EQ(Errors(), (std::vector<std::string>{"Asking to change into non-existing object: 42", "not an instance"}));
}

TEST_F(InstanceCommandsTest, ChangeOfAManagedObjectWhileForbidden) {
  CObjectDef* object = Watched(0, "obj_a");
  Watched(1, "obj_b");
  object->SetManaged(true);
  CInstance* a = Place(0, 0, 0);
  // A depth above zero forbids changes to managed objects. Both built-ins must then report and
  // leave the instance as it is, with no event run.
  Rollback_ReadOnlyDepth = 1;
  // -1 is self, so the instance asks for its own destruction.
  RValue destroy[] = {Real(-1)};
  F_InstanceDestroy(nullptr, a, nullptr, 1, destroy);
  EXPECT_TRUE(ran_.empty());
  EXPECT_FALSE(a->m_instanceFlags & INSTANCE_FLAG_DEAD);
  RValue args[] = {Real(1), Real(1)};
  F_InstanceChange(nullptr, a, nullptr, 2, args);
  EXPECT_EQ(Errors(), (std::vector<std::string>{
                          "Unable to destroy managed object during draw or destroy event and before the rollback start event.",
                          "Unable to change managed object: No error"}));
}

TEST_F(InstanceCommandsTest, CopyTakesTheStateAndIsRegisteredLikeACreatedInstance) {
  Watched(0, "obj_a");
  CInstance* a = Place(0, 10, 20);
  RValue five = Real(5);
  // A variable of the instance's own, to show that the copy takes more than the built-in fields.
  Variable_SetByIndex(a, kVar, VARIABLE_NO_INDEX, &five);
  a->image_angle = 30;
  a->alarm[3] = 9;
  RValue run = Real(1);
  RValue result;
  RValue_SetUndefined(&result);
  // self is the source, and the argument 1 asks for the copy's PreCreate and Create events.
  F_InstanceCopy(&result, a, nullptr, 1, &run);
  ASSERT_EQ(RValue_GetKind(&result), VALUE_REF);
  EXPECT_EQ(RValue_RefTag(&result), 0x04000001u);
  CInstance* copy = Instance_FindByID(RValue_RefIndex(&result));
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, a);
  // The copy takes the next id as a created instance does; the id is not part of the copied state.
  EXPECT_EQ(copy->m_id, a->m_id + 1);
  EXPECT_EQ(copy->x, 10.0f);
  EXPECT_EQ(copy->y, 20.0f);
  EXPECT_EQ(copy->image_angle, 30.0f);
  EXPECT_EQ(copy->alarm[3], 9);
  EXPECT_EQ(VarOf(copy), 5.0);
  EXPECT_EQ(room_.m_Active.m_pLast, copy);
  EXPECT_EQ(room_.m_Active.m_count, 2);
  EXPECT_TRUE(Object_FindByIndex(0)->m_instances.Contains(copy));
  EXPECT_TRUE(copy->m_instanceFlags & INSTANCE_FLAG_ON_LAYER) << "on a layer entry of its own";
  // Both events name the copy's id, so nothing ran on the source.
  EXPECT_EQ(ran_, (std::vector<Ran>{{EVENT_PRE_CREATE, copy->m_id, 0}, {EVENT_CREATE, copy->m_id, 0}}));
  EXPECT_TRUE(copy->m_instanceFlags & INSTANCE_FLAG_CREATED);

  ran_.clear();
  RValue quiet = Real(0);
  F_InstanceCopy(&result, a, nullptr, 1, &quiet);
  EXPECT_TRUE(ran_.empty());
  F_InstanceCopy(&result, nullptr, nullptr, 1, &quiet);
  EXPECT_EQ(Errors(), (std::vector<std::string>{"instance_copy : source is not an instance"}));
  Run_Room = nullptr;
  // Without a room the result is the real number -1 and not a ref, so a caller has to look at the
  // kind first.
  F_InstanceCopy(&result, a, nullptr, 1, &quiet);
  EXPECT_EQ(RValue_GetKind(&result), VALUE_REAL);
  EXPECT_EQ(result.val, -1.0);
  Run_Room = &room_;
}

// A copy made of an instance in its Destroy event, of one destroyed already
// (a with-loop still runs over it) or of one whose object change waits for
// the phase's end is an instance of its own: counted, destroyed by
// instance_destroy with its Destroy event, and removed by the room.
TEST_F(InstanceCommandsTest, ACopyOfAnInstanceBeingDestroyedOrChangedIsAliveAndCounted) {
  Watched(0, "obj_a");
  Watched(1, "obj_b");
  CInstance* copied = nullptr;
  Event_SetCode(2, EVENT_DESTROY, 0, [&copied](CScriptObject* self, CScriptObject*) {
    // Copies only once. The copy is of the same object and is destroyed below, so its own Destroy
    // event would otherwise copy it again.
    if (copied == nullptr) copied = Command_InstanceCopy(self, false);
  });
  struct Case {
    const char* what;
    int32_t object;   // of the source
    int32_t counted;  // the object whose count the copy joins
    void (*before)(CInstance* source);
  };
  const Case cases[] = {
      {"in the source's Destroy event", 2, 2, [](CInstance* source) { Command_InstanceDestroy(source); }},
      {"of a source destroyed already", 0, 0,
       [](CInstance* source) { Instance_DestroyTarget(source, nullptr, source->m_id, false, false); }},
      {"of a source whose change waits", 0, 1, [](CInstance* source) { Command_InstanceChange(source, 1, false); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    copied = nullptr;
    CInstance* source = Place(c.object, 4, 4);
    c.before(source);
    // In the first case the event has made the copy already; in the others it is made here, after
    // the source was changed or destroyed.
    CInstance* copy = copied != nullptr ? copied : Command_InstanceCopy(source, false);
    ASSERT_NE(copy, nullptr);
    // The copy takes the source's state but none of these flags. With DEAD or DESTROYING it could
    // not be destroyed properly, and RELINK_QUEUED would claim a queue entry that belongs to the
    // source.
    EXPECT_EQ(copy->m_instanceFlags & (INSTANCE_FLAG_DEAD | INSTANCE_FLAG_DESTROYING | INSTANCE_FLAG_RELINK_QUEUED), 0u);
    const bool source_counts = (source->m_instanceFlags & INSTANCE_FLAG_DEAD) == 0;
    // The first two sources are dead, so only the copy counts. In the third the source lives and
    // both count under object 1, though the source's move there has not been carried out yet.
    EXPECT_EQ(Command_InstanceNumber(c.counted), source_counts ? 2 : 1);
    ran_.clear();
    Command_InstanceDestroy(copy);
    EXPECT_TRUE(copy->m_instanceFlags & INSTANCE_FLAG_DEAD) << "instance_destroy ends the copy";
    // Object 2 has a Destroy event that records nothing, so there is no list of events to compare.
    if (c.counted != 2) {
      EXPECT_EQ(ran_, (std::vector<Ran>{{EVENT_DESTROY, copy->m_id, c.counted}, {EVENT_CLEAN_UP, copy->m_id, c.counted}}));
    }
    // Ends the source of the third case, which is still alive; the other two are dead already.
    Instance_DestroyTarget(source, nullptr, source->m_id, false, false);
    UpdateActiveLists();
    Room_RemoveDeadInstances(true);
    EXPECT_EQ(Command_InstanceNumber(c.counted), 0);
    // The removed copy is only compared by its address and not read through, as it no longer
    // belongs to the room.
    for (CInstance* i = room_.m_Active.m_pFirst; i != nullptr; i = i->m_pNext) {
      EXPECT_NE(i, copy) << "the room removed the copy";
    }
  }
}

TEST_F(InstanceCommandsTest, InstanceIdGetCountsTheActiveListWithDeadInstances) {
  auto id_get = [](double n) {
    RValue arg = Real(n);
    RValue result;
    F_InstanceIdGet(&result, nullptr, nullptr, 1, &arg);
    return result.val;
  };
  EXPECT_EQ(id_get(0), -4.0) << "empty room";
  Object_Create(0, "obj_a");
  CInstance* a = Place(0, 0, 0);
  CInstance* b = Place(0, 0, 0);
  Command_InstanceDestroy(a);
  // The destroyed a keeps position 0 until the room removes it, so a loop over positions does not
  // skip b when a dies on the way.
  EXPECT_EQ(id_get(0), a->m_id);
  EXPECT_EQ(id_get(1), b->m_id);
  EXPECT_EQ(id_get(2), -4.0);
  EXPECT_EQ(id_get(-1), -4.0);
  // Cut to 32 bits, 2^32 would become 0 and both 2^32 + 1 and -4294967295 would become 1, which
  // are valid positions here. They must give noone instead.
  for (const double far : {4294967296.0, 4294967297.0, -4294967295.0, 1e300, std::nan("")}) {
    EXPECT_EQ(id_get(far), -4.0) << far << ": no small position";
  }
  Run_Room = nullptr;
  EXPECT_EQ(id_get(0), -4.0);
  Run_Room = &room_;
}

TEST_F(InstanceCommandsTest, SetSpriteNeedsAnExistingSprite) {
  Object_Create(0, "obj_a");
  CInstance* a = Place(0, 0, 0);
  Command_InstanceSetSprite(a, 0);
  EXPECT_EQ(a->sprite_index, 0);
  // The fixture has made only sprite 0. The refused call keeps the old sprite and does not reset
  // it.
  Command_InstanceSetSprite(a, 3);
  EXPECT_EQ(a->sprite_index, 0);
  EXPECT_EQ(Errors(), (std::vector<std::string>{"Setting instance to non-existing sprite: 3"}));
}

class PositionTest : public InstanceCommandsTest {
 protected:
  void SetUp() override {
    InstanceCommandsTest::SetUp();
    Watched(0, "obj_a")->m_spriteIndex = 0;
    Watched(1, "obj_b")->m_spriteIndex = 0;
    a_ = Place(0, 0, 0);     // covers 0 .. 16
    b_ = Place(1, 100, 0);   // covers 100 .. 116
    // The tests compare ran_ as a whole, so each starts with an empty record.
    ran_.clear();
  }
  // self is needed only for the target -1, so most calls leave it null.
  double Meeting(float x, float y, RValue target, CScriptObject* self = nullptr) {
    RValue args[] = {Real(x), Real(y), target};
    RValue result;
    F_PositionMeeting(&result, self, nullptr, 3, args);
    return result.val;
  }
  double Empty(float x, float y) {
    RValue args[] = {Real(x), Real(y)};
    RValue result;
    F_PositionEmpty(&result, nullptr, nullptr, 2, args);
    return result.val;
  }
  CInstance* a_ = nullptr;
  CInstance* b_ = nullptr;
};

TEST_F(PositionTest, MeetingAndEmpty) {
  // The x values choose the instance: 4 lies in a_ only, 104 in b_ only and 50 in neither. The id
  // of b_ at x = 4 gives 0, as an id narrows the test to that one instance.
  struct Case {
    const char* what;
    float x;
    RValue target;
    double met;
  } cases[] = {
      {"object a at a", 4, Real(0), 1},
      {"object a at b", 104, Real(0), 0},
      {"object ref", 104, Ref(0x01000000u, 1), 1},
      {"instance ref", 104, Ref(0x04000001u, b_->m_id), 1},
      {"instance id", 4, Real(b_->m_id), 0},
      {"all", 104, Real(-3), 1},
      {"all, nothing there", 50, Real(-3), 0},
      {"self", 4, Real(-1), 1},
      {"noone", 4, Real(-4), 0},
      {"tilemap", 4, Ref(0x01000004u, 0), 0},
  };
  // y = 8 lies within both boxes, so x alone decides. a_ is passed as self, which is why -1 meets
  // at 4.
  for (const Case& c : cases) EXPECT_EQ(Meeting(c.x, 8, c.target, a_), c.met) << c.what;
  EXPECT_TRUE(Errors().empty());

  // An unknown tag is reported, but its index 0 is still used as an object, and a_ of object 0
  // covers (4, 8). The number in the message is the tag 0x01000003 in decimal.
  EXPECT_EQ(Meeting(4, 8, Ref(0x01000003u, 0)), 1.0) << "read as object 0 after the error";
  EXPECT_EQ(Errors(), (std::vector<std::string>{
                          "position_meeting being called with handle that isn't a tilemap, instance or object 16777219\n"}));

  EXPECT_EQ(Empty(4, 8), 0.0);
  EXPECT_EQ(Empty(50, 8), 1.0);
  a_->Deactivate();
  EXPECT_EQ(Empty(4, 8), 1.0) << "deactivated instances do not count";
  EXPECT_EQ(Meeting(4, 8, Real(0)), 0.0);
}

TEST_F(PositionTest, MeetingAnArrayOfAnObjectAndATilemap) {
  RValue array;
  array.kind = VALUE_ARRAY;
  // The array and its elements live on the stack and only have to last for the two calls below.
  RefArray storage{};
  // One element that meets is enough: object 1 stands at 104, so the result there is 1. At 4 there
  // is only an instance of object 0, which is not in the array.
  RValue elements[] = {Ref(0x01000004u, 3), Real(1)};
  storage.pElements = elements;
  storage.length = 2;
  array.pRefArray = &storage;
  EXPECT_EQ(Meeting(104, 8, array), 1.0) << "the object element meets";
  EXPECT_EQ(Meeting(4, 8, array), 0.0);
}

TEST_F(PositionTest, PositionDestroyAndChange) {
  CInstance* c = Place(0, 4, 0);  // covers 4 .. 20
  // c was destroyed without its Destroy event; a dead instance meets no
  // point, so position_destroy leaves it alone.
  RValue args[] = {Ref(0x04000001u, c->m_id), Real(0)};
  // Both a_ and c cover (8, 8), so without this the call below would run events for c as well.
  F_InstanceDestroy(nullptr, nullptr, nullptr, 2, args);
  ran_.clear();
  RValue at[] = {Real(8), Real(8)};
  F_PositionDestroy(nullptr, nullptr, nullptr, 2, at);
  EXPECT_EQ(ran_, (std::vector<Ran>{{EVENT_DESTROY, a_->m_id, 0}, {EVENT_CLEAN_UP, a_->m_id, 0}}));
  ran_.clear();
  // a_ is dead now too, so the point is empty for this call and no event runs twice.
  F_PositionDestroy(nullptr, nullptr, nullptr, 2, at);
  EXPECT_TRUE(ran_.empty()) << "their Destroy ran already";

  // Point (108, 8) lies in b_, which covers 100 .. 116. The third argument is the new object and
  // the fourth asks for the events.
  RValue change[] = {Real(108), Real(8), Real(0), Real(1)};
  F_PositionChange(nullptr, nullptr, nullptr, 4, change);
  EXPECT_EQ(b_->m_objectIndex, 0);
  EXPECT_EQ(ran_, (std::vector<Ran>{{EVENT_DESTROY, b_->m_id, 1},
                                    {EVENT_CLEAN_UP, b_->m_id, 1},
                                    {EVENT_PRE_CREATE, b_->m_id, 0},
                                    {EVENT_CREATE, b_->m_id, 0}}));
  // b_ is still at the point after its change, so this call reaches it and the missing object 50
  // is reported.
  RValue bad[] = {Real(108), Real(8), Real(50), Real(1)};
  F_PositionChange(nullptr, nullptr, nullptr, 4, bad);
  EXPECT_EQ(Errors(), (std::vector<std::string>{"Asking to change into non-existing object: 50"}));
}

// position_destroy and position_change leave the instances that the events
// they run make at the point: each new one was met at the end of the active
// list and destroyed or changed too, without end (here until the event stops).
TEST_F(PositionTest, PositionDestroyAndChangeLeaveTheInstancesTheirEventsMake) {
  Object_Create(2, "obj_made")->m_spriteIndex = 0;
  int32_t made = 0;
  // Shared by two events, the Destroy of object 2 and the Create of object 1, so a change from 2
  // to 1 runs it twice.
  auto make = [&made](CScriptObject*, CScriptObject*) {
    if (made < 100) {
      ++made;
      Command_InstanceCreate(2, 0, 0);
    }
  };
  Event_SetCode(2, EVENT_DESTROY, 0, make);
  Event_SetCode(1, EVENT_CREATE, 0, make);
  // Two at the point: the walk goes on past the first one's new instance.
  RValue at[] = {Real(8), Real(8)};
  Place(2, 0, 0);
  Place(2, 0, 0);
  // a_ covers the point as well and is destroyed with the two, but its own Destroy event only
  // records, so made counts just the two of object 2.
  F_PositionDestroy(nullptr, nullptr, nullptr, 2, at);
  EXPECT_EQ(made, 2) << "position_destroy";
  EXPECT_EQ(Command_InstanceNumber(2), 2) << "the two the Destroy events made";

  // The point now holds the two instances from the events above; a_ and the first two are dead and
  // are not met.
  made = 0;
  RValue change[] = {Real(8), Real(8), Real(1), Real(1)};
  F_PositionChange(nullptr, nullptr, nullptr, 4, change);
  EXPECT_EQ(made, 4) << "position_change: the old object's Destroy and the new one's Create of each";
  // The two changed ones count under object 1 now, so the four new ones are all that object 2 has.
  EXPECT_EQ(Command_InstanceNumber(2), 4) << "the four the events made";
}

TEST_F(InstanceCommandsTest, AManagedDestroyDuringARollbackGameIsDeferred) {
  CObjectDef* object = Watched(0, "obj_a");
  object->SetManaged(true);
  CInstance* with_event = Place(0, 0, 0);
  CInstance* without = Place(0, 0, 0);
  CInstance* forced = Place(0, 0, 0);
  Rollback_DeferredDestroy = true;
  // The frame is stored with each request, and the destruction waits until the confirmed frame has
  // gone past it.
  Rollback_SimulatedFrame = 7;
  Instance_DestroyTarget(nullptr, nullptr, with_event->m_id, true, false);
  // The repeated request finds the instance pending and is not counted again.
  Instance_DestroyTarget(nullptr, nullptr, with_event->m_id, true, false);
  // Also deferred, but without the flag for the Destroy event, so the later pass knows to run only
  // Clean Up.
  Instance_DestroyTarget(nullptr, nullptr, without->m_id, false, false);
  EXPECT_TRUE(ran_.empty()) << "nothing runs yet";
  EXPECT_EQ(Room_DeferredDestroyCount, 2) << "counted once each";
  EXPECT_EQ(with_event->m_destroyRequestFrame, 7);
  EXPECT_TRUE(with_event->IsDestroyPending());
  EXPECT_TRUE(with_event->m_instanceFlags & INSTANCE_FLAG_DESTROY_EVENT_DEFERRED);
  EXPECT_FALSE(without->m_instanceFlags & INSTANCE_FLAG_DESTROY_EVENT_DEFERRED);
  // The last argument forces the destruction: the events run at once although the object is
  // managed and deferral is on.
  Instance_DestroyTarget(nullptr, nullptr, forced->m_id, true, true);
  EXPECT_EQ(ran_, (std::vector<Ran>{{EVENT_DESTROY, forced->m_id, 0}, {EVENT_CLEAN_UP, forced->m_id, 0}}));

  // The confirmed frame has not passed frame 7.
  ran_.clear();
  Rollback_ConfirmedFrame = 7;
  // 7 is not past 7, so the two pending ones stay. Only the forced instance is removed, which
  // takes the room from 3 to 2.
  Room_RemoveDeadInstances(false);
  EXPECT_TRUE(ran_.empty());
  EXPECT_EQ(room_.m_Active.m_count, 2);
  delete forced;  // released by the room; the test stands in for the collector

  // 8 is past the stored frame 7, so the same call now carries out both destructions, in list
  // order, and removes the instances in one go.
  Rollback_ConfirmedFrame = 8;
  Room_RemoveDeadInstances(false);
  EXPECT_EQ(ran_, (std::vector<Ran>{{EVENT_DESTROY, with_event->m_id, 0},
                                    {EVENT_CLEAN_UP, with_event->m_id, 0},
                                    {EVENT_CLEAN_UP, without->m_id, 0}}));
  EXPECT_EQ(Room_DeferredDestroyCount, 0);
  EXPECT_EQ(room_.m_Active.m_count, 0);
  // The room has let go of both, so TearDown cannot reach them through its lists and they are
  // deleted here.
  delete with_event;
  delete without;
}

}  // namespace
}  // namespace instance_commands_test
